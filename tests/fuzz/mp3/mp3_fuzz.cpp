// Fuzz target of the MPEG audio decoder's frame and layer parsing: the first
// byte chooses the input chunk size, the second the output room per call
// (below a frame's output, the decoder's own frame buffer is used); the rest
// is the stream, decoded to its end.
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
  std::vector<int16_t> out(room / 2 + 1);
  mp3::Mp3StreamInfo info;
  for (size_t at = 0; at < size; at += chunk) {
    const int32_t n = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
    int32_t pos = 0;
    while (pos < n) {
      int32_t produced = room;
      const int32_t used = mp3::mp3_decode(out.data(), &produced, data + at + pos, n - pos, &info, dec);
      if (used <= 0) break;
      pos += used;
    }
  }
  int32_t frames = 0, bitrate = 0;
  mp3::get_mp3_stream_info(&info, &frames, &bitrate, dec);
  return 0;
}
