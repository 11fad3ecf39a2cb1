// Damaged and corrupt APE streams: a frame that fails its CRC becomes
// exactly one frame of silence with its neighbours unchanged; cut,
// scrambled and inconsistent files give silence or an end, never more.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "apedecode.h"
#include "apefiles.h"
#include "apewriter.h"

namespace {

// Where each frame begins in the file, and where the frame data ends.
struct Layout {
  std::vector<uint32_t> starts;
  uint32_t end;
};

Layout layout(const std::vector<uint8_t>& file) {
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  EXPECT_GT(ape::ape_analyze_header(file.data(), file.size(), &store, &info), 0);
  Layout l;
  for (int i = 0; i < info.total_frames; i++) l.starts.push_back(info.seek_byte_table[i]);
  l.end = (uint32_t)file.size();
  return l;
}

bool all_bytes(const std::vector<uint8_t>& v, size_t from, size_t to, uint8_t value) {
  return std::all_of(v.begin() + (long)from, v.begin() + (long)to, [value](uint8_t b) { return b == value; });
}

bool same_range(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t to) {
  return std::equal(a.begin() + (long)from, a.begin() + (long)to, b.begin() + (long)from);
}

// Flips one byte in the middle of a frame's data and checks the output:
// that frame silent, everything else as decoded from the intact file.
void expect_one_silent_frame(const std::vector<uint8_t>& file, int frame, uint8_t silence) {
  auto clean = apetest::decode(file);
  ASSERT_TRUE(clean.opened);
  Layout l = layout(file);
  uint32_t from = l.starts[frame], to = frame + 1 < (int)l.starts.size() ? l.starts[frame + 1] : l.end - 4;
  auto damaged = file;
  damaged[from + (to - from) / 2] ^= 0x5A;
  auto d = apetest::decode(damaged);
  ASSERT_EQ(d.pcm.size(), clean.pcm.size()) << "frame " << frame;
  EXPECT_EQ(d.last_error, ape::ERROR_INVALID_CHECKSUM) << "frame " << frame;
  size_t frame_bytes = (size_t)clean.info.blocks_per_frame * clean.info.block_align;
  size_t begin = frame * frame_bytes, end = std::min(begin + frame_bytes, d.pcm.size());
  EXPECT_TRUE(same_range(d.pcm, clean.pcm, 0, begin)) << "frame " << frame;
  EXPECT_TRUE(all_bytes(d.pcm, begin, end, silence)) << "frame " << frame;
  EXPECT_TRUE(same_range(d.pcm, clean.pcm, end, d.pcm.size())) << "frame " << frame;
}

TEST(ApeDamage, FlippedByteSilencesItsFrameOnly) {
  auto file = apetest::read_file(apetest::data_path("s16s-l2000.ape"));
  for (int frame : {0, 1, 3, 4}) expect_one_silent_frame(file, frame, 0);
  // 8-bit frames fall silent as 0x7F bytes.
  expect_one_silent_frame(apetest::read_file(apetest::data_path("u8s-l2000.ape")), 1, 0x7F);
  expect_one_silent_frame(apetest::read_file(apetest::data_path("s24s-l3000.ape")), 3, 0);
  expect_one_silent_frame(apetest::read_file(apetest::data_path("s16s-v3980-l3000.ape")), 1, 0);
}

// A frame decoded over several requests falls silent as a whole.
TEST(ApeDamage, FlippedByteInALargeFrame) {
  apewriter::Options o;
  o.blocks_per_frame = 73728;
  std::vector<int32_t> samples;
  for (int i = 0; i < 2 * 73728 + 5000; i++) {
    samples.push_back((i * 37 % 2000) - 1000);
    samples.push_back((i * 53 % 3000) - 1500);
  }
  auto file = apewriter::write_ape(o, samples);
  expect_one_silent_frame(file, 1, 0);
  expect_one_silent_frame(file, 0, 0);
}

// Cut anywhere: the frames before the cut as they were, then silence or the end.
TEST(ApeDamage, TruncatedFiles) {
  auto file = apetest::read_file(apetest::data_path("s16s-l3000.ape"));
  auto clean = apetest::decode(file);
  Layout l = layout(file);
  size_t frame_bytes = (size_t)clean.info.blocks_per_frame * clean.info.block_align;
  std::mt19937 random(3);
  for (int round = 0; round < 20; round++) {
    size_t cut = l.starts[0] + random() % (file.size() - l.starts[0]);
    std::vector<uint8_t> part(file.begin(), file.begin() + (long)cut);
    auto d = apetest::decode(part);
    ASSERT_TRUE(d.opened);
    ASSERT_LE(d.pcm.size(), clean.pcm.size());
    // Frames that end (with their lookahead) before the cut are intact.
    size_t whole = 0;
    while (whole + 1 < l.starts.size() && l.starts[whole + 1] + 16 <= cut) whole++;
    size_t intact = std::min(whole * frame_bytes, d.pcm.size());
    EXPECT_TRUE(same_range(d.pcm, clean.pcm, 0, intact)) << cut;
    // Behind them, nothing but whole frames of silence... or the intact
    // frames the cut spared.
    for (size_t at = intact; at < d.pcm.size(); at += frame_bytes) {
      size_t end = std::min(at + frame_bytes, d.pcm.size());
      EXPECT_TRUE(all_bytes(d.pcm, at, end, 0) || same_range(d.pcm, clean.pcm, at, end)) << cut << " " << at;
    }
  }
}

TEST(ApeDamage, RandomBytesAfterTheHeader) {
  auto file = apetest::read_file(apetest::data_path("s16s-l4000.ape"));
  Layout l = layout(file);
  std::mt19937 random(5);
  for (int round = 0; round < 8; round++) {
    auto noisy = file;
    for (size_t i = l.starts[0]; i < noisy.size(); i++) noisy[i] = (uint8_t)random();
    auto d = apetest::decode(noisy);
    ASSERT_TRUE(d.opened);
    EXPECT_LE(d.pcm.size(), (size_t)d.info.total_blocks * 4);
    EXPECT_TRUE(all_bytes(d.pcm, 0, d.pcm.size(), 0));
  }
  // Every byte 0xFF: the largest values, which drive the model to its limit.
  auto full = file;
  std::fill(full.begin() + l.starts[0], full.end(), 0xFF);
  auto d = apetest::decode(full);
  EXPECT_TRUE(all_bytes(d.pcm, 0, d.pcm.size(), 0));
}

TEST(ApeDamage, DescriptorSizes) {
  auto file = apetest::read_file(apetest::data_path("s16s-l1000.ape"));
  auto clean = apetest::decode(file);
  auto zero = file;
  for (int i = 8; i < 12; i++) zero[i] = 0;  // descriptor bytes 0: read as 52
  auto d = apetest::decode(zero);
  EXPECT_TRUE(d.pcm == clean.pcm);
  auto huge = file;
  for (int i = 8; i < 12; i++) huge[i] = 0xFF;
  EXPECT_FALSE(apetest::decode(huge).opened);
  auto header_huge = file;
  for (int i = 12; i < 16; i++) header_huge[i] = 0xFF;
  EXPECT_FALSE(apetest::decode(header_huge).opened);
}

// A seek table that points anywhere only matters where a bad frame makes
// the decoder look for the next one: it ends there or goes on.
TEST(ApeDamage, SeekTableAfterABadFrame) {
  auto file = apetest::read_file(apetest::data_path("s16s-l2000.ape"));
  auto clean = apetest::decode(file);
  Layout l = layout(file);
  size_t frame_bytes = (size_t)clean.info.blocks_per_frame * clean.info.block_align;
  for (uint32_t entry : {0u, 1u, l.starts[0] - 1, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
    auto damaged = file;
    damaged[l.starts[1] + 100] ^= 0x33;
    size_t at = 76 + 4 * 2;  // seek table entry of frame 2
    for (int k = 0; k < 4; k++) damaged[at + k] = (uint8_t)(entry >> (8 * k));
    auto d = apetest::decode(damaged);
    ASSERT_TRUE(d.opened);
    EXPECT_LE(d.pcm.size(), clean.pcm.size());
    ASSERT_GE(d.pcm.size(), 2 * frame_bytes);
    EXPECT_TRUE(same_range(d.pcm, clean.pcm, 0, frame_bytes)) << entry;
    EXPECT_TRUE(all_bytes(d.pcm, frame_bytes, 2 * frame_bytes, 0)) << entry;
  }
}

}  // namespace
