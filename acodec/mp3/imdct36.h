// The 18-input IMDCT of layer III's long blocks, shared by the plain form
// (layer3.cpp) and the vector one (hybrid_x86.cpp): T is one value or
// several subbands side by side, and Mul::mul(x, c) forms (x c) >> 23 for a
// Q23 coefficient c, each lane as the one value would.
#pragma once

#include <cstdint>

namespace mp3 {

struct Imdct36Tables {
  int32_t pre18[18];   // DCT-IV of 18 through a DCT-II: 1 / (2 cos((n + 1/2) pi / 36))
  int32_t odd18[9];    // the DCT-II's odd half: 1 / (2 cos((2n + 1) pi / 36))
  int32_t cos9[9][9];  // DCT-II of 9: cos((2n + 1) k pi / 18)
};

// y[k] = sum x[n] cos((2n + 1) k pi / 18), k = 0..8 (products in Q23).
template <class Mul, class T>
[[gnu::always_inline]] inline void dct2_9(const T* x, T* y, const int32_t (*c)[9]) {
  y[0] = x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6] + x[7] + x[8];
  for (int k = 1; k < 9; k++) {
    T sum = x[0] - x[0];
    for (int n = 0; n < 9; n++) sum += Mul::mul(x[n], c[k][n]);
    y[k] = sum;
  }
}

// 36 outputs of the 18-input IMDCT through a DCT-IV of 18, itself a DCT-II
// of the inputs scaled by 1 / (2 cos((n + 1/2) pi / 36)) (X[k] = D[k] +
// D[k + 1]), the DCT-II split into two of 9 (Lee).
template <class Mul, class T>
[[gnu::always_inline]] inline void imdct36(const T* in, T* y, const Imdct36Tables& t) {
  T x[18];
  for (int n = 0; n < 18; n++) x[n] = Mul::mul(in[n], t.pre18[n]);
  T g[9], h[9], G[9], H[9];
  for (int n = 0; n < 9; n++) {
    g[n] = x[n] + x[17 - n];
    h[n] = Mul::mul(x[n] - x[17 - n], t.odd18[n]);
  }
  dct2_9<Mul>(g, G, t.cos9);
  dct2_9<Mul>(h, H, t.cos9);
  T d[19];
  for (int k = 0; k < 9; k++) {
    d[2 * k] = G[k];
    d[2 * k + 1] = k < 8 ? H[k] + H[k + 1] : H[k];
  }
  d[18] = d[0] - d[0];
  T z[18];
  for (int k = 0; k < 18; k++) z[k] = d[k] + d[k + 1];
  // Summed again rather than copied: a block copy of vectors is slow.
  for (int i = 0; i < 9; i++) y[i] = d[9 + i] + d[10 + i];
  for (int i = 9; i < 27; i++) y[i] = -z[26 - i];
  for (int i = 27; i < 36; i++) y[i] = -z[i - 27];
}

// The tables, and the largest input magnitude with which no value of the
// transform (nor its windowed products) leaves 32 bits.
const Imdct36Tables& imdct36_tables();
int32_t imdct36_bound();

// The vector form: eight long-block subbands sb0 .. sb0 + 7 through the
// IMDCT, the window and the overlap in 32-bit lanes, as long_blocks_lanes in
// layer3.cpp does in 64-bit ones. Only for inputs of magnitude at most
// `bound`, with which no value of the transform leaves 32 bits: with any
// input beyond it, answers false and changes nothing.
bool long_blocks_avx2(const int32_t* xr, int sb0, const int32_t* window, int32_t (*overlap)[18], int32_t (*out)[32],
                      const Imdct36Tables& t, int32_t bound);
bool long_blocks_avx2_usable();

}  // namespace mp3
