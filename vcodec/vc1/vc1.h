// VC-1 (advanced profile) and WMV9 (simple and main profile) video decoder.
// The processor parses every header down to the first macroblock, decodes
// the header bitplanes and hands each picture or field to the engine: one
// BSA transaction per data unit that carries macroblocks (its firmware's
// data image patched with tables, coding sets, bitplanes and the picture's
// parameters) and one MPE job, with the range and intensity work the
// processor does around it.
//
// Files: decoder.cpp (records, open and STRUCT_C, decode loop, data-unit
// dispatch, flush, pictures and pools), parse.cpp (sequence, entry point,
// user data, frame, field and slice layers, picture headers), readers.cpp
// (picture-layer element readers), bitplane.cpp (bitplane syntax), vlc.cpp
// (engine tables and coding sets), picture.cpp (engine jobs and the data
// transaction builder), ififo.cpp (the copy into the input FIFO).
#pragma once

#include <cstdint>

#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

// Largest picture the engine takes, in macroblocks, and the widest.
#define VC1_MAX_MBS 3600
#define VC1_MAX_MB_WIDTH 80
// Largest REFDIST a stream may carry (the engine's reference window).
#define VC1_MAX_REFDIST 16

// PTYPE values.
enum { VC1_I = 0, VC1_P = 1, VC1_B = 2, VC1_BI = 3, VC1_SKIPPED = 4 };
// FCM values.
enum { VC1_PROGRESSIVE = 1, VC1_FRAME_INTERLACE = 2, VC1_FIELD_INTERLACE = 3 };
// MVMODE values.
enum { VC1_MV_MIXED = 1, VC1_MV_INTENSITY = 2, VC1_MV_1MV_HPEL = 3, VC1_MV_1MV = 4, VC1_MV_1MV_HPEL_BILIN = 5 };
// Bitplane IMODE values.
enum { VC1_NORM2 = 1, VC1_NORM6 = 2, VC1_ROWSKIP = 3, VC1_COLSKIP = 4, VC1_DIFF2 = 5, VC1_DIFF6 = 6, VC1_RAW = 7 };

// Pools: decoded pictures, range/intensity copies, skipped pictures.
#define VC1_POOL_DECODED 0
#define VC1_POOL_COPIES 2
#define VC1_POOL_SKIPPED 3
#define VC1_DECODED_COUNT 3
// Three records can hold two copies each; two more cover copies still
// being shown by the renderer when their record is reused.
#define VC1_COPIES_COUNT 8
#define VC1_SKIPPED_COUNT 3

struct vc1_picture_t;

// One macroblock flag per byte, row-major, rows x mb_width.
struct vc1_bitplane_t {
  uint8_t coded;  // decoded here (every IMODE but raw)
  uint8_t INVERT;
  int32_t IMODE;
  uint8_t plane[VC1_MAX_MBS];
};

struct vc1_field_t {
  vc1_picture_t* owner;
  char type;          // "IPBbS"[PTYPE]
  int32_t structure;  // 1 top, 2 bottom, 3 frame
  int32_t PTYPE;
  int32_t FCM;
  int32_t MVMODE;
};

struct vc1_picture_t {
  uint32_t structure_mask;  // structures decoded so far; 3 complete
  vc1_field_t top;          // the frame, or the top field
  vc1_field_t bottom;
  vc1_field_t* current_field;
  uint8_t RANGEREDFRM;
  uint32_t id;
  uint32_t output_number;
  char type;
  uint32_t byte_count;
  VideoSample_t* decoded;  // pool 0, or pool 3 for a skipped picture
  VideoSample_t* range;    // range-converted copy (pool 2), or none
  // How the picture's own jobs write `range` (MPE_POST_EXPAND or
  // MPE_POST_MAP with its coefficients), decided at its first field: only
  // such a copy becomes done and is shown. A copy taken only for a later
  // picture's prediction is never done: shown, it would hold the display
  // order for good.
  uint32_t range_post;
  uint8_t range_map[4];
  uint8_t intensity;  // `intensity_sample` holds a compensated copy made with:
  uint8_t LUMSCALE;
  uint8_t LUMSHIFT;
  VideoSample_t* intensity_sample;
  vc1_picture_t* next;
  vc1_picture_t* prev;
};

struct vc1_context_t;
typedef void (*vc1_submit_t)(vc1_context_t* c, int kind);

struct vc1_context_t {
  // ---- Control bytes
  uint8_t wmv9_mode;  // 1 simple/main: a frame per sample; 0 advanced: start codes
  uint8_t drop_picture;
  vcFlag<uint8_t> flush_request;
  uint8_t end_of_sequence;
  uint8_t resync;  // a check failed: the rest of the sample is abandoned
  uint8_t streaming;
  uint8_t job_pending;  // the current field's engine job is started, not yet submitted

  // ---- Counters and sizes
  uint32_t picture_count;
  int32_t width, height;
  int32_t mb_width, mb_height;
  int32_t pool_mb_width, pool_mb_height;

  vc1_submit_t submit_data;
  int32_t slice_count;

