// H.264 video decoder (Baseline and Main profiles, 4:2:0, up to level 3.1).
// The processor parses every header and keeps the decoded-picture buffer;
// the engine decodes every macroblock: each slice is one BSA transaction of
// the fwcabac or fwcavlc firmware with its data image patched, and each
// frame or field one MPE job.
//
// Files: parse.cpp (bit reading, NAL unit header and dispatch), seqpic.cpp
// (sequence and picture parameter sets, activation), annexd.cpp (SEI
// messages), slice.cpp (slice header, slice-group map, engine submission),
// ififo.cpp (slice bits into the engine's input FIFO), picture.cpp (picture
// order count, reference lists and marking, the DPB and output), decoder.cpp
// (decode loop, picture pools, drop decision, the registration record).
#pragma once

#include <cstdint>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

// Limits of the records' arrays and of the engine.
#define H264_MAX_SPS 32
#define H264_MAX_PPS 256
#define H264_MAX_CPB 32
#define H264_MAX_SLICE_GROUPS 8
#define H264_MAX_POC_CYCLE 256
#define H264_MAX_MBS 3600  // engine limit: macroblocks of a picture, and map units of a slice-group map
#define H264_MAX_REFS 32   // num_ref_idx_lX_active_minus1 + 1
#define H264_LIST_SLOTS 33
#define H264_FRAMES 17
#define H264_MAX_DPB 16
#define H264_MAX_RPLR 200
#define H264_MAX_MMCO 10
#define H264_MAX_LOG2 16     // largest log2_max_frame_num and log2_max_pic_order_cnt_lsb (the syntax allows 4..16)
#define H264_PS_BUFFER 1024  // largest parameter set in AVCC codec data

// nal_unit_type values.
enum {
  NAL_SLICE = 1,
  NAL_PARTITION_A = 2,
  NAL_PARTITION_B = 3,
  NAL_PARTITION_C = 4,
  NAL_IDR = 5,
  NAL_SEI = 6,
  NAL_SPS = 7,
  NAL_PPS = 8,
  NAL_AUD = 9,
  NAL_END_OF_SEQUENCE = 10,
  NAL_END_OF_STREAM = 11,
  NAL_FILLER = 12,
  NAL_SPS_EXTENSION = 13,
  NAL_AUXILIARY_SLICE = 19,
};

// slice_type after subtracting 5.
enum { SLICE_P = 0, SLICE_B = 1, SLICE_I = 2, SLICE_SP = 3, SLICE_SI = 4 };

// Picture structure, marking and parity of h264_picture_t.
enum { STRUCT_ABSENT = 0, STRUCT_FRAME = 1, STRUCT_TOP = 2, STRUCT_BOTTOM = 3 };
enum { MARK_NONE = 0, MARK_UNUSED = 1, MARK_SHORT = 2, MARK_LONG = 3 };
enum { PARITY_TOP = 1, PARITY_BOTTOM = 2 };
// Frame_t kind.
enum { KIND_NON_EXISTING = 0, KIND_FRAME = 1, KIND_PAIR = 4, KIND_FIRST_FIELD = 5 };

// The flag every H.264 picture carries.
#define VS_H264_PICTURE 0x2u

struct h264_hrd_t {
  uint32_t cpb_cnt_minus1;
  uint8_t bit_rate_scale, cpb_size_scale;
  uint32_t bit_rate_value_minus1[H264_MAX_CPB];
  uint32_t cpb_size_value_minus1[H264_MAX_CPB];
  uint8_t cbr_flag[H264_MAX_CPB];
  uint8_t initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1, dpb_output_delay_length_minus1,
      time_offset_length;
};

