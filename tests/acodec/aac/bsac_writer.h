// Test-only BSAC writer: an arithmetic encoder matching the decoder's
// (14-bit probabilities, 30-bit register, segments) and a frame writer that
// codes chosen quantised values and scalefactors into one BSAC frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acodec/aac/bsac/element.h"

namespace bsactest {

// Arithmetic encoder: bits out most significant first, carries propagated
// into the bits already written.
class ArithEncoder {
 public:
  ArithEncoder();
  int encode_bit(int p0, int bit);  // returns the renormalisation shift
  int encode_symbol(const uint16_t* cum, int k);
  // Ends the code with the fewest bits that decode right when only zero
  // bits follow; returns every bit written.
  std::vector<uint8_t> finish();
  long bits_emitted() const { return (long)bits_.size(); }

 private:
  int renormalise();
  void carry();
  uint64_t low_ = 0;
  uint32_t range_ = 1u << 30;
  std::vector<uint8_t> bits_;
};

// One frame's content; values and scalefactors in window order.
struct FrameCase {
  int sampling_rate = 48000;
  int channels = 1;
  int window_sequence = 0, window_shape = 0, scale_factor_grouping = 0;
  int sba_mode = 0, top_layer = 0, base_snf_thr = 0, base_band = 10;
  int ms_mask_present = 0;
  int max_sfb = 0;
  int cband_si_type[2] = {31, 31}, base_scf_model[2] = {7, 7}, enh_scf_model[2] = {7, 7};
  int max_sfb_si_len[2] = {4, 4};
  int max_scalefactor[2] = {120, 120};
  int scf[2][8][52] = {};
  int ms_used[8][52] = {};
  // ms_mask_present 3: intensity per band (1 in phase, 2 out of phase); the
  // second channel's scf holds the intensity position there.
  int intensity[8][52] = {};
  // Noise substitution from pns_start_sfb on: noise flags; scf holds the
  // band's noise energy, noise_mode the out-of-phase intensity bands' mode.
  int pns_data_present = 0, pns_start_sfb = 63;
  int noise[2][8][52] = {};
  int noise_mode[8][52] = {};
  int32_t q[2][1024] = {};
  int tns_data_present[2] = {0, 0};
  aac::bsac_tns tns[2] = {};
  int frame_length = 0;  // bytes; 0: the smallest that holds everything
  // Layered coding as an encoder at a fixed rate does it: what the frame's
  // bits do not reach is left out (its last symbols may decode otherwise).
  int truncate = 0;
  int extension = 0;  // write an extension element header (channel code below)
  int channel_code = 0;
};

// The frame's bytes, or empty with the reason in error; layer_ends gets the
// bit position where each layer ends, skipped_layers the count of layers
// left without bits.
std::vector<uint8_t> write_element(const FrameCase& c, std::string* error, long* data_end_bits = nullptr,
                                   std::vector<long>* layer_ends = nullptr, int* skipped_layers = nullptr);

// The element header of the frame's content at this length (bytes), and its
// bits (one a byte, up to the byte boundary after it).
aac::bsac_header frame_header(const FrameCase& c, int frame_length);
std::vector<uint8_t> header_bits(const FrameCase& c, const aac::bsac_header& h);

// The frame's values in coding order (short windows interleaved per group).
void to_coding_order(const aac::bsac_header& h, const int32_t* window_order, int32_t* coding);

// Lowers h->max_sfb to the bands the top layer's lines reach, for h's rate,
// windows, grouping, base_band and top_layer.
void fit_bandwidth(aac::bsac_header* h, int rate);

// The shape of a random frame: rate, channels, windows and layering.
struct CaseShape {
  const char* name;
  int rate, channels, window_sequence, grouping, sba, top_layer, snf, base_band, ms, max_sfb;
  int tns;  // 1: 4-bit coefficients, 2: 3-bit
  int pns;  // noise substitution in some bands from the middle band on
};

// A frame of random quantised values and scalefactors of that shape, kept to
// the bands its layers cover.
FrameCase random_case(const CaseShape& shape, int window_shape, uint32_t seed);

// Layered streams coded from 16-bit PCM: sine windows, one scalefactor per
// channel and frame, every frame as long as the top layer's budget. With
// block switching, a frame that holds an attack takes eight short windows
// (grouped around the attack's window) between a start and a stop window.
struct PcmOptions {
  int rate = 48000, channels = 2, top_layer = 48, sba_mode = 0, ms_mask_present = 0, base_band = 10;
  int block_switching = 0;
  int base_snf_thr = 0;
  // Scalefactors a band each: up to 3 steps finer in the quieter bands.
  int band_scalefactors = 0;
  // With ms_mask_present 3: from three quarters of the bands up, noise
  // bands and intensity bands (out of phase ones with noise in both
  // channels); the decoder reports both and leaves them out.
  int noise = 0;
  // A TNS filter over each short window.
  int short_tns = 0;
};

struct PcmStream {
  std::vector<uint8_t> asc;
  std::vector<std::vector<uint8_t>> units;
  std::vector<std::vector<long>> layer_ends;  // per unit
  std::vector<int> small_layers;              // per unit
  int short_frames = 0;
  int skipped_layers = 0;  // layers left without bits, over all units
  // Units coded with fewer bands than the top layer reaches: the frame's
  // bits hold no more bands' side information.
  int narrowed_frames = 0;
};

// Codes interleaved samples (frames x channels); the decoded stream runs
// 1024 samples behind the source.
bool encode_pcm(const std::vector<int16_t>& pcm, const PcmOptions& o, PcmStream* out, std::string* error);

// The AudioSpecificConfig of object type 22: GASpecificConfig with
// frameLengthFlag 0, no core coder, extensionFlag 1 (numOfSubFrame 0,
// layer_length 0, extensionFlag3 0), then epConfig 0.
std::vector<uint8_t> er_bsac_config(int rate, int channels);

// The frame cut to its first `bits` (whole bytes), frame_length rewritten.
std::vector<uint8_t> cut_frame(const std::vector<uint8_t>& frame, long bits);

}  // namespace bsactest
