// The PCM decoding library: MPEG (DVD) LPCM packets, WAV and AIFF data
// (headers parsed in-band), linear PCM of 8, 16 and 24 bits in either byte
// order, G.711 A-law and mu-law, Microsoft ADPCM and IMA ADPCM, all decoded
// to 16-bit PCM of at most two channels. Streams of 3 to 8 channels are
// mixed down to stereo; the stream start, the time after a flush and the
// time after a damaged block are muted and faded in. The state of a stream
// is the caller's PcmLibraryState (pcm_internal.h); no memory is allocated.
#pragma once

#include <cstdint>

#include "dshow/strmif.h"

namespace pcm {

struct PcmLibraryState;

// The format tag the library gives AIFF data (big-endian samples).
constexpr uint16_t PCM_TAG_AIFF = 0x1523;
constexpr uint16_t PCM_TAG_MPEG_LPCM = 0xA5A6;
// Largest output of one decoding step the caller leaves room for.
constexpr uint32_t PCM_MAX_STEP_OUTPUT = 8192;

// What the decoder puts out, as the wrapper announces it.
struct PcmFormat {
  uint32_t rate;
  uint32_t channels;       // 1 or 2 once set up
  uint32_t maxOutput;      // largest output per step in bytes
  uint32_t bitsPerSample;  // 16
};

enum PcmMode { PCM_MODE_NONE = 0, PCM_MODE_MPEG_LPCM = 1, PCM_MODE_WAVE = 2 };

enum PcmResetForm {
  PCM_RESET_STREAM_START,  // also arms the start mute (not for low-rate PCM)
  PCM_RESET_PLAIN,
};

// Clears the library's state; the stream-start form also sets `format` to
// 44100 Hz stereo and arms the start mute unless `lowRatePcm`.
void reset_pcm_library(PcmLibraryState& lib, PcmResetForm form, bool lowRatePcm, PcmFormat* format);

// Chooses the decoding mode from the first input block and the stored
// WAVEFORMATEX (`wfx`, `wfxLength` bytes). Returns the output bits.
int setup_pcm_format(PcmLibraryState& lib, const BYTE* input, uint32_t inputLength, PcmFormat* format, PcmMode* mode,
                     const BYTE* wfx, uint32_t wfxLength);

// One LPCM packet (7-byte header, 16-bit big-endian samples) into `output`
// (`outputSize` bytes); `outLength` gets the bytes written (0 when refused).
void decode_mpeg_lpcm_packet(PcmLibraryState& lib, BYTE* output, uint32_t* outLength, uint32_t outputSize,
                             uint32_t inputLength, const BYTE* packet);

// One decoding step over `input` into `output` (`outputSpace` bytes free;
// the caller keeps at least PCM_MAX_STEP_OUTPUT free; `bufferEmpty` when
// nothing is in the buffer yet, so a block that does not fit never will).
// Returns the input bytes used (0: the step needs more input than given, or
// more room than free), or -1 when the data cannot be decoded (the caller
// drops the block). A WAV or AIFF header's chunks before the sound chunk
// are passed over however many inputs they take (the first format chunk
// taken wherever it lies before the samples), and the sound chunk's size
// ends the samples: what follows is used up unplayed. A header that cannot
// be followed (the samples before the format, a damaged chunk) plays
// nothing.
int decode_wav_audio(PcmLibraryState& lib, PcmFormat* format, BYTE* output, uint32_t* outLength, uint32_t outputSpace,
                     bool bufferEmpty, const BYTE* input, uint32_t inputLength);

// Parsed WAV or AIFF header fields.
struct PcmHeader {
  uint16_t tag;
  uint32_t channels, rate, bits, blockAlign;
  bool bigEndian;
  uint32_t channelMask;  // WAVE_FORMAT_EXTENSIBLE's speakers, 0 when not given
};
// Returns the offset of the sample data in `input`, 0 when the input has
// no header (it is sample data), or -1 when a header is present but cannot
// be parsed within `length` bytes. (decode_wav_audio also follows a WAV
// header whose "data" chunk lies past its first input.)
long parse_wav_aiff_header(const BYTE* input, uint32_t length, PcmHeader* header);

// One IMA ADPCM block of `blockAlign` bytes for 1 or 2 channels: each
// channel's header sample, then two samples per data byte. Returns the
// samples written (of all channels), 0 for a block it cannot decode.
uint32_t decode_ima_adpcm_block(int16_t* output, const BYTE* block, uint32_t channels, uint32_t blockAlign);
// One Microsoft ADPCM block; returns the samples written, 0 for a bad block.
uint32_t decode_ms_adpcm_block(int16_t* output, const BYTE* block, uint32_t channels, uint32_t blockAlign);

// Downmix, start mute and fade over one output block, in place; `length`
// (bytes) may shrink.
void postprocess_pcm_output(PcmLibraryState& lib, BYTE* buffer, uint32_t* length);

// Restarts the mute and the fade-in: `lengthFactor` quarters of a second of
// fade (8 times that for non-linear formats), `muteFactor` sixteenths of a
// second of mute; without `force`, linear PCM at 24 kHz and below keeps
// playing.
void arm_mute_and_fade(PcmLibraryState& lib, uint32_t rate, uint32_t channels, uint32_t lengthFactor,
                       uint32_t muteFactor, bool force);

// Clears the downmix leftover.
void open_downmix(PcmLibraryState& lib, uint32_t maxOutput, uint32_t channels);

// After a flush the input goes on elsewhere in the stream: the bound of a
// WAV file's data chunk, counted from its header, and a walk to it no
// longer apply (a header that comes again sets them again).
void leave_stream_position(PcmLibraryState& lib);

}  // namespace pcm
