// The ITE block: converts a YUV picture into RGB, scaling it with the
// request's 4-tap polyphase filter tables and converting with its twelve
// colour coefficients.
//
// Input formats (register 1280, bit 0x400 ignored): 0 YUV 4:2:0 planar,
// 2 and 3 4:2:0 with interleaved chroma (Cb and Cr read from their own
// addresses, two bytes apart, at the Cb stride), 4 4:2:2 planar, 8 4:1:1
// planar, 12 4:4:4 planar, and packed 4:2:2 read from the luma address:
// 100 Y0 U Y1 V, 116 U Y0 V Y1, 68 Y0 V Y1 U, 84 V Y0 U Y1.
// Output formats: 2 RGB888 as 32-bit words 0x00RRGGBB (little-endian),
// 10 RGB565 and 14 RGB555 as little-endian 16-bit words.
//
// Scaling: output sample o reads the source at o * ratio (16.16; chroma at
// that position divided by its subsampling); the five top fraction bits pick
// the phase, whose word holds the taps of samples i-1, i, i+1, i+2 from its
// low byte up (they sum to 64). Tables 0/1 scale luma horizontally and
// vertically, 2/3 Cb, 4/5 Cr. Register 8 = 1 bypasses the filters (1:1).
// Colour: R, G, B = (c0 Y + c1 Cb + c2 Cr) / 1024 + offset / 16 per row of
// three coefficients; coefficients are 13-bit sign-magnitude (bit 12 the
// sign), the three offsets (coefficients 9 to 11) 16-bit two's complement.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/hw/model.h"
#include "platform/mempool/mempool.h"

namespace kit::hw::detail {

namespace {

using namespace ite;

enum layout_t { PLANAR, INTERLEAVED, PACKED };

struct format_t {
  uint32_t code;
  uint32_t hdiv, vdiv;
  layout_t layout;
  uint32_t y, u, v;  // packed: byte of Y0 (Y1 two further), U and V in each 4-byte pair
};

constexpr format_t kFormats[] = {
    {0, 2, 2, PLANAR, 0, 0, 0},       {2, 2, 2, INTERLEAVED, 0, 0, 0}, {3, 2, 2, INTERLEAVED, 0, 0, 0},
    {4, 2, 1, PLANAR, 0, 0, 0},       {8, 4, 1, PLANAR, 0, 0, 0},      {12, 1, 1, PLANAR, 0, 0, 0},
    {100, 2, 1, PACKED, 0, 1, 3},     {116, 2, 1, PACKED, 1, 0, 2},    {68, 2, 1, PACKED, 0, 3, 1},
    {84, 2, 1, PACKED, 1, 2, 0},
};

const format_t* find_format(uint32_t code) {
  for (const format_t& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

uint32_t out_bpp(uint32_t code) { return code == 2 ? 4 : code == 10 || code == 14 ? 2 : 0; }

// Rows of `width` bytes at `stride`, or nullptr when outside memory.
uint8_t* span(uint32_t phys, uint32_t stride, uint64_t width, uint32_t rows) {
  uint64_t bytes = uint64_t(rows - 1) * stride + width;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  return static_cast<uint8_t*>(mempool::phys_to_host(phys, static_cast<uint32_t>(bytes)));
}

// One source plane in memory: sample (x, y) at base + y * stride + x * step.
struct plane_t {
  const uint8_t* base;
  uint32_t stride, step, w, h;
};

uint32_t clampi(int64_t i, uint32_t n) { return uint32_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1)); }

uint8_t clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// The source positions of one axis, computed once per conversion: output
// sample o reads source samples idx[4o .. 4o+3] (already clamped to the
// plane) with the taps of its phase. Bypass reads idx[4o] alone.
void phases(std::vector<uint32_t>& idx, std::vector<uint32_t>& taps, uint32_t n, uint64_t ratio, uint32_t size,
            const uint32_t* table, bool bypass) {
  idx.resize(4 * size_t(n));
  taps.resize(n);
  for (uint32_t o = 0; o < n; o++) {
    uint64_t pos = o * ratio;
    int64_t i = int64_t(pos >> 16);
    if (bypass) {
      idx[4 * o] = clampi(i, size);
      taps[o] = 0;
      continue;
    }
    for (int k = 0; k < 4; k++) idx[4 * o + k] = clampi(i - 1 + k, size);
    taps[o] = table[(pos >> 11) & 31];
  }
}

// Scales a plane to ow x oh one output line at a time: the vertical filter
// over the source columns that the line's samples read, then the horizontal
// filter per output sample. Both from the phase tables; the values are those
// of filtering the whole plane vertically, then horizontally.
class scaler_t {
 public:
  void prepare(const plane_t& s, uint32_t ow, uint32_t oh, uint64_t hr, uint64_t vr, const uint32_t* htab,
               const uint32_t* vtab, bool bypass) {
    s_ = s;
    ow_ = ow;
    bypass_ = bypass;
    phases(hIdx_, hTaps_, ow, hr, s.w, htab, bypass);
    phases(vIdx_, vTaps_, oh, vr, s.h, vtab, bypass);
    if (bypass) return;
    // The columns the horizontal filter reads; all of them unless the plane
    // shrinks by more than the filter's reach.
    used_.assign(s.w, 0);
    for (uint32_t i : hIdx_) used_[i] = 1;
    columns_.clear();
    for (uint32_t x = 0; x < s.w; x++)
      if (used_[x]) columns_.push_back(x);
    column_.resize(s.w);
  }