struct h264_sps_t {
  uint8_t profile_idc, constraint_set0_flag, constraint_set1_flag, constraint_set2_flag, constraint_set3_flag,
      reserved_zero_4bits, level_idc;
  uint32_t seq_parameter_set_id, chroma_format_idc, residual_colour_transform_flag, bit_depth_luma_minus8,
      bit_depth_chroma_minus8, qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag;
  uint32_t seq_scaling_list_present_flag[8];
  uint32_t log2_max_frame_num_minus4, pic_order_cnt_type, log2_max_pic_order_cnt_lsb_minus4,
      delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic, offset_for_top_to_bottom_field;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[H264_MAX_POC_CYCLE];
  uint32_t num_ref_frames, gaps_in_frame_num_value_allowed_flag, pic_width_in_mbs_minus1,
      pic_height_in_map_units_minus1, frame_mbs_only_flag, mb_adaptive_frame_field_flag, direct_8x8_inference_flag,
      frame_cropping_flag, frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset,
      frame_crop_bottom_offset, vui_parameters_present_flag;
  // SPS extension
  uint32_t aux_format_idc, bit_depth_aux_minus8, alpha_incr_flag, alpha_opaque_value, alpha_transparent_value,
      additional_extension_flag;
  // VUI
  uint8_t CpbDpbDelaysPresentFlag, nal_hrd_parameters_present_flag, vcl_hrd_parameters_present_flag, aspect_ratio_idc;
  uint16_t sar_width, sar_height;
  uint8_t overscan_appropriate_flag, video_format, video_full_range_flag, colour_primaries, transfer_characteristics,
      matrix_coefficients;
  uint32_t chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field, num_units_in_tick, time_scale,
      fixed_frame_rate_flag, low_delay_hrd_flag, pic_struct_present_flag, motion_vectors_over_pic_boundaries_flag,
      max_bytes_per_pic_denom, max_bits_per_mb_denom, log2_max_mv_length_horizontal, log2_max_mv_length_vertical,
      num_reorder_frames, max_dec_frame_buffering;
  h264_hrd_t nal_hrd, vcl_hrd;
  uint8_t hrd_is_vcl;  // the HRD in use: 0 the NAL record, 1 the VCL record
  uint8_t UseDefaultScalingMatrix4x4Flag[6], UseDefaultScalingMatrix8x8Flag[2];
  uint8_t ScalingList4x4[6][16], ScalingList8x8[2][64];
  uint8_t changed;  // the last SPS received for this id differed from the stored one
};

static inline const h264_hrd_t* h264_hrd_in_use(const h264_sps_t* s) {
  return s->hrd_is_vcl ? &s->vcl_hrd : &s->nal_hrd;
}

struct h264_pps_t {
  uint32_t pic_parameter_set_id, seq_parameter_set_id, entropy_coding_mode_flag, pic_order_present_flag,
      num_slice_groups_minus1, slice_group_map_type;
  uint32_t run_length_minus1[H264_MAX_SLICE_GROUPS], top_left[H264_MAX_SLICE_GROUPS],
      bottom_right[H264_MAX_SLICE_GROUPS];
  uint32_t slice_group_change_direction_flag, slice_group_change_rate_minus1, pic_size_in_map_units_minus1;
  uint32_t slice_group_id[H264_MAX_MBS];
  uint32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
  uint8_t weighted_pred_flag, weighted_bipred_idc;
  int32_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
  uint32_t deblocking_filter_control_present_flag, constrained_intra_pred_flag, redundant_pic_cnt_present_flag,
      transform_8x8_mode_flag, pic_scaling_matrix_present_flag;
  uint32_t pic_scaling_list_present_flag[8];
  int32_t second_chroma_qp_index_offset;
  uint8_t UseDefaultScalingMatrixFlag[8];
  uint8_t ScalingList4x4[6][16], ScalingList8x8[2][64];
};

struct Frame_t;

struct h264_picture_t {
  uint8_t structure, marking, parity;
  uint8_t field_pic_flag, MbaffFrameFlag, bottom_field_flag;
  Frame_t* frame;
  int32_t PicWidthInMbs, PicHeightInMbs;
  int32_t frame_num;
  uint32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  uint8_t idr, mmco5, long_term_by_mmco6, nal_ref_idc;
  int32_t PicOrderCntMsb, poc, FrameNumOffset, FrameNumWrap, PicNum, LongTermPicNum, LongTermFrameIdx;
};

struct Frame_t {
  uint8_t is_reference, kind, frame_marking, last_structure, fields_present, output_needed;
  h264_picture_t top, bottom;
  int32_t frame_num_wrap_max, long_term_idx_min;
  uint32_t byte_total;
  VideoSample_t* picture;
  Frame_t* next;  // free and used list links
  Frame_t* prev;
};

struct h264_rplr_t {
  uint8_t list;
  uint32_t reordering_of_pic_nums_idc, abs_diff_pic_num_minus1, long_term_pic_num;
};

struct h264_mmco_t {
  uint8_t memory_management_control_operation;
  uint32_t difference_of_pic_nums_minus1, long_term_pic_num, long_term_frame_idx, max_long_term_frame_idx_plus1;
};

// One list of prediction weights (per reference index).
struct h264_weights_t {
  int32_t luma_weight[H264_MAX_REFS], luma_offset[H264_MAX_REFS];
  int32_t chroma_weight[H264_MAX_REFS][2], chroma_offset[H264_MAX_REFS][2];  // [i][0] Cb, [i][1] Cr
};

