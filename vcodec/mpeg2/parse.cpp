// MPEG-2 header syntax: the start-code searches, sequence header and
// extensions, group of pictures, picture header, picture coding extension,
// the extension dispatch by identifier and user data. Slices are not parsed
// here: they go to the engine.
#include "vcodec/mpeg1/mpegcommon.h"
#include "vcodec/mpeg2/mpeg2.h"

namespace mpeg2 {

namespace {

// Reads the MPEG-2 headers from the shared bitstream into the context, where picture set-up and
// the engine job find them. The header parsers read their own start code; the parsers called by
// extension_data begin at the 4-bit identifier, with the start code already read. A parser that
// reaches its end moves on to the next start code, which is what the dispatch loops peek at. A bad
// identifier or marker bit ends a parser early, and the fields after it keep their earlier values.
// Quantiser matrices are collected as sent, with load flags, and update_quant_matrices turns them
// into the working set.
bitstream_t* const bs = &vcodecBitstream;

// The more-data test of the start-code search.
bool moreData(mpeg2_ctx_t* ctx) {
  // A sequence end code counts as no more data, so the searches stop in front of it and leave it
  // unread.
  return !ctx->c.flushRequest && !bs->discontinuity && !bs->endOfStream && mpegPeek32(bs) != MPEG_SEQUENCE_END;
}

// Without this test the byte loops would spin once the data has run out, as no prefix would ever
// come.
bool stopScan(mpeg2_ctx_t* ctx) { return ctx->c.flushRequest || mpegNoMoreBits(bs); }

// A marker bit; false (after the failed check) when it is 0.
#define MARKER(ctx)                                                    \
  do {                                                                 \
    if (!bsGetBit(bs)) {                                               \
      VCODEC_FAIL(&(ctx)->c, NE, BadMarkerBit, ">marker_bit not 1\n"); \
      return;                                                          \
    }                                                                  \
  } while (0)

// The bytes stay in the order sent; fromZigzag reorders them when the matrix is put to use.
void readMatrix(uint8_t* m) {
  for (int i = 0; i < 64; i++) m[i] = (uint8_t)bsGetBits(bs, 8);
}

// Natural-order entry k takes the sent byte at the zigzag index of k.
void fromZigzag(uint16_t* dst, const uint8_t* sent) {
  // Entry 8, the first of the second row, is third in the zigzag scan, so dst[8] takes sent[2].
  for (int k = 0; k < 64; k++) dst[k] = sent[mpeg_zigzag[k]];
}

}  // namespace

// ---- Start-code searches

void next_start_code(mpeg2_ctx_t* ctx) {
  // A run of junk is one error: reported at its first non-zero bit or
  // byte, then passed over to the next start code.
  bool reported = false;
  while (!mpegAligned(bs)) {
    // The read stands first in the condition so that the bit is consumed even after the report;
    // otherwise the loop would not advance.
    if (bsGetBit(bs) && !reported) {
      reported = true;
      VCODEC_FAIL(&ctx->c, NE, BadMarkerBit, ">zero_bit not zero\n");
    }
  }
  // Tested only after alignment, since start codes lie on byte boundaries.
  if (!moreData(ctx)) return;
  // The mask ignores the last byte, so every code from 00000100 to 000001FF ends the search, slice
  // codes included.
  while ((mpegPeek32(bs) & 0xFFFFFF00u) != MPEG_PICTURE_START && !stopScan(ctx)) {
    if (bsGetBits(bs, 8) && !reported) {
      reported = true;
      VCODEC_FAIL(&ctx->c, NE, BadMarkerBit, ">zero_byte not zero\n");
    }
  }
}

int next_video_start_code(mpeg2_ctx_t* ctx) {
  // The dispatch loop comes here with a value it has no case for. One below 000001B9, such as the
  // slice code 00000101 or a run of zeros, gives 0, and sequenceLoop then leaves the sequence.
  if (mpegPeek32(bs) < 0x000001B9u) return 0;
  while (moreData(ctx) && !mpegNoMoreBits(bs)) {
    // One byte is passed before the first look, so the code that brought the caller here is not
    // found again.
    bsGetBits(bs, 8);
    uint32_t w = mpegPeek32(bs);
    // The prefix 000001 with a last byte up to that of the group start code: 000001B3 is taken,
    // 000001E0 is passed over.
    if ((w >> 8) == 1 && w <= MPEG_GROUP_START) return 1;
  }
  // The search also gives 1 when the data ran out; sequenceLoop's own conditions then decide
  // whether to go on.
  return 1;
}

// ---- Sequence level

void sequence_header(mpeg2_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  // Set again only at the end of sequence_extension, so after a header that breaks off,
  // mpeg2_start_code will not decode pictures that come without a sequence header.
  ctx->sequenceSeen = 0;
  // Each sequence header brings back the defaults, so matrices loaded for an earlier sequence do
  // not carry over; the non-intra default is a flat 16.
  for (int k = 0; k < 64; k++) {
    ctx->quantiser_matrices[0][k] = ctx->quantiser_matrices[2][k] = mpeg1_default_intra_matrix[k];
    ctx->quantiser_matrices[1][k] = ctx->quantiser_matrices[3][k] = 16;
  }
  ctx->sequence_header_code = bsGetBits32(bs);
  if (ctx->sequence_header_code != MPEG_SEQUENCE_HEADER) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad sequence_header_code %08X\n", ctx->sequence_header_code);
    return;
  }
  ctx->horizontal_size_value = (uint16_t)bsGetBits(bs, 12);
  ctx->vertical_size_value = (uint16_t)bsGetBits(bs, 12);
  ctx->aspect_ratio_information = (uint8_t)bsGetBits(bs, 4);
  ctx->frame_rate_code = (uint8_t)bsGetBits(bs, 4);
  ctx->bit_rate_value = bsGetBits(bs, 18);
  // A zero marker returns from the whole function, before the matrices are read, and the defaults
  // set above stay in force.
  MARKER(ctx);
  ctx->vbv_buffer_size_value = (uint16_t)bsGetBits(bs, 10);
  ctx->constrained_parameters_flag = (uint8_t)bsGetBit(bs);
  ctx->load_intra_quantiser_matrix = (uint8_t)bsGetBit(bs);
  if (ctx->load_intra_quantiser_matrix) readMatrix(ctx->intra_quantiser_matrix);
  ctx->load_non_intra_quantiser_matrix = (uint8_t)bsGetBit(bs);
  if (ctx->load_non_intra_quantiser_matrix) readMatrix(ctx->non_intra_quantiser_matrix);
  next_start_code(ctx);
  uint32_t next = mpegPeek32(bs);
  // The code is only peeked at here. sequence_extension reads it and makes the check that stops
  // the parsing.
  if (next != MPEG_EXTENSION_START)
    VCODEC_FAIL(&ctx->c, NE, BadStartCode,
                ">sequence_extension does not follow sequence_header, is ISO/IEC 11172-2? %08X\n", next);
  update_quant_matrices(ctx);
}

