// The layered data of a BSAC element: per layer the side information
// (cband_si, stereo and noise flags, scalefactors) and the bit-sliced
// spectral values, with the bit bookkeeping that decides where each layer
// stops. Written once over a Coder so that the decoder and the tests' writer
// walk the same order:
//   coder.begin_segment(s, position)  a new arithmetic segment at a position
//   coder.store_segment(s)            keep its state (and position)
//   coder.resume_segment(s)           take it up again
//   coder.symbol(cum, target, &used) and coder.bit(p, target, &used)
// where target says which value is coded (the decoder ignores it) and used
// is the bits the coding took.
#pragma once

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "element.h"

namespace aac {

enum bsac_kind {
  BSAC_CBAND_SI,
  BSAC_SCF,
  BSAC_NOISE_FIRST,
  BSAC_INTENSITY_POS,
  BSAC_MS_USED,
  BSAC_STEREO_INFO,
  BSAC_NOISE_FLAG,
  BSAC_NOISE_MODE,
  BSAC_SPECTRAL,
  BSAC_SIGN
};

struct bsac_target {
  int kind, ch, g, index, level;
};

// Per-line decoding state of one element, in visiting order: line k of
// channel ch at bsac_line(ch, k) = 2 k + ch, so that a pass walks one index
// over both channels. The small fields are 16 bits wide, not bytes: stores
// through a byte type may alias anything, which would keep the bit-slice
// loop from holding the other fields in registers.
struct bsac_line_state {
  // Magnitude bits decoded so far (0: not significant), and
  // BSAC_SIGN_PENDING while a significant line's sign is still to come.
  // The passes keep the values' magnitudes here and only mark a negative
  // sign in the values (-1); bsac_layer_walk::values makes the values.
  int32_t s[2048];
  uint16_t remaining[2048];  // next bit level to decode
  // A unit's (4 lines') context bits at bsac_unit of its lines.
  uint16_t prev[2048], cur[2048];
  // Per 32 lines (coding order, both channels): at least the highest
  // remaining level. Levels only go down once set, so a block below the
  // level at hand is passed over whole.
  uint16_t bound[32];
};

inline int bsac_line(int ch, int k) { return 2 * k + ch; }
// The unit's first line of the same channel: the bits of k & 3 cleared.
inline int bsac_unit(int line) { return line & ~6; }

constexpr int32_t BSAC_SIGN_PENDING = 1 << 30;  // above any magnitude (at most 2^21)

// A line's value from its state and sign mark: the magnitude bits so far
// above the next level to decode (a line whose sign is pending is still at
// its last bit's level).
inline int32_t bsac_line_value(int32_t s, int remaining, int32_t sign_mark) {
  const int pending = (s & BSAC_SIGN_PENDING) != 0;
  const uint32_t magnitude = (uint32_t)(s & ~BSAC_SIGN_PENDING) << ((remaining - pending) & 31);
  return (int32_t)(sign_mark < 0 ? 0u - magnitude : magnitude);
}

inline int bsac_top_level(int m) { return m <= 14 ? (m + 1) / 2 : m - 7; }

// The lines [k, k + n) (n <= 32) whose remaining level is at least v, a bit
// each in visiting order (line by line, channel by channel).
template <int NCH>
uint64_t bsac_level_mask(const bsac_line_state& st, int k, int n, int v) {
  const uint16_t* r = st.remaining + bsac_line(0, k);
  uint64_t mask = 0;
#ifdef __SSE2__
  if (n == 32) {
    if (NCH == 2) {
      const __m128i below = _mm_set1_epi16((short)(v - 1));
      for (int j = 0; j < 4; j++) {
        const __m128i a = _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16 * j)), below);
        const __m128i b = _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16 * j + 8)), below);
        mask |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_packs_epi16(a, b)) << (16 * j);
      }
    } else {
      // A line and its unused second channel (0) as one 32-bit lane.
      const __m128i below = _mm_set1_epi32(v - 1);
      for (int j = 0; j < 2; j++) {
        __m128i lanes[4];
        for (int i = 0; i < 4; i++)
          lanes[i] = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 32 * j + 8 * i)), below);
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(lanes[0], lanes[1]), _mm_packs_epi32(lanes[2], lanes[3]));
        mask |= (uint64_t)(uint32_t)_mm_movemask_epi8(bytes) << (16 * j);
      }
    }
    return mask;
  }
#endif
  for (int i = 0; i < n; i++)
    for (int ch = 0; ch < NCH; ch++) mask |= (uint64_t)(r[bsac_line(ch, i)] >= v) << (i * NCH + ch);
  return mask;
}

