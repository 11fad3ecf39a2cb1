// aacdec IN.aac|IN.units OUT.pcm: decodes an ADTS file (or a units file) to interleaved 16-bit PCM with
// the kit's AAC decoder (the wrapper's configuration: fold to stereo, mono
// doubled) and prints the stream's rate, channels and frame count. For tests,
// the fixture script and the benchmark (OUT /dev/null: the PCM is not kept).
#include <cstdio>
#include <cstring>

#include <string>

#include "aac_run.h"
#include "aac_writer.h"

// The timing path: the stream fed in 64 KB pieces, as a player reads it, the
// PCM dropped; so the figures hold the decoder and not a whole-file buffer.
static aactest::decode_result decode_adts_piecewise(const char* path, aactest::decoder& d) {
  aactest::decode_result r;
  r.init = -1;
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return r;
  std::vector<uint8_t> buffer(1 << 16);
  size_t have = std::fread(buffer.data(), 1, buffer.size(), in), at = 0;
  r.init = aac::aac_decoder_init(d.lore, buffer.data(), (uint32_t)have, &r.rate, &r.channels, 0);
  if (r.init >= 0) at = (size_t)r.init;
  while (r.init >= 0) {
    if (have - at < 8192) {  // less than the largest ADTS frame left: refill
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
      at = 0;
      have += std::fread(buffer.data() + have, 1, buffer.size() - have, in);
    }
    if (at >= have) break;
    aac::aac_frame_info info{};
    const int16_t* out = aac::aac_frame_decode(d.lore, &info, buffer.data() + at, (uint32_t)(have - at));
    r.frames.push_back({info, out != nullptr});
    if (info.bytesconsumed == 0) break;
    at += info.bytesconsumed;
  }
  std::fclose(in);
  return r;
}

// The same for a units file (2-byte length, then the bytes: the
// AudioSpecificConfig, then each access unit): read in 64 KB pieces, each
// unit decoded where it lies in the buffer.
static aactest::decode_result decode_units_piecewise(const char* path, aactest::decoder& d) {
  aactest::decode_result r;
  r.init = -1;
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return r;
  std::vector<uint8_t> buffer(1 << 17);
  size_t have = 0, at = 0;
  // The next item's bytes at buffer[at], n of them; false at the end.
  auto next = [&](size_t* n) {
    for (int pass = 0; pass < 2; pass++) {
      if (have - at >= 2) {
        *n = (size_t)buffer[at] << 8 | buffer[at + 1];
        if (have - at >= 2 + *n) {
          at += 2;
          return true;
        }
      }
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
      at = 0;
      have += std::fread(buffer.data() + have, 1, buffer.size() - have, in);
    }
    return false;
  };
  size_t n = 0;
  if (next(&n)) {
    r.init = aac::aac_decoder_init(d.lore, buffer.data() + at, (uint32_t)n, &r.rate, &r.channels, (int)n);
    at += n;
  }
  while (r.init == 0 && next(&n)) {
    aac::aac_frame_info info{};
    const int16_t* out = aac::aac_frame_decode(d.lore, &info, buffer.data() + at, (uint32_t)n);
    r.frames.push_back({info, out != nullptr});
    at += n;
  }
  std::fclose(in);
  return r;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: aacdec IN.aac OUT.pcm\n");
    return 2;
  }
  aactest::decoder d;
  aactest::decode_result r;
  std::string name = argv[1];
  aacw::stream units;
  bool raw = name.size() > 6 && name.substr(name.size() - 6) == ".units";
  if (std::string(argv[2]) == "/dev/null") {
    r = raw ? decode_units_piecewise(argv[1], d) : decode_adts_piecewise(argv[1], d);
  } else {
    auto file = aactest::read_file(argv[1]);
    if (raw && aacw::read_units_file(file, &units))
      // An AudioSpecificConfig and raw units; with OUT /dev/null the PCM is not kept.
      r = aactest::decode_raw(units.asc, units.units, d, std::string(argv[2]) != "/dev/null");
    else r = aactest::decode_adts(file, d);
  }
  if (r.init < 0) {
    std::fprintf(stderr, "aacdec: not an AAC stream (%ld)\n", r.init);
    return 1;
  }
  int bad = 0;
  for (auto& f : r.frames)
    if (f.info.error_code) bad++;
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::fwrite(r.pcm.data(), 2, r.pcm.size(), out);
  std::fclose(out);
  std::printf("rate %u channels %u frames %zu errors %d\n", r.rate, r.channels, r.frames.size(), bad);
  return bad ? 1 : 0;
}
