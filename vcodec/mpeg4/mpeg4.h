// MPEG-4 Part 2 video decoder. The processor parses the stream headers
// (visual object sequence, visual object, video object layer, group of VOP)
// and each VOP header up to vop_coded; the rest of every coded VOP goes to
// the engine as one BSA job of the fwmpeg4 firmware, and the MPE block
// reconstructs the frame.
//
// Files: parse.cpp (start-code dispatcher and the sequence, object and layer
// headers with the layer's picture loop), misc.cpp (stuffing, start-code
// search, user data, group of VOP, per-VOP checks and defaults), picture.cpp
// (VOP header, VOP time, engine job, IFIFO copy), decoder.cpp (decode loop,
// pictures, pools, drop decision and the registration record).
#pragma once

#include <cstdint>

#include "vcodec/vcodec.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/codecfail.h"
#include "vcodec/nextsample.h"
#include "vcodec/zigzag.h"

// Start codes (32-bit values as read).
#define M4_VO_FIRST 0x00000100u
#define M4_VO_LAST 0x0000011Fu
#define M4_VOL_FIRST 0x00000120u
#define M4_VOL_LAST 0x0000012Fu
#define M4_VOS_START 0x000001B0u
#define M4_VOS_END 0x000001B1u
#define M4_USER_DATA 0x000001B2u
#define M4_GOV_START 0x000001B3u
#define M4_VISOBJ_START 0x000001B5u
#define M4_VOP_START 0x000001B6u
#define M4_FGS_VOP_START 0x000001B9u
#define M4_STUFFING_START 0x000001C3u

// vop_coding_type.
#define M4_I_VOP 0
#define M4_P_VOP 1
#define M4_B_VOP 2
#define M4_S_VOP 3

// One of the three picture records.
struct mpeg4_picture_t {
  uint8_t vop_coded;       // 0: never handed on for display
  uint32_t vopTime;        // ticks of vop_time_increment_resolution
  uint32_t vopNumber;      // VOP count when the VOP started
  uint32_t codedBytes;     // bytes the reader consumed for this VOP
  VideoSample_t* picture;  // holds one reference
  mpeg4_picture_t* next;
  mpeg4_picture_t* prev;
};

struct mpeg4_ctx_t {
  // ---- Control bytes
  uint8_t newGroup;              // a group-of-VOP header came; cleared after the next VOP
  uint8_t dropped;               // the current VOP is not decoded
  vcFlag<uint8_t> flushRequest;  // set on the host's thread
  uint8_t endOfSequence;         // visual_object_sequence_end_code met by the dispatcher
  uint8_t error;                 // bit 0: a check failed
  uint8_t opening;               // parsing the codec data: the engine is not open, VOPs are passed over

  int32_t mb_width, mb_height;
  int32_t pool_mb_width, pool_mb_height;
  mpeg4_picture_t* forwardRef;
  mpeg4_picture_t* backwardRef;
  uint32_t matricesReady;
  uint32_t vopCount;  // VOPs ended so far

  // ---- Visual object sequence and visual object
  uint32_t visual_object_sequence_start_code;
  uint8_t profile_and_level_indication;
  uint32_t visual_object_sequence_end_code;
  uint32_t visual_object_start_code;
  uint8_t is_visual_object_identifier;
  uint8_t visual_object_verid;
  uint8_t visual_object_priority;
  uint8_t visual_object_type;
  uint32_t video_object_start_code;
  uint8_t video_signal_type;
  uint8_t video_format;
  uint8_t video_range;
  uint8_t colour_description;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;

