// The start-code dispatcher and the outer syntax: visual object sequence,
// visual object, video signal type, the video object layer header (both
// forms) and the layer's picture loop.
#include <initializer_list>

#include "mpeg4.h"

static bitstream_t* const bs = &vcodecBitstream;

// Peeks only: each handler reads its own start code and goes on into its payload. A code with no
// handler, such as the video object codes 0x100 to 0x11F, or a VOP while opening, reaches the last
// line, where its 32 bits are consumed so that the reader moves on.
void mpeg4_start_code(mpeg4_ctx_t* c) {
  uint32_t code = mpeg4_peek32(bs);
  if (code >= M4_VOL_FIRST && code <= M4_VOL_LAST) {
    VideoObjectLayer(c);
    return;
  }
  switch (code) {
    case M4_VOS_START: VisualObjectSequence(c); return;
    case M4_VOS_END:
      bsGetBits32(bs);
      c->endOfSequence = 1;
      return;
    case M4_USER_DATA: user_data(c); return;
    case M4_GOV_START: Group_of_VideoObjectPlane(c); return;
    case M4_VISOBJ_START: VisualObject(c); return;
    case M4_VOP_START:
      // Codec data is parsed before the engine is open: a VOP there is
      // passed over, never decoded.
      if (!c->opening) {
        VideoObjectPlane(c);
        return;
      }
      break;
  }
  bsGetBits32(bs);
}

// The next 32 bits are `code`; no when a flush is asked for or the sample is
// used up.
static bool next_is(mpeg4_ctx_t* c, uint32_t code) {
  if (c->flushRequest || vcodecSampleUsedUp(bs)) return false;
  return mpeg4_peek32(bs) == code;
}

void VisualObjectSequence(mpeg4_ctx_t* c) {
  if (c->flushRequest) return;
  c->visual_object_sequence_start_code = bsGetBits32(bs);
  if (c->visual_object_sequence_start_code != M4_VOS_START) {
    VCODEC_FAIL(c, NE, BadStartCode, ">bad visual_object_sequence_start_code %08X\n",
                c->visual_object_sequence_start_code);
    return;
  }
  c->profile_and_level_indication = (uint8_t)bsGetBits(bs, 8);
  if (c->profile_and_level_indication >= 0xE1 && c->profile_and_level_indication <= 0xE8) {
    // Studio profiles: no visual object is parsed.
    next_start_code_studio(c);
  } else {
    while (!c->flushRequest && !c->error && next_is(c, M4_USER_DATA)) user_data(c);
    VisualObject(c);
  }
  // An end code met here is consumed and stored, but endOfSequence is not set, unlike in the
  // dispatcher's own case.
  if (next_is(c, M4_VOS_END)) c->visual_object_sequence_end_code = bsGetBits32(bs);
}

// Reached from the dispatcher and from VisualObjectSequence. For a video object (type 1) it reads
// the video object start code and calls VideoObjectLayer, whose picture loop can work through a
// whole run of VOPs before this function returns.
void VisualObject(mpeg4_ctx_t* c) {
  if (c->flushRequest) return;
  c->visual_object_start_code = bsGetBits32(bs);
  c->is_visual_object_identifier = (uint8_t)bsGetBit(bs);
  if (c->is_visual_object_identifier) {
    c->visual_object_verid = (uint8_t)bsGetBits(bs, 4);
    c->visual_object_priority = (uint8_t)bsGetBits(bs, 3);
  }
  c->visual_object_type = (uint8_t)bsGetBits(bs, 4);
  if (c->visual_object_type == 1 || c->visual_object_type == 2) video_signal_type(c);
  next_start_code(c);
  while (!c->flushRequest && !c->error && next_is(c, M4_USER_DATA)) user_data(c);
  if (c->visual_object_type == 1) {
    c->video_object_start_code = bsGetBits32(bs);
    VideoObjectLayer(c);
  }
  if (c->flushRequest || vcodecSampleUsedUp(bs)) return;
  if (bsShowBits(bs, 24) != 0x000001) next_start_code(c);
}

