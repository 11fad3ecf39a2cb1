// The MPEG-1 video codec: header syntax on the processor, one engine
// bitstream job and one reconstruction job per picture. Also the two stream
// routines that the MPEG-2 codec shares (mpeg_seek_start_code and
// mpeg_ififo_copy) and the control bytes both contexts begin with.
#pragma once

#include <cstdint>

#include "vcodec/brisolt/firmware.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/dataimage.h"
#include "vcodec/vcodec.h"
#include "vcodec/vcodec_records.h"
#include "vcodec/zigzag.h"

// The control fields at the start of the MPEG-1 and MPEG-2 contexts: the
// flush request is the host's; the bytes are the codec thread's alone.
struct mpeg_control_t {
  uint8_t newGroup;              // a group header was read; the next picture gets VS_FORGET_B_DROP
  uint8_t dropped;               // the current picture is not decoded
  vcFlag<uint8_t> flushRequest;  // set by the host's flush, cleared by the decode loop
  uint8_t endOfSequence;         // a sequence_end_code was read
  uint8_t error;                 // bit 0: a check failed
  uint8_t inSequence;            // between a sequence header and a sequence_end_code
};

// Start codes.
#define MPEG_PICTURE_START 0x00000100u
#define MPEG_USER_DATA_START 0x000001B2u
#define MPEG_SEQUENCE_HEADER 0x000001B3u
#define MPEG_EXTENSION_START 0x000001B5u
#define MPEG_SEQUENCE_END 0x000001B7u
#define MPEG_GROUP_START 0x000001B8u

struct mpeg1_picture_t {
  uint32_t codedBytes;     // bytes the reader consumed for this picture
  VideoSample_t* picture;  // holds the reference vcodecGetVideoSample gave
  mpeg1_picture_t* next;
  mpeg1_picture_t* prev;
};

struct mpeg1_ctx_t {
  mpeg_control_t c;
  int32_t mb_width, mb_height;
  int32_t pool_mb_width, pool_mb_height;
  uint16_t intra_matrix[64];  // raster order, what the engine gets
  uint16_t non_intra_matrix[64];
  int32_t PicSizeInMbs;
  mpeg1_picture_t records[3];
  mpeg1_picture_t* freeList;
  mpeg1_picture_t* usedList;
  uint32_t pictureCount;
  mpeg1_picture_t* current;
  mpeg1_picture_t* pending;  // newest anchor not yet handed on
  mpeg1_picture_t* newest;
  mpeg1_picture_t* older;
  mpeg1_picture_t* forwardRef;
  mpeg1_picture_t* backwardRef;
  uint32_t lastPeeked;  // what mpeg1_next_is_picture last looked at
  uint32_t sequence_end_code;

  // Header fields: the last value of each.
  uint32_t sequence_header_code;
  uint16_t horizontal_size;
  uint16_t vertical_size;
  uint8_t pel_aspect_ratio;
  uint8_t picture_rate;
  uint32_t bit_rate;
  uint8_t vbv_buffer_size;
  uint8_t constrained_parameters_flag;
  uint8_t load_intra_quantizer_matrix;
  uint8_t intra_quantizer_matrix[64];  // zigzag order, as sent
  uint8_t load_non_intra_quantizer_matrix;
  uint8_t non_intra_quantizer_matrix[64];
  uint32_t extension_start_code;
  uint8_t sequence_extension_byte;
  uint32_t user_data_start_code;
  uint8_t user_data_byte;
  uint32_t group_start_code;
  uint32_t time_code;
  uint8_t closed_gop;
  uint8_t broken_link;
  uint8_t group_extension_byte;
  uint32_t picture_start_code;
  uint16_t temporal_reference;
  uint8_t picture_coding_type;
  uint16_t vbv_delay;
  uint8_t full_pel_forward_vector;
  uint8_t forward_f_code;
  uint8_t full_pel_backward_vector;
  uint8_t backward_f_code;
  uint8_t extra_bit_picture;
  uint8_t extra_information_picture;
  uint8_t picture_extension_byte;
};

// The registration record.
extern const vcodec_t mpeg1_codec;
// The firmware image is fwmpeg1 (vcodec/brisolt/firmware.h): 7368 bytes of
// code, 6152 of data.

