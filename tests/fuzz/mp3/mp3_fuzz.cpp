// Fuzz target of the MPEG audio decoder's frame and layer parsing: the first
// byte chooses the input chunk size, the second the output room per call
// (below a frame's output, the decoder's own frame buffer is used) and
// whether the stream may begin anywhere (each header found checked by the
// next); the rest is the stream, decoded to its end and then drained.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "acodec/mp3/mp3dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + (static_cast<size_t>(data[0]) * 37) % 9000;
  const int32_t room = data[1] & 1 ? 9216 : 2 * (1 + data[1] * 9);
  data += 2;
  size -= 2;
  static mp3::mp3dec_info* dec = mp3::mp3dec_create();
  if (!dec) return 0;
  mp3::reset_mp3_decoder(dec);
  if (data[-1] & 2) mp3::mp3_entered_anywhere(dec);
  std::vector<int16_t> out(room / 2 + 1);
  mp3::Mp3StreamInfo info;
  for (size_t at = 0; at < size; at += chunk) {
    const int32_t n = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
    int32_t pos = 0;
    while (pos < n) {
      int32_t produced = room;
      const int32_t used = mp3::mp3_decode(out.data(), &produced, data + at + pos, n - pos, &info, dec);
      if (used < 0 || (used == 0 && produced <= 0)) break;
      pos += used;
    }
  }
  // The end of the input: what waits for more (a last frame, bytes read
  // again after a false header) is decoded.
  mp3::mp3_input_ended(dec, true);
  for (int calls = 0; calls < 64 && mp3::mp3_bytes_pending(dec); calls++) {
    int32_t produced = room;
    if (mp3::mp3_decode(out.data(), &produced, data + size, 0, &info, dec) < 0) break;
  }
  int32_t frames = 0, bitrate = 0;
  mp3::get_mp3_stream_info(&info, &frames, &bitrate, dec);
  return 0;
}
