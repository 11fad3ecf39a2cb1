// mp3raw: decodes an MPEG audio file through the decoder alone (chunks of
// 8192 bytes, one frame per call) and writes the raw 16-bit PCM. For the
// tests' references and the benchmark.
//
//   mp3raw FILE [OUT]     ("-" or no OUT: standard output)
#include <cstdio>
#include <string_view>
#include <vector>

#include "filters/mp3/mp3dec.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: mp3raw FILE [OUT]\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  FILE* to = argc > 2 && std::string_view(argv[2]) != "-" ? fopen(argv[2], "wb") : stdout;
  if (!to) {
    perror(argv[2]);
    return 1;
  }
  mp3::mp3dec_info* dec = mp3::mp3dec_create();
  if (!dec) return 1;
  mp3::reset_mp3_decoder(dec);
  std::vector<uint8_t> chunk(8192);
  std::vector<int16_t> pcm(16384);
  mp3::Mp3StreamInfo info;
  for (size_t n; (n = fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
    int32_t pos = 0;
    while (pos < static_cast<int32_t>(n)) {
      int32_t produced = static_cast<int32_t>(pcm.size() * 2);
      const int32_t used = mp3::mp3_decode(pcm.data(), &produced, chunk.data() + pos, static_cast<int32_t>(n) - pos, &info, dec);
      if (used < 0) break;  // the rest of this chunk is dropped
      pos += used;
      if (produced > 0 && produced != mp3::MP3_ZERO_RUN) fwrite(pcm.data(), 1, produced, to);
    }
  }
  mp3::mp3dec_destroy(dec);
  return 0;
}
