// The AVI header records and index entries: whole chunks, chunks cut short
// (the missing fields read as zero and the status says so), chunk ids with
// and without a stream number, and the index entries' flag bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/avi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes counting up from `first`, so that each field's value shows where
// it was read from.
Bytes counting(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
uint32_t le32_at(const Bytes& b, size_t at) { return formats::riff_le32(b.data() + at); }

TEST(AviHeaders, WholeAndShortChunks) {
  using namespace formats;
  const Bytes full = counting(64);
  struct Case {
    const char* what;
    size_t n;
    AviStatus status;
  };
  const Case cases[] = {
      {"whole, with the trailing fields", 56, kAviOk},
      {"the record alone", 48, kAviOk},
      {"cut", 41, kAviShort},
      {"empty", 0, kAviShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviStreamHeader h;
    EXPECT_EQ(avi_stream_header(c.n ? full.data() : nullptr, c.n, &h), c.status);
    EXPECT_EQ(h.fcc_type, c.n >= 4 ? le32_at(full, 0) : 0u);
    EXPECT_EQ(h.priority, c.n >= 14 ? (full[12] | full[13] << 8) : 0);
    EXPECT_EQ(h.rate, c.n >= 28 ? le32_at(full, 24) : 0u);
    // A field the chunk cuts keeps the bytes it has, the rest zero.
    EXPECT_EQ(h.quality, c.n >= 44 ? le32_at(full, 40) : c.n == 41 ? full[40] : 0u);
    EXPECT_EQ(h.sample_size, c.n >= 48 ? le32_at(full, 44) : 0u);
    EXPECT_EQ(h.frame[3], c.n >= 56 ? static_cast<int16_t>(full[54] | full[55] << 8) : 0);
  }
  AviMainHeader m;
  EXPECT_EQ(avi_main_header(full.data(), 56, &m), kAviOk);
  EXPECT_EQ(m.streams, le32_at(full, 24));
  EXPECT_EQ(m.height, le32_at(full, 36));
  EXPECT_EQ(m.reserved[3], le32_at(full, 52));
  EXPECT_EQ(avi_main_header(full.data(), 40, &m), kAviOk);
  EXPECT_EQ(m.reserved[0], 0u);
  EXPECT_EQ(avi_main_header(full.data(), 39, &m), kAviShort);
  EXPECT_EQ(m.height, le32_at(full, 36) & 0xFFFFFF);

  AviBitmapInfo bmi;
  EXPECT_EQ(avi_bitmap_info(full.data(), 40, &bmi), kAviOk);
  EXPECT_EQ(bmi.compression, le32_at(full, 16));
  EXPECT_EQ(bmi.clr_important, le32_at(full, 36));
  EXPECT_EQ(avi_bitmap_info(full.data(), 39, &bmi), kAviShort);

  // WAVEFORMATEX and its older, shorter forms.
  AviWaveFormat w;
  EXPECT_EQ(avi_wave_format(full.data(), 18, &w), kAviOk);
  EXPECT_EQ(w.cb_size, full[16] | full[17] << 8);
  EXPECT_EQ(avi_wave_format(full.data(), 16, &w), kAviShort);  // PCMWAVEFORMAT
  EXPECT_EQ(w.bits_per_sample, full[14] | full[15] << 8);
  EXPECT_EQ(w.cb_size, 0);
  EXPECT_EQ(avi_wave_format(full.data(), 14, &w), kAviShort);  // WAVEFORMAT
  EXPECT_EQ(w.block_align, full[12] | full[13] << 8);
  EXPECT_EQ(w.bits_per_sample, 0);
}

TEST(AviHeaders, ChunkStreamNumbers) {
  using formats::riff_fourcc;
  const struct {
    uint32_t id;
    int stream;
  } cases[] = {
      {riff_fourcc("00dc"), 0},  {riff_fourcc("01wb"), 1},  {riff_fourcc("99db"), 99}, {riff_fourcc("ix00"), -1},
      {riff_fourcc("/:wb"), -1}, {riff_fourcc("0:wb"), -1}, {riff_fourcc("JUNK"), -1}, {riff_fourcc("LIST"), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::avi_chunk_stream(c.id), c.stream) << std::hex << c.id;
  EXPECT_EQ(formats::kAviMovi, 0x69766F6Du);  // "movi", first character lowest
}

TEST(AviIndexes, Entries) {
  using namespace formats;
  // idx1: "01wb", key frame and no-time flags, offset, size.
  const Bytes idx1 = {'0', '1', 'w', 'b', 0x10, 0x01, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x10, 0, 0, 0};
  const AviOldIndexEntry e = avi_old_index_entry(idx1.data());
  EXPECT_EQ(avi_chunk_stream(e.chunk_id), 1);
  EXPECT_EQ(e.flags, kAviIndexKeyFrame | kAviIndexNoTime);
  EXPECT_EQ(e.offset, 0x01020304u);
  EXPECT_EQ(e.size, 16u);

  // A standard index header: 2 longs an entry, type 1, 3 entries of "00dc",
  // base offset above 4 GB.
  const Bytes ix = {2, 0, 0, 1, 3, 0, 0, 0, '0', '0', 'd', 'c', 0x00, 0x10, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
  AviIndexHeader h;
  EXPECT_EQ(avi_index_header(ix.data(), ix.size(), &h), kAviOk);
  EXPECT_EQ(h.longs_per_entry, 2);
  EXPECT_EQ(h.type, kAviIndexOfChunks);
  EXPECT_EQ(h.entries_in_use, 3u);
  EXPECT_EQ(h.chunk_id, riff_fourcc("00dc"));
  EXPECT_EQ(h.base_offset, 0x100001000ull);
  EXPECT_EQ(avi_index_header(ix.data(), 23, &h), kAviShort);

  // Standard entries: the delta bit marks a chunk that is not a key frame.
  const Bytes std_entries = {0x08, 0, 0, 0, 0x20, 0, 0, 0x80, 0x08, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  AviStdIndexEntry a = avi_std_index_entry(std_entries.data()), b = avi_std_index_entry(std_entries.data() + 8);
  EXPECT_EQ(a.offset, 8u);
  EXPECT_EQ(a.size, 0x20u);
  EXPECT_FALSE(a.key);
  EXPECT_EQ(b.size, 0x7FFFFFFFu);
  EXPECT_TRUE(b.key);

  // A super index entry: 64-bit offset, the standard index's size and duration.
  const Bytes super = {0x00, 0x02, 0, 0, 0x02, 0, 0, 0, 0x20, 0, 0, 0, 25, 0, 0, 0};
  const AviSuperIndexEntry s = avi_super_index_entry(super.data());
  EXPECT_EQ(s.offset, 0x200000200ull);
  EXPECT_EQ(s.size, 32u);
  EXPECT_EQ(s.duration, 25u);
}

}  // namespace
