// Picture-layer element readers: each variable-length element is one table
// lookup on a fixed number of peeked bits; the entry gives value and length.
#include "vcodec/vc1/vc1.h"

static bitstream_t* const bs = &vcodecBitstream;

namespace {

struct vlc_t {
  int8_t value;
  int8_t length;
};

// Looks the next `bits` bits up in a table of 1 << bits entries.
template <size_t N>
int lookup(const vlc_t (&table)[N], int bits) {
  static_assert((N & (N - 1)) == 0, "one entry per pattern");
  const vlc_t& e = table[bsShowBits(bs, bits) & (N - 1)];
  bsSkipBits(bs, e.length);
  return e.value;
}

// PTYPE, advanced profile: 0 P, 10 B, 110 I, 1110 BI, 1111 skipped.
const vlc_t kPtypeAdv[16] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                             {2, 2}, {2, 2}, {2, 2}, {2, 2}, {0, 3}, {0, 3}, {3, 4}, {4, 4}};
// PTYPE, simple/main with B pictures: 1 P, 01 I, 00 B.
const vlc_t kPtypeMain[4] = {{2, 2}, {0, 2}, {1, 1}, {1, 1}};
// FCM: 0x progressive, 10 frame interlace, 11 field interlace.
const vlc_t kFcm[4] = {{1, 1}, {1, 1}, {2, 2}, {3, 2}};
// TRANSACFRM and CONDOVER: 0, 10, 11.
const vlc_t kTransac[4] = {{0, 1}, {0, 1}, {1, 2}, {2, 2}};
// MVRANGE: 0, 10, 110, 111.
const vlc_t kMvrange[8] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 2}, {1, 2}, {2, 3}, {3, 3}};
// P-picture MVMODE on 4 bits: low rate (PQUANT > 12) and high rate.
const vlc_t kMvmodeLow[16] = {{1, 4}, {2, 4}, {3, 3}, {3, 3}, {4, 2}, {4, 2}, {4, 2}, {4, 2},
                              {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}};
const vlc_t kMvmodeHigh[16] = {{5, 4}, {2, 4}, {3, 3}, {3, 3}, {1, 2}, {1, 2}, {1, 2}, {1, 2},
                               {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}};
// B-field MVMODE and MVMODE2 on 3 bits.
const vlc_t kMvmode2Low[8] = {{1, 3}, {3, 3}, {4, 2}, {4, 2}, {5, 1}, {5, 1}, {5, 1}, {5, 1}};
const vlc_t kMvmode2High[8] = {{5, 3}, {3, 3}, {1, 2}, {1, 2}, {4, 1}, {4, 1}, {4, 1}, {4, 1}};
// DMVRANGE: 0, 10, 110, 111.
const vlc_t kDmvrange[8] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0x10, 2}, {0x10, 2}, {0x01, 3}, {0x11, 3}};
// INTCOMPFIELD: 1 both, 00 top, 01 bottom.
const vlc_t kIntcompfield[4] = {{2, 2}, {3, 2}, {1, 1}, {1, 1}};

// Implicit quantizer: PQUANT by PQINDEX, non-uniform from index 9.
const uint8_t kPquantImplicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};

// BFRACTION positions 1 to 21 as numerator and denominator.
const uint8_t kBfraction[21][2] = {{1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 4}, {1, 5}, {2, 5},
                                   {3, 5}, {4, 5}, {1, 6}, {5, 6}, {1, 7}, {2, 7}, {3, 7},
                                   {4, 7}, {5, 7}, {6, 7}, {1, 8}, {3, 8}, {5, 8}, {7, 8}};

}  // namespace

int vc1_read_PTYPE(vc1_context_t* c) {
  if (!c->wmv9_mode) return lookup(kPtypeAdv, 4);
  if (c->MAXBFRAMES == 0) return (int)bsGetBit(bs);
  return lookup(kPtypeMain, 2);
}

int vc1_read_FPTYPE(vc1_context_t* c) {
  static const int8_t kFirst[8] = {VC1_I, VC1_I, VC1_P, VC1_P, VC1_B, VC1_B, VC1_BI, VC1_BI};
  static const int8_t kSecond[8] = {VC1_I, VC1_P, VC1_I, VC1_P, VC1_B, VC1_BI, VC1_B, VC1_BI};
  int code = (int)bsGetBits(bs, 3);
  c->second_field_PTYPE = kSecond[code];
  c->PTYPE = c->second_field ? kSecond[code] : kFirst[code];
  return code;
}

int vc1_read_FCM(void) { return lookup(kFcm, 2); }