void sequence_extension(mpeg2_ctx_t* ctx) {
  // A flush that stopped sequence_header left its start code unread.
  if (ctx->c.flushRequest) return;
  uint32_t code = bsGetBits32(bs);
  if (code != MPEG_EXTENSION_START) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad sequence extension_start_code %08X\n", code);
    return;
  }
  uint32_t id = bsGetBits(bs, 4);
  // Identifier 1 is the sequence extension; the other identifiers are handled in extension_data
  // and picture_coding_extension.
  if (id != 1) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">extension_start_code_identifier %x != Sequence_Extension_ID\n", id);
    return;
  }
  ctx->profile_and_level_indication = (uint8_t)bsGetBits(bs, 8);
  ctx->progressive_sequence = (uint8_t)bsGetBit(bs);
  ctx->chroma_format = (uint8_t)bsGetBits(bs, 2);
  ctx->horizontal_size_extension = (uint8_t)bsGetBits(bs, 2);
  ctx->vertical_size_extension = (uint8_t)bsGetBits(bs, 2);
  ctx->bit_rate_extension = (uint16_t)bsGetBits(bs, 12);
  MARKER(ctx);
  ctx->vbv_buffer_size_extension = (uint8_t)bsGetBits(bs, 8);
  ctx->low_delay = (uint8_t)bsGetBit(bs);
  ctx->frame_rate_extension_n = (uint8_t)bsGetBits(bs, 2);
  ctx->frame_rate_extension_d = (uint8_t)bsGetBits(bs, 5);
  next_start_code(ctx);
  // The extension supplies bits 12 and 13 of the size: a value of 904 with extension 1 gives 904 +
  // 4096 = 5000.
  ctx->horizontal_size = ctx->horizontal_size_value + ctx->horizontal_size_extension * 4096;
  // Rounded up to whole macroblocks: 1920 gives 1935 >> 4 = 120, and 1921 gives 121. The height in
  // macroblocks is not set here.
  ctx->mb_width = (ctx->horizontal_size + 15) >> 4;
  ctx->vertical_size = ctx->vertical_size_value + ctx->vertical_size_extension * 4096;
  // Last, so that it is reached only when the start code, identifier and marker bit were all good.
  ctx->sequenceSeen = 1;
}

