// The MPEG-2 video codec: sequence, group, picture and extension syntax on
// the processor; one engine bitstream job and one reconstruction job per
// frame picture or field; field pictures pair into one frame.
#pragma once

#include <cstdint>

#include "vcodec/mpeg1/mpeg1.h"

struct mpeg2_picture_t {
  uint32_t firstStructure;    // picture_structure of the record's first picture
  uint32_t structuresDone;    // OR of the structures decoded; 3: the frame is complete
  uint32_t currentStructure;  // picture_structure of the picture being decoded
  uint32_t codedBytes;
  VideoSample_t* picture;
  mpeg2_picture_t* next;
  mpeg2_picture_t* prev;
};

struct mpeg2_ctx_t {
  mpeg_control_t c;
  int32_t mb_width, mb_height;
  int32_t pool_mb_width, pool_mb_height;
  int32_t horizontal_size, vertical_size;
  mpeg2_picture_t records[3];
  mpeg2_picture_t* freeList;
  mpeg2_picture_t* usedList;
  uint32_t pictureCount;  // in fields: a frame picture adds 2
  mpeg2_picture_t* current;
  mpeg2_picture_t* pending;
  mpeg2_picture_t* newest;
  mpeg2_picture_t* older;
  mpeg2_picture_t* forwardRef;
  mpeg2_picture_t* backwardRef;
  // [0] intra luma, [1] non-intra luma, [2] intra chroma, [3] non-intra chroma.
  uint16_t quantiser_matrices[4][64];
  uint32_t sequenceEnd;
  uint8_t sequenceSeen;  // a whole sequence header and extension were read
  uint8_t refused;       // the current picture is refused: no job, its data skipped

  // Sequence header.
  uint32_t sequence_header_code;
  uint16_t horizontal_size_value;
  uint16_t vertical_size_value;
  uint8_t aspect_ratio_information;
  uint8_t frame_rate_code;
  uint32_t bit_rate_value;
  uint16_t vbv_buffer_size_value;
  uint8_t constrained_parameters_flag;
  uint8_t load_intra_quantiser_matrix;
  uint8_t load_non_intra_quantiser_matrix;
  uint8_t intra_quantiser_matrix[64];
  uint8_t non_intra_quantiser_matrix[64];
  // Sequence extension.
  uint8_t profile_and_level_indication;
  uint8_t progressive_sequence;
  uint8_t chroma_format;
  uint8_t horizontal_size_extension;
  uint8_t vertical_size_extension;
  uint16_t bit_rate_extension;
  uint8_t vbv_buffer_size_extension;
  uint8_t low_delay;
  uint8_t frame_rate_extension_n;
  uint8_t frame_rate_extension_d;
  // Sequence display extension.
  uint8_t video_format;
  uint8_t colour_description;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint16_t display_horizontal_size;
  uint16_t display_vertical_size;
  // Sequence scalable extension.
  uint8_t scalable_mode;
  uint8_t layer_id;
  uint16_t lower_layer_prediction_horizontal_size;
  uint16_t lower_layer_prediction_vertical_size;
  uint8_t horizontal_subsampling_factor_m, horizontal_subsampling_factor_n;
  uint8_t vertical_subsampling_factor_m, vertical_subsampling_factor_n;
  uint8_t picture_mux_enable, mux_to_progressive_sequence;
  uint8_t picture_mux_order, picture_mux_factor;
  // Picture coding extension.
  uint8_t f_code[2][2];
  uint8_t intra_dc_precision;
  uint8_t picture_structure;
  uint8_t top_field_first;
  uint8_t frame_pred_frame_dct;
  uint8_t concealment_motion_vectors;
  uint8_t q_scale_type;
  uint8_t intra_vlc_format;
  uint8_t alternate_scan;
  uint8_t repeat_first_field;
  uint8_t chroma_420_type;
  uint8_t progressive_frame;
  uint8_t composite_display_flag;
  uint8_t v_axis;
  uint8_t field_sequence;
  uint8_t sub_carrier;
  uint8_t burst_amplitude;
  uint8_t sub_carrier_phase;
  // Quant matrix extension.
  uint8_t load_chroma_intra_quantiser_matrix;
  uint8_t load_chroma_non_intra_quantiser_matrix;
  uint8_t chroma_intra_quantiser_matrix[64];
  uint8_t chroma_non_intra_quantiser_matrix[64];
  // Picture display, temporal and spatial scalable extensions.
  int32_t number_of_frame_centre_offsets;
  int16_t frame_centre_horizontal_offset[3];
  int16_t frame_centre_vertical_offset[3];
  uint8_t reference_select_code;
  uint16_t forward_temporal_reference;
  uint16_t backward_temporal_reference;
  uint16_t lower_layer_temporal_reference;
  uint16_t lower_layer_horizontal_offset;
  uint16_t lower_layer_vertical_offset;
  uint8_t spatial_temporal_weight_code_table_index;
  uint8_t lower_layer_progressive_frame;
  uint8_t lower_layer_deinterlaced_field_select;
  // Copyright and camera parameters extensions.
  uint8_t copyright_flag;
  uint8_t copyright_identifier;
  uint8_t original_or_copy;
  uint32_t copyright_number_1, copyright_number_2, copyright_number_3;
  uint8_t camera_id;
  uint32_t height_of_image_device, focal_length, f_number, vertical_angle_of_view;
  uint16_t camera_position_x_upper, camera_position_x_lower;
  uint16_t camera_position_y_upper, camera_position_y_lower;
  uint16_t camera_position_z_upper, camera_position_z_lower;
  uint32_t camera_direction_x, camera_direction_y, camera_direction_z;
  uint32_t image_plane_vertical_x, image_plane_vertical_y, image_plane_vertical_z;
  // Group of pictures header.
  uint32_t time_code;
  uint8_t closed_gop;
  uint8_t broken_link;
  // Picture header.
  uint16_t temporal_reference;
  uint8_t picture_coding_type;
  uint16_t vbv_delay;
  uint8_t full_pel_forward_vector;
  uint8_t forward_f_code;
  uint8_t full_pel_backward_vector;
  uint8_t backward_f_code;
};