void video_signal_type(mpeg4_ctx_t* c) {
  if (c->flushRequest) return;
  c->video_signal_type = (uint8_t)bsGetBit(bs);
  if (!c->video_signal_type) return;
  c->video_format = (uint8_t)bsGetBits(bs, 3);
  c->video_range = (uint8_t)bsGetBit(bs);
  c->colour_description = (uint8_t)bsGetBit(bs);
  if (c->colour_description) {
    c->colour_primaries = (uint8_t)bsGetBits(bs, 8);
    c->transfer_characteristics = (uint8_t)bsGetBits(bs, 8);
    c->matrix_coefficients = (uint8_t)bsGetBits(bs, 8);
  }
}

// ---- Video object layer

static void marker_bit(mpeg4_ctx_t* c, const char* function) {
  // Marker bits are 1 so that long runs of zeros cannot imitate a start code. A 0 is logged, sets
  // bit 0 of error and reports BadMarkerBit, but the caller goes on parsing; the loops over user
  // data and VOPs test error later. The function name is a parameter so that the log shows the
  // header being parsed and not this helper.
  if (bsGetBit(bs)) return;
  log_check_line(chkNE, function, __FILE__, __LINE__);
  log_message(3, LOG_MISC, 1, ">marker_bit not 1\n");
  c->error |= 1;
  vcodecError(BadMarkerBit);
}

// A quantiser matrix list: up to 64 values in scan order; a 0 ends it and
// repeats the last value (1 when it comes first).
static void read_matrix(uint8_t* m) {
  for (int i = 0; i < 64; i++) {
    uint8_t v = (uint8_t)bsGetBits(bs, 8);
    if (v == 0) {
      // The list 8, 16, 0 gives m[0] = 8 and 16 in all the other places. When 64 non-zero values
      // come, the outer loop ends by itself and no closing 0 is read.
      uint8_t last = i ? m[i - 1] : 1;
      for (; i < 64; i++) m[i] = last;
      return;
    }
    m[i] = v;
  }
}

static void picture_loop(mpeg4_ctx_t* c);
static void fgs_header(mpeg4_ctx_t* c);

// Fields that both forms of the layer header carry alike.
static void read_aspect(mpeg4_ctx_t* c) {
  c->aspect_ratio_info = (uint8_t)bsGetBits(bs, 4);
  if (c->aspect_ratio_info == 15) {
    c->par_width = (uint8_t)bsGetBits(bs, 8);
    c->par_height = (uint8_t)bsGetBits(bs, 8);
  }
}

// The bit count must be derived before the fixed increment is read, because it is that field's
// width: a resolution of 30000 makes it 15 bits. The name goes to marker_bit as text, since
// __func__ would give this helper's name.
static void read_timing(mpeg4_ctx_t* c) {
  marker_bit(c, "VideoObjectLayer");
  c->vop_time_increment_resolution = (uint16_t)bsGetBits(bs, 16);
  set_vop_time_increment_resolution_bits(c);
  marker_bit(c, "VideoObjectLayer");
  c->fixed_vop_rate = (uint8_t)bsGetBit(bs);
  if (c->fixed_vop_rate)
    c->fixed_vop_time_increment = (uint16_t)bsGetBits(bs, (int)c->vop_time_increment_resolution_bits);
}