void sequence_display_extension(mpeg2_ctx_t* ctx) {
  // The identifier, which extension_data only peeked at.
  bsGetBits(bs, 4);
  ctx->video_format = (uint8_t)bsGetBits(bs, 3);
  ctx->colour_description = (uint8_t)bsGetBit(bs);
  // Without a colour description the three colour fields keep the values of an earlier extension.
  if (ctx->colour_description) {
    ctx->colour_primaries = (uint8_t)bsGetBits(bs, 8);
    ctx->transfer_characteristics = (uint8_t)bsGetBits(bs, 8);
    ctx->matrix_coefficients = (uint8_t)bsGetBits(bs, 8);
  }
  ctx->display_horizontal_size = (uint16_t)bsGetBits(bs, 14);
  MARKER(ctx);
  ctx->display_vertical_size = (uint16_t)bsGetBits(bs, 14);
  next_start_code(ctx);
}

void sequence_scalable_extension(mpeg2_ctx_t* ctx) {
  bsGetBits(bs, 4);
  ctx->scalable_mode = (uint8_t)bsGetBits(bs, 2);
  ctx->layer_id = (uint8_t)bsGetBits(bs, 4);
  // Mode 1 (spatial) and mode 3 (temporal) carry further fields; the other two modes end with
  // layer_id.
  if (ctx->scalable_mode == 1) {
    ctx->lower_layer_prediction_horizontal_size = (uint16_t)bsGetBits(bs, 14);
    MARKER(ctx);
    ctx->lower_layer_prediction_vertical_size = (uint16_t)bsGetBits(bs, 14);
    ctx->horizontal_subsampling_factor_m = (uint8_t)bsGetBits(bs, 5);
    ctx->horizontal_subsampling_factor_n = (uint8_t)bsGetBits(bs, 5);
    ctx->vertical_subsampling_factor_m = (uint8_t)bsGetBits(bs, 5);
    ctx->vertical_subsampling_factor_n = (uint8_t)bsGetBits(bs, 5);
  } else if (ctx->scalable_mode == 3) {
    ctx->picture_mux_enable = (uint8_t)bsGetBit(bs);
    // This bit is in the stream only when picture_mux_enable is 1; reading it regardless would
    // shift the two fields after it.
    if (ctx->picture_mux_enable) ctx->mux_to_progressive_sequence = (uint8_t)bsGetBit(bs);
    ctx->picture_mux_order = (uint8_t)bsGetBits(bs, 3);
    ctx->picture_mux_factor = (uint8_t)bsGetBits(bs, 3);
  }
  next_start_code(ctx);
}

void group_of_pictures_header(mpeg2_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  uint32_t code = bsGetBits32(bs);
  if (code != MPEG_GROUP_START) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad group_start_code %08X\n", code);
    return;
  }
  // The time code stays packed in its 25 bits, not split into hours, minutes and so on.
  ctx->time_code = bsGetBits(bs, 25);
  ctx->closed_gop = (uint8_t)bsGetBit(bs);
  ctx->broken_link = (uint8_t)bsGetBit(bs);
  next_start_code(ctx);
  // mpegTakeRecord reads this flag when it takes a record for a picture, so it must be set before
  // the group's first picture starts. A bad start code returns above and leaves it as it was.
  ctx->c.newGroup = 1;
}

