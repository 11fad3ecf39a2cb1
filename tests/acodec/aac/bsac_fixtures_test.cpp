// BSAC fixtures (tests/data/bsac, made by make-bsac.sh with the test
// writer): layered streams coded from PCM decode through the library at a
// stated SNR against their source that rises with the number of layers, and
// a stream cut to fewer layers decodes to a coarser version of its full
// decode.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aac_run.h"

namespace {

struct stream {
  std::vector<uint8_t> config;
  std::vector<std::vector<uint8_t>> units;
};

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/bsac/" + name; }

// The fuzz target's form: 0x80, the config after its length, then units
// after 2-byte big-endian lengths.
stream read_stream(const std::string& name) {
  std::vector<uint8_t> file = aactest::read_file(data(name));
  stream s;
  if (file.size() < 2 || file[0] != 0x80 || file.size() < 2u + file[1]) return s;
  s.config.assign(file.begin() + 2, file.begin() + 2 + file[1]);
  size_t at = 2 + (size_t)file[1];
  while (at + 2 <= file.size()) {
    size_t n = (size_t)file[at] << 8 | file[at + 1];
    at += 2;
    if (n > file.size() - at) break;
    s.units.emplace_back(file.begin() + (long)at, file.begin() + (long)(at + n));
    at += n;
  }
  return s;
}

// Two interleaved channels, as the decoder puts them out.
std::vector<int16_t> decode(const std::string& name) {
  stream s = read_stream(name);
  EXPECT_FALSE(s.units.empty()) << name;
  aactest::decoder d;
  aactest::decode_result r = aactest::decode_raw(s.config, s.units, d);
  EXPECT_EQ(r.init, 0) << name;
  EXPECT_EQ(r.channels, 2) << name;
  return r.pcm;
}

std::vector<int16_t> read_pcm(const std::string& name) {
  std::vector<uint8_t> bytes = aactest::read_file(data(name));
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return pcm;
}

// SNR in dB of `got` (two channels, `delay` sample frames late) against
// `want` (`channels` channels); mono is compared with both output channels.
double snr(const std::vector<int16_t>& want, int channels, const std::vector<int16_t>& got, size_t delay) {
  double signal = 0, noise = 0;
  const size_t frames = want.size() / (size_t)channels;
  for (size_t i = 0; i < frames && 2 * (i + delay) + 1 < got.size(); i++)
    for (int c = 0; c < 2; c++) {
      double w = want[i * (size_t)channels + (size_t)(channels == 2 ? c : 0)];
      double e = w - got[2 * (i + delay) + (size_t)c];
      signal += w * w;
      noise += e * e;
    }
  return 10 * std::log10(signal / (noise + 1e-9));
}

// The writer's first block starts 1024 samples before the source and the
// decoder drops its first frame: the output lines up with the source.
constexpr size_t kDelay = 0;

TEST(BsacFixtures, EachStreamReachesItsSnrAgainstItsSource) {
  struct {
    const char* stream;
    const char* source;
    int channels;
    double floor;
  } cases[] = {
      // Seen: 17.6, 19.5, 20.6, 22.1, 25.2, 20.7, 22.5, 14.1 and 9.5 dB.
      {"s48-l0.bsac", "src48s.pcm", 2, 16.5},
      {"s48-l8.bsac", "src48s.pcm", 2, 18.5},
      {"s48-l24.bsac", "src48s.pcm", 2, 19.5},
      {"s48-l48.bsac", "src48s.pcm", 2, 21},
      {"s48-l48-sba.bsac", "src48s.pcm", 2, 24},
      {"m44-l16-sba.bsac", "src44m.pcm", 1, 19.5},
      {"s32-l16.bsac", "src32s.pcm", 2, 21.5},
      {"m16-l8.bsac", "src16m.pcm", 1, 13},
      {"m8-l4-sba.bsac", "src8m.pcm", 1, 8.5},
      // Short windows at the attacks (castanet-like bursts and clicks).
      // Seen: 13.0, 16.9, 20.3, 15.5, 17.7 and 24.3 dB.
      {"t48-l0.bsac", "srct48s.pcm", 2, 12},
      {"t48-l16.bsac", "srct48s.pcm", 2, 16},
      {"t48-l48.bsac", "srct48s.pcm", 2, 19.5},
      {"t32-l0-sba.bsac", "srct32s.pcm", 2, 14.5},
      {"t32-l12-sba.bsac", "srct32s.pcm", 2, 17},
      {"t32-l40-sba.bsac", "srct32s.pcm", 2, 23.5},
      // M/S band by band with a scalefactor a band; 11025, 22050 and
      // 64000 Hz; TNS over short windows; levels below the base's
      // threshold decoded with its segments' leftover bits. Seen: 19.9,
      // 12.9, 19.7, 21.0, 14.5 and 20.7 dB.
      {"s48-l16-ms1.bsac", "src48s.pcm", 2, 19},
      {"m11-l8.bsac", "src11m.pcm", 1, 12},
      {"s22-l16-sba.bsac", "src22s.pcm", 2, 18.5},
      {"s64-l24.bsac", "src64s.pcm", 2, 20},
      {"t48-l16-tns.bsac", "srct48s.pcm", 2, 13.5},
      {"m44-l16-sba-f2.bsac", "src44m.pcm", 1, 19.5},
      // Intensity and noise bands, left out as reported: their lines
      // are missing from the output. Seen: 17.7 dB.
      {"s48-l16-ms3-pns.bsac", "src48s.pcm", 2, 16.5},
  };
  for (const auto& c : cases) {
    const std::vector<int16_t> pcm = decode(c.stream);
    const double s = snr(read_pcm(c.source), c.channels, pcm, kDelay);
    std::printf("%-18s %5.1f dB against %s\n", c.stream, s, c.source);
    EXPECT_GE(s, c.floor) << c.stream;
  }
}

// More layers, closer to the source: long windows at 48000 Hz, and short
// windows at the attacks at 48000 and 32000 Hz.
TEST(BsacFixtures, SnrRisesWithTheLayers) {
  struct {
    const char* source;
    std::vector<const char*> streams;
  } cases[] = {
      {"src48s.pcm", {"s48-l0.bsac", "s48-l8.bsac", "s48-l24.bsac", "s48-l48.bsac"}},
      {"srct48s.pcm", {"t48-l0.bsac", "t48-l16.bsac", "t48-l48.bsac"}},
      {"srct32s.pcm", {"t32-l0-sba.bsac", "t32-l12-sba.bsac", "t32-l40-sba.bsac"}},
  };
  for (const auto& c : cases) {
    const std::vector<int16_t> source = read_pcm(c.source);
    double previous = -100;
    for (const char* name : c.streams) {
      const double s = snr(source, 2, decode(name), kDelay);
      EXPECT_GT(s, previous + 0.5) << name;
      previous = s;
    }
  }
}

// The window sequence of each unit of a stereo stream (2 bits after the
// fixed header fields).
std::vector<int> window_sequences(const stream& s) {
  std::vector<int> out;
  for (const std::vector<uint8_t>& u : s.units) {
    const int at = 11 + 4 + 1 + 6 + 2 + 2 * 8 + 5 + 2 * 15 + 1;
    if (u.size() * 8 < at + 2u) continue;
    out.push_back((u[at / 8] >> (7 - at % 8) & 1) << 1 | (u[(at + 1) / 8] >> (7 - (at + 1) % 8) & 1));
  }
  return out;
}

// The attacks' frames are coded with eight short windows, each run between
// a start and a stop window.
TEST(BsacFixtures, AttacksTakeShortWindows) {
  for (const char* name : {"t48-l48.bsac", "t32-l40-sba.bsac"}) {
    const std::vector<int> seq = window_sequences(read_stream(name));
    int short_frames = 0;
    for (size_t j = 0; j < seq.size(); j++) {
      short_frames += seq[j] == 2;
      if (seq[j] == 2) {
        EXPECT_TRUE(j > 0 && (seq[j - 1] == 1 || seq[j - 1] == 2)) << name << " frame " << j;
        EXPECT_TRUE(j + 1 == seq.size() || seq[j + 1] == 3 || seq[j + 1] == 2) << name << " frame " << j;
      }
    }
    EXPECT_GE(short_frames, 6) << name;
  }
}

// Frames cut after the base layer and 1, 4 and 16 more layers: the SNR
// against the whole stream's decode rises with the layers kept (seen: 13.5,
// 15.5, 20.4 dB without sba_mode, 16.2, 18.6, 23.0 dB with it, 7.7, 9.5,
// 15.7 dB with short windows at the attacks).
TEST(BsacFixtures, CutStreamsDecodeCoarserWithFewerLayers) {
  for (const char* name : {"s48-l48.bsac", "s48-l48-sba.bsac", "t48-l48.bsac"}) {
    const std::vector<int16_t> full = decode(name);
    double previous = -100;
    for (const char* k : {"1", "4", "16"}) {
      const std::vector<int16_t> cut = decode(std::string(name) + ".cut" + k);
      ASSERT_EQ(cut.size(), full.size()) << name << k;
      const double s = snr(full, 2, cut, 0);
      std::printf("%s cut after %s layers: %5.1f dB against the whole stream\n", name, k, s);
      EXPECT_GT(s, previous + 1) << name << " cut " << k;
      previous = s;
    }
    EXPECT_LT(previous, 200);  // the cut stream is not the whole one
  }
}

}  // namespace
