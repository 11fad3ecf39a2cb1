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
  ue();        // max_num_ref_frames
  in.read(1);  // gaps_in_frame_num_value_allowed_flag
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

// ---- MPEG-4 Part 2 video object layer, after its start code
// (00 00 01 2x), as far as the picture size.
struct Mpeg4Vol {
  uint32_t shape;                      // video_object_layer_shape: 0 rectangular
  uint32_t time_increment_resolution;  // vop_time_increment_resolution
  uint32_t width, height;              // 0 until read
};

// What the readers of a layer header differ in.
struct Mpeg4VolPolicy {
  // A failing marker bit, a shape other than rectangular or a time
  // resolution of 0 ends the parse (the fields read so far stand); else it
  // reads on through the marker after the height, so that the caller's bit
  // source tells whether the header was all there.
  bool stop_at_fault = true;
};

// kEsBadSyntax for a failing marker bit, a non-rectangular shape (no size
// follows) or a time resolution of 0; the caller's bit source tells
// whether the data ran out.
template <class Bits>
EsStatus mpeg4_vol(Bits& in, const Mpeg4VolPolicy& policy, Mpeg4Vol* out) {
  *out = Mpeg4Vol{};
  bool ok = true;
  auto check = [&](bool good) {
    ok = ok && good;
    return ok || !policy.stop_at_fault;
  };
  in.read(1);                                    // random_accessible_vol
  in.read(8);                                    // video_object_type_indication
  if (in.read(1)) in.read(7);                    // video_object_layer_verid, priority
  if (in.read(4) == 15) in.read(16);             // par_width, par_height
  if (in.read(1)) {                              // vol_control_parameters
    in.read(3);                                  // chroma_format, low_delay
    if (in.read(1)) {                            // vbv_parameters, each half closed by a marker
      for (int field = 0; field < 3; field++) {  // the bit rate's halves, the buffer size's first
        in.read(15);
        if (!check(in.read(1) == 1)) return kEsBadSyntax;
      }
      in.read(3);
      in.read(11);
      if (!check(in.read(1) == 1)) return kEsBadSyntax;
      in.read(15);
      if (!check(in.read(1) == 1)) return kEsBadSyntax;
    }
  }
  out->shape = in.read(2);
  if (!check(out->shape == 0)) return kEsBadSyntax;
  if (!check(in.read(1) == 1)) return kEsBadSyntax;
  out->time_increment_resolution = in.read(16);
  if (!check(out->time_increment_resolution != 0)) return kEsBadSyntax;
  if (!check(in.read(1) == 1)) return kEsBadSyntax;
  if (in.read(1)) {  // fixed_vop_rate: the increment in as many bits as the resolution needs
    int bits = 1;
    while (bits < 16 && (out->time_increment_resolution - 1) >> bits) bits++;
    in.read(bits);
  }
  if (!check(in.read(1) == 1)) return kEsBadSyntax;
  out->width = in.read(13);
  if (!check(in.read(1) == 1)) return kEsBadSyntax;
  out->height = in.read(13);
  if (!check(in.read(1) == 1)) return kEsBadSyntax;
  return ok ? kEsOk : kEsBadSyntax;
}

}  // namespace formats
