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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    {0, 2, 2, PLANAR, 0, 0, 0},   {2, 2, 2, INTERLEAVED, 0, 0, 0}, {3, 2, 2, INTERLEAVED, 0, 0, 0},
    {4, 2, 1, PLANAR, 0, 0, 0},   {8, 4, 1, PLANAR, 0, 0, 0},      {12, 1, 1, PLANAR, 0, 0, 0},
    {100, 2, 1, PACKED, 0, 1, 3}, {116, 2, 1, PACKED, 1, 0, 2},    {68, 2, 1, PACKED, 0, 3, 1},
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
// plane) with taps[4o .. 4o+3], the taps of its phase. Bypass reads idx[4o]
// alone. Returns the largest unclamped index i (the sample at o * ratio).
uint32_t phases(std::vector<uint32_t>& idx, std::vector<int32_t>& taps, uint32_t n, uint64_t ratio, uint32_t size,
                const uint32_t* table, bool bypass) {
  idx.resize(4 * size_t(n));
  taps.resize(4 * size_t(n));
  uint64_t last = 0;
  for (uint32_t o = 0; o < n; o++) {
    uint64_t pos = o * ratio;
    int64_t i = int64_t(pos >> 16);
    last = uint64_t(i);
    uint32_t t = bypass ? 0 : table[(pos >> 11) & 31];
    for (int k = 0; k < 4; k++) {
      idx[4 * o + k] = clampi(bypass ? i : i - 1 + k, size);
      taps[4 * o + k] = int32_t((t >> (8 * k)) & 0xFF);
    }
  }
  return uint32_t(std::min<uint64_t>(last, 0xFFFFFFFFu));
}

// Scales a plane to ow x oh one output line at a time: the vertical filter
// over the source columns that the line's samples read, then the horizontal
// filter per output sample. Both from the phase tables; the values are those
// of filtering the whole plane vertically, then horizontally (exact integer
// sums, so the order of the terms does not matter).
//
// The vertical sums go into a column line with one sample of edge padding
// on the left and two on the right, so that a horizontal tap never needs its
// index clamped: output sample o reads padded columns base[o] .. base[o]+3.
// When every phase's taps sum to at most 257, a vertical sum of bytes fits
// 16 bits, and the vertical filter runs on 16-bit lanes.
class scaler_t {
 public:
  void prepare(const plane_t& s, uint32_t ow, uint32_t oh, uint64_t hr, uint64_t vr, const uint32_t* htab,
               const uint32_t* vtab, bool bypass) {
    s_ = s;
    ow_ = ow;
    bypass_ = bypass;
    uint32_t lastH = phases(hIdx_, hTaps_, ow, hr, s.w, htab, bypass);
    phases(vIdx_, vTaps_, oh, vr, s.h, vtab, bypass);
    if (bypass) return;
    // Padded reads stand for the clamped ones while no sample lies past the
    // last column; otherwise the clamped indices are read as they are.
    padded_ = lastH < s.w;
    int32_t most = 0;
    for (uint32_t o = 0; o < oh; o++)
      most = std::max(most, vTaps_[4 * o] + vTaps_[4 * o + 1] + vTaps_[4 * o + 2] + vTaps_[4 * o + 3]);
    narrow_ = most <= 257;
    // Below 128 a vertical sum fits a signed 16-bit lane: the horizontal
    // filter then multiplies and adds pairs of lanes.
    pairs_ = padded_ && most <= 128;
    if (pairs_) {
      hTaps16_.assign(hTaps_.begin(), hTaps_.end());
      base_.resize(ow);
      for (uint32_t o = 0; o < ow; o++) base_[o] = hIdx_[4 * o + 1];  // padded column of i - 1
      column16s_.resize(size_t(s.w) + 3);
    }
    // The columns the horizontal filter reads; all of them unless the plane
    // shrinks by more than the filter's reach.
    used_.assign(s.w, 0);
    for (uint32_t i : hIdx_) used_[i] = 1;
    columns_.clear();
    for (uint32_t x = 0; x < s.w; x++)
      if (used_[x]) columns_.push_back(x);
    dense_ = columns_.size() == s.w;
    column_.resize(size_t(s.w) + 3);
    column16_.resize(size_t(s.w) + 3);
  }

  // Output line y into out[0 .. ow).
  void line(uint32_t y, uint8_t* out) {
    const uint32_t* vi = &vIdx_[4 * size_t(y)];
    if (bypass_) {
      const uint32_t* hi = hIdx_.data();
      const uint8_t* r = s_.base + size_t(vi[0]) * s_.stride;
      for (uint32_t x = 0; x < ow_; x++) out[x] = r[size_t(hi[4 * x]) * s_.step];
      return;
    }
    const int32_t* t = &vTaps_[4 * size_t(y)];
    const uint8_t* r[4];
    for (int k = 0; k < 4; k++) r[k] = s_.base + size_t(vi[k]) * s_.stride;
    if (pairs_) {
      vertical(column16s_.data(), r, t);
      horizontal_pairs(out);
    } else if (narrow_) {
      vertical(column16_.data(), r, t);
      horizontal(column16_.data(), out);
    } else {
      vertical(column_.data(), r, t);
      horizontal(column_.data(), out);
    }
  }

