// SBR high-band generation: chirp factors, the patch and limiter tables, and
// the patching of low bands upward through a second-order complex linear
// predictor with bandwidth expansion.
#include <algorithm>
#include <cstdint>

#include "hfgen.h"
#include "qmf.h"
#include "sbrdec.h"

namespace aac {

namespace {

constexpr int32_t CHIRP_060 = 161061274, CHIRP_075 = 0xC000000, CHIRP_090 = 241591910, CHIRP_098 = 263066747;

// Highest source band by output rate index.
const int goal_band[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};
// 2^(0.49 / bands per octave) in Q14 for 1.2, 2 and 3 limiter bands per octave.
const int32_t limiter_threshold[3] = {21744, 19417, 18348};

// a x b in Q28, rounded down (chirp factors below 1, coefficients below 4).
inline int32_t times_q28(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 28); }

int bit_length(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

// n / d in Q28, saturated to 32 bits; 0 when d or n is 0. |n| and |d| are
// below 2^62. n is shifted up as far as it goes and d down by what remains
// of the 28 bits, which leaves d 32 significant bits or more whenever the
// quotient fits.
int32_t ratio_q28(int64_t n, int64_t d) {
  if (d == 0 || n == 0) return 0;
  const bool negative = (n < 0) != (d < 0);
  uint64_t un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  uint64_t ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
  const int left = std::min(28, __builtin_clzll(un) - 1);
  un <<= left;
  ud >>= 28 - left;
  const uint64_t q = ud ? un / ud : UINT64_MAX;
  const int64_t v = (int64_t)std::min<uint64_t>(q, INT32_MAX);
  return (int32_t)(negative ? -v : v);
}

// The prediction coefficients of each source band, Q28.
struct Alphas {
  int32_t alpha_0[64][2], alpha_1[64][2];
};

// Prediction coefficients of source band p over the frame and its look-back
// (the standard's covariance method). The band's words are scaled to at most
// 23 bits, so that the covariances sum exactly in 64 bits, and these to 30
// bits for the products of the determinant and the numerators. A tone is all
// but cancelled by its predictor, so the coefficients need the precision
// (Q14 coefficients from covariances of 14-bit products put errors 57 dB
// below a noise-like patched band, and far more into tonal ones).
void prediction_coefficients(const SbrDecoder* sbr, int32_t (*X)[64][2], int p, Alphas* out) {
  int first = sbr->t_HFAdj - 2, last = sbr->t_HFAdj + sbr->qmf_slots + 5;
  if (last > SBR_MAX_SLOTS - 1) last = SBR_MAX_SLOTS - 1;
  uint32_t magnitudes = 0;
  for (int j = first; j <= last; j++)
    for (int c = 0; c < 2; c++) {
      int32_t v = X[j][p][c];
      magnitudes |= (uint32_t)(v ^ (v >> 31));
    }
  const int shift = std::max(bit_length(magnitudes) - 23, 0);
  int64_t x[SBR_MAX_SLOTS][2];
  for (int j = first; j <= last; j++)
    for (int c = 0; c < 2; c++) x[j][c] = X[j][p][c] >> shift;
  auto cross_r = [&](int a, int b) { return x[a][0] * x[b][0] + x[a][1] * x[b][1]; };
  auto cross_i = [&](int a, int b) { return x[a][1] * x[b][0] - x[a][0] * x[b][1]; };
  int64_t r[8] = {};  // r01 re, im, r02 re, im, r12 re, im, r11, r22
  for (int j = sbr->t_HFAdj; j <= last; j++) {
    r[0] += cross_r(j, j - 1);
    r[1] += cross_i(j, j - 1);
    r[2] += cross_r(j, j - 2);
    r[3] += cross_i(j, j - 2);
    r[6] += cross_r(j - 1, j - 1);
  }
  r[4] = r[0] - cross_r(last, last - 1) + cross_r(first + 1, first);
  r[5] = r[1] - cross_i(last, last - 1) + cross_i(first + 1, first);
  r[7] = r[6] - cross_r(last - 1, last - 1) + cross_r(first, first);
  uint64_t largest = 0;
  for (int64_t v : r) largest |= (uint64_t)(v < 0 ? -v : v);
  const int down = std::max(bit_length(largest) - 30, 0);
  for (int64_t& v : r) v >>= down;
  const int64_t r01r = r[0], r01i = r[1], r02r = r[2], r02i = r[3], r12r = r[4], r12i = r[5], r11 = r[6], r22 = r[7];
  const int64_t r12_squared = r12r * r12r + r12i * r12i;
  const int64_t det = r11 * r22 - (r12_squared - r12_squared / 1000001);  // |r12|^2 / (1 + 1e-6)
  const int32_t a1r = ratio_q28(r01r * r12r - r01i * r12i - r02r * r11, det);
  const int32_t a1i = ratio_q28(r01i * r12r + r01r * r12i - r02i * r11, det);
  constexpr int64_t FOUR = 1 << 30;  // 4 in Q28: coefficients this large are not used
  int64_t a0r = 0, a0i = 0;
  bool usable = std::abs((int64_t)a1r) < FOUR && std::abs((int64_t)a1i) < FOUR;
  if (usable && r11 != 0) {
    a0r = -((r01r << 28) + a1r * r12r + a1i * r12i) / r11;
    a0i = -((r01i << 28) + a1i * r12r - a1r * r12i) / r11;
    usable = std::abs(a0r) < FOUR && std::abs(a0i) < FOUR;
  }
  const int64_t sixteen = (int64_t)1 << 60;  // 16 in Q56
  if (!usable || a0r * a0r + a0i * a0i >= sixteen || (int64_t)a1r * a1r + (int64_t)a1i * a1i >= sixteen) {
    out->alpha_0[p][0] = out->alpha_0[p][1] = out->alpha_1[p][0] = out->alpha_1[p][1] = 0;
    return;
  }
  out->alpha_0[p][0] = (int32_t)a0r;
  out->alpha_0[p][1] = (int32_t)a0i;
  out->alpha_1[p][0] = a1r;
  out->alpha_1[p][1] = a1i;
}

void chirp_factors(SbrDecoder* sbr, SbrChannel* c) {
  for (int i = 0; i < sbr->N_Q && i < 5; i++) {
    int mode = c->invf_mode[i], prev = c->invf_mode_prev[i];
    int32_t target = mode == 3   ? CHIRP_098
                     : mode == 2 ? CHIRP_090
                     : mode == 1 ? (prev != 0 ? CHIRP_075 : CHIRP_060)
                                 : (prev == 1 ? CHIRP_060 : 0);
    int32_t old = (int32_t)c->bw_prev[i];
    int32_t v = target < old ? mul_q31(target, 0x60000000) + mul_q31(old, 0x20000000)
                             : mul_q31(target, 0x74000000) + mul_q31(old, 0x0C000000);
    if (v < 0x400000) v = 0;
    if (v >= 0xFF00000) v = 0xFF00000;
    c->bw[i] = c->bw_prev[i] = (uint32_t)v;
    c->invf_mode_prev[i] = mode;
  }
}

void build_patches(SbrDecoder* sbr) {
  int msb = sbr->k0, usb = sbr->kx;
  int goal = goal_band[sbr_rate_index(sbr->sample_rate)];
  int k = sbr->N_master;
  if (goal < sbr->kx + sbr->M) {
    for (k = 0; k < sbr->N_master && sbr->f_master[k] < goal; k++) {
    }
  }
  sbr->num_patches = 0;
  sbr->patch_count[0] = sbr->patch_start[0] = 0;
  if (sbr->N_master == 0) return;
  int sb;
  // The search ends when sb reaches kx + M; a table that never lets it
  // stops after SBR_MAX_PATCHES patches (or when the master table is
  // exhausted). A linear master table from a low start band takes six: at
  // 44100 Hz, start 0 and stop 8 patch bands 8 to 42 as 5 + 6 x 5 bands.
  for (int round = 0; round < 64; round++) {
    int j = k + 1, odd;
    do {
      j--;
      sb = sbr->f_master[j];
      odd = (sb - 2 + sbr->k0) % 2;  // sign of the dividend, as C++ gives it
    } while (j > 0 && sb > sbr->k0 - 1 + msb - odd);
    int count = std::max(sb - usb, 0);
    if (count > 0 && sbr->num_patches < SBR_MAX_PATCHES) {
      sbr->patch_count[sbr->num_patches] = count;
      sbr->patch_start[sbr->num_patches] = sbr->k0 - odd - count;
      sbr->num_patches++;
      usb = msb = sb;
    } else if (count > 0) {
      break;
    } else {
      msb = sbr->kx;
    }
    if (sbr->f_master[k] - sb < 3) k = sbr->N_master;
    if (sb == sbr->kx + sbr->M) break;
  }
  if (sbr->num_patches > 1 && sbr->patch_count[sbr->num_patches - 1] < 3) sbr->num_patches--;
}

void build_limiter_tables(SbrDecoder* sbr) {
  int last_low = sbr->f_low[sbr->N_low];
  sbr->N_L[0] = 1;
  sbr->f_lim[0][0] = sbr->f_low[0] - sbr->kx;
  sbr->f_lim[0][1] = last_low - sbr->kx;
  int borders[SBR_MAX_PATCHES + 1];
  borders[0] = sbr->kx;
  for (int i = 0; i < sbr->num_patches; i++) borders[i + 1] = borders[i] + sbr->patch_count[i];
  auto patch_border = [&](int v) {
    for (int i = 0; i <= sbr->num_patches; i++)
      if (borders[i] == v) return true;
    return false;
  };
  for (int res = 1; res < 4; res++) {
    int t[70];
    int count = 0;
    for (int i = 0; i <= sbr->N_low; i++) t[count++] = sbr->f_low[i];
    for (int i = 1; i < sbr->num_patches; i++) t[count++] = borders[i];
    std::qsort(t, (size_t)count, sizeof(int), compare_int);
    int k = 1, n = count - 1;
    while (k <= n) {
      int32_t q = t[k - 1] ? (int32_t)(((int64_t)t[k] << 14) / t[k - 1]) : 0;
      if (q >= limiter_threshold[res - 1]) {
        k++;
        continue;
      }
      if (t[k] != t[k - 1] && patch_border(t[k])) {
        if (patch_border(t[k - 1])) {
          k++;
          continue;
        }
        t[k - 1] = last_low;
      } else {
        t[k] = last_low;
      }
      std::qsort(t, (size_t)n + 1, sizeof(int), compare_int);
      n--;
    }
    sbr->N_L[res] = n;
    for (int i = 0; i <= n; i++) sbr->f_lim[res][i] = t[i] - sbr->kx;
  }
}

void patch_band(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count, const int32_t* a) {
  static const auto kernel = qmf_sse41_usable() ? sbr_patch_band_sse41 : sbr_patch_band_plain;
  kernel(low, high, k, p, count, a);
}

}  // namespace

namespace {

// The low word of a x b >> 28 (the kernels keep bits 28 to 59 of the product).
inline int32_t mul28(int32_t a, int32_t b) { return (int32_t)(uint32_t)((uint64_t)((int64_t)a * b) >> 28); }

}  // namespace

void sbr_patch_band_plain(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count,
                          const int32_t* a) {
  for (int l = 0; l < count; l++) {
    const int32_t *x0 = low[l][p], *x1 = low[l - 1][p], *x2 = low[l - 2][p];
    int32_t re = wrap_add(wrap_add(x0[0], wrap_sub(mul28(a[0], x1[0]), mul28(a[1], x1[1]))),
                          wrap_sub(mul28(a[2], x2[0]), mul28(a[3], x2[1])));
    int32_t im = wrap_add(wrap_add(x0[1], wrap_add(mul28(a[0], x1[1]), mul28(a[1], x1[0]))),
                          wrap_add(mul28(a[2], x2[1]), mul28(a[3], x2[0])));
    high[l][k][0] = re;
    high[l][k][1] = im;
  }
}

void sbr_generate_highband(SbrDecoder* sbr, int32_t (*Xlow)[64][2], int32_t (*Xhigh)[64][2], int channel) {
  SbrChannel* c = &sbr->ch[channel];
  chirp_factors(sbr, c);
  if (sbr->reset) {
    if (channel == 0) build_patches(sbr);
    if (sbr->N_master == 0) return;
    build_limiter_tables(sbr);
  }
  if (sbr->N_master == 0) return;
  int k = sbr->kx;
  int from = c->t_E[0], to = c->t_E[c->L_E];
  // Patches repeat source bands: each band's coefficients are computed once
  // (the source rows lie below kx and are not written here).
  uint64_t computed = 0;
  Alphas alphas;
  const auto& alpha_0 = alphas.alpha_0;
  const auto& alpha_1 = alphas.alpha_1;
  for (int i = 0; i < sbr->num_patches; i++) {
    for (int x = 0; x < sbr->patch_count[i]; x++, k++) {
      int p = sbr->patch_start[i] + x;
      if (k >= 64 || p < 0 || p >= 64) continue;
      int32_t bw = (int32_t)c->bw[std::min(std::max(sbr->noise_map[k], 0), 4)];
      int32_t bw2 = times_q28(bw, bw);
      if (bw2 == 0) {
        for (int l = from; l < to; l++) {
          Xhigh[l + sbr->t_HFAdj][k][0] = Xlow[l + sbr->t_HFAdj][p][0];
          Xhigh[l + sbr->t_HFAdj][k][1] = Xlow[l + sbr->t_HFAdj][p][1];
        }
        continue;
      }
      if (!(computed >> p & 1)) {
        prediction_coefficients(sbr, Xlow, p, &alphas);
        computed |= uint64_t{1} << p;
      }
      const int32_t a[4] = {times_q28(alpha_0[p][0], bw), times_q28(alpha_0[p][1], bw), times_q28(alpha_1[p][0], bw2),
                            times_q28(alpha_1[p][1], bw2)};
      if (to > from) patch_band(Xlow + from + sbr->t_HFAdj, Xhigh + from + sbr->t_HFAdj, k, p, to - from, a);
    }
  }
}

}  // namespace aac
