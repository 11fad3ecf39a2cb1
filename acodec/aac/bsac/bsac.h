// BSAC (audio object type 22) decoding: the set-up that the AAC decoder's
// initialisation triggers and the per-frame entry its raw-data-block step
// calls. Each AAC decoder owns one BsacDecoder: decoders share only the
// constant tables.
#pragma once

#include <cstdint>

#include "../bitreader.h"
#include "element.h"

namespace aac {

constexpr int BSAC_CHANNEL_SLOTS = 48;
constexpr int TIME_DATA_MAX_SAMPLE = 1024;

// One stream's state (channel slots, access-unit buffers, the element being
// decoded and the arithmetic decoder); nullptr when out of memory.
struct BsacDecoder;
BsacDecoder* bsac_decoder_create();
void bsac_decoder_destroy(BsacDecoder* decoder);

// Builds (or rebuilds) the decoder for a stream at this sampling rate; the
// second value is not used.
void init_bsac_decoder(BsacDecoder* decoder, int sampling_frequency, int unused);

// Decodes the frame at the reader's position. channels: in, the stream's
// channel count (at most 2); out, the channels delivered (0 to 2). The
// channel pointers point at 1024 samples with 14 fractional bits below
// 16-bit PCM. Returns the frame's length in bytes (its first 11 bits). A
// decoder that is null or not set up delivers no channels.
int bsac_frame_decode(BsacDecoder* decoder, aac_bitreader* reader, int32_t** channel0, int32_t** channel1,
                      int* channels, int* samples);

// For tests: the decoded header and values of the last base element.
struct bsac_element_record {
  bsac_header header;
  bsac_values values;
  long data_end;  // bit position after the layered data, byte-aligned
};
const bsac_element_record* bsac_last_base_element(const BsacDecoder* decoder);
// For tests: the channel slots the last frame filled (base and extensions).
int bsac_last_decoded_channels(const BsacDecoder* decoder);

// One element from a stream over the frame's concatenation buffer (used by
// the frame entry; exposed for tests). Returns bits as described in
// element.cpp; marker_type is -1 when no marker follows.
struct BsStreamRecord;
long sam_decode_element(BsacDecoder* decoder, BsStreamRecord* stream, int first_slot, int* channels, int extension,
                        long frame_bits_left, int* marker_type, int* marker_sync);

}  // namespace aac
