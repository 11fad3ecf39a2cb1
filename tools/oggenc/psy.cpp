// The psychoacoustic model: masks from the MDCT levels and the absolute
// threshold of hearing, the residue after the floor, rounding, and the
// coupling of the two channels into magnitude and angle.
#include "psy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "fixed.h"
#include "tables.h"

namespace {

const int32_t kStep = 1 << 23;             // one quantisation step in Q23
const int32_t kResidueLimit = 0x7F800000;  // +-255 steps

}  // namespace

// Absolute threshold of hearing in whole dB, eighth octaves from 15.6 Hz.
const int venc_psy_ath[88] = {-51,  -52,  -53,  -54,  -55,  -56,  -57,  -58,  -59,  -60,  -61,  -62,  -63,  -64,  -65,
                              -66,  -67,  -68,  -69,  -70,  -71,  -72,  -73,  -74,  -75,  -76,  -77,  -78,  -80,  -81,
                              -82,  -83,  -84,  -85,  -86,  -87,  -88,  -88,  -89,  -89,  -90,  -91,  -91,  -92,  -93,
                              -94,  -95,  -96,  -96,  -97,  -98,  -98,  -99,  -99,  -100, -100, -101, -102, -103, -104,
                              -106, -107, -107, -107, -107, -105, -103, -102, -101, -99,  -98,  -96,  -95,  -95,  -96,
                              -97,  -96,  -95,  -93,  -90,  -80,  -70,  -50,  -40,  -30,  -30,  -30,  -30};

