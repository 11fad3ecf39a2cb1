// Records and routines shared by the modules of the AAC decoder.
#pragma once

#include <cstdint>
#include <cstring>

#include "aac.h"
#include "bitreader.h"
#include "acodec/codec_debug.h"

// The library prints narrow formats through the shared wide print.
#define AAC_DEBUG(...) codec_debug_print(codec_widen_format(__VA_ARGS__))
#define AAC_DEBUGF(format, ...) codec_debug_print(codec_widen_format(format), __VA_ARGS__)

namespace aac {

enum { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };
enum { ZERO_HCB = 0, ESC_HCB = 11, NOISE_HCB = 13, INTENSITY_HCB2 = 14, INTENSITY_HCB = 15 };
enum { OT_MAIN = 1, OT_LC = 2, OT_LTP = 4, OT_SBR = 5, OT_ER_LC = 17, OT_ER_LTP = 19, OT_ER_BSAC = 22, OT_ER_LD = 23 };
enum { OT_PS = 29 };  // SBR with parametric stereo, signalled explicitly
enum { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

// ---- Q formats: Q31 and Q28 products keep the high word, doubled or times 16.
inline int32_t mul_q31(int32_t a, int32_t b) { return (int32_t)(uint32_t)((uint64_t)(((int64_t)a * b) >> 32) << 1); }
inline int32_t mul_q28(int32_t a, int32_t b) { return (int32_t)(uint32_t)((uint64_t)(((int64_t)a * b) >> 32) << 4); }
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t wrap_neg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
inline int32_t shift_signed(int32_t v, int s)  // left for s > 0, arithmetic right for s < 0
{
  if (s >= 0) return s > 31 ? 0 : (int32_t)((uint32_t)v << s);
  return s < -31 ? (v < 0 ? -1 : 0) : (v >> -s);
}

struct SbrDecoder;
struct SbrPool;
struct BsacDecoder;

struct aac_ltp {
  int32_t ltp_lag;
  int32_t ltp_coef;
  int32_t ltp_lag_update;
  int32_t ltp_band_count;
  uint8_t ltp_long_used[51];
  int32_t ltp_data_present;
};

struct aac_tns {
  uint8_t n_filt[8];
  uint8_t coef_res[8];
  uint8_t length[8][4];
  uint8_t order[8][4];
  uint8_t direction[8][4];
  uint8_t coef_compress[8][4];
  uint8_t coef[8][4][32];
};

struct aac_ics {
  int32_t max_sfb, num_swb, num_window_groups, num_windows, window_sequence, window_shape;
  int32_t scale_factor_grouping, window_line_count;
  int32_t window_group_length[8];
  int32_t swb_offset[52];
  int32_t sect_sfb_offset[8][120];
  int32_t sect_cb[8][120];
  uint16_t sect_start[8][120];
  uint16_t sect_end[8][120];
  uint8_t sfb_cb[8][120];
  uint8_t num_sec[8];
  int32_t global_gain;
  int16_t scale_factors[8][51];
  int32_t ms_mask_present;
  uint8_t ms_used[8][51];
  int32_t noise_bands_present, intensity_bands_present, pulse_data_present, tns_data_present;
  int32_t gain_control_data_present, predictor_data_present;
  int32_t number_pulse, pulse_start_sfb, pulse_offset[4], pulse_amp[4];
  aac_tns tns;
  int32_t pred_band_count, predictor_reset, predictor_reset_group_number;
  uint8_t prediction_used[51];
  aac_ltp ltp[2];
  int32_t length_of_reordered_spectral_data, length_of_longest_codeword, sf_concealment, rev_global_gain;
  int32_t length_of_rvlc_sf, dpcm_noise_nrg, sf_escapes_present, length_of_rvlc_escapes, dpcm_noise_last_position;
  int32_t adjust_num[4][8], alevcode[4][8][8], aloccode[4][8][8];
};

struct aac_element {
  int32_t channel;
  int32_t paired_channel;
  int32_t element_instance_tag;
  int32_t common_window;
  aac_ics ics[2];
};

// A program config element (read by formats::aac_pce_read) as the decoder
// uses it: the elements by group, and each element's first channel by tag.
struct aac_program_config {
  int32_t element_instance_tag, object_type, spare[2], sampling_frequency_index;
  int32_t num_front_channel_elements, num_side_channel_elements, num_back_channel_elements;
  int32_t num_lfe_channel_elements, num_assoc_data_elements, num_valid_cc_elements;
  int32_t front_element_is_cpe[16], front_element_tag_select[16], side_element_is_cpe[16];
  int32_t side_element_tag_select[16], back_element_is_cpe[16], back_element_tag_select[16];
  int32_t lfe_element_tag_select[16];
  int32_t channels;
  int32_t num_front_channels, num_side_channels, num_back_channels, num_lfe_channels;
  int32_t sce_channel[16], cpe_channel[16];
};

// Where a program configuration places the channel of an element (its
// syntax id and instance tag; second: the pair's second channel), for the
// fold to stereo.
enum aac_fold_role : int8_t {
  FOLD_NONE,  // the configuration does not list the element
  FOLD_LEFT,
  FOLD_RIGHT,
  FOLD_CENTRE,
  FOLD_SURROUND_LEFT,
  FOLD_SURROUND_RIGHT,
  FOLD_SURROUND_CENTRE,
  FOLD_LFE
};

struct aac_adts_header {
  int32_t syncword, crc_check, aac_frame_length, adts_buffer_fullness, ID, layer, protection_absent;
  int32_t profile, sampling_frequency_index, private_bit, channel_configuration, original_copy, home;
  int32_t copyright_identification_bit, copyright_identification_start, number_of_raw_data_blocks_in_frame;
};

struct aac_adif_header {
  int32_t copyright_id_present, original_copy, home, bitstream_type, bitrate, num_program_config_elements;
  int32_t adif_buffer_fullness, copyright_id[10];
  aac_program_config pce[16];
};

struct aac_drc_info {
  int32_t present, excluded_chns_present, num_bands, pce_instance_tag, prog_ref_level;
  int32_t additional_excluded_chns[8];
  int32_t band_top[17];
  int32_t dyn_rng_ctl[17];
  int32_t dyn_rng_sgn[17];
  int32_t exclude_mask[8];
};

struct audio_specific_config {
  int32_t audioObjectType, samplingFrequencyIndex, samplingFrequency, channelConfiguration;
  int32_t frameLengthFlag, dependsOnCoreCoder, coreCoderDelay, extensionFlag;
  int32_t aacSectionDataResilienceFlag, aacScalefactorDataResilienceFlag, aacSpectralDataResilienceFlag;
  int32_t epConfig, sbrPresentFlag, implicit_sbr_upsampling, downSampledSBR;
  int32_t signalledChannelConfiguration;  // before the short form's mono-to-stereo change
};

// The work area, carved in this order without gaps.
struct aac_frame_vars {
  int32_t predictor_state[8][6 * 1024];  // 16-bit packed floats, kept in 32-bit words
  int32_t ltp_history[8][4 * 1024];
  int32_t channel_time[8][2048];
  int32_t channel_overlap[8][1024];
  int32_t pair_spectrum[2][1024];
  int32_t channel_spectrum[1024];
  int32_t quant_spec[3][1024];
  aac_drc_info drc;
};

struct aac_lore {
  int adts_framing, adif_framing;
  int samplingFrequencyIndex, audioObjectType, channelConfiguration;
  int aacSectionDataResilienceFlag, aacScalefactorDataResilienceFlag, aacSpectralDataResilienceFlag;
  int frame_length, frame_count, downmix_active, active_downmix_type, mono_to_stereo;
  int first_element_id, frame_lfe_count, frame_channel_count, frame_element_count;
  int element_channel_count[8], element_ready[8];
  int buffer_channel_count;
  int previous_window_shape[8], last_ltp_lag[8];
  int32_t* channel_time[8];
  int32_t* channel_overlap[8];
  filterlore* filters;
  aac_drc_info* drc;
  int32_t* predictor_state[8];
  int32_t* ltp_history[8];
  uint32_t noise_state[2];
  int pce_loaded;
  aac_program_config pce;
  aac_fold_role channel_role[8];  // this frame's channels as the program configuration places them
  uint8_t element_syntax_id[8];
  int output_channel_map[8];
  aac_configuration configuration;
  int sbrPresentFlag;
  int element_sbr_active[8];
  int implicit_sbr_upsampling, downSampledSBR;
  void* sbr_element[8];
  SbrPool* sbr_pool;  // made with the first SBR element
  BsacDecoder* bsac;  // made when a BSAC stream is set up
  int element_ps_active[8];
  int sbr_enabled;
  int16_t* sample_buffer;
  aac_frame_vars* vars;
  aac_element single;      // the single channel or LFE element being decoded
  aac_element pair;        // the channel pair element being decoded
  int32_t ltp_time[2048];  // the LTP estimate in time, then in frequency
  int32_t ltp_spectrum[2048];
};

// ---- Tables (tables.cpp)
int sampling_rate_of_index(int index);
int index_of_sampling_rate(int rate);
extern const int8_t valid_audio_object_types[32];
extern const uint8_t pred_sfb_max[12];

// ---- Stream headers (headers.cpp)
int adts_frame_header(aac_adts_header* header, aac_bitreader* br);
void adts_variable_header(aac_adts_header* header, aac_bitreader* br);
void adif_header(aac_adif_header* header, aac_bitreader* br);
int program_config_element(aac_program_config* pce, aac_bitreader* br);
aac_fold_role pce_fold_role(const aac_program_config* pce, int syntax_id, int tag, int second);
int GASpecificConfig(audio_specific_config* asc, aac_program_config* pce, int audioObjectType, aac_bitreader* br);
int AudioSpecificConfig(const uint8_t* buffer, uint32_t length, audio_specific_config* asc, aac_program_config* pce,
                        int short_form);

// ---- Syntax (syntax.cpp)
void raw_data_block(aac_lore* lore, aac_frame_info* info, aac_bitreader* br, aac_program_config* pce,
                    aac_drc_info* drc);
int single_channel_element(aac_lore* lore, int channel, int* tag, aac_bitreader* br);
int channel_pair_element(aac_lore* lore, int channel, int* tag, aac_bitreader* br);
int ics_info(aac_lore* lore, aac_ics* ics, int common_window, aac_bitreader* br);
int individual_channel_stream(aac_lore* lore, aac_element* element, aac_bitreader* br, aac_ics* ics, int32_t* spectrum);
int ics_side_info(aac_lore* lore, aac_element* element, aac_bitreader* br, aac_ics* ics);
void tns_data(aac_ics* ics, aac_tns* tns, aac_bitreader* br);
int ltp_data(aac_lore* lore, aac_ics* ics, aac_ltp* ltp, aac_bitreader* br);
int apply_pulse_data(aac_lore* lore, aac_ics* ics, int32_t* spectrum);

// ---- Huffman decoding (huffdec.cpp)
int decode_scale_factor_difference(aac_bitreader* br);
int decode_spectral_codeword(int32_t* values, int codebook, aac_bitreader* br);
int spectral_data(aac_lore* lore, aac_ics* ics, int32_t* spectrum, aac_bitreader* br);

// ---- Output (decoder.cpp, output_x86.cpp)
// Two channels to interleaved 16-bit samples as to_output does, with AVX2,
// n a multiple of 8.
void interleave_stereo_avx2(const int32_t* l, const int32_t* r, int16_t* out, int n);
bool output_avx2_usable();

// ---- Spectral tools (spectral.cpp)
int window_grouping(aac_ics* ics, aac_lore* lore);
void dequantise(aac_lore* lore, aac_ics* ics, const int32_t* quant, int32_t* spectrum);
// dequantise's lines of one band with AVX2, n a multiple of 4: out[i] =
// +-((power[|q[i]|] << left) >> right) (0 for |q[i]| of 8192 or more), then
// times `quarter` in Q28 unless it is 0; power[0] must be 0.
void dequantise_lines_avx2(const int32_t* q, int32_t* out, int n, const int32_t* power, int left, int right,
                           int32_t quarter);
bool dequantise_avx2_usable();
void noise_substitution(aac_ics* ics1, aac_ics* ics2, int32_t* spec1, int32_t* spec2, int frame_length, int pair,
                        int object_type, aac_lore* lore);
void mid_side(aac_ics* ics1, aac_ics* ics2, int32_t* spec1, int32_t* spec2);
void intensity(aac_ics* ics1, aac_ics* ics2, int32_t* spec1, int32_t* spec2);
void tns_filter(aac_ics* ics, aac_tns* tns, int sf_index, int object_type, int32_t* spectrum, int frame_length);
void main_prediction(aac_ics* ics, int32_t* spectrum, int32_t* state, int frame_length, int sf_index);
void noise_predictor_reset(aac_ics* ics, int32_t* state);

// ---- Reconstruction (reconstruct.cpp)
int setup_for_single_channel(aac_lore* lore, int32_t* quant, aac_ics* ics, aac_element* element);
int setup_for_channel_pair(aac_lore* lore, int32_t* quant1, int32_t* quant2, aac_ics* ics1, aac_ics* ics2,
                           aac_element* element);

// ---- Fill element and DRC (fill.cpp)
int fill_element(aac_lore* lore, aac_drc_info* drc, int slot, aac_bitreader* br);
// The SBR decoder of the element at `slot`, made on first use; nullptr when
// it cannot be made.
SbrDecoder* element_sbr(aac_lore* lore, int slot);
int extension_payload(aac_drc_info* drc, int count, aac_bitreader* br);
void apply_drc(aac_drc_info* drc, int32_t* spectrum);
aac_drc_info* reset_drc(aac_drc_info* drc);

// ---- Filterbank (filterbank.cpp)
void filterbank_setup(int frame_length, filterlore* f);
void filterbank_synthesis(filterlore* f, int window_sequence, int window_shape, int window_shape_prev,
                          int32_t* spectrum, int32_t* samples_out, int32_t* overlap, int object_type, int frame_length);
void filterbank_analysis_ltp(filterlore* f, int window_sequence, int window_shape, int window_shape_prev,
                             const int32_t* time_in, int32_t* spectrum_out, int object_type, int frame_length);
// The rising half of a window: row 0 short, 1 long, 2 LD; shape 0 or 1.
const int32_t* filterbank_window(const filterlore* f, int row, int shape);
void imdct_transform(filterlore* f, int N, const int32_t* X, int32_t* out);
void mdct_transform(filterlore* f, int N, const int32_t* in, int32_t* out);

}  // namespace aac
