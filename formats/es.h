// Elementary-stream headers that the demultiplexers read to describe a
// stream: the MPEG-1/2 video sequence header, the H.264 sequence parameter
// set's picture size, the MPEG-4 Part 2 video object layer's picture size.
// Each answers a plain record; the media types, and what each host accepts,
// stay with the host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/golomb.h"

namespace formats {

enum EsStatus {
  kEsOk,
  kEsTruncated,  // the data ends inside the header (the fields read so far stand)
  kEsBadSyntax,  // a marker bit or a value the syntax does not allow
};

// ---- MPEG-1/2 video sequence header, from its start code (00 00 01 B3):
// 12 bytes, then the quantiser matrices the two flags announce.
constexpr size_t kMpegSequenceBytes = 12;
struct MpegSequenceHeader {
  uint32_t width, height;
  uint32_t aspect_code, rate_code;  // 4 bits each
  uint32_t bit_rate;                // 18 bits, in units of 400 bit/s (0x3FFFF: variable)
  bool marker;
  uint32_t vbv_buffer_size;  // 10 bits, in units of 16 kbit
  bool constrained;
  uint32_t header_bytes;  // 12, 76 or 140: the header with its matrices
};

// kEsTruncated when fewer than kMpegSequenceBytes are given (nothing read),
// or fewer than the matrices need (the fixed fields read).
EsStatus mpeg_sequence_header(const uint8_t* p, size_t n, MpegSequenceHeader* out);

// ---- H.264 sequence parameter set, from profile_idc (after the NAL
// unit header), as far as the picture size and its cropping.
struct H264Sps {
  uint32_t profile_idc;
  uint32_t width_mbs_minus1, height_map_units_minus1;
  bool frame_mbs_only;
  bool frame_cropping;
  uint32_t crop_left, crop_right, crop_top, crop_bottom;
};

// What the readers of a set differ in.
struct H264SpsPolicy {
  bool scaling_lists = true;      // read the scaling lists (else the eight presence flags are stepped over as a byte)
  bool stop_at_bad_code = false;  // a ue(v) that fails ends the parse (else it reads as 0xFFFFFFFF, se(v) as 0)
  bool any_poc_type = false;      // pic_order_cnt_type above 2 has no fields, and a cycle above 255 is read
                                  // for 256 offsets (else both refuse the set)
  bool cropping = true;           // read on after frame_mbs_only_flag, through the cropping
};

// kEsBadSyntax where the policy refuses; the caller's bit source tells
// whether the data ran out.
template <class Bits>
EsStatus h264_sps(Bits& in, const H264SpsPolicy& policy, H264Sps* out) {
  *out = H264Sps{};
  bool bad = false;
  auto ue = [&] {
    uint32_t v;
    if (golomb_ue(in, &v) == kGolombOk) return v;
    bad = true;
    return 0xFFFFFFFFu;
  };
  auto se = [&] {
    const uint32_t v = ue();
    return v == 0xFFFFFFFFu ? 0 : golomb_se(v);
  };
  auto stop = [&] { return bad && policy.stop_at_bad_code; };
  out->profile_idc = in.read(8);
  in.read(16);  // constraint flags, level_idc
  ue();         // seq_parameter_set_id
  const uint32_t p = out->profile_idc;
  if (p == 100 || p == 110 || p == 122 || p == 144) {
    if (ue() == 3) in.read(1);  // separate_colour_plane_flag
    ue();                       // bit_depth_luma_minus8
    ue();                       // bit_depth_chroma_minus8
    in.read(1);                 // qpprime_y_zero_transform_bypass_flag
    if (stop()) return kEsBadSyntax;
    if (in.read(1)) {  // seq_scaling_matrix_present_flag
      if (!policy.scaling_lists) {
        in.read(8);
      } else {
        for (int list = 0; list < 8; list++) {
          if (!in.bit()) continue;
          const int size = list < 6 ? 16 : 64;
          int last = 8, next = 8;
          for (int j = 0; j < size && !in.overrun(); j++) {
            // In 64 bits: a delta_scale out of its range must not overflow.
            if (next) next = static_cast<int>((last + int64_t{se()} + 256) % 256);
            last = next ? next : last;
          }
        }
      }
    }
  }
  ue();  // log2_max_frame_num_minus4
  const uint32_t poc_type = ue();
  if (stop()) return kEsBadSyntax;
  if (poc_type == 0) {
    ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    in.read(1);
    se();
    se();
    const uint32_t cycle = ue();
    if (stop() || (cycle > 255 && !policy.any_poc_type)) return kEsBadSyntax;
    for (uint32_t k = 0; k < cycle && k < 256 && !in.overrun(); k++) se();
  } else if (poc_type != 2 && !policy.any_poc_type) {
    return kEsBadSyntax;
  }
  ue();         // max_num_ref_frames
  in.read(1);   // gaps_in_frame_num_value_allowed_flag
  out->width_mbs_minus1 = ue();
  out->height_map_units_minus1 = ue();
  out->frame_mbs_only = in.read(1);
  if (stop()) return kEsBadSyntax;
  if (!policy.cropping) return kEsOk;
  if (!out->frame_mbs_only) in.read(1);  // mb_adaptive_frame_field_flag
  in.read(1);                            // direct_8x8_inference_flag
  out->frame_cropping = in.read(1);
  if (out->frame_cropping) {
    out->crop_left = ue();
    out->crop_right = ue();
    out->crop_top = ue();
    out->crop_bottom = ue();
  }
  return stop() ? kEsBadSyntax : kEsOk;
}

}  // namespace formats
