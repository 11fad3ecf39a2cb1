// The real forward FFT: an n/2-point complex FFT of the even and odd samples,
// then the split into the n/2 + 1 bins of the real input.
#include "fft.h"

#include <cstdio>
#include <vector>

#include "cfft.h"
#include "tables.h"

// The factorisation the lookup records: 4, 2, 3, 5 and odd numbers from 7 on; a
// factor 2 found after others moves to the front.
static void factor(int n, int* ifac) {
  static const int trial[4] = {4, 2, 3, 5};
  int nl = n, nf = 0, j = 0, ntry = 0;
  while (nl > 1) {
    ntry = j < 4 ? trial[j] : ntry + 2;
    j++;
    while (nl % ntry == 0 && nf < 30) {
      nl /= ntry;
      ifac[2 + nf++] = ntry;
      if (ntry == 2 && nf > 1) {
        for (int i = nf - 1; i > 0; i--) ifac[2 + i] = ifac[1 + i];
        ifac[2] = 2;
      }
    }
    if (nf >= 30) break;
  }
  ifac[0] = n;
  ifac[1] = nf;
}

void venc_fft_init(venc_fft_lookup* lookup, int n) {
  lookup->n = n;
  lookup->twiddle = nullptr;
  for (int& f : lookup->ifac) f = 0;
  if (n < 1) return;
  factor(n, lookup->ifac);
  if (n == 256) {
    lookup->twiddle = venc_fft_twiddle_256;
  } else if (n == 2048) {
    lookup->twiddle = venc_fft_twiddle_2048;
  } else if (n > 1) {
    std::printf("smallft trig table %d not implemented\n", n);
  }
}

void venc_fft_clear(venc_fft_lookup* lookup) { lookup->twiddle = nullptr; }

void venc_fft_forward(const venc_fft_lookup* lookup, const int32_t* in, int64_t* out) {
  const int n = lookup->n;
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  if (!lookup->twiddle) {
    for (int i = 0; i < n; i++) out[i] = 0;
    return;
  }
  const int k = n / 2;
  int bits = 0;
  while ((1 << bits) < k) bits++;
  int64_t stack[2 * 1024];
  std::vector<int64_t> heap;
  int64_t* z = stack;
  if (n > 2 * 1024) {
    heap.resize(n);
    z = heap.data();
  }
  for (int t = 0; t < k; t++) {
    const int r = venc_bitrev(t, bits);
    z[2 * r] = in[2 * t];
    z[2 * r + 1] = in[2 * t + 1];
  }
  const int32_t* tw = lookup->twiddle;
  venc_cfft(z, k, tw, 2);

  // X[j] = (E - i W O) / 2 with E = Z[j] + conj(Z[k - j]),
  // O = Z[j] - conj(Z[k - j]), W = exp(-2pi i j / n).
  out[0] = z[0] + z[1];
  out[n - 1] = z[0] - z[1];
  for (int j = 1; j < k; j++) {
    const int64_t ar = z[2 * j], ai = z[2 * j + 1];
    const int64_t br = z[2 * (k - j)], bi = z[2 * (k - j) + 1];
    const int64_t er = ar + br, ei = ai - bi, orr = ar - br, oi = ai + bi;
    const int32_t c = tw[2 * j], s = tw[2 * j + 1];
    const int64_t wo_r = venc_rot_q23(orr, c, oi, s);   // Re(W O)
    const int64_t wo_i = venc_rot_q23(orr, s, -oi, c);  // Im(W O)
    out[2 * j - 1] = (er + wo_i) >> 1;
    out[2 * j] = (ei - wo_r) >> 1;
  }
}
