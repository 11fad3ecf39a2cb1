// Damaged copies of every committed container file: cut in the middle, or
// with a size field set to 0, to 0xFFFFFFFF or past the end of the file. Each
// run must end (the harness ends the program on a hang) and raise an error
// kind; the sanitizer build shows that nothing is read out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "bytes.h"
#include "common/log.h"
#include "harness.h"
#include "reference.h"
#include "testhost.h"

namespace {

using namespace demux_test;

std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

// An EBML size in the length it already has; too large a value becomes the
// all-ones (unknown) size.
void putVint(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  int length = __builtin_clz(b[at]) - 23;
  uint64_t max = (1ull << (7 * length)) - 1;
  if (v > max) v = max;
  for (int i = length - 1; i >= 0; i--, v >>= 8) b[at + i] = (uint8_t)v;
  b[at] |= (uint8_t)(0x80 >> (length - 1));
}

// Where the size fields of a file are: a setter for each.
using setter_t = std::function<void(std::vector<uint8_t>&, uint32_t)>;
std::vector<std::pair<std::string, setter_t>> sizeFields(const std::string& name, const std::vector<uint8_t>& b) {
  std::vector<std::pair<std::string, setter_t>> out;
  // A field `delta` bytes from where a tag was found; none when the tag is
  // missing or the field would not fit in the file.
  auto at = [&](const char* label, size_t found, long delta, void (*put)(std::vector<uint8_t>&, size_t, uint32_t)) {
    if (found == std::string::npos || (delta < 0 && found < (size_t)-delta)) return;
    size_t pos = found + delta;
    if (pos + 4 > b.size()) return;
    out.push_back({label, [pos, put](std::vector<uint8_t>& f, uint32_t v) { put(f, pos, v); }});
  };
  std::string ext = name.substr(name.rfind('.') + 1);
  if (ext == "avi") {
    for (const char* tag : {"movi", "hdrl", "strl"}) at(tag, find(b, text(tag)), -4, put32le);
    for (const char* tag : {"avih", "strh", "strf", "idx1"}) at(tag, find(b, text(tag)), 4, put32le);
  } else if (ext == "mp4") {
    for (const char* tag : {"moov", "trak", "stbl", "stsd", "stsz", "stsc", "stco", "mdat", "esds", "avcC"})
      at(tag, find(b, text(tag)), -4, put32be);
    at("stsz count", find(b, text("stsz")), 12, put32be);  // its sample_count
    at("stco count", find(b, text("stco")), 8, put32be);
  } else if (ext == "asf") {
    at("header", 0, 16, put32le);
    const std::vector<uint8_t> stream = {0x91, 0x07, 0xDC, 0xB7}, data = {0x36, 0x26, 0xB2, 0x75};
    at("stream properties", find(b, stream), 16, put32le);
    at("data", find(b, data), 16, put32le);
    at("packet count", find(b, data), 40, put32le);
  } else {
    auto vint = [&](const char* label, std::vector<uint8_t> id) {
      size_t p = find(b, id);
      // Not the copy of the ID inside a SeekHead's SeekID (53 AB 84).
      while (p != std::string::npos && p >= 3 && b[p - 3] == 0x53 && b[p - 2] == 0xAB) p = find(b, id, p + 1);
      if (p == std::string::npos) return;
      size_t pos = p + id.size();
      out.push_back({label, [pos](std::vector<uint8_t>& f, uint32_t v) { putVint(f, pos, v); }});
    };
    vint("EBML", {0x1A, 0x45, 0xDF, 0xA3});
    vint("Segment", {0x18, 0x53, 0x80, 0x67});
    vint("Tracks", {0x16, 0x54, 0xAE, 0x6B});
    vint("Cluster", {0x1F, 0x43, 0xB6, 0x75});
    vint("CodecPrivate", {0x63, 0xA2});
  }
  return out;
}

// A file that lacks a tag, or ends before a field, offers no setter for it:
// every setter left writes inside the file.
TEST(DamageFields, MissingTagsAndShortFilesGiveNoField) {
  std::vector<uint8_t> avi = text("RIFF....AVI LIST....hdrlavih");  // no movi, strl, strh, strf, idx1; avih cut
  auto fields = sizeFields("cut.avi", avi);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "hdrl");
  std::vector<uint8_t> mp4 = text("....ftyp....moov");
  fields = sizeFields("cut.mp4", mp4);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "moov");
  std::vector<uint8_t> asf(20, 0);  // neither the stream properties nor the data object
  fields = sizeFields("cut.asf", asf);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "header");
  for (const auto& [name, file] : {std::pair{"a.avi", avi}, std::pair{"a.mp4", mp4}, std::pair{"a.asf", asf}}) {
    for (auto& [label, set] : sizeFields(name, file)) {
      std::vector<uint8_t> copy = file;
      set(copy, 0xFFFFFFFFu);
      EXPECT_EQ(copy.size(), file.size()) << name << " " << label;
    }
  }
}

