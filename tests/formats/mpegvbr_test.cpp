// The table in an MPEG audio stream's first frame: Xing and "Info" after the
// side information of each layout, with and without their optional fields
// and the encoder's delay and padding; VBRI with each entry size; every
// field cut short by the frame's or the buffer's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/mpegaudio.h"

namespace {

void put32(std::vector<uint8_t>* f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*f)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put16(std::vector<uint8_t>* f, size_t at, uint32_t v) {
  (*f)[at] = static_cast<uint8_t>(v >> 8);
  (*f)[at + 1] = static_cast<uint8_t>(v);
}

// A frame of `word`'s length, zero after the header.
std::vector<uint8_t> frame(uint32_t word) {
  formats::MpegAudioHeader h{};
  EXPECT_TRUE(formats::mpeg_audio_parse(word, &h));
  std::vector<uint8_t> f(static_cast<size_t>(h.frame_bytes), 0);
  put32(&f, 0, word);
  return f;
}

// A Xing frame with every field: 1000 frames, 400000 bytes, entries i * 2.
std::vector<uint8_t> xing(uint32_t word, size_t at, const char* tag = "Xing") {
  std::vector<uint8_t> f = frame(word);
  memcpy(f.data() + at, tag, 4);
  put32(&f, at + 4, 15);
  put32(&f, at + 8, 1000);
  put32(&f, at + 12, 400000);
  for (int i = 0; i < 100; i++) f[at + 16 + i] = static_cast<uint8_t>(i * 2);
  memcpy(f.data() + at + 120, "LAME3.100", 9);
  // Delay 576, padding 1000: 0x240 and 0x3E8 in 12 bits each.
  f[at + 120 + 21] = 0x24;
  f[at + 120 + 22] = 0x03;
  f[at + 120 + 23] = 0xE8;
  return f;
}

TEST(MpegAudioVbr, XingAfterTheSideInformationOfEachLayout) {
  const struct {
    const char* what;
    uint32_t word;
    size_t at;
  } cases[] = {
      {"MPEG-1 stereo, 128 kbit/s", 0xFFFB9044, 36}, {"MPEG-1 mono", 0xFFFB90C4, 21},
      {"MPEG-2 stereo, 64 kbit/s", 0xFFF38044, 21},  {"MPEG-2 mono", 0xFFF380C4, 13},
      {"MPEG-2.5 stereo", 0xFFE38044, 21},           {"MPEG-1 with a CRC", 0xFFFA9044, 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> f = xing(c.word, c.at);
    formats::MpegAudioVbrHeader v;
    ASSERT_TRUE(formats::mpeg_audio_vbr_parse(f.data(), f.size(), &v));
    EXPECT_EQ(v.kind, formats::MpegAudioVbrHeader::kXing);
    EXPECT_EQ(v.frames, 1000u);
    EXPECT_EQ(v.bytes, 400000u);
    ASSERT_EQ(v.toc.size(), 100u);
    EXPECT_EQ(v.toc[0].frame, 0u);
    EXPECT_EQ(v.toc[0].byte, 0u);
    EXPECT_EQ(v.toc[50].frame, 500u);
    EXPECT_EQ(v.toc[50].byte, 400000u * 100 / 256);
    EXPECT_EQ(v.encoder_delay, 576);
    EXPECT_EQ(v.encoder_padding, 1000);
  }
  // "Info" (a constant rate) reads alike; a frame with no tag has no table.
  formats::MpegAudioVbrHeader v;
  const std::vector<uint8_t> info = xing(0xFFFB9044, 36, "Info");
  ASSERT_TRUE(formats::mpeg_audio_vbr_parse(info.data(), info.size(), &v));
  EXPECT_EQ(v.kind, formats::MpegAudioVbrHeader::kInfo);
  const std::vector<uint8_t> plain = frame(0xFFFB9044);
  EXPECT_FALSE(formats::mpeg_audio_vbr_parse(plain.data(), plain.size(), &v));
  EXPECT_EQ(v.kind, formats::MpegAudioVbrHeader::kNone);
}

TEST(MpegAudioVbr, XingFieldsByTheirFlagsAndBounds) {
  // Frames only: no byte count, no table, no extension.
  std::vector<uint8_t> f = frame(0xFFFB9044);
  memcpy(f.data() + 36, "Xing", 4);
  put32(&f, 40, 1);
  put32(&f, 44, 777);
  formats::MpegAudioVbrHeader v;
  ASSERT_TRUE(formats::mpeg_audio_vbr_parse(f.data(), f.size(), &v));
  EXPECT_EQ(v.frames, 777u);
  EXPECT_EQ(v.bytes, 0u);
  EXPECT_TRUE(v.toc.empty());
  EXPECT_EQ(v.encoder_delay, -1);
  // A table that falls places nothing; the counts still hold.
  std::vector<uint8_t> falling = xing(0xFFFB9044, 36);
  falling[36 + 16 + 40] = 0;
  ASSERT_TRUE(formats::mpeg_audio_vbr_parse(falling.data(), falling.size(), &v));
  EXPECT_TRUE(v.toc.empty());
  EXPECT_EQ(v.frames, 1000u);
  // Cut anywhere inside its announced fields: refused, never read past.
  const std::vector<uint8_t> whole = xing(0xFFFB9044, 36);
  for (size_t n : {38, 44, 48, 52, 100, 151}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    EXPECT_FALSE(formats::mpeg_audio_vbr_parse(cut.data(), cut.size(), &v));
  }
  // Past the counts and the table the extension is optional.
  std::vector<uint8_t> noExtension(whole.begin(), whole.begin() + 36 + 120 + 10);
  ASSERT_TRUE(formats::mpeg_audio_vbr_parse(noExtension.data(), noExtension.size(), &v));
  EXPECT_EQ(v.encoder_delay, -1);
  // The frame's own length bounds the table, not the buffer's: a 32 kbit/s
  // mono MPEG-2.5 frame (144 bytes) cannot hold a 100-entry table.
  std::vector<uint8_t> small(600, 0);
  put32(&small, 0, 0xFFE310C4);
  memcpy(small.data() + 13, "Xing", 4);
  put32(&small, 17, 7);
  EXPECT_FALSE(formats::mpeg_audio_vbr_parse(small.data(), small.size(), &v));
}

// VBRI 32 bytes after the header: version 1, delay, quality, 500000 bytes,
// 2000 frames, `entries` of `size` bytes times `scale`, 100 frames each.
std::vector<uint8_t> vbri(uint32_t entries, uint32_t scale, uint32_t size, uint32_t perEntry, uint32_t value) {
  std::vector<uint8_t> f = frame(0xFFFBB044);  // 192 kbit/s: 626 bytes
  memcpy(f.data() + 36, "VBRI", 4);
  put16(&f, 40, 1);
  put32(&f, 46, 500000);
  put32(&f, 50, 2000);
  put16(&f, 54, entries);
  put16(&f, 56, scale);
  put16(&f, 58, size);
  put16(&f, 60, perEntry);
  for (uint32_t i = 0; i < entries; i++)
    for (uint32_t k = 0; k < size; k++) f[62 + i * size + k] = static_cast<uint8_t>(value >> (8 * (size - 1 - k)));
  return f;
}

TEST(MpegAudioVbr, VbriEntriesOfEachSize) {
  for (uint32_t size = 1; size <= 4; size++) {
    SCOPED_TRACE(size);
    // 20 entries of 100 frames: each 250 (scale 100 on size 1: 2.5 * 100).
    const uint32_t scale = size == 1 ? 100 : 1, value = size == 1 ? 250 : 25000;
    const std::vector<uint8_t> f = vbri(20, scale, size, 100, value);
    formats::MpegAudioVbrHeader v;
    ASSERT_TRUE(formats::mpeg_audio_vbr_parse(f.data(), f.size(), &v));
    EXPECT_EQ(v.kind, formats::MpegAudioVbrHeader::kVbri);
    EXPECT_EQ(v.frames, 2000u);
    EXPECT_EQ(v.bytes, 500000u);
    // From {0, 0}; the 20th entry reaches the last frame and is left out.
    ASSERT_EQ(v.toc.size(), 20u);
    EXPECT_EQ(v.toc[1].frame, 100u);
    EXPECT_EQ(v.toc[1].byte, 25000u);
    EXPECT_EQ(v.toc[19].frame, 1900u);
    EXPECT_EQ(v.toc[19].byte, 475000u);
  }
  formats::MpegAudioVbrHeader v;
  // An entry size of 0 or 5, a table past the frame's end: refused.
  for (uint32_t size : {0u, 5u}) {
    const std::vector<uint8_t> f = vbri(4, 1, 1, 100, 10);
    std::vector<uint8_t> bad = f;
    put16(&bad, 58, size);
    EXPECT_FALSE(formats::mpeg_audio_vbr_parse(bad.data(), bad.size(), &v));
  }
  const std::vector<uint8_t> tooMany = vbri(0, 1, 4, 100, 0);
  std::vector<uint8_t> bad = tooMany;
  put16(&bad, 54, 200);  // 800 bytes of entries in a 626-byte frame
  EXPECT_FALSE(formats::mpeg_audio_vbr_parse(bad.data(), bad.size(), &v));
  // Cut inside the fixed fields.
  const std::vector<uint8_t> whole = vbri(4, 1, 2, 100, 1000);
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + 50);
  EXPECT_FALSE(formats::mpeg_audio_vbr_parse(cut.data(), cut.size(), &v));
}

}  // namespace
