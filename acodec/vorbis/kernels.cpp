// The plain kernels (the transform and overlap-add are in mdct.cpp) and the
// choice of the fastest set the processor runs.
#include "internal.h"

namespace ivorbis {

namespace {

// M > 0: A > 0 gives (M, M - A), else (M + A, M); M <= 0: A > 0 gives
// (M, M + A), else (M - A, M). The value beside M is M -+ |A| in every case,
// written without branches; sums wrap.
void couple_plain(int32_t* pm, int32_t* pa, int n) {
  for (int j = 0; j < n; j++) {
    const uint32_t mag = static_cast<uint32_t>(pm[j]), ang = static_cast<uint32_t>(pa[j]);
    const bool positive = pa[j] > 0;
    const uint32_t abs_ang = positive ? ang : 0u - ang;
    const uint32_t other = pm[j] > 0 ? mag - abs_ang : mag + abs_ang;
    pm[j] = static_cast<int32_t>(positive ? mag : other);
    pa[j] = static_cast<int32_t>(positive ? other : mag);
  }
}

// Residue values are plain integers (a value shifted left by 22 overflows 32
// bits from 512 on, which high-quality streams reach): v x F / 2 with F =
// floor x 2^28 is formed in 64 bits and rounded into the 2^27 scale; beyond
// 32 bits only when damaged, and then it wraps.
void floor_scale_plain(int32_t* residue, const int32_t* floor, int n) {
  for (int i = 0; i < n; i++) residue[i] = static_cast<int32_t>((int64_t(residue[i]) * floor[i] + 1) >> 1);
}

}  // namespace

const ivorbis_kernels ivorbis_kernels_plain = {
    .imdct = ivorbis_imdct_plain,
    .overlap_add = ivorbis_overlap_add_plain,
    .couple = couple_plain,
    .floor_scale = floor_scale_plain,
};

const ivorbis_kernels& ivorbis_kernels_best() {
  static const ivorbis_kernels& best = []() -> const ivorbis_kernels& {
#if defined(__x86_64__) || defined(__i386__)
    if (ivorbis_sse41_usable()) return ivorbis_kernels_sse41;
#endif
    return ivorbis_kernels_plain;
  }();
  return best;
}

}  // namespace ivorbis