 private:
  // Vertical sums of the used columns into c[1 + x], edges padded.
  template <class T>
  void vertical(T* c, const uint8_t* const* r, const int32_t* t) {
    T* __restrict d = c + 1;
    const uint32_t w = s_.w;
    if (dense_ && s_.step == 1) {
      dense<T, 1>(d, r, t, w);
    } else if (dense_ && s_.step == 2) {
      dense<T, 2>(d, r, t, w);
    } else {
      const int t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
      const size_t step = s_.step;
      for (uint32_t x : columns_) {
        size_t o = x * step;
        d[x] = T(t0 * r[0][o] + t1 * r[1][o] + t2 * r[2][o] + t3 * r[3][o]);
      }
    }
    c[0] = d[0];
    d[w] = d[w + 1] = d[w - 1];
  }

  // Every column, samples `step` bytes apart: a loop on vector lanes.
  template <class T, size_t step>
  static void dense(T* __restrict d, const uint8_t* const* r, const int32_t* t, uint32_t w) {
    const int t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    const uint8_t* __restrict r0 = r[0], * __restrict r1 = r[1], * __restrict r2 = r[2], * __restrict r3 = r[3];
    uint32_t x = 0;
#ifdef __SSE2__
    // Eight columns at a time on 16-bit lanes. Taps and samples are unsigned
    // and a 16-bit column's sum is below 2^16, so products and sums taken
    // modulo 2^16 are exact. With step 2 the load reaches the byte after the
    // last sample read, so the last column is left to the loop below.
    if constexpr (sizeof(T) == 2) {
      const __m128i k0 = _mm_set1_epi16(int16_t(t0)), k1 = _mm_set1_epi16(int16_t(t1));
      const __m128i k2 = _mm_set1_epi16(int16_t(t2)), k3 = _mm_set1_epi16(int16_t(t3));
      const __m128i zero = _mm_setzero_si128(), even = _mm_set1_epi16(0xFF);
      auto lanes = [&](const uint8_t* p) {
        if constexpr (step == 1) return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        else return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), even);
      };
      const uint32_t end = step == 1 ? w : (w > 0 ? w - 1 : 0);
      for (; x + 8 <= end; x += 8) {
        const size_t o = step * x;
        __m128i s = _mm_add_epi16(_mm_mullo_epi16(lanes(r0 + o), k0), _mm_mullo_epi16(lanes(r1 + o), k1));
        s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(lanes(r2 + o), k2), _mm_mullo_epi16(lanes(r3 + o), k3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), s);
      }
    }
#endif
    for (; x < w; x++) d[x] = T(t0 * r0[step * x] + t1 * r1[step * x] + t2 * r2[step * x] + t3 * r3[step * x]);
  }

  // Taps and source samples are unsigned bytes: every sum is non-negative
  // and below 2^31.
  template <class T>
  void horizontal(const T* c, uint8_t* out) {
    const int32_t* h = hTaps_.data();
    const uint32_t* hi = hIdx_.data();
    const uint32_t ow = ow_;
    if (padded_) {
      // Padded column of source index j is j + 1; the first tap reads i - 1.
      for (uint32_t x = 0; x < ow; x++, h += 4, hi += 4) {
        const T* p = c + (hi[1] + 1) - 1;
        int acc = h[0] * p[0] + h[1] * p[1] + h[2] * p[2] + h[3] * p[3];
        out[x] = uint8_t(std::min((acc + 2048) >> 12, 255));
      }
      return;
    }
    c++;
    for (uint32_t x = 0; x < ow; x++, h += 4, hi += 4) {
      int acc = h[0] * c[hi[0]] + h[1] * c[hi[1]] + h[2] * c[hi[2]] + h[3] * c[hi[3]];
      out[x] = uint8_t(std::min((acc + 2048) >> 12, 255));
    }
  }

  // The horizontal filter on 16-bit columns: each output's four columns
  // and four taps multiplied and added as two pairs, four outputs at a time.
  void horizontal_pairs(uint8_t* out) {
    const int16_t* c = column16s_.data();
    const int16_t* h = hTaps16_.data();
    const uint32_t* b = base_.data();
    const uint32_t ow = ow_;
    uint32_t x = 0;
#ifdef __SSE2__
    const __m128i round = _mm_set1_epi32(2048);
    auto four = [c](uint32_t i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i)); };
    for (; x + 4 <= ow; x += 4) {
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi64(four(b[x]), four(b[x + 1])),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4 * x)));
      __m128i hi = _mm_madd_epi16(_mm_unpacklo_epi64(four(b[x + 2]), four(b[x + 3])),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4 * x + 8)));
      __m128 l = _mm_castsi128_ps(lo), u = _mm_castsi128_ps(hi);
      __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, u, _MM_SHUFFLE(2, 0, 2, 0))),
                                  _mm_castps_si128(_mm_shuffle_ps(l, u, _MM_SHUFFLE(3, 1, 3, 1))));
      __m128i v = _mm_srai_epi32(_mm_add_epi32(sum, round), 12);
      v = _mm_packs_epi32(v, v);
      int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));  // min(v, 255); v is never negative
      memcpy(out + x, &px, 4);
    }
