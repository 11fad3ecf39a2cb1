// The decompressor over the committed fixtures (bit-exact with ffmpeg's
// decoding, kept as CRC-32 and length), its block requests and QueryInfo.
#include <gtest/gtest.h>

#include <cstring>

#include "apedecode.h"
#include "apefiles.h"
#include "apewriter.h"

namespace {

// Runs the decoder along two paths. Tests of the sound hand a whole file image to apetest::decode
// and compare the PCM it collects with a stored CRC-32, with another decode, or with the samples
// the writer was given. Tests of single requests and of QueryInfo create the decompressor
// themselves from an ApeFileInfo, which ape_analyze_header fills or the test sets by hand. Each
// name listed here needs a second file beside it, the name plus .ref, with the reference lengths
// and checksums.
const char* const kFixtures[] = {
    "s16s-l1000.ape",       "s16s-l2000.ape",     "s16s-l3000.ape", "s16s-l4000.ape", "s16s-l5000.ape",
    "s16s-v3980-l3000.ape", "s16m-l2000-wav.ape", "u8s-l2000.ape",  "u8m-l1000.ape",  "s24s-l3000.ape",
};

TEST(ApeDecode, FixturesBitExactWithFfmpeg) {
  for (const char* name : kFixtures) {
    auto file = apetest::read_file(apetest::data_path(name));
    auto refs = apetest::read_references(apetest::data_path(std::string(name) + ".ref"));
    ASSERT_FALSE(file.empty()) << name;
    // Without references the loop below would compare nothing and the fixture would pass, so an
    // empty list is a failure.
    ASSERT_FALSE(refs.empty()) << name;
    auto d = apetest::decode(file);
    ASSERT_TRUE(d.opened) << name;
    EXPECT_EQ(d.requests_failed, 0) << name;
    for (const auto& r : refs) {
      // A reference marked top16 is compared after apetest::top16 has converted the PCM; the
      // others take the decoder's bytes as they are.
      const std::vector<uint8_t> pcm = r.format == "top16" ? apetest::top16(d.pcm) : d.pcm;
      EXPECT_EQ(pcm.size(), r.bytes) << name << " " << r.format;
      EXPECT_EQ(apetest::crc32(pcm), r.crc) << name << " " << r.format;
    }
  }
}

// However the input arrives (short reads included), the output is the same.
TEST(ApeDecode, InputChunkingDoesNotMatter) {
  auto file = apetest::read_file(apetest::data_path("s16s-l2000.ape"));
  auto whole = apetest::decode(file);
  ASSERT_TRUE(whole.opened);
  // 7 is no multiple of the 4-byte words that hold the frame data, so words arrive split between
  // reads.
  for (size_t chunk : {7u, 1000u, 4096u}) {
    auto d = apetest::decode(file, chunk);
    EXPECT_EQ(d.requests_failed, 0) << chunk;
    EXPECT_TRUE(d.pcm == whole.pcm) << chunk;
  }
}

// Frames larger than the room of a request (73728 blocks, the usual size)
// are decoded over several passes.
TEST(ApeDecode, LargeFramesOverSeveralRequests) {
  apewriter::Options o;
  o.blocks_per_frame = 73728;
  o.level = 3000;
  std::vector<int32_t> samples;
  // 160000 blocks make two full frames of 73728 and a last one of 12544, so a short final frame is
  // covered too.
  for (int i = 0; i < 160000; i++) {
    samples.push_back((i * 37 % 2000) - 1000);
    samples.push_back((i * 53 % 3000) - 1500);
  }
  auto file = apewriter::write_ape(o, samples);
  auto d = apetest::decode(file);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.requests_failed, 0);
  EXPECT_TRUE(d.pcm == apewriter::pcm_bytes(o, samples));
}

int source_read(void* context, uint8_t* buffer, int length) { return apetest::read_source(context, buffer, length); }

