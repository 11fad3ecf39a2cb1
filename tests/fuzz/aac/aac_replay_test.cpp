// Runs the AAC fuzz target over the committed streams and over damaged
// copies of them: truncated frames, flipped bits and random bytes. Under
// the sanitizer build this proves that bad media never reads outside its
// buffer; here, that every damaged stream is decoded to its end.
#include <gtest/gtest.h>

#include <random>

#include "../aac/aac_run.h"
#include "../aac/aac_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

// The fuzz input for a framed stream, and for a units file.
std::vector<uint8_t> framed(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> in{1};
  in.insert(in.end(), stream.begin(), stream.end());
  return in;
}

std::vector<uint8_t> raw(const aacw::stream& s) {
  std::vector<uint8_t> in{(uint8_t)(((s.asc.size() - 2) % 4) << 1)};
  in.insert(in.end(), s.asc.begin(), s.asc.end());
  for (const auto& u : s.units) {
    if (u.size() > 255) continue;
    in.push_back((uint8_t)u.size());
    in.insert(in.end(), u.begin(), u.end());
  }
  return in;
}

std::vector<std::vector<uint8_t>> corpus() {
  std::vector<std::vector<uint8_t>> inputs;
  for (const char* name :
       {"lc44s.aac",      "lc48m.aac",       "main.aac",       "ltp.aac",      "six.aac",         "pns.aac",
        "lc22m.aac",      "sbr-fixfix2.aac", "sbr-varvar.aac", "sbr-late.aac", "sbr-crc.aac",     "sbr-fixvar.aac",
        "sbr-change.aac", "sbr-mono24.aac",  "sbr-deltas.aac", "sbr-pair.aac", "sbr-coupled.aac", "sbr-coupled0.aac",
        "ps20.aac",       "ps10.aac",        "psipd.aac",      "ps34.aac",     "ps34map.aac",     "ps24.aac"})
    inputs.push_back(framed(aactest::read_file(data(name))));
  for (const char* name : {"erlc.units", "erltp.units", "ld512.units", "ld480.units", "lc960.units"}) {
    aacw::stream s;
    if (aacw::read_units_file(aactest::read_file(data(name)), &s)) inputs.push_back(raw(s));
  }
  return inputs;
}

TEST(AacReplay, CommittedStreams) {
  auto inputs = corpus();
  ASSERT_EQ(inputs.size(), 29u);
  for (auto& in : inputs) EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
}

TEST(AacReplay, DamagedStreams) {
  std::mt19937 random(7);
  auto inputs = corpus();
  for (size_t i = 0; i < inputs.size(); i++) {
    const auto& in = inputs[i];
    for (int round = 0; round < 12; round++) {
      std::vector<uint8_t> damaged = in;
      // Flipped bits, keeping the first byte (the mode) as it is.
      for (int k = 0; k < 1 + round * 4; k++) {
        size_t at = 1 + random() % (damaged.size() - 1);
        damaged[at] ^= (uint8_t)(1u << (random() % 8));
      }
      LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
      // Truncated anywhere.
      size_t cut = 2 + random() % (in.size() - 2);
      LLVMFuzzerTestOneInput(in.data(), cut);
    }
  }
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> noise(1 + random() % 3000);
    for (auto& b : noise) b = (uint8_t)random();
    LLVMFuzzerTestOneInput(noise.data(), noise.size());
  }
  SUCCEED();
}

// Random bytes in the SBR payloads only (the last bytes of each frame, before
// END; with parametric stereo the PS data are the last of them): every frame
// decodes, as a resampled frame or a frame error.
TEST(AacReplay, RandomSbrPayloads) {
  std::mt19937 random(11);
  for (const char* name : {"sbr-fixfix2.aac", "sbr-varvar.aac", "sbr-change.aac", "sbr-coupled.aac", "sbr-mono24.aac",
                           "ps10.aac", "psipd.aac", "ps34.aac"}) {
    auto stream = aactest::read_file(data(name));
    auto frames = aactest::split_adts(stream);
    ASSERT_FALSE(frames.empty());
    for (int round = 0; round < 16; round++) {
      std::vector<uint8_t> damaged;
      for (auto f : frames) {
        for (size_t i = f.size() - 24; i + 1 < f.size(); i++)
          if (random() % 3 == 0) f[i] = (uint8_t)random();
        damaged.insert(damaged.end(), f.begin(), f.end());
      }
      auto in = framed(damaged);
      EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
      aactest::decoder d;
      auto r = aactest::decode_adts(damaged, d);
      for (const auto& f : r.frames)
        if (f.info.error_code == 0 && f.produced && f.info.sample_count) {
          EXPECT_EQ(f.info.sample_rate, r.rate);
          EXPECT_EQ(f.info.sample_count, 4096u);
        }
    }
  }
}

}  // namespace
