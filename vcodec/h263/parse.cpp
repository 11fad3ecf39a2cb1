// The H.263 picture layer: PSC, TR, PTYPE, the PLUSPTYPE header, PQUANT,
// CPM/PSBI and PEI/PSUPP; then the picture's engine work.
#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/h263/h263.h"

void h263_PLUS_HEADER(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  c->UFEP = (uint8_t)bsGetBits(bs, 3);
  c->OPPTYPE = 0;
  c->MPPTYPE = 0;
  if (c->UFEP == 1) c->OPPTYPE = bsGetBits(bs, 18);
  c->MPPTYPE = (uint16_t)bsGetBits(bs, 9);
  plusptype_end(c);
  c->CPM = (uint8_t)bsGetBit(bs);
  if (c->CPM) c->PSBI = (uint8_t)bsGetBits(bs, 2);
  bool custom = c->sourceFormat == 6 && c->UFEP == 1;
  if (custom) {
    c->CPFMT = bsGetBits(bs, 23);
    c->PAR = (uint8_t)(c->CPFMT >> 19);
    if (c->PAR == 15) c->EPAR = (uint16_t)bsGetBits(bs, 16);
  }
  if (c->UFEP == 1 && c->customPCF) c->CPCFC = (uint8_t)bsGetBits(bs, 8);
  if (c->customPCF) c->ETR = (uint8_t)bsGetBits(bs, 2);
  if (c->UFEP == 1 && c->UMV) c->UUI = vlclbf_UUI(c);
  if (c->UFEP == 1 && c->SS) c->SSS = (uint8_t)bsGetBits(bs, 2);
  if (c->scalability) c->ELNUM = (uint8_t)bsGetBits(bs, 4);
  if (c->UFEP == 1 && c->scalability) c->RLNUM = (uint8_t)bsGetBits(bs, 4);
  if (c->UFEP == 1 && c->RPS) c->RPSMF = (uint8_t)bsGetBits(bs, 3);
  if (c->RPS) c->TRPI = (uint8_t)bsGetBit(bs);
  if (c->TRPI) c->TRP = (uint16_t)bsGetBits(bs, 10);
  if (c->RPS) {
    if (bsGetBit(bs)) {
      c->BCI = 1;
      vlclbf_BCM(c);
    } else {
      bsGetBit(bs);  // the second bit of the code 01
      c->BCI = 2;
    }
  }
  if (c->RPR) vlclbf_RPRP(c);
  if (custom) plusheader_end(c);
}

void h263_PICTURE_LAYER(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  c->PSC = bsGetBits(bs, 22);
  if (c->PSC != 0x000020) {
    VCODEC_FAIL(c, NE, BadStartCode, ">Bad PSC %06X\n", c->PSC);
    return;
  }
  c->TR = (uint8_t)bsGetBits(bs, 8);
  vlclbf_PTYPE(c);
  if (c->plusptype) h263_PLUS_HEADER(c);
  c->PQUANT = bsGetBits(bs, 5);
  if (!c->plusptype) {
    c->CPM = (uint8_t)bsGetBit(bs);
    if (c->CPM) c->PSBI = (uint8_t)bsGetBits(bs, 2);
  }
  if (c->pbFrames) {
    vlclbf_TRB(c);
    vlclbf_DBQUANT(c);
  }
  c->PEI = (uint8_t)bsGetBit(bs);
  while (c->PEI) {
    c->PSUPP = (uint8_t)bsGetBits(bs, 8);
    c->PEI = (uint8_t)bsGetBit(bs);
  }
  if (c->SS) {
    VCODEC_FAIL(c, EQ, NotImpl, ">slice structured mode not impl\n");
  } else if (c->width == 0 || c->height == 0 || !qvxhal_decoder_valid(VCODEC_H263, c->width, c->height)) {
    // A size no pool can be made for (a reserved source format, a custom
    // format of no lines, beyond the engine): the picture is not decoded.
    VCODEC_FAIL(c, EQ, BadGeometry, ">Bad picture size %d x %d\n", (int)c->width, (int)c->height);
  } else if (h263_picture_start(c)) {
    do {
      h263_bsa_job(c);
    } while (!c->flushRequest && !(c->error & 1) && !c->dropped && c->mbPosition < c->mbCount);
    h263_picture_end(c);
  }
  bsByteAlign(bs);
}
