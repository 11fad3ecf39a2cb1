// PTYPE and the variable-length fields of the picture layer, and the
// optional parts the decoder does not support.
#include "common/log.h"
#include "vcodec/h263/h263.h"

// Reads the fields of the picture layer from the shared bitstream into the context. The low three
// bits of the first PTYPE byte choose the path: 7 leaves the rest to the PLUSPTYPE header, any
// other value indexes the size table and is followed by five mode bits. The readers of unsupported
// fields consume no bits; they report a failure and store 0.
uint32_t vlclbf_PTYPE(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  uint32_t p = bsGetBits(bs, 8);
  if (!(p & 0x80)) VCODEC_FAIL(c, NE, OutOfBounds, ">bit1 not 1\n");
  if (p & 0x40) VCODEC_FAIL(c, NE, OutOfBounds, ">bit2 not 0\n");
  c->splitScreen = (uint8_t)(p >> 5 & 1);
  c->documentCamera = (uint8_t)(p >> 4 & 1);
  c->freezeRelease = (uint8_t)(p >> 3 & 1);
  uint32_t format = p & 7;
  c->plusptype = format == 7;
  if (c->plusptype) {
    // The extended header sets the format, size, modes and type.
    c->pictureCodingType = 0;
    // The extended header does not write pbFrames, so a 1 from an earlier picture would send
    // h263_PICTURE_LAYER into vlclbf_TRB.
    c->pbFrames = 0;
    return p;
  }
  c->sourceFormat = (uint8_t)format;
  c->width = h263_source_formats[format].width;
  c->height = h263_source_formats[format].height;
  uint32_t q = bsGetBits(bs, 5);
  c->pictureCodingType = (uint8_t)(q >> 4 & 1);
  c->UMV = (uint8_t)(q >> 3 & 1);
  c->SAC = (uint8_t)(q >> 2 & 1);
  c->AP = (uint8_t)(q >> 1 & 1);
  c->pbFrames = (uint8_t)(q & 1);
  if (c->SAC) VCODEC_FAIL(c, NE, NotImpl, ">SAC bit not 0\n");
  if (c->pbFrames) VCODEC_FAIL(c, NE, NotImpl, ">pb_frame_mode bit not 0\n");
  return p;
}

// Codes 1 and 01 both give 1 but take one and two bits.
uint32_t vlclbf_UUI(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  if (bsGetBit(bs)) return 1;
  if (bsGetBit(bs)) return 1;
  VCODEC_FAIL(c, EQ, OutOfBounds, ">invalid UUI 00\n");
  return 0;
}

void vlclbf_TRB(h263_ctx_t* c) {
  VCODEC_FAIL(c, EQ, NotImpl, ">not yet impl\n");
  c->TRB = 0;
}

void vlclbf_DBQUANT(h263_ctx_t* c) {
  VCODEC_FAIL(c, EQ, NotImpl, ">not yet impl\n");
  c->DBQUANT = 0;
}

void vlclbf_BCM(h263_ctx_t* c) {
  VCODEC_FAIL(c, EQ, NotImpl, ">not yet impl\n");
  c->BCM = 0;
}

void vlclbf_RPRP(h263_ctx_t* c) {
  VCODEC_FAIL(c, EQ, NotImpl, ">not yet impl\n");
  c->RPRP = 0;
}