namespace {

// Noise offset curve 1 per block type, whole dB by half-octave band.
const int kNoiseOffset1[4][VENC_PSY_BANDS] = {
    {-30, -24, -24, -24, -24, -22, -20, -14, -10, -6, -6, -6, -4, -4, -4, -2, 0},
    {-30, -24, -24, -24, -24, -22, -20, -14, -10, -6, -1, -1, -1, -1, 0, 2, 6},
    {-30, -24, -24, -24, -24, -22, -20, -14, -10, -4, -3, -3, -3, -3, -2, -1, 1},
    {-20, -14, -14, -14, -14, -14, -14, -14, -10, -4, -3, -3, -3, -3, -2, -1, 1},
};

int32_t saturate_residue(int64_t v) {
  if (v > kResidueLimit) return kResidueLimit;
  if (v < -kResidueLimit) return -kResidueLimit;
  return static_cast<int32_t>(v);
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Rounds a Q23 value to the nearest whole step, ties upwards.
int32_t round_step(int32_t v) {
  return static_cast<int32_t>((static_cast<int64_t>(v) + (kStep >> 1)) & ~static_cast<int64_t>(kStep - 1));
}

// sqrt(a^2 + b^2) or sqrt(|a^2 - b^2|) in integers: both operands shifted
// down by the same amount when large, the root shifted back.
int32_t hypot_int(int32_t a, int32_t b, bool difference) {
  const int64_t big = std::max(abs64(a), abs64(b));
  int s = 0;
  if (big >= (1 << 18)) s = 5;
  else if (big >= (1 << 17)) s = 3;
  else if (big >= (difference ? (1 << 16) : (1 << 15))) s = 2;
  const int64_t x = a >> s, y = b >> s;
  int64_t v = difference ? x * x - y * y : x * x + y * y;
  if (v < 0) v = -v;
  const int64_t r = static_cast<int64_t>(venc_isqrt64(static_cast<uint64_t>(v))) << s;
  return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

// The signed magnitude of a pair below the point limit.
int32_t dipole_hypot(int32_t a, int32_t b) {
  if (a > 0) {
    if (b > 0) return hypot_int(a, b, false);
    if (a > -static_cast<int64_t>(b)) return hypot_int(a, b, true);
    return -hypot_int(b, a, true);
  }
  if (b < 0) return -hypot_int(a, b, false);
  if (-static_cast<int64_t>(a) > b) return -hypot_int(a, b, true);
  return hypot_int(b, a, true);
}

// The same signs with the full sum of squares, from the point limit on.
int32_t round_hypot(int32_t a, int32_t b) {
  const int32_t h = hypot_int(a, b, false);
  if (a > 0) return (b > 0 || a > -static_cast<int64_t>(b)) ? h : -h;
  if (b < 0) return -h;
  return -static_cast<int64_t>(a) > b ? -h : h;
}

// Indexes base .. base + count - 1 by descending |v[index]|, equal values in
// index order: an insertion sort, as the partitions hold 8 or 32 values.
void sort_by_magnitude(const int32_t* v, int* index, int count, int base) {
  for (int k = 0; k < count; k++) {
    const int idx = base + k;
    const int64_t mag = abs64(v[idx]);
    int m = k;
    for (; m > 0 && abs64(v[index[m - 1]]) < mag; m--) index[m] = index[m - 1];
    index[m] = idx;
  }
}

}  // namespace

const int venc_stereo_thresholds[9] = {0, 1, 2, 3, 5, 9, 17, 33, 255};
const int venc_stereo_thresholds_limited[9] = {0, 1, 2, 3, 4, 5, 9, 17, 255};

void _vp_psy_init(venc_psy_lookup* p, const venc_psy_info* vi, const venc_psy_global* gi, int n, long rate) {
  std::memset(p, 0, sizeof *p);
  p->n = n;
  p->vi = vi;
  p->rate = rate;
  p->eighth_octave_lines = gi->eighth_octave_lines;
  p->shiftoc = 5;  // 8 lines per eighth octave
  p->m_val = 0;

  const int16_t* endpos = nullptr;
  const int32_t* halfoc = nullptr;
  if (rate == 44100 && n == 128) {
    p->firstoc = venc_octave_lines_128[0];
    p->total_octave_lines = venc_octave_lines_128[1];
    endpos = venc_ath_endpos_128;
    halfoc = venc_halfoc_128;
  } else if (rate == 44100 && n == 1024) {
    p->firstoc = venc_octave_lines_1024[0];
    p->total_octave_lines = venc_octave_lines_1024[1];
    endpos = venc_ath_endpos_1024;
    halfoc = venc_halfoc_1024;
  } else {
    VENC_MSGF("\n_vp_psy_init unimplemented n %d ", n);
  }

  p->ath = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof *p->ath));
  for (int32_t*& curve : p->noiseoffset)
    curve = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof *curve));
  if (!endpos) {
    VENC_MSGF("\nERROR rint_fromOC n %d not implemented\n", n);
    return;
  }

  // The ATH rises linearly across each eighth-octave step, 100 dB up.
  int j = 0;
  for (int i = 0; i < 87; i++) {
    const int end = endpos[i];
    int32_t base = (venc_psy_ath[i] + 100) * VENC_DB_Q23;
    if (j < end) {
      const int32_t delta =
          venc_div64_32(static_cast<int64_t>(venc_psy_ath[i + 1] - venc_psy_ath[i]) * VENC_DB_Q23, end - j);
      for (; j < end && j < n; j++) {
        p->ath[j] = base;
        base += delta;
      }
    }
  }
  for (; j < n; j++) p->ath[j] = j ? p->ath[j - 1] : (venc_psy_ath[87] + 100) * VENC_DB_Q23;

  // The noise offsets blend the two half-octave bands around each bin.
  for (int i = 0; i < n; i++) {
    int32_t h = halfoc[i];
    if (h < 0) h = 0;
    if (h >= (VENC_PSY_BANDS - 1) * VENC_DB_Q23) h = (VENC_PSY_BANDS - 1) * VENC_DB_Q23;
    const int band = h >> 23, next = band + 1 < VENC_PSY_BANDS ? band + 1 : band;
    const int32_t del = h & (VENC_DB_Q23 - 1);
    for (int c = 0; c < VENC_PSY_NOISECURVES; c++)
      p->noiseoffset[c][i] = venc_mul_q23(vi->noiseoff[c][band] * VENC_DB_Q23, VENC_DB_Q23 - del) +
                             venc_mul_q23(vi->noiseoff[c][next] * VENC_DB_Q23, del);
  }
}

void venc_psy_clear(venc_psy_lookup* p) {
  std::free(p->ath);
  for (int32_t* curve : p->noiseoffset) std::free(curve);
  std::memset(p, 0, sizeof *p);
}

void venc_psy_noisemask(const venc_psy_lookup* p, const int32_t* logmdct, int32_t* noise) {
  for (int i = 0; i < p->n; i++) noise[i] = logmdct[i] + 0x5400000;  // 10.5 dB
}

