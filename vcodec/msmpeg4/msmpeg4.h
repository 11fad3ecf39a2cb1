// MS-MPEG4 v1, v2, v3 and WMV7: one code path for the four pre-standard
// MPEG-4 formats. Each sample holds one picture: the processor reads the
// picture header, and the engine decodes the rest with the firmware image of
// the version (one BSA job and one MPE frame job per picture).
#pragma once

#include <cstdint>

#include "vcodec/brisolt/firmware.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/codecfail.h"
#include "vcodec/nextsample.h"
#include "vcodec/vcodec.h"

struct au2bsa_t;
struct au2mpe_t;

// Versions (the context's version byte).
#define MSMPEG4_V1 1
#define MSMPEG4_V2 2
#define MSMPEG4_V3 3
#define MSMPEG4_WMV7 4

// Pictures above this many macroblocks are not decoded.
#define MSMPEG4_MAX_MBS QVX_MAX_MBS

struct msmpeg4_picture_t {
  uint8_t pictureType;     // header field 1
  uint32_t pictureNumber;  // the context's picture number when taken
  uint32_t codedBytes;     // bytes the reader consumed for this picture
  VideoSample_t* picture;  // holds the reference vcodecGetVideoSample gave
  msmpeg4_picture_t* next;
  msmpeg4_picture_t* prev;
};

// The picture header fields, in header order (all 8-bit but extValue2).
struct msmpeg4_header_t {
  uint8_t pictureType;      // 1: 0 I; anything else decodes as P
  uint8_t quantiser;        // 2
  uint8_t frameMode;        // 3: v1 slice height; else slice count + 22
  uint8_t iSelA[2];         // 4, 5: I selector A, first and second bit
  uint8_t iSelB[2];         // 6, 7
  uint8_t iFlag;            // 8
  uint8_t pFlag1;           // 9
  uint8_t pSel[2];          // 10, 11
  uint8_t pFlag2;           // 12
  uint8_t pFlag3;           // 13
  uint8_t extValue1;        // 14
  uint16_t extValue2;       // 15
  uint8_t alternation;      // 16: alternation enable
  uint8_t selectorsAbsent;  // 17
};

// The two picture records and their lists (circular, doubly linked), and
// the pictures in play; the H.263 codec keeps its pictures the same way.
struct msmpeg4_pictures_t {
  msmpeg4_picture_t* freeList;
  msmpeg4_picture_t* usedList;
  msmpeg4_picture_t* current;    // parsed and submitted; none between pictures
  msmpeg4_picture_t* previous;   // held for output; the next P picture's reference
  msmpeg4_picture_t* reference;  // the current picture's reference, or none
  msmpeg4_picture_t records[2];
};

struct msmpeg4_ctx_t {
  uint8_t version;               // MSMPEG4_*
  uint8_t dropped;               // the current picture is not decoded
  vcFlag<uint8_t> flushRequest;  // set on the host's thread
  uint8_t error;                 // bit 0: a check failed
  uint16_t width, height;        // configured size (the streams carry none)
  int32_t mbWidth, mbHeight, mbCount, mbsPerSlice;
  int32_t sliceHeight;
  int32_t mbPosition;
  int32_t poolMbWidth, poolMbHeight;
  uint32_t pictureNumber;   // taken by the next picture record
  uint32_t pictureCounter;  // picture ends; goes into the data image
  uint8_t alternatingBit;
  msmpeg4_header_t hdr;
  msmpeg4_pictures_t pics;
};

// Codec records.
extern const vcodec_t msmpeg4v1;
extern const vcodec_t msmpeg4v2;
extern const vcodec_t msmpeg4v3;
extern const vcodec_t wmv7;

// Zone number of a log-zone name (the msm4log option), 0 unknown.
int msmpeg4_log_zone(const char* name);

// The fourteen tables the v3 and WMV7 firmware reads from engine memory.
#define MSMPEG4_VLC_TABLES 14
struct msmpeg4_vlc_table_t {
  const uint32_t* words;
  uint32_t count;
};
extern const msmpeg4_vlc_table_t msmpeg4_vlc_tables[MSMPEG4_VLC_TABLES];

// Byte offset, in every version's data image, of the leading pad bits of
// the first IFIFO byte (16-bit).
#define MSMPEG4_DATA_PAD 2

// Data-image byte offsets patched per picture, one layout per image: the
// image's own address (v2, v3), the picture count and size, the header
// fields, the reference planes and the VLC tables' addresses (v3, WMV7).
enum fwmsmpeg4v1Offset {
  MV1D_PICTURE_COUNT = 8,
  MV1D_MB_WIDTH = 12,
  MV1D_MB_HEIGHT = 16,
  MV1D_MBS_PER_SLICE = 20,
  MV1D_PICTURE_TYPE = 24,
  MV1D_QUANTISER = 25,
  MV1D_FRAME_MODE = 26,
  MV1D_REFERENCE_Y = 28,
  MV1D_REFERENCE_U = 32,
};
enum fwmsmpeg4v2Offset {
  MV2D_DATA_ADDR = 8,
  MV2D_PICTURE_COUNT = 16,
  MV2D_MB_WIDTH = 20,
  MV2D_MB_HEIGHT = 24,
  MV2D_MBS_PER_SLICE = 28,
  MV2D_PICTURE_TYPE = 32,
  MV2D_QUANTISER = 33,
  MV2D_FRAME_MODE = 34,
  MV2D_P_FLAG1 = 35,
  MV2D_REFERENCE_Y = 36,
  MV2D_REFERENCE_U = 40,
};
enum fwmsmpeg4v3Offset {
  MV3D_DATA_ADDR = 12,
  MV3D_PICTURE_COUNT = 20,
  MV3D_MB_WIDTH = 24,
  MV3D_MB_HEIGHT = 28,
  MV3D_MBS_PER_SLICE = 32,
  MV3D_HEADER_FIELDS = 36,  // header fields 1 to 13
  MV3D_ALTERNATING_BIT = 49,
  MV3D_REFERENCE_Y = 52,
  MV3D_REFERENCE_U = 56,
  MV3D_VLC_TABLES = 60,
};
enum fwwmv7Offset {
  W7D_PICTURE_COUNT = 8,
  W7D_MB_WIDTH = 12,
  W7D_MB_HEIGHT = 16,
  W7D_MBS_PER_SLICE = 20,
  W7D_HEADER_FIELDS = 24,  // header fields 1 to 9
  W7D_SELECTORS_ABSENT = 33,
  W7D_HEADER_FIELDS_B = 34,  // header fields 10 to 13
  W7D_ALTERNATING_BIT = 38,
  W7D_REFERENCE_Y = 40,
  W7D_REFERENCE_U = 44,
  W7D_VLC_TABLES = 48,
};

