// The header analysis of APE streams: what it takes from the descriptor and
// header, and the headers it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apewriter.h"
#include "acodec/lossless/ape/ape.h"

namespace {

using apewriter::put16;
using apewriter::put32;

// Builds APE headers in memory and checks what ape_analyze_header makes of them. A default Header
// describes a valid stream of three frames; a test may change fields, then serialises it with
// bytes() and passes the result in. Success is the length of the header, here the whole buffer
// because no frame data follows, and refusal is -1. The size fields are written as given even
// where they differ from what bytes() lays down, so a header can claim more or less than it holds.
struct Header {
  uint32_t version = 3990, descriptor_bytes = 52, header_bytes = 24, seek_entries = 3, header_data_bytes = 0;
  uint32_t level = 2000, flags = 0x20, blocks_per_frame = 73728, final_blocks = 1000, frames = 3;
  uint32_t bits = 16, channels = 2, rate = 44100;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v{'M', 'A', 'C', ' '};
    put16(v, version);
    put16(v, 0);
    put32(v, descriptor_bytes);
    put32(v, header_bytes);
    put32(v, seek_entries * 4);
    put32(v, header_data_bytes);
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    // These 16 bytes complete the 52-byte descriptor. Larger sizes in the fields pad the buffer
    // only up to 1000 bytes, so 0xFFFFFFFF can be claimed without being allocated.
    v.resize(v.size() + 16);
    while (v.size() < descriptor_bytes && v.size() < 1000) v.push_back(0);
    put16(v, level);
    put16(v, flags);
    put32(v, blocks_per_frame);
    put32(v, final_blocks);
    put32(v, frames);
    put16(v, bits);
    put16(v, channels);
    put32(v, rate);
    while (v.size() < 52u + header_bytes && v.size() < 1000) v.push_back(0);
    // The first frame would begin behind the seek table and any stored WAV header; with the
    // defaults that is 52 + 24 + 12 = 88. Flag 0x20 means no WAV header is stored, so its size
    // then counts for nothing.
    uint32_t first = (uint32_t)v.size() + seek_entries * 4 + ((flags & 0x20) ? 0 : header_data_bytes);
    for (uint32_t i = 0; i < seek_entries; i++) put32(v, first + 1000 * i);
    if (!(flags & 0x20))
      for (uint32_t i = 0; i < header_data_bytes; i++) v.push_back((uint8_t)i);
    return v;
  }
};

TEST(ApeHeader, ThreeFrameStream) {
  auto v = Header{}.bytes();
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  ASSERT_EQ(ape::ape_analyze_header(v.data(), v.size(), &store, &info), (int)v.size());
  EXPECT_EQ(info.file_version, 3990);
  EXPECT_EQ(info.compression_level, 2000);
  EXPECT_EQ(info.total_frames, 3);
  EXPECT_EQ(info.total_blocks, 148456);
  EXPECT_EQ(info.block_align, 4);
  EXPECT_EQ(info.wav_header_bytes, 44);
  EXPECT_EQ(info.wav_data_bytes, 148456 * 4);
  EXPECT_EQ(info.decompressed_bitrate, 1411);
  EXPECT_EQ(info.seek_table_elements, 3);
  EXPECT_EQ(info.seek_byte_table[1], (uint32_t)v.size() + 1000);
  EXPECT_EQ(info.wav_header_data, nullptr);
}

TEST(ApeHeader, WavHeaderDataKeptUpTo64Bytes) {
  Header h;
  h.flags = 0;
  h.header_data_bytes = 44;
  auto v = h.bytes();
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  ASSERT_EQ(ape::ape_analyze_header(v.data(), v.size(), &store, &info), (int)v.size());
  EXPECT_EQ(info.wav_header_bytes, 44);
  ASSERT_NE(info.wav_header_data, nullptr);
  // bytes() gives each stored byte its own index as value, so the last one being 43 shows that the
  // copy starts at the right place.
  EXPECT_EQ(info.wav_header_data[43], 43);

  h.header_data_bytes = 100;  // more than the store: the first 64 are kept, all skipped
  v = h.bytes();
  ASSERT_EQ(ape::ape_analyze_header(v.data(), v.size(), &store, &info), (int)v.size());
  EXPECT_EQ(info.wav_header_bytes, 64);
  EXPECT_EQ(info.wav_header_data[63], 63);
}

TEST(ApeHeader, RefusedHeaders) {
  // Each case starts from the valid default header, so the refusal comes from the change alone.
  // The two huge sizes also test the arithmetic: in 32 bits, 0xFFFFFFFF + 24 would wrap to 23.
  struct Case {
    const char* what;
    void (*change)(Header&);
  } cases[] = {
      {"legacy version", [](Header& h) { h.version = 3970; }},
      {"descriptor size beyond the input", [](Header& h) { h.descriptor_bytes = 0xFFFFFFFF; }},
      {"header size beyond the input", [](Header& h) { h.header_bytes = 0x7FFFFFF0; }},
      {"seek table shorter than the frames", [](Header& h) { h.seek_entries = 2; }},
      {"no blocks per frame", [](Header& h) { h.blocks_per_frame = 0; }},
      {"last frame larger than the others", [](Header& h) { h.final_blocks = 80000; }},
      {"no channels", [](Header& h) { h.channels = 0; }},
      {"12 bits", [](Header& h) { h.bits = 12; }},
      {"too many blocks",
       [](Header& h) {
         // 32766 full frames of 1048576 blocks are over 34 thousand million, far past a 32-bit
         // count. The seek table grows along with the frames, or the header would be refused for a
         // short table instead.
         h.frames = 0x7FFF;
         h.seek_entries = 0x7FFF;
         h.blocks_per_frame = 1 << 20;
       }},
  };
  for (const Case& c : cases) {
    Header h;
    c.change(h);
    auto v = h.bytes();
    ape::ApeHeaderStore store;
    ape::ApeFileInfo info;
    EXPECT_EQ(ape::ape_analyze_header(v.data(), v.size(), &store, &info), -1) << c.what;
  }
  // A header that does not fit the input it came in.
  auto v = Header{}.bytes();
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  // The cuts fall in the magic, in the descriptor, in the header record and, with the last, one
  // byte before the end of the seek table.
  for (size_t cut : {size_t(3), size_t(40), size_t(60), v.size() - 1})
    EXPECT_EQ(ape::ape_analyze_header(v.data(), cut, &store, &info), -1) << cut;
}

// bytes() still writes the full 52 and 24 bytes when the fields say 0. Taking the zeros literally
// would read the header record from the wrong place, so the correct block total shows that the
// record sizes were used.
TEST(ApeHeader, SmallDescriptorSizesCountAsTheRecords) {
  Header h;
  h.descriptor_bytes = 0;
  h.header_bytes = 0;
  auto v = h.bytes();
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  ASSERT_EQ(ape::ape_analyze_header(v.data(), v.size(), &store, &info), (int)v.size());
  EXPECT_EQ(info.total_blocks, 148456);
}

}  // namespace