  // Output line y into out[0 .. ow).
  void line(uint32_t y, uint8_t* out) {
    const uint32_t* vi = &vIdx_[4 * size_t(y)];
    const uint32_t* hi = hIdx_.data();
    if (bypass_) {
      const uint8_t* r = s_.base + size_t(vi[0]) * s_.stride;
      for (uint32_t x = 0; x < ow_; x++) out[x] = r[size_t(hi[4 * x]) * s_.step];
      return;
    }
    const uint32_t t = vTaps_[y];
    const int t0 = t & 0xFF, t1 = (t >> 8) & 0xFF, t2 = (t >> 16) & 0xFF, t3 = t >> 24;
    const uint8_t* r0 = s_.base + size_t(vi[0]) * s_.stride;
    const uint8_t* r1 = s_.base + size_t(vi[1]) * s_.stride;
    const uint8_t* r2 = s_.base + size_t(vi[2]) * s_.stride;
    const uint8_t* r3 = s_.base + size_t(vi[3]) * s_.stride;
    int* c = column_.data();
    if (columns_.size() == s_.w && s_.step == 1) {
      for (uint32_t x = 0; x < s_.w; x++) c[x] = t0 * r0[x] + t1 * r1[x] + t2 * r2[x] + t3 * r3[x];
    } else {
      const size_t step = s_.step;
      for (uint32_t x : columns_) {
        size_t o = x * step;
        c[x] = t0 * r0[o] + t1 * r1[o] + t2 * r2[o] + t3 * r3[o];
      }
    }
    // Taps and source samples are unsigned bytes: every sum is non-negative
    // and below 2^31.
    for (uint32_t x = 0; x < ow_; x++) {
      const uint32_t* i = hi + 4 * size_t(x);
      const uint32_t h = hTaps_[x];
      int acc = int(h & 0xFF) * c[i[0]] + int((h >> 8) & 0xFF) * c[i[1]] + int((h >> 16) & 0xFF) * c[i[2]] +
                int(h >> 24) * c[i[3]];
      out[x] = uint8_t(std::min((acc + 2048) >> 12, 255));
    }
  }

