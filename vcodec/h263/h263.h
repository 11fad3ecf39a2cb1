// H.263 with PLUSPTYPE and unrestricted motion vectors: the processor reads
// the picture layer; the engine decodes the rest of each picture with the
// fwh263 firmware image (one BSA job and one MPE frame job per picture).
// Input is either one picture per sample or a raw stream cut at picture
// start codes.
#pragma once

#include <cstdint>

#include "vcodec/brisolt/firmware.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vcodec/vcodec.h"

// The picture record is the MS-MPEG4 one (type, number, coded bytes,
// picture, links).
typedef msmpeg4_picture_t h263_picture_t;

struct h263_source_format_t {
  const char* name;
  uint16_t width, height;
  uint32_t gobs;  // macroblocks per GOB (low 16 bits), GOB count (high 16)
};
extern const h263_source_format_t h263_source_formats[8];

struct h263_ctx_t {
  uint8_t dropped;
  vcFlag<uint8_t> flushRequest;
  uint8_t error;           // bit 0: a check failed
  uint16_t width, height;  // configured size, then each header's
  int32_t mbPosition, mbWidth, mbHeight, mbCount;
  int32_t poolMbWidth, poolMbHeight;
  uint32_t pictureNumber;
  uint32_t pictureCounter;
  msmpeg4_pictures_t pics;  // records, lists, current, previous, reference
  uint8_t pFlag;

  // Picture layer.
  uint32_t PSC;
  uint8_t TR;
  uint8_t splitScreen, documentCamera, freezeRelease;
  uint8_t sourceFormat;
  uint8_t plusptype;
  uint8_t pictureCodingType;
  uint8_t pbFrames;
  uint8_t scalability;
  uint8_t UFEP;
  uint32_t OPPTYPE;
  uint16_t MPPTYPE;
  uint8_t RPR, RRU, RTYPE;
  uint8_t customPCF, UMV, SAC, AP, AIC, DF, SS, RPS, ISD, AIV, MQ;
  uint8_t PAR;
  uint8_t CPM, PSBI;
  uint32_t CPFMT;
  uint16_t EPAR;
  uint8_t CPCFC, ETR;
  uint32_t UUI;
  uint8_t SSS, ELNUM, RLNUM, RPSMF, TRPI;
  uint16_t TRP;
  uint32_t BCI;
  uint8_t BCM, RPRP;
  uint8_t TRB, DBQUANT;
  uint32_t PQUANT;
  uint8_t PEI, PSUPP;
};

extern const vcodec_t h263;

// ---- Picture layer (parse.cpp, vlc.cpp, misc.cpp)
void h263_PICTURE_LAYER(h263_ctx_t* c);
uint32_t vlclbf_PTYPE(h263_ctx_t* c);
void h263_PLUS_HEADER(h263_ctx_t* c);
void plusptype_end(h263_ctx_t* c);
void plusheader_end(h263_ctx_t* c);
uint32_t vlclbf_UUI(h263_ctx_t* c);
void vlclbf_TRB(h263_ctx_t* c);
void vlclbf_DBQUANT(h263_ctx_t* c);
void vlclbf_BCM(h263_ctx_t* c);
void vlclbf_RPRP(h263_ctx_t* c);

// ---- Decode loop and pictures (decoder.cpp)
void h263_decode(h263_ctx_t* c);
void h263_finish(h263_ctx_t* c, int force);
// 0 when no record or picture could be had (the error flag is then set).
int h263_picture_start(h263_ctx_t* c);
void h263_bsa_job(h263_ctx_t* c);
void h263_picture_end(h263_ctx_t* c);
h263_picture_t* h263_alloc_picture(h263_ctx_t* c);
bool h263_init_picture_pool(h263_ctx_t* c);
void h263_release_picture(h263_ctx_t* c, h263_picture_t* rec);
void h263_skip_to_psc(h263_ctx_t* c);
int h263_ififo_copy_sample(au2bsa_t* t);
int h263_ififo_copy_to_psc(au2bsa_t* t);
// The next 22 bits, at a byte boundary, are a picture start code.
int h263_at_psc(bitstream_t* bs);
