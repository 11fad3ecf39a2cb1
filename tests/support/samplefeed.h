// A codec run in the test process that is fed one picture per sample, the
// sample at decode index i with timestamp i + 1: the fixture of the flush,
// discontinuity and end-of-sequence tests of the engine codecs.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "codecrun.h"
#include "testhost.h"
#include "files.h"

namespace kit_test {

using bytes_t = std::vector<uint8_t>;

// The bytes of a committed fixture under the test data folder.
inline bytes_t data_file(const std::string& name) { return kit_test::read_bytes(std::string(KIT_DATA) + "/" + name); }

// The stream cut at the given offsets: the first piece also holds whatever
// comes before the first of them (the headers).
inline std::vector<bytes_t> cut_at(const bytes_t& s, const std::vector<size_t>& cuts) {
  std::vector<bytes_t> out;
  for (size_t k = 0; k < cuts.size(); k++)
    out.emplace_back(s.begin() + (long)(k ? cuts[k] : 0),
                     s.begin() + (long)(k + 1 < cuts.size() ? cuts[k + 1] : s.size()));
  return out;
}

// The stream cut before each start code 00 00 01 code.
inline std::vector<bytes_t> cut_before_start_code(const bytes_t& s, uint8_t code) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 3 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code) cuts.push_back(i);
  return cut_at(s, cuts);
}

// An H.264 byte stream cut into access units (one picture each, with the
// parameter sets and SEI before it); with types, the nal_unit_type of each
// one's slices.
inline std::vector<bytes_t> h264_access_units(const bytes_t& s, std::vector<int>* types = nullptr) {
  std::vector<size_t> cuts{0};
  bool slice = false;
  for (size_t i = 0; i + 3 < s.size(); i++) {
    if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) continue;
    int t = s[i + 3] & 31;
    size_t start = i > 0 && s[i - 1] == 0 ? i - 1 : i;
    if ((t == 1 || t == 5 || t == 6 || t == 7 || t == 9) && slice) {
      cuts.push_back(start);
      slice = false;
    }
    if (t == 1 || t == 5) {
      slice = true;
      if (types) types->push_back(t);
    }
  }
  return cut_at(s, cuts);
}

class SampleFeedTest : public HostTest {
 protected:
  // Starts rec in this process; with watchdogSeconds the codec watchdog is on.
  void start(const vcodec_t* rec, uint32_t watchdogSeconds = 0) {
    ASSERT_TRUE(start_codec_in_process(rec, &shown, watchdogSeconds));
  }
  void TearDown() override {
    stop_codec_in_process(&shown);
    HostTest::TearDown();
  }
  void send(size_t index) {
    push_copy(samples[index].data(), samples[index].size(), BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST,
              (int64_t)index + 1, 1);
  }
  // Waits until the codec has ended n pictures.
  void wait_progress(uint32_t n) {
    for (int i = 0; i < 500 && __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED) < n; i++) Sleep(10);
    ASSERT_GE(__atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED), n);
  }
  // Flags of the picture of the sample at a decode index (0 when not shown).
  uint32_t flags_of(size_t index) { return shown.flags_of((int64_t)index + 1); }

  std::vector<bytes_t> samples;
  ShownPictures shown;
};

}  // namespace kit_test