void venc_psy_tonemask(const venc_psy_lookup* p, int32_t* tone, int32_t local_max) {
  int64_t att = static_cast<int64_t>(local_max) + static_cast<int64_t>(p->vi->ath_adjatt) * VENC_DB_Q23;
  if (att < static_cast<int64_t>(p->vi->ath_maxatt) * VENC_DB_Q23)
    att = static_cast<int64_t>(p->vi->ath_maxatt) * VENC_DB_Q23;
  for (int i = 0; i < p->n; i++) tone[i] = static_cast<int32_t>(p->ath[i] + att);
}

void venc_psy_offset_and_mix(const venc_psy_lookup* p, const int32_t* noise, const int32_t* tone, int offset_select,
                             int32_t* logmask, int32_t* mdct, const int32_t* logmdct) {
  const int32_t toneatt = p->vi->tone_masteratt[offset_select] * VENC_DB_Q23;
  const int32_t maxsupp = p->vi->noisemaxsupp * VENC_DB_Q23;
  const int32_t cx = p->m_val;
  const int32_t knee = -0x8999999;  // -17.2 dB
  for (int i = 0; i < p->n; i++) {
    int32_t val = noise[i] + p->noiseoffset[offset_select][i];
    if (val > maxsupp) val = maxsupp;
    logmask[i] = std::max(val, tone[i] + toneatt);
    if (offset_select == 1) {
      // Masking compensation: lines far below their mask are damped.
      const int32_t d = val - logmdct[i] - knee;
      int32_t de;
      if (d > 0) {
        de = VENC_DB_Q23 - venc_mul_q23(venc_mul_q23(d, 0xA3D7), cx);  // 0.005
        if (de < 0) de = 0x346;                                        // 0.0001
      } else {
        de = VENC_DB_Q23 - venc_mul_q23(venc_mul_q23(d, 0x9D4), cx);  // 0.0003
      }
      // A factor of exactly 1.0 (compensation off) leaves the line alone: the
      // multiply would floor it to a multiple of 2^9, turning a line of -3
      // into -512 (-84 dB), which quiet bins then code as loud residue.
      if (de != VENC_DB_Q23) mdct[i] = venc_mul_q23(mdct[i], de);
    }
  }
}

void venc_psy_remove_floor(const venc_psy_lookup* p, const int32_t* mdct, const int* codedflr, int32_t* residue,
                           int sliding_lowpass) {
  const int n = p->n, limit = std::min(sliding_lowpass, n);
  int i = 0;
  for (; i < limit; i++) {
    const int f = std::clamp(codedflr[i], 0, 255);
    residue[i] = saturate_residue(static_cast<int64_t>(mdct[i]) * venc_floor_inverse[f]);
  }
  for (; i < n; i++) residue[i] = 0;
}

void venc_psy_noise_normalize(const venc_psy_lookup* p, const int32_t* in, int32_t* out, const int* sortedindex) {
  const venc_psy_info* vi = p->vi;
  const int n = p->n, partition = vi->normal_partition;
  const int start = std::min(vi->normal_start, n);
  int j = 0;
  if (vi->normal_channel_p && sortedindex && partition > 0) {
    for (; j < start; j++) out[j] = round_step(in[j]);
    const int64_t thresh = static_cast<int64_t>(vi->normal_thresh) * kStep;
    for (; j + partition <= n; j += partition) {
      int64_t acc = 0;
      for (int k = j; k < j + partition; k++) acc += (static_cast<int64_t>(in[k]) * in[k]) >> 23;
      int k = 0;
      for (; k < partition; k++) {
        const int idx = sortedindex[j + k];
        const int64_t energy = (static_cast<int64_t>(in[idx]) * in[idx]) >> 23;
        if (energy >= kStep / 4) {
          out[idx] = round_step(in[idx]);
          acc -= energy;
        } else {
          if (acc < thresh) break;
          VENC_MSG("\niunitnorm not implemented");
          out[idx] = 0;
          acc -= kStep;
        }
      }
      for (; k < partition; k++) out[sortedindex[j + k]] = 0;
    }
  }
  for (; j < n; j++) out[j] = round_step(in[j]);
}

