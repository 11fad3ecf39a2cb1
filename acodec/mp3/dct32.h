// The synthesis' 32-point DCT, shared by the plain form (synth.cpp) and the
// vector one (synth_x86.cpp).
#pragma once

#include <cstdint>

namespace mp3 {

// X[k] = sum x[n] cos((2n + 1) k pi / 2N), in place (Lee's recursion); T is
// one value or several side by side, Mul::mul(x, c) their (x c) >> 23.
template <int N, class Mul, class T>
[[gnu::always_inline]] inline void dct(T* x, const int32_t* c) {
  if constexpr (N == 1) {
    (void)x;
    (void)c;
  } else {
    T g[N / 2], h[N / 2];
    for (int n = 0; n < N / 2; n++) {
      g[n] = x[n] + x[N - 1 - n];
      h[n] = Mul::mul(x[n] - x[N - 1 - n], c[n]);
    }
    dct<N / 2, Mul>(g, c + N / 2);
    dct<N / 2, Mul>(h, c + N / 2);
    for (int k = 0; k < N / 2 - 1; k++) {
      x[2 * k] = g[k];
      x[2 * k + 1] = h[k] + h[k + 1];
    }
    x[N - 2] = g[N / 2 - 1];
    x[N - 1] = h[N / 2 - 1];
  }
}

// The DCT's coefficients, 1 / (2 cos((2n + 1) pi / (2N))) in Q23 for N = 32,
// 16, 8, 4, 2, one after another; and the largest input magnitude with
// which none of its values leaves 32 bits.
const int32_t* dct32_coefficients();
int32_t dct32_bound();

// The V vectors of `count` (1 to 8) steps, one step a 32-bit lane of AVX2:
// v_vectors' values, for inputs of magnitude at most dct32_bound(): with any
// input beyond it, answers false and changes nothing.
bool v_vectors_avx2(const int32_t (*samples)[32], int count, int32_t (*v)[64]);
bool v_vectors_avx2_usable();

}  // namespace mp3