void update_quant_matrices(mpeg2_ctx_t* ctx) {
  if (ctx->load_intra_quantiser_matrix) {
    fromZigzag(ctx->quantiser_matrices[0], ctx->intra_quantiser_matrix);
    if (ctx->chroma_format == 1) fromZigzag(ctx->quantiser_matrices[2], ctx->intra_quantiser_matrix);
  }
  if (ctx->load_non_intra_quantiser_matrix) {
    fromZigzag(ctx->quantiser_matrices[1], ctx->non_intra_quantiser_matrix);
    if (ctx->chroma_format == 1) fromZigzag(ctx->quantiser_matrices[3], ctx->non_intra_quantiser_matrix);
  }
  // The chroma matrices come after the luma ones, so a chroma matrix that was sent replaces a luma
  // copy made above.
  if (ctx->load_chroma_intra_quantiser_matrix)
    fromZigzag(ctx->quantiser_matrices[2], ctx->chroma_intra_quantiser_matrix);
  if (ctx->load_chroma_non_intra_quantiser_matrix)
    fromZigzag(ctx->quantiser_matrices[3], ctx->chroma_non_intra_quantiser_matrix);
  // Cleared once applied, so that a later call does not apply the same matrices again. The working
  // matrices last until another load or the next sequence header.
  ctx->load_intra_quantiser_matrix = ctx->load_non_intra_quantiser_matrix = 0;
  ctx->load_chroma_intra_quantiser_matrix = ctx->load_chroma_non_intra_quantiser_matrix = 0;
}

// ---- Picture level

void picture_header(mpeg2_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  uint32_t code = bsGetBits32(bs);
  if (code != MPEG_PICTURE_START) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad picture_start_code %08X\n", code);
    return;
  }
  mpegPictureHeaderFields(ctx);
  while (bsShowBits(bs, 1)) bsGetBits(bs, 9);  // extra_bit_picture and its byte
  // The loop above only peeks at the flag, so the 0 that ended it is still to be read.
  bsGetBit(bs);
  next_start_code(ctx);
}

void picture_coding_extension(mpeg2_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  uint32_t code = bsGetBits32(bs);
  if (code != MPEG_EXTENSION_START) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad extension_start_code %08X\n", code);
    return;
  }
  uint32_t id = bsGetBits(bs, 4);
  // Identifier 8 is the picture coding extension, which sequenceLoop expects directly after the
  // picture header.
  if (id != 8) {
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">extension_start_code_identifier %x != Picture_Coding_Extension_ID\n", id);
    return;
  }
  // Row by row: [0][0], [0][1], [1][0], [1][1], the same order as the four bytes at M2D_F_CODE.
  for (auto& row : ctx->f_code)
    for (uint8_t& f : row) f = (uint8_t)bsGetBits(bs, 4);
  ctx->intra_dc_precision = (uint8_t)bsGetBits(bs, 2);
  // One bit for each field: 1 is the top field, 2 the bottom field and 3 a frame. The values can
  // therefore be ORed into structuresDone, where 1 | 2 = 3 completes the frame.
  ctx->picture_structure = (uint8_t)bsGetBits(bs, 2);
  ctx->top_field_first = (uint8_t)bsGetBit(bs);
  ctx->frame_pred_frame_dct = (uint8_t)bsGetBit(bs);
  ctx->concealment_motion_vectors = (uint8_t)bsGetBit(bs);
  ctx->q_scale_type = (uint8_t)bsGetBit(bs);
  ctx->intra_vlc_format = (uint8_t)bsGetBit(bs);
  ctx->alternate_scan = (uint8_t)bsGetBit(bs);
  ctx->repeat_first_field = (uint8_t)bsGetBit(bs);
  ctx->chroma_420_type = (uint8_t)bsGetBit(bs);
  ctx->progressive_frame = (uint8_t)bsGetBit(bs);
  ctx->composite_display_flag = (uint8_t)bsGetBit(bs);
  // With the flag at 0 the five fields are absent from the stream and keep their earlier values.
  if (ctx->composite_display_flag) {
    ctx->v_axis = (uint8_t)bsGetBit(bs);
    ctx->field_sequence = (uint8_t)bsGetBits(bs, 3);
    ctx->sub_carrier = (uint8_t)bsGetBit(bs);
    ctx->burst_amplitude = (uint8_t)bsGetBits(bs, 7);
    ctx->sub_carrier_phase = (uint8_t)bsGetBits(bs, 8);
  }
  next_start_code(ctx);
}

// The level says which header came before: 0 for the sequence, 1 for a group, 2 for a picture. It
// selects the extensions that extension_data accepts.
void extension_and_user_data(mpeg2_ctx_t* ctx, int level) {
  for (;;) {
    // An extension that a set flag keeps unread would otherwise be met
    // again and again.
    if (ctx->c.flushRequest || ctx->c.error || ctx->c.endOfSequence) return;
    uint32_t w = mpegPeek32(bs);
    if (w != MPEG_EXTENSION_START && w != MPEG_USER_DATA_START) return;
    if (level != 1 && w == MPEG_EXTENSION_START) extension_data(ctx, level);
    // Peeked again instead of using w, because extension_data may have moved the reader on to user
    // data.
    if (mpegPeek32(bs) == MPEG_USER_DATA_START) user_data(ctx);
    // No extensions are read at group level: one found here is left unread, and sequenceLoop takes
    // it up with level 0.
    if (level == 1 && mpegPeek32(bs) == MPEG_EXTENSION_START) return;
  }
}

