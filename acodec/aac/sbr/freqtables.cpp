// SBR frequency band tables: k0, k2, the master table (fixed point for the
// logarithmic scales), the high, low and noise band tables and the SBR range.
#include <cstdlib>

#include "sbrdec.h"

namespace aac {

namespace {

// These three tables are indexed by sbr_rate_index, 0 for the highest rates, and start_row counts
// the rows of start_offset from 1. At 44100 Hz the index is 4, so start code 0 gives k0 = 12 - 4 =
// 8 and stop code 8 gives k2 = 23 + 20 = 43.
const int start_min[12] = {7, 7, 10, 11, 12, 16, 16, 17, 24, 32, 35, 48};
const int stop_min[12] = {13, 15, 20, 21, 23, 32, 32, 35, 48, 64, 70, 96};
const int start_row[12] = {6, 6, 5, 5, 5, 4, 3, 2, 1, 7, 7, 7};

const int start_offset[7][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}, {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},  {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},  {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},
    {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33},
};

// Cumulative sorted widths of the standard's stop-frequency rule, by rate index.
const int stop_offset[12][14] = {
    {0, 2, 4, 6, 8, 11, 14, 18, 22, 26, 31, 37, 44, 51},
    {0, 2, 4, 6, 8, 11, 14, 18, 22, 26, 31, 36, 42, 49},
    {0, 2, 4, 6, 8, 11, 14, 17, 21, 25, 29, 34, 39, 44},
    {0, 2, 4, 6, 8, 11, 14, 17, 20, 24, 28, 33, 38, 43},
    {0, 2, 4, 6, 8, 11, 14, 17, 20, 24, 28, 32, 36, 41},
    {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 23, 26, 29, 32},
    {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 23, 26, 29, 32},
    {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 20, 23, 26, 29},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -1, -2, -3, -4, -5, -6, -6, -6, -6, -6, -6, -6, -6},
    {0, -3, -6, -9, -12, -15, -18, -20, -22, -24, -26, -28, -30, -32},
};

// round(log2(k) x 2^28) and round(ln(k) x 2^28), k = 0 .. 64 (entry 0 is 0).
const int32_t log2tab[65] = {
    0,          0,          268435456,  425460132,  536870912,  623287827,  693895588,  753593599,  805306368,
    850920263,  891723283,  928634104,  962331044,  993329223,  1022029055, 1048747959, 1073741824, 1097219952,
    1119355719, 1140294359, 1160158739, 1179053730, 1197069560, 1214284416, 1230766500, 1246575654, 1261764679,
    1276380395, 1290464511, 1304054344, 1317183415, 1329881946, 1342177280, 1354094236, 1365655408, 1376881426,
    1387791175, 1398401990, 1408729815, 1418789355, 1428594195, 1438156915, 1447489186, 1456601854, 1465505016,
    1474208090, 1482719872, 1491048591, 1499201956, 1507187197, 1515011110, 1522680083, 1530200135, 1537576939,
    1544815851, 1551921931, 1558899967, 1565754491, 1572489800, 1579109969, 1585618871, 1592020182, 1598317402,
    1604513862, 1610612736};
const int32_t lntab[65] = {
    0,          0,          186065279,  294906491,  372130559,  432030200,  480971770,  522351278,  558195838,
    589812981,  618095479,  643680111,  667037050,  688523350,  708416558,  726936691,  744261118,  760534916,
    775878261,  790391820,  804160759,  817257769,  829745390,  841677820,  853102329,  864060400,  874588630,
    884719472,  894481837,  903901592,  913001970,  921803921,  930326397,  938586602,  946600195,  954381478,
    961943540,  969298396,  976457100,  983429841,  990226038,  996854411,  1003323048, 1009639468, 1015810670,
    1021843181, 1027743099, 1033516127, 1039167609, 1044702556, 1050125679, 1055441407, 1060653909, 1065767120,
    1070784752, 1075710311, 1080547117, 1085298311, 1089966871, 1094555623, 1099067250, 1103504300, 1107869201,
    1112164260, 1116391677};

// log2 tables are indexed by QMF band: keep indices inside them.
inline int band(int k) { return k < 0 ? 0 : k > 64 ? 64 : k; }

// Gives 2 x round(bands_half x log2(kb / ka)), the logarithm divided by 1.3 when warp is set. With
// bands_half 6 an octave makes 12 bands; with warp 6 / 1.3 = 4.6 rounds to 5 and makes 10. The
// result can be 0 or less, so callers must test it before region_widths divides by it.
int region_count(int bands_half, int ka, int kb, int warp) {
  int32_t D = log2tab[band(kb)] - log2tab[band(ka)];
  if (warp) D = mul_q28(D, 0x0C4EC4EC);
  int count = ((bands_half * (D >> 14) + 8192) >> 14) * 2;
  return count > 63 ? 63 : count;
}