  // ---- Per-picture derived values
  uint8_t range_convert;
  int32_t PQUANT, nonuniform_quant, RND, ALTPQUANT, FRFD;
  int32_t bfraction_scale, bfraction_num, bfraction_den;

  // ---- Picture management
  uint32_t next_picture_id, output_count;
  uint8_t top_field, second_field;
  vc1_picture_t* free_pictures;
  vc1_picture_t* busy_pictures;
  vc1_picture_t* current_picture;
  vc1_picture_t* delayed_picture;
  vc1_picture_t* last_reference;
  vc1_picture_t* previous_reference;
  vc1_field_t* top_field_refs[2];
  vc1_field_t* bottom_field_refs[2];
  vc1_picture_t* forward_reference;
  vc1_picture_t* backward_reference;
  vc1_field_t* field_refs[4];
  vc1_picture_t pictures[3];

  int32_t second_field_PTYPE;

  // ---- Sequence layer (and STRUCT_C)
  uint8_t Reserved6, PROFILE, LEVEL, COLORDIFF_FORMAT, FRMRTQ_POSTPROC, BITRTQ_POSTPROC, POSTPROCFLAG;
  uint16_t MAX_CODED_WIDTH, MAX_CODED_HEIGHT;
  uint8_t PULLDOWN, INTERLACE, TFCNTRFLAG, FINTERPFLAG, RESERVED, PSF, DISPLAY_EXT;
  uint16_t DISP_HORIZ_SIZE, DISP_VERT_SIZE;
  uint8_t ASPECT_RATIO_FLAG, ASPECT_RATIO, ASPECT_HORIZ_SIZE, ASPECT_VERT_SIZE;
  uint8_t FRAMERATE_FLAG, FRAMERATEIND, FRAMERATENR, FRAMERATEDR;
  uint16_t FRAMERATEEXP;
  uint8_t COLOR_FORMAT_FLAG, COLOR_PRIM, TRANSFER_CHAR, MATRIX_COEF;
  uint8_t HRD_PARAM_FLAG, SYNCMARKER;
  uint8_t HRD_NUM_LEAKY_BUCKETS, BIT_RATE_EXPONENT, BUFFER_SIZE_EXPONENT;
  uint16_t HRD_RATE[32], HRD_BUFFER[32];

  // ---- Entry point (and the STRUCT_C elements sharing its fields)
  uint8_t BROKEN_LINK, CLOSED_ENTRY, PANSCAN_FLAG, REFDIST_FLAG, LOOPFILTER, FASTUVMC, EXTENDED_MV, DQUANT, VSTRANSFORM,
      OVERLAP, QUANTIZER, CODED_SIZE_FLAG;
  uint16_t CODED_WIDTH, CODED_HEIGHT;
  uint8_t EXTENDED_DMV, RANGE_MAPY_FLAG, RANGE_MAPY, RANGE_MAPUV_FLAG, RANGE_MAPUV;
  uint8_t HRD_FULLNESS[32];
  int32_t RANGERED, MULTIRES, MAXBFRAMES;

  // ---- Picture layer
  uint16_t SLICE_ADDR;
  uint8_t PIC_HEADER_FLAG, RANGEREDFRM;
  int32_t PTYPE, FPTYPE;
  uint8_t PQINDEX, HALFQP, PQUANTIZER;
  int32_t MVRANGE, TRANSACFRM, TRANSACFRM2;
  uint8_t TRANSDCTAB;
  int32_t BFRACTION, FCM;
  uint8_t TFF, RFF, RPTFRM, TFCNTR, PS_PRESENT, RNDCTRL, UVSAMP;
  int32_t pan_scan_window_count;
  uint32_t PS_HOFFSET[4], PS_VOFFSET[4];
  uint16_t PS_WIDTH[4], PS_HEIGHT[4];
  int32_t CONDOVER, MVMODE;
  uint8_t intensity_comp, LUMSCALE, LUMSHIFT, MVTAB, CBPTAB, TTMBF, TTFRM;
  int32_t DMVRANGE;
  uint8_t FOURMVSWITCH, MBMODETAB, TWOMVBPTAB, FOURMVBPTAB;
  uint8_t dquant_active, PQDIFF, ABSPQ, DQUANTFRM, DQPROFILE, DQSBEDGE, DQDBEDGE, DQBILEVEL;
  int32_t REFDIST, NUMREF;
  uint8_t REFFIELD;

  // ---- Bitplanes
  vc1_bitplane_t ACPRED, OVERFLAGS, MVTYPEMB, SKIPMB, DIRECTMB, FIELDTX, FORWARDMB;
};

// The context the records announce: the announced size, or more when the
// fields need it (the core allocates it zeroed).
#define VC1_CONTEXT_BYTES (sizeof(vc1_context_t) > 28580 ? sizeof(vc1_context_t) : 28580)

// The codec records and the vc1log zone lookup.
extern const vcodec_t wmv9_codec;
extern const vcodec_t vc1_codec;
int vc1_log_zone(const char* name);

// A failed check: the assertion line and message, the resync byte, the kind.
#define VC1_FAIL(c, rel, kind, ...) \
  do {                              \
    LOG_FAIL(rel, __VA_ARGS__);     \
    (c)->resync = 1;                \
    vcodecError(kind);              \
  } while (0)