// The slice header values that tell a new picture from the previous slice.
struct h264_slice_id_t {
  uint32_t first_mb_in_slice, slice_type, frame_num, pic_parameter_set_id;
  uint8_t field_pic_flag, bottom_field_flag;
  uint32_t pic_order_cnt_type;
  int32_t delta_pic_order_cnt[2];
  uint32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  uint32_t idr_pic_id;
};

struct h264_context_t {
  // ---- NAL framing
  uint32_t nal_length;       // bytes of a length-prefixed NAL unit, else 0
  uint32_t nal_length_bits;  // 8 x the AVCC length size; 0 Annex B
  // ---- Control bytes
  uint8_t drop_picture;
  vcFlag<uint8_t> flush_request;  // set on the flushing thread
  uint8_t end_of_stream_seen;
  uint8_t resync;  // a check failed: recover at the next IDR
  // ---- Active parameter sets
  h264_sps_t* active_sps;
  h264_pps_t* active_pps;
  // ---- Picture state
  uint8_t new_picture, idr_seen;
  uint8_t picture_open;         // a picture (frame or field) is being decoded
  uint8_t engine_started;       // ... and its engine job was started
  uint8_t first_field_dropped;  // the drop decision of the last frame or first field
  h264_picture_t prev_pic;      // the picture started before it, kept by value
  int32_t pool_width_mbs, pool_height_mbs;
  // What the DPB and the pool were sized for besides the picture size: a
  // new parameter set with more references or another level needs more.
  uint32_t pool_level_idc, pool_num_ref_frames;
  uint32_t slice_count;
  int32_t prev_ref_frame_num;
  uint8_t filling_gap;
  h264_picture_t* current_picture;
  h264_picture_t* last_picture_started;
  h264_picture_t* previous_picture;
  h264_picture_t* previous_reference_picture;
  h264_picture_t* RefPicList0[H264_LIST_SLOTS];
  h264_picture_t* RefPicList1[H264_LIST_SLOTS];
  uint32_t RefPicList0Length, RefPicList1Length;
  h264_picture_t list_placeholder;
  Frame_t* current_frame;
  Frame_t* freeList;
  Frame_t* usedList;
  int32_t short_term_count, long_term_count;
  int32_t dpb_size, dpb_fullness;
  int32_t last_output_poc;
  Frame_t* dpb_list[H264_FRAMES + 1];  // ascending POC
  int32_t MaxLongTermFrameIdx;         // -1: no long-term frame indices
  int32_t picNumL0Pred, picNumL1Pred, refIdxL0, refIdxL1;

  // ---- Slice header
  uint32_t first_mb_in_slice, slice_type, pic_parameter_set_id;
  int32_t frame_num;
  uint8_t field_pic_flag, bottom_field_flag;
  uint32_t idr_pic_id, pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom, delta_pic_order_cnt[2];
  uint32_t redundant_pic_cnt;
  uint8_t direct_spatial_mv_pred_flag, num_ref_idx_active_override_flag;
  uint32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1, cabac_init_idc;
  int32_t slice_qp_delta;
  uint8_t sp_for_switch_flag;
  int32_t slice_qs_delta;
  uint32_t disable_deblocking_filter_idc;
  int32_t slice_alpha_c0_offset_div2, slice_beta_offset_div2;
  uint32_t slice_group_change_cycle;
  uint32_t ref_pic_list_reordering_flag_l0, ref_pic_list_reordering_flag_l1;
  uint32_t luma_log2_weight_denom, chroma_log2_weight_denom;
  h264_weights_t weights[2];
  uint8_t no_output_of_prior_pics_flag, long_term_reference_flag, adaptive_ref_pic_marking_mode_flag;
  uint32_t slice_id;
  // ---- Previous slice
  h264_slice_id_t prev;
  uint8_t prev_nal_ref_idc, prev_nal_unit_type;
  // nal_ref_idc and nal_unit_type of the previous slice (the picture boundary
  // test compares with these, not with a parameter set or SEI between)
  uint8_t prev_slice_nal_ref_idc, prev_slice_nal_unit_type;
  // ---- Derived sequence variables (activate_pps)
  uint32_t SubWidthC, SubHeightC, BitDepthY, BitDepthC, MaxFrameNum, MaxPicOrderCntLsb;
  int32_t PicWidthInMbs, PicWidthInSamplesL, PicHeightInMapUnits, PicSizeInMapUnits, FrameHeightInMbs;
  uint32_t CropUnitX, CropUnitY;
  int32_t crop_left, crop_right, crop_top, crop_bottom;
  uint32_t SliceGroupChangeRate;
  uint8_t entropy_coding_mode_flag, constrained_intra_pred_flag, transform_8x8_mode_flag, direct_8x8_inference_flag,
      chroma_format_idc;
  // ---- Derived slice variables
  uint8_t MbaffFrameFlag;
  int32_t PicHeightInMbs, PicHeightInSamplesL, PicSizeInMbs, MaxPicNum, SliceQPY, QSY, FilterOffsetA, FilterOffsetB,
      MapUnitsInSliceGroup0;
  // ---- The NAL unit being parsed
  uint8_t nal_ref_idc, nal_unit_type, primary_pic_type;
  // ---- Maps, command lists, SEI values
  uint8_t MbToSliceGroupMap[H264_MAX_MBS];
  uint8_t mapUnitToSliceGroupMap[H264_MAX_MBS];
  h264_rplr_t rplr[H264_MAX_RPLR];
  uint32_t rplr_count;
  h264_mmco_t mmco[H264_MAX_MMCO];
  uint32_t mmco_count;
  uint8_t mmco5_seen;
  uint8_t pic_struct;
  uint32_t NumClockTS;
  // ---- Parameter set slots
  h264_sps_t* sps[H264_MAX_SPS];
  h264_pps_t* pps[H264_MAX_PPS];
  // ---- Frame stores and placeholders
  Frame_t frames[H264_FRAMES];
  Frame_t placeholder_frame;  // no picture open
};