// Checks the code by peeking, so a bad one stays unread. After that the header is a chain of
// optional fields: each flag has to be read before the fields it governs, and one bit too many or
// too few shifts everything behind it. The main form ends in picture_loop, so VOPs are handled
// inside this call.
void VideoObjectLayer(mpeg4_ctx_t* c) {
  if (c->flushRequest) return;
  uint32_t code = mpeg4_peek32(bs);
  if (code < M4_VOL_FIRST) {
    VCODEC_FAIL(c, LT, BadStartCode, ">bad video_object_layer_start_code %08X\n", code);
    return;
  }
  if (code > M4_VOL_LAST) {
    VCODEC_FAIL(c, GT, BadStartCode, ">bad video_object_layer_start_code %08X\n", code);
    return;
  }
  // Defaults for fields that the header may leave out, set first so that an earlier layer's values
  // do not survive. quant_precision and bits_per_pixel change only with not_8_bit; clearing
  // matricesReady makes VideoObjectPlane_start fill in the default matrices again.
  c->quant_precision = 5;
  c->bits_per_pixel = 8;
  c->visual_object_verid = 1;
  c->video_object_layer_verid = 1;
  c->matricesReady = 0;
  c->reversible_vlc = c->data_partitioned = c->scalability = 0;
  c->sprite_enable = c->newpred_enable = c->short_video_header = 0;

  c->video_object_layer_start_code = bsGetBits32(bs);
  c->random_accessible_vol = (uint8_t)bsGetBit(bs);
  c->video_object_type_indication = (uint8_t)bsGetBits(bs, 8);
  // Type 0x12 is a Fine Granularity Scalable layer. Its header has another layout from this bit
  // on, so fgs_header takes over and picture_loop is not run.
  if (c->video_object_type_indication == 0x12) {
    fgs_header(c);
    return;
  }
  c->is_object_layer_identifier = (uint8_t)bsGetBit(bs);
  if (c->is_object_layer_identifier) {
    c->video_object_layer_verid = (uint8_t)bsGetBits(bs, 4);
    c->video_object_layer_priority = (uint8_t)bsGetBits(bs, 3);
  } else {
    c->video_object_layer_verid = c->visual_object_verid;
  }
  // Version 1 headers lack the later syntax. v2 guards the shape extension, the second bit of
  // sprite_enable, sadct_disable, quarter_sample, the newpred fields and the reduced resolution
  // flag; reading one of them from a version 1 header would put the reader out of step.
  bool v2 = c->video_object_layer_verid != 1;
  read_aspect(c);
  c->vol_control_parameters = (uint8_t)bsGetBit(bs);
  if (c->vol_control_parameters) {
    c->chroma_format = (uint8_t)bsGetBits(bs, 2);
    c->low_delay = (uint8_t)bsGetBit(bs);
    c->vbv_parameters = (uint8_t)bsGetBit(bs);
    if (c->vbv_parameters) {
      for (uint16_t* f : {&c->first_half_bit_rate, &c->latter_half_bit_rate, &c->first_half_vbv_buffer_size}) {
        *f = (uint16_t)bsGetBits(bs, 15);
        marker_bit(c, __func__);
      }
      c->latter_half_vbv_buffer_size = (uint8_t)bsGetBits(bs, 3);
      c->first_half_vbv_occupancy = (uint16_t)bsGetBits(bs, 11);
      marker_bit(c, __func__);
      c->latter_half_vbv_occupancy = (uint16_t)bsGetBits(bs, 15);
      marker_bit(c, __func__);
    }
  }
  c->video_object_layer_shape = (uint8_t)bsGetBits(bs, 2);
  if (c->video_object_layer_shape == 3 && v2) c->video_object_layer_shape_extension = (uint8_t)bsGetBits(bs, 4);
  read_timing(c);

  // Shape 2 is binary only: without texture there are no size, sprite or quantiser fields, and the
  // header goes straight to its scalability and resync flags.
  if (c->video_object_layer_shape == 2) {
    if (v2) {
      c->scalability = (uint8_t)bsGetBit(bs);
      if (c->scalability) {
        c->ref_layer_id = (uint8_t)bsGetBits(bs, 4);
        c->shape_hor_sampling_factor_n = (uint8_t)bsGetBits(bs, 5);
        c->shape_hor_sampling_factor_m = (uint8_t)bsGetBits(bs, 5);
        c->shape_vert_sampling_factor_n = (uint8_t)bsGetBits(bs, 5);
        c->shape_vert_sampling_factor_m = (uint8_t)bsGetBits(bs, 5);
      }
    }
    c->resync_marker_disable = (uint8_t)bsGetBit(bs);
    picture_loop(c);
    return;
  }
  if (c->video_object_layer_shape == 0) {
    marker_bit(c, __func__);
    c->video_object_layer_width = (uint16_t)bsGetBits(bs, 13);
    marker_bit(c, __func__);
    c->video_object_layer_height = (uint16_t)bsGetBits(bs, 13);
    marker_bit(c, __func__);
  }
  c->interlaced = (uint8_t)bsGetBit(bs);
  c->obmc_disable = (uint8_t)bsGetBit(bs);
  // One bit can say only 0 or 1, so global motion compensation (2) needs the later version. A
  // static sprite (1) also brings its size and position; both kinds have the warping fields, and
  // low_latency_sprite_enable is read for the static one only.
  c->sprite_enable = (uint8_t)bsGetBits(bs, v2 ? 2 : 1);
  if (c->sprite_enable == 1 || c->sprite_enable == 2) {
    if (c->sprite_enable == 1) {
      for (uint16_t* f : {&c->sprite_width, &c->sprite_height, &c->sprite_left_coordinate, &c->sprite_top_coordinate}) {
        *f = (uint16_t)bsGetBits(bs, 13);
        marker_bit(c, __func__);
      }
    }
    c->no_of_sprite_warping_points = (uint8_t)bsGetBits(bs, 6);
    c->sprite_warping_accuracy = (uint8_t)bsGetBits(bs, 2);
    c->sprite_brightness_change = (uint8_t)bsGetBit(bs);
    if (c->sprite_enable != 2) c->low_latency_sprite_enable = (uint8_t)bsGetBit(bs);
  }
  if (v2 && c->video_object_layer_shape != 0) c->sadct_disable = (uint8_t)bsGetBit(bs);
  c->not_8_bit = (uint8_t)bsGetBit(bs);
  if (c->not_8_bit) {
    c->quant_precision = (uint8_t)bsGetBits(bs, 4);
    c->bits_per_pixel = (uint8_t)bsGetBits(bs, 4);
  }
  if (c->video_object_layer_shape == 3) {
    c->no_gray_quant_update = (uint8_t)bsGetBit(bs);
    c->composition_method = (uint8_t)bsGetBit(bs);
    c->linear_composition = (uint8_t)bsGetBit(bs);
  }
  c->quant_type = (uint8_t)bsGetBit(bs);
  if (c->quant_type) {
    // VideoObjectPlane_start looks at the load flags to put a default in place of each matrix that
    // was not loaded. read_matrix stores values as they arrive, which is the scan order the
    // context keeps.
    c->load_intra_quant_mat = (uint8_t)bsGetBit(bs);
    if (c->load_intra_quant_mat) read_matrix(c->intra_quant_mat);
    c->load_nonintra_quant_mat = (uint8_t)bsGetBit(bs);
    if (c->load_nonintra_quant_mat) read_matrix(c->nonintra_quant_mat);
    if (c->video_object_layer_shape == 3) {
      // One pair of grayscale matrices kept; the layer is refused anyway.
      c->load_intra_quant_mat_grayscale = (uint8_t)bsGetBit(bs);
      if (c->load_intra_quant_mat_grayscale) read_matrix(c->intra_quant_mat_grayscale);
      c->load_nonintra_quant_mat_grayscale = (uint8_t)bsGetBit(bs);
      if (c->load_nonintra_quant_mat_grayscale) read_matrix(c->nonintra_quant_mat_grayscale);
    }
  }
  if (v2) c->quarter_sample = (uint8_t)bsGetBit(bs);
  c->complexity_estimation_disable = (uint8_t)bsGetBit(bs);
  // The flag disables, so 0 means the estimation header is present. It has to be parsed, although
  // its values go unused, to reach the bits behind it.
  if (!c->complexity_estimation_disable) define_vop_complexity_estimation_header(c);
  c->resync_marker_disable = (uint8_t)bsGetBit(bs);
  c->data_partitioned = (uint8_t)bsGetBit(bs);
  if (c->data_partitioned) c->reversible_vlc = (uint8_t)bsGetBit(bs);
  if (v2) {
    c->newpred_enable = (uint8_t)bsGetBit(bs);
    if (c->newpred_enable) {
      c->requested_upstream_message_type = (uint8_t)bsGetBits(bs, 2);
      c->newpred_segment_type = (uint8_t)bsGetBit(bs);
    }
    c->reduced_resolution_vop_enable = (uint8_t)bsGetBit(bs);
  }
  c->scalability = (uint8_t)bsGetBit(bs);
  if (c->scalability) {
    c->hierarchy_type = (uint8_t)bsGetBit(bs);
    c->ref_layer_id = (uint8_t)bsGetBits(bs, 4);
    c->ref_layer_sampling_direc = (uint8_t)bsGetBit(bs);
    c->hor_sampling_factor_n = (uint8_t)bsGetBits(bs, 5);
    c->hor_sampling_factor_m = (uint8_t)bsGetBits(bs, 5);
    c->vert_sampling_factor_n = (uint8_t)bsGetBits(bs, 5);
    c->vert_sampling_factor_m = (uint8_t)bsGetBits(bs, 5);
    c->enhancement_type = (uint8_t)bsGetBit(bs);
    if (c->video_object_layer_shape == 1 && c->hierarchy_type == 0) {
      c->use_ref_shape = (uint8_t)bsGetBit(bs);
      c->use_ref_texture = (uint8_t)bsGetBit(bs);
      c->shape_hor_sampling_factor_n = (uint8_t)bsGetBits(bs, 5);
      c->shape_hor_sampling_factor_m = (uint8_t)bsGetBits(bs, 5);
      c->shape_vert_sampling_factor_n = (uint8_t)bsGetBits(bs, 5);
      c->shape_vert_sampling_factor_m = (uint8_t)bsGetBits(bs, 5);
    }
  }
  picture_loop(c);
}