// ---- Open, loop, data units and pictures (decoder.cpp)
int wmv9_open(void* ctx, const uint8_t* codecData, uint32_t length, const vcodec_t* rec);
int vc1_open(void* ctx, const uint8_t* codecData, uint32_t length, const vcodec_t* rec);
int vc1_open_codec_data(vc1_context_t* c, const uint8_t* codecData);
void parse_struct_c(vc1_context_t* c);
void vc1_flush(void* ctx);
void vc1_run(void* ctx);
void vc1_decode(vc1_context_t* c);
void vc1_annexe_bdu(vc1_context_t* c, uint32_t suffix);
void vc1_handle_flush(vc1_context_t* c, int force);
void vc1_skip_to_end(vc1_context_t* c);
// False when a flush or stop ended the wait for the old pictures.
bool vc1_alloc_pools(vc1_context_t* c);
vc1_picture_t* vc1_alloc_picture(vc1_context_t* c);
void vc1_release_picture(vc1_context_t* c, vc1_picture_t* p);
void vc1_range_sample(vc1_picture_t* p);
void vc1_drop_picture(vc1_context_t* c);
void vc1_reset_picture_layer(vc1_context_t* c);
void vc1_start_picture(vc1_context_t* c);
void vc1_finish_picture(vc1_context_t* c);
void vc1_output_current(vc1_context_t* c);
void vc1_flush_pictures(vc1_context_t* c);
// Ends a picture still waiting for its second field with the field it has.
void vc1_end_incomplete(vc1_context_t* c);

// ---- Headers (parse.cpp)
void SEQUENCE_LAYER(vc1_context_t* c);
void HRD_PARAM(vc1_context_t* c);
void ENTRYPOINT_LAYER(vc1_context_t* c);
void HRD_FULLNESS(vc1_context_t* c);
void User_data_parameters(vc1_context_t* c);
void ADVANCED_FRAME_LAYER(vc1_context_t* c, int continue_picture);
void SLICE_ADV(vc1_context_t* c);
void vc1_field_layer(vc1_context_t* c);
void I_AND_BI_ADV_PICTURE(vc1_context_t* c);
void P_ADV_PICTURE(vc1_context_t* c);
void B_ADV_PICTURE(vc1_context_t* c);
void SIMPLE_MAIN_PICTURE(vc1_context_t* c, uint32_t frameSize);
void I_SIMPLE_MAIN_PICTURE(vc1_context_t* c);
void P_SIMPLE_MAIN_PICTURE(vc1_context_t* c);
void B_MAIN_PICTURE(vc1_context_t* c);
void I_AND_BI_INTERLACED_FIELDPIC(vc1_context_t* c);
void P_INTERLACED_FIELDPIC(vc1_context_t* c);
void B_INTERLACED_FIELDPIC(vc1_context_t* c);
void I_AND_BI_INTERLACED_FRAME_PICTURE(vc1_context_t* c);
void P_INTERLACED_FRAME_PICTURE(vc1_context_t* c);
void B_INTERLACED_FRAME_PICTURE(vc1_context_t* c);

// ---- Element readers (readers.cpp)
int vc1_read_PTYPE(vc1_context_t* c);
int vc1_read_FPTYPE(vc1_context_t* c);
int vc1_read_FCM(void);
int vc1_read_REFDIST(vc1_context_t* c);
void vc1_set_pquant(vc1_context_t* c);
int vc1_read_TRANSACFRM(void);
int vc1_read_CONDOVER(void);
int vc1_read_MVRANGE(void);
int vc1_read_MVMODE(vc1_context_t* c);
int vc1_read_MVMODE2(vc1_context_t* c);
int vc1_read_BFRACTION(vc1_context_t* c);
void VOPDQUANT(vc1_context_t* c);
int vc1_read_DMVRANGE(void);
int vc1_read_INTCOMPFIELD(void);
int vc1_read_MBMODETAB(vc1_context_t* c);
int vc1_read_IMVTAB(vc1_context_t* c);
int vc1_read_4MVSWITCH(vc1_context_t* c);
// BFRACTION's reserved code: the picture cannot be decoded.
#define VC1_BFRACTION_RESERVED 23

// ---- Bitplanes (bitplane.cpp)
int vc1_bitplane_rows(const vc1_context_t* c);
void bitplane_coding_syntax(vc1_context_t* c, vc1_bitplane_t* bp);
void vc1_bitplane_diff(vc1_context_t* c, vc1_bitplane_t* bp);
int vc1_norm6_code(void);
// Packs rows x mb_width flags 16 to a little-endian halfword, plus one more
// halfword with the rest (0 when none); returns the bytes written.
uint32_t vc1_pack_bitplane(const vc1_bitplane_t* bp, int count, uint8_t* out);

// ---- Engine jobs (picture.cpp)
void vc1_start_job(vc1_context_t* c);
void vc1_submit_data(vc1_context_t* c, int kind);
void vc1_intensity_sample(vc1_context_t* c, vc1_picture_t* ref);
void vc1_start_picture_engine(vc1_context_t* c);
