// The Matroska block header and its three lacings, over a table of blocks:
// each lacing, sizes that wrap or run out, cut blocks, a bad track number.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/matroska.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first argument is taken by value and grown, so a shared prefix such as xiph3 stays unchanged
// for the next case that uses it.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Stands for frame data: header_bytes is expected to stop before these bytes, so only their number
// matters.
Bytes fill(size_t n) { return Bytes(n, 0x55); }

// A case that expects an error leaves out the members after status, since the test goes on to the
// next case before comparing them.
struct BlockCase {
  const char* what;
  Bytes bytes;
  formats::MatroskaBlockStatus status;
  uint64_t track = 0;
  int16_t timecode = 0;
  std::vector<uint64_t> sizes = {};  // on success
  uint64_t header = 0;               // on success: where the first frame starts
  // Zero means the length of bytes. A smaller value ends the block early while the source still
  // has bytes to give.
  uint64_t size = 0;                 // the block's size when not all of bytes
};

TEST(MatroskaBlock, TableOfBlocks) {
  using namespace formats;
  // The fifth byte is the frame count less one, so 0x02 gives 3 frames. Only the first two sizes
  // are stored; with 6 data bytes the last frame gets 6 - 2 - 1 = 3.
  const Bytes xiph3 = {0x81, 0x00, 0x10, 0x02, 0x02, 0x02, 0x01};            // 3 frames: 2, 1, rest
  // Bytes 0xFF 0xFE are the signed timecode -2. 0x83 is the size 3; 0xC0 holds 64, less the bias
  // of 63 is +1, so the second frame has 4 bytes.
  const Bytes ebml3 = {0x82, 0xFF, 0xFE, 0x06, 0x02, 0x83, 0xC0};            // 3 frames: 3, 3 + 1, rest
  // 0x5F 0xFE holds 0x1FFE = 8190; the two-byte bias is 8191, which gives -1.
  const Bytes ebml_long = {0x81, 0x00, 0x00, 0x06, 0x02, 0x84, 0x5F, 0xFE};  // 4, 4 - 1 (two-byte difference)
  // kMkvBlockBadLace is for a single size that cannot be: 0x82, 0xBC gives 2 and then 2 + (60 -
  // 63) = -1. kMkvBlockLacesExceed is for sizes that together pass the data: 0x85, 0xBF gives 5 +
  // 5 with 8 bytes there.
  const BlockCase cases[] = {
      {"no lacing", cat({0x81, 0x00, 0x10, 0x80}, fill(3)), kMkvBlockOk, 1, 16, {3}, 4},
      {"two-byte track number", cat({0x40, 0x81, 0x00, 0x00, 0x00}, fill(2)), kMkvBlockOk, 129, 0, {2}, 5},
      {"Xiph", cat(xiph3, fill(6)), kMkvBlockOk, 1, 16, {2, 1, 3}, 7},
      {"Xiph, a size over 255",
       cat({0x81, 0x00, 0x00, 0x02, 0x01, 0xFF, 0x00}, fill(258)),
       kMkvBlockOk,
       1,
       0,
       {255, 258 - 255},
       7},
      {"fixed: the remainder is left over", cat({0x81, 0x00, 0x00, 0x04, 0x01}, fill(7)), kMkvBlockOk, 1, 0, {3, 3}, 5},
      {"EBML, signed differences", cat(ebml3, fill(3 + 4 + 2)), kMkvBlockOk, 2, -2, {3, 4, 2}, 7},
      {"EBML, two-byte difference", cat(ebml_long, fill(4 + 3 + 1)), kMkvBlockOk, 1, 0, {4, 3, 1}, 8},
      {"EBML, one frame: no sizes", cat({0x81, 0x00, 0x00, 0x06, 0x00}, fill(4)), kMkvBlockOk, 1, 0, {4}, 5},
      {"Xiph, an empty last frame", {0x81, 0x00, 0x00, 0x02, 0x01, 0x02, 0x55, 0x55}, kMkvBlockOk, 1, 0, {2, 0}, 6},
      // Sizes the block cannot hold.
      {"EBML size below zero", cat({0x81, 0x00, 0x00, 0x06, 0x02, 0x82, 0xBC}, fill(8)), kMkvBlockBadLace},
      {"EBML first size past the block", cat({0x81, 0x00, 0x00, 0x06, 0x01, 0x40, 0xFF}, fill(8)), kMkvBlockBadLace},
      {"EBML size of 9 bytes", cat({0x81, 0x00, 0x00, 0x06, 0x01, 0x00}, fill(8)), kMkvBlockBadLace},
      {"Xiph sizes past the block", cat({0x81, 0x00, 0x00, 0x02, 0x01, 0x09}, fill(8)), kMkvBlockLacesExceed},
      {"EBML sizes past the block", cat({0x81, 0x00, 0x00, 0x06, 0x02, 0x85, 0xBF}, fill(8)), kMkvBlockLacesExceed},
      // Cut blocks, and a number no reader takes.
      {"empty", {}, kMkvBlockTruncated},
      {"cut in the timecode", {0x81, 0x00}, kMkvBlockTruncated},
      {"cut before the lace count", {0x81, 0x00, 0x00, 0x02}, kMkvBlockTruncated},
      {"cut in a Xiph size", {0x81, 0x00, 0x00, 0x02, 0x01, 0xFF}, kMkvBlockTruncated},
      {"cut in an EBML size", {0x81, 0x00, 0x00, 0x06, 0x01, 0x40}, kMkvBlockTruncated},
      {"the block ends before the data", cat(xiph3, fill(6)), kMkvBlockTruncated, 0, 0, {}, 0, 5},
      {"cut in the track number", {0x40}, kMkvBlockTruncated},
      {"track number of 9 bytes", {0x00, 0x81, 0x00, 0x00, 0x00}, kMkvBlockBadNumber},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t size = c.size ? c.size : c.bytes.size();
    size_t pos = 0;
    // Hands out one byte a call and -1 at the end, so pos counts exactly what the parser has
    // taken.
    auto next = [&] { return pos < c.bytes.size() ? static_cast<int>(c.bytes[pos++]) : -1; };
    MatroskaBlock b;
    MatroskaBlockStatus status = matroska_block_header(next, size, &b);
    // The lace sizes follow the header directly, so this call goes on with the same source and the
    // same b.
    if (status == kMkvBlockOk) status = matroska_block_laces(next, size, &b);
    EXPECT_LE(pos, size);  // never a byte past the block
    // Compared before the status, so header_bytes has to match the bytes read for blocks that fail
    // as well.
    EXPECT_EQ(b.header_bytes, pos);
    ASSERT_EQ(status, c.status);
    if (status != kMkvBlockOk) continue;
    EXPECT_EQ(b.track, c.track);
    EXPECT_EQ(b.timecode, c.timecode);
    EXPECT_EQ(b.header_bytes, c.header);
    // Has to stop the test on a mismatch, as the loop below indexes b.sizes by the expected count.
    ASSERT_EQ(b.frames, c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); i++) EXPECT_EQ(b.sizes[i], c.sizes[i]) << "frame " << i;
  }
}