int vc1_read_REFDIST(vc1_context_t* c) {
  int v = (int)bsGetBits(bs, 2);
  if (v < 3) return v;
  // 11 then one more per 1 bit up to a 0 bit; beyond the engine's window
  // the picture cannot be decoded, so the count stops there.
  while (bsGetBit(bs)) {
    if (++v > VC1_MAX_REFDIST) {
      VC1_FAIL(c, GT, OutOfBounds, ">REFDIST %d > %d\n", v, VC1_MAX_REFDIST);
      return v;
    }
  }
  return v;
}

void vc1_set_pquant(vc1_context_t* c) {
  int idx = c->PQINDEX & 31;
  if (c->QUANTIZER == 0) {
    c->PQUANT = kPquantImplicit[idx];
    c->nonuniform_quant = idx >= 9;
  } else {
    c->PQUANT = idx;
    c->nonuniform_quant = c->QUANTIZER == 2;
  }
}

int vc1_read_TRANSACFRM(void) { return lookup(kTransac, 2); }
int vc1_read_CONDOVER(void) { return lookup(kTransac, 2); }
int vc1_read_MVRANGE(void) { return lookup(kMvrange, 3); }

int vc1_read_MVMODE(vc1_context_t* c) {
  bool low = c->PQUANT > 12;
  int mode;
  if (c->PTYPE == VC1_P) mode = lookup(low ? kMvmodeLow : kMvmodeHigh, 4);
  else if (c->FCM == VC1_FIELD_INTERLACE) mode = lookup(low ? kMvmode2Low : kMvmode2High, 3);
  else mode = bsGetBit(bs) ? VC1_MV_1MV : VC1_MV_1MV_HPEL_BILIN;
  c->intensity_comp = mode == VC1_MV_INTENSITY;
  return mode;
}

int vc1_read_MVMODE2(vc1_context_t* c) { return lookup(c->PQUANT > 12 ? kMvmode2Low : kMvmode2High, 3); }

int vc1_read_BFRACTION(vc1_context_t* c) {
  int pos;
  uint32_t v = bsShowBits(bs, 3);
  if (v < 7) {
    bsSkipBits(bs, 3);
    pos = (int)v + 1;
  } else {
    uint32_t code = bsGetBits(bs, 7) & 15;
    if (code == 15) {  // 1111111: BI
      c->PTYPE = VC1_BI;
      c->bfraction_num = c->bfraction_den = 0;
      return 24;
    }
    if (code == 14) {  // 1111110: reserved, no fraction
      VC1_FAIL(c, EQ, OutOfBounds, ">BFRACTION code 1111110 reserved\n");
      c->bfraction_num = c->bfraction_den = 0;
      return VC1_BFRACTION_RESERVED;
    }
    pos = 8 + (int)code;
  }
  c->bfraction_num = kBfraction[pos - 1][0];
  c->bfraction_den = kBfraction[pos - 1][1];
  return pos;
}

void VOPDQUANT(vc1_context_t* c) {
  if (c->DQUANT == 2) {
    c->dquant_active = 1;
  } else {
    c->DQUANTFRM = (uint8_t)bsGetBit(bs);
    if (!c->DQUANTFRM) {
      c->dquant_active = 0;
      return;
    }
    c->dquant_active = 1;
    c->DQPROFILE = (uint8_t)bsGetBits(bs, 2);
    if (c->DQPROFILE == 2) c->DQSBEDGE = (uint8_t)bsGetBits(bs, 2);
    if (c->DQPROFILE == 1) c->DQDBEDGE = (uint8_t)bsGetBits(bs, 2);
    if (c->DQPROFILE == 3) c->DQBILEVEL = (uint8_t)bsGetBit(bs);
    if (c->DQPROFILE == 3 && c->DQBILEVEL == 0) return;
  }
  c->PQDIFF = (uint8_t)bsGetBits(bs, 3);
  if (c->PQDIFF == 7) c->ABSPQ = (uint8_t)bsGetBits(bs, 5);
}

int vc1_read_DMVRANGE(void) { return lookup(kDmvrange, 3); }
int vc1_read_INTCOMPFIELD(void) { return lookup(kIntcompfield, 2); }
int vc1_read_MBMODETAB(vc1_context_t* c) { return (int)bsGetBits(bs, c->FCM == VC1_FIELD_INTERLACE ? 3 : 2); }

int vc1_read_IMVTAB(vc1_context_t* c) {
  bool two = (c->FCM == VC1_FIELD_INTERLACE && c->PTYPE == VC1_P && c->NUMREF == 0) || c->FCM == VC1_FRAME_INTERLACE;
  return (int)bsGetBits(bs, two ? 2 : 3);
}

int vc1_read_4MVSWITCH(vc1_context_t* c) {
  int bit = (int)bsGetBit(bs);
  c->MVMODE = bit ? VC1_MV_MIXED : VC1_MV_1MV;
  return bit;
}