void venc_psy_noise_normalize_sort(const venc_psy_lookup* p, const int32_t* in, int* sortedindex) {
  const venc_psy_info* vi = p->vi;
  const int n = p->n, partition = vi->normal_partition;
  if (partition <= 0) return;
  for (int j = std::min(vi->normal_start, n); j + partition <= n; j += partition)
    sort_by_magnitude(in, sortedindex + j, partition, j);
}

void venc_psy_couple_memo(const venc_psy_lookup* p, const venc_psy_coupling* c, int32_t* const* mdct,
                          int32_t* const* memo, int limit) {
  const int n = p->n;
  for (int i = 0; i < c->steps; i++) {
    const int32_t* a = mdct[c->mag[i]];
    const int32_t* b = mdct[c->ang[i]];
    int j = 0;
    for (; j < limit && j < n; j++) memo[i][j] = dipole_hypot(a[j], b[j]);
    for (; j < n; j++) memo[i][j] = round_hypot(a[j], b[j]);
  }
}

void venc_psy_couple_sort(const venc_psy_lookup* p, const venc_psy_coupling* c, int32_t* const* memo,
                          int* const* sorted) {
  const int n = p->n, partition = p->vi->normal_partition;
  if (!p->vi->normal_point_p || partition <= 0) return;
  for (int i = 0; i < c->steps; i++)
    for (int j = 0; j + partition <= n; j += partition) sort_by_magnitude(memo[i] + j, sorted[i] + j, partition, 0);
}

void venc_psy_hf_reduction(const venc_psy_lookup* p, const venc_psy_coupling* c, int32_t* const* memo, int limit) {
  const int n = p->n;
  if (limit < 0 || n - limit <= 0) return;
  const int32_t de = venc_mul_q31(0x26666666, p->m_val);  // 0.3 * m_val, Q23
  for (int i = 0; i < c->steps; i++)
    for (int j = limit; j < n; j++) {
      const int32_t frac = venc_div64_32(static_cast<int64_t>(j - limit) << 23, n - limit);
      const int32_t factor = VENC_DB_Q23 - venc_mul_q23(de, frac);
      if (factor != VENC_DB_Q23) memo[i][j] = venc_mul_q23(memo[i][j], factor);  // 1.0: unchanged, as above
    }
}

namespace {

// Point stereo: the pair becomes one magnitude scaled to the louder floor,
// corrected for the two floors' combined amplitude; the angle is 0.
int32_t couple_point(int32_t memo, int floorM, int floorA) {
  int offset = 31 - std::abs(floorM - floorA);
  if (offset < 0) offset = 0;
  const int f = std::clamp(std::max(floorM, floorA), 0, 255);
  __int128 v = static_cast<__int128>(memo) * (venc_hypot_correction[offset] + VENC_DB_Q23) >> 23;
  v = v * venc_floor_inverse[f];
  v = v * 0x80A3D7 >> 23;  // 1.005
  if (v > kResidueLimit) return kResidueLimit;
  if (v < -kResidueLimit) return -kResidueLimit;
  return static_cast<int32_t>(v);
}

// Lossless coupling of two rounded residues (whole steps), in Q16.
void couple_lossless(int32_t rM, int32_t rA, int32_t* qM, int32_t* qA) {
  const int32_t floor_q23 = -255 * kStep;
  int32_t m = std::max(*qM, floor_q23) >> 7, a = std::max(*qA, floor_q23) >> 7;
  int test = std::abs(m) > std::abs(a) ? 1 : std::abs(m) < std::abs(a) ? -1 : 0;
  if (!test) test = abs64(rM) > abs64(rA) ? 1 : -1;
  if (test == 1) {
    a = m > 0 ? m - a : a - m;
  } else {
    const int32_t old_a = a;
    a = old_a > 0 ? m - old_a : old_a - m;
    m = old_a;
  }
  if (a > ((static_cast<int64_t>(std::abs(m)) * 0x1FFF9) >> 16)) {  // 1.9999 |m|
    a = -2 * std::abs(m);
    m = -m;
  }
  m = std::clamp(m, -250 << 16, 255 << 16);
  a = std::clamp(a, -250 << 16, 255 << 16);
  *qM = m * 128;
  *qA = a * 128;
}

}  // namespace