TEST(MatroskaBlock, FlagsAndLacing) {
  using namespace formats;
  EXPECT_EQ(matroska_lacing(0x80), kMkvLacingNone);
  EXPECT_EQ(matroska_lacing(0x02), kMkvLacingXiph);
  EXPECT_EQ(matroska_lacing(0x84), kMkvLacingFixed);
  // 0x0E sets both lacing bits (0x06) and one beside them, which must not change the result.
  EXPECT_EQ(matroska_lacing(0x0E), kMkvLacingEbml);
  // 256 frames of fixed lacing: the most a lace count gives.
  Bytes block = cat({0x81, 0x00, 0x00, 0x84, 0xFF}, fill(512));
  size_t pos = 0;
  auto next = [&] { return pos < block.size() ? static_cast<int>(block[pos++]) : -1; };
  MatroskaBlock b;
  ASSERT_EQ(matroska_block_header(next, block.size(), &b), kMkvBlockOk);
  EXPECT_EQ(b.flags, 0x84);
  ASSERT_EQ(matroska_block_laces(next, block.size(), &b), kMkvBlockOk);
  EXPECT_EQ(b.frames, kMkvMaxFrames);
  // The 512 data bytes over 256 frames give 2 each, and index 255 is the last frame.
  EXPECT_EQ(b.sizes[255], 2u);
}

}  // namespace