class Damage : public ::testing::TestWithParam<case_t> {
 protected:
  void expectError(const std::vector<uint8_t>& bytes, const std::string& what) {
    std::string path = env.path("damaged");
    write_file(path, bytes);
    demux_result_t r = run_demux(*GetParam().rec, path);
    EXPECT_FALSE(r.errors.empty()) << what << ": no error kind raised";
  }
  // No error, and every sample the undamaged file gives.
  void expectWhole(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& whole) {
    write_file(env.path("whole"), whole);
    write_file(env.path("changed"), bytes);
    demux_result_t want = run_demux(*GetParam().rec, env.path("whole"));
    demux_result_t got = run_demux(*GetParam().rec, env.path("changed"));
    EXPECT_TRUE(got.errors.empty()) << "first error kind " << got.errors[0];
    ASSERT_EQ(got.tracks.size(), want.tracks.size());
    for (size_t i = 0; i < got.tracks.size(); i++)
      EXPECT_EQ(got.tracks[i].samples.size(), want.tracks[i].samples.size());
  }
  kit_test::TempEnv env;
  kit_test::DebugCapture quiet;
};

TEST_P(Damage, CutCopiesEndWithAnErrorKind) {
  std::vector<uint8_t> whole = read_file(data_path(GetParam().file));
  for (size_t keep : {whole.size() / 8, whole.size() / 3, whole.size() / 2, whole.size() * 3 / 4, whole.size() - 1}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + (long)keep);
    expectError(cut, "cut at " + std::to_string(keep));
  }
}

TEST_P(Damage, SizeFieldsOfZeroAllOnesOrPastTheEndGiveAnErrorKind) {
  std::vector<uint8_t> whole = read_file(data_path(GetParam().file));
  auto fields = sizeFields(GetParam().file, whole);
  ASSERT_GE(fields.size(), 3u);
  for (auto& [label, set] : fields) {
    for (uint32_t v : {0u, 0xFFFFFFFFu, (uint32_t)whole.size() + 100}) {
      // Size 0 is the format's own "to the end of the file" for the last
      // top-level box, which 'moov' is in these files.
      if (label == "moov" && v == 0) continue;
      std::vector<uint8_t> bad = whole;
      set(bad, v);
      // All ones is Matroska's unknown size, which a streaming writer
      // leaves on a cluster: it ends at the next element of the Segment's
      // level (Cues here), and the file plays whole.
      if (label == "Cluster" && v == 0xFFFFFFFFu) {
        expectWhole(bad, whole);
        continue;
      }
      expectError(bad, label + " = " + std::to_string(v));
    }
  }
}

// Bytes changed at random (a fixed seed): whatever the demultiplexer makes
// of them, it ends, and every sample it indexes lies inside the file.
TEST_P(Damage, RandomBytesNeverIndexOutsideTheFile) {
  std::vector<uint8_t> whole = read_file(data_path(GetParam().file));
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> bad = whole;
    for (int k = 0, n = 1 + (int)(next() % 8); k < n; k++) {
      // Mostly in the first kilobytes, where the headers are.
      size_t at = next() % (k % 2 ? bad.size() : std::min<size_t>(bad.size(), 4096));
      bad[at] = (uint8_t)(next() % 4 == 0 ? 0xFF : next());
    }
    std::string path = env.path("random");
    write_file(path, bad);
    demux_result_t r = run_demux(*GetParam().rec, path);
    for (const track_info_t& t : r.tracks)
      for (const sample_info_t& sample : t.samples)
        for (const range_t& piece : sample.pieces)
          ASSERT_LE((uint64_t)piece.position + piece.size, bad.size()) << "round " << round;
  }
}

// 64-bit sizes so large that position + size wraps: refused with
// OutOfBounds. Before, the ASF walk went back a byte per object (a hang) and
// an MP4 box ended before it began.
TEST(DamageFields, SixtyFourBitSizesThatWrapAreRefused) {
  kit_test::TempEnv env;
  kit_test::DebugCapture quiet;
  auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v, bool bigEndian) {
    for (int i = 0; i < 8; i++) b[at + i] = (uint8_t)(v >> (bigEndian ? 56 - 8 * i : 8 * i));
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  std::vector<uint8_t> asf = read_file(data_path("many.asf"));
  const std::vector<uint8_t> stream = {0x91, 0x07, 0xDC, 0xB7}, data = {0x36, 0x26, 0xB2, 0x75};
  for (auto [label, guid] : {std::pair{"asf data object", data}, std::pair{"asf stream properties", stream}}) {
    size_t at = find(asf, guid);
    ASSERT_NE(at, std::string::npos) << label;
    std::vector<uint8_t> bad = asf;
    put64(bad, at + 16, ~0ull, false);
    files.push_back({label, bad});
  }
  // ftyp, then a 'moov' with a 64-bit size that brings start + size back to 0.
  std::vector<uint8_t> mp4 = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                              0, 0, 0, 1,  'm', 'o', 'o', 'v', 0,   0,   0,   0,   0, 0, 0, 0};
  put64(mp4, 24, 0ull - 16, true);
  mp4.resize(mp4.size() + 64, 0);
  files.push_back({"mp4 moov", mp4});
  for (auto& [label, bytes] : files) {
    write_file(env.path("in"), bytes);
    demux_result_t r = run_demux(label.rfind("asf", 0) == 0 ? demux_asf : demux_mp4, env.path("in"));
    EXPECT_NE(std::find(r.errors.begin(), r.errors.end(), (int)OutOfBounds), r.errors.end()) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Damage, ::testing::ValuesIn(reference_cases),
                         [](const ::testing::TestParamInfo<case_t>& info) { return case_name(info.param.file); });

}  // namespace