#endif
    for (; x < ow; x++) {
      const int16_t* p = c + b[x];
      const int16_t* t = h + 4 * size_t(x);
      int acc = t[0] * p[0] + t[1] * p[1] + t[2] * p[2] + t[3] * p[3];
      out[x] = uint8_t(std::min((acc + 2048) >> 12, 255));
    }
  }

  plane_t s_ = {};
  uint32_t ow_ = 0;
  bool bypass_ = false, padded_ = false, narrow_ = false, pairs_ = false, dense_ = false;
  std::vector<uint32_t> hIdx_, vIdx_, columns_;
  std::vector<int32_t> hTaps_, vTaps_;
  std::vector<uint8_t> used_;
  std::vector<int32_t> column_;
  std::vector<uint16_t> column16_;
  std::vector<int16_t> column16s_, hTaps16_;
  std::vector<uint32_t> base_;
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

// One colour channel of a line: clamp8((cy Y + cu U + cv V + k) >> 10).
void channel(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t n, const int* c, int k) {
  uint32_t i = 0;
#ifdef __SSE2__
  // Coefficients are 13-bit sign-magnitude: they fit 16-bit lanes, and the
  // products of a pair of them with bytes add up in 32 bits.
  const __m128i cyu = _mm_set1_epi32(int32_t(uint16_t(c[0]) | uint32_t(uint16_t(c[1])) << 16));
  const __m128i cv0 = _mm_set1_epi32(uint16_t(c[2]));
  const __m128i kk = _mm_set1_epi32(k), zero = _mm_setzero_si128();
  auto bytes = [zero](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  for (; i + 8 <= n; i += 8) {
    __m128i Y = bytes(y + i), U = bytes(u + i), V = bytes(v + i);
    __m128i lo =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(Y, U), cyu), _mm_madd_epi16(_mm_unpacklo_epi16(V, zero), cv0));
    __m128i hi =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(Y, U), cyu), _mm_madd_epi16(_mm_unpackhi_epi16(V, zero), cv0));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, kk), 10);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, kk), 10);
    __m128i w = _mm_packs_epi32(lo, hi);  // saturating, so the clamp below is unchanged
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w, w));
  }
#endif
  for (; i < n; i++) out[i] = clamp8((c[0] * y[i] + c[1] * u[i] + c[2] * v[i] + k) >> 10);
}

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
  if (!f || !bpp || w < 1 || w > 8191 || h < 1 || h > 8191 || ow < 1 || ow > 4095 || oh < 1 || oh > 4095 || hs == 0 ||
      vs == 0) {
    refuse(m, BLOCK_ITE,
           "geometry or format: in " + std::to_string(reg(IN_FORMAT)) + " " + std::to_string(w) + "x" +
               std::to_string(h) + " out " + std::to_string(outFormat) + " " + std::to_string(ow) + "x" +
               std::to_string(oh));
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
    refuse(
        m, BLOCK_ITE,
        "addresses outside memory: Y " + hex(ya) + " Cb " + hex(ua) + " Cr " + hex(va) + " out " + hex(reg(OUT_ADDR)));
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
  sc.lines.resize(6 * size_t(ow));
  uint8_t *ly = sc.lines.data(), *lu = ly + ow, *lv = lu + ow, *lrgb = lv + ow;

  int c[9], off[3];
  for (int i = 0; i < 9; i++) c[i] = coefficient(reg(CSC + 4 * i));
  for (int i = 0; i < 3; i++) off[i] = int16_t(reg(CSC + 36 + 4 * i) & 0xFFFF) * 64;
  for (uint32_t j = 0; j < oh; j++) {
    sc.scale[0].line(j, ly);
    sc.scale[1].line(j, lu);
    sc.scale[2].line(j, lv);
    uint8_t* o = out + size_t(j) * ostride;
    for (int n = 0; n < 3; n++) channel(lrgb + size_t(n) * ow, ly, lu, lv, ow, c + 3 * n, off[n] + 512);
    const uint8_t *R = lrgb, *G = R + ow, *B = G + ow;
    if (outFormat == 2) {
      for (uint32_t i = 0; i < ow; i++) {
        uint8_t px[4] = {B[i], G[i], R[i], 0};
        memcpy(o + 4 * i, px, 4);
      }
    } else {
      const int rs = outFormat == 10 ? 11 : 10, gs = outFormat == 10 ? 2 : 3;
      for (uint32_t i = 0; i < ow; i++) {
        uint16_t px = uint16_t((R[i] >> 3) << rs | (G[i] >> gs) << 5 | B[i] >> 3);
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