void define_vop_complexity_estimation_header(mpeg4_ctx_t* c) {
  if (c->flushRequest) return;
  c->estimation_method = (uint8_t)bsGetBits(bs, 2);
  if (c->estimation_method >= 2) return;
  // Reads one bit per listed field in list order, so the order of the pointers is the order in the
  // bitstream. A disable flag stands before each group, and 0 means that the group is present.
  auto bits = [](std::initializer_list<uint8_t*> fields) {
    for (uint8_t* f : fields) *f = (uint8_t)bsGetBit(bs);
  };
  c->shape_complexity_estimation_disable = (uint8_t)bsGetBit(bs);
  if (!c->shape_complexity_estimation_disable)
    bits({&c->opaque, &c->transparent, &c->intra_cae, &c->inter_cae, &c->no_update, &c->upsampling});
  c->texture_complexity_estimation_set_1_disable = (uint8_t)bsGetBit(bs);
  if (!c->texture_complexity_estimation_set_1_disable)
    bits({&c->intra_blocks, &c->inter_blocks, &c->inter4v_blocks, &c->not_coded_blocks});
  marker_bit(c, __func__);
  c->texture_complexity_estimation_set_2_disable = (uint8_t)bsGetBit(bs);
  if (!c->texture_complexity_estimation_set_2_disable)
    bits({&c->dct_coefs, &c->dct_lines, &c->vlc_symbols, &c->vlc_bits});
  c->motion_compensation_complexity_disable = (uint8_t)bsGetBit(bs);
  if (!c->motion_compensation_complexity_disable)
    bits({&c->apm, &c->npm, &c->interpolate_mc_q, &c->forw_back_mc_q, &c->halfpel2, &c->halfpel4});
  marker_bit(c, __func__);
  // The last group belongs to method 1; with method 0 the header ends at the marker above.
  if (c->estimation_method == 1) {
    c->version2_complexity_estimation_disable = (uint8_t)bsGetBit(bs);
    if (!c->version2_complexity_estimation_disable) bits({&c->sadct, &c->quarterpel});
  }
}