// Widths of count bands growing geometrically from ka to kb.
void region_widths(int* w, int count, int ka, int kb) {
  // x is ln(kb / ka) / count in Q28. The four steps below evaluate e^x as 1 + x(1 + x(1/2 + x(1/6
  // + x/24))), the ratio between neighbouring borders.
  int32_t x = (lntab[band(kb)] - lntab[band(ka)]) / count;
  int32_t t = mul_q28(x, 0x00AAAAAB) + 0x02AAAAAB;
  t = mul_q28(x, t) + 0x08000000;
  t = mul_q28(x, t) + 0x10000000;
  t = mul_q28(x, t) + 0x10000000;
  int64_t r = t >> 14;
  int64_t v = (int64_t)ka << 14;
  int64_t b_prev = ka;
  // Borders are rounded and the widths are their differences, so the rounding does not add up from
  // band to band. From 16 to 32 in 8 bands the borders are 17, 19, 21, 23, 25, 27, 29 and 32,
  // which gives the widths 1, 2, 2, 2, 2, 2, 2 and 3.
  for (int i = 0; i < count; i++) {
    v = (v * r) >> 14;
    int64_t b = (v + 8192) >> 14;
    w[i] = (int)(b - b_prev);
    b_prev = b;
  }
}

}  // namespace