// ---- Parser (parse.cpp, misc.cpp)
void VideoObjectPlaneHeader(msmpeg4_ctx_t* c);
void VideoObjectPlaneHeader_start(msmpeg4_ctx_t* c);

// ---- Decode loop and pictures (decoder.cpp, picture.cpp)
void msmpeg4_decode(msmpeg4_ctx_t* c);
void msmpeg4_finish(msmpeg4_ctx_t* c, int force);
// Takes the picture's record and starts its engine job; 0 when no record
// or picture could be had (the error flag is then set).
int msmpeg4_picture_start(msmpeg4_ctx_t* c);
void msmpeg4_picture_job(msmpeg4_ctx_t* c);
void msmpeg4_bsa_job(msmpeg4_ctx_t* c);
void msmpeg4_mpe_job(msmpeg4_ctx_t* c);
void msmpeg4_picture_end(msmpeg4_ctx_t* c);
void msmpeg4_submit_picture(msmpeg4_ctx_t* c);
void msmpeg4_flush_pictures(msmpeg4_ctx_t* c);
msmpeg4_picture_t* msmpeg4_alloc_picture(msmpeg4_ctx_t* c);
bool msmpeg4_init_picture_pool(msmpeg4_ctx_t* c);
void msmpeg4_release_picture(msmpeg4_ctx_t* c, msmpeg4_picture_t* rec);
void msmpeg4_skip_packet(msmpeg4_ctx_t* c);

// Copies every bit left in the sample into the transaction's IFIFO (the
// partial byte first, its bits in the low bits), records the entry, and
// gives an empty FIFO 16 zero bytes. Never writes past the picture's IFIFO:
// returns 0 when the sample did not fit (OutOfBounds raised), else 1.
int msmpeg4_ififo_copy(au2bsa_t* t);
// Leading pad bits of the first IFIFO byte for the reader's position.
uint32_t msmpeg4_leading_pad(const bitstream_t* bs);

// ---- Picture records (pictures.cpp), shared with the H.263 codec
// Makes the pool of two YUV 4:2:0 pictures of width x height (allocated
// allocWidth x allocHeight; 0 the same), no rate, square pixels; both
// records become free. False when a flush or stop ended the wait for the
// old pictures.
bool msmpeg4_pictures_pool(msmpeg4_pictures_t* p, uint32_t width, uint32_t height, uint32_t allocWidth,
                           uint32_t allocHeight);
// The codec words of the MPE frame job.
void msmpeg4_frame_job_words(au2mpe_t* job, int32_t mbWidth, int32_t mbHeight);
// Takes the first free record with a picture of pool 0 (none when the pool
// gives none), flagged by its type (0 I, 1 P, 2 and 3 as B and none; I also
// 0x80); null when no record is free.
msmpeg4_picture_t* msmpeg4_pictures_take(msmpeg4_pictures_t* p, uint8_t type, uint32_t number);
// Returns a record and its picture.
void msmpeg4_pictures_release(msmpeg4_pictures_t* p, msmpeg4_picture_t* rec);
// Hands on the held picture (and a current one left unfinished, marked not
// reconstructed), releases them and drops every reference.
void msmpeg4_pictures_flush(msmpeg4_pictures_t* p);
// Ends the current picture: it goes out now in decode order; the held
// picture goes out in display order and is released; the current one is
// held in its place.
void msmpeg4_pictures_end(msmpeg4_pictures_t* p);
// The finish step of both codecs: acts after a flush request, a
// discontinuity, a forced finish or an error (else returns). A current
// picture of a flush is not reconstructed; the held picture goes out; after
// an error `skip` (ctx) drops the rest of the picture's data; then the
// discontinuity is consumed and the flush completed.
void msmpeg4_finish_step(msmpeg4_pictures_t* p, vcFlag<uint8_t>* flushRequest, uint8_t* error, int force,
                         void (*skip)(void* ctx), void* ctx);
// The current picture's MPE job, or none.
au2mpe_t* msmpeg4_current_job(msmpeg4_pictures_t* p);
// The current picture's MPE job, for its BSA transaction; none when the
// picture has no job (error bit 0 is then set) or when skip is true (the
// picture is dropped or a flush is pending: the job is then skipped).
au2mpe_t* msmpeg4_bsa_job_start(msmpeg4_pictures_t* p, uint8_t* error, bool skip);

// Ends an IFIFO copy of n bytes at va/pa: refuses the picture when the data
// did not fit (qvxhal_ififo_refuse), records the entry, and gives an empty FIFO 16 zero bytes.
int msmpeg4_ififo_end(au2bsa_t* t, uint8_t* va, uint32_t pa, int32_t n, int32_t space, bool fits);