// The highest remaining level of the lines [k, k + n), both channels.
inline int bsac_highest_level(const bsac_line_state& st, int k, int n) {
  const uint16_t* r = st.remaining + bsac_line(0, k);
  int high = 0;
#ifdef __SSE2__
  if (n == 32) {
    __m128i m = _mm_setzero_si128();
    for (int j = 0; j < 8; j++) m = _mm_max_epi16(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8 * j)));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return _mm_cvtsi128_si32(m) & 0xFFFF;
  }
#endif
  for (int i = 0; i < 2 * n; i++)
    if (r[i] > high) high = r[i];
  return high;
}

// P's offsets for a line by its cband_si (0 to 30) and remaining level
// (above 31 as 31: a level at or above the top has the same context): for
// a line not yet significant (its X context is added) and for a significant
// one (its min(s, 16) is added). Made once from O.
struct bsac_context_base {
  int16_t insignificant, significant;
};

struct bsac_context_table {
  bsac_context_base row[31][32];
  bsac_context_table() {
    for (int m = 0; m < 31; m++)
      for (int level = 0; level < 32; level++) {
        int d = bsac_top_level(m) - level;
        if (d < 0) d = 0;
        row[m][level] = {bsac_O[m][d < 3 ? d : 3], (int16_t)(bsac_O[m][3 + (d < 4 ? d : 4)] - 1)};
      }
  }
};

inline const bsac_context_table& bsac_contexts() {
  static const bsac_context_table table;
  return table;
}

// The values of lines [k, to) of both channels (bsac_line_value).
inline void bsac_line_values(const bsac_line_state& st, int32_t* q0, int32_t* q1, int k, int to) {
#ifdef __SSE2__
  // Magnitudes below 2^24 and 2^shift as floats: the products are exact.
  auto values = [](__m128i s, __m128i remaining, const int32_t* marks) {
    const __m128i pending = _mm_srli_epi32(s, 30);  // s is below 2^31
    const __m128i shift = _mm_and_si128(_mm_sub_epi32(remaining, pending), _mm_set1_epi32(31));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(shift, _mm_set1_epi32(127)), 23));
    const __m128i magnitude =
        _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_andnot_si128(_mm_set1_epi32(BSAC_SIGN_PENDING), s)), scale));
    const __m128i negative = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(marks)), 31);
    return _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
  };
  // Four lines of both channels: channel 0 from the even lanes, 1 from the odd.
  auto even = [](__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  auto odd = [](__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  };
  for (; k + 4 <= to; k += 4) {
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.s + bsac_line(0, k)));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.s + bsac_line(0, k + 2)));
    // Lines with no bit 1 yet keep their 0 (a sign mark needs one).
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(s0, s1), _mm_setzero_si128())) == 0xFFFF) continue;
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.remaining + bsac_line(0, k)));
    const __m128i r0 = _mm_unpacklo_epi16(r, _mm_setzero_si128()), r1 = _mm_unpackhi_epi16(r, _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + k), values(even(s0, s1), even(r0, r1), q0 + k));
    if (q1) _mm_storeu_si128(reinterpret_cast<__m128i*>(q1 + k), values(odd(s0, s1), odd(r0, r1), q1 + k));
  }
#endif
  for (; k < to; k++) {
    q0[k] = bsac_line_value(st.s[bsac_line(0, k)], st.remaining[bsac_line(0, k)], q0[k]);
    if (q1) q1[k] = bsac_line_value(st.s[bsac_line(1, k)], st.remaining[bsac_line(1, k)], q1[k]);
  }
}

// A coder's bit decisions within one pass. The decoder's lane keeps the
// arithmetic state in registers (element.cpp); any other coder is called as
// it is.
template <class Coder>
struct bsac_bit_lane {
  Coder& coder;
  explicit bsac_bit_lane(Coder& c) : coder(c) {}
  int bit(int p, const bsac_target& t, int* used) { return coder.bit(p, t, used); }
  void done() {}
};

template <class Coder>
struct bsac_layer_walk {
  Coder& coder;
  const bsac_header& h;
  const bsac_layout& lay;
  const bsac_plan& plan;
  bsac_values& out;
  bsac_line_state& st;
  int first_noise_value[2] = {-1, -1};
  int skipped_layers = 0;  // layers that had no bits

  int cband_m(int ch, int g, int line) const { return out.cband_si[ch][g][line >> 5]; }

