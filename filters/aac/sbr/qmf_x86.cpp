// The QMF modulation with SSE4.1 vectors: the same products, truncations and
// wrapping sums as the plain form (qmf.cpp), four words at a time. A product
// keeps the top 32 bits of the 64-bit product shifted left (by 1 in Q31, by
// 4 in Q28); sums of those top words wrap in 32 bits and are shifted once,
// which equals summing the shifted products.
#include "qmf.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "filters/aac/internal.h"

#define QMF_SSE41 __attribute__((target("sse4.1")))

namespace aac {

namespace {

QMF_SSE41 inline __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QMF_SSE41 inline void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The top words of the four products a x b, lane by lane.
QMF_SSE41 inline __m128i mulhi(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epi32(a, b);
    const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
}

// Four of the plain form's rotate (Q28): t = (re + im) c, re' = t + im (s - c),
// im' = t + re (-(c + s)).
QMF_SSE41 inline void rotate4(int32_t* re, int32_t* im, const int32_t* c, const int32_t* ncs, const int32_t* smc,
                              int32_t* re_out, int32_t* im_out)
{
    const __m128i r = load(re), i = load(im);
    const __m128i t = mulhi(_mm_add_epi32(r, i), load(c));
    store(re_out, _mm_slli_epi32(_mm_add_epi32(t, mulhi(i, load(smc))), 4));
    store(im_out, _mm_slli_epi32(_mm_add_epi32(t, mulhi(r, load(ncs))), 4));
}

}  // namespace

QMF_SSE41 void qmf_modulation_sse41(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out)
{
    const QmfTwiddles& t = qmf_twiddles();
    for (int n = 0; n < 32; n += 4)
        rotate4(re_in + n, im_in + n, t.pre[0] + n, t.pre[1] + n, t.pre[2] + n, re_in + n, im_in + n);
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
    // Two butterflies per block (twiddles 0 and 8), then one.
    for (int start = 0; start < 32; start += 4)
        for (int j = 0; j < 2; j++) {
            int a = start + j, b = a + 2;
            int32_t xr = re_in[a], xi = im_in[a], yr = re_in[b], yi = im_in[b];
            re_in[a] = wrap_add(xr, yr);
            im_in[a] = wrap_add(xi, yi);
            int32_t dr = wrap_sub(xr, yr), di = wrap_sub(xi, yi);
            int32_t c = t.fft_cos[8 * j], s = t.fft_sin[8 * j];
            re_in[b] = wrap_add(mul_q31(dr, c), mul_q31(di, s));
            im_in[b] = wrap_sub(mul_q31(di, c), mul_q31(dr, s));
        }
    for (int a = 0; a < 32; a += 2) {
        int32_t xr = re_in[a], xi = im_in[a], yr = re_in[a + 1], yi = im_in[a + 1];
        re_in[a] = wrap_add(xr, yr);
        im_in[a] = wrap_add(xi, yi);
        re_in[a + 1] = wrap_sub(xr, yr);
        im_in[a + 1] = wrap_sub(xi, yi);
    }
    alignas(16) int32_t re[32], im[32];
    for (int k = 0; k < 32; k++) {
        re[k] = re_in[t.bit_reverse[k]];
        im[k] = im_in[t.bit_reverse[k]];
    }
    for (int k = 0; k < 32; k += 4)
        rotate4(re + k, im + k, t.post[0] + k, t.post[1] + k, t.post[2] + k, re_out + k, im_out + k);
}

// Four outputs at a time: the 64-bit sums of the even and the odd lanes
// apart, wrapping as the plain sum does.
QMF_SSE41 void qmf_window_sums_sse41(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out)
{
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

bool qmf_sse41_usable() { return __builtin_cpu_supports("sse4.1"); }

}  // namespace aac

#else

namespace aac {

void qmf_modulation_sse41(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out)
{
    qmf_modulation_plain(re_in, im_in, re_out, im_out);
}
void qmf_window_sums_sse41(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out)
{
    qmf_window_sums_plain(x, c, taps, out);
}
bool qmf_sse41_usable() { return false; }

}  // namespace aac

#endif
