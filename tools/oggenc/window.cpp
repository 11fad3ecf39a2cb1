/*
 * Multiplies both ends of a block in place by tabled Q31 slopes, so that neighbouring blocks of
 * either size can overlap.
 */
#include "window.h"

#include "fixed.h"
#include "tables.h"

const int32_t* venc_window(int index) { return index >= 0 && index < 8 ? venc_window_table[index] : nullptr; }

void venc_window_apply(int32_t* d, const int* winno, const long* blocksizes, int lW, int W, int nW) {
  lW = W ? lW : 0;
  nW = W ? nW : 0;
  const int32_t* left = venc_window(winno[lW]);
  const int32_t* right = venc_window(winno[nW]);
  const long n = blocksizes[W], ln = blocksizes[lW], rn = blocksizes[nW];
  // A 2048 block after one of 256 has leftbegin 512 - 64 = 448 and leftend 576; values between
  // leftend and rightbegin stay unchanged.
  const long leftbegin = n / 4 - ln / 4, leftend = leftbegin + ln / 2;
  const long rightbegin = n / 2 + n / 4 - rn / 4, rightend = rightbegin + rn / 2;
  long i = 0;
  for (; i < leftbegin; i++) d[i] = 0;
  for (long p = 0; i < leftend; i++, p++) d[i] = venc_mul_q31(d[i], left[p]);
  for (i = rightbegin; i < rightend; i++) d[i] = venc_mul_q31(d[i], right[rightend - 1 - i]);
  for (; i < n; i++) d[i] = 0;
}