  // One bit-slice pass over lines [from[g], to[g]) of every group, levels
  // v_max down to lowest; returns the bits left.
  long bitslices(const int* from, const int* to, int lowest, long avail, bool limit_probability) {
    int vmax = 0;
    for (int g = 0; g < lay.groups; g++)
      for (int i = from[g]; i < to[g]; i = (i | 31) + 1) {
        const int r = st.bound[(lay.group_offset[g] + i) >> 5];
        if (r > vmax) vmax = r;
      }
    if (vmax < lowest || avail <= 0) return avail;
    if (limit_probability)
      return h.channels == 2 ? levels<2, true>(from, to, lowest, vmax, avail)
                             : levels<1, true>(from, to, lowest, vmax, avail);
    return h.channels == 2 ? levels<2, false>(from, to, lowest, vmax, avail)
                           : levels<1, false>(from, to, lowest, vmax, avail);
  }

  // P at an index (clamped to P), with the probability floor 2^(14 - avail)
  // when few bits are left if LIMIT.
  template <bool LIMIT>
  static int probability(int index, long avail) {
    if (index < 0) index = 0;
    if (index > 1015) index = 1015;
    int p = bsac_P[index];
    if constexpr (LIMIT) {
      const int lo = avail <= 13 ? 16384 >> avail : 0;
      p = p < lo ? lo : p;
      p = p > 16384 - lo ? 16384 - lo : p;
    }
    return p;
  }

  // The passes' levels for NCH channels, block by block (32 lines of a
  // group: one cband, so one cband_si per channel); LIMIT: with the
  // probability floor.
  template <int NCH, bool LIMIT>
  long levels(const int* from, const int* to, int lowest, int vmax, long avail) {
    // A local lane: its state stays in registers through the pass.
    bsac_bit_lane<Coder> lane(coder);
    avail = levels<NCH, LIMIT>(lane, from, to, lowest, vmax, avail);
    lane.done();
    return avail;
  }

  template <int NCH, bool LIMIT>
  __attribute__((always_inline)) long levels(bsac_bit_lane<Coder>& lane, const int* from, const int* to, int lowest,
                                             int vmax, long avail) {
    const bsac_context_table& contexts = bsac_contexts();
    for (int v = vmax; v >= lowest; v--)
      for (int g = 0; g < lay.groups; g++)
        for (int start = from[g]; start < to[g]; start = (start | 31) + 1) {
          uint16_t& bound = st.bound[(lay.group_offset[g] + start) >> 5];
          if (bound < v) continue;
          const int end = (start | 31) + 1 < to[g] ? (start | 31) + 1 : to[g];
          const int offset = lay.group_offset[g];
          const bsac_context_base* bases[NCH];
          for (int ch = 0; ch < NCH; ch++)
            bases[ch] = contexts.row[cband_m(ch, g, start) > 30 ? 30 : cband_m(ch, g, start)];
          // The block's lines at this level, a bit each in visiting order
          // (line by line, channel by channel): a walk over the set bits
          // passes over the others without a branch each.
          uint64_t todo = bsac_level_mask<NCH>(st, offset + start, end - start, v);
          const int first_line = bsac_line(0, offset + start);
          while (todo) {
            const int b = __builtin_ctzll(todo);
            todo &= todo - 1;
            const int line = first_line + (NCH == 2 ? b : 2 * b), ch = line & 1;
            const int k = line >> 1;  // the line in its channel
            int used = 0;
            int32_t s = st.s[line];
            // A sign left pending when the bits ran out right after the
            // line's first 1 bit: this visit decodes only the sign and then
            // lowers the line's level.
            if (s & BSAC_SIGN_PENDING) {
              out.q[ch][k] = -lane.bit(8192, {BSAC_SIGN, ch, g, k, 0}, &used);
              st.s[line] = s & ~BSAC_SIGN_PENDING;
              st.remaining[line]--;
              avail -= used;
              if (avail <= 0) return avail;
              continue;
            }
            const int unit = bsac_unit(line);
            const int level = st.remaining[line];
            // A unit's first line folds the unit's bits so far into prev
            // and starts cur afresh.
            int cur = st.cur[unit];
            int prev = st.prev[unit];
            if (unit == line) {
              prev |= cur;
              cur = 0;
              st.prev[unit] = (uint16_t)prev;
            }
            // A line not yet significant takes its context from its unit's
            // bits; its first 1 bit makes it significant, and its sign
            // follows. A significant line takes its context from its bits
            // so far.
            const bsac_context_base base = bases[ch][level < 31 ? level : 31];
            if (s == 0) {
              const int bit = lane.bit(
                  probability<LIMIT>(base.insignificant + bsac_X[((prev & 15) * 4 + (k & 3)) * 8 + (cur & 7)], avail),
                  {BSAC_SPECTRAL, ch, g, k, level}, &used);
              avail -= used;
              st.cur[unit] = (uint16_t)((cur * 2 + bit) & 0xFF);
              if (bit) {
                if (avail <= 0) {  // the sign stays pending
                  st.s[line] = 1 | BSAC_SIGN_PENDING;
                  return avail;
                }
                out.q[ch][k] = -lane.bit(8192, {BSAC_SIGN, ch, g, k, 0}, &used);
                avail -= used;
                st.s[line] = 1;
              }
            } else {
              const int bit = lane.bit(probability<LIMIT>(base.significant + (s < 16 ? s : 16), avail),
                                       {BSAC_SPECTRAL, ch, g, k, level}, &used);
              avail -= used;
              st.cur[unit] = (uint16_t)((cur * 2 + bit) & 0xFF);
              if (s < (1 << 20)) st.s[line] = s * 2 + bit;
            }
            st.remaining[line] = (uint16_t)(level - 1);
            if (avail <= 0) return avail;
          }
          if (start % 32 == 0 && end == start + 32)  // the whole block was seen
            bound = (uint16_t)bsac_highest_level(st, offset + start, 32);
        }
    return avail;
  }

