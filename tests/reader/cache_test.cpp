// The read cache and the "file" reader.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "memory_reader.h"
#include "reader/reader.h"
#include "testhost.h"

using namespace std::chrono_literals;

namespace {

const uint32_t B = READER_BLOCK_SIZE;

// Each test gets a fresh cache over an in-memory input of ten full stretches and 1000 bytes more,
// so the stretch at 10 * B is the short last one and anything from 11 * B on lies past the end.
class Cache : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    reader_init();
    memory_reader::install(10 * B + 1000);
  }
  void TearDown() override {
    reader_destroy();
    reader_install(nullptr);
    HostTest::TearDown();
  }
  uint32_t requests() {
    // reader_stats fills both counters at once, so the one not wanted goes to a local.
    uint32_t r, m;
    reader_stats(&r, &m);
    return r;
  }
  uint32_t misses() {
    uint32_t r, m;
    reader_stats(&r, &m);
    return m;
  }
};

TEST_F(Cache, SameStretchIsOneMissThenHits) {
  // B + 5 and 2 * B - 1 both lie in the stretch from B up to 2 * B, so the second read adds a
  // reference to the same block. Each read needs its own release.
  reader_block_t* a = reader_read_atfor(B + 5);
  reader_block_t* b = reader_read_atfor(2 * B - 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->position, B);
  EXPECT_EQ(a->references, 2u);
  // data counts from the block's position, so data[5] is the input's byte B + 5.
  EXPECT_EQ(a->data[5], memory_reader::bytes[B + 5]);
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(misses(), 1u);
  EXPECT_EQ(memory_reader::reads, 1);
  reader_block_release(a);
  reader_block_release(b);
  EXPECT_EQ(reader_blocks_in_use(), 0u);
}

TEST_F(Cache, ReleasedStretchIsFoundUntilReusedOldestFirst) {
  // Fill all eight blocks, release them in the order 0..7.
  reader_block_t* held[READER_BLOCKS];
  for (uint32_t i = 0; i < READER_BLOCKS; i++) held[i] = reader_read_atfor(i * B);
  for (auto* b : held) reader_block_release(b);
  // A stretch released earlier is still there: a hit.
  reader_block_t* again = reader_read_atfor(3 * B);
  EXPECT_EQ(again, held[3]);
  EXPECT_EQ(misses(), READER_BLOCKS);
  // This second release puts stretch 3 at the back of the queue, so blocks are now reused in the
  // order 0, 1, 2, 4, 5, 6, 7, 3.
  reader_block_release(again);
  // New stretches reuse the blocks released longest ago: 0, 1, 2, 4 ...
  reader_block_t* n1 = reader_read_atfor(8 * B);
  reader_block_t* n2 = reader_read_atfor(9 * B);
  EXPECT_EQ(n1, held[0]);
  EXPECT_EQ(n2, held[1]);
  EXPECT_EQ(n1->data[0], memory_reader::bytes[8 * B]);
  reader_block_release(n1);
  reader_block_release(n2);
  // Stretch 7 (released late) is still findable; stretch 0 is gone.
  uint32_t before = misses();
  // Stretches 8 and 9 took only blocks 0 and 1, so stretch 7 is a hit, while stretch 0 was
  // overwritten and must be read again.
  reader_block_release(reader_read_atfor(7 * B));
  EXPECT_EQ(misses(), before);
  reader_block_release(reader_read_atfor(0));
  EXPECT_EQ(misses(), before + 1);
}

TEST_F(Cache, NinthStretchWaitsUntilABlockIsReleased) {
  reader_block_t* held[READER_BLOCKS];
  for (uint32_t i = 0; i < READER_BLOCKS; i++) held[i] = reader_read_atfor(i * B);
  EXPECT_EQ(reader_blocks_in_use(), (uint32_t)READER_BLOCKS);
  // The read blocks while all the blocks are held, so it needs a thread of its own; this one has
  // to stay free to release a block.
  auto ninth = std::async(std::launch::async, [] { return reader_read_atfor(9 * B); });
  EXPECT_EQ(ninth.wait_for(200ms), std::future_status::timeout);
  reader_block_release(held[5]);
  // get() would wait without limit if the release woke nobody, so the test stops here instead.
  ASSERT_EQ(ninth.wait_for(10s), std::future_status::ready);
  reader_block_t* got = ninth.get();
  EXPECT_EQ(got, held[5]);
  EXPECT_EQ(got->position, 9 * B);
  reader_block_release(got);
  // Block 5 already went back as `got`; releasing it again would give up a reference nobody holds.
  for (uint32_t i = 0; i < READER_BLOCKS; i++)
    if (i != 5) reader_block_release(held[i]);
}

TEST_F(Cache, LastStretchIsShortAndEmptyBeyondTheEnd) {
  reader_block_t* last = reader_read_atfor(10 * B + 3);
  EXPECT_EQ(last->bytes, 1000u);
  EXPECT_EQ(last->isShort, 1u);
  EXPECT_TRUE(reader_at_end(10 * B + 1000));
  EXPECT_FALSE(reader_at_end(10 * B + 999));
  // A read past the end succeeds with an empty block, which is valid and has to be released like
  // the others.
  reader_block_t* beyond = reader_read_atfor(20 * B);
  EXPECT_EQ(beyond->valid, 1u);
  EXPECT_EQ(beyond->bytes, 0u);
  reader_block_release(last);
  reader_block_release(beyond);
}

TEST_F(Cache, RangesThatCanNeverBeHeldAtOnce) {
  // What counts is how many stretches the range touches, not its length alone. From B - 1, a
  // length of 7 * B + 1 ends exactly at 8 * B and touches eight; one byte more touches a ninth.
  // 0xFFFFFFF0 + 0x100 wraps past 32 bits and must still not count as too large.
  struct {
    uint32_t position, length;
    bool tooLarge;
  } cases[] = {
      {0, 0, false},          {0, 8 * B, false},         {1, 8 * B - 1, false},    {1, 8 * B, true},
      {0, 8 * B + 1, true},   {B - 1, 7 * B + 1, false}, {B - 1, 7 * B + 2, true}, {0xFFFFFFF0u, 0x100u, false},
      {0, 0xFFFFFFFFu, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(reader_range_too_large(c.position, c.length), c.tooLarge) << c.position << " + " << c.length;
}

TEST_F(Cache, FileReaderReadsAtAbsolutePositions) {
  std::string path = env.path("input.bin");
  {
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < 300000; i++) f.put((char)(i % 251));
  }
  ASSERT_EQ(reader_start(path.c_str()), 0);
  EXPECT_TRUE(debug.contains("file size: 300000"));
  reader_block_t* b = reader_read_atfor(B + 10);
  // This expects the file to end inside its second stretch, which then holds what is left after
  // the first B bytes.
  EXPECT_EQ(b->bytes, 300000u - B);
  EXPECT_EQ(b->data[10], (uint8_t)((B + 10) % 251));
  EXPECT_TRUE(reader_at_end(300000));
  EXPECT_FALSE(reader_at_end(299999));
  reader_block_release(b);
  reader_stop();
}

TEST_F(Cache, MissingFileIsFileFailedThenExitMinusTwo) {
  std::string path = env.path("missing.bin");
  int code = kit_test::exit_code_of([&] { reader_start(path.c_str()); });
  EXPECT_EQ(code, -2);
  EXPECT_EQ(kit_test::assert_count(FileFailed), 1);
  EXPECT_TRUE(debug.contains("reader: error opening " + path));
  EXPECT_TRUE(debug.contains("ASSERTNE in reader_start()"));
}

}  // namespace
