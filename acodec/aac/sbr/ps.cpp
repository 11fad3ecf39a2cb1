// Parametric-stereo decoding: parameters, hybrid analysis of the lowest QMF
// bands, decorrelation with transient ducking, mixing of the mono and the
// decorrelated signal by the intensity, coherence and phase parameters, and
// hybrid synthesis. Filters and rotations are fixed point (Q31 factors, Q28
// mixing values, Q14 ratios and phase vectors).
#include <cmath>

#include "acodec/aac/internal.h"
#include "ps.h"
#include "pstables.h"

namespace aac {

namespace {

// Turns one frame of mono QMF samples into a left and a right signal, overwriting the mono matrix
// with the left. ps_process_frame runs the steps in a fixed order: decoding the indices gives the
// envelope borders, hybrid analysis fills hyb_left, the transient ratios are measured on that mono
// signal, decorrelation writes the right side scaled by them, and mixing then replaces both sides
// in place before synthesis folds the sub-bands back. Config holds the sizes and tables of the
// 20-band or 34-band layout that the signal steps share. PsState carries filter history, delay
// lines, smoothed energies, previous indices and mixing values from frame to frame, so the frames
// of a stream must be processed in order.
struct Config {
  bool use34;
  int groups, hybrid_groups, bands, decay_cutoff, split_count;
  const int* split;
  const int* borders;
  const int* map;
  const int32_t (*fract)[2];
  const int32_t (*links)[3][2];
};

inline int clip(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Products whose sum is taken in 64 bits (or 128 where a damaged stream's
// extreme samples could carry it past 64) before the scale is removed.
inline int32_t high(int64_t sum, int shift) { return (int32_t)(uint32_t)(uint64_t)(sum >> shift); }
// Bits 31 to 62 of a sum of exact 62-bit products depend only on the sum's
// low 64 bits: the products are summed wrapping in 64 bits, not in 128.
inline uint64_t product(int32_t a, int32_t b) { return (uint64_t)((int64_t)a * b); }
inline int32_t high31(uint64_t sum) { return (int32_t)(uint32_t)(sum >> 31); }
// A 64-bit energy times a 32-bit factor can need 95 bits, hence the 128-bit product. The shift
// rounds down: -1 times a positive factor stays -1.
inline int64_t mul64_q31(int64_t a, int32_t b) { return (int64_t)(((__int128)a * b) >> 31); }

// Delta decoding of one parameter of one envelope; stride 2 arrays (coarse
// resolution) are expanded afterwards.
void delta_decode(int* index, int dt, int count, int stride, int lo, int hi, const int* ref) {
  // The reference row has already been expanded, so coarse parameter i stands at entry i * stride:
  // with stride 2, parameter 3 is read from ref[6].
  if (dt) {
    for (int i = 0; i < count; i++) index[i] = clip(index[i] + ref[i * stride], lo, hi);
  } else {
    // The first value is absolute and each later one builds on its already clipped neighbour, so
    // the loop must run upwards. With limits of -7 and 7, the values 5, 4, -1 become 5, 7, 6.
    index[0] = clip(index[0], lo, hi);
    for (int i = 1; i < count; i++) index[i] = clip(index[i] + index[i - 1], lo, hi);
  }
}

// Phase indices are cyclic, so sums wrap modulo 8 where delta_decode would clip: 6 + 3 gives 1.
void delta_decode_phase(int* index, int dt, int count, int stride, const int* ref) {
  if (dt) {
    for (int i = 0; i < count; i++) index[i] = (index[i] + ref[i * stride]) & 7;
  } else {
    index[0] &= 7;
    for (int i = 1; i < count; i++) index[i] = (index[i] + index[i - 1]) & 7;
  }
}

// Doubles the resolution in place: a, b becomes a, a, b, b. It must run downwards, as an upward
// pass would overwrite index[1] before entries 2 and 3 had copied it. The row needs room for 2 *
// count entries.
void expand(int* index, int count) {
  for (int i = 2 * count - 1; i >= 1; i--) index[i] = index[i >> 1];
}

// Step 1: absolute indices per envelope, the envelope borders, and the
// 20-to-34 mapping. Answers the number of envelopes.
int decode_parameters(PsState* ps, int* border) {
  int num_env = ps->data_present ? ps->num_env : 0;
  int iid_stride = ps->iid_mode == 0 || ps->iid_mode == 3 ? 2 : 1;
  int icc_stride = ps->icc_mode == 0 || ps->icc_mode == 3 ? 2 : 1;
  int ipd_stride = ps->ipd_mode == 0 || ps->ipd_mode == 3 ? 2 : 1;
  int iid_limit = ps->iid_mode < 3 ? 7 : 15;
  for (int e = 0; e < num_env; e++) {
    if (ps->enable_iid) {
      // The first envelope refers to the last one of the frame before, the others to their
      // predecessor in this frame, so envelopes are decoded in ascending order.
      const int* ref = e ? ps->iid[e - 1] : ps->iid_prev;
      delta_decode(ps->iid[e], ps->iid_dt[e], ps->nr_iid_par, iid_stride, -iid_limit, iid_limit, ref);
      if (iid_stride == 2) expand(ps->iid[e], ps->nr_iid_par);
    } else {
      // The whole row is cleared, not just the transmitted count, because the last envelope's row
      // is saved below as the reference for the next frame.
      for (int& v : ps->iid[e]) v = 0;
    }
    if (ps->enable_icc) {
      const int* ref = e ? ps->icc[e - 1] : ps->icc_prev;
      delta_decode(ps->icc[e], ps->icc_dt[e], ps->nr_icc_par, icc_stride, 0, 7, ref);
      if (icc_stride == 2) expand(ps->icc[e], ps->nr_icc_par);
    } else {
      for (int& v : ps->icc[e]) v = 0;
    }
    if (ps->enable_ipdopd) {
      // Five phase parameters (10-band modes) cover parameter bands 0
      // to 9 in pairs; band 10 has phase 0.
      int n = ps->nr_ipdopd_par;
      delta_decode_phase(ps->ipd[e], ps->ipd_dt[e], n, ipd_stride, e ? ps->ipd[e - 1] : ps->ipd_prev);
      delta_decode_phase(ps->opd[e], ps->opd_dt[e], n, ipd_stride, e ? ps->opd[e - 1] : ps->opd_prev);
      if (ipd_stride == 2) {
        expand(ps->ipd[e], n);
        expand(ps->opd[e], n);
        ps->ipd[e][2 * n] = ps->opd[e][2 * n] = 0;
      }
    } else {
      for (int& v : ps->ipd[e]) v = 0;
      for (int& v : ps->opd[e]) v = 0;
    }
  }
  // This is taken before num_env is raised to 1 below: without envelopes of its own the frame must
  // not use border_position, and the even division gives it one envelope over all slots.
  bool fixed = ps->frame_class == 0 || num_env == 0;
  if (num_env == 0) {
    // No PS data: the previous parameters as one envelope.
    num_env = 1;
    for (int b = 0; b < 34; b++) {
      ps->iid[0][b] = ps->enable_iid ? ps->iid_prev[b] : 0;
      ps->icc[0][b] = ps->enable_icc ? ps->icc_prev[b] : 0;
    }
    for (int b = 0; b < 17; b++) {
      ps->ipd[0][b] = ps->enable_ipdopd ? ps->ipd_prev[b] : 0;
      ps->opd[0][b] = ps->enable_ipdopd ? ps->opd_prev[b] : 0;
    }
  }
  for (int b = 0; b < 34; b++) {
    // Saved before the mapping to 34 bands further down, so that the next frame's time deltas are
    // added to indices in the resolution they were decoded in.
    ps->iid_prev[b] = ps->iid[num_env - 1][b];
    ps->icc_prev[b] = ps->icc[num_env - 1][b];
  }
  for (int b = 0; b < 17; b++) {
    ps->ipd_prev[b] = ps->ipd[num_env - 1][b];
    ps->opd_prev[b] = ps->opd[num_env - 1][b];
  }
  // The data counts for one frame only; unless the flag is set again, the next call repeats the
  // saved indices.
  ps->data_present = 0;

  border[0] = 0;
  if (fixed) {
    // Borders divide the frame evenly: with 32 slots, four envelopes give 0, 8, 16, 24, 32.
    for (int e = 1; e <= num_env; e++) border[e] = e * PS_SLOTS / num_env;
  } else {
    for (int e = 0; e < num_env; e++) border[e + 1] = ps->border_position[e];
    if (border[num_env] < PS_SLOTS) {
      // One more envelope repeats the last parameters up to the end.
      for (int b = 0; b < 34; b++) {
        ps->iid[num_env][b] = ps->iid[num_env - 1][b];
        ps->icc[num_env][b] = ps->icc[num_env - 1][b];
      }
      for (int b = 0; b < 17; b++) {
        ps->ipd[num_env][b] = ps->ipd[num_env - 1][b];
        ps->opd[num_env][b] = ps->opd[num_env - 1][b];
      }
      num_env++;
      border[num_env] = PS_SLOTS;
    }
    // This also pulls back a last border that lies beyond the frame, so the envelopes end exactly
    // at PS_SLOTS.
    border[num_env] = PS_SLOTS;
    for (int e = 1; e < num_env; e++) {
      // Each inner border leaves at least one slot for every envelope after it and lies at least
      // one slot past its predecessor. With three envelopes in 32 slots, inner borders 31 and 31
      // become 30 and 31.
      int limit = PS_SLOTS - (num_env - e);
      if (border[e] > limit) border[e] = limit;
      else if (border[e] < border[e - 1] + 1) border[e] = border[e - 1] + 1;
    }
  }

  // The mapping comes last because the time deltas above read earlier envelopes of this frame
  // unmapped. Modes 2 and 5 keep their rows as decoded.
  if (ps->use34)
    for (int e = 0; e < num_env; e++) {
      if (ps->iid_mode != 2 && ps->iid_mode != 5) ps_map_20_to_34(ps->iid[e], 34);
      if (ps->icc_mode != 2 && ps->icc_mode != 5) ps_map_20_to_34(ps->icc[e], 34);
      if (ps->ipd_mode != 2 && ps->ipd_mode != 5) {
        ps_map_20_to_34(ps->ipd[e], 17);
        ps_map_20_to_34(ps->opd[e], 17);
      }
    }
  return num_env;
}

// The first hybrid_groups groups are single sub-bands and the rest are runs of QMF bands: 32 and
// 18 in the 34-band layout, 10 and 12 in the 20-band one. The split and border tables, group map
// and filter factors belong together and must be changed as a set.
Config configure(const PsState* ps) {
  if (ps->use34)
    return Config{true,
                  50,
                  32,
                  34,
                  5,
                  5,
                  ps->split_34,
                  ps_group_borders_34,
                  ps_group_map_34,
                  ps_fract_hybrid_34,
                  ps_link_hybrid_34};
  return Config{false,
                22,
                10,
                20,
                3,
                3,
                ps->split_20,
                ps_group_borders_20,
                ps_group_map_20,
                ps_fract_hybrid_20,
                ps_link_hybrid_20};
}

// The table returned holds one 13-tap complex filter per sub-band. hybrid_analysis indexes it by q
// below split[b], so a split count and the table chosen here must agree.
const int32_t (*hybrid_filter(const Config& cfg, int band))[13][2] {
  if (!cfg.use34) return band == 0 ? ps_hybrid_8_20 : ps_hybrid_2_20;
  return band == 0 ? ps_hybrid_12_34 : band == 1 ? ps_hybrid_8_34 : ps_hybrid_4_34;
}

// Step 3: the split QMF bands (slots 6 to 37, behind the 12 stored samples)
// become sub-bands aligned with the other bands' slots 0 to 31.
void hybrid_analysis(PsState* ps, const Config& cfg, int32_t (*X)[64][2]) {
  auto& hyb_left = ps->hyb_left;
  int sub = 0;
  for (int b = 0; b < cfg.split_count; b++) {
    int32_t w[12 + PS_SLOTS][2];
    for (int i = 0; i < 12; i++) {
      w[i][0] = ps->hybrid_history[b][i][0];
      w[i][1] = ps->hybrid_history[b][i][1];
    }
    for (int n = 0; n < PS_SLOTS; n++) {
      // Reading PS_LOOKAHEAD slots ahead cancels the filter's delay: the middle tap, m = 6, reads
      // w[n + 6], which holds slot n of the band. For n below 6 that sample comes from the
      // history.
      w[12 + n][0] = X[n + PS_LOOKAHEAD][b][0];
      w[12 + n][1] = X[n + PS_LOOKAHEAD][b][1];
    }
    for (int i = 0; i < 12; i++) {
      // The last 12 of the 44 samples open the next frame's window. They are taken from w, so
      // nothing done to X later in the frame reaches the history.
      ps->hybrid_history[b][i][0] = w[PS_SLOTS + i][0];
      ps->hybrid_history[b][i][1] = w[PS_SLOTS + i][1];
    }
    const int32_t(*f)[13][2] = hybrid_filter(cfg, b);
    for (int q = 0; q < cfg.split[b]; q++)
      for (int n = 0; n < PS_SLOTS; n++) {
        uint64_t re = 0, im = 0;
        for (int m = 0; m < 13; m++) {
          const int32_t* x = w[n + 12 - m];
          re += product(f[q][m][0], x[0]) - product(f[q][m][1], x[1]);
          im += product(f[q][m][0], x[1]) + product(f[q][m][1], x[0]);
        }
        hyb_left[n][sub + q][0] = high31(re);
        hyb_left[n][sub + q][1] = high31(im);
      }
    sub += cfg.split[b];
  }
  if (!cfg.use34)
    for (int n = 0; n < PS_SLOTS; n++)
      for (int c = 0; c < 2; c++) {
        // In the 20-band layout sub-band 4 is folded into 3 and 5 into 2. Clearing the two sources
        // keeps the sum over the band, which hybrid_synthesis takes, the same.
        hyb_left[n][3][c] = wrap_add(hyb_left[n][3][c], hyb_left[n][4][c]);
        hyb_left[n][2][c] = wrap_add(hyb_left[n][2][c], hyb_left[n][5][c]);
        hyb_left[n][4][c] = hyb_left[n][5][c] = 0;
      }
}

// The sub-bands of a group: one hybrid sub-band, or QMF bands from the
// group's border to the next group's.
struct Span {
  // Tells sample() which matrix to use: the hybrid sub-bands when true, the QMF bands when false.
  bool hybrid;
  // A half-open range: end itself is not part of the group.
  int first, end;
};

Span span(const Config& cfg, int g) {
  if (g < cfg.hybrid_groups) return Span{true, cfg.borders[g], cfg.borders[g] + 1};
  return Span{false, cfg.borders[g], cfg.borders[g + 1]};
}

// The pointer leads into the matrix itself; decorrelate and mix write their results through it.
inline int32_t* sample(bool hybrid, int32_t (*X)[64][2], int32_t (*H)[PS_MAX_SUBBANDS][2], int n, int k) {
  return hybrid ? H[n][k] : X[n][k];
}

// Step 4a: energies per slot and parameter band, and the transient ratio.
void transient_ratios(PsState* ps, const Config& cfg, int32_t (*X)[64][2]) {
  auto& hyb_left = ps->hyb_left;
  auto& slot_energy = ps->slot_energy;
  auto& transient_ratio = ps->transient_ratio;
  for (auto& row : slot_energy)
    for (auto& v : row) v = 0;
  for (int g = 0; g < cfg.groups; g++) {
    Span s = span(cfg, g);
    // The low 12 bits of a map entry are the parameter band; bit 12 is a separate flag that only
    // mix reads.
    int p = cfg.map[g] & 0xFFF;
    for (int k = s.first; k < s.end; k++)
      for (int n = 0; n < PS_SLOTS; n++) {
        const int32_t* x = sample(s.hybrid, X, hyb_left, n, k);
        // Dropping 14 bits leaves magnitudes up to 2^17, so one sample adds at most 2^35 and even
        // 64 bands stay near 2^41, well inside 64 bits.
        int64_t re = x[0] >> 14, im = x[1] >> 14;
        slot_energy[n][p] += re * re + im * im;
      }
  }
  for (int p = 0; p < cfg.bands; p++)
    for (int n = 0; n < PS_SLOTS; n++) {
      int64_t P = slot_energy[n][p];
      // The peak decays by a constant factor per slot and jumps up to any larger energy, so peak -
      // P below is never negative. These values run on from slot to slot and frame to frame, which
      // is why the slots are taken in order.
      int64_t peak = mul64_q31(ps->peak_decay[p], ps->alpha_decay);
      if (P > peak) peak = P;
      ps->peak_decay[p] = peak;
      ps->peak_diff[p] += mul64_q31(peak - P - ps->peak_diff[p], ps->alpha_smooth);
      ps->smooth_energy[p] += mul64_q31(P - ps->smooth_energy[p], ps->alpha_smooth);
      int64_t d = ps->peak_diff[p] + (ps->peak_diff[p] >> 1);  // times 1.5
      int64_t energy = ps->smooth_energy[p] > 0 ? ps->smooth_energy[p] : 0;
      // Full gain, 16384 being 1.0 in Q14, applies unless the smoothed peak excess outweighs the
      // smoothed energy. The test also keeps the division from meeting zero, as d is then above an
      // energy of at least 0. Energy 100 against d = 400 gives 4096, a quarter.
      if (d <= energy) transient_ratio[n][p] = 16384;
      else transient_ratio[n][p] = (int32_t)((double)energy * 16384 / (double)d);
    }
}

// One all-pass filtered sample: the 2-slot fractional delay, then three
// links of delay 3, 4 and 5 with the decay-weighted coefficients ga.
struct Allpass {
  // The delay pointers lead into PsState, so what allpass_slot stores there is still present in
  // the next frame.
  int32_t (*fract)[2];    // 2 delayed samples
  int32_t (*link)[5][2];  // 3 links of up to 5 samples
  const int32_t* phi;     // stored fractional-delay factor
  const int32_t (*q)[2];  // stored link factors
  int32_t ga[3];
};

// Multiplies x by the conjugate of u, so a factor i turns 1 into -i. x and out must not overlap,
// since out[0] is written before x[0] is read again.
inline void conj_mul(const int32_t* x, const int32_t* u, int32_t* out) {
  out[0] = high31(product(x[0], u[0]) + product(x[1], u[1]));
  out[1] = high31(product(x[1], u[0]) - product(x[0], u[1]));
}

// fi and li[] are the delay indices of this slot.
void allpass_slot(const Allpass& a, int fi, const int* li, const int32_t* in, int32_t* out) {
  int32_t R[2];
  // The old entry is read before the new sample replaces it. With the index alternating between
  // two entries, that makes a delay of two slots.
  conj_mul(a.fract[fi], a.phi, R);
  a.fract[fi][0] = in[0];
  a.fract[fi][1] = in[1];
  for (int m = 0; m < 3; m++) {
    int32_t* d = a.link[m][li[m]];
    int32_t t[2];
    // t is the link's output: its delayed sample, rotated by the conjugate factor, minus ga times
    // the input. The delay line then takes the input plus ga times t, so both parts of t must be
    // finished before d is overwritten.
    t[0] = high31(product(d[0], a.q[m][0]) + product(d[1], a.q[m][1]) - product(a.ga[m], R[0]));
    t[1] = high31(product(d[1], a.q[m][0]) - product(d[0], a.q[m][1]) - product(a.ga[m], R[1]));
    d[0] = wrap_add(R[0], mul_q31(a.ga[m], t[0]));
    d[1] = wrap_add(R[1], mul_q31(a.ga[m], t[1]));
    R[0] = t[0];
    R[1] = t[1];
  }
  out[0] = R[0];
  out[1] = R[1];
}

// Step 4b: the decorrelated signal into the right matrices.
void decorrelate(PsState* ps, const Config& cfg, int32_t (*X)[64][2], int32_t (*Y)[64][2]) {
  auto& hyb_left = ps->hyb_left;
  auto& hyb_right = ps->hyb_right;
  auto& transient_ratio = ps->transient_ratio;
  for (int g = 0; g < cfg.groups; g++) {
    Span s = span(cfg, g);
    int p = cfg.map[g] & 0xFFF;
    for (int k = s.first; k < s.end; k++) {
      // Bands above the limit get a plain delay of len slots in place of the all-pass chain. The
      // entry is copied out before it is overwritten, and each band keeps its own ring position.
      if (!s.hybrid && k > ps->allpass_limit) {
        int len = ps->delay_length[k];
        for (int n = 0; n < PS_SLOTS; n++) {
          int32_t* d = ps->delay[k][ps->delay_index[k]];
          int32_t out[2] = {d[0], d[1]};
          d[0] = X[n][k][0];
          d[1] = X[n][k][1];
          if (++ps->delay_index[k] >= len) ps->delay_index[k] = 0;
          Y[n][k][0] = high((int64_t)out[0] * transient_ratio[n][p], 14);
          Y[n][k][1] = high((int64_t)out[1] * transient_ratio[n][p], 14);
        }
        continue;
      }
      int32_t g_decay = 0x7FFFFFFF;
      if (!s.hybrid && k > cfg.decay_cutoff) {
        int delta = cfg.decay_cutoff - k;
        // The feedback shrinks by about a twentieth per band past the cutoff: 10 bands past it
        // about half is left, and from 20 on it is 0, where the links act as plain delays with
        // rotation. Hybrid sub-bands keep the full value.
        g_decay = delta <= -20 ? 0 : (int32_t)(0x7FFFFFFF + (int64_t)delta * 0x6666666);
      }
      Allpass a;
      if (s.hybrid) {
        a = Allpass{ps->fract_sub[k], ps->link_sub[k], cfg.fract[k], cfg.links[k], {}};
      } else {
        a = Allpass{ps->fract_qmf[k], ps->link_qmf[k], ps_fract_qmf[k], ps_link_qmf[k], {}};
      }
      for (int m = 0; m < 3; m++) a.ga[m] = mul_q31(g_decay, ps_allpass_a[m]);
      // Each band starts from the same shared positions and steps local copies; the shared ones
      // move on only after all bands are done.
      int fi = ps->fract_index, li[3] = {ps->link_index[0], ps->link_index[1], ps->link_index[2]};
      for (int n = 0; n < PS_SLOTS; n++) {
        int32_t* in = sample(s.hybrid, X, hyb_left, n, k);
        int32_t* out = sample(s.hybrid, Y, hyb_right, n, k);
        int32_t r[2];
        allpass_slot(a, fi, li, in, r);
        fi ^= 1;
        for (int m = 0; m < 3; m++)
          if (++li[m] == ps->link_delay[m]) li[m] = 0;
        // The ducking scales only the output. The filter's own state stays unscaled, so a
        // transient does not weaken what the delay lines release later.
        out[0] = high((int64_t)r[0] * transient_ratio[n][p], 14);
        out[1] = high((int64_t)r[1] * transient_ratio[n][p], 14);
      }
    }
  }
  ps->fract_index = (ps->fract_index + PS_SLOTS) & 1;
  // Moves the positions on by a whole frame: with 32 slots, delays of 3, 4 and 5 advance by 2, 0
  // and 2.
  for (int m = 0; m < 3; m++) ps->link_index[m] = (ps->link_index[m] + PS_SLOTS) % ps->link_delay[m];
}

// Mixing values of one parameter band and envelope: h11, h12, h21, h22, Q28.
void mixing_values(const PsState* ps, int i, int j, int32_t* h) {
  bool fine = ps->iid_mode >= 3;
  int steps = fine ? 15 : 7;
  // The limits keep every table index below in range: scale[steps + i] and scale[steps - i] stay
  // within 0 to 2 * steps.
  i = clip(i, -steps, steps);
  j = clip(j, 0, 7);
  int ai = i < 0 ? -i : i;
  if (ps->icc_mode < 3) {
    const int32_t* scale = fine ? ps_iid_scale_15 : ps_iid_scale_7;
    // The two gains are mirror entries of one table: in the coarse case i = 3 reads entries 10 and
    // 4. c2 scales the left pair h[0], h[2] and c1 the right pair h[1], h[3].
    int32_t c1 = scale[steps + i], c2 = scale[steps - i];
    int32_t ca = ps_alpha_cos[j], sa = ps_alpha_sin[j];
    int32_t cb = fine ? ps_beta_cos_15[ai][j] : ps_beta_cos_7[ai][j];
    int32_t sb = fine ? ps_beta_sin_15[ai][j] : ps_beta_sin_7[ai][j];
    // The beta tables are indexed by magnitude only. The cosine is the same for both signs, the
    // sine changes sign.
    if (i < 0) sb = -sb;
    // The addition formulas give the cosine and sine of beta + alpha for the left and of beta -
    // alpha for the right, without a table for the combined angles.
    h[0] = mul_q28(c2, mul_q28(cb, ca) - mul_q28(sb, sa));
    h[1] = mul_q28(c1, mul_q28(cb, ca) + mul_q28(sb, sa));
    h[2] = mul_q28(c2, mul_q28(sb, ca) + mul_q28(cb, sa));
    h[3] = mul_q28(c1, mul_q28(sb, ca) - mul_q28(cb, sa));
  } else {
    // The square root of 2 in Q28: 379625062 / 2^28 is about 1.41421.
    const int32_t sqrt2 = 0x16A09E66;
    int32_t ca = fine ? ps_alpha_b_cos_15[steps + i][j] : ps_alpha_b_cos_7[steps + i][j];
    int32_t sa = fine ? ps_alpha_b_sin_15[steps + i][j] : ps_alpha_b_sin_7[steps + i][j];
    int32_t cg = fine ? ps_gamma_cos_15[ai][j] : ps_gamma_cos_7[ai][j];
    int32_t sg = fine ? ps_gamma_sin_15[ai][j] : ps_gamma_sin_7[ai][j];
    h[0] = mul_q28(sqrt2, mul_q28(ca, cg));
    h[1] = mul_q28(sqrt2, mul_q28(sa, cg));
    h[2] = -mul_q28(sqrt2, mul_q28(sa, sg));
    h[3] = mul_q28(sqrt2, mul_q28(ca, sg));
  }
}

// A vector brought to unit length in Q14; a zero vector stays zero.
void unit_q14(double re, double im, int32_t* out) {
  double m = std::sqrt(re * re + im * im);
  if (m == 0) {
    out[0] = out[1] = 0;
    return;
  }
  out[0] = (int32_t)std::lround(re / m * 16384);
  out[1] = (int32_t)std::lround(im / m * 16384);
}

// The smoothed phases of one envelope for every parameter band with phase:
// left = the smoothed OPD, right = smoothed OPD minus smoothed IPD, as Q14
// unit vectors.
void phases(PsState* ps, int e, int count, int32_t (*left)[2], int32_t (*right)[2]) {
  for (int p = 0; p < count; p++) {
    double v[2][2];
    int32_t(*hist[2])[2][2] = {ps->ipd_history, ps->opd_history};
    const int index[2] = {ps->ipd[e][p] & 7, ps->opd[e][p] & 7};
    for (int t = 0; t < 2; t++) {
      // The ring entry is the older of the two stored vectors. It enters the sum with weight 1/4
      // before the current vector replaces it; mix then flips the ring, which makes that vector
      // the one-back entry of the next envelope.
      int32_t* two_back = hist[t][p][ps->ring];
      int32_t* one_back = hist[t][p][ps->ring ^ 1];
      const int32_t* cur = ps_phase_vector[index[t]];
      for (int c = 0; c < 2; c++) v[t][c] = (two_back[c] / 4.0 + cur[c] + one_back[c] / 2.0) / 2147483648.0;
      two_back[0] = cur[0];
      two_back[1] = cur[1];
    }
    unit_q14(v[1][0], v[1][1], left[p]);
    // OPD times the conjugate of IPD.
    unit_q14(v[1][0] * v[0][0] + v[1][1] * v[0][1], v[1][1] * v[0][0] - v[1][0] * v[0][1], right[p]);
  }
}

// Step 5: each group's sub-bands become left and right, the mixing values
// interpolated over each envelope from the previous ones.
void mix(PsState* ps, const Config& cfg, int num_env, const int* border, int32_t (*X)[64][2], int32_t (*Y)[64][2]) {
  auto& hyb_left = ps->hyb_left;
  auto& hyb_right = ps->hyb_right;
  int phase_count = ps->enable_ipdopd ? (cfg.use34 ? 17 : 11) : 0;
  for (int e = 0; e < num_env; e++) {
    int32_t phase_left[17][2], phase_right[17][2];
    phases(ps, e, phase_count, phase_left, phase_right);
    ps->ring ^= 1;
    int L = border[e + 1] - border[e];
    // L is the divisor of the steps below. The ring has already been flipped, so the phase history
    // stays in step even if an envelope is skipped.
    if (L <= 0) continue;
    for (int g = 0; g < cfg.groups; g++) {
      int p = cfg.map[g] & 0xFFF;
      bool negative = cfg.map[g] & 0x1000;
      int32_t h[4];
      mixing_values(ps, ps->iid[e][p], ps->icc[e][p], h);
      bool phase = p < phase_count;
      int32_t hi[4] = {0, 0, 0, 0};
      if (phase) {
        const int32_t* lp = phase_left[p];
        const int32_t* rp = phase_right[p];
        // The imaginary parts come first because the lines below overwrite h with the real parts.
        // The left phase turns h[0] and h[2], the right phase h[1] and h[3].
        hi[0] = high((int64_t)h[0] * lp[1], 14);
        hi[1] = high((int64_t)h[1] * rp[1], 14);
        hi[2] = high((int64_t)h[2] * lp[1], 14);
        hi[3] = high((int64_t)h[3] * rp[1], 14);
        h[0] = high((int64_t)h[0] * lp[0], 14);
        h[1] = high((int64_t)h[1] * rp[0], 14);
        h[2] = high((int64_t)h[2] * lp[0], 14);
        h[3] = high((int64_t)h[3] * rp[0], 14);
      }
      int32_t run[4], step[4], run_i[4] = {0, 0, 0, 0}, step_i[4] = {0, 0, 0, 0};
      for (int c = 0; c < 4; c++) {
        run[c] = ps->h_prev[g][c][0];
        // The division truncates, so the steps may fall short: from 0 to 100 over 8 slots the step
        // is 12, which would end at 96. The last slot is therefore set to the target itself.
        step[c] = (int32_t)(((int64_t)h[c] - run[c]) / L);
        ps->h_prev[g][c][0] = h[c];
        if (phase) {
          run_i[c] = ps->h_prev[g][c][1];
          step_i[c] = (int32_t)(((int64_t)hi[c] - run_i[c]) / L);
          ps->h_prev[g][c][1] = hi[c];
          // For flagged groups the phase turns the other way. Only the running values change sign;
          // h_prev keeps the unflipped ones, to which the next envelope applies the sign again.
          if (negative) {
            run_i[c] = -run_i[c];
            step_i[c] = -step_i[c];
          }
        }
      }
      Span s = span(cfg, g);
      for (int n = border[e]; n < border[e + 1]; n++) {
        for (int c = 0; c < 4; c++) {
          // The step is added before use, so the first slot already lies one step away from the
          // previous envelope's values.
          run[c] += step[c];
          if (phase) run_i[c] += step_i[c];
        }
        // The last slot of the envelope takes the new values exactly.
        if (n == border[e + 1] - 1)
          for (int c = 0; c < 4; c++) {
            run[c] = h[c];
            if (phase) run_i[c] = negative ? -hi[c] : hi[c];
          }
        for (int k = s.first; k < s.end; k++) {
          int32_t* x = sample(s.hybrid, X, hyb_left, n, k);
          int32_t* d = sample(s.hybrid, Y, hyb_right, n, k);
          // All four sums are formed before any sample is written, as x and d are both inputs and
          // outputs.
          int64_t lr = (int64_t)run[0] * x[0] + (int64_t)run[2] * d[0];
          int64_t li = (int64_t)run[0] * x[1] + (int64_t)run[2] * d[1];
          int64_t rr = (int64_t)run[1] * x[0] + (int64_t)run[3] * d[0];
          int64_t ri = (int64_t)run[1] * x[1] + (int64_t)run[3] * d[1];
          if (phase) {
            lr -= (int64_t)run_i[0] * x[1] + (int64_t)run_i[2] * d[1];
            li += (int64_t)run_i[0] * x[0] + (int64_t)run_i[2] * d[0];
            rr -= (int64_t)run_i[1] * x[1] + (int64_t)run_i[3] * d[1];
            ri += (int64_t)run_i[1] * x[0] + (int64_t)run_i[3] * d[0];
          }
          x[0] = high(lr, 28);
          x[1] = high(li, 28);
          d[0] = high(rr, 28);
          d[1] = high(ri, 28);
        }
      }
    }
  }
}

// Step 6: each split QMF band becomes the sum of its sub-bands.
void hybrid_synthesis(PsState* ps, const Config& cfg, int32_t (*X)[64][2], int32_t (*Y)[64][2]) {
  auto& hyb_left = ps->hyb_left;
  auto& hyb_right = ps->hyb_right;
  int sub = 0;
  for (int b = 0; b < cfg.split_count; b++) {
    for (int n = 0; n < PS_SLOTS; n++) {
      int32_t l[2] = {0, 0}, r[2] = {0, 0};
      for (int q = 0; q < cfg.split[b]; q++)
        for (int c = 0; c < 2; c++) {
          l[c] = wrap_add(l[c], hyb_left[n][sub + q][c]);
          r[c] = wrap_add(r[c], hyb_right[n][sub + q][c]);
        }
      for (int c = 0; c < 2; c++) {
        X[n][b][c] = l[c];
        Y[n][b][c] = r[c];
      }
    }
    sub += cfg.split[b];
  }
}

}  // namespace

void ps_map_20_to_34(int* indices, int count) {
  int source[34];
  // A copy is needed because the targets are written into the same array the sources come from.
  for (int i = 0; i < 34; i++) source[i] = indices[i];
  for (int t = 0; t < count; t++) {
    int a = source[ps_map_20_34[t][0]], b = source[ps_map_20_34[t][1]];
    // Halving rounds down: 3 and 4 give 3, -3 and 0 give -2.
    indices[t] = a == b ? a : (a + b) >> 1;
  }
}

// Xleft enters with the mono signal, PS_LOOKAHEAD slots longer than the frame. Only its first
// PS_SLOTS slots are rewritten, and the same number of slots is filled in Xright.
void ps_process_frame(PsState* ps, int32_t (*Xleft)[64][2], int32_t (*Xright)[64][2]) {
  auto& hyb_right = ps->hyb_right;
  // One extra entry holds the end of the last envelope, the other the end of the envelope
  // decode_parameters may append.
  int border[PS_MAX_ENVELOPES + 2];
  int num_env = decode_parameters(ps, border);
  Config cfg = configure(ps);
  // Sub-bands that no group covers are not written by decorrelate, yet hybrid_synthesis adds up
  // all of a band's sub-bands, so leftovers of the last frame must go.
  for (auto& slot : hyb_right)
    for (auto& v : slot) v[0] = v[1] = 0;
  for (int n = 0; n < PS_SLOTS; n++)
    for (int k = 0; k < 64; k++) Xright[n][k][0] = Xright[n][k][1] = 0;
  hybrid_analysis(ps, cfg, Xleft);
  transient_ratios(ps, cfg, Xleft);
  decorrelate(ps, cfg, Xleft, Xright);
  mix(ps, cfg, num_env, border, Xleft, Xright);
  hybrid_synthesis(ps, cfg, Xleft, Xright);
}

}  // namespace aac