  // ---- Video object layer
  uint8_t short_video_header;
  uint32_t video_object_layer_start_code;
  uint8_t random_accessible_vol;
  uint8_t video_object_type_indication;
  uint8_t fgs_layer_type;
  uint8_t video_object_layer_priority;
  uint8_t aspect_ratio_info;
  uint8_t par_width;
  uint8_t par_height;
  uint8_t vol_control_parameters;
  uint8_t chroma_format;
  uint8_t low_delay;
  uint16_t vop_time_increment_resolution;
  uint32_t vop_time_increment_resolution_bits;
  uint8_t fixed_vop_rate;
  uint16_t fixed_vop_time_increment;
  uint16_t video_object_layer_width;
  uint16_t video_object_layer_height;
  uint8_t interlaced;
  uint8_t fgs_ref_layer_id;
  uint8_t fgs_weighting_enable;
  uint8_t fgs_weighting_matrix_flag;
  uint8_t fgst_weighting_enable;
  uint8_t fgst_weighting_matrix_flag;
  uint8_t quarter_sample;
  uint8_t fgs_last_flag;
  uint8_t is_object_layer_identifier;
  uint8_t video_object_layer_verid;
  uint8_t vbv_parameters;
  uint16_t first_half_bit_rate;
  uint16_t latter_half_bit_rate;
  uint16_t first_half_vbv_buffer_size;
  uint8_t latter_half_vbv_buffer_size;
  uint16_t first_half_vbv_occupancy;
  uint16_t latter_half_vbv_occupancy;
  uint8_t video_object_layer_shape;
  uint8_t video_object_layer_shape_extension;
  uint8_t obmc_disable;
  uint8_t sprite_enable;
  uint16_t sprite_width;
  uint16_t sprite_height;
  uint16_t sprite_left_coordinate;
  uint16_t sprite_top_coordinate;
  uint8_t no_of_sprite_warping_points;
  uint8_t sprite_warping_accuracy;
  uint8_t sprite_brightness_change;
  uint8_t low_latency_sprite_enable;
  uint8_t sadct_disable;
  uint8_t not_8_bit;
  uint8_t quant_precision;
  uint8_t bits_per_pixel;
  uint8_t no_gray_quant_update;
  uint8_t composition_method;
  uint8_t linear_composition;
  uint8_t quant_type;
  uint8_t load_intra_quant_mat;
  uint8_t intra_quant_mat[64];  // zigzag scan order
  uint8_t load_nonintra_quant_mat;
  uint8_t nonintra_quant_mat[64];
  // Grayscale matrices: parsed for the bit position only (grayscale layers
  // are refused).
  uint8_t load_intra_quant_mat_grayscale;
  uint8_t intra_quant_mat_grayscale[64];
  uint8_t load_nonintra_quant_mat_grayscale;
  uint8_t nonintra_quant_mat_grayscale[64];
  uint8_t complexity_estimation_disable;
  uint8_t data_partitioned;
  uint8_t reversible_vlc;
  uint8_t newpred_enable;
  uint8_t requested_upstream_message_type;
  uint8_t newpred_segment_type;
  uint8_t reduced_resolution_vop_enable;
  uint8_t scalability;
  uint8_t hierarchy_type;
  uint8_t ref_layer_id;
  uint8_t ref_layer_sampling_direc;
  uint8_t hor_sampling_factor_n;
  uint8_t hor_sampling_factor_m;
  uint8_t vert_sampling_factor_n;
  uint8_t vert_sampling_factor_m;
  uint8_t enhancement_type;
  uint8_t use_ref_shape;
  uint8_t use_ref_texture;
  uint8_t shape_hor_sampling_factor_n;
  uint8_t shape_hor_sampling_factor_m;
  uint8_t shape_vert_sampling_factor_n;
  uint8_t shape_vert_sampling_factor_m;
  uint8_t resync_marker_disable;
  uint32_t stuffing_start_code;
  uint8_t stuffing_byte;

  // ---- Complexity estimation (read, never used)
  uint8_t estimation_method;
  uint8_t shape_complexity_estimation_disable;
  uint8_t opaque, transparent, intra_cae, inter_cae, no_update, upsampling;
  uint8_t texture_complexity_estimation_set_1_disable;
  uint8_t intra_blocks, inter_blocks, inter4v_blocks, not_coded_blocks;
  uint8_t texture_complexity_estimation_set_2_disable;
  uint8_t dct_coefs, dct_lines, vlc_symbols, vlc_bits;
  uint8_t motion_compensation_complexity_disable;
  uint8_t apm, npm, interpolate_mc_q, forw_back_mc_q, halfpel2, halfpel4;
  uint8_t version2_complexity_estimation_disable;
  uint8_t sadct, quarterpel;

  // ---- Group of VOP
  uint32_t group_of_vop_start_code;
  uint32_t time_code;
  uint8_t closed_gov;
  uint8_t broken_link;

  // ---- VOP header
  uint32_t vop_start_code;
  uint8_t vop_coding_type;
  uint32_t moduloTimeBase;  // 1 bits of modulo_time_base in the current VOP
  uint32_t timeBase;        // seconds of the last I or P VOP
  uint16_t vop_time_increment;
  uint8_t vop_coded;

  uint32_t user_data_start_code;
  // DivX's user data says "packed bitstream" ("DivX503b1393p"): a B-VOP may
  // follow its anchor in one sample, a not-coded VOP in the next sample
  // standing in its place.
  uint8_t packedBitstream;
  uint8_t packedPending;  // a packed B-VOP was taken; its placeholder has not come

  // ---- Pictures
  mpeg4_picture_t* freeList;
  mpeg4_picture_t* usedList;
  mpeg4_picture_t* current;
  mpeg4_picture_t* pending;  // the last anchor, not yet handed on
  mpeg4_picture_t* newest;
  mpeg4_picture_t* older;
  mpeg4_picture_t records[3];
  // The time of the picture last shown (ticks of
  // vop_time_increment_resolution); its step to the next gives that one's
  // rate where the layer states no fixed one.
  uint32_t shownTime;
  uint8_t shownTimeKnown;
};

// The registration record and the m4log zone lookup.
extern const vcodec_t mpeg4_codec;
int mpeg4_log_zone(const char* name);

