// Bitplane syntax: the per-macroblock flags a picture header carries, one
// byte per macroblock. Raw planes travel with the macroblocks and are only
// noted here. A picture larger than the plane (it is dropped afterwards)
// is read in full, but nothing is written past the plane's last byte.
#include "vcodec/vc1/vc1.h"

static bitstream_t* const bs = &vcodecBitstream;

namespace {

// Bounded plane access: writes past the plane are dropped, reads give 0.
struct plane_t {
  uint8_t* p;
  int width, rows;
  void set(int r, int col, int v) const {
    long i = (long)r * width + col;
    if (i >= 0 && i < VC1_MAX_MBS) p[i] = (uint8_t)v;
  }
  int get(int r, int col) const {
    long i = (long)r * width + col;
    return i >= 0 && i < VC1_MAX_MBS ? p[i] : 0;
  }
};

// IMODE on 4 bits: 0000 raw, 0001 Diff-6, 001 Diff-2, 010 Row-skip,
// 011 Col-skip, 10 Norm-2, 11 Norm-6.
struct imode_t {
  int8_t mode, length;
};
const imode_t kImode[16] = {{VC1_RAW, 4},     {VC1_DIFF6, 4},   {VC1_DIFF2, 3},   {VC1_DIFF2, 3},
                            {VC1_ROWSKIP, 3}, {VC1_ROWSKIP, 3}, {VC1_COLSKIP, 3}, {VC1_COLSKIP, 3},
                            {VC1_NORM2, 2},   {VC1_NORM2, 2},   {VC1_NORM2, 2},   {VC1_NORM2, 2},
                            {VC1_NORM6, 2},   {VC1_NORM6, 2},   {VC1_NORM6, 2},   {VC1_NORM6, 2}};

void rowskip(const plane_t& pl, int row0, int col0) {
  for (int r = row0; r < pl.rows; r++) {
    if (!bsGetBit(bs)) continue;
    for (int col = col0; col < pl.width; col++) pl.set(r, col, (int)bsGetBit(bs));
  }
}

void colskip(const plane_t& pl, int col0, int col1) {
  for (int col = col0; col < col1; col++) {
    if (!bsGetBit(bs)) continue;
    for (int r = 0; r < pl.rows; r++) pl.set(r, col, (int)bsGetBit(bs));
  }
}

void norm2(const plane_t& pl) {
  long count = (long)pl.rows * pl.width;
  long k = 0;
  auto set = [&](long i, int v) { pl.set((int)(i / pl.width), (int)(i % pl.width), v); };
  if (count & 1) set(k++, (int)bsGetBit(bs));
  for (; k + 1 < count + 1 && k < count; k += 2) {
    int a = 0, b = 0;
    if (bsGetBit(bs)) {
      if (bsGetBit(bs)) {
        a = b = 1;
      } else if (bsGetBit(bs)) {
        b = 1;
      } else {
        a = 1;
      }
    }
    set(k, a);
    set(k + 1, b);
  }
}

void norm6(const plane_t& pl) {
  bool tall = pl.rows % 3 == 0 && pl.width % 3 != 0;  // tiles 2 wide, 3 high
  int tw = tall ? 2 : 3, th = tall ? 3 : 2;
  int col0 = tall ? pl.width % 2 : pl.width % 3;
  int row0 = tall ? 0 : pl.rows % 2;
  for (int r = row0; r + th <= pl.rows; r += th)
    for (int col = col0; col + tw <= pl.width; col += tw) {
      int v = vc1_norm6_code();
      if (!v) continue;
      for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) pl.set(r + y, col + x, (v >> (y * tw + x)) & 1);
    }
  colskip(pl, 0, col0);
  if (row0) {
    // The leftover top row, right of the leftover columns.
    if (bsGetBit(bs))
      for (int col = col0; col < pl.width; col++) pl.set(0, col, (int)bsGetBit(bs));
  }
}

}  // namespace

int vc1_bitplane_rows(const vc1_context_t* c) {
  return c->FCM == VC1_FIELD_INTERLACE ? c->mb_height / 2 : c->mb_height;
}