 private:
  plane_t s_ = {};
  uint32_t ow_ = 0;
  bool bypass_ = false;
  std::vector<uint32_t> hIdx_, hTaps_, vIdx_, vTaps_, columns_;
  std::vector<uint8_t> used_;
  std::vector<int> column_;
};

// Kept between conversions, so a conversion allocates nothing once the
// sizes have been seen (the model lock serialises conversions).
struct ite_scratch_t {
  scaler_t scale[3];
  std::vector<uint8_t> lines;
};

ite_scratch_t& scratch() {
  static ite_scratch_t& s = *new ite_scratch_t;  // never destroyed: threads may run at exit
  return s;
}

int coefficient(uint32_t w) { return (w & 0x1000) ? -int(w & 0xFFF) : int(w & 0xFFF); }

// Returns false when the request is refused.
bool convert(model_t& m) {
  const uint32_t* r = m.ite;
  auto reg = [r](uint32_t offset) { return r[offset / 4]; };
  const format_t* f = find_format(reg(IN_FORMAT) & ~0x400u);
  uint32_t w = reg(SRC_SIZE) & 0xFFFF, h = reg(SRC_SIZE) >> 16;
  uint32_t outFormat = reg(OUT_FORMAT), bpp = out_bpp(outFormat);
  uint32_t oh = reg(OUT_HEIGHT), ostride = reg(OUT_STRIDE), ow = bpp ? ostride / bpp : 0;
  bool bypass = reg(UNITY) == 1;
  uint32_t hs = bypass ? 0x10000 : reg(HSCALE), vs = bypass ? 0x10000 : reg(VSCALE);
  if (!f || !bpp || w < 1 || w > 8191 || h < 1 || h > 8191 || ow < 1 || ow > 4095 || oh < 1 || oh > 4095 ||
      hs == 0 || vs == 0) {
    refuse(m, BLOCK_ITE, "geometry or format: in " + std::to_string(reg(IN_FORMAT)) + " " + std::to_string(w) +
                             "x" + std::to_string(h) + " out " + std::to_string(outFormat) + " " +
                             std::to_string(ow) + "x" + std::to_string(oh));
    return false;
  }
  uint32_t cw = (w + f->hdiv - 1) / f->hdiv, ch = (h + f->vdiv - 1) / f->vdiv;
  uint32_t ya = reg(Y_ADDR), ys = reg(Y_STRIDE), ua = reg(CB_ADDR), us = reg(CB_STRIDE), va = reg(CR_ADDR),
           vs_ = reg(CR_STRIDE);
  const uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
  uint8_t* out = span(reg(OUT_ADDR), ostride, uint64_t(ow) * bpp, oh);
  if (f->layout == PACKED) {
    y = u = v = span(ya, ys, uint64_t((w + 1) / 2) * 4, h);
  } else if (f->layout == INTERLEAVED) {
    y = span(ya, ys, w, h);
    u = span(ua, us, uint64_t(cw) * 2 - 1, ch);
    v = span(va, us, uint64_t(cw) * 2 - 1, ch);
  } else {
    y = span(ya, ys, w, h);
    u = span(ua, us, cw, ch);
    v = span(va, vs_, cw, ch);
  }
  if (!y || !u || !v || !out) {
    refuse(m, BLOCK_ITE, "addresses outside memory: Y " + hex(ya) + " Cb " + hex(ua) + " Cr " + hex(va) +
                             " out " + hex(reg(OUT_ADDR)));
    return false;
  }
  plane_t py, pu, pv;
  if (f->layout == PACKED) {
    // Y0 and Y1 two bytes apart in each 4-byte pair, U and V once per pair.
    py = {y + f->y, ys, 2, w, h};
    pu = {y + f->u, ys, 4, cw, ch};
    pv = {y + f->v, ys, 4, cw, ch};
  } else {
    uint32_t step = f->layout == INTERLEAVED ? 2 : 1;
    py = {y, ys, 1, w, h};
    pu = {u, us, step, cw, ch};
    pv = {v, f->layout == INTERLEAVED ? us : vs_, step, cw, ch};
  }
  const uint32_t* tab[6];
  for (int t = 0; t < 6; t++) tab[t] = r + (FILTERS + 128 * t) / 4;
  ite_scratch_t& sc = scratch();
  sc.scale[0].prepare(py, ow, oh, hs, vs, tab[0], tab[1], bypass);
  sc.scale[1].prepare(pu, ow, oh, hs / f->hdiv, vs / f->vdiv, tab[2], tab[3], bypass);
  sc.scale[2].prepare(pv, ow, oh, hs / f->hdiv, vs / f->vdiv, tab[4], tab[5], bypass);
  sc.lines.resize(3 * size_t(ow));
  uint8_t *ly = sc.lines.data(), *lu = ly + ow, *lv = lu + ow;

  int c[9], off[3];
  for (int i = 0; i < 9; i++) c[i] = coefficient(reg(CSC + 4 * i));
  for (int i = 0; i < 3; i++) off[i] = int16_t(reg(CSC + 36 + 4 * i) & 0xFFFF) * 64;
  for (uint32_t j = 0; j < oh; j++) {
    sc.scale[0].line(j, ly);
    sc.scale[1].line(j, lu);
    sc.scale[2].line(j, lv);
    uint8_t* o = out + size_t(j) * ostride;
    for (uint32_t i = 0; i < ow; i++) {
      int Y = ly[i], U = lu[i], V = lv[i];
      uint8_t rgb[3];
      for (int n = 0; n < 3; n++) rgb[n] = clamp8((c[3 * n] * Y + c[3 * n + 1] * U + c[3 * n + 2] * V + off[n] + 512) >> 10);
      if (outFormat == 2) {
        uint8_t px[4] = {rgb[2], rgb[1], rgb[0], 0};
        memcpy(o + 4 * i, px, 4);
      } else {
        uint16_t px = outFormat == 10 ? uint16_t((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3)
                                      : uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3);
        uint8_t b[2] = {uint8_t(px), uint8_t(px >> 8)};
        memcpy(o + 2 * i, b, 2);
      }
    }
  }
  return true;
}

}  // namespace

void ite_write(model_t& m, uint32_t offset, uint32_t value) {
  if (offset == IRQ_STATUS) {  // write 1 to clear
    m.ite[offset / 4] &= ~value;
    return;
  }
  m.ite[offset / 4] = value;
  if (offset != CONTROL || value != CONTROL_START) return;
  if (take_fault(m, BLOCK_ITE, FAULT_NO_COMPLETION)) return;
  if (!convert(m)) return;  // a refused conversion never completes
  m.ite[IRQ_STATUS / 4] |= 1;
  complete(m, BLOCK_ITE);
}

}  // namespace kit::hw::detail