void extension_data(mpeg2_ctx_t* ctx, int level) {
  if (ctx->c.flushRequest) return;
  // Several extensions may follow one another. Each parser ends at the next start code, so this
  // test finds the following one; a parser that stops early usually leaves the reader elsewhere
  // and ends the loop.
  while (mpegPeek32(bs) == MPEG_EXTENSION_START && !ctx->c.endOfSequence && !ctx->c.error) {
    bsGetBits32(bs);
    // Peeked, not read: the parsers below begin by reading these 4 bits themselves. For an
    // identifier without a parser, only the start code has been consumed.
    uint32_t id = bsShowBits(bs, 4);
    if (level == 0) {
      if (id == 2) sequence_display_extension(ctx);
      else if (id == 5) sequence_scalable_extension(ctx);
    } else if (level == 2) {
      switch (id) {
        case 3: quant_matrix_extension(ctx); break;
        case 4: copyright_extension(ctx); break;
        case 7: picture_display_extension(ctx); break;
        case 9: picture_spatial_scalable_extension(ctx); break;
        case 10: picture_temporal_scalable_extension(ctx); break;
        case 11: camera_parameters_extension(ctx); break;
        case 12: ITU_T_extension(ctx); break;
        default: break;
      }
    }
  }
}

void user_data(mpeg2_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  // The start code has to go first, or the loop below would find its prefix at once and stop. The
  // user data bytes themselves are not kept.
  bsGetBits32(bs);
  while (!mpegAtPrefix(bs) && !stopScan(ctx)) bsGetBits(bs, 8);
  next_start_code(ctx);
}

void quant_matrix_extension(mpeg2_ctx_t* ctx) {
  bsGetBits(bs, 4);
  // The assignment in the condition is intended: the flag both decides whether 64 bytes follow and
  // tells update_quant_matrices what to apply.
  if ((ctx->load_intra_quantiser_matrix = (uint8_t)bsGetBit(bs))) readMatrix(ctx->intra_quantiser_matrix);
  if ((ctx->load_non_intra_quantiser_matrix = (uint8_t)bsGetBit(bs))) readMatrix(ctx->non_intra_quantiser_matrix);
  if ((ctx->load_chroma_intra_quantiser_matrix = (uint8_t)bsGetBit(bs))) readMatrix(ctx->chroma_intra_quantiser_matrix);
  if ((ctx->load_chroma_non_intra_quantiser_matrix = (uint8_t)bsGetBit(bs)))
    readMatrix(ctx->chroma_non_intra_quantiser_matrix);
  next_start_code(ctx);
  // Has to follow the reads, since it works from the flags and bytes they stored. A bit cut off by
  // next_start_code plays no part in it.
  update_quant_matrices(ctx);
}

// Needs the fields of picture_coding_extension, which sequenceLoop reads first. One offset is sent
// for each frame or field period the picture is shown.
void picture_display_extension(mpeg2_ctx_t* ctx) {
  if (ctx->progressive_sequence) {
    // In a progressive sequence whole frames repeat: once normally, twice with repeat_first_field,
    // three times when top_field_first is set too.
    ctx->number_of_frame_centre_offsets = ctx->repeat_first_field ? (ctx->top_field_first ? 3 : 2) : 1;
  } else {
    // A field picture has one offset, a frame picture two, or three when its first field repeats.
    // No case exceeds 3, the size of the offset arrays.
    ctx->number_of_frame_centre_offsets = ctx->picture_structure != 3 ? 1 : ctx->repeat_first_field ? 3 : 2;
  }
  bsGetBits(bs, 4);
  for (int i = 0; i < ctx->number_of_frame_centre_offsets; i++) {
    // The cast makes the 16 bits signed: FFF0 becomes -16.
    ctx->frame_centre_horizontal_offset[i] = (int16_t)bsGetBits(bs, 16);
    MARKER(ctx);
    ctx->frame_centre_vertical_offset[i] = (int16_t)bsGetBits(bs, 16);
    MARKER(ctx);
  }
  next_start_code(ctx);
}