// The context size the codec record announces: its own size, at least the
// size the codec core has always set aside.
#define H264_CONTEXT_MIN 26200u
#define H264_CONTEXT_SIZE \
  ((uint32_t)sizeof(h264_context_t) > H264_CONTEXT_MIN ? (uint32_t)sizeof(h264_context_t) : H264_CONTEXT_MIN)

// A failed check of the H.264 code: the assertion line, its message, the
// resync byte and the error kind.
#define H264_FAIL(c, rel, kind, ...) \
  do {                               \
    LOG_FAIL(rel, __VA_ARGS__);      \
    (c)->resync = 1;                 \
    vcodecError(kind);               \
  } while (0)

// Zones of the h264log option (log bit 1 << zone of the vdec module, the
// mask that option sets). Messages of zone bit 1 (picture output, DPB size,
// flush) go to the vcodec module.
enum {
  H264_ZONE_DEC_REF_PIC = 6,
  H264_ZONE_SEI = 11,
  H264_ZONE_PPS = 13,
  H264_ZONE_SPS = 14,
  H264_ZONE_POC = 15,
};

// ---- The registration record and the h264log zone lookup (decoder.cpp)
extern const vcodec_t h264_codec;
int h264_log_zone(const char* name);

// ---- Bit reading (parse.cpp)
uint32_t h264_read_bits(int n);
uint32_t read_ue(void);
int32_t read_se(void);
int more_rbsp_data(h264_context_t* c);
void rbsp_trailing_bits(h264_context_t* c);
void filler_data_rbsp(h264_context_t* c);
void nal_unit(h264_context_t* c, uint32_t length);

// ---- Parameter sets (seqpic.cpp)
void seq_parameter_set_rbsp(h264_context_t* c);
void seq_parameter_set_extension_rbsp(h264_context_t* c);
void pic_parameter_set_rbsp(h264_context_t* c);
h264_pps_t* activate_pps(h264_context_t* c, uint32_t pic_parameter_set_id);
h264_sps_t* locate_sps(h264_context_t* c, uint32_t id);

// ---- SEI (annexd.cpp)
void sei_message(h264_context_t* c);
void sei_payload(h264_context_t* c, uint32_t payloadType, uint32_t payloadSize);

// ---- Slices (slice.cpp)
// False when the header could not be read (no parameter sets, values refused).
bool slice_header(h264_context_t* c);
void h264_start_engine_picture(h264_context_t* c);
void default_weights(h264_context_t* c);
void h264_submit_slice(h264_context_t* c, int kind);
int is_new_picture(h264_context_t* c);
void decoding_process_for_macroblock_to_slice_group_map(h264_context_t* c);
void picture_rplr(h264_context_t* c, uint8_t list, uint32_t idc, uint32_t abs_diff, uint32_t long_term_pic_num);
void picture_mmco(h264_context_t* c, const h264_mmco_t* m);

