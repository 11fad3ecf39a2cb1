// MPEG-1 header syntax: video sequence, sequence header, group of pictures
// and picture headers. Slices are not parsed here: they go to the engine.
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg1/mpegcommon.h"

namespace mpeg1 {

namespace {

bitstream_t* const bs = &vcodecBitstream;

// The byte loops of stuffing, extension and user data end at the end of the
// data, a discontinuity, the end of the stream or a flush.
bool stopScan(mpeg1_ctx_t* ctx) { return ctx->c.flushRequest || mpegNoMoreBits(bs); }

// Bytes up to the next start-code prefix, each kept in *last.
void dataBytes(mpeg1_ctx_t* ctx, uint8_t* last) {
  while (!mpegAtPrefix(bs) && !stopScan(ctx)) *last = (uint8_t)bsGetBits(bs, 8);
}

// Extension and user data at the end of a header, for one of the levels.
void extensionAndUserData(mpeg1_ctx_t* ctx, uint8_t* extensionByte) {
  if (mpegPeek32(bs) == MPEG_EXTENSION_START) {
    ctx->extension_start_code = bsGetBits32(bs);
    dataBytes(ctx, extensionByte);
    next_start_code(ctx);
  }
  if (mpegPeek32(bs) == MPEG_USER_DATA_START) {
    ctx->user_data_start_code = bsGetBits32(bs);
    dataBytes(ctx, &ctx->user_data_byte);
    next_start_code(ctx);
  }
}

}  // namespace

void next_start_code(mpeg1_ctx_t* ctx) {
  // A run of junk is one error: reported at its first non-zero bit or
  // byte, then passed over to the next start code.
  bool reported = false;
  while (!mpegAligned(bs)) {
    if (bsGetBit(bs) && !reported) {
      reported = true;
      VCODEC_FAIL(&ctx->c, NE, BadMarkerBit, ">zero_bit not zero\n");
    }
  }
  while (!mpegAtPrefix(bs) && !stopScan(ctx)) {
    if (bsGetBits(bs, 8) && !reported) {
      reported = true;
      VCODEC_FAIL(&ctx->c, NE, BadMarkerBit, ">zero_byte not zero\n");
    }
  }
}

void video_sequence(mpeg1_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  ctx->c.inSequence = 1;
  next_start_code(ctx);
  do {
    sequence_header(ctx);
    do {
      if (ctx->c.flushRequest) return;
      group_of_pictures(ctx);
    } while (ctx->lastPeeked == MPEG_GROUP_START);
  } while (ctx->lastPeeked == MPEG_SEQUENCE_HEADER);
  ctx->sequence_end_code = bsGetBits32(bs);
  if (ctx->sequence_end_code == MPEG_SEQUENCE_END) {
    ctx->c.endOfSequence = 1;
    ctx->c.inSequence = 0;
  }
}

void sequence_header(mpeg1_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  for (int k = 0; k < 64; k++) {
    ctx->intra_matrix[k] = mpeg1_default_intra_matrix[k];
    ctx->non_intra_matrix[k] = 16;
  }
  ctx->sequence_header_code = bsGetBits32(bs);
  if (ctx->sequence_header_code != MPEG_SEQUENCE_HEADER)
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad sequence_header_code %08X\n", ctx->sequence_header_code);
  ctx->horizontal_size = (uint16_t)bsGetBits(bs, 12);
  ctx->vertical_size = (uint16_t)bsGetBits(bs, 12);
  ctx->pel_aspect_ratio = (uint8_t)bsGetBits(bs, 4);
  ctx->picture_rate = (uint8_t)bsGetBits(bs, 4);
  ctx->bit_rate = bsGetBits(bs, 18);
  if (!bsGetBit(bs)) VCODEC_FAIL(&ctx->c, NE, BadMarkerBit, ">marker_bit not 1\n");
  ctx->vbv_buffer_size = (uint8_t)bsGetBits(bs, 10);
  ctx->constrained_parameters_flag = (uint8_t)bsGetBit(bs);
  ctx->load_intra_quantizer_matrix = (uint8_t)bsGetBit(bs);
  if (ctx->load_intra_quantizer_matrix)
    for (uint8_t& q : ctx->intra_quantizer_matrix) q = (uint8_t)bsGetBits(bs, 8);
  ctx->load_non_intra_quantizer_matrix = (uint8_t)bsGetBit(bs);
  if (ctx->load_non_intra_quantizer_matrix)
    for (uint8_t& q : ctx->non_intra_quantizer_matrix) q = (uint8_t)bsGetBits(bs, 8);
  next_start_code(ctx);
  extensionAndUserData(ctx, &ctx->sequence_extension_byte);
  sequence_header_end(ctx);
}

void group_of_pictures(mpeg1_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  ctx->c.newGroup = 1;
  ctx->group_start_code = bsGetBits32(bs);
  if (ctx->group_start_code != MPEG_GROUP_START)
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad group_start_code %08X\n", ctx->group_start_code);
  ctx->time_code = bsGetBits(bs, 25);
  ctx->closed_gop = (uint8_t)bsGetBit(bs);
  ctx->broken_link = (uint8_t)bsGetBit(bs);
  next_start_code(ctx);
  extensionAndUserData(ctx, &ctx->group_extension_byte);
  // Only a code seen after this group's pictures may continue the sequence
  // loop: a value left from an earlier group would repeat it forever at the
  // end of a sample.
  ctx->lastPeeked = 0;
  do {
    picture(ctx);
    if (ctx->c.error) break;
  } while (mpeg1_next_is_picture(ctx));
}

void picture(mpeg1_ctx_t* ctx) {
  if (ctx->c.flushRequest) return;
  ctx->picture_start_code = bsGetBits32(bs);
  if (ctx->picture_start_code != MPEG_PICTURE_START)
    VCODEC_FAIL(&ctx->c, NE, BadStartCode, ">bad picture_start_code %08X\n", ctx->picture_start_code);
  mpegPictureHeaderFields(ctx);
  // Extra information bytes; past the end of the data the flag reads 0.
  while (bsShowBits(bs, 1)) {
    ctx->extra_bit_picture = (uint8_t)bsGetBit(bs);
    ctx->extra_information_picture = (uint8_t)bsGetBits(bs, 8);
  }
  ctx->extra_bit_picture = (uint8_t)bsGetBit(bs);
  next_start_code(ctx);
  extensionAndUserData(ctx, &ctx->picture_extension_byte);
  mpeg1_picture_start(ctx);
  mpeg1_picture_job(ctx);
  mpeg1_picture_end(ctx);
}

}  // namespace mpeg1
