// The source formats, and the split and checks of OPPTYPE, MPPTYPE and
// CPFMT.
#include "common/log.h"
#include "vcodec/h263/h263.h"

const h263_source_format_t h263_source_formats[8] = {
    {"reserved0", 0, 0, 0},
    {"sub-QCIF", 128, 96, 8 | 6 << 16},
    {"QCIF", 176, 144, 11 | 9 << 16},
    {"CIF", 352, 288, 22 | 18 << 16},
    {"4CIF", 704, 576, 88 | 18 << 16},
    {"16CIF", 1408, 1152, 352 | 18 << 16},
    {"reserved6", 0, 0, 0},
    {"reserved7", 0, 0, 0},
};

// Bit k (1 = first read) of an n-bit field.
static inline uint32_t bit(uint32_t v, int n, int k) { return v >> (n - k) & 1; }

void plusptype_end(h263_ctx_t* c) {
  if (c->UFEP > 1) {
    VCODEC_FAIL(c, GT, OutOfBounds, ">Bad UFEP %d\n", (int)c->UFEP);
    return;
  }
  if (c->UFEP == 1) {
    uint32_t o = c->OPPTYPE;
    c->sourceFormat = (uint8_t)(o >> 15 & 7);
    uint8_t* modes[11] = {&c->customPCF, &c->UMV, &c->SAC, &c->AP,  &c->AIC, &c->DF,
                          &c->SS,        &c->RPS, &c->ISD, &c->AIV, &c->MQ};
    for (int k = 0; k < 11; k++) *modes[k] = (uint8_t)bit(o, 18, 4 + k);
    // Formats 1 to 5 from the table; 6 from CPFMT. The reserved formats 0
    // and 7 give no size, so their pictures are refused rather than decoded
    // with the size of an earlier picture.
    if (c->sourceFormat != 6) {
      c->width = h263_source_formats[c->sourceFormat].width;
      c->height = h263_source_formats[c->sourceFormat].height;
    }
    if (!bit(o, 18, 15)) VCODEC_FAIL(c, NE, OutOfBounds, ">Bit not 1\n");
    for (int k = 16; k <= 18; k++)
      if (bit(o, 18, k)) VCODEC_FAIL(c, NE, OutOfBounds, ">Bit not 0\n");
  }
  uint32_t m = c->MPPTYPE;
  c->pictureCodingType = (uint8_t)(m >> 6 & 7);
  c->RPR = (uint8_t)bit(m, 9, 4);
  c->RRU = (uint8_t)bit(m, 9, 5);
  c->RTYPE = (uint8_t)bit(m, 9, 6);
  for (int k = 7; k <= 8; k++)
    if (bit(m, 9, k)) VCODEC_FAIL(c, NE, OutOfBounds, ">bit is not 0\n");
  if (!bit(m, 9, 9)) VCODEC_FAIL(c, NE, OutOfBounds, ">bit is not 1\n");
  c->scalability = c->pictureCodingType >= 3 && c->pictureCodingType <= 5;
}

void plusheader_end(h263_ctx_t* c) {
  uint32_t f = c->CPFMT;
  c->PAR = (uint8_t)(f >> 19);
  c->width = (uint16_t)(((f >> 10 & 0x1FF) + 1) * 4);
  if (!bit(f, 23, 14)) VCODEC_FAIL(c, NE, OutOfBounds, ">Bit not 1\n");
  c->height = (uint16_t)((f & 0x1FF) * 4);
}
