/*
 * Runs interleaved 16-bit stereo in place through a cascade of fixed-point peaking biquads, one
 * per band. eq_init leaves no band in use; the caller then sets band_count and calls a change_gain
 * function, which designs what is missing and loads the set for the rate and gain into both
 * channels' sections. multi_band_eq filters with whatever is loaded, and z1 and z2 carry each
 * section over from one buffer to the next. New band parameters are only stored, and are heard
 * after the next gain change. Nothing here locks: callers must keep gain changes and filtering
 * apart.
 */
#include "filters/audiocore/eq.h"

#include <cmath>
#include <cstring>

#include "acodec/codec_debug.h"

namespace audiocore {

// Each row is a centre and its bandwidth in Hz. Layouts store row indices, so reordering the rows
// would also move the default centres.
const eq_band_entry eq_band_table[EQ_CENTRES] = {
    {60, 100},    {125, 300},   {250, 500},    {500, 1000},   {1000, 2000},
    {2000, 4000}, {4000, 8000}, {5000, 10000}, {8000, 10000}, {10000, 10000},
};

namespace {

constexpr int kDefaultWidth = 50;
constexpr int kDefaultCentres3[3] = {1, 5, 9};        // 125, 2000, 10000 Hz
constexpr int kDefaultCentres5[5] = {1, 3, 4, 7, 8};  // 125, 500, 1000, 5000, 8000 Hz
constexpr int kDesignRates[EQ_DESIGN_RATES] = {48000, 96000, 192000};
// The order is tied to eq_gain_step, which computes an index into this list.
constexpr int kStepGains[EQ_GAIN_STEPS] = {-12, -10, -8, -6, -4, -2, 2, 4, 6, 8, 10, 12};

// 32-bit additions keep the low 32 bits, as the fixed-point design expects.
inline int32_t wrap_add(int32_t a, int32_t b) {
  // Added as unsigned because signed overflow is undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int16_t saturate16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// One sample through one section (the products in 64 bits).
inline int16_t section_step(eq_section& s, int32_t x) {
  // A Q28 coefficient times the sample, shifted by 15, gives Q13: x = 1000 with b0 = 2^28 gives
  // 8192000, and the final shift by 13 returns 1000.
  const int32_t y = wrap_add(s.z1, static_cast<int32_t>((static_cast<int64_t>(x) * s.b0) >> 15));
  const int64_t xq = static_cast<int64_t>(x) * 8192;  // the sample in Q13
  const int32_t z1 = wrap_add(s.z2, static_cast<int32_t>((xq * s.b1 - static_cast<int64_t>(y) * s.a1) >> 28));
  s.z2 = static_cast<int32_t>((xq * s.b2 - static_cast<int64_t>(y) * s.a2) >> 28);
  s.z1 = z1;
  return saturate16(y >> 13);
}

// The coefficients live in locals so the compiler keeps them in registers.
void run_channel(eq_section& s, int16_t* samples, int first, int count) {
  eq_section local = s;
  for (int n = first; n < count; n += 2) samples[n] = section_step(local, samples[n]);
  // Only the delay state has changed; without writing it back the next buffer would not continue
  // this one.
  s.z1 = local.z1;
  s.z2 = local.z2;
}

// Both channels in one pass: two independent recursions interleave well.
void run_pair(eq_section& left, eq_section& right, int16_t* samples, int count) {
  eq_section l = left, r = right;
  int n = 0;
  for (; n + 1 < count; n += 2) {
    samples[n] = section_step(l, samples[n]);
    samples[n + 1] = section_step(r, samples[n + 1]);
  }
  // An odd count ends on a left sample.
  if (n < count) samples[n] = section_step(l, samples[n]);
  left.z1 = l.z1;
  left.z2 = l.z2;
  right.z1 = r.z1;
  right.z2 = r.z2;
}

inline bool bypassed(const eq_section& s) { return s.b0 == EQ_UNITY; }

// trunc toward zero into 32 bits; a value the design cannot give (not
// finite, out of range) is clamped rather than left undefined.
int32_t to_q28(double v) {
  // NaN fails both range comparisons below, so it has to be caught before the cast.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <int Bands>
void layout_defaults(eq_layout<Bands>* layout, const int (&centres)[Bands]) {
  for (int b = 0; b < Bands; b++) {
    layout->centre[b] = centres[b];
    layout->width[b] = kDefaultWidth;
    layout->designed[b] = 0;
  }
}

// No set means bypass, which bypassed() recognises by b0 alone. The design gives a1 and b1 the
// same value, so a set stores it once. Clearing z1 and z2 restarts the section, as the old state
// belongs to the old coefficients.
void load_section(eq_section& s, const eq_coef_set* set) {
  if (set) {
    s.b0 = set->b0;
    s.b1 = set->b1;
    s.b2 = set->b2;
    s.a1 = set->b1;
    s.a2 = set->a2;
  } else {
    s.b0 = EQ_UNITY;
    s.b1 = s.b2 = s.a1 = s.a2 = 0;
  }
  s.z1 = s.z2 = 0;
}

// Reloads every band in use, including those whose gain did not change. Gain 5 at rate_index 1
// gives step 7, the 4 dB set designed for 96000 Hz.
template <int Bands>
void change_gain(const int32_t* gains, int rate_index, eq_state* state, eq_layout<Bands>* layout) {
  if (rate_index < 0) rate_index = 0;
  if (rate_index >= EQ_DESIGN_RATES) rate_index = EQ_DESIGN_RATES - 1;
  // band_count must be set before this runs: at 0 no section is loaded.
  const int count = state->band_count < Bands ? state->band_count : Bands;
  for (int i = 0; i < count; i++) {
    const int g = gains[i];
    const eq_coef_set* set = nullptr;
    if (g < -1 || g > 1) {
      // Designed on first need and for all rates at once, so a later change of rate or gain only
      // picks another set.
      if (!layout->designed[i]) {
        const eq_band_entry& band = eq_band_table[layout->centre[i]];
        for (int r = 0; r < EQ_DESIGN_RATES; r++)
          compute_band_coefficients(layout->sets[r][i], band.bandwidth_hz, band.centre_hz, kDesignRates[r]);
        layout->designed[i] = 1;
      }
      set = &layout->sets[rate_index][i][eq_gain_step(g)];
    }
    for (int c = 0; c < EQ_CHANNELS; c++) load_section(state->sections[c][i], set);
  }
}

template <int Bands>
bool set_params(eq_layout<Bands>* layout, int band, int width, int centre) {
  if (band < 0 || band >= Bands || centre < 0 || centre >= EQ_CENTRES) return false;
  // Repeating the current setting keeps the finished design.
  if (layout->centre[band] != centre || layout->width[band] != width) layout->designed[band] = 0;
  layout->centre[band] = centre;
  layout->width[band] = width;
  return true;
}

template <int Bands>
bool get_params(eq_layout<Bands>* layout, int band, int* width, int* centre) {
  if (band < 0 || band >= Bands) return false;
  // Reading also repairs: a stored width outside 10 to 90 becomes 50 in the layout itself, so 95
  // reads back as 50.
  if (layout->width[band] < 10 || layout->width[band] > 90) layout->width[band] = kDefaultWidth;
  *width = layout->width[band];
  *centre = layout->centre[band];
  return true;
}

}  // namespace

// The zeroed band_count makes multi_band_eq leave samples untouched until a layout is chosen.
void eq_init(eq_state* state) {
  std::memset(state, 0, sizeof *state);
  layout_defaults(&state->layout3, kDefaultCentres3);
  layout_defaults(&state->layout5, kDefaultCentres5);
}

void multi_band_eq(eq_state* state, int16_t* samples, int count) {
  if (!state) {
    codec_debug_print(L"multi_band_eq eq_state NULL, no processing\n");
    return;
  }
  if (!samples || count <= 0) return;
  int bands = state->band_count;
  if (bands > EQ_MAX_BANDS) bands = EQ_MAX_BANDS;
  // Section by section over the whole buffer: the same result as every
  // sample through the whole cascade.
  for (int i = 0; i < bands; i++) {
    eq_section& left = state->sections[0][i];
    eq_section& right = state->sections[1][i];
    // A single sample belongs to the left channel, so the right one has nothing to filter.
    const bool l = !bypassed(left), r = !bypassed(right) && count >= 2;
    if (l && r) {
      run_pair(left, right, samples, count);
    } else if (l) {
      run_channel(left, samples, 0, count);
    } else if (r) {
      run_channel(right, samples, 1, count);
    }
  }
}

void design_peaking_biquad(eq_coefs* out, int gain_db, int bandwidth_hz, int centre_hz, int rate_hz) {
  // A gain of +-1 dB equals the band-edge gain: the design has no solution
  // there (the equaliser bypasses those gains), nor without a rate.
  if (!out || gain_db == 0 || centre_hz == 0 || gain_db == 1 || gain_db == -1 || rate_hz <= 0) return;
  const double two_pi = 8.0 * std::atan(1.0);
  const double fs = rate_hz;
  const double G = std::pow(10.0, gain_db * 0.05);
  // The band-edge gain is 1 dB with the sign of the requested gain. That keeps the square root
  // below real: for a cut, the numerator and denominator are both negative.
  const double GB = std::pow(10.0, (gain_db > 0 ? 1 : -1) * 0.05);
  const double beta = std::sqrt((GB * GB - 1.0) / (G * G - GB * GB)) * std::tan(two_pi * bandwidth_hz / fs * 0.5);
  const double C0 = std::cos(two_pi * centre_hz / fs);
  // 2^28 - 8192 and -(2^29 - 8192): a designed section runs just below unity.
  out->a1 = out->b1 = to_q28(C0 * -536862720.0 / (1.0 + beta));
  out->a2 = to_q28((1.0 - beta) * 268427264.0 / (1.0 + beta));
  out->b0 = to_q28((1.0 + G * beta) * 268427264.0 / (1.0 + beta));
  out->b2 = to_q28((1.0 - G * beta) * 268427264.0 / (1.0 + beta));
}

void compute_band_coefficients(eq_coef_set sets[EQ_GAIN_STEPS], int bandwidth_hz, int centre_hz, int rate_hz) {
  for (int s = 0; s < EQ_GAIN_STEPS; s++) {
    // Zeroed first, because the design returns without writing when it has no solution.
    eq_coefs c{};
    design_peaking_biquad(&c, kStepGains[s], bandwidth_hz, centre_hz, rate_hz);
    sets[s] = eq_coef_set{c.b0, c.b1, c.b2, c.a2};
  }
}

// Odd gains go to the even step nearer zero: 3 gives 6 (2 dB), -3 gives 5 (-2 dB), and 12 gives
// the last step, 11. Gains from -1 to 1 have no step; change_gain bypasses them before asking.
int eq_gain_step(int gain_db) {
  int step = gain_db < 0 ? gain_db / 2 + 6 : gain_db / 2 + 5;
  if (step < 0) step = 0;
  if (step >= EQ_GAIN_STEPS) step = EQ_GAIN_STEPS - 1;
  return step;
}

// AUDCORE_SetParameter switches the equaliser on only when this returns 0.
int change_gain_3_band_eq(const int32_t* gains, int rate_index, eq_state* state) {
  if (!state) {
    codec_debug_print(L"change_gain_3_band_eq bad eq_state\n");
    return -1;
  }
  change_gain(gains, rate_index, state, &state->layout3);
  return 0;
}

int change_gain_5_band_eq(const int32_t* gains, int rate_index, eq_state* state) {
  if (!state) {
    codec_debug_print(L"change_gain_5_band_eq bad eq_state\n");
    return -1;
  }
  change_gain(gains, rate_index, state, &state->layout5);
  return 0;
}

// The layout is named by its band count; any number but 3 or 5 answers false and changes nothing.
bool set_band_params(eq_state* state, int layout, int band, int width, int centre) {
  if (!state) return false;
  if (layout == 3) return set_params(&state->layout3, band, width, centre);
  if (layout == 5) return set_params(&state->layout5, band, width, centre);
  return false;
}

bool get_band_params(eq_state* state, int layout, int band, int* width, int* centre) {
  if (!state) return false;
  if (layout == 3) return get_params(&state->layout3, band, width, centre);
  if (layout == 5) return get_params(&state->layout5, band, width, centre);
  return false;
}

}  // namespace audiocore
