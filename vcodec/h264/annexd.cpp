// SEI messages: every payload is read so that the position stays right and
// its alignment bits are tested; only pic_struct and the clock-timestamp
// count of pic_timing are kept (the frame rate of the picture pools uses
// them). Payloads whose syntax depends on parameter sets that are absent,
// and payloads too short for their fixed fields, are passed over by their
// size.
#include <initializer_list>

#include "h264.h"

// Walks one SEI message over the shared bitstream: sei_message sums the type and size codes, then
// sei_payload reads the matching syntax and the alignment bits. The active parameter sets decide
// which fields of some payloads exist and how wide they are, so they must be in place first. What
// pic_timing stores is used later by h264_decode_frame_rate. A failed check sets resync, which
// makes the decode loop stop and flush the DPB.
static bitstream_t* const bs = &vcodecBitstream;

static inline uint32_t u(int n) { return h264_read_bits(n); }

// The size comes from the stream and may exceed what the NAL unit holds, so the cache is refilled
// and tested before each byte. A flush request also ends the loop.
static void skip_bytes(h264_context_t* c, uint32_t n) {
  for (uint32_t i = 0; i < n && !c->flush_request; i++) {
    bsLoad(bs);
    if (bs->bitCount <= 0) return;  // the NAL unit ended
    bsGetBits(bs, 8);
  }
}

// Each byte 0xFF adds 255 and continues the number; the first other byte ends it. FF FF 05 gives
// 255 + 255 + 5 = 515. The cap stops a long run of FF bytes before the sum can overflow.
static uint32_t sum_ff_coded(void) {
  uint32_t v = 0;
  for (;;) {
    bsLoad(bs);
    if (bs->bitCount < 8) return v;  // truncated: what was read
    uint32_t b = bsGetBits(bs, 8);
    v += b;
    if (b != 0xFF || v > 0x1000000) return v;
  }
}

void sei_message(h264_context_t* c) {
  uint32_t payloadType = sum_ff_coded();
  uint32_t payloadSize = sum_ff_coded();
  sei_payload(c, payloadType, payloadSize);
}

static void dec_ref_pic_marking_repetition(h264_context_t* c) {
  uint32_t original_idr_flag = u(1);
  (void)read_ue();  // original_frame_num
  // The field flags are in the stream only when the SPS allows field coding. Without an active SPS
  // they are taken as absent.
  if (c->active_sps && !c->active_sps->frame_mbs_only_flag) {
    if (u(1)) u(1);  // original_field_pic_flag, original_bottom_field_flag
  }
  // A dec_ref_pic_marking structure, read and dropped: it never reaches the
  // marking of the pictures being decoded.
  if (original_idr_flag) {
    u(1);
    u(1);
    return;
  }
  if (!u(1)) return;  // adaptive_ref_pic_marking_mode_flag
  // Operation 0 ends the list; the bound of 64 ends the loop when no 0 comes.
  for (int n = 0; n < 64; n++) {
    uint32_t op = read_ue();
    if (op == 0 || op > 6) return;
    // Operation 3 has two operands: it reads one here and the second at the test for 3 or 6.
    if (op == 1 || op == 3) read_ue();
    if (op == 2) read_ue();
    if (op == 3 || op == 6) read_ue();
    if (op == 4) read_ue();
  }
}

