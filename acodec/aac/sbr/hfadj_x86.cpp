// The gains of one QMF slot with SSE4.1 vectors, two bands (four words) at a
// time, giving the plain form's words (hfadj.cpp). The Q14 gain keeps bits 14
// to 45 of the 64-bit product: a logical shift of the 64-bit lane serves, as
// only its low word is kept.
#include "hfadj.h"

#if defined(__x86_64__) || defined(__i386__)

#include "sbrdec.h"
#include "x86.h"

namespace aac {

namespace {

// V with its first two entries again at 512 and 513, so that two bands from
// any index read on without wrapping.
struct NoiseTableRun {
  int32_t v[514][2];
  NoiseTableRun() {
    for (int i = 0; i < 514; i++) {
      v[i][0] = sbr_noise_table[i & 511][0];
      v[i][1] = sbr_noise_table[i & 511][1];
    }
  }
};

}  // namespace

SBR_SSE41 void sbr_apply_gains_sse41(int32_t (*x)[2], int count, const int32_t* G, const int32_t* Q, const int32_t* S,
                                     int index, int sign_re, int sign_im) {
  using namespace sbr_x86;
  static const NoiseTableRun noise;
  // Signs of re, im of band m and of band m + 1.
  const __m128i signs = _mm_setr_epi32(sign_re, sign_im, sign_re, -sign_im);
  int m = 0;
  for (; m + 2 <= count; m += 2) {
    index = (index + 1) & 511;
    const __m128i xv = load(x[m]);
    const __m128i g = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(G + m)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(G + m)));
    const __m128i q = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Q + m)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Q + m)));
    const __m128i s = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(S + m)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(S + m)));
    const __m128i even = _mm_mul_epi32(xv, g);
    const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(xv, 32), _mm_srli_epi64(g, 32));
    const __m128i gained = _mm_blend_epi16(_mm_srli_epi64(even, 14), _mm_slli_epi64(odd, 18), 0xCC);
    const __m128i noisy = _mm_slli_epi32(mulhi(q, load(noise.v[index])), 1);
    const __m128i tone = _mm_sign_epi32(_mm_slli_epi32(s, 14), signs);
    store(x[m], _mm_add_epi32(_mm_add_epi32(gained, noisy), tone));
    index = (index + 1) & 511;
  }
  if (m < count)  // the odd band left (m even: the signs of band 0)
    sbr_apply_gains_plain(x + m, count - m, G + m, Q + m, S + m, index, sign_re, sign_im);
}

}  // namespace aac

#else

namespace aac {

void sbr_apply_gains_sse41(int32_t (*x)[2], int count, const int32_t* G, const int32_t* Q, const int32_t* S, int index,
                           int sign_re, int sign_im) {
  sbr_apply_gains_plain(x, count, G, Q, S, index, sign_re, sign_im);
}

}  // namespace aac

#endif
