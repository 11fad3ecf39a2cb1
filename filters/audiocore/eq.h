// The equaliser of the post-processing library: up to five second-order
// peaking sections per channel in Q28 fixed point, run in place over
// interleaved 16-bit stereo, with ready coefficient sets for every 2 dB gain
// step of every band at three design rates, so that a gain change is a
// table lookup. Doubles are used only to design a band.
#pragma once

#include <cstdint>

namespace audiocore {

enum {
  EQ_MAX_BANDS = 5,
  EQ_CHANNELS = 2,
  EQ_DESIGN_RATES = 3,  // 48000, 96000, 192000 Hz
  EQ_GAIN_STEPS = 12,   // -12, -10, ..., -2, +2, ..., +12 dB
  EQ_CENTRES = 10,      // entries of eq_band_table
};

// Q28: 0x10000000 is 1.0; a section whose b0 is exactly that is skipped.
constexpr int32_t EQ_UNITY = 0x10000000;

// Transposed direct form II; z1, z2 in the Q13 sample domain.
struct eq_section {
  int32_t z1, z2;
  int32_t a1, a2, b0, b1, b2;
};

// One designed gain step; a peaking section has a1 == b1, so a1 is not kept.
struct eq_coef_set {
  int32_t b0, b1, b2, a2;
};

struct eq_band_entry {
  int centre_hz;
  int bandwidth_hz;  // the design bandwidth: the band's width setting does not enter the design
};
extern const eq_band_entry eq_band_table[EQ_CENTRES];

// The band settings and designed sets of one layout (3 or 5 bands).
template <int Bands>
struct eq_layout {
  int32_t centre[Bands];  // index into eq_band_table
  int32_t width[Bands];   // stored and reported only
  int32_t designed[Bands];
  eq_coef_set sets[EQ_DESIGN_RATES][Bands][EQ_GAIN_STEPS];
};

struct eq_state {
  eq_section sections[EQ_CHANNELS][EQ_MAX_BANDS];
  int32_t band_count;  // sections in use per channel: 3 or 5
  eq_layout<3> layout3;
  eq_layout<5> layout5;
};

// Every band of both layouts at its default centre and width 50, nothing
// designed, every section zero, band count 0.
void eq_init(eq_state* state);

// Filters `count` interleaved samples (both channels together) in place:
// even positions through channel 0's sections, odd ones through channel 1's.
void multi_band_eq(eq_state* state, int16_t* samples, int count);

// One peaking section's a1, a2, b0, b1, b2 for a gain in dB; `out` is left
// unchanged when the gain or the centre is 0.
struct eq_coefs {
  int32_t a1, a2, b0, b1, b2;
};
void design_peaking_biquad(eq_coefs* out, int gain_db, int bandwidth_hz, int centre_hz, int rate_hz);
// The twelve gain steps of one band at one design rate.
void compute_band_coefficients(eq_coef_set sets[EQ_GAIN_STEPS], int bandwidth_hz, int centre_hz, int rate_hz);

// Loads the sections of every band below the state's band count for
// gains[band] (-12..12 dB; -1..+1 is a bypass) at the design rate index;
// designs bands not designed yet. 0, or -1 for a null state.
int change_gain_3_band_eq(const int32_t* gains, int rate_index, eq_state* state);
int change_gain_5_band_eq(const int32_t* gains, int rate_index, eq_state* state);

// layout 3 or 5. set: refused (nothing changes) for a band outside the
// layout or a centre outside 0..9; a changed centre or width marks the band
// for design. get: a stored width outside 10..90 becomes 50 first. Both
// answer false when the layout or band does not exist.
bool set_band_params(eq_state* state, int layout, int band, int width, int centre);
bool get_band_params(eq_state* state, int layout, int band, int* width, int* centre);

// The gain step a gain in dB uses: an odd gain takes the even step next to
// it toward zero.
int eq_gain_step(int gain_db);

}  // namespace audiocore