// Data-image byte offsets patched per picture.
enum {
  M1D_PICTURE_COUNT = 4,
  M1D_MB_WIDTH = 12,
  M1D_MB_HEIGHT = 16,
  M1D_CODING_TYPE = 20,
  M1D_FULL_PEL_FORWARD = 21,
  M1D_FORWARD_F_CODE = 22,
  M1D_FULL_PEL_BACKWARD = 23,
  M1D_BACKWARD_F_CODE = 24,
  M1D_ONE_A = 25,
  M1D_ONE_B = 26,
  M1D_INTRA_MATRIX = 27,
  M1D_NON_INTRA_MATRIX = 91,
  M1D_ZERO16 = 156,
  M1D_FORWARD_Y = 160,
  M1D_FORWARD_U = 164,
  M1D_ZERO16_B = 168,
  M1D_BACKWARD_Y = 172,
  M1D_BACKWARD_U = 176,
};

// Entries of the record.
int mpeg1_open(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t* rec);
void mpeg1_flush(void* ctx);
void mpeg1_run(void* ctx);
// Zone number of a name for the m1log option; 0 unknown.
int mpeg1_log_zone(const char* name);

// ---- Shared with MPEG-2 (both take the control bytes of either context)
// Skips what is left of a picture's data up to the next picture, sequence,
// group, user-data, extension or system start code.
void mpeg_seek_start_code(mpeg_control_t* c);
// Copies the picture's remaining bits into the transaction's IFIFO, never
// more than the space left in it, and records the entry; a picture that
// does not fit is refused and passed over to the next start code.
void mpeg_ififo_copy(au2bsa_t* t);

// The decode loop both codecs run: the byte scan to each start code and its
// dispatch, the finish check, the per-sample step; until the end of the
// stream. The callbacks get the control bytes at the start of the context.
void mpeg_decode_loop(mpeg_control_t* c, void (*startCode)(mpeg_control_t*), void (*finish)(mpeg_control_t*, int));

// Fixed tables (the zigzag scan is vcodec/zigzag.h's mpeg_zigzag).
extern const uint8_t mpeg1_default_intra_matrix[64];  // raster order
extern const uint32_t mpeg1_picture_rates[16][2];     // by picture_rate code, {num, den}
// Picture-type flags by picture_coding_type (0 to 7).
uint32_t mpeg1_type_flag(uint32_t picture_coding_type);

// Loads the firmware code image once per pool and a fresh data image for the
// transaction; returns the data image to patch.
uint8_t* mpeg_load_firmware(au2bsa_t* t, const firmware_image_t* fw);
// The picture size a pool may be made for: known and within the engine's
// limits. Reports OutOfBounds (and sets the error flag) when it is not.
bool mpeg_pool_size_valid(mpeg_control_t* c, int codecType, int32_t mbWidth, int32_t mbHeight);

// ---- Internal operations (parse, misc, picture, decoder)
void mpeg1_decode(mpeg1_ctx_t* ctx);
void mpeg1_start_code(mpeg1_ctx_t* ctx);
void mpeg1_finish(mpeg1_ctx_t* ctx, int force);
void mpeg1_picture_start(mpeg1_ctx_t* ctx);
void mpeg1_set_references(mpeg1_ctx_t* ctx);
mpeg1_picture_t* mpeg1_alloc_picture(mpeg1_ctx_t* ctx);
// False when a flush or stop ended the wait for the old pictures.
bool mpeg1_init_picture_pool(mpeg1_ctx_t* ctx);
void mpeg1_picture_job(mpeg1_ctx_t* ctx);
void mpeg1_picture_end(mpeg1_ctx_t* ctx);
void mpeg1_flush_pictures(mpeg1_ctx_t* ctx);
void mpeg1_release_picture(mpeg1_ctx_t* ctx, mpeg1_picture_t* rec);
bool mpeg1_next_is_picture(mpeg1_ctx_t* ctx);

// Header syntax, under the names of the standard (shared with the other
// MPEG video decoders, hence the namespace).
namespace mpeg1 {
void video_sequence(mpeg1_ctx_t* ctx);
void sequence_header(mpeg1_ctx_t* ctx);
void sequence_header_end(mpeg1_ctx_t* ctx);
void group_of_pictures(mpeg1_ctx_t* ctx);
void picture(mpeg1_ctx_t* ctx);
void next_start_code(mpeg1_ctx_t* ctx);
}  // namespace mpeg1
