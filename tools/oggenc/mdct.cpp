// The forward MDCT as a DCT-IV of the folded block, the DCT-IV through an
// n/4-point complex FFT between a pre- and a post-rotation.
#include "mdct.h"

#include <vector>

#include "cfft.h"
#include "debug.h"
#include "tables.h"

void mdct_init(venc_mdct_lookup* lookup, int n) {
  int log2n = 0;
  for (int v = n; v > 1; v >>= 1) log2n++;
  lookup->n = n;
  lookup->log2n = log2n;
  lookup->trig = nullptr;
  lookup->bitrev = nullptr;
  lookup->scale = (1 << 25) / 128;
  if (n >= 128 && n <= 4096 && n == (1 << log2n)) {
    lookup->trig = venc_mdct_trig[log2n - 7];
    lookup->bitrev = venc_mdct_bitrev[log2n - 7];
    lookup->scale = (1 << 25) / n;
  } else {
    VENC_MSGF("mdct_init trig table size %d not implemented\n", n);
  }
}

void mdct_clear(venc_mdct_lookup* lookup) {
  lookup->trig = nullptr;
  lookup->bitrev = nullptr;
}

void mdct_forward(const venc_mdct_lookup* lookup, const int32_t* in, int32_t* out) {
  const int n = lookup->n, m = n / 2, k = n / 4;
  if (!lookup->trig) {
    for (int i = 0; i < m; i++) out[i] = 0;
    return;
  }
  const int32_t* pre = lookup->trig;
  const int32_t* post = pre + n / 2;
  const int32_t* tw = post + n / 2;

  // Fold the four quarters (a, b, c, d) into (-c' - d, a - b'), ' reversed,
  // pair the folded values from both ends, rotate and store bit-reversed.
  int64_t stack[2 * 1024];
  std::vector<int64_t> heap;
  int64_t* z = stack;
  if (2 * k > 2 * 1024) {
    heap.resize(2 * k);
    z = heap.data();
  }
  auto fold = [&](int j) -> int64_t {
    if (j < m / 2) return -static_cast<int64_t>(in[3 * m / 2 - 1 - j]) - in[3 * m / 2 + j];
    return static_cast<int64_t>(in[j - m / 2]) - in[3 * m / 2 - 1 - j];
  };
  for (int t = 0; t < k; t++) {
    const int64_t re = fold(2 * t), im = fold(m - 1 - 2 * t);
    const int32_t c = pre[2 * t], s = pre[2 * t + 1];
    const int r = lookup->bitrev[t];
    z[2 * r] = venc_rot_q23(re, c, im, s);
    z[2 * r + 1] = venc_rot_q23(re, s, -im, c);
  }
  venc_cfft(z, k, tw, 1);

  // Post-rotation; the 1/k of the scale 4/n is a rounding shift.
  const int shift = lookup->log2n - 2;
  const int64_t round = int64_t{1} << (shift - 1);
  for (int t = 0; t < k; t++) {
    const int32_t c = post[2 * t], s = post[2 * t + 1];
    const int64_t yr = venc_rot_q23(z[2 * t], c, z[2 * t + 1], s);
    const int64_t yi = venc_rot_q23(z[2 * t], s, -z[2 * t + 1], c);
    out[2 * t] = static_cast<int32_t>((yr + round) >> shift);
    out[m - 1 - 2 * t] = static_cast<int32_t>((-yi + round) >> shift);
  }
}
