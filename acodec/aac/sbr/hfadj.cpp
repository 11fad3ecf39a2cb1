// SBR envelope adjustment in the Q14 base-2 log domain: energy of the
// generated band, gains toward the transmitted envelope, limiting and boost,
// noise floor and sinusoids, smoothing over time, applied in place.
#include <algorithm>

#include "hfadj.h"
#include "qmf.h"
#include "sbrdec.h"

namespace aac {

namespace {

// log2(1 + 2^-x), log2(1 + 2^(6 - q)), log2(1 + 2^(7 - q0) / (1 + 2^(12 - 2j)))
// and log2(i), all times 2^14.
const int32_t panning[25] = {
    16384, 9584, 5274, 2784, 1433, 727, 366, 184, 92, 46, 23, 12, 6, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// Entry 6 is 1.0 in Q14: noise as strong as the signal makes 1 + ratio equal to 2.
const int32_t noise_level[31] = {
    98670, 82647, 66969, 51936, 38042, 25968, 16384, 9584, 5274, 2784, 1433, 727, 366, 184, 92, 46,
    23,    12,    6,     3,     1,     1,     0,     0,    0,    0,    0,    0,   0,   0,   0,
};
// The row is the noise level and the column half the balance. The middle column, 6, equals
// noise_level, as a centred balance gives both channels the same ratio.
const int32_t coupled_noise_level[31][13] = {
    {727, 2781, 9553, 25724, 50667, 77551, 98670, 109643, 113450, 114508, 114781, 114849, 114866},
    {366, 1432, 5256, 16201, 36903, 62040, 82647, 93487, 97260, 98310, 98580, 98648, 98665},
    {184, 727, 2774, 9462, 25022, 47309, 66969, 77551, 81259, 82292, 82558, 82625, 82642},
    {92, 366, 1428, 5202, 15678, 33921, 51936, 62040, 65623, 66624, 66882, 66947, 66964},
    {46, 184, 725, 2744, 9116, 22586, 38042, 47309, 50667, 51611, 51854, 51916, 51931},
    {23, 92, 365, 1412, 4995, 13894, 25968, 33921, 36903, 37750, 37969, 38024, 38038},
    {12, 46, 183, 716, 2629, 7953, 16384, 22586, 25022, 25724, 25907, 25953, 25964},
    {6, 23, 92, 361, 1351, 4310, 9584, 13894, 15678, 16201, 16338, 16372, 16381},
    {3, 12, 46, 181, 685, 2253, 5274, 7953, 9116, 9462, 9553, 9576, 9582},
    {1, 6, 23, 91, 345, 1153, 2784, 4310, 4995, 5202, 5256, 5270, 5273},
    {1, 3, 11, 45, 173, 584, 1433, 2253, 2629, 2744, 2774, 2781, 2783},
    {0, 1, 6, 23, 87, 294, 727, 1153, 1351, 1412, 1428, 1432, 1433},
    {0, 1, 3, 11, 43, 147, 366, 584, 685, 716, 725, 727, 727},
    {0, 0, 1, 6, 22, 74, 184, 294, 345, 361, 365, 366, 366},
    {0, 0, 1, 3, 11, 37, 92, 147, 173, 181, 183, 184, 184},
    {0, 0, 0, 1, 5, 18, 46, 74, 87, 91, 92, 92, 92},
    {0, 0, 0, 1, 3, 9, 23, 37, 43, 45, 46, 46, 46},
    {0, 0, 0, 0, 1, 5, 12, 18, 22, 23, 23, 23, 23},
    {0, 0, 0, 0, 1, 2, 6, 9, 11, 11, 11, 12, 12},
    {0, 0, 0, 0, 0, 1, 3, 5, 5, 6, 6, 6, 6},
    {0, 0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3, 3},
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
const int32_t log2_small[64] = {
    SBR_NEG_INF, 0,     16384, 25968, 32768, 38042, 42352, 45996, 49152, 51936, 54426, 56679, 58736,
    60628,       62380, 64010, 65536, 66969, 68320, 69598, 70810, 71964, 73063, 74114, 75120, 76085,
    77012,       77904, 78764, 79593, 80394, 81170, 81920, 82647, 83353, 84038, 84704, 85352, 85982,
    86596,       87194, 87778, 88348, 88904, 89447, 89979, 90498, 91006, 91504, 91991, 92469, 92937,
    93396,       93846, 94288, 94722, 95148, 95566, 95977, 96381, 96778, 97169, 97554, 97932,
};
// Limits on the energy gain as Q14 logarithms: half, equal, double, and 10^10, which in effect
// leaves the limiter open.
const int32_t limiter_gain[4] = {-16384, 0, 16384, 544260};
// Q31 weights, oldest slot first. They add up to exactly 2^31, so a constant gain passes through
// smoothing unchanged but for rounding.
const int32_t smoothing_window[5] = {68355480, 247312451, 468515432, 647472402, 715827883};
const int phase_re[4] = {1, 0, -1, 0};
const int phase_im[4] = {0, 1, 0, -1};
// In Q14 this is about -0.61, so an empty denominator counts as roughly 0.65 and the gain formed
// from it stays finite.
constexpr int32_t LOG_ZERO = -10000;  // log2 of a zero accumulator, the raw value
constexpr int ENERGY_FRACTION = 6;

// Energies summed in the linear domain keep 2 x ENERGY_FRACTION fraction
// bits: sums of whole units lose tenths of a percent in quiet bands, and the
// gain boost is the ratio of two such sums.
inline int32_t energy_log2_or(uint64_t v, int32_t zero) {
  return v ? sbr_log2_v(v) - 2 * ENERGY_FRACTION * 16384 : zero;
}
inline uint64_t energy_exp2(int32_t v) { return sbr_exp2_u64(v + 2 * ENERGY_FRACTION * 16384); }

// Gives log2(1 + 2^(12 - e)) for the first channel and log2(1 + 2^(e - 12)) for the second;
// subtracted, it leaves each channel its share of the common energy. For e = 10 the values are
// log2(5) and log2(1.25), shares of 1/5 and 4/5 that add up to 1. Past the table the fraction
// rounds to 0.
int32_t pan_of(int e, bool first_channel) {
  auto table = [](int i) { return i >= 0 && i < 25 ? panning[i] : 0; };
  if (first_channel) return e <= 12 ? table(12 - e) + (12 - e) * 16384 : table(e - 12);
  return e >= 12 ? table(e - 12) + (e - 12) * 16384 : table(12 - e);
}

// A k outside all bands gets the last one, and an empty table gives 0, so the result can serve as
// an index without a further test.
int containing(const int* borders, int count, int k) {
  for (int b = 0; b < count; b++)
    if (borders[b] <= k && k < borders[b + 1]) return b;
  return count > 0 ? count - 1 : 0;
}

// The same for k rising: the band of the previous k when it still holds k
// (rising borders hold each k in one band at most).
int containing_from(const int* borders, int count, int k, int previous, bool rising) {
  if (rising && previous < count && borders[previous] <= k && k < borders[previous + 1]) return previous;
  return containing(borders, count, k);
}

// Before envelope l_A a sinusoid is allowed only if it continues one from the previous frame in
// the same high-resolution band. A negative l_A lets every envelope pass.
bool sinusoid_allowed(const SbrChannel* c, int l, int h) {
  return l >= c->l_A || (c->add_harmonic_prev[h] && c->add_harmonic_flag_prev);
}

void apply_gains(int32_t (*x)[2], int count, const int32_t* G, const int32_t* Q, const int32_t* S, int index,
                 int sign_re, int sign_im) {
  static const auto kernel = qmf_sse41_usable() ? sbr_apply_gains_sse41 : sbr_apply_gains_plain;
  kernel(x, count, G, Q, S, index, sign_re, sign_im);
}

}  // namespace

void sbr_apply_gains_plain(int32_t (*x)[2], int count, const int32_t* G, const int32_t* Q, const int32_t* S, int index,
                           int sign_re, int sign_im) {
  // The index is advanced before use, so the caller passes the last noise entry consumed and not
  // the next. The imaginary sign flips from band to band.
  for (int m = 0; m < count; m++, sign_im = -sign_im) {
    index = (index + 1) & 511;
    int32_t re = wrap_add((int32_t)(((int64_t)G[m] * x[m][0]) >> 14), mul_q31(Q[m], sbr_noise_table[index][0]));
    int32_t im = wrap_add((int32_t)(((int64_t)G[m] * x[m][1]) >> 14), mul_q31(Q[m], sbr_noise_table[index][1]));
    // S holds whole units and the samples have 14 fraction bits; the shift is done unsigned so
    // that a large value wraps without undefined behaviour.
    int32_t s = (int32_t)((uint32_t)S[m] << 14);
    re = sign_re > 0 ? wrap_add(re, s) : sign_re < 0 ? wrap_sub(re, s) : re;
    im = sign_im > 0 ? wrap_add(im, s) : sign_im < 0 ? wrap_sub(im, s) : im;
    x[m][0] = re;
    x[m][1] = im;
  }
}

void sbr_adjust_envelope(SbrDecoder* sbr, int32_t (*X)[64][2], int channel) {
  SbrChannel* c = &sbr->ch[channel];
  // The filtered rows further down hold 48 bands, so a wider range must be cut here.
  const int kx = sbr->kx, M = std::min(sbr->M, 48);
  const bool coupled = sbr->element_type == 1 && sbr->bs_coupling;
  const SbrChannel* c0 = &sbr->ch[0];
  const SbrChannel* c1 = &sbr->ch[1];
  // The smoothing histories and the gains are the decoder's, shared by
  // every element: four sets of five rows.
  SbrPool* pool = sbr->pool;
  int32_t(*gain)[49] = pool->gain;
  int32_t(*noise)[49] = pool->noise;
  int32_t(*sinusoid)[49] = pool->sinusoid;
  // A channel pair uses sets 0 and 1 for gains and 2 and 3 for noise; other elements keep their
  // noise in set 1.
  int gain_set = channel, noise_set = sbr->element_type == 1 ? 2 + channel : 1;

  for (int l = 0; l < c->L_E; l++) {
    // 1. Energy of the generated signal.
    int from = c->t_E[l] + sbr->t_HFAdj, to = c->t_E[l + 1] + sbr->t_HFAdj;
    // An empty envelope must not lead to a division by zero.
    int slots = std::max(to - from, 1);
    const int* table = c->freq_res[l] ? sbr->f_high : sbr->f_low;
    int nb = sbr->n[c->freq_res[l]];
    // Sums of squares per QMF band, slot by slot: the real and imaginary
    // words apart, in a loop the compiler vectorises. Each word is rounded
    // to ENERGY_FRACTION fraction bits first: words rounded to whole units
    // (some ten units in a quiet band) put errors of a few tenths of a
    // percent into the gains.
    uint64_t sums[64] = {};
    {
      const int k_end = std::min(kx + M, 64);
      constexpr int shift = 14 - ENERGY_FRACTION;
      uint64_t words[128] = {};
      for (int i = from; i < to; i++) {
        const int32_t* x = X[i][0];
        for (int w = 2 * kx; w < 2 * k_end; w++) {
          // Rounds half up without adding to the full word, which could overflow near the top of
          // the range: 384 is 1.5 and becomes 2, -384 becomes -1.
          int64_t v = (x[w] >> shift) + (((x[w] & ((1 << shift) - 1)) + (1 << (shift - 1))) >> shift);
          words[w] += (uint64_t)(v * v);
        }
      }
      for (int k = kx; k < k_end; k++) sums[k] = words[2 * k] + words[2 * k + 1];
    }
    auto energy = [&](int k) { return k >= kx && k < kx + M && k < 64 ? sums[k] : uint64_t{0}; };
    if (sbr->bs_interpol_freq) {
      for (int m = 0; m < M; m++) c->E_curr[m][l] = energy(kx + m) / (uint64_t)slots;
    } else {
      // Without interpolation each QMF band of an envelope band gets the same mean, taken over its
      // width times the number of slots.
      for (int b = 0; b < nb; b++) {
        uint64_t sum = 0;
        for (int k = table[b]; k < table[b + 1]; k++) sum += energy(k);
        uint64_t div = (uint64_t)std::max((table[b + 1] - table[b]) * (to - from), 1);
        for (int m = table[b] - kx; m < table[b + 1] - kx; m++)
          if (m >= 0 && m < 64) c->E_curr[m][l] = sum / div;
      }
    }

    // 2. Transmitted levels in the log domain.
    int q = c->L_Q == 2 && c->t_E[l] >= c->t_Q[1] ? 1 : 0;
    int32_t E_orig[64], Q_orig[5], Qp1[5];
    for (int b = 0; b < nb; b++) {
      if (!coupled) {
        // With amp_res set a step is a whole power of two in energy, otherwise half of one: a code
        // of 20 means 2^16 or 2^6 after the offset of -4.
        int s = c->amp_res ? 14 : 13;
        E_orig[b] = (int32_t)((uint32_t)c->E[b][l] << s) - 4 * 16384;
      } else {
        int s0 = c0->amp_res ? 14 : 13;
        // The balance is brought to whole steps by the second channel's own resolution, while the
        // level above uses the first channel's.
        int e = c1->amp_res ? c1->E[b][l] : c1->E[b][l] >> 1;
        // At the centre balance 12 pan_of is 1.0, so 7 - 1 - 10 gives the same offset of -4 as the
        // uncoupled branch.
        E_orig[b] = (int32_t)((uint32_t)c0->E[b][l] << s0) + 7 * 16384 - pan_of(e, channel == 0) - 10 * 16384;
      }
    }
    for (int n = 0; n < sbr->N_Q && n < 5; n++) {
      if (!coupled) {
        int32_t Qv = c->Q[n][q];
        Q_orig[n] = (6 - Qv) * 16384;
        Qp1[n] = Qv >= 0 && Qv <= 30 ? noise_level[Qv] : 0;
      } else {
        int32_t Q0 = c0->Q[n][q], Q1 = c1->Q[n][q];
        Q_orig[n] = (7 - Q0) * 16384 - pan_of(Q1, channel == 0);
        bool in = Q0 >= 0 && Q0 <= 30 && Q1 >= 0 && Q1 <= 24;
        // The second channel reads the row mirrored around column 6, since its share falls as the
        // first one's rises. Levels outside the table count as no noise in Qp1.
        Qp1[n] = in ? coupled_noise_level[Q0][channel == 0 ? Q1 >> 1 : 12 - (Q1 >> 1)] : 0;
      }
    }

    // 3. and 4. Gains per limiter band.
    int delta = l == c->l_A || l == c->short_prev ? 0 : 1;
    int res = sbr->bs_limiter_bands & 3;
    // A low-resolution band covers two high-resolution ones, shifted by one when N_high is odd, as
    // f_low was built. Band 0 then covers h = -1 and 0, and the range test drops the -1.
    auto mapped = [&](int b) {
      if (c->freq_res[l]) return c->add_harmonic[b] && sinusoid_allowed(c, l, b);
      int odd = sbr->N_high & 1;
      for (int h = 2 * b - odd; h <= 2 * b + 1 - odd; h++)
        if (h >= 0 && h < sbr->N_high && c->add_harmonic[h] && sinusoid_allowed(c, l, h)) return true;
      return false;
    };
    // The envelope band and the high-resolution band of each QMF band.
    int b_of[64], h_of[64];
    const bool b_rising = nb > 0 && std::is_sorted(table, table + nb + 1);
    const bool h_rising = sbr->N_high > 0 && std::is_sorted(sbr->f_high, sbr->f_high + sbr->N_high + 1);
    for (int m = 0, b = 0, h = 0; m < M; m++) {
      int k = kx + m;
      b_of[m] = b = containing_from(table, nb, k, b, b_rising);
      h_of[m] = h = containing_from(sbr->f_high, sbr->N_high, k, h, h_rising);
    }
    for (int lim = 0; lim < sbr->N_L[res]; lim++) {
      int ml1 = std::max(sbr->f_lim[res][lim], 0), ml2 = std::min(sbr->f_lim[res][lim + 1], M);
      uint64_t acc1 = 0, acc2 = 0, den = 0;
      for (int b = 0; b < nb; b++) {
        // Only the part of an envelope band inside the limiter band counts; its width is added as
        // a logarithm to the level, so three bands add log2(3).
        int lo = std::max(table[b], kx + ml1), hi = std::min(table[b + 1], kx + ml2);
        if (hi > lo) acc1 += energy_exp2(log2_small[std::min(hi - lo, 63)] + E_orig[b]);
      }
      for (int m = ml1; m < ml2; m++) acc2 += c->E_curr[m][l];
      int32_t log_acc1 = energy_log2_or(acc1, SBR_NEG_INF);
      int32_t G_max =
          std::min(limiter_gain[sbr->bs_limiter_gains & 3] + log_acc1 - energy_log2_or(acc2, LOG_ZERO), 544260);
      int32_t G_lim[64], Q_lim[64], S_M[64];
      // run counts unlimited noise bands of one envelope band, to be added to den in one go. This
      // works because noise borders are also envelope borders, so Q_M is constant within the band.
      int run = 0, b_prev = -1;
      int32_t Q_M = 0;
      bool s_mapped = false;
      for (int m = ml1; m < ml2; m++) {
        int k = kx + m;
        int b = b_of[m];
        int n = std::min(sbr->noise_map[k], 4);
        int h = h_of[m];
        if (b != b_prev) {
          // The flush has to come before Q_M is recomputed below, as it belongs to the band just
          // left.
          if (run) den += energy_exp2(log2_small[std::min(run, 63)] + Q_M);
          s_mapped = mapped(b);
          run = 0;
          b_prev = b;
        }
        // A sinusoid goes into the middle QMF band of its high-resolution band alone: borders 20
        // and 23 place it in 21.
        bool s_index =
            k == ((sbr->f_high[h] + sbr->f_high[h + 1]) >> 1) && c->add_harmonic[h] && sinusoid_allowed(c, l, h);
        int32_t E_cur = energy_log2_or(c->E_curr[m][l], SBR_NEG_INF);
        // With noise ratio q the envelope energy E splits into E x q / (1 + q) for noise and, in a
        // sinusoid's band, E / (1 + q) for the tone.
        Q_M = E_orig[b] + Q_orig[n] - Qp1[n];
        if (s_index) {
          S_M[m] = E_orig[b] - Qp1[n];
          den += energy_exp2(S_M[m]);
        } else {
          S_M[m] = SBR_NEG_INF;
        }
        // The floor of 2^-10 bounds the gain where the generated band is silent.
        int32_t G = E_orig[b] - std::max(E_cur, -10 * 16384);
        if (!s_mapped && delta) G -= Qp1[n];
        // In a band with a sinusoid the generated signal gets just the noise share; at a ratio of
        // 1 that halves its energy gain.
        if (s_mapped) G += Q_orig[n] - Qp1[n];
        // The noise counts in the boost's denominator only where it is
        // added: not in the envelopes of delta 0, the transient one and
        // the first after a transient on the previous frame's last border.
        if (G < G_max) {
          G_lim[m] = G;
          Q_lim[m] = Q_M;
          if (!s_index && delta) run++;
        } else {
          G_lim[m] = G_max;
          // Noise is cut by the same factor as the limited gain. That factor differs from band to
          // band, so the energy is added at once and not through run.
          Q_lim[m] = Q_M + G_max - G;
          if (!s_index && delta) den += energy_exp2(Q_lim[m]);
        }
        den += energy_exp2(E_cur + G_lim[m]);
      }
      if (run) den += energy_exp2(log2_small[std::min(run, 63)] + Q_M);
      // Restores the energy lost to limiting, up to a factor of 2.51 (4 dB).
      int32_t G_boost = std::min(log_acc1 - energy_log2_or(den, LOG_ZERO), 21771);
      for (int m = ml1; m < ml2; m++) {
        // The levels are logarithms of energy, so halving them takes the square root and gives
        // amplitudes.
        gain[l][m] = sbr_exp2_q14((G_lim[m] + G_boost) >> 1);
        noise[l][m] = sbr_exp2_q14((Q_lim[m] + G_boost) >> 1);
        sinusoid[l][m] = S_M[m] == SBR_NEG_INF ? 0 : (int32_t)sbr_exp2_int((S_M[m] + G_boost) >> 1);
      }
    }
  }

  // 5. Application with smoothing, noise and sinusoids.
  int index = sbr->reset ? 0 : c->noise_index;
  int phase = c->phase_index;
  // Each history is a ring of five rows, one per slot, with smooth_index as the row to write next.
  int32_t(*grow)[64] = pool->smooth_rows[gain_set];
  int32_t(*nrow)[64] = pool->smooth_rows[noise_set];
  for (int l = 0; l < c->L_E; l++) {
    bool no_noise = l == c->l_A || l == c->short_prev;
    bool smooth = sbr->bs_smoothing_mode == 0 && !no_noise;
    // After a reset rows 0 to 3 take the first envelope's gains and the current slot goes to row
    // 4, so old history has no effect on the filter.
    if (sbr->reset && l == 0) {
      for (int r = 0; r < 4; r++)
        for (int m = 0; m < M; m++) {
          grow[r][m] = gain[0][m];
          nrow[r][m] = noise[0][m];
        }
      c->smooth_index = 4;
    }
    for (int i = c->t_E[l]; i < c->t_E[l + 1]; i++) {
      int ri = c->smooth_index;
      for (int m = 0; m < M; m++) {
        // The rows are written even when smoothing is off, so that a later smoothed envelope finds
        // the latest five slots.
        grow[ri][m] = gain[l][m];
        nrow[ri][m] = noise[l][m];
      }
      int order[5];  // the ring rows, oldest first
      // The row after the newest is the oldest: for ri = 2 the order is 3, 4, 0, 1, 2.
      for (int j = 0; j < 5; j++) order[j] = (ri + 1 + j) % 5;
      int32_t G_filt[48], Q_filt[48];
      for (int m = 0; m < M; m++) {
        if (smooth) {
          int32_t g = 0, n = 0;
          for (int j = 0; j < 5; j++) {
            g = wrap_add(g, mul_q31(grow[order[j]][m], smoothing_window[j]));
            n = wrap_add(n, mul_q31(nrow[order[j]][m], smoothing_window[j]));
          }
          G_filt[m] = g;
          Q_filt[m] = n;
        } else {
          G_filt[m] = grow[ri][m];
          Q_filt[m] = nrow[ri][m];
        }
        // A band that carries a sinusoid gets no noise, which matches the denominator above.
        if (sinusoid[l][m] != 0 || no_noise) Q_filt[m] = 0;
      }
      // Flipping the sign for odd kx ties it to the absolute QMF band, so that even bands get
      // phase_im and odd ones its negative wherever the range starts.
      if (M > 0)
        apply_gains(X[i + sbr->t_HFAdj] + kx, M, G_filt, Q_filt, sinusoid[l], index, phase_re[phase],
                    (kx & 1) ? -phase_im[phase] : phase_im[phase]);
      // Moves on by the number of entries used, so the next slot continues through the noise
      // table; both counters are stored after the loop to carry on in the next frame.
      index = (index + std::max(M, 0)) & 511;
      phase = (phase + 1) & 3;
      c->smooth_index = (ri + 1) % 5;
    }
  }
  c->noise_index = index;
  c->phase_index = phase;
}

void sbr_clear_smoothing(SbrPool* pool) {
  // Clears the histories of all sets, hence of every element sharing the pool; the channels'
  // smooth_index is left alone.
  for (auto& set : pool->smooth_rows)
    for (auto& row : set)
      for (auto& w : row) w = 0;
}

}  // namespace aac