// Tile codes, by the number of flags in the tile: none is 1; one flag
// 0010 to 0111 (flag 0 to 5); two flags 00000000 to 00001110 (the fifteen
// values in ascending order); three flags 00010 and the five low flags (two of
// them set means flag 5 is set too); four flags 000110000 and four bits, the
// index of the two clear flags' value as for two flags; five flags 000110 and
// 010 to 111 (the clear flag 0 to 5); all six 000111.
namespace {
struct norm6_tables_t {
  uint8_t two[15];
  norm6_tables_t() {
    int n = 0;
    for (int v = 1; v < 63; v++)
      if (__builtin_popcount((unsigned)v) == 2) two[n++] = (uint8_t)v;
  }
};
const norm6_tables_t kNorm6;
}  // namespace

int vc1_norm6_code(void) {
  uint32_t b8 = bsShowBits(bs, 8);
  if (b8 & 0x80) {
    bsSkipBits(bs, 1);
    return 0;
  }
  if (b8 >= 0x20) {  // 0010 to 0111
    bsSkipBits(bs, 4);
    return 1 << ((b8 >> 4) - 2);
  }
  if (b8 < 0x0F) {
    bsSkipBits(bs, 8);
    return kNorm6.two[b8];
  }
  if (b8 == 0x0F) return 0;  // begins no code: nothing consumed
  bsSkipBits(bs, 5);
  if (b8 < 0x18) {  // 00010
    uint32_t low = bsGetBits(bs, 5);
    int n = __builtin_popcount(low);
    return n == 3 ? (int)low : n == 2 ? (int)(low | 32) : 0;
  }
  if (bsGetBit(bs)) return 63;  // 000111
  uint32_t k = bsGetBits(bs, 3);
  if (k >= 2) return 63 ^ (1 << (k - 2));
  if (k == 1) return 0;  // 000110001 begins no code
  uint32_t i = bsGetBits(bs, 4);
  return i < 15 ? 63 ^ kNorm6.two[i] : 0;
}

void vc1_bitplane_diff(vc1_context_t* c, vc1_bitplane_t* bp) {
  plane_t pl{bp->plane, c->mb_width, vc1_bitplane_rows(c)};
  for (int r = 0; r < pl.rows; r++)
    for (int col = 0; col < pl.width; col++) {
      int pred;
      if (r == 0 && col == 0) pred = bp->INVERT;
      else if (col == 0) pred = pl.get(r - 1, 0);
      else if (r == 0) pred = pl.get(0, col - 1);
      else pred = pl.get(r - 1, col) == pl.get(r, col - 1) ? pl.get(r, col - 1) : bp->INVERT;
      pl.set(r, col, pl.get(r, col) ^ pred);
    }
}

void bitplane_coding_syntax(vc1_context_t* c, vc1_bitplane_t* bp) {
  bp->INVERT = (uint8_t)bsGetBit(bs);
  const imode_t& m = kImode[bsShowBits(bs, 4)];
  bsSkipBits(bs, m.length);
  bp->IMODE = m.mode;
  bp->coded = m.mode != VC1_RAW;
  if (m.mode == VC1_RAW) return;
  plane_t pl{bp->plane, c->mb_width, vc1_bitplane_rows(c)};
  if (pl.width <= 0 || pl.rows <= 0) return;
  switch (m.mode) {
    case VC1_NORM2:
    case VC1_DIFF2: norm2(pl); break;
    case VC1_NORM6:
    case VC1_DIFF6: norm6(pl); break;
    case VC1_ROWSKIP: rowskip(pl, 0, 0); break;
    case VC1_COLSKIP: colskip(pl, 0, pl.width); break;
  }
  if (m.mode == VC1_DIFF2 || m.mode == VC1_DIFF6) {
    vc1_bitplane_diff(c, bp);
  } else if (bp->INVERT) {
    for (int r = 0; r < pl.rows; r++)
      for (int col = 0; col < pl.width; col++) pl.set(r, col, 1 - pl.get(r, col));
  }
}

uint32_t vc1_pack_bitplane(const vc1_bitplane_t* bp, int count, uint8_t* out) {
  if (count > VC1_MAX_MBS) count = VC1_MAX_MBS;
  if (count < 0) count = 0;
  uint32_t halfwords = (uint32_t)count / 16 + 1;
  for (uint32_t h = 0; h < halfwords; h++) {
    uint32_t v = 0;
    for (int b = 0; b < 16; b++) {
      int k = (int)h * 16 + b;
      if (k < count && bp->plane[k]) v |= 1u << b;
    }
    out[2 * h] = (uint8_t)v;
    out[2 * h + 1] = (uint8_t)(v >> 8);
  }
  return 2 * halfwords;
}
