// The SBR decoder record and the routines shared by the sbr/ files.
#pragma once

#include <cstdint>

#include "acodec/aac/internal.h"
#include "ps.h"
#include "sbr.h"

namespace aac {

enum { FIXFIX = 0, FIXVAR = 1, VARFIX = 2, VARVAR = 3 };
constexpr int SBR_RATE = 2;              // the SBR range runs at twice the core rate
constexpr int SBR_MAX_SLOTS = 40;        // QMF slots per frame + t_HFGen at most
constexpr int SBR_MAX_PATCHES = 6;       // patches of the high-band generator at most
constexpr int SBR_NEG_INF = -163840000;  // minus infinity in the Q14 log domain

struct QmfBank {
  int32_t* ring;  // double ring: every word at i and i + size
  int index;
  int bands;
};

struct SbrChannel {
  // grid (sbr_grid)
  int frame_class, bs_pointer, abs_bord_lead, abs_bord_trail;
  int num_rel_0, num_rel_1, rel_0[4], rel_1[4];
  int L_E, L_Q, freq_res[6], t_E[6], t_Q[3];
  int df_env[9], df_noise[3];
  int invf_mode[5], invf_mode_prev[5];
  uint32_t bw[5], bw_prev[5];  // chirp factors, Q28
  int add_harmonic[64], add_harmonic_flag;
  int add_harmonic_prev[49], add_harmonic_flag_prev;
  int amp_res;
  int32_t E[64][5];  // envelope values by band and envelope
  int32_t Q[64][2];  // noise-floor values by band and noise floor
  int32_t E_prev[64], Q_prev[64];
  int freq_res_prev;
  int l_A, L_E_prev, short_prev;
  int noise_index, phase_index;
  int smooth_index;
  uint64_t E_curr[64][5];  // energies of the generated band, 12 fraction bits
};

struct SbrDecoder {
  int sample_rate, highest_line;
  int bitstream_error, header_count, reset, frame_counter;
  int element_type, frame_length, qmf_slots, time_slots, t_HFGen, t_HFAdj;
  int forced_change;
  int down_sampled;
  // header values
  int bs_amp_res, bs_start_freq, bs_stop_freq, bs_xover_band, bs_freq_scale, bs_alter_scale, bs_noise_bands;
  int bs_limiter_bands, bs_limiter_gains, bs_interpol_freq, bs_smoothing_mode;
  int prev_start_freq, prev_stop_freq, prev_xover_band, prev_freq_scale, prev_alter_scale, prev_noise_bands;
  int ps_in_use;
  int tables_valid;  // the tables in use passed their checks (M and N_high fit the arrays)
  // frequency band tables
  int k0, kx, M, kx_prev, M_prev, xover_offset, xover_offset_prev;
  int N_master, f_master[65];
  int n[2], N_high, N_low, f_high[65], f_low[65];
  int N_Q, f_noise[6], noise_map[64];
  // patches and limiter bands
  int num_patches, patch_count[SBR_MAX_PATCHES], patch_start[SBR_MAX_PATCHES];
  int N_L[4], f_lim[4][70];
  int bs_coupling;
  SbrChannel ch[2];
  QmfBank analysis[2], synthesis[2];
  int32_t analysis_ring[2][640];
  int32_t synthesis_ring[2][2560];
  int32_t X[2][SBR_MAX_SLOTS][64][2];  // QMF matrix per channel: slot, band, re/im
  PsState* ps;
  SbrPool* pool;  // the decoder this element belongs to
};

// The SBR and PS state of one AAC decoder: its element decoders (by the
// element's position in the frame), its one PS state, the smoothing
// histories and gains that all its elements share, and the working matrices
// of a frame.
struct SbrPool {
  SbrDecoder element[8];
  PsState ps;
  int32_t smooth_rows[4][5][64];  // four sets of five rows
  int32_t gain[5][49], noise[5][49], sinusoid[5][49];
  int32_t output_matrix[32][64][2];
  // Left and right matrices of parametric stereo: 32 slots and the hybrid
  // analysis's 6 look-ahead slots.
  int32_t ps_left[PS_SLOTS + PS_LOOKAHEAD][64][2];
  int32_t ps_right[PS_SLOTS][64][2];
};

// ---- frequency band tables (freqtables.cpp)
int sbr_rate_index(int rate);
int sbr_frequency_tables(SbrDecoder* sbr, int bs_start_freq, int bs_stop_freq, int bs_freq_scale, int bs_alter_scale,
                         int bs_xover_band);
int sbr_master_table_linear(SbrDecoder* sbr, int k0, int k2, int bs_alter_scale);
int sbr_master_table_log(SbrDecoder* sbr, int k0, int k2, int bs_freq_scale, int bs_alter_scale);
int sbr_log2_band_count(int warp, int bands, int k_low, int k_high);
int compare_int(const void* a, const void* b);

// ---- grid and element syntax (syntax.cpp)
void sbr_header_defaults(SbrDecoder* sbr);  // the values of a header of defaults
int sbr_grid(SbrDecoder* sbr, int channel, aac_bitreader* br);
void sbr_dtdf(SbrDecoder* sbr, int channel, aac_bitreader* br);
void sbr_invf(SbrDecoder* sbr, int channel, aac_bitreader* br);
void sbr_sinusoidal_coding(SbrDecoder* sbr, int channel, aac_bitreader* br);
int sbr_single_channel_element(SbrDecoder* sbr, aac_bitreader* br);
int sbr_channel_pair_element(SbrDecoder* sbr, aac_bitreader* br);
int sbr_extension(SbrDecoder* sbr, int bs_extension_id, int num_bits_left, aac_bitreader* br);

// ---- envelope and noise-floor data (envelope.cpp)
int sbr_envelope(SbrDecoder* sbr, int channel, aac_bitreader* br);
int sbr_noise(SbrDecoder* sbr, int channel, aac_bitreader* br);
void sbr_envelope_delta_decode(SbrDecoder* sbr, int channel);
void sbr_noise_delta_decode(SbrDecoder* sbr, int channel);

// ---- high-band generation (hfgen.cpp)
void sbr_generate_highband(SbrDecoder* sbr, int32_t (*Xlow)[64][2], int32_t (*Xhigh)[64][2], int channel);

// ---- envelope adjustment (hfadj.cpp)
void sbr_adjust_envelope(SbrDecoder* sbr, int32_t (*X)[64][2], int channel);
void sbr_clear_smoothing(SbrPool* pool);
extern const int32_t sbr_noise_table[512][2];  // V, Q31 (noisetable.cpp, generated)

// ---- log domain (logmath.cpp)
int32_t sbr_log2_v(uint64_t value);
uint32_t sbr_exp2_int(int32_t v);
uint64_t sbr_exp2_u64(int32_t v);  // 2^(v / 2^14) truncated, at most 2^55 (sums of 256 fit)
int32_t sbr_exp2_q14(int32_t v);

// ---- frame (frame.cpp)
int sbr_transient_envelope(const SbrChannel* c);

// ---- QMF banks (qmf.cpp)
void qmf_modulation_kernel(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out);
void qmf_analyse_slots(SbrDecoder* sbr, QmfBank* bank, const int32_t* samples, int32_t (*X)[64][2], int firstSlot,
                       int kxBands);
void qmf_synthesise_slots(SbrDecoder* sbr, QmfBank* bank, int32_t (*X)[64][2], int32_t* samples);
extern const int32_t qmf_window[640];

}  // namespace aac