// The header's user data, then group-of-VOP headers and VOPs for as long as
// they follow one another in the data at hand.
static void picture_loop(mpeg4_ctx_t* c) {
  next_start_code(c);
  while (!c->flushRequest && !c->error && next_is(c, M4_USER_DATA)) user_data(c);
  // Codec data is parsed before the engine is open: its VOPs are left to
  // the dispatcher, which passes them over.
  if (c->opening) return;
  // A static sprite without low latency is sent as a VOP of its own right behind the header, so it
  // is taken before the loop looks for a group header.
  if (c->sprite_enable == 1 && c->low_latency_sprite_enable == 0) VideoObjectPlane(c);
  // Each pass takes an optional group header and one VOP; the first other code ends the loop and
  // is left unread for the caller. next_is covers a flush but not error, and the parsers return
  // nothing, so both flags are tested after each of them.
  for (;;) {
    if (next_is(c, M4_GOV_START)) Group_of_VideoObjectPlane(c);
    if (c->flushRequest || c->error) return;
    if (!next_is(c, M4_VOP_START)) return;
    VideoObjectPlane(c);
    if (c->flushRequest || c->error) return;
    // Stuffing is looked for only after B and S VOPs or in layers that are not rectangular. Its
    // bytes run up to the next start code, and each overwrites stuffing_byte, so the last one
    // remains. The scan stop ends the run when the data gives out first.
    if ((c->vop_coding_type == M4_B_VOP || c->vop_coding_type == M4_S_VOP || c->video_object_layer_shape != 0) &&
        next_is(c, M4_STUFFING_START)) {
      c->stuffing_start_code = bsGetBits32(bs);
      while (!mpeg4_scan_stop(c, bs) && !mpeg4_is_start_code(mpeg4_peek32(bs)))
        c->stuffing_byte = (uint8_t)bsGetBits(bs, 8);
    }
    if (!mpeg4_more_vops(c)) return;
  }
}