// Byte offsets of the fields the codec patches into each copy of the fwmpeg4
// data image (firmware.h holds the image).
enum fwmpeg4Offset {
  M4D_VOP_COUNT = 4,
  M4D_FILLER_BITS = 8,
  M4D_MB_WIDTH = 12,
  M4D_MB_HEIGHT = 16,
  M4D_CODING_TYPE = 20,
  M4D_VOP_CODED = 21,
  M4D_QUARTER_SAMPLE = 24,
  M4D_RESOLUTION_BITS = 28,
  M4D_NEWPRED = 32,
  M4D_SHAPE = 33,
  M4D_SPRITE = 34,
  M4D_REDUCED_RESOLUTION = 35,
  M4D_INTERLACED = 36,
  M4D_SHORT_HEADER = 37,
  M4D_QUANT_PRECISION = 38,
  M4D_QUANT_TYPE = 39,
  M4D_SCALABILITY = 40,
  M4D_REVERSIBLE_VLC = 44,
  M4D_DATA_PARTITIONED = 48,
  M4D_ONE_A = 52,
  M4D_ONE_B = 53,
  M4D_INTRA_MATRIX = 54,
  M4D_NONINTRA_MATRIX = 118,
  M4D_TIME_RATIO = 182,
  M4D_V1 = 184,
  M4D_V2 = 186,
  M4D_V3 = 188,
  M4D_FWD_NUMBER = 190,
  M4D_FWD_Y = 192,
  M4D_FWD_U = 196,
  M4D_BWD_NUMBER = 200,
  M4D_BWD_Y = 204,
  M4D_BWD_U = 208,
  M4D_BWD_NEIGH = 212,
  M4D_BWD_SMALL = 216,
  M4D_CUR_SMALL = 220,
};

// ---- Syntax (parse.cpp)
void mpeg4_start_code(mpeg4_ctx_t* c);
void VisualObjectSequence(mpeg4_ctx_t* c);
void VisualObject(mpeg4_ctx_t* c);
void video_signal_type(mpeg4_ctx_t* c);
void VideoObjectLayer(mpeg4_ctx_t* c);
void define_vop_complexity_estimation_header(mpeg4_ctx_t* c);

// ---- Small parsers and per-VOP set-up (misc.cpp)
void next_start_code(mpeg4_ctx_t* c);
void next_start_code_studio(mpeg4_ctx_t* c);
void user_data(mpeg4_ctx_t* c);
void Group_of_VideoObjectPlane(mpeg4_ctx_t* c);
void VideoObjectPlane_start(mpeg4_ctx_t* c);
void set_vop_time_increment_resolution_bits(mpeg4_ctx_t* c);
uint32_t nextbits_bytealigned(void);
// Default matrices in raster order (the zigzag index of each raster position
// is mpeg_zigzag).
extern const uint8_t mpeg4_default_intra[64];
extern const uint8_t mpeg4_default_nonintra[64];

// ---- VOP and engine job (picture.cpp)
void VideoObjectPlane(mpeg4_ctx_t* c);
uint32_t mpeg4_vop_time(mpeg4_ctx_t* c);
// The B-VOP words of the data image from the three VOP times.
struct mpeg4_bvop_words_t {
  uint16_t R, V1, V2, V3;
};
mpeg4_bvop_words_t mpeg4_bvop_words(uint32_t Tf, uint32_t Tb, uint32_t T, int interlaced);
void mpeg4_picture_job(mpeg4_ctx_t* c);
void mpeg4_ififo_copy(au2bsa_t* t);

// ---- Decode loop and pictures (decoder.cpp)
int mpeg4_open(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t* rec);
void mpeg4_flush(void* ctx);
void mpeg4_run(void* ctx);
void mpeg4_decode(mpeg4_ctx_t* c);
void mpeg4_finish(mpeg4_ctx_t* c, int force);
void mpeg4_seek_start_code(mpeg4_ctx_t* c);
bool mpeg4_more_vops(mpeg4_ctx_t* c);
// False when the VOP has no picture (no record, or a size the pools cannot
// be made for); the VOP is then passed over.
bool mpeg4_picture_start(mpeg4_ctx_t* c);
void mpeg4_picture_end(mpeg4_ctx_t* c);
mpeg4_picture_t* mpeg4_alloc_picture(mpeg4_ctx_t* c);
// False when a flush or stop ended the wait for the old pictures.
bool mpeg4_init_picture_pool(mpeg4_ctx_t* c);
void mpeg4_release_picture(mpeg4_ctx_t* c, mpeg4_picture_t* p);
void mpeg4_flush_pictures(mpeg4_ctx_t* c);
void mpeg4_drop_picture(mpeg4_ctx_t* c);

// ---- Reader helpers shared by the files
// A scan must stop: flush request, sample used up, end of stream or discontinuity.
static inline bool mpeg4_scan_stop(const mpeg4_ctx_t* c, const bitstream_t* bs) {
  return c->flushRequest || vcodecSampleUsedUp(bs) || bs->endOfStream || bs->discontinuity;
}
// The next 32 bits (exact at a byte boundary), not consumed.
static inline uint32_t mpeg4_peek32(bitstream_t* bs) {
  bsLoad(bs);
  return bs->cache;
}
static inline bool mpeg4_is_start_code(uint32_t v) { return v >= 0x00000100u && v <= 0x000001FFu; }
static inline bool mpeg4_at_byte_boundary(const bitstream_t* bs) {
  return bs->bitCount <= 0 || (bs->bitCount & 7) == 0;
}
