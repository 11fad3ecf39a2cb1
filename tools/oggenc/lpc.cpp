// Linear prediction: autocorrelation, Levinson-Durbin, bandwidth damping.
#include "lpc.h"

#include <vector>

namespace {

const int64_t kOne = int64_t{1} << 30;  // 1.0 in Q30

int64_t mul_q30(int64_t a, int64_t b) { return static_cast<int64_t>((static_cast<__int128>(a) * b) >> 30); }

}  // namespace

void venc_lpc_from_data(const int32_t* data, venc_lpc_coeff* lpc, int n, int m) {
  // Lags as sums of Q30 products in 64 bits (a 32-bit sum overflows on any
  // loud stretch), then normalised so that lag 0 is 1.0: the recursion only
  // depends on their ratios.
  std::vector<int64_t> aut(m + 1);
  for (int j = 0; j <= m; j++) {
    int64_t d = 0;
    for (int i = j; i < n; i++) d += (static_cast<int64_t>(data[i]) * data[i - j]) >> 30;
    aut[j] = d;
  }
  for (int j = 0; j < m; j++) lpc[j] = 0;
  if (aut[0] <= 0) return;  // silence: no prediction
  const int64_t lag0 = aut[0];
  for (int j = 0; j <= m; j++) aut[j] = static_cast<int64_t>(static_cast<__int128>(aut[j]) * kOne / lag0);

  int64_t error = aut[0];
  for (int i = 0; i < m; i++) {
    if (error <= 0) break;  // the rest stay 0
    int64_t num = -aut[i + 1];
    for (int j = 0; j < i; j++) num -= mul_q30(lpc[j], aut[i - j]);
    __int128 r = static_cast<__int128>(num) * kOne / error;
    // |r| <= 1 for a true autocorrelation; rounding can step past it.
    if (r > kOne) r = kOne;
    if (r < -kOne) r = -kOne;
    const int64_t rr = static_cast<int64_t>(r);
    lpc[i] = rr;
    int j = 0;
    for (; j < i / 2; j++) {
      const int64_t tmp = lpc[j];
      lpc[j] += mul_q30(rr, lpc[i - 1 - j]);
      lpc[i - 1 - j] += mul_q30(rr, tmp);
    }
    if (i & 1) lpc[j] += mul_q30(lpc[j], rr);
    error = mul_q30(error, kOne - mul_q30(rr, rr));
  }

  // Damp by 0.99^(j+1) so that the extrapolation decays.
  const int64_t g = 0x3F5C28F5;  // 0.99 in Q30
  int64_t damp = g;
  for (int j = 0; j < m; j++) {
    lpc[j] = mul_q30(lpc[j], damp);
    damp = mul_q30(damp, g);
  }
}

void venc_lpc_predict(const venc_lpc_coeff* coeff, const int32_t* prime, int m, int32_t* data, long n) {
  std::vector<int64_t> work(m + n);
  for (int i = 0; i < m; i++) work[i] = prime ? prime[i] : 0;
  for (long i = 0; i < n; i++) {
    __int128 y = 0;
    for (int j = 0; j < m; j++) y -= static_cast<__int128>(work[i + j]) * coeff[m - 1 - j];
    int64_t v = static_cast<int64_t>(y >> 30);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    work[m + i] = v;
    data[i] = static_cast<int32_t>(v);
  }
}