TEST(ApeDecode, RequestNearTheEndDeliversTheRest) {
  auto file = apetest::read_file(apetest::data_path("s16s-l2000.ape"));
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  int header = ape::ape_analyze_header(file.data(), file.size(), &store, &info);
  ASSERT_GT(header, 0);
  // Reading starts at the offset ape_analyze_header returned, the first byte behind the header.
  // The source is passed by address and declared before d, so it is still alive when d is
  // destroyed.
  apetest::Source source{&file, (size_t)header, 32768};
  int error = 0;
  std::unique_ptr<ape::IApeDecompress> d(ape::CreateApeDecompress(&info, source_read, &source, &error));
  ASSERT_TRUE(d);
  int total = (int)d->QueryInfo(ape::APE_INFO_TOTAL_BLOCKS);
  ASSERT_EQ(total, 19845);
  std::vector<char> buffer((size_t)total * 4);
  int got = 0;
  // 19745 blocks end inside the last frame, which begins at block 16384 (4 * 4096), so the rest of
  // that frame is left for the next request.
  ASSERT_EQ(d->ReadBlocks(buffer.data(), total - 100, &got), 0);
  EXPECT_EQ(got, total - 100);
  EXPECT_EQ(d->QueryInfo(ape::APE_DECOMPRESS_CURRENT_BLOCK), total - 100);
  // Only 100 of the 9216 blocks asked for remain. A short count is still a success, and so is the
  // request after it, which gets 0 blocks.
  EXPECT_EQ(d->ReadBlocks(buffer.data(), 9216, &got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(d->ReadBlocks(buffer.data(), 9216, &got), 0);
  EXPECT_EQ(got, 0);
}

// The stream information of the three-frame example, without any frame data.
TEST(ApeDecode, QueryInfoTable) {
  uint32_t seek[3] = {100, 5000, 9002};
  ape::ApeFileInfo info{};
  info.file_version = 3990;
  info.compression_level = 2000;
  info.format_flags = 0x20;
  info.total_frames = 3;
  info.blocks_per_frame = 73728;
  info.final_frame_blocks = 1000;
  info.channels = 2;
  info.sample_rate = 44100;
  info.bits_per_sample = 16;
  info.bytes_per_sample = 2;
  info.block_align = 4;
  info.wav_header_bytes = 44;
  // The derived fields are set by hand and have to agree with those above: 2 * 73728 + 1000 =
  // 148456 blocks of 4 bytes.
  info.total_blocks = 148456;
  info.wav_data_bytes = 148456 * 4;
  info.wav_total_bytes = 148456 * 4 + 44;
  info.decompressed_bitrate = 1411;
  info.seek_table_elements = 3;
  info.seek_byte_table = seek;
  int error = 0;
  // Without a read function the object can only be asked for information, so ReadBlocks is not
  // called here.
  std::unique_ptr<ape::IApeDecompress> d(ape::CreateApeDecompress(&info, nullptr, nullptr, &error));
  ASSERT_TRUE(d) << error;

  // For 1023 (seek table entry) and 1029 (blocks of a frame) p1 is a frame index: frame 2, the
  // last, has 1000 blocks, and 3 or -1 is out of range and gives -1. Ids 1019 and 4242 give -1 as
  // well. The answer to 2003 is the length in milliseconds, rounded down: 148456 * 1000 / 44100 =
  // 3366.
  struct {
    int id;
    intptr_t p1, answer;
  } table[] = {
      {1000, 0, 3990},   {1001, 0, 2000},   {1002, 0, 0x20},   {1003, 0, 44100}, {1004, 0, 16},     {1005, 0, 2},
      {1006, 0, 2},      {1007, 0, 4},      {1008, 0, 73728},  {1009, 0, 1000},  {1010, 0, 3},      {1011, 0, 44},
      {1012, 0, 0},      {1013, 0, 593824}, {1014, 0, 593868}, {1015, 0, 0},     {1016, 0, 148456}, {1017, 0, 0},
      {1018, 0, 0},      {1020, 0, 1411},   {1023, 0, 100},    {1023, 2, 9002},  {1023, 3, -1},     {1023, -1, -1},
      {1029, 0, 73728},  {1029, 2, 1000},   {1029, 3, -1},     {1029, -1, -1},   {2000, 0, 0},      {2001, 0, 0},
      {2002, 0, 148456}, {2003, 0, 3366},   {2005, 0, 0},      {1019, 0, -1},    {4242, 0, -1},
  };
  for (const auto& t : table) EXPECT_EQ(d->QueryInfo(t.id, t.p1), t.answer) << t.id << " " << t.p1;

  // Here p1 carries the address of a structure to fill, and the answer is a status, 0 for success.
  WAVEFORMATEX f{};
  EXPECT_EQ(d->QueryInfo(1026, (intptr_t)&f), 0);
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);

  uint8_t header[44];
  // The third argument is the room in the buffer: 40 bytes cannot take the 44-byte header.
  EXPECT_EQ(d->QueryInfo(1024, (intptr_t)header, 40), -1);
  ASSERT_EQ(d->QueryInfo(1024, (intptr_t)header, 44), 0);
  // Sizes are little-endian: the data size 0x00090FA0 is 593824, and the RIFF size 0x00090FC4 is
  // that plus 36, the header without its first 8 bytes.
  const uint8_t expected[44] = {'R',  'I', 'F', 'F', 0xC4, 0x0F, 0x09, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
                                ' ',  16,  0,   0,   0,    1,    0,    2,    0,   0x44, 0xAC, 0,    0,    0x10, 0xB1,
                                0x02, 0,   4,   0,   16,   0,    'd',  'a',  't', 'a',  0xA0, 0x0F, 0x09, 0x00};
  EXPECT_EQ(memcmp(header, expected, 44), 0);
  auto* fields = (const ape::ApeFileInfo*)d->QueryInfo(3000);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->total_blocks, 148456);
  EXPECT_NE(d->QueryInfo(1027), 0);
}

// A stored WAV header is answered as stored, when the buffer holds it.
TEST(ApeDecode, StoredWavHeader) {
  auto file = apetest::read_file(apetest::data_path("s16m-l2000-wav.ape"));
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  ASSERT_GT(ape::ape_analyze_header(file.data(), file.size(), &store, &info), 0);
  int error = 0;
  std::unique_ptr<ape::IApeDecompress> d(ape::CreateApeDecompress(&info, nullptr, nullptr, &error));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->QueryInfo(1011), 44);
  uint8_t header[64] = {};
  EXPECT_EQ(d->QueryInfo(1024, (intptr_t)header, 43), -1);
  ASSERT_EQ(d->QueryInfo(1024, (intptr_t)header, 64), 0);
  EXPECT_EQ(memcmp(header, "RIFF", 4), 0);
  EXPECT_EQ(header[22], 1);  // mono
}

// A level that cannot be decoded produces no blocks.
TEST(ApeDecode, UnknownLevelProducesNothing) {
  auto file = apetest::read_file(apetest::data_path("s16s-l2000.ape"));
  // Offset 52 is the first field behind the 52-byte descriptor, low byte first: 0x09B8 = 2488. The
  // file still opens; the bad level shows only in the failed requests.
  file[52] = 0xB8;  // level 2488
  file[53] = 0x09;
  auto d = apetest::decode(file);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.info.compression_level, 2488);
  EXPECT_TRUE(d.pcm.empty());
  EXPECT_GT(d.requests_failed, 0);
}

}  // namespace
