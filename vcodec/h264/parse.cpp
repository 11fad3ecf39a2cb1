// Bit reading of NAL unit payloads (Exp-Golomb codes, more_rbsp_data,
// trailing bits, filler data) and the NAL unit header with the dispatch on
// nal_unit_type. Emulation prevention and the end of a NAL unit are the
// codec reader's (start-code state and byte limit).
#include "h264.h"

static bitstream_t* const bs = &vcodecBitstream;

uint32_t h264_read_bits(int n) { return bsGetBitsLong(bs, n); }

// Bits past the data read as zeros, so an exhausted reader would count
// leading zeros forever: 32 of them end the code with the largest value,
// which every range check refuses.
uint32_t read_ue(void) {
  int zeros = 0;
  for (;;) {
    bsLoad(bs);
    uint32_t top = bs->bitCount > 0 ? bs->cache : 0;
    if (top) {
      int lead = __builtin_clz(top);
      if (lead < bs->bitCount) {
        zeros += lead;
        bsSkipBits(bs, lead + 1);
        break;
      }
    }
    // No 1 among the cached bits: consume them all (at least one) as zeros.
    int n = bs->bitCount > 0 ? bs->bitCount : 1;
    if (zeros + n >= 32) return 0xFFFFFFFFu;
    zeros += n;
    bsSkipBits(bs, n);
  }
  if (zeros >= 32) return 0xFFFFFFFFu;
  if (zeros == 0) return 0;
  uint32_t b = bsGetBitsLong(bs, zeros);
  return (uint32_t)((1ull << zeros) - 1 + b);
}

int32_t read_se(void) {
  uint32_t k = read_ue();
  if (k == 0xFFFFFFFFu) return INT32_MIN;
  return (k & 1) ? (int32_t)((k + 1) / 2) : -(int32_t)(k / 2);
}

// The rest of the NAL unit is its rbsp_trailing_bits: one cached 1 bit
// followed by zeros (or nothing at all).
int more_rbsp_data(h264_context_t* c) {
  if (c->flush_request) return 0;
  bsLoad(bs);
  if (bs->byteLimit == 0 || bs->byteCount < bs->byteLimit || bs->bitCount > 24) return 1;
  if (bs->bitCount <= 0) return 0;
  uint32_t bits = bs->cache >> (32 - bs->bitCount);
  if (bits == 0) return 0;
  return (bits & (bits - 1)) != 0;  // more than the single stop bit
}

void rbsp_trailing_bits(h264_context_t* c) {
  if (c->flush_request) return;
  if (bsGetBit(bs) != 1) H264_FAIL(c, NE, BadMarkerBit, ">rbsp_stop_one_bit is zero\n");
  while (bs->bitCount > 0 && (bs->bitCount & 7))
    if (bsGetBit(bs)) H264_FAIL(c, NE, BadMarkerBit, ">rbsp_alignment_zero_bit is one\n");
}

void filler_data_rbsp(h264_context_t* c) {
  for (;;) {
    if (c->flush_request) return;
    bsByteAlign(bs);
    bsLoad(bs);
    if (bs->bitCount < 8 || (bs->cache >> 24) != 0xFF) break;
    if (bsGetBits(bs, 8) != 0xFF) H264_FAIL(c, NE, BadMarkerBit, ">ff_byte\n");
  }
  rbsp_trailing_bits(c);
}

static void access_unit_delimiter(h264_context_t* c) {
  c->primary_pic_type = (uint8_t)bsGetBits(bs, 3);
  rbsp_trailing_bits(c);
}

void nal_unit(h264_context_t* c, uint32_t length) {
  c->nal_length = length;
  c->prev_nal_ref_idc = c->nal_ref_idc;
  c->prev_nal_unit_type = c->nal_unit_type;
  uint32_t forbidden_zero_bit = bsGetBit(bs);
  c->nal_ref_idc = (uint8_t)bsGetBits(bs, 2);
  c->nal_unit_type = (uint8_t)bsGetBits(bs, 5);
  if (forbidden_zero_bit) {
    H264_FAIL(c, NE, BadMarkerBit, ">forbidden_zero_bit must be 0\n");
    return;
  }
  if (c->nal_unit_type == NAL_IDR) c->idr_seen = 1;
  switch (c->nal_unit_type) {
    case NAL_SLICE:
    case NAL_IDR:
    case NAL_AUXILIARY_SLICE:
      if (!c->idr_seen) break;
      if (!slice_header(c)) break;
      h264_submit_slice(c, 0);
      return;
    case NAL_PARTITION_A:
      if (!c->idr_seen || !slice_header(c)) break;
      c->slice_id = read_ue();
      h264_submit_slice(c, 2);
      return;
    case NAL_PARTITION_B:
    case NAL_PARTITION_C:
      if (!c->idr_seen || !c->active_pps || !h264_picture_open(c)) break;
      c->slice_id = read_ue();
      if (c->active_pps && c->active_pps->redundant_pic_cnt_present_flag) (void)read_ue();
      h264_submit_slice(c, c->nal_unit_type);
      return;
    case NAL_SEI:
      if (!c->idr_seen) break;
      while (more_rbsp_data(c) && !c->resync) sei_message(c);
      if (!c->resync) rbsp_trailing_bits(c);
      return;
    case NAL_SPS: seq_parameter_set_rbsp(c); return;
    case NAL_PPS: pic_parameter_set_rbsp(c); return;
    case NAL_AUD: access_unit_delimiter(c); return;
    case NAL_END_OF_SEQUENCE:
    case NAL_END_OF_STREAM: c->end_of_stream_seen = 1; return;
    case NAL_FILLER: filler_data_rbsp(c); return;
    case NAL_SPS_EXTENSION: seq_parameter_set_extension_rbsp(c); return;
    default: H264_FAIL(c, NE, BadStartCode, ">error: unknown nal_unit_type: %d\n", (int)c->nal_unit_type); return;
  }
  h264_skip_nal(c);
}