// The header of a Fine Granularity Scalable layer. Its pictures are not
// decoded: group-of-VOP headers that follow are read, FGS pictures are left
// to the decode loop's scan.
static void fgs_header(mpeg4_ctx_t* c) {
  c->fgs_layer_type = (uint8_t)bsGetBits(bs, 2);
  c->video_object_layer_priority = (uint8_t)bsGetBits(bs, 3);
  read_aspect(c);
  c->vol_control_parameters = (uint8_t)bsGetBit(bs);
  if (c->vol_control_parameters) {
    c->chroma_format = (uint8_t)bsGetBits(bs, 2);
    c->low_delay = (uint8_t)bsGetBit(bs);
  }
  read_timing(c);
  marker_bit(c, "VideoObjectLayer");
  c->video_object_layer_width = (uint16_t)bsGetBits(bs, 13);
  marker_bit(c, "VideoObjectLayer");
  c->video_object_layer_height = (uint16_t)bsGetBits(bs, 13);
  marker_bit(c, "VideoObjectLayer");
  c->interlaced = (uint8_t)bsGetBit(bs);
  // The layer types overlap: 3 combines 1 and 2 and reads the fields of both. The reference layer
  // id and the fgst flags belong to 2 and 3, the fgs flags to 1 and 3.
  if (c->fgs_layer_type == 2 || c->fgs_layer_type == 3) c->fgs_ref_layer_id = (uint8_t)bsGetBits(bs, 4);
  if (c->fgs_layer_type == 1 || c->fgs_layer_type == 3) {
    c->fgs_weighting_enable = (uint8_t)bsGetBit(bs);
    if (c->fgs_weighting_enable) c->fgs_weighting_matrix_flag = (uint8_t)bsGetBit(bs);
  }
  if (c->fgs_layer_type == 2 || c->fgs_layer_type == 3) {
    c->fgst_weighting_enable = (uint8_t)bsGetBit(bs);
    if (c->fgst_weighting_enable) c->fgst_weighting_matrix_flag = (uint8_t)bsGetBit(bs);
  }
  c->quarter_sample = (uint8_t)bsGetBit(bs);
  c->fgs_last_flag = (uint8_t)bsGetBit(bs);
  next_start_code(c);
  while (!c->flushRequest && !c->error && next_is(c, M4_USER_DATA)) user_data(c);
  for (;;) {
    if (c->flushRequest || c->error || vcodecSampleUsedUp(bs)) return;
    // A group code is seen whole only with no stuffing in front of it. next_start_code has run
    // before each pass, either above or at the end of Group_of_VideoObjectPlane, to drop that
    // stuffing.
    uint32_t ahead = nextbits_bytealigned();
    if (ahead != M4_GOV_START) return;  // an FGS VOP or anything else: the loop's scan
    Group_of_VideoObjectPlane(c);
  }
}