// ---- Pictures and DPB (picture.cpp)
h264_picture_t* init_frame(h264_context_t* c, int non_existing);
void decode_poc(h264_context_t* c, h264_picture_t* p);
void build_ref_lists(h264_context_t* c);
void exit_picture(h264_context_t* c);
void fill_frame_num_gap(h264_context_t* c);
void DPB_flush(h264_context_t* c);
int DPB_compute_size(h264_context_t* c);
int32_t h264_frame_poc(const Frame_t* f);
// A list word of the slice parameter block for a picture record.
uint32_t h264_list_word(const h264_picture_t* p);
bool h264_picture_open(const h264_context_t* c);

// ---- Decoder (decoder.cpp)
Frame_t* h264_alloc_picture(h264_context_t* c);
void h264_release_frame(h264_context_t* c, Frame_t* f);
void h264_skip_nal(h264_context_t* c);
void h264_drop_picture(h264_context_t* c);
void h264_handle_break(h264_context_t* c, int force);
void parseAVCC(h264_context_t* c, const uint8_t* codecData, uint32_t length);
void h264_parse_nal_buffer(h264_context_t* c, const uint8_t* bytes, uint32_t length);
void h264_decode_frame_rate(h264_context_t* c, uint32_t* num, uint32_t* den);
int h264_open(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t* rec);
// The profile's name for a person ("High profile"), from profile_idc.
const char* h264_profile_name(int profile_idc);
void h264_flush(void* ctx);
void h264_run(void* ctx);
void h264_close(void* ctx);

// Byte offsets of the slice parameter block in the fwcabac/fwcavlc data image.
enum h264SliceBlock {
  HSB_SKIP_BITS = 0x04,
  HSB_DATA_BITS = 0x08,
  HSB_FIRST_SLICE = 0x0C,
  HSB_SLICE_NUMBER = 0x0E,
  HSB_SLICE_TYPE = 0x10,
  HSB_ENTROPY = 0x11,
  HSB_CABAC_INIT = 0x14,
  HSB_QP = 0x18,
  HSB_FIELD = 0x1C,
  HSB_FIRST_MB = 0x1E,
  HSB_CONSTRAINED_INTRA = 0x20,
  HSB_TRANSFORM_8X8 = 0x21,
  HSB_DIRECT_8X8 = 0x22,
  HSB_CHROMA_FORMAT = 0x23,
  HSB_MBAFF = 0x24,
  HSB_FRAME_MBS_ONLY = 0x25,
  HSB_NAL_TYPE = 0x26,
  HSB_NUM_REF_L0 = 0x28,
  HSB_NUM_REF_L1 = 0x2A,
  HSB_BIT_DEPTH_Y = 0x2C,
  HSB_BIT_DEPTH_C = 0x2D,
  HSB_DEBLOCK_IDC = 0x2E,
  HSB_ALPHA = 0x2F,
  HSB_BETA = 0x30,
  HSB_PIC_SIZE = 0x32,
  HSB_PIC_WIDTH = 0x34,
  HSB_PIC_HEIGHT = 0x36,
  HSB_SLICE_GROUP_MAP = 0x38,
  HSB_DIRECT_SPATIAL = 0xE48,
  HSB_BOTTOM_FIELD = 0xE49,
  HSB_LUMA_DENOM = 0xE4A,
  HSB_CHROMA_DENOM = 0xE4B,
  HSB_CURRENT_POC = 0xE4C,
  HSB_CURRENT_BOTTOM_POC = 0xE4E,
  HSB_COL_MBAFF = 0xE50,
  HSB_COL_FIELD = 0xE51,
  HSB_COL_SHORT = 0xE52,
  HSB_COL_TOP_POC = 0xE54,
  HSB_COL_BOTTOM_POC = 0xE56,
  HSB_COL_BUFFER = 0xE58,
  HSB_COL_OTHER_BUFFER = 0xE5C,
  HSB_LIST0_WORDS = 0xE60,
  HSB_LIST1_WORDS = 0xEE0,
  HSB_WEIGHTED_PRED = 0xF60,
  HSB_WEIGHTED_BIPRED = 0xF61,
  HSB_WEIGHT_TABLES = 0xF62,
  HSB_LIST0_COUNT = 0x1264,
  HSB_LIST0_POCS = 0x1268,
  HSB_LIST0_LUMA = 0x12A8,
  HSB_LIST0_CHROMA = 0x1328,
  HSB_LIST1_COUNT = 0x13A8,
  HSB_LIST1_POCS = 0x13AC,
  HSB_LIST1_LUMA = 0x13EC,
  HSB_LIST1_CHROMA = 0x146C,
};
