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

struct plane_t {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// Copies a plane out of memory: sample (x, y) at base + y * stride + x * step.
plane_t gather(const uint8_t* base, uint32_t stride, uint32_t step, uint32_t w, uint32_t h) {
  plane_t p;
  p.w = w;
  p.h = h;
  p.px.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) p.px[size_t(y) * w + x] = base[size_t(y) * stride + size_t(x) * step];
  return p;
}

// Packed 4:2:2: luma at y, y + 2 of each 4-byte pair; chroma once per pair.
plane_t gather_packed(const uint8_t* base, uint32_t stride, uint32_t w, uint32_t h, uint32_t off, bool luma) {
  plane_t p;
  p.w = luma ? w : (w + 1) / 2;
  p.h = h;
  p.px.resize(size_t(p.w) * h);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < p.w; x++)
      p.px[size_t(y) * p.w + x] = luma ? base[size_t(y) * stride + (x / 2) * 4 + off + (x & 1) * 2]
                                       : base[size_t(y) * stride + size_t(x) * 4 + off];
  return p;
}

uint8_t clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Scales a plane to ow x oh; ratios are 16.16 source steps per output step.
plane_t resample(const plane_t& s, uint32_t ow, uint32_t oh, uint64_t hr, uint64_t vr, const uint32_t* htab,
                 const uint32_t* vtab, bool bypass) {
  plane_t d;
  d.w = ow;
  d.h = oh;
  d.px.resize(size_t(ow) * oh);
  auto clampi = [](int64_t i, uint32_t n) { return uint32_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1)); };
  if (bypass) {
    for (uint32_t y = 0; y < oh; y++) {
      uint32_t sy = clampi(int64_t((y * vr) >> 16), s.h);
      for (uint32_t x = 0; x < ow; x++)
        d.px[size_t(y) * ow + x] = s.px[size_t(sy) * s.w + clampi(int64_t((x * hr) >> 16), s.w)];
    }
    return d;
  }
  std::vector<int> row(s.w);
  for (uint32_t y = 0; y < oh; y++) {
    uint64_t pos = y * vr;
    int64_t i = int64_t(pos >> 16);
    uint32_t taps = vtab[(pos >> 11) & 31];
    const uint8_t* r[4];
    for (int k = 0; k < 4; k++) r[k] = &s.px[size_t(clampi(i - 1 + k, s.h)) * s.w];
    for (uint32_t x = 0; x < s.w; x++) {
      int acc = 0;
      for (int k = 0; k < 4; k++) acc += int((taps >> (8 * k)) & 0xFF) * r[k][x];
      row[x] = acc;
    }
    for (uint32_t x = 0; x < ow; x++) {
      uint64_t p = x * hr;
      int64_t j = int64_t(p >> 16);
      uint32_t t = htab[(p >> 11) & 31];
      int64_t acc = 0;
      for (int k = 0; k < 4; k++) acc += int64_t((t >> (8 * k)) & 0xFF) * row[clampi(j - 1 + k, s.w)];
      d.px[size_t(y) * ow + x] = clamp8(int((acc + 2048) >> 12));
    }
  }
  return d;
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
  plane_t py, pu, pv;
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
  if (f->layout == PACKED) {
    py = gather_packed(y, ys, w, h, f->y, true);
    pu = gather_packed(y, ys, w, h, f->u, false);
    pv = gather_packed(y, ys, w, h, f->v, false);
  } else {
    uint32_t step = f->layout == INTERLEAVED ? 2 : 1;
    py = gather(y, ys, 1, w, h);
    pu = gather(u, us, step, cw, ch);
    pv = gather(v, f->layout == INTERLEAVED ? us : vs_, step, cw, ch);
  }
  const uint32_t* tab[6];
  for (int t = 0; t < 6; t++) tab[t] = r + (FILTERS + 128 * t) / 4;
  plane_t oy = resample(py, ow, oh, hs, vs, tab[0], tab[1], bypass);
  plane_t ou = resample(pu, ow, oh, hs / f->hdiv, vs / f->vdiv, tab[2], tab[3], bypass);
  plane_t ov = resample(pv, ow, oh, hs / f->hdiv, vs / f->vdiv, tab[4], tab[5], bypass);

  int c[9], off[3];
  for (int i = 0; i < 9; i++) c[i] = coefficient(reg(CSC + 4 * i));
  for (int i = 0; i < 3; i++) off[i] = int16_t(reg(CSC + 36 + 4 * i) & 0xFFFF) * 64;
  for (uint32_t j = 0; j < oh; j++) {
    uint8_t* o = out + size_t(j) * ostride;
    for (uint32_t i = 0; i < ow; i++) {
      size_t k = size_t(j) * ow + i;
      int Y = oy.px[k], U = ou.px[k], V = ov.px[k];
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
  raise_irq(m, IRQ_ITE);
}

}  // namespace kit::hw::detail
