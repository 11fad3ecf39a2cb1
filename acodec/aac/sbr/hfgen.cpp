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

inline int32_t mul14(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 14); }

// n / d into Q14. A 32-bit division after shifting d right by the largest
// of 14, 10, 6, 2 that leaves it nonzero keeps as little as one bit of d
// (a d just above 2^14 divides by 1: coefficients up to twice too large);
// the quotient is formed in 64 bits instead, saturated to 32.
int32_t divide_q14(int32_t n, int32_t d) {
  if (d == 0) return 0;
  int64_t q = (int64_t)n * 16384 / d;
  return (int32_t)std::clamp<int64_t>(q, INT32_MIN, INT32_MAX);
}

int highest_bit(uint32_t v) {
  int b = 0;
  while (v >>= 1) b++;
  return b;
}

// The prediction coefficients of each source band.
struct Alphas {
  int32_t alpha_0[64][2], alpha_1[64][2];
};

// Prediction coefficients of source band p over the frame and its look-back.
void prediction_coefficients(const SbrDecoder* sbr, int32_t (*X)[64][2], int p, Alphas* out) {
  int first = sbr->t_HFAdj - 2, last = sbr->t_HFAdj + sbr->qmf_slots + 5;
  if (last > SBR_MAX_SLOTS - 1) last = SBR_MAX_SLOTS - 1;
  uint32_t mask = 0;
  for (int j = first; j <= last; j++)
    for (int c = 0; c < 2; c++) {
      int32_t v = X[j][p][c];
      mask |= (uint32_t)((v >> 14) ^ (v >> 31));
    }
  int e = mask <= 1 ? 0 : highest_bit(mask);
  int32_t x[SBR_MAX_SLOTS][2];
  for (int j = first; j <= last; j++)
    for (int c = 0; c < 2; c++) x[j][c] = e ? (int32_t)(((int64_t)X[j][p][c] + (1 << (e - 1))) >> e) : X[j][p][c];
  int32_t r01r = 0, r01i = 0, r02r = 0, r02i = 0, r11 = 0;
  auto cross_r = [&](int a, int b) { return wrap_add(mul14(x[a][0], x[b][0]), mul14(x[a][1], x[b][1])); };
  auto cross_i = [&](int a, int b) { return wrap_sub(mul14(x[a][1], x[b][0]), mul14(x[a][0], x[b][1])); };
  for (int j = sbr->t_HFAdj; j <= last; j++) {
    r01r = wrap_add(r01r, cross_r(j, j - 1));
    r01i = wrap_add(r01i, cross_i(j, j - 1));
    r02r = wrap_add(r02r, cross_r(j, j - 2));
    r02i = wrap_add(r02i, cross_i(j, j - 2));
    r11 = wrap_add(r11, cross_r(j - 1, j - 1));
  }
  int32_t r12r = wrap_add(wrap_sub(r01r, cross_r(last, last - 1)), cross_r(first + 1, first));
  int32_t r12i = wrap_add(wrap_sub(r01i, cross_i(last, last - 1)), cross_i(first + 1, first));
  int32_t r22 = wrap_add(wrap_sub(r11, cross_r(last - 1, last - 1)), cross_r(first, first));
  int32_t det = wrap_sub(mul14(r11, r22), mul_q31(wrap_add(mul14(r12r, r12r), mul14(r12i, r12i)), 0x7FFFF79D));
  int32_t a1r = 0, a1i = 0, a0r = 0, a0i = 0;
  if (det != 0) {
    a1r = divide_q14(wrap_sub(wrap_sub(mul14(r12r, r01r), mul14(r12i, r01i)), mul14(r11, r02r)), det);
    a1i = divide_q14(wrap_sub(wrap_add(mul14(r12i, r01r), mul14(r12r, r01i)), mul14(r11, r02i)), det);
  }
  if (r11 != 0) {
    a0r = divide_q14(wrap_neg(wrap_add(wrap_add(r01r, mul14(r12r, a1r)), mul14(r12i, a1i))), r11);
    a0i = divide_q14(wrap_neg(wrap_sub(wrap_add(r01i, mul14(r12r, a1i)), mul14(r12i, a1r))), r11);
  }
  int64_t m0 = ((int64_t)a0r * a0r + (int64_t)a0i * a0i) >> 14;
  int64_t m1 = ((int64_t)a1r * a1r + (int64_t)a1i * a1i) >> 14;
  if (m0 > 0x3FFFF || m1 > 0x3FFFF) a0r = a0i = a1r = a1i = 0;
  out->alpha_0[p][0] = a0r;
  out->alpha_0[p][1] = a0i;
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

void sbr_patch_band_plain(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count,
                          const int32_t* a) {
  for (int l = 0; l < count; l++) {
    const int32_t *x0 = low[l][p], *x1 = low[l - 1][p], *x2 = low[l - 2][p];
    int32_t re = wrap_add(wrap_add(x0[0], wrap_sub(mul14(a[0], x1[0]), mul14(a[1], x1[1]))),
                          wrap_sub(mul14(a[2], x2[0]), mul14(a[3], x2[1])));
    int32_t im = wrap_add(wrap_add(x0[1], wrap_add(mul14(a[0], x1[1]), mul14(a[1], x1[0]))),
                          wrap_add(mul14(a[2], x2[1]), mul14(a[3], x2[0])));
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
      int32_t bw2 = mul_q28(bw, bw);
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
      const int32_t a[4] = {mul_q28(alpha_0[p][0], bw), mul_q28(alpha_0[p][1], bw), mul_q28(alpha_1[p][0], bw2),
                            mul_q28(alpha_1[p][1], bw2)};
      if (to > from) patch_band(Xlow + from + sbr->t_HFAdj, Xhigh + from + sbr->t_HFAdj, k, p, to - from, a);
    }
  }
}

}  // namespace aac
