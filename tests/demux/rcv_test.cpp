// The rcv, vraw and araw demultiplexers.
#include "demux_fixture.h"
#include "reader/reader.h"

namespace {

// Feeds a file image to the probe and, once demux_rcv is chosen, calls init, demux and close in
// that order. The tests look at track 0 after close, so the index has to outlive the
// demultiplexer's run.
class Rcv : public DemuxRun {
 protected:
  track_t* run(const std::vector<uint8_t>& file, const char* path = "clip.rcv") {
    input(file, path);
    within(20, [] {
      const demux_t* r = demux_probe("");
      ASSERT_EQ(r, &demux_rcv);
      r->init(nullptr);
      r->demux(nullptr);
      r->close(nullptr);
    });
    return demux_track(0);
  }
};

TEST_F(Rcv, ProbeChecksTheThreeConstants) {
  std::vector<uint8_t> good = rcvFile(1, {10});
  EXPECT_EQ(demux_rcv.probe(good.data(), (uint32_t)good.size()), 100);
  // Each pass flips one bit in a fresh copy of the good header, so a score of 0 can only come from
  // that one byte.
  for (size_t at : {3u, 4u, 20u}) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 1;
    EXPECT_EQ(demux_rcv.probe(bad.data(), (uint32_t)bad.size()), 0) << at;
  }
  EXPECT_EQ(demux_rcv.probe(good.data(), 23), 0);  // too short to hold them
}

TEST_F(Rcv, IndexesFramesWithFormatAndCodecData) {
  track_t* t = run(rcvFile(3, {0x80000010, 0x00000020, 0x00000000}, 320, 240));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->format.fourcc, FOURCC('W', 'M', 'V', '3'));
  EXPECT_EQ(t->format.width, 320u);
  EXPECT_EQ(t->format.height, 240u);
  EXPECT_EQ(t->format.flags, 0u);
  ASSERT_EQ(t->codecDataLength, 4u);
  EXPECT_EQ(t->codecData[0], 0x4E);
  EXPECT_EQ(t->codecData[3], 0x01);
  // The file header takes 36 bytes and each record header 8, so the first frame starts at 36 + 8 =
  // 44. The next starts at 44 + 16 + 8 = 68 and the last at 68 + 32 + 8 = 108, where a frame of
  // size 0 still gets its entry.
  EXPECT_EQ(samples(t), (std::vector<std::pair<uint32_t, uint32_t>>{{44, 16}, {68, 32}, {108, 0}}));
  EXPECT_EQ(t->total, 3u);
  EXPECT_EQ(WaitForSingleObject(streamsReady, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(Rcv, KeyFrameFlagIsNotPartOfTheSize) {
  track_t* t = run(rcvFile(1, {0x80001000}));
  EXPECT_EQ(samples(t), (std::vector<std::pair<uint32_t, uint32_t>>{{44, 4096}}));
}

// Nine frames are promised, but the data ends exactly after the second record. That counts as a
// normal end without an assert, and the total drops to what was indexed.
TEST_F(Rcv, MoreFramesDeclaredThanStoredStopsAtTheEnd) {
  track_t* t = run(rcvFile(9, {5, 6}));
  EXPECT_EQ(t->count, 2u);
  EXPECT_EQ(t->total, 2u);
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(Rcv, TruncatedOrCorruptFilesEndWithOutOfBounds) {
  std::vector<uint8_t> whole = rcvFile(3, {100, 200, 300});
  std::vector<uint8_t> huge = rcvFile(2, {100, 50});
  // The first record takes 8 + 100 bytes after the 36-byte header, so the second one starts at
  // 144.
  huge[36 + 108] = huge[36 + 109] = huge[36 + 110] = 0xFF;  // second size word: 0xFFFFFF
  struct {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t indexed;
  } cases[] = {
      {"cut inside a frame", std::vector<uint8_t>(whole.begin(), whole.end() - 10), 2},
      {"cut inside a record header", std::vector<uint8_t>(whole.begin(), whole.begin() + 36 + 108 + 5), 1},
      {"size past the end", huge, 1},
      {"header only in part", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one test body, so state left by the case before must go first: an old assert
    // or track would upset the exact counts checked below.
    kit_test::reset_asserts();
    demux_queue_drain();
    demux_free_tracks();
    demuxRelease();
    demuxInit();
    demux_bitstream_reset();
    track_t* t = run(c.file);
    EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
    EXPECT_EQ(t->count, c.indexed);
    EXPECT_EQ(t->total, c.indexed);
  }
}

using Vraw = DemuxRun;

TEST_F(Vraw, ExtensionGivesTheFourcc) {
  struct {
    const char* path;
    uint32_t fourcc;  // 0: not claimed
  } cases[] = {
      {"clip.M2V", FOURCC('m', 'p', '2', 'v')},
      {"a.b/clip.vc1", FOURCC('W', 'V', 'C', '1')},
      {"x.yuv", FOURCC('y', 'u', 'v', ' ')},
      {"x.264", FOURCC('h', '2', '6', '4')},
      {"x.JPEG", FOURCC('j', 'p', 'e', 'g')},
      {"x.bits", FOURCC('m', 'p', '4', 'v')},
      {".m2v", 0},
      {"clip.mp3", 0},
      {"noextension", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    demux_free_tracks();
    // Zero bytes give no container probe anything to claim, so the path alone decides.
    input(std::vector<uint8_t>(64, 0), c.path);
    const demux_t* r = demux_probe("");
    if (!c.fourcc) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_EQ(r, &demux_vraw);
    r->demux(nullptr);
    track_t* t = demux_track(0);
    EXPECT_EQ(t->format.fourcc, c.fourcc);
    EXPECT_EQ(t->format.flags, (uint32_t)TRACK_FORMAT_STREAMING);
  }
}

TEST_F(Vraw, ContainerWinsOverTheExtensionAndOverrideWinsOverBoth) {
  input(rcvFile(1, {4}), "clip.m2v");
  EXPECT_EQ(demux_probe(""), &demux_rcv);
  EXPECT_EQ(demux_probe("VRAW"), &demux_vraw);
  EXPECT_EQ(demux_probe("araw"), &demux_araw);
  demux_araw.demux(nullptr);
  EXPECT_EQ(demux_track(0)->flags, 0u);  // araw adds nothing
}

}  // namespace