static void pic_timing(h264_context_t* c) {
  h264_sps_t* s = c->active_sps;
  if (!s) {
    H264_FAIL(c, EQ, NullParam, ">SPS is NULL\n");
    return;
  }
  const h264_hrd_t* hrd = h264_hrd_in_use(s);
  if (s->CpbDpbDelaysPresentFlag) {
    u(hrd->cpb_removal_delay_length_minus1 + 1);
    u(hrd->dpb_output_delay_length_minus1 + 1);
  }
  if (!s->pic_struct_present_flag) return;
  static const uint8_t kNumClockTS[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  c->pic_struct = (uint8_t)u(4);
  // Four bits can hold 9 to 15, beyond the table. These give a count of 0, so no timestamp is
  // read.
  c->NumClockTS = c->pic_struct <= 8 ? kNumClockTS[c->pic_struct] : 0;
  for (uint32_t i = 0; i < c->NumClockTS; i++) {
    if (!u(1)) continue;  // clock_timestamp_flag
    u(2);                 // ct_type
    u(1);                 // nuit_field_based_flag
    u(5);                 // counting_type
    uint32_t full_timestamp_flag = u(1);
    u(1);  // discontinuity_flag
    u(1);  // cnt_dropped_flag
    u(8);  // n_frames
    if (full_timestamp_flag) {
      u(6);
      u(6);
      u(5);
    } else if (u(1)) {  // seconds_flag
      u(6);
      if (u(1)) {  // minutes_flag
        u(6);
        if (u(1)) u(5);  // hours_flag
      }
    }
    // A length of 0 means that the field is absent.
    if (hrd->time_offset_length > 0) u(hrd->time_offset_length);
  }
}

static void buffering_period(h264_context_t* c) {
  // The message names its own SPS, which need not be the active one.
  uint32_t id = read_ue();
  h264_sps_t* s = locate_sps(c, id);
  if (!s) {
    H264_FAIL(c, EQ, NullParam, ">SPS is NULL\n");
    return;
  }
  for (const h264_hrd_t* h : {s->nal_hrd_parameters_present_flag ? &s->nal_hrd : nullptr,
                              s->vcl_hrd_parameters_present_flag ? &s->vcl_hrd : nullptr}) {
    if (!h) continue;
    // The count is stored minus 1, so a value of 0 still reads one pair, a delay and its offset.
    for (uint32_t i = 0; i <= h->cpb_cnt_minus1; i++) {
      u(h->initial_cpb_removal_delay_length_minus1 + 1);
      u(h->initial_cpb_removal_delay_length_minus1 + 1);
    }
  }
}

void sei_payload(h264_context_t* c, uint32_t payloadType, uint32_t payloadSize) {
  switch (payloadType) {
    case 0: buffering_period(c); break;
    case 1: pic_timing(c); break;
    case 2: {  // pan_scan_rect
      read_ue();
      if (!u(1)) {
        uint32_t n = read_ue();
        for (uint32_t i = 0; i <= n && i < 3; i++)
          for (int k = 0; k < 4; k++) read_se();
        read_ue();
      }
      break;
    }
    case 4: {  // user_data_registered_itu_t_t35
      // A size of 0 would make payloadSize - n wrap to a huge count below.
      if (payloadSize == 0) break;
      // n counts the country code bytes already read. With a size of 10 and a first byte of 0xFF,
      // n is 2 and 8 bytes are skipped.
      uint32_t n = 1;
      if (u(8) == 0xFF && payloadSize > 1) {
        u(8);
        n = 2;
      }
      skip_bytes(c, payloadSize - n);
      break;
    }
    case 5:  // user_data_unregistered: a UUID of 16 bytes, then the user data
      skip_bytes(c, payloadSize);
      break;
    case 6:  // recovery_point
      read_ue();
      u(1);
      u(1);
      u(2);
      break;
    case 7: dec_ref_pic_marking_repetition(c); break;
    case 8: {  // spare_pic: map units of the active sets
      if (!c->active_sps || !c->active_pps) {
        skip_bytes(c, payloadSize);
        break;
      }
      read_ue();
      uint32_t fields = u(1);
      if (fields) u(1);
      uint32_t n = read_ue();
      for (uint32_t i = 0; i <= n && i < 16 && !c->resync; i++) {
        read_ue();
        if (fields) u(1);
        uint32_t idc = read_ue();
        uint32_t units = (uint32_t)c->PicSizeInMapUnits;
        if (idc == 1) {
          for (uint32_t k = 0; k < units; k++) u(1);
        } else if (idc == 2) {
          // Each run counts the units before the next marked one, so it covers run + 1 units: a
          // run of 10 covers 11. Refusing runs of units or more also keeps run + 1 from wrapping
          // to 0, which would stall the loop.
          for (uint32_t covered = 0; covered < units;) {
            uint32_t run = read_ue();
            if (run >= units) break;
            covered += run + 1;
          }
        }
      }
      break;
    }
    case 9:  // scene_info
      if (u(1)) {
        read_ue();
        if (read_ue() > 3) read_ue();
      }
      break;
    case 10:  // sub_seq_info
      read_ue();
      read_ue();
      u(1);
      u(1);
      u(1);
      if (u(1)) read_ue();
      break;
    case 11: {  // sub_seq_layer_characteristics
      uint32_t n = read_ue();
      for (uint32_t i = 0; i <= n && i < 256; i++) {
        u(1);
        u(16);
        u(16);
      }
      break;
    }
    case 12: {  // sub_seq_characteristics
      read_ue();
      read_ue();
      if (u(1)) u(32);
      if (u(1)) {
        u(1);
        u(16);
        u(16);
      }
      uint32_t n = read_ue();
      // This count is not stored minus 1, unlike in case 11, so 0 reads nothing.
      for (uint32_t i = 0; i < n && i < 256; i++) {
        read_ue();
        read_ue();
        u(1);
      }
      break;
    }
    case 13:
    case 15:
    case 17: read_ue(); break;
    case 14: break;
    case 16:
      read_ue();
      read_ue();
      break;
    case 18: {  // motion_constrained_slice_group_set: slice groups of the active PPS
      if (!c->active_sps || !c->active_pps) {
        skip_bytes(c, payloadSize);
        break;
      }
      uint32_t n = read_ue();
      // Finds the smallest width that can number all slice groups: 3 groups need 2 bits, and a
      // single group needs 0, so no ids are read.
      int bits = 0;
      while ((1u << bits) < c->active_pps->num_slice_groups_minus1 + 1) bits++;
      for (uint32_t i = 0; i <= n && i < H264_MAX_SLICE_GROUPS; i++)
        if (bits) u(bits);
      u(1);
      if (u(1)) read_ue();
      break;
    }
    case 19: {  // film_grain_characteristics
      if (u(1)) break;
      u(2);
      if (u(1)) {
        u(3);
        u(3);
        u(1);
        u(8);
        u(8);
        u(8);
      }
      u(2);
      u(4);
      // All three flags come before the first component's data. A braced list is evaluated left to
      // right, which keeps the reads in stream order.
      uint32_t present[3] = {u(1), u(1), u(1)};
      for (int k = 0; k < 3; k++) {
        if (!present[k]) continue;
        uint32_t intervals = u(8) + 1;
        uint32_t values = u(3) + 1;
        for (uint32_t i = 0; i < intervals && !c->flush_request; i++) {
          u(8);
          u(8);
          for (uint32_t v = 0; v < values; v++) read_se();
        }
      }
      read_ue();
      break;
    }
    case 20:  // deblocking_filter_display_preference
      if (!u(1)) {
        u(1);
        u(1);
        read_ue();
      }
      break;
    case 21:  // stereo_video_info
      if (u(1)) {
        u(1);
      } else {
        u(1);
        u(1);
      }
      u(1);
      u(1);
      break;
    default:  // filler_payload and reserved types
      skip_bytes(c, payloadSize);
      break;
  }
  // The cached bit count modulo 8 is the rest of the current byte. With 13 bits cached, 5 remain:
  // a 1 and then four 0 bits, which leaves 8. A payload that ends on a byte boundary has no such
  // bits.
  if (bs->bitCount > 0 && (bs->bitCount & 7)) {
    if (u(1) != 1) H264_FAIL(c, NE, BadMarkerBit, ">bit_equal_to_one is zero\n");
    while (bs->bitCount > 0 && (bs->bitCount & 7))
      if (u(1)) H264_FAIL(c, NE, BadMarkerBit, ">bit_equal_to_zero is one\n");
  }
}