extern const vcodec_t mpeg2_codec;
// The firmware image is fwmpeg2 (vcodec/brisolt/firmware.h): 10384 bytes of
// code, 7848 of data.

// Data-image byte offsets patched per frame picture or field.
enum {
  M2D_PICTURE_COUNT = 4,
  M2D_MB_WIDTH = 12,
  M2D_MB_HEIGHT = 16,
  M2D_CODING_TYPE = 20,
  M2D_CHROMA_FORMAT = 21,
  M2D_INTRA_DC_PRECISION = 22,
  M2D_CONCEALMENT = 23,
  M2D_Q_SCALE_TYPE = 24,
  M2D_ALTERNATE_SCAN = 25,
  M2D_PICTURE_STRUCTURE = 26,
  M2D_SCALABLE_MODE = 27,
  M2D_F_CODE = 28,  // 28..31: f_code[0][0], [0][1], [1][0], [1][1]
  M2D_FRAME_PRED_FRAME_DCT = 32,
  M2D_INTRA_VLC_FORMAT = 33,
  M2D_TOP_FIELD_FIRST = 34,
  M2D_ONE_A = 35,
  M2D_ONE_B = 36,
  M2D_INTRA_MATRIX = 37,
  M2D_NON_INTRA_MATRIX = 101,
  M2D_SECOND_FIELD = 165,
  M2D_ZERO16 = 166,
  M2D_FORWARD_Y = 168,
  M2D_FORWARD_U = 172,
  M2D_ZERO16_B = 176,
  M2D_BACKWARD_Y = 180,
  M2D_BACKWARD_U = 184,
};

int mpeg2_open(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t* rec);
void mpeg2_flush(void* ctx);
void mpeg2_run(void* ctx);
int mpeg2_log_zone(const char* name);

extern const uint32_t mpeg2_aspect_ratios[16][2];
// Frame rates by frame_rate_code: mpeg1_picture_rates; default intra matrix:
// mpeg1_default_intra_matrix.

// ---- Internal operations
void mpeg2_decode(mpeg2_ctx_t* ctx);
void mpeg2_start_code(mpeg2_ctx_t* ctx);
bool mpeg2_more_data(mpeg2_ctx_t* ctx);
void mpeg2_finish(mpeg2_ctx_t* ctx, int force);
void picture_start(mpeg2_ctx_t* ctx);
void mpeg2_set_references(mpeg2_ctx_t* ctx);
void mpeg2_drop_picture(mpeg2_ctx_t* ctx);
mpeg2_picture_t* mpeg2_alloc_picture(mpeg2_ctx_t* ctx);
// False when a flush or stop ended the wait for the old pictures.
bool mpeg2_init_picture_pool(mpeg2_ctx_t* ctx);
void mpeg2_picture_job(mpeg2_ctx_t* ctx);
void mpeg2_picture_end(mpeg2_ctx_t* ctx);
void mpeg2_flush_pictures(mpeg2_ctx_t* ctx);
void mpeg2_release_picture(mpeg2_ctx_t* ctx, mpeg2_picture_t* rec);

// The syntax, under the names of the standard (shared with the other MPEG
// video decoders, hence the namespace). Sequence level.
namespace mpeg2 {
void video_sequence(mpeg2_ctx_t* ctx);
void next_start_code(mpeg2_ctx_t* ctx);
int next_video_start_code(mpeg2_ctx_t* ctx);
void sequence_header(mpeg2_ctx_t* ctx);
void sequence_extension(mpeg2_ctx_t* ctx);
void sequence_display_extension(mpeg2_ctx_t* ctx);
void sequence_scalable_extension(mpeg2_ctx_t* ctx);
void group_of_pictures_header(mpeg2_ctx_t* ctx);
void update_quant_matrices(mpeg2_ctx_t* ctx);
// Picture level.
void picture_header(mpeg2_ctx_t* ctx);
void picture_coding_extension(mpeg2_ctx_t* ctx);
void extension_and_user_data(mpeg2_ctx_t* ctx, int level);
void extension_data(mpeg2_ctx_t* ctx, int level);
void user_data(mpeg2_ctx_t* ctx);
void quant_matrix_extension(mpeg2_ctx_t* ctx);
void picture_display_extension(mpeg2_ctx_t* ctx);
void picture_temporal_scalable_extension(mpeg2_ctx_t* ctx);
void picture_spatial_scalable_extension(mpeg2_ctx_t* ctx);
void copyright_extension(mpeg2_ctx_t* ctx);
void camera_parameters_extension(mpeg2_ctx_t* ctx);
void ITU_T_extension(mpeg2_ctx_t* ctx);
}  // namespace mpeg2