void picture_temporal_scalable_extension(mpeg2_ctx_t* ctx) {
  bsGetBits(bs, 4);
  ctx->reference_select_code = (uint8_t)bsGetBits(bs, 2);
  ctx->forward_temporal_reference = (uint16_t)bsGetBits(bs, 10);
  // A zero marker leaves backward_temporal_reference at its earlier value and skips the search for
  // the next start code.
  MARKER(ctx);
  ctx->backward_temporal_reference = (uint16_t)bsGetBits(bs, 10);
  next_start_code(ctx);
}

void picture_spatial_scalable_extension(mpeg2_ctx_t* ctx) {
  bsGetBits(bs, 4);
  ctx->lower_layer_temporal_reference = (uint16_t)bsGetBits(bs, 10);
  MARKER(ctx);
  ctx->lower_layer_horizontal_offset = (uint16_t)bsGetBits(bs, 15);
  MARKER(ctx);
  ctx->lower_layer_vertical_offset = (uint16_t)bsGetBits(bs, 15);
  ctx->spatial_temporal_weight_code_table_index = (uint8_t)bsGetBits(bs, 2);
  ctx->lower_layer_progressive_frame = (uint8_t)bsGetBit(bs);
  ctx->lower_layer_deinterlaced_field_select = (uint8_t)bsGetBit(bs);
  next_start_code(ctx);
}

void copyright_extension(mpeg2_ctx_t* ctx) {
  bsGetBits(bs, 4);
  ctx->copyright_flag = (uint8_t)bsGetBit(bs);
  ctx->copyright_identifier = (uint8_t)bsGetBits(bs, 8);
  ctx->original_or_copy = (uint8_t)bsGetBit(bs);
  // Seven bits between the flags and the number are passed over without being kept.
  bsGetBits(bs, 7);
  MARKER(ctx);
  // The number comes in three parts of 20, 22 and 22 bits, 64 in all. The marker bits between them
  // keep a run of zeros from looking like a start code.
  ctx->copyright_number_1 = bsGetBits(bs, 20);
  MARKER(ctx);
  ctx->copyright_number_2 = bsGetBits(bs, 22);
  MARKER(ctx);
  ctx->copyright_number_3 = bsGetBits(bs, 22);
  next_start_code(ctx);
}

void camera_parameters_extension(mpeg2_ctx_t* ctx) {
  bsGetBits(bs, 4);
  bsGetBit(bs);
  ctx->camera_id = (uint8_t)bsGetBits(bs, 7);
  MARKER(ctx);
  // These pointer tables list the fields in stream order, so rearranging the entries would store
  // values in the wrong fields. Each value is followed by its own marker bit.
  uint32_t* const wide[] = {&ctx->height_of_image_device, &ctx->focal_length, &ctx->f_number,
                            &ctx->vertical_angle_of_view};
  for (uint32_t* f : wide) {
    *f = bsGetBits(bs, 22);
    MARKER(ctx);
  }
  // Each coordinate is sent as two 16-bit halves, the upper one first, and the halves are stored
  // separately.
  uint16_t* const position[] = {&ctx->camera_position_x_upper, &ctx->camera_position_x_lower,
                                &ctx->camera_position_y_upper, &ctx->camera_position_y_lower,
                                &ctx->camera_position_z_upper, &ctx->camera_position_z_lower};
  for (uint16_t* f : position) {
    *f = (uint16_t)bsGetBits(bs, 16);
    MARKER(ctx);
  }
  uint32_t* const vectors[] = {&ctx->camera_direction_x,     &ctx->camera_direction_y,
                               &ctx->camera_direction_z,     &ctx->image_plane_vertical_x,
                               &ctx->image_plane_vertical_y, &ctx->image_plane_vertical_z};
  for (uint32_t* f : vectors) {
    *f = bsGetBits(bs, 22);
    MARKER(ctx);
  }
  // The last 32 bits are passed over without being kept.
  bsGetBitsLong(bs, 32);
  next_start_code(ctx);
}

void ITU_T_extension(mpeg2_ctx_t* ctx) {
  // After these 4 bits the reader is in the middle of a byte, so the loop below steps by single
  // bits until the 24-bit prefix lies directly ahead.
  bsGetBits(bs, 4);
  while (bsShowBits(bs, 24) != 0x000001 && !stopScan(ctx)) bsGetBit(bs);
  next_start_code(ctx);
}

}  // namespace mpeg2