  // A band's stereo information and noise flags (and noise mode); returns
  // the bits used.
  long band_info(int g, int b) {
    const bool pns = h.pns_data_present && b >= h.pns_start_sfb;
    long used_total = 0;
    int used = 0;
    if (h.channels == 2) {
      if (h.ms_mask_present == 1) {
        out.ms_used[g][b] = coder.symbol(bsac_ms_used_model, {BSAC_MS_USED, 0, g, b, 0}, &used);
        used_total += used;
      } else if (h.ms_mask_present == 3) {
        int si = coder.symbol(bsac_stereo_info_model, {BSAC_STEREO_INFO, 0, g, b, 0}, &used);
        used_total += used;
        out.ms_used[g][b] = si == 1;
        out.intensity[g][b] = si >= 2 ? si - 1 : 0;
      }
      if (h.ms_mask_present != 2 && pns) {
        for (int ch = 0; ch < 2; ch++) {
          out.noise[ch][g][b] = coder.symbol(bsac_noise_flag_model, {BSAC_NOISE_FLAG, ch, g, b, 0}, &used);
          used_total += used;
        }
        if (out.intensity[g][b] == 2 && out.noise[0][g][b] && out.noise[1][g][b]) {
          out.noise_mode[g][b] = coder.symbol(bsac_noise_mode_model, {BSAC_NOISE_MODE, 0, g, b, 0}, &used);
          used_total += used;
        }
      }
    } else if (pns) {
      out.noise[0][g][b] = coder.symbol(bsac_noise_flag_model, {BSAC_NOISE_FLAG, 0, g, b, 0}, &used);
      used_total += used;
    }
    return used_total;
  }

