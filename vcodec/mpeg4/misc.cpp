// Small parsers between the headers (stuffing, start-code search, user data,
// group of VOP), the per-VOP checks and defaults, and the m4log zones.
#include <cstring>

#include "mpeg4.h"
#include "vcodec/logzone.h"

// parse.cpp points at this same global reader, so each parser goes on from the bit where the last
// one stopped.
static bitstream_t* const bs = &vcodecBitstream;

const uint8_t mpeg4_default_intra[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45,
};

const uint8_t mpeg4_default_nonintra[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33,
};

void next_start_code(mpeg4_ctx_t*) {
  // Stuffing fills the rest of the current byte, so an aligned reader has a whole 0x7F byte to
  // drop. Only when it is aligned and already in front of a start code is nothing skipped, and
  // that code stays unread.
  if (mpeg4_at_byte_boundary(bs) && mpeg4_is_start_code(mpeg4_peek32(bs))) return;
  // The zero bit, then the one bits up to the byte boundary.
  bsLoad(bs);
  bsSkipBits(bs, 1);
  bsByteAlign(bs);
}

void next_start_code_studio(mpeg4_ctx_t* c) {
  bsByteAlign(bs);
  if (c->flushRequest) return;
  // Bit by bit: a start code is the prefix 0x000001 and any byte.
  while (bsShowBits(bs, 24) != 0x000001) {
    if (mpeg4_scan_stop(c, bs)) return;
    bsSkipBits(bs, 1);
  }
}

// DivX's build string, "DivX" version ("b" or "Build") build, then "p"
// when B-VOPs are packed with their anchors.
static void divx_user_data(mpeg4_ctx_t* c, const char* text, uint32_t length) {
  // The text has no terminating zero, hence a length test ahead of each access. An early return
  // leaves packedBitstream as it was, so unrelated user data does not clear it.
  if (length < 4 || memcmp(text, "DivX", 4) != 0) return;
  uint32_t i = 4;
  auto digits = [&] {
    const uint32_t from = i;
    while (i < length && text[i] >= '0' && text[i] <= '9') i++;
    return i > from;
  };
  if (!digits()) return;
  if (i + 5 <= length && memcmp(text + i, "Build", 5) == 0) i += 5;
  else if (i < length && text[i] == 'b') i++;
  else return;
  if (!digits()) return;
  // In "DivX503b1393p" the digits 503 are passed, then b, then 1393, and the p at index 12 sets
  // the flag. A complete build string without the p clears it.
  c->packedBitstream = i < length && text[i] == 'p';
}

void user_data(mpeg4_ctx_t* c) {
  c->user_data_start_code = bsGetBits32(bs);
  char text[32];
  uint32_t length = 0;
  for (;;) {
    if (mpeg4_is_start_code(mpeg4_peek32(bs))) break;
    if (length < sizeof text) text[length++] = static_cast<char>(bsShowBits(bs, 8));
    bsSkipBits(bs, 8);
    if (c->error || mpeg4_scan_stop(c, bs)) return;
  }
  divx_user_data(c, text, length);
}

void Group_of_VideoObjectPlane(mpeg4_ctx_t* c) {
  if (c->flushRequest) return;
  c->newGroup = 1;
  c->group_of_vop_start_code = bsGetBits32(bs);
  c->time_code = bsGetBits(bs, 18);
  c->closed_gov = (uint8_t)bsGetBit(bs);
  c->broken_link = (uint8_t)bsGetBit(bs);
  next_start_code(c);
  while (!c->flushRequest && !c->error && !vcodecSampleUsedUp(bs) && mpeg4_peek32(bs) == M4_USER_DATA) user_data(c);
  c->timeBase = c->time_code & 0x3F;
}

void VideoObjectPlane_start(mpeg4_ctx_t* c) {
  // set_vop_time_increment_resolution_bits stores at least 1, so a 0 cannot have come from a layer
  // header's timing fields.
  if (c->vop_time_increment_resolution_bits == 0)
    VCODEC_FAIL(c, EQ, OutOfBounds, ">bad vop_time_increment_resolution_bits %d\n",
                (int)c->vop_time_increment_resolution_bits);
  if (c->quant_precision == 0) VCODEC_FAIL(c, EQ, OutOfBounds, ">bad quant_precision %d\n", (int)c->quant_precision);
  if (c->bits_per_pixel == 0) VCODEC_FAIL(c, EQ, OutOfBounds, ">bad bits_per_pixel %d\n", (int)c->bits_per_pixel);
  c->moduloTimeBase = 0;
  // Rounded up to whole 16-pixel macroblocks: a height of 1080 gives 1095 >> 4 = 68.
  c->mb_width = (c->video_object_layer_width + 15) >> 4;
  c->mb_height = (c->video_object_layer_height + 15) >> 4;
  // VideoObjectLayer clears matricesReady, so the defaults are filled in once per layer header. A
  // matrix loaded from the stream is already in scan order and is left alone; a default is in
  // raster order, so each value moves to the scan index of its position.
  if (!c->matricesReady) {
    for (int k = 0; k < 64; k++) {
      if (!c->load_intra_quant_mat) c->intra_quant_mat[mpeg_zigzag[k]] = mpeg4_default_intra[k];
      if (!c->load_nonintra_quant_mat) c->nonintra_quant_mat[mpeg_zigzag[k]] = mpeg4_default_nonintra[k];
    }
    c->matricesReady = 1;
  }
}

void set_vop_time_increment_resolution_bits(mpeg4_ctx_t* c) {
  uint32_t r = c->vop_time_increment_resolution;
  if (r == 0)
    VCODEC_FAIL(c, EQ, OutOfBounds, ">bad vop_time_increment_resolution %d\n", (int)c->vop_time_increment_resolution);
  // The smallest n from 1 to 16 with 2^n >= r, enough for increments 0 to r - 1: 25 gives 5, 32
  // also gives 5, 30000 gives 15.
  uint32_t n = 1;
  while (n < 16 && (1u << n) < r) n++;
  c->vop_time_increment_resolution_bits = n;
}

// Looks ahead without consuming. With stuffing in front it returns just those bits, right-aligned
// and at most 0x7F, a value no start code has; with none it returns the next 32 bits.
uint32_t nextbits_bytealigned(void) {
  int s;
  if (!mpeg4_at_byte_boundary(bs)) {
    s = bs->bitCount & 7;
  } else {
    bsLoad(bs);
    s = (bs->cache >> 24) == 0x7F && bs->bitCount >= 8 ? 8 : 0;
  }
  bsLoad(bs);
  // Shifting a 32-bit value by 32 is undefined in C++, so this case needs its own return.
  if (s == 0) return bs->cache;
  return bs->cache >> (32 - s);
}

int mpeg4_log_zone(const char* name) {
  static const char* const zones[] = {
      "vld",
      "next_start_code",
      "next_start_code_studio",
      "VisualObjectSequence",
      "VisualObject",
      "VideoObjectLayer",
      "video_signal_type",
      "user_data",
      "define_vop_complexity_estimation_header",
      "Group_of_VideoObjectPlane",
      "VideoObjectPlane",
      "read_vop_complexity_estimation_header",
      "video_packet_header",
      "gob_layer",
      "video_plane_with_short_header",
      "macroblock",
      "motion_vector",
      "interlaced_information",
      "block",
  };
  return vcodecLogZone(zones, name);
}