int compare_int(const void* a, const void* b) {
  int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

// A rate equal to a limit belongs to the next index: 92017 gives 0 and 92016 gives 1. The patch
// builder's goal_band table uses the same index, so the order of the limits ties all these tables
// together.
int sbr_rate_index(int rate) {
  static const int limits[11] = {92016, 75131, 55425, 46008, 37565, 27712, 23003, 18782, 13855, 11501, 9390};
  for (int i = 0; i < 11; i++)
    if (rate > limits[i]) return i;
  return 11;
}

// Rounds like region_count but neither doubles nor caps, and can return 0 or a negative number;
// the caller clamps it.
int sbr_log2_band_count(int warp, int bands, int k_low, int k_high) {
  int32_t D = log2tab[band(k_high)] - log2tab[band(k_low)];
  if (warp) D = mul_q28(D, 0x0C4EC4EC);
  return (bands * (D >> 14) + 8192) >> 14;
}

int sbr_master_table_linear(SbrDecoder* sbr, int k0, int k2, int bs_alter_scale) {
  if (k2 <= k0) {
    sbr->N_master = 0;
    return 1;
  }
  int width = bs_alter_scale ? 2 : 1;
  // Both forms give an even number of bands, with the total width within two QMF bands of the span
  // as long as the cap below does not act.
  int num = bs_alter_scale ? 2 * ((k2 - k0 + 2) / 4) : 2 * ((k2 - k0) / 2);
  if (num > 63) num = 63;
  if (num < 1) return 1;
  int widths[2][64];  // the bands' widths (one row per region in the log form)
  int* w = widths[0];
  for (int i = 0; i < num; i++) w[i] = width;
  // The remainder makes the last border land on k2. For a span of 15 with width 2 there are 8
  // bands, 16 in all, so diff is -1 and the first band shrinks to 1; for a span of 13 there are 6
  // bands and the last grows to 3.
  int diff = (k2 - k0) - num * width;
  // Spread the remainder: from the last band down when positive, from the
  // first band up when negative.
  for (int i = num - 1; diff > 0 && i >= 0; i--, diff--) w[i]++;
  for (int i = 0; diff < 0 && i < num; i++, diff++) w[i]--;
  sbr->f_master[0] = k0;
  for (int i = 1; i <= num; i++) sbr->f_master[i] = sbr->f_master[i - 1] + w[i - 1];
  sbr->N_master = num;
  return 0;
}

int sbr_master_table_log(SbrDecoder* sbr, int k0, int k2, int bs_freq_scale, int bs_alter_scale) {
  if (k2 <= k0) {
    sbr->N_master = 0;
    return 1;
  }
  // Half the bands per octave, as region_count doubles: scales 1, 2 and 3 give 12, 10 and 8.
  static const int bands_per_scale[4] = {0, 6, 5, 4};
  int bands_half = bands_per_scale[bs_freq_scale & 3];
  // The limit is 2.2449 x k0 in Q14. Above it the range is split at k1 = 2 x k0, so that the upper
  // region can use the warped, wider spacing. For k0 = 16 the limit is 35.9: k2 = 35 keeps one
  // region and 36 makes two.
  int64_t limit = (((int64_t)(k0 << 14) * 0x23EB1C43) >> 32) << 4;
  bool two_regions = limit < ((int64_t)k2 << 14);
  int k1 = two_regions ? 2 * k0 : k2;

  int num0 = region_count(bands_half, k0, k1, 0);
  if (num0 < 1) return 1;
  int widths[2][64];  // the bands' widths, one row per region
  int* w0 = widths[0];
  region_widths(w0, num0, k0, k1);
  std::qsort(w0, (size_t)num0, sizeof(int), compare_int);
  sbr->f_master[0] = k0;
  for (int i = 1; i <= num0; i++) {
    // Close borders at low bands can round to the same value. From 8 to 16 in 12 bands the first
    // border is 8.48, which rounds back to 8, and the table is refused because a band would be
    // empty.
    if (w0[i - 1] == 0) return 1;
    sbr->f_master[i] = sbr->f_master[i - 1] + w0[i - 1];
  }
  if (!two_regions) {
    sbr->N_master = num0;
    return 0;
  }
  int num1 = region_count(bands_half, k1, k2, bs_alter_scale);
  int* w1 = widths[1];
  if (num1 > 0) {
    region_widths(w1, num1, k1, k2);
    if (w1[0] < w0[num0 - 1]) {
      std::qsort(w1, (size_t)num1, sizeof(int), compare_int);
      // What the first band gains the last one loses, so the region's sum and its upper border
      // stay put: with a widest lower band of 3, widths 2, 3, 4, 5 become 3, 3, 4, 4 after the
      // second sort.
      int change = w0[num0 - 1] - w1[0];
      w1[0] = w0[num0 - 1];
      w1[num1 - 1] -= change;
    }
    std::qsort(w1, (size_t)num1, sizeof(int), compare_int);
  }
  int total = num0 + num1 > 64 ? 64 : num0 + num1;
  for (int i = num0 + 1; i <= total; i++) {
    if (w1[i - num0 - 1] == 0) return 1;
    sbr->f_master[i] = sbr->f_master[i - 1] + w1[i - num0 - 1];
  }
  sbr->N_master = total;
  return 0;
}

int sbr_frequency_tables(SbrDecoder* sbr, int bs_start_freq, int bs_stop_freq, int bs_freq_scale, int bs_alter_scale,
                         int bs_xover_band) {
  int fs = sbr->sample_rate;
  int index = sbr_rate_index(fs);
  int k0 = start_min[index] + start_offset[start_row[index] - 1][bs_start_freq & 15];
  int k2;
  // Codes 14 and 15 must be handled before the table, which has 14 columns.
  if (bs_stop_freq == 15) k2 = 3 * k0;
  else if (bs_stop_freq == 14) k2 = 2 * k0;
  else k2 = stop_min[index] + stop_offset[index][bs_stop_freq & 15];
  if (k2 > 64) k2 = 64;
  sbr->k0 = k0;
  int invalid = 0;
  int span = fs < 44100 ? 48 : fs < 48000 ? 45 : 32;
  if (k2 - k0 > span) invalid = 1;
  if (bs_freq_scale == 0 ? sbr_master_table_linear(sbr, k0, k2, bs_alter_scale)
                         : sbr_master_table_log(sbr, k0, k2, bs_freq_scale, bs_alter_scale))
    invalid = 1;
  // At least one master band has to remain above the crossover; this also stops on an empty master
  // table.
  if (bs_xover_band >= sbr->N_master) return 1;

  int N_high = sbr->N_master - bs_xover_band;
  int N_low = N_high - N_high / 2;
  sbr->N_high = sbr->n[1] = N_high;
  sbr->N_low = sbr->n[0] = N_low;
  for (int i = 0; i <= N_high; i++) sbr->f_high[i] = sbr->f_master[bs_xover_band + i];
  sbr->kx = sbr->f_high[0];
  sbr->M = sbr->f_high[N_high] - sbr->kx;
  if (sbr->kx > 32 || sbr->kx + sbr->M > 64) return 1;
  sbr->f_low[0] = sbr->f_high[0];
  // Takes every second high-resolution border, ending on the same last one. With an odd N_high the
  // first low band holds a single high band: 7 high bands give the borders 0, 1, 3, 5 and 7 of
  // f_high.
  for (int i = 1; i <= N_low; i++) sbr->f_low[i] = sbr->f_high[2 * i - (N_high & 1)];

  int N_Q = 1;
  if (sbr->bs_noise_bands != 0) {
    int v = sbr_log2_band_count(0, sbr->bs_noise_bands, sbr->kx, k2);
    N_Q = v <= 0 ? 1 : v > 5 ? 5 : v;
  }
  sbr->N_Q = N_Q;
  sbr->f_noise[0] = sbr->f_low[0];
  // Shares the low bands out as evenly as whole numbers allow. For N_low 7 and N_Q 3 the index i
  // goes 2, 4, 7; the last divisor is 1, so the final border is always f_low[N_low].
  for (int q = 1, i = 0; q <= N_Q; q++) {
    i += (N_low - i) / (N_Q + 1 - q);
    sbr->f_noise[q] = sbr->f_low[i];
  }
  // Bands outside the noise borders keep their earlier noise_map entry.
  for (int b = 0; b < 64; b++)
    for (int q = 0; q < N_Q; q++)
      if (sbr->f_noise[q] <= b && b < sbr->f_noise[q + 1]) {
        sbr->noise_map[b] = q;
        break;
      }
  return invalid;
}

}  // namespace aac