  long side_info(int l) {
    const bsac_layer& L = plan.layer[l];
    const int g = L.group, nch = h.channels;
    const int prev_cb = l ? plan.layer[l - 1].cbands[g] : 0;
    const int prev_sfb = l ? plan.layer[l - 1].sfbs[g] : 0;
    const bool small = l < plan.slayer_size;
    long used_total = 0;
    int used = 0;
    for (int ch = 0; ch < nch; ch++) {
      int type = h.cband_si_type[ch] & 31;
      for (int cb = prev_cb; cb < L.cbands[g]; cb++) {
        bool first = prev_cb == 0;
        const uint16_t* model = bsac_cband_si_model[first ? 7 : bsac_si_model[type]];
        int limit = first ? bsac_si_largest_cband0[type] : bsac_si_largest[type];
        int m = coder.symbol(model, {BSAC_CBAND_SI, ch, g, cb, 0}, &used);
        used_total += used;
        if (m > limit) m = limit;
        out.cband_si[ch][g][cb] = m;
        int t = bsac_top_level(m);
        for (int i = 32 * cb; i < 32 * cb + 32 && i < 1024; i++) {
          int k = lay.group_offset[g] + i;
          if (k < 1024) st.remaining[bsac_line(ch, k)] = (uint16_t)t;
        }
        const int block = (lay.group_offset[g] + 32 * cb) >> 5;
        if (block < 32 && st.bound[block] < t) st.bound[block] = (uint16_t)t;
      }
    }
    // Channel by channel: with the first channel, each band's stereo and
    // noise information before its scalefactor.
    for (int ch = 0; ch < nch; ch++)
      for (int b = prev_sfb; b < L.sfbs[g]; b++) {
        if (ch == 0) used_total += band_info(g, b);
        int model = small ? h.base_scf_model[ch] & 7 : h.enh_scf_model[ch] & 7;
        auto difference = [&](int kind) {
          if (!model) return 0;
          int d = coder.symbol(bsac_scf_model[model], {kind, ch, g, b, 0}, &used);
          used_total += used;
          return d;
        };
        if (out.noise[ch][g][b]) {
          if (first_noise_value[ch] < 0) {
            first_noise_value[ch] = coder.symbol(bsac_uniform_model, {BSAC_NOISE_FIRST, ch, g, b, 0}, &used);
            used_total += used;
          }
          out.scf[ch][g][b] = first_noise_value[ch] - difference(BSAC_SCF);
        } else if (ch == 1 && out.intensity[g][b]) {
          int v = difference(BSAC_INTENSITY_POS);
          out.scf[ch][g][b] = v % 2 == 0 ? v / 2 : -(v + 1) / 2;
        } else {
          out.scf[ch][g][b] = h.max_scalefactor[ch] - difference(BSAC_SCF);
        }
      }
    return used_total;
  }

  // The values of the lines the layers reach, from the passes' state (the
  // others keep their 0).
  void values() {
    for (int g = 0; g < lay.groups && g < 8; g++) {
      int top = 0;
      for (int l = 0; l < plan.layers; l++)
        if (plan.layer[l].top[g] > top) top = plan.layer[l].top[g];
      const int from = lay.group_offset[g], to = from + top < 1024 ? from + top : 1024;
      bsac_line_values(st, out.q[0], h.channels == 2 ? out.q[1] : nullptr, from, to);
    }
  }

  // Walks every layer; layer_position[l] is the bit-buffer position of
  // layer l's data. The coder keeps each segment's position with its
  // arithmetic state. A layer first decodes the lines it adds; without
  // sba_mode the bits it has left then go to every line so far, down to
  // level 1. With sba_mode the bits a segment has left are used after the
  // last layer.
  void run(const long* layer_position) {
    passes(layer_position);
    values();
  }

  void passes(const long* layer_position) {
    const int n = plan.layers;
    const bool sba = h.sba_mode != 0;
    static const int none[8] = {0};
    int segment = -1;
    long avail = 0;
    int seg_last_layer[BSAC_MAX_LAYERS];
    long seg_left[BSAC_MAX_LAYERS];
    for (int l = 0; l < n; l++) {
      const bsac_layer& L = plan.layer[l];
      bool starts = l == 0 || (sba && plan.layer[l - 1].segment_end);
      long span = plan.P[l + 1] - plan.P[l];
      if (starts) {
        segment++;
        coder.begin_segment(segment, layer_position[l]);
        avail = sba ? span - 1 : span;
      } else {
        avail += span;
      }
      // A layer without bits decodes nothing, its side information
      // included: its cbands keep level 0.
      skipped_layers += avail <= 0;
      if (avail > 0) {
        avail -= side_info(l);
        int from[8] = {0}, to[8] = {0};
        from[L.group] = l ? plan.layer[l - 1].top[L.group] : 0;
        to[L.group] = L.top[L.group];
        avail = bitslices(from, to, l < plan.slayer_size ? h.base_snf_thr + 1 : 1, avail, sba);
        if (!sba && avail > 0) avail = bitslices(none, L.top, 1, avail, false);
      }
      seg_last_layer[segment] = l;
      seg_left[segment] = avail;
      if (sba && L.segment_end) coder.store_segment(segment);
    }
    if (!sba) return;
    // Segments that ended with bits left decode further levels: a segment
    // of the base layer over all of the base's lines, then over each
    // following layer's lines.
    const int base_last = plan.slayer_size - 1;
    for (int s = 0; s <= segment; s++) {
      if (seg_left[s] <= 0) continue;
      coder.resume_segment(s);
      long left = seg_left[s];
      for (int l = seg_last_layer[s] > base_last ? seg_last_layer[s] : base_last; l < n && left > 0; l++)
        left = bitslices(none, plan.layer[l].top, 1, left, true);
      coder.store_segment(s);
    }
  }
};

}  // namespace aac
