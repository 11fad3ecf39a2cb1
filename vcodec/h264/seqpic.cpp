// Sequence and picture parameter sets (with VUI, HRD and scaling lists),
// their 32 and 256 slots, and the activation of a PPS and its SPS for each
// slice with the derived sequence variables. Values past the records'
// arrays are refused, so a stored record is always within them.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "h264.h"

// Parses parameter-set payloads from the shared bit reader into zeroed heap records, then derives
// per-slice picture variables from them. Each parser fills a fresh record in bitstream order and
// hands it to its slot in the context, or frees it if a check fails. A set that arrives again is
// copied into the record already in the slot, so pointers to that record survive. A PPS may arrive
// before its SPS, because activate_pps looks up both by id and needs them only then. Activation
// also resolves the scaling lists inside the stored records, the SPS first because the PPS may
// inherit from it.
static inline uint32_t u(int n) { return h264_read_bits(n); }

// ---- Scaling lists

static const uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
// These tables are copied byte for byte into the same arrays that scaling_list fills, so their
// entries must stay in the order in which a list is transmitted, not in raster order.
static const uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
static const uint8_t kDefault8x8Intra[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                             23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                             27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                             31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
static const uint8_t kDefault8x8Inter[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                             21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                             24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                             27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Each entry is coded as a difference from the previous one, starting from 8. A zero nextScale
// ends the coded part, and the rest of the list repeats the last value without reading more bits.
// If the zero comes at the first entry, the list is a request for the default table.
static void scaling_list(uint8_t* list, int size, uint8_t* useDefault) {
  int lastScale = 8, nextScale = 8;
  for (int j = 0; j < size; j++) {
    // Once nextScale is 0 no further delta is in the stream. Reading one here would consume bits
    // of the next syntax element and shift everything parsed after it.
    if (nextScale != 0) {
      int32_t delta_scale = read_se();
      if (delta_scale < -128 || delta_scale > 127) delta_scale = 0;  // outside the syntax's range
      // Adding 256 keeps the left operand of % positive, since lastScale is at least 1 and the
      // delta at least -128. For example 8 - 10 + 256 = 254 wraps to 254, while a first delta of
      // -8 gives 256 % 256 = 0 and so sets useDefault.
      nextScale = (lastScale + delta_scale + 256) % 256;
      *useDefault = j == 0 && nextScale == 0;
    }
    // A zero is not stored as a scale. For deltas 2, 0, -10 the list starts 10, 10, then nextScale
    // becomes 0 and the remaining entries are all 10.
    list[j] = (uint8_t)(nextScale == 0 ? lastScale : nextScale);
    lastScale = list[j];
  }
}

// Fall-back rule A: absent lists take the defaults (0, 3, 6, 7) or their
// predecessor (1, 2, 4, 5).
static void fallback_a(const uint32_t present[8], uint8_t l4[6][16], uint8_t l8[2][64]) {
  // The order must be ascending, because an absent list copies its predecessor after that one has
  // itself been filled. If only list 0 is sent, list 1 copies it and list 2 then copies list 1.
  for (int i = 0; i < 6; i++) {
    if (present[i]) continue;
    if (i == 0) memcpy(l4[0], kDefault4x4Intra, 16);
    else if (i == 3) memcpy(l4[3], kDefault4x4Inter, 16);
    else memcpy(l4[i], l4[i - 1], 16);
  }
  if (!present[6]) memcpy(l8[0], kDefault8x8Intra, 64);
  if (!present[7]) memcpy(l8[1], kDefault8x8Inter, 64);
}

// A list sent as "use the default" is the default.
static void apply_use_default(const uint8_t useDefault[8], uint8_t l4[6][16], uint8_t l8[2][64]) {
  // This overwrites what scaling_list left in a flagged list, which is the start value 8 in all
  // positions. Lists 0 to 2 take the intra table and 3 to 5 the inter table.
  for (int i = 0; i < 6; i++)
    if (useDefault[i]) memcpy(l4[i], i < 3 ? kDefault4x4Intra : kDefault4x4Inter, 16);
  if (useDefault[6]) memcpy(l8[0], kDefault8x8Intra, 64);
  if (useDefault[7]) memcpy(l8[1], kDefault8x8Inter, 64);
}

// ---- SPS

// False when refused (the SPS is then not stored).
static bool hrd_parameters(h264_context_t* c, h264_hrd_t* h) {
  // The count is stored minus one, so H264_MAX_CPB - 1 is the largest accepted value and the loop
  // below runs at least once. The check has to come before that loop, which indexes three arrays
  // by this count.
  h->cpb_cnt_minus1 = read_ue();
  if (h->cpb_cnt_minus1 >= H264_MAX_CPB) {
    H264_FAIL(c, LE, OutOfBounds, ">cpb_cnt_minus1 %u > %d\n", h->cpb_cnt_minus1, H264_MAX_CPB - 1);
    // The count is reset so that the record does not keep a value larger than its arrays.
    h->cpb_cnt_minus1 = 0;
    return false;
  }
  h->bit_rate_scale = (uint8_t)u(4);
  h->cpb_size_scale = (uint8_t)u(4);
  // The bound is inclusive: cpb_cnt_minus1 = 0 means one entry, at index 0.
  for (uint32_t i = 0; i <= h->cpb_cnt_minus1; i++) {
    h->bit_rate_value_minus1[i] = read_ue();
    h->cpb_size_value_minus1[i] = read_ue();
    h->cbr_flag[i] = (uint8_t)u(1);
  }
  h->initial_cpb_removal_delay_length_minus1 = (uint8_t)u(5);
  h->cpb_removal_delay_length_minus1 = (uint8_t)u(5);
  h->dpb_output_delay_length_minus1 = (uint8_t)u(5);
  h->time_offset_length = (uint8_t)u(5);
  return true;
}

// False when refused.
static bool vui_parameters(h264_context_t* c, h264_sps_t* s) {
  // Most groups in the VUI follow a one-bit presence flag that is tested but not stored. When the
  // flag is 0 the fields keep what new_sps gave them, so an absent group can't be told from one
  // sent with those same values.
  if (u(1)) {
    s->aspect_ratio_idc = (uint8_t)u(8);
    // The value 255 means the sample aspect ratio is sent explicitly as width and height. Other
    // values send no further bits here.
    if (s->aspect_ratio_idc == 255) {
      s->sar_width = (uint16_t)u(16);
      s->sar_height = (uint16_t)u(16);
    }
  }
  if (u(1)) s->overscan_appropriate_flag = (uint8_t)u(1);
  if (u(1)) {
    s->video_format = (uint8_t)u(3);
    s->video_full_range_flag = (uint8_t)u(1);
    if (u(1)) {
      s->colour_primaries = (uint8_t)u(8);
      s->transfer_characteristics = (uint8_t)u(8);
      s->matrix_coefficients = (uint8_t)u(8);
    }
  }
  if (u(1)) {
    s->chroma_sample_loc_type_top_field = read_ue();
    s->chroma_sample_loc_type_bottom_field = read_ue();
  }
  if (u(1)) {
    s->num_units_in_tick = u(32);
    s->time_scale = u(32);
    s->fixed_frame_rate_flag = u(1);
  }
  s->nal_hrd_parameters_present_flag = (uint8_t)u(1);
  if (s->nal_hrd_parameters_present_flag) {
    // A refusal leaves the reader in the middle of the VUI, so parsing stops at once and the
    // caller discards the SPS.
    if (!hrd_parameters(c, &s->nal_hrd)) return false;
    s->hrd_is_vcl = 0;
  }
  s->vcl_hrd_parameters_present_flag = (uint8_t)u(1);
  if (s->vcl_hrd_parameters_present_flag) {
    if (!hrd_parameters(c, &s->vcl_hrd)) return false;
    // When both HRD sets are present this runs last, so hrd_is_vcl ends as 1. It is 0 when just
    // the NAL set is present, and also when there is none.
    s->hrd_is_vcl = 1;
  }
  // The low-delay flag is in the stream once, after both HRD sets, and only if at least one of
  // them was sent.
  if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag) s->low_delay_hrd_flag = u(1);
  s->CpbDpbDelaysPresentFlag = s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag;
  s->pic_struct_present_flag = u(1);
  if (u(1)) {
    s->motion_vectors_over_pic_boundaries_flag = u(1);
    s->max_bytes_per_pic_denom = read_ue();
    s->max_bits_per_mb_denom = read_ue();
    s->log2_max_mv_length_horizontal = read_ue();
    s->log2_max_mv_length_vertical = read_ue();
    s->num_reorder_frames = read_ue();
    s->max_dec_frame_buffering = read_ue();
  }
  return true;
}

// Zeroes the record and then sets the fields whose value when not transmitted is something other
// than zero. The caller owns the result until add_sps takes it.
static h264_sps_t* new_sps(h264_context_t* c) {
  h264_sps_t* s = static_cast<h264_sps_t*>(calloc(1, sizeof(h264_sps_t)));
  if (!s) {
    H264_FAIL(c, EQ, AllocFailed, ">failed to alloc SPS\n");
    return nullptr;
  }
  // Profiles without the chroma fields are 4:2:0, and the parser leaves this value alone for them.
  s->chroma_format_idc = 1;
  // These lengths hold when no HRD is sent. The delay lengths are stored minus one, so 23 stands
  // for 24 bits, while time_offset_length is the plain count 24.
  for (h264_hrd_t* h : {&s->nal_hrd, &s->vcl_hrd}) {
    h->initial_cpb_removal_delay_length_minus1 = h->cpb_removal_delay_length_minus1 =
        h->dpb_output_delay_length_minus1 = 23;
    h->time_offset_length = 24;
  }
  // A scale of 16 in all positions is the flat matrix. A PPS without its own matrix inherits it
  // when the SPS sends none either.
  memset(s->ScalingList4x4, 16, sizeof s->ScalingList4x4);
  memset(s->ScalingList8x8, 16, sizeof s->ScalingList8x8);
  return s;
}

// Logs every difference of the stored SPS from the new one; true when any.
static bool compare_sps(const h264_sps_t* o, const h264_sps_t* n) {
  bool diff = false;
  // The comparison never ends early, so one resend logs all the differing fields it covers. Both
  // values are widened to long for the test and cut back to int for the %d formats.
  auto cmp = [&](const char* fmt, long a, long b) {
    if (a == b) return;
    diff = true;
    log_message(LOG_INFO, LOG_VDEC, 1u << H264_ZONE_SPS, fmt, (int)a, (int)b);
  };
  cmp("profile_idc %d %d\n", (long)o->profile_idc, (long)n->profile_idc);
  cmp("constraint_set0_flag %d %d\n", (long)o->constraint_set0_flag, (long)n->constraint_set0_flag);
  cmp("constraint_set1_flag %d %d\n", (long)o->constraint_set1_flag, (long)n->constraint_set1_flag);
  cmp("constraint_set2_flag %d %d\n", (long)o->constraint_set2_flag, (long)n->constraint_set2_flag);
  cmp("constraint_set3_flag %d %d\n", (long)o->constraint_set3_flag, (long)n->constraint_set3_flag);
  cmp("reserved_zero_4bits %d %d\n", (long)o->reserved_zero_4bits, (long)n->reserved_zero_4bits);
  cmp("level_idc %d %d\n", (long)o->level_idc, (long)n->level_idc);
  cmp("seq_parameter_set_id %d %d\n", (long)o->seq_parameter_set_id, (long)n->seq_parameter_set_id);
  cmp("chroma_format_idc %d %d\n", (long)o->chroma_format_idc, (long)n->chroma_format_idc);
  cmp("residual_colour_transform_flag %d %d\n", (long)o->residual_colour_transform_flag,
      (long)n->residual_colour_transform_flag);
  cmp("bit_depth_luma_minus8 %d %d\n", (long)o->bit_depth_luma_minus8, (long)n->bit_depth_luma_minus8);
  cmp("bit_depth_chroma_minus8 %d %d\n", (long)o->bit_depth_chroma_minus8, (long)n->bit_depth_chroma_minus8);
  cmp("qpprime_y_zero_transform_bypass_flag %d %d\n", (long)o->qpprime_y_zero_transform_bypass_flag,
      (long)n->qpprime_y_zero_transform_bypass_flag);
  cmp("seq_scaling_matrix_present_flag %d %d\n", (long)o->seq_scaling_matrix_present_flag,
      (long)n->seq_scaling_matrix_present_flag);
  cmp("log2_max_frame_num_minus4 %d %d\n", (long)o->log2_max_frame_num_minus4, (long)n->log2_max_frame_num_minus4);
  cmp("pic_order_cnt_type %d %d\n", (long)o->pic_order_cnt_type, (long)n->pic_order_cnt_type);
  cmp("log2_max_pic_order_cnt_lsb_minus4 %d %d\n", (long)o->log2_max_pic_order_cnt_lsb_minus4,
      (long)n->log2_max_pic_order_cnt_lsb_minus4);
  cmp("delta_pic_order_always_zero_flag %d %d\n", (long)o->delta_pic_order_always_zero_flag,
      (long)n->delta_pic_order_always_zero_flag);
  cmp("offset_for_non_ref_pic %d %d\n", (long)o->offset_for_non_ref_pic, (long)n->offset_for_non_ref_pic);
  cmp("offset_for_top_to_bottom_field %d %d\n", (long)o->offset_for_top_to_bottom_field,
      (long)n->offset_for_top_to_bottom_field);
  cmp("num_ref_frames_in_pic_order_cnt_cycle %d %d\n", (long)o->num_ref_frames_in_pic_order_cnt_cycle,
      (long)n->num_ref_frames_in_pic_order_cnt_cycle);
  cmp("num_ref_frames %d %d\n", (long)o->num_ref_frames, (long)n->num_ref_frames);
  cmp("gaps_in_frame_num_value_allowed_flag %d %d\n", (long)o->gaps_in_frame_num_value_allowed_flag,
      (long)n->gaps_in_frame_num_value_allowed_flag);
  cmp("pic_width_in_mbs_minus1 %d %d\n", (long)o->pic_width_in_mbs_minus1, (long)n->pic_width_in_mbs_minus1);
  cmp("pic_height_in_map_units_minus1 %d %d\n", (long)o->pic_height_in_map_units_minus1,
      (long)n->pic_height_in_map_units_minus1);
  cmp("frame_mbs_only_flag %d %d\n", (long)o->frame_mbs_only_flag, (long)n->frame_mbs_only_flag);
  cmp("mb_adaptive_frame_field_flag %d %d\n", (long)o->mb_adaptive_frame_field_flag,
      (long)n->mb_adaptive_frame_field_flag);
  cmp("direct_8x8_inference_flag %d %d\n", (long)o->direct_8x8_inference_flag, (long)n->direct_8x8_inference_flag);
  cmp("frame_cropping_flag %d %d\n", (long)o->frame_cropping_flag, (long)n->frame_cropping_flag);
  cmp("frame_crop_left_offset %d %d\n", (long)o->frame_crop_left_offset, (long)n->frame_crop_left_offset);
  cmp("frame_crop_right_offset %d %d\n", (long)o->frame_crop_right_offset, (long)n->frame_crop_right_offset);
  cmp("frame_crop_top_offset %d %d\n", (long)o->frame_crop_top_offset, (long)n->frame_crop_top_offset);
  cmp("frame_crop_bottom_offset %d %d\n", (long)o->frame_crop_bottom_offset, (long)n->frame_crop_bottom_offset);
  cmp("vui_parameters_present_flag %d %d\n", (long)o->vui_parameters_present_flag,
      (long)n->vui_parameters_present_flag);
  cmp("aux_format_idc %d %d\n", (long)o->aux_format_idc, (long)n->aux_format_idc);
  cmp("bit_depth_aux_minus8 %d %d\n", (long)o->bit_depth_aux_minus8, (long)n->bit_depth_aux_minus8);
  cmp("alpha_incr_flag %d %d\n", (long)o->alpha_incr_flag, (long)n->alpha_incr_flag);
  cmp("alpha_opaque_value %d %d\n", (long)o->alpha_opaque_value, (long)n->alpha_opaque_value);
  cmp("alpha_transparent_value %d %d\n", (long)o->alpha_transparent_value, (long)n->alpha_transparent_value);
  cmp("additional_extension_flag %d %d\n", (long)o->additional_extension_flag, (long)n->additional_extension_flag);
  for (int i = 0; i < 8; i++)
    cmp("seq_scaling_list_present_flag %d %d\n", (long)o->seq_scaling_list_present_flag[i],
        (long)n->seq_scaling_list_present_flag[i]);
  // The whole array is compared, not just the used part. That works because records start zeroed,
  // so entries beyond the cycle length are 0 on both sides.
  for (int i = 0; i < H264_MAX_POC_CYCLE; i++)
    cmp("offset_for_ref_frame %d %d\n", (long)o->offset_for_ref_frame[i], (long)n->offset_for_ref_frame[i]);
  for (int i = 0; i < 6; i++)
    cmp("UseDefaultScalingMatrix4x4Flag %d %d\n", (long)o->UseDefaultScalingMatrix4x4Flag[i],
        (long)n->UseDefaultScalingMatrix4x4Flag[i]);
  for (int i = 0; i < 2; i++)
    cmp("UseDefaultScalingMatrix8x8Flag %d %d\n", (long)o->UseDefaultScalingMatrix8x8Flag[i],
        (long)n->UseDefaultScalingMatrix8x8Flag[i]);
  return diff;
}

// Takes ownership of s: it is either stored in the slot or freed, so the caller must not touch it
// afterwards. The profile and level tests only log, and the record goes on to its slot regardless.
static void add_sps(h264_context_t* c, h264_sps_t* s) {
  if (!s) {
    H264_FAIL(c, EQ, NullParam, ">SPS is NULL\n");
    return;
  }
  if (s->profile_idc > 77) {
    LOG_WARN(GT, ">h.264 profile %d not supported by QVX2\n", (int)s->profile_idc);
  }
  if (s->profile_idc != 66 && s->profile_idc != 77)
    log_refusal("the video is H.264 %s, which is not decoded: Baseline and Main are\n",
                h264_profile_name((int)s->profile_idc));
  if (s->level_idc >= 32) {
    LOG_WARN(GT, ">h.264 level %d not supported by QVX2\n", (int)s->level_idc);
  }
  uint32_t id = s->seq_parameter_set_id;
  // The id comes straight from the stream and is checked before it indexes the slot table.
  if (id >= H264_MAX_SPS) {
    free(s);
    return;
  }
  h264_sps_t* old = c->sps[id];
  if (!old) {
    c->sps[id] = s;
    return;
  }
  // The comparison must run before the copy, which makes both records equal. The result is written
  // to the slot after the copy, because the copy brings in the new record's zeroed changed field.
  bool changed = compare_sps(old, s);
  // The slot keeps its record (an active SPS stays valid): new contents, old address.
  *old = *s;
  old->changed = changed;
  free(s);
}

// Refuses a value beyond what the records hold (OutOfBounds); true when
// refused. The assertion line names the calling parser.
static bool refuse_above(h264_context_t* c, uint32_t value, uint32_t limit, const char* name, const char* func,
                         int line) {
  // The limit itself is accepted, so callers pass the largest valid value: array size minus one
  // for an index or a count stored minus one. On refusal the context is also marked for resync.
  if (value <= limit) return false;
  log_check_line(chkLE, func, __FILE__, line);
  log_message(3, LOG_MISC, 1, ">%s %u > %u\n", name, value, limit);
  c->resync = 1;
  vcodecError(OutOfBounds);
  return true;
}
// This has to be a macro, since __func__ and __LINE__ must expand in the parser that makes the
// check.
#define REFUSE_ABOVE(c, value, limit, name) refuse_above(c, value, limit, name, __func__, __LINE__)

// The reads follow the bitstream order and can't be rearranged, since each one moves the shared
// reader. Once bad is set, later range checks are short-circuited, so one SPS reports one refusal,
// and the record is freed at the end.
void seq_parameter_set_rbsp(h264_context_t* c) {
  h264_sps_t* s = new_sps(c);
  if (!s) return;
  s->profile_idc = (uint8_t)u(8);
  s->constraint_set0_flag = (uint8_t)u(1);
  s->constraint_set1_flag = (uint8_t)u(1);
  s->constraint_set2_flag = (uint8_t)u(1);
  s->constraint_set3_flag = (uint8_t)u(1);
  s->reserved_zero_4bits = (uint8_t)u(4);
  s->level_idc = (uint8_t)u(8);
  s->seq_parameter_set_id = read_ue();
  bool bad = false;
  // Only these profile numbers carry the chroma, bit depth and scaling fields here. Reading them
  // for Baseline or Main would consume bits that belong to log2_max_frame_num_minus4.
  if (s->profile_idc == 100 || s->profile_idc == 110 || s->profile_idc == 122 || s->profile_idc == 144) {
    s->chroma_format_idc = read_ue();
    if (s->chroma_format_idc == 3) s->residual_colour_transform_flag = u(1);
    s->bit_depth_luma_minus8 = read_ue();
    s->bit_depth_chroma_minus8 = read_ue();
    s->qpprime_y_zero_transform_bypass_flag = u(1);
    s->seq_scaling_matrix_present_flag = u(1);
    if (s->seq_scaling_matrix_present_flag) {
      for (int i = 0; i < 8; i++) {
        s->seq_scaling_list_present_flag[i] = u(1);
        // An absent list keeps its flat 16s for now. It gets its real contents in fallback_a at
        // activation.
        if (!s->seq_scaling_list_present_flag[i]) continue;
        // Lists 0 to 5 are 4x4 with 16 entries, 6 and 7 are 8x8 with 64. Index 6 therefore maps to
        // ScalingList8x8[0].
        if (i < 6) scaling_list(s->ScalingList4x4[i], 16, &s->UseDefaultScalingMatrix4x4Flag[i]);
        else scaling_list(s->ScalingList8x8[i - 6], 64, &s->UseDefaultScalingMatrix8x8Flag[i - 6]);
      }
    }
  }
  s->log2_max_frame_num_minus4 = read_ue();
  // Activation shifts 1 by this value plus 4, so the limit keeps the exponent at or below
  // H264_MAX_LOG2. A value of 0 gives a MaxFrameNum of 16.
  bad = bad || REFUSE_ABOVE(c, s->log2_max_frame_num_minus4, H264_MAX_LOG2 - 4, "log2_max_frame_num_minus4");
  s->pic_order_cnt_type = read_ue();
  if (s->pic_order_cnt_type == 0) {
    s->log2_max_pic_order_cnt_lsb_minus4 = read_ue();
    bad = bad ||
          REFUSE_ABOVE(c, s->log2_max_pic_order_cnt_lsb_minus4, H264_MAX_LOG2 - 4, "log2_max_pic_order_cnt_lsb_minus4");
  } else if (s->pic_order_cnt_type == 1) {
    s->delta_pic_order_always_zero_flag = u(1);
    s->offset_for_non_ref_pic = read_se();
    s->offset_for_top_to_bottom_field = read_se();
    s->num_ref_frames_in_pic_order_cnt_cycle = read_ue();
    // The cycle length is checked before the loop that fills offset_for_ref_frame. When the SPS is
    // already bad the loop is skipped too, as the record will be discarded.
    if (!bad && !REFUSE_ABOVE(c, s->num_ref_frames_in_pic_order_cnt_cycle, H264_MAX_POC_CYCLE - 1,
                              "num_ref_frames_in_pic_order_cnt_cycle")) {
      for (uint32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle; i++) s->offset_for_ref_frame[i] = read_se();
    } else {
      bad = true;
    }
  } else if (s->pic_order_cnt_type > 2) {
    // Type 2 has no fields of its own and passes through. Anything larger has no known syntax, so
    // the position of the following fields would be unknown.
    bad = bad || REFUSE_ABOVE(c, s->pic_order_cnt_type, 2u, "pic_order_cnt_type");
  }
  if (!bad) {
    s->num_ref_frames = read_ue();
    bad = REFUSE_ABOVE(c, s->num_ref_frames, (uint32_t)H264_MAX_DPB, "num_ref_frames");
  }
  if (!bad) {
    s->gaps_in_frame_num_value_allowed_flag = u(1);
    s->pic_width_in_mbs_minus1 = read_ue();
    s->pic_height_in_map_units_minus1 = read_ue();
    s->frame_mbs_only_flag = u(1);
    // The flag is in the stream only when field coding is possible. Otherwise it stays 0 from the
    // zeroed record.
    if (!s->frame_mbs_only_flag) s->mb_adaptive_frame_field_flag = u(1);
    s->direct_8x8_inference_flag = u(1);
    s->frame_cropping_flag = u(1);
    if (s->frame_cropping_flag) {
      s->frame_crop_left_offset = read_ue();
      s->frame_crop_right_offset = read_ue();
      s->frame_crop_top_offset = read_ue();
      s->frame_crop_bottom_offset = read_ue();
    }
    s->vui_parameters_present_flag = u(1);
    if (s->vui_parameters_present_flag) bad = !vui_parameters(c, s);
    if (!bad) rbsp_trailing_bits(c);
  }
  // A refused SPS (its check raised OutOfBounds) is not stored.
  if (bad) {
    free(s);
    return;
  }
  add_sps(c, s);
}

// An id out of range and an empty slot give the same answer, a logged warning and null. The caller
// must test for null and does not own the record.
h264_sps_t* locate_sps(h264_context_t* c, uint32_t id) {
  h264_sps_t* s = id < H264_MAX_SPS ? c->sps[id] : nullptr;
  if (!s) LOG_WARN(EQ, ">No SPS present for %d\n", (int)id);
  return s;
}

static h264_pps_t* locate_pps(h264_context_t* c, uint32_t id) {
  h264_pps_t* p = id < H264_MAX_PPS ? c->pps[id] : nullptr;
  if (!p) LOG_WARN(EQ, ">No PPS present for %d\n", (int)id);
  return p;
}

// Writes directly into the stored SPS, so that SPS must have arrived first. The values last until
// another SPS with the same id replaces the record's contents.
void seq_parameter_set_extension_rbsp(h264_context_t* c) {
  uint32_t id = read_ue();
  h264_sps_t* s = locate_sps(c, id);
  if (!s) {
    H264_FAIL(c, EQ, NullParam, ">SPS is NULL\n");
    return;
  }
  s->aux_format_idc = read_ue();
  if (s->aux_format_idc != 0) {
    s->bit_depth_aux_minus8 = read_ue();
    // The depth is checked before it is used as a bit count below. Accepted values of 0 to 4 give
    // alpha fields of 9 to 13 bits.
    if (s->bit_depth_aux_minus8 > 4) {
      H264_FAIL(c, LE, OutOfBounds, ">bit_depth_aux_minus8 %u > 4\n", s->bit_depth_aux_minus8);
      s->bit_depth_aux_minus8 = 0;
      return;
    }
    s->alpha_incr_flag = u(1);
    s->alpha_opaque_value = u((int)s->bit_depth_aux_minus8 + 9);
    s->alpha_transparent_value = u((int)s->bit_depth_aux_minus8 + 9);
  }
  s->additional_extension_flag = u(1);
  rbsp_trailing_bits(c);
}

// Bits of a slice_group_id: Ceil(Log2(num_slice_groups_minus1 + 1)).
static int slice_group_id_bits(uint32_t num_slice_groups_minus1) {
  // Finds the smallest width that can number all groups. Three groups (argument 2) need 2 bits
  // since 2 < 3 <= 4, eight groups need 3, and a single group needs 0.
  int bits = 0;
  while ((1u << bits) < num_slice_groups_minus1 + 1) bits++;
  return bits;
}

static h264_pps_t* new_pps(h264_context_t* c) {
  h264_pps_t* p = static_cast<h264_pps_t*>(calloc(1, sizeof(h264_pps_t)));
  if (!p) H264_FAIL(c, EQ, AllocFailed, ">failed to alloc PPS\n");
  return p;
}

// Builds a PPS on its own and stores it without looking for its SPS. The SPS id is only
// range-checked here and resolved in activate_pps, so the two sets may arrive in either order.
void pic_parameter_set_rbsp(h264_context_t* c) {
  h264_pps_t* p = new_pps(c);
  if (!p) return;
  bool bad = false;
  p->pic_parameter_set_id = read_ue();
  p->seq_parameter_set_id = read_ue();
  bad = REFUSE_ABOVE(c, p->seq_parameter_set_id, (uint32_t)H264_MAX_SPS - 1, "seq_parameter_set_id");
  p->entropy_coding_mode_flag = u(1);
  p->pic_order_present_flag = u(1);
  if (!bad) {
    p->num_slice_groups_minus1 = read_ue();
    bad = REFUSE_ABOVE(c, p->num_slice_groups_minus1, (uint32_t)H264_MAX_SLICE_GROUPS - 1, "num_slice_groups_minus1");
  }
  // With a single slice group there is no map, and none of these fields is in the stream.
  if (!bad && p->num_slice_groups_minus1 > 0) {
    p->slice_group_map_type = read_ue();
    if (p->slice_group_map_type == 0) {
      for (uint32_t g = 0; g <= p->num_slice_groups_minus1; g++) p->run_length_minus1[g] = read_ue();
    } else if (p->slice_group_map_type == 2) {
      // One rectangle fewer than there are groups: the last group is whatever the rectangles leave
      // over. With num_slice_groups_minus1 = 2, two rectangles are read for three groups.
      for (uint32_t g = 0; g < p->num_slice_groups_minus1; g++) {
        p->top_left[g] = read_ue();
        p->bottom_right[g] = read_ue();
      }
    } else if (p->slice_group_map_type >= 3 && p->slice_group_map_type <= 5) {
      p->slice_group_change_direction_flag = u(1);
      p->slice_group_change_rate_minus1 = read_ue();
      bad = REFUSE_ABOVE(c, p->slice_group_change_rate_minus1, (uint32_t)H264_MAX_MBS - 1,
                         "slice_group_change_rate_minus1");
    } else if (p->slice_group_map_type == 6) {
      p->pic_size_in_map_units_minus1 = read_ue();
      bad =
          REFUSE_ABOVE(c, p->pic_size_in_map_units_minus1, (uint32_t)H264_MAX_MBS - 1, "pic_size_in_map_units_minus1");
      int bits = slice_group_id_bits(p->num_slice_groups_minus1);
      // The bad test in the loop condition matters, because a refused size is still in the record
      // and would run past slice_group_id. One id is read per map unit, and the bound is inclusive
      // as the size is stored minus one.
      for (uint32_t i = 0; !bad && i <= p->pic_size_in_map_units_minus1; i++) p->slice_group_id[i] = bits ? u(bits) : 0;
    }
  }
  if (!bad) {
    p->num_ref_idx_l0_active_minus1 = read_ue();
    p->num_ref_idx_l1_active_minus1 = read_ue();
    bad =
        REFUSE_ABOVE(c, p->num_ref_idx_l0_active_minus1, (uint32_t)H264_MAX_REFS - 1, "num_ref_idx_l0_active_minus1") ||
        REFUSE_ABOVE(c, p->num_ref_idx_l1_active_minus1, (uint32_t)H264_MAX_REFS - 1, "num_ref_idx_l1_active_minus1");
  }
  if (!bad) {
    p->weighted_pred_flag = (uint8_t)u(1);
    p->weighted_bipred_idc = (uint8_t)u(2);
    p->pic_init_qp_minus26 = read_se();
    p->pic_init_qs_minus26 = read_se();
    p->chroma_qp_index_offset = read_se();
    // The second offset equals the first unless the optional tail sends its own. It has to be set
    // before that tail is read, so that a PPS without one still has a valid value.
    p->second_chroma_qp_index_offset = p->chroma_qp_index_offset;
    p->deblocking_filter_control_present_flag = u(1);
    p->constrained_intra_pred_flag = u(1);
    p->redundant_pic_cnt_present_flag = u(1);
    // The tail has no presence flag. Its existence is known only from whether payload remains
    // before the trailing bits.
    if (more_rbsp_data(c)) {
      p->transform_8x8_mode_flag = u(1);
      p->pic_scaling_matrix_present_flag = u(1);
      if (p->pic_scaling_matrix_present_flag) {
        // Six lists are sent, or eight when the 8x8 transform is on. Without it the flags of lists
        // 6 and 7 stay 0, and activation treats them as absent.
        for (uint32_t i = 0; i < 6 + 2 * p->transform_8x8_mode_flag; i++) {
          p->pic_scaling_list_present_flag[i] = u(1);
          if (!p->pic_scaling_list_present_flag[i]) continue;
          if (i < 6) scaling_list(p->ScalingList4x4[i], 16, &p->UseDefaultScalingMatrixFlag[i]);
          else scaling_list(p->ScalingList8x8[i - 6], 64, &p->UseDefaultScalingMatrixFlag[i]);
        }
      }
      p->second_chroma_qp_index_offset = read_se();
    }
    rbsp_trailing_bits(c);
  }
  uint32_t id = p->pic_parameter_set_id;
  // The PPS id is tested only here, after the whole payload has been parsed, and before it indexes
  // the slots.
  if (bad || id >= H264_MAX_PPS) {  // refused, or an id without a slot: discarded
    free(p);
    return;
  }
  // An empty slot takes over the record itself. A used slot gets a copy, and the new record is
  // freed.
  if (!c->pps[id]) {
    c->pps[id] = p;
    return;
  }
  *c->pps[id] = *p;  // the slot keeps its address; the next slice activates it again
  free(p);
}

// ---- Activation

h264_pps_t* activate_pps(h264_context_t* c, uint32_t pic_parameter_set_id) {
  // Both lookups come before any write to the context, so a missing PPS or SPS leaves the previous
  // activation untouched and returns null.
  h264_pps_t* p = locate_pps(c, pic_parameter_set_id);
  if (!p) {
    H264_FAIL(c, EQ, NullParam, ">Failed to locate PPS %d\n", (int)pic_parameter_set_id);
    return nullptr;
  }
  h264_sps_t* s = locate_sps(c, p->seq_parameter_set_id);
  if (!s) {
    H264_FAIL(c, EQ, NullParam, ">Failed to locate SPS %d\n", (int)p->seq_parameter_set_id);
    return nullptr;
  }
  c->active_sps = s;
  c->active_pps = p;

  c->chroma_format_idc = (uint8_t)s->chroma_format_idc;
  // Reporting the format does not end the activation. The variables below are still derived, so
  // they have to cope with other formats.
  if (s->chroma_format_idc != 1)
    H264_FAIL(c, NE, OutOfBounds, ">chroma_format_idc %d is not YUV420\n", (int)s->chroma_format_idc);
  static const uint8_t kSub[4][2] = {{0, 0}, {2, 2}, {2, 1}, {1, 1}};
  // The table has four rows, so a larger chroma_format_idc uses the 4:2:0 row in place of an index
  // past the end. Row 0 is monochrome, which has no chroma subsampling.
  uint32_t cf = s->chroma_format_idc < 4 ? s->chroma_format_idc : 1;
  c->SubWidthC = kSub[cf][0];
  c->SubHeightC = kSub[cf][1];
  c->BitDepthY = 8 + s->bit_depth_luma_minus8;
  c->BitDepthC = 8 + s->bit_depth_chroma_minus8;
  c->MaxFrameNum = 1u << (s->log2_max_frame_num_minus4 + 4);
  c->MaxPicOrderCntLsb = 1u << (s->log2_max_pic_order_cnt_lsb_minus4 + 4);
  c->MaxLongTermFrameIdx = (int32_t)s->num_ref_frames;

  // Sizes beyond the engine's are kept small enough to compute with; the
  // picture is then dropped (h264_drop_picture) and no pool is made.
  uint32_t w = s->pic_width_in_mbs_minus1 < 0xFFFF ? s->pic_width_in_mbs_minus1 + 1 : 0xFFFF;
  // The test precedes the addition, since 0xFFFFFFFF + 1 would wrap to a height of 0. Capped at
  // 65535, the sizes in samples still fit 32 bits: 16 * 65535 = 1048560.
  uint32_t h = s->pic_height_in_map_units_minus1 < 0xFFFF ? s->pic_height_in_map_units_minus1 + 1 : 0xFFFF;
  c->PicWidthInMbs = (int32_t)w;
  c->PicWidthInSamplesL = 16 * c->PicWidthInMbs;
  c->PicHeightInMapUnits = (int32_t)h;
  // Even with both sizes capped, 65535 * 65535 = 4294836225 exceeds int32_t. The product is
  // therefore formed in 64 bits and limited before it is stored.
  int64_t mapUnits = (int64_t)w * h;
  c->PicSizeInMapUnits = mapUnits > INT32_MAX ? INT32_MAX : (int32_t)mapUnits;
  // When field coding is possible a map unit covers two macroblock rows of the frame. A height of
  // 34 units with frame_mbs_only_flag 0 gives 68 rows, or 1088 lines.
  c->FrameHeightInMbs = (int32_t)((2 - s->frame_mbs_only_flag) * h);

  // Crop offsets count chroma-aligned steps, doubled vertically when fields are possible so that
  // both fields lose the same lines. For 4:2:0 this gives a vertical unit of 2 for frame-only
  // video and 4 otherwise.
  if (s->chroma_format_idc != 0) {
    c->CropUnitX = c->SubWidthC;
    c->CropUnitY = c->SubHeightC * (2 - s->frame_mbs_only_flag);
  } else {
    c->CropUnitX = 1;
    c->CropUnitY = 2 - s->frame_mbs_only_flag;
  }
  // Zero offsets let the formulas below serve the uncropped case too, giving the full picture.
  if (!s->frame_cropping_flag)
    s->frame_crop_left_offset = s->frame_crop_right_offset = s->frame_crop_top_offset = s->frame_crop_bottom_offset = 0;
  c->crop_left = (int32_t)(c->CropUnitX * s->frame_crop_left_offset);
  c->crop_right = (int32_t)(c->PicWidthInSamplesL - c->CropUnitX * s->frame_crop_right_offset - 1);
  c->crop_top = (int32_t)(c->CropUnitY * s->frame_crop_top_offset);
  // Right and bottom are inclusive coordinates, hence the - 1. For 68 rows, a unit of 2 and an
  // offset of 4, the result is 1088 - 8 - 1 = 1079, so 1080 lines are shown.
  c->crop_bottom = (int32_t)(16 * c->FrameHeightInMbs - c->CropUnitY * s->frame_crop_bottom_offset - 1);

  c->direct_8x8_inference_flag = (uint8_t)s->direct_8x8_inference_flag;
  c->entropy_coding_mode_flag = (uint8_t)p->entropy_coding_mode_flag;
  c->constrained_intra_pred_flag = (uint8_t)p->constrained_intra_pred_flag;
  c->transform_8x8_mode_flag = (uint8_t)p->transform_8x8_mode_flag;
  // Stored minus one in the PPS. For map types that send no rate the field is 0 and the rate
  // becomes 1.
  c->SliceGroupChangeRate = p->slice_group_change_rate_minus1 + 1;
  c->num_ref_idx_l0_active_minus1 = p->num_ref_idx_l0_active_minus1;
  c->num_ref_idx_l1_active_minus1 = p->num_ref_idx_l1_active_minus1;

  // The sequence lists are completed in place, in the stored SPS, and this must happen before the
  // PPS below copies from them. Without a sequence matrix they stay flat.
  if (s->seq_scaling_matrix_present_flag) {
    fallback_a(s->seq_scaling_list_present_flag, s->ScalingList4x4, s->ScalingList8x8);
    uint8_t useDefault[8];
    // The SPS keeps its 4x4 and 8x8 flags in separate arrays. They are joined here into the order
    // 0 to 5, then 6 and 7, which apply_use_default expects and the PPS already uses.
    memcpy(useDefault, s->UseDefaultScalingMatrix4x4Flag, 6);
    memcpy(useDefault + 6, s->UseDefaultScalingMatrix8x8Flag, 2);
    apply_use_default(useDefault, s->ScalingList4x4, s->ScalingList8x8);
  }
  // A PPS without a matrix takes the sequence's lists as they stand, completed or flat. The copy
  // is repeated at each activation, so it follows an SPS that has been replaced since.
  if (!p->pic_scaling_matrix_present_flag) {
    memcpy(p->ScalingList4x4, s->ScalingList4x4, sizeof p->ScalingList4x4);
    memcpy(p->ScalingList8x8, s->ScalingList8x8, sizeof p->ScalingList8x8);
  } else if (s->seq_scaling_matrix_present_flag) {
    // Rule B: absent lists fall back to the sequence's lists.
    for (int i = 0; i < 6; i++)
      if (!p->pic_scaling_list_present_flag[i])
        memcpy(p->ScalingList4x4[i], (i == 0 || i == 3) ? s->ScalingList4x4[i] : p->ScalingList4x4[i - 1], 16);
    // Each absent 8x8 list takes the sequence list of the same index. Unlike the 4x4 lists there
    // is no chain from one to the next.
    for (int i = 0; i < 2; i++)
      if (!p->pic_scaling_list_present_flag[6 + i]) memcpy(p->ScalingList8x8[i], s->ScalingList8x8[i], 64);
    apply_use_default(p->UseDefaultScalingMatrixFlag, p->ScalingList4x4, p->ScalingList8x8);
  } else {
    // With no sequence matrix to fall back on, absent picture lists start from the default tables,
    // not from the flat 16s held in the SPS.
    fallback_a(p->pic_scaling_list_present_flag, p->ScalingList4x4, p->ScalingList8x8);
    apply_use_default(p->UseDefaultScalingMatrixFlag, p->ScalingList4x4, p->ScalingList8x8);
  }
  return p;
}
