// The QMF modulation with SSE4.1 vectors: the same products, truncations and
// wrapping sums as the plain form (qmf.cpp), four words at a time. A product
// keeps the top 32 bits of the 64-bit product shifted left (by 1 in Q31, by
// 4 in Q28); sums of those top words wrap in 32 bits and are shifted once,
// which equals summing the shifted products.
#include "qmf.h"

#if defined(__x86_64__) || defined(__i386__)

#include "acodec/aac/internal.h"
#include "x86.h"
#include "common/cpu.h"

namespace aac {

namespace {

using sbr_x86::load;
using sbr_x86::mulhi;
using sbr_x86::store;

// Four of the plain form's rotate (Q28): t = (re + im) c, re' = t + im (s - c),
// im' = t + re (-(c + s)).
SBR_SSE41 inline void rotate4(__m128i r, __m128i i, const int32_t* c, const int32_t* ncs, const int32_t* smc,
                              int32_t* re_out, int32_t* im_out) {
  const __m128i t = mulhi(_mm_add_epi32(r, i), load(c));
  store(re_out, _mm_slli_epi32(_mm_add_epi32(t, mulhi(i, load(smc))), 4));
  store(im_out, _mm_slli_epi32(_mm_add_epi32(t, mulhi(r, load(ncs))), 4));
}

// Rows become columns.
SBR_SSE41 inline void transpose(__m128i* v) {
  const __m128i a = _mm_unpacklo_epi32(v[0], v[1]), b = _mm_unpackhi_epi32(v[0], v[1]);
  const __m128i c = _mm_unpacklo_epi32(v[2], v[3]), d = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(a, c);
  v[1] = _mm_unpackhi_epi64(a, c);
  v[2] = _mm_unpacklo_epi64(b, d);
  v[3] = _mm_unpackhi_epi64(b, d);
}

}  // namespace

SBR_SSE41 void qmf_modulation_sse41(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out) {
  const QmfTwiddles& t = qmf_twiddles();
  for (int n = 0; n < 32; n += 4)
    rotate4(load(re_in + n), load(im_in + n), t.pre[0] + n, t.pre[1] + n, t.pre[2] + n, re_in + n, im_in + n);
  // Stages of 16, 8 and 4 butterflies per block, four at a time.
  for (int s = 0, half = 16; s < 3; s++, half >>= 1) {
    for (int start = 0; start < 32; start += 2 * half)
      for (int j = 0; j < half; j += 4) {
        int32_t *ar = re_in + start + j, *ai = im_in + start + j;
        int32_t *br = ar + half, *bi = ai + half;
        const __m128i xr = load(ar), xi = load(ai), yr = load(br), yi = load(bi);
        store(ar, _mm_add_epi32(xr, yr));
        store(ai, _mm_add_epi32(xi, yi));
        const __m128i dr = _mm_sub_epi32(xr, yr), di = _mm_sub_epi32(xi, yi);
        const __m128i c = load(t.stage_cos[s] + j), sn = load(t.stage_sin[s] + j);
        // (dr + i di)(c - i s)
        store(br, _mm_slli_epi32(_mm_add_epi32(mulhi(dr, c), mulhi(di, sn)), 1));
        store(bi, _mm_slli_epi32(_mm_sub_epi32(mulhi(di, c), mulhi(dr, sn)), 1));
      }
  }
  // The last two stages work within blocks of four words. Blocks 0, 4, 2, 6
  // (then 1, 5, 3, 7) transposed put word e of four blocks in one vector;
  // the butterflies then pair whole vectors, and as the bit-reversed index
  // of word e of block b is 8 rev2(e) + rev3(b), each vector holds four
  // consecutive outputs: no reordering is left for the post-twiddle.
  const __m128i c0 = _mm_set1_epi32(t.fft_cos[0]), s0 = _mm_set1_epi32(t.fft_sin[0]);
  const __m128i c8 = _mm_set1_epi32(t.fft_cos[8]), s8 = _mm_set1_epi32(t.fft_sin[8]);
  for (int group = 0; group < 2; group++) {
    static const int blocks[2][4] = {{0, 4, 2, 6}, {1, 5, 3, 7}};
    __m128i r[4], i[4];
    for (int n = 0; n < 4; n++) {
      r[n] = load(re_in + 4 * blocks[group][n]);
      i[n] = load(im_in + 4 * blocks[group][n]);
    }
    transpose(r);
    transpose(i);
    // Pairs (0, 2) with twiddle 0 and (1, 3) with twiddle 8: (d_r + i d_i)(c - i s).
    for (int j = 0; j < 2; j++) {
      const __m128i c = j ? c8 : c0, sn = j ? s8 : s0;
      const __m128i dr = _mm_sub_epi32(r[j], r[j + 2]), di = _mm_sub_epi32(i[j], i[j + 2]);
      r[j] = _mm_add_epi32(r[j], r[j + 2]);
      i[j] = _mm_add_epi32(i[j], i[j + 2]);
      r[j + 2] = _mm_slli_epi32(_mm_add_epi32(mulhi(dr, c), mulhi(di, sn)), 1);
      i[j + 2] = _mm_slli_epi32(_mm_sub_epi32(mulhi(di, c), mulhi(dr, sn)), 1);
    }
    // Pairs (0, 1) and (2, 3), no twiddle.
    for (int j = 0; j < 4; j += 2) {
      const __m128i sr = _mm_add_epi32(r[j], r[j + 1]), si = _mm_add_epi32(i[j], i[j + 1]);
      r[j + 1] = _mm_sub_epi32(r[j], r[j + 1]);
      i[j + 1] = _mm_sub_epi32(i[j], i[j + 1]);
      r[j] = sr;
      i[j] = si;
    }
    static const int first[4] = {0, 16, 8, 24};  // 8 rev2(e)
    for (int e = 0; e < 4; e++) {
      const int k = first[e] + 4 * group;
      rotate4(r[e], i[e], t.post[0] + k, t.post[1] + k, t.post[2] + k, re_out + k, im_out + k);
    }
  }
}

namespace {

KIT_AVX2 inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KIT_AVX2 inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

KIT_AVX2 inline __m256i mulhi8(__m256i a, __m256i b) {
  const __m256i even = _mm256_mul_epi32(a, b);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

KIT_AVX2 inline void rotate8(__m256i r, __m256i i, const int32_t* c, const int32_t* ncs, const int32_t* smc,
                             int32_t* re_out, int32_t* im_out) {
  const __m256i t = mulhi8(_mm256_add_epi32(r, i), load8(c));
  store8(re_out, _mm256_slli_epi32(_mm256_add_epi32(t, mulhi8(i, load8(smc))), 4));
  store8(im_out, _mm256_slli_epi32(_mm256_add_epi32(t, mulhi8(r, load8(ncs))), 4));
}

// One butterfly of eight pairs: a + b, (a - b)(c - i s).
KIT_AVX2 inline void butterfly8(int32_t* ar, int32_t* ai, int half, const int32_t* c, const int32_t* s) {
  int32_t *br = ar + half, *bi = ai + half;
  const __m256i xr = load8(ar), xi = load8(ai), yr = load8(br), yi = load8(bi);
  store8(ar, _mm256_add_epi32(xr, yr));
  store8(ai, _mm256_add_epi32(xi, yi));
  const __m256i dr = _mm256_sub_epi32(xr, yr), di = _mm256_sub_epi32(xi, yi);
  const __m256i cv = load8(c), sv = load8(s);
  store8(br, _mm256_slli_epi32(_mm256_add_epi32(mulhi8(dr, cv), mulhi8(di, sv)), 1));
  store8(bi, _mm256_slli_epi32(_mm256_sub_epi32(mulhi8(di, cv), mulhi8(dr, sv)), 1));
}

KIT_AVX2 inline void transpose8(__m256i* v) {
  const __m256i a = _mm256_unpacklo_epi32(v[0], v[1]), b = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i c = _mm256_unpacklo_epi32(v[2], v[3]), d = _mm256_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm256_unpacklo_epi64(a, c);
  v[1] = _mm256_unpackhi_epi64(a, c);
  v[2] = _mm256_unpacklo_epi64(b, d);
  v[3] = _mm256_unpackhi_epi64(b, d);
}

}  // namespace

// The SSE4.1 form's steps eight words at a time; the stage of four
// butterflies per block stays four wide, and the two transposed groups of
// the last stages ride in the two halves of each vector.
KIT_AVX2 void qmf_modulation_avx2(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out) {
  const QmfTwiddles& t = qmf_twiddles();
  for (int n = 0; n < 32; n += 8)
    rotate8(load8(re_in + n), load8(im_in + n), t.pre[0] + n, t.pre[1] + n, t.pre[2] + n, re_in + n, im_in + n);
  for (int j = 0; j < 16; j += 8) butterfly8(re_in + j, im_in + j, 16, t.stage_cos[0] + j, t.stage_sin[0] + j);
  for (int start = 0; start < 32; start += 16)
    butterfly8(re_in + start, im_in + start, 8, t.stage_cos[1], t.stage_sin[1]);
  for (int start = 0; start < 32; start += 8) {
    int32_t *ar = re_in + start, *ai = im_in + start, *br = ar + 4, *bi = ai + 4;
    const __m128i xr = load(ar), xi = load(ai), yr = load(br), yi = load(bi);
    store(ar, _mm_add_epi32(xr, yr));
    store(ai, _mm_add_epi32(xi, yi));
    const __m128i dr = _mm_sub_epi32(xr, yr), di = _mm_sub_epi32(xi, yi);
    const __m128i c = load(t.stage_cos[2]), sn = load(t.stage_sin[2]);
    store(br, _mm_slli_epi32(_mm_add_epi32(mulhi(dr, c), mulhi(di, sn)), 1));
    store(bi, _mm_slli_epi32(_mm_sub_epi32(mulhi(di, c), mulhi(dr, sn)), 1));
  }
  static const int blocks[2][4] = {{0, 4, 2, 6}, {1, 5, 3, 7}};
  __m256i r[4], i[4];
  for (int n = 0; n < 4; n++) {
    r[n] = _mm256_inserti128_si256(_mm256_castsi128_si256(load(re_in + 4 * blocks[0][n])),
                                   load(re_in + 4 * blocks[1][n]), 1);
    i[n] = _mm256_inserti128_si256(_mm256_castsi128_si256(load(im_in + 4 * blocks[0][n])),
                                   load(im_in + 4 * blocks[1][n]), 1);
  }
  transpose8(r);
  transpose8(i);
  for (int j = 0; j < 2; j++) {
    const __m256i c = _mm256_set1_epi32(t.fft_cos[8 * j]), sn = _mm256_set1_epi32(t.fft_sin[8 * j]);
    const __m256i dr = _mm256_sub_epi32(r[j], r[j + 2]), di = _mm256_sub_epi32(i[j], i[j + 2]);
    r[j] = _mm256_add_epi32(r[j], r[j + 2]);
    i[j] = _mm256_add_epi32(i[j], i[j + 2]);
    r[j + 2] = _mm256_slli_epi32(_mm256_add_epi32(mulhi8(dr, c), mulhi8(di, sn)), 1);
    i[j + 2] = _mm256_slli_epi32(_mm256_sub_epi32(mulhi8(di, c), mulhi8(dr, sn)), 1);
  }
  for (int j = 0; j < 4; j += 2) {
    const __m256i sr = _mm256_add_epi32(r[j], r[j + 1]), si = _mm256_add_epi32(i[j], i[j + 1]);
    r[j + 1] = _mm256_sub_epi32(r[j], r[j + 1]);
    i[j + 1] = _mm256_sub_epi32(i[j], i[j + 1]);
    r[j] = sr;
    i[j] = si;
  }
  static const int first[4] = {0, 16, 8, 24};
  for (int e = 0; e < 4; e++) {
    const int k = first[e];
    rotate8(r[e], i[e], t.post[0] + k, t.post[1] + k, t.post[2] + k, re_out + k, im_out + k);
  }
}

// Four outputs at a time: the 64-bit sums of the even and the odd lanes
// apart, wrapping as the plain sum does.
SBR_SSE41 void qmf_window_sums_sse41(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out) {
  for (int j = 0; j < 64; j += 4) {
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (int t = 0; t < taps; t++) {
      const __m128i a = load(x[t] + j), b = load(c[t] + j);
      even = _mm_add_epi64(even, _mm_mul_epi32(a, b));
      odd = _mm_add_epi64(odd, _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));
    }
    store(out + j, _mm_slli_epi32(_mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC), 1));
  }
}

// The same with AVX2 vectors: eight outputs at a time.
KIT_AVX2 void qmf_window_sums_avx2(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out) {
  for (int j = 0; j < 64; j += 8) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int t = 0; t < taps; t++) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[t] + j));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c[t] + j));
      even = _mm256_add_epi64(even, _mm256_mul_epi32(a, b));
      odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
    }
    const __m256i top = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_slli_epi32(top, 1));
  }
}

bool qmf_sse41_usable() { return kit::cpu_has(kit::CPU_SSE41); }
bool qmf_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

}  // namespace aac

#else

namespace aac {

void qmf_modulation_sse41(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out) {
  qmf_modulation_plain(re_in, im_in, re_out, im_out);
}
void qmf_window_sums_sse41(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out) {
  qmf_window_sums_plain(x, c, taps, out);
}
void qmf_window_sums_avx2(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out) {
  qmf_window_sums_plain(x, c, taps, out);
}
void qmf_modulation_avx2(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out) {
  qmf_modulation_plain(re_in, im_in, re_out, im_out);
}
bool qmf_sse41_usable() { return false; }
bool qmf_avx2_usable() { return false; }

}  // namespace aac

#endif
