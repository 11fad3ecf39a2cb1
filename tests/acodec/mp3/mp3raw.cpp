// mp3raw: decodes an MPEG audio file through the decoder alone (chunks of
// 8192 bytes, one frame per call) and writes the raw 16-bit PCM. For the
// tests' references and the benchmark.
//
//   mp3raw FILE [OUT]     ("-" or no OUT: standard output)
#include <cstdio>
#include <vector>

#include "acodec/mp3/mp3dec.h"
#include "tests/support/fileargs.h"

int main(int argc, char** argv) {
  kit_test::FileArgs files;
  if (const int code = kit_test::open_file_args("mp3raw", argc, argv, &files)) return code;
  FILE* const in = files.in;
  FILE* const to = files.out;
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
      const int32_t used =
          mp3::mp3_decode(pcm.data(), &produced, chunk.data() + pos, static_cast<int32_t>(n) - pos, &info, dec);
      if (used < 0) break;  // the rest of this chunk is dropped
      pos += used;
      if (produced > 0 && produced != mp3::MP3_ZERO_RUN) fwrite(pcm.data(), 1, produced, to);
    }
  }
  mp3::mp3dec_destroy(dec);
  return 0;
}
