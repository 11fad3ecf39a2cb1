// The MPEG audio decoder (layers I, II and III; MPEG-1, MPEG-2 low sampling
// frequencies, MPEG-2.5) behind the MP3 decoder filter. Fixed-point, one
// state record per stream, interleaved signed 16-bit output, at most one
// frame per call.
#pragma once

#include <cstdint>

namespace mp3 {

// The 288-byte stream information record (little-endian words).
struct Mp3StreamInfo {
  int32_t sampleRate;
  int32_t bitsPerSample;  // 16
  int32_t channels;
  int32_t channels2;
  int32_t bitRate;      // of the frame that set the current format
  int32_t frameLength;  // of the last accepted header
  int32_t reserved;
  int32_t layer;
  char mode[256];  // "MPEG 1 layer %d", "MPEG 2 layer %d", "MPEG2.5 layer 3"
};
static_assert(sizeof(Mp3StreamInfo) == 288, "the record is 288 bytes");

struct mp3dec_info;

// *out_size: room in bytes on entry, bytes produced on return (or
// MP3_ZERO_RUN for a run of 501 or more zero bytes). Returns the input bytes
// consumed, or -3 when an "ID3" met inside the frame search had to reset the
// decoder and its tag does not lie in this chunk.
constexpr int32_t MP3_ZERO_RUN = 0x7FFFFF00;
int32_t mp3_decode(int16_t* out, int32_t* out_size, const uint8_t* in, int32_t in_len, Mp3StreamInfo* info,
                   mp3dec_info* state);

// The frame a call decoded (when it produced output): its own rate and
// channels, which the published record follows only frames later, and
// whether bytes that were no frame came before it (sync was lost), and
// where its first byte lay: in bytes from the start of the call's input,
// negative when it came in the input of calls before (a frame carried
// over from one input to the next).
struct Mp3FrameFormat {
  int32_t sampleRate;
  int32_t channels;
  bool afterResync;
  int32_t startOffset;
};
void mp3_last_frame(const mp3dec_info* state, Mp3FrameFormat* out);

// The input goes on from anywhere in a stream (after a seek in a container
// whose packets cut frames anywhere): the first header found, like one
// found after lost sync, is taken only when the next frame's header
// follows it. Until the next reset.
void mp3_entered_anywhere(mp3dec_info* state);
// The stream's input has ended (or goes on again): a frame that waits for
// the next one's header is then decoded without it.
void mp3_input_ended(mp3dec_info* state, bool ended);
// Bytes read already that a call with no input goes on with: those
// searched again after a false header, or a last frame once the input
// has ended.
bool mp3_bytes_pending(const mp3dec_info* state);

mp3dec_info* mp3dec_create();  // zeroed and reset; nullptr without memory
void mp3dec_destroy(mp3dec_info* state);
void reset_mp3_decoder(mp3dec_info* state);

// Writes the mode text into the current record, copies it to `out` and
// returns the frames seen and the average bit rate beside it.
void get_mp3_stream_info(Mp3StreamInfo* out, int32_t* frames, int32_t* bitrate, mp3dec_info* state);

// Debug print of the decoder's narrow messages (printf-like); the wrapper
// sets it, nullptr prints nothing.
using mp3_print_fn = void (*)(const char* format, ...);
extern mp3_print_fn mp3_debug_print;

}  // namespace mp3
