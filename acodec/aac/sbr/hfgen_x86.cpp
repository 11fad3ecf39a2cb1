// The patching of a band with SSE4.1 vectors, a slot at a time: the products
// of a0 with the slot before and of a1 with the one before that share one
// vector, real and imaginary parts of each in its two lanes. A Q28 product
// keeps bits 28 to 59: a logical 64-bit shift serves, as only the low word
// is kept.
#include "hfgen.h"

#if defined(__x86_64__) || defined(__i386__)

#include "x86.h"

namespace aac {

namespace {

// The four Q28 products a x b, lane by lane, where b's odd lanes repeat its
// even ones.
SBR_SSE41 inline __m128i mul28_pairs(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epi32(a, b);
  const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), b);
  return _mm_blend_epi16(_mm_srli_epi64(even, 28), _mm_slli_epi64(odd, 4), 0xCC);
}

SBR_SSE41 inline __m128i load_pair(const int32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

SBR_SSE41 void sbr_patch_band_sse41(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count,
                                    const int32_t* a) {
  const __m128i re_coefficients = _mm_setr_epi32(a[0], a[0], a[2], a[2]);
  const __m128i im_coefficients = _mm_setr_epi32(a[1], a[1], a[3], a[3]);
  const __m128i signs = _mm_setr_epi32(-1, 1, -1, 1);
  for (int l = 0; l < count; l++) {
    // x1 re, x1 im, x2 re, x2 im, and the same with each pair swapped.
    const __m128i x = _mm_unpacklo_epi64(load_pair(low[l - 1][p]), load_pair(low[l - 2][p]));
    const __m128i swapped = _mm_shuffle_epi32(x, 0xB1);
    const __m128i sums =
        _mm_add_epi32(mul28_pairs(x, re_coefficients), _mm_sign_epi32(mul28_pairs(swapped, im_coefficients), signs));
    const __m128i both = _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(high[l][k]), _mm_add_epi32(both, load_pair(low[l][p])));
  }
}

}  // namespace aac

#else

namespace aac {

void sbr_patch_band_sse41(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count,
                          const int32_t* a) {
  sbr_patch_band_plain(low, high, k, p, count, a);
}

}  // namespace aac

#endif