void venc_psy_couple(const venc_psy_lookup* p, const venc_psy_global* g, const venc_psy_coupling* c,
                     int32_t* const* res, int32_t* const* memo, const int* const* ifloor, int* nonzero,
                     int sliding_lowpass, int blobno) {
  const int n = p->n;
  for (int i = 0; i < c->steps; i++) {
    const int M = c->mag[i], A = c->ang[i];
    if (!nonzero[M] && !nonzero[A]) continue;
    const int32_t* rM = res[M];
    const int32_t* rA = res[A];
    int32_t* qM = res[M] + n;
    int32_t* qA = res[A] + n;
    const int* floorM = ifloor[M];
    const int* floorA = ifloor[A];
    // The thresholds are tabled doubled: halve back into Q23 steps.
    const int64_t prepoint = static_cast<int64_t>(venc_stereo_thresholds[g->coupling_prepointamp[blobno]]) << 22;
    int64_t postpoint = static_cast<int64_t>(venc_stereo_thresholds[g->coupling_postpointamp[blobno]]) << 22;
    if (n > 1000)
      postpoint = static_cast<int64_t>(venc_stereo_thresholds_limited[g->coupling_postpointamp[blobno]]) << 22;
    const int limit = g->coupling_pointlimit[p->vi->blockflag][blobno];
    nonzero[M] = nonzero[A] = 1;

    for (int l = 0; l < n; l++) {
      if (l >= sliding_lowpass) {
        qM[l] = qA[l] = 0;
        continue;
      }
      const int64_t aM = abs64(rM[l]), aA = abs64(rA[l]);
      if ((l >= limit && aM < postpoint && aA < postpoint) || (aM < prepoint && aA < prepoint)) {
        qM[l] = couple_point(memo[i][l], floorM[l], floorA[l]);
        qA[l] = 0;
      } else {
        couple_lossless(rM[l], rA[l], qM + l, qA + l);
      }
    }
  }
}

void venc_psy_setup_params(venc_psy_info p[4], venc_psy_global* g, int amp_track_db, long rate,
                           const long* blocksizes) {
  for (int t = 0; t < 4; t++) {
    venc_psy_info& vi = p[t];
    std::memset(&vi, 0, sizeof vi);
    vi.blockflag = t >= 2;
    vi.ath_adjatt = -100;
    vi.ath_maxatt = -140;
    vi.tone_masteratt[0] = 20;
    vi.tone_masteratt[1] = 9;
    vi.tone_masteratt[2] = -4;
    vi.max_curve_dB = 95;
    vi.noisemaskp = 1;
    vi.noisemaxsupp = -24;
    vi.noisewindowlomin = vi.blockflag ? 10 : 3;
    vi.noisewindowhimin = vi.blockflag ? 10 : 3;
    vi.noisewindowfixed = vi.blockflag ? 100 : 15;
    for (int b = 0; b < VENC_PSY_BANDS; b++) vi.noiseoff[1][b] = kNoiseOffset1[t][b];
    vi.normal_channel_p = 1;
    vi.normal_point_p = 1;
    vi.normal_start = 9999;
    vi.normal_partition = vi.blockflag ? 32 : 8;
    vi.normal_thresh = 9999;
  }

  std::memset(g, 0, sizeof *g);
  g->eighth_octave_lines = 8;
  const int pre[VENC_ENV_BANDS] = {12, 10, 10, 10, 10, 10, 10};
  const int post[VENC_ENV_BANDS] = {-20, -20, -15, -15, -15, -15, -15};
  for (int b = 0; b < VENC_ENV_BANDS; b++) {
    g->preecho_thresh[b] = pre[b];
    g->postecho_thresh[b] = post[b];
  }
  g->stretch_penalty = 0;
  g->preecho_minenergy = -80;
  g->ampmax_att_per_sec = amp_track_db;
  // Point stereo from 8 kHz; the sliding lowpass at 99 kHz lies beyond the
  // spectrum. Every variant gets the values of the one that is coded.
  for (int v = 0; v < VENC_PACKETBLOBS; v++) {
    g->coupling_pkHz[v] = 8;
    g->coupling_prepointamp[v] = 0;
    g->coupling_postpointamp[v] = 4;
    for (int b = 0; b < 2; b++) {
      g->coupling_pointlimit[b][v] = static_cast<int>(8000 * blocksizes[b] / rate);
      g->sliding_lowpass[b][v] = static_cast<int>(99000 * blocksizes[b] / rate);
    }
  }
}
