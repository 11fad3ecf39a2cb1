// The psychoacoustic model and channel coupling, in the order the mapping
// calls them for each block: noise mask, tone mask, offset and mix (masks),
// then after the floor: remove floor, noise normalise, coupling memo, sort,
// high-frequency reduction and coupling.
//
// Units: levels Q23 dB; MDCT lines as mdct_forward writes them; residues in
// Q23 units of one quantisation step (2^23 = one step); floors as the floor's
// rendered integer amplitudes 0 to 255.
#pragma once

#include <cstdint>

#include "psy_params.h"

struct venc_psy_lookup {
  int n;  // half the block size: 128 or 1024
  const venc_psy_info* vi;
  int32_t* noiseoffset[VENC_PSY_NOISECURVES];  // per bin, Q23 dB
  int32_t* ath;                                // per bin, Q23 dB
  long firstoc;
  long shiftoc;
  int eighth_octave_lines;
  long total_octave_lines;
  long rate;
  int32_t m_val;  // masking compensation factor, Q23; 0 in this encoder
};

// Sets the lookup up for n bins at rate: the ATH curve and the noise offset
// curves per bin. Only n = 128 and 1024 at 44100 Hz are tabled; others print
// "\n_vp_psy_init unimplemented n %d " and leave the curves flat at 0 dB.
// vi must outlive the lookup.
void _vp_psy_init(venc_psy_lookup* p, const venc_psy_info* vi, const venc_psy_global* gi, int n, long rate);
void venc_psy_clear(venc_psy_lookup* p);

// noise[i] = logmdct[i] + 10.5 dB.
void venc_psy_noisemask(const venc_psy_lookup* p, const int32_t* logmdct, int32_t* noise);
// tone[i] = ATH[i] + max(local_max + ATH floating attenuation, ATH maximum
// attenuation). local_max: the channel's largest log FFT level, Q23 dB.
void venc_psy_tonemask(const venc_psy_lookup* p, int32_t* tone, int32_t local_max);
// logmask[i] = max(min(noise + noise offset[offset_select], max
// suppression), tone + tone master attenuation[offset_select]); for offset
// set 1 the masking compensation scales mdct[] in place (with m_val 0 it
// only clears the nine low bits).
void venc_psy_offset_and_mix(const venc_psy_lookup* p, const int32_t* noise, const int32_t* tone, int offset_select,
                             int32_t* logmask, int32_t* mdct, const int32_t* logmdct);

// residue[i] = mdct[i] * floor inverse[codedflr[i]] for i < min(lowpass, n),
// saturated to +-255 steps; 0 above.
void venc_psy_remove_floor(const venc_psy_lookup* p, const int32_t* mdct, const int* codedflr, int32_t* residue,
                           int sliding_lowpass);
// Rounds residues to whole steps (ties up); from the normalisation start on,
// per partition, by the sorted index (NULL when start >= n).
void venc_psy_noise_normalize(const venc_psy_lookup* p, const int32_t* in, int32_t* out, const int* sortedindex);
// Per partition from the normalisation start: bin indexes by descending |in|.
void venc_psy_noise_normalize_sort(const venc_psy_lookup* p, const int32_t* in, int* sortedindex);

// The channel pairing of a mapping.
struct venc_psy_coupling {
  int steps;
  const int* mag;  // magnitude channel per step
  const int* ang;  // angle channel per step
};

// memo[step][i] (n values each, caller's storage): the signed magnitude of
// the pair's MDCT lines, dipole below limit, rounded from it on.
void venc_psy_couple_memo(const venc_psy_lookup* p, const venc_psy_coupling* c, int32_t* const* mdct,
                          int32_t* const* memo, int limit);
// sorted[step][i]: per partition, indexes by descending |memo|, relative to
// the partition's start.
void venc_psy_couple_sort(const venc_psy_lookup* p, const venc_psy_coupling* c, int32_t* const* memo,
                          int* const* sorted);
// memo *= 1 - 0.3 m_val (i - limit)/(n - limit) from limit to n.
void venc_psy_hf_reduction(const venc_psy_lookup* p, const venc_psy_coupling* c, int32_t* const* memo, int limit);
// Couples each step in place. res[ch] holds the unrounded residues (n values)
// followed by the rounded ones (n values), which become magnitude and angle.
// ifloor[ch]: rendered floors. nonzero[ch] is set for both channels of a step
// when either is set. blobno: packet variant (7).
void venc_psy_couple(const venc_psy_lookup* p, const venc_psy_global* g, const venc_psy_coupling* c,
                     int32_t* const* res, int32_t* const* memo, const int* const* ifloor, int* nonzero,
                     int sliding_lowpass, int blobno);

// Tables shared with the tests: the ATH in whole dB at eighth-octave steps
// (88), the floor inverse (256), the hypot correction (32, Q23), the stereo
// thresholds (9 each, twice the steps).
extern const int venc_psy_ath[88];
extern const int32_t venc_floor_inverse[256];
extern const int32_t venc_hypot_correction[32];
extern const int venc_stereo_thresholds[9];
extern const int venc_stereo_thresholds_limited[9];

// The parameters of the one configuration (44.1 kHz stereo, quality 40):
// the four per-block-type sets (0 impulse, 1 padding: short; 2 transition,
// 3 long) and the global set, with the coupling values of every packet
// variant for block sizes blocksizes[0..1] at rate. amp_track_db: the
// amplitude tracking in dB per second.
void venc_psy_setup_params(venc_psy_info p[4], venc_psy_global* g, int amp_track_db, long rate, const long* blocksizes);
