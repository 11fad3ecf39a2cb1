// Matroska files from our own writer: every kind of lacing in SimpleBlocks
// and BlockGroups, sizes left unknown, track numbers beyond ten, elements
// this reader steps over, and damaged lace headers.
#include <gtest/gtest.h>

#include "common/log.h"
#include "harness.h"
#include "mkv_writer.h"
#include "testhost.h"

namespace {

using namespace mkvw;

struct variant_t {
  bool unknownSizes;
  uint64_t videoNumber;
};

class Lacing : public ::testing::TestWithParam<variant_t> {
 protected:
  demux_result_t run(const bytes& b) {
    write_file(env.path("in.mkv"), b);
    return run_demux(demux_mkv, env.path("in.mkv"));
  }
  kit_test::TempEnv env;
  kit_test::DebugCapture quiet;
};

TEST_P(Lacing, EveryFrameOfEveryLacingBecomesOneSample) {
  uint64_t v = GetParam().videoNumber, a = v + 1;
  bytes tracks = videoTrack(v, "V_MPEG4/ISO/ASP", {0xAB, 0xCD, 0xEF});
  append(tracks, audioTrack(a));
  cluster_t c1, c2;
  c1.simpleBlock(v, NONE, {700}, true);
  c1.simpleBlock(a, XIPH, {10, 20, 30}, false);
  c1.simpleBlock(v, XIPH, {300, 255, 10, 1}, true);
  c1.blockGroup(v, FIXED, {1000, 1000, 1000}, true);
  c2.simpleBlock(v, EBML, {500, 480, 530, 20, 7}, true);
  c2.blockGroup(v, EBML, {100, 90}, true);
  c2.blockGroup(a, NONE, {50}, false);
  c2.simpleBlock(v, XIPH, {600}, true);                                     // one frame: no sizes in the lace header
  bytes tags = element(0x1254C367, element(0x7373, str(0x45A3, "TITLE")));  // stepped over
  file_t f = file(ebmlHeader(), tracks, {c1, c2}, GetParam().unknownSizes, tags);

  demux_result_t r = run(f.bytesOut);
  EXPECT_TRUE(r.errors.empty()) << "first error kind " << r.errors[0];
  ASSERT_EQ(r.tracks.size(), 1u);
  const track_info_t& t = r.tracks[0];
  EXPECT_EQ(t.streamId, (uint32_t)v);
  EXPECT_EQ(fourcc_text(t.format.fourcc), "mp4v");
  EXPECT_EQ(t.format.width, 176u);
  EXPECT_EQ(t.format.height, 144u);
  EXPECT_EQ(t.codecData, (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));
  ASSERT_EQ(t.samples.size(), f.frames.size());
  EXPECT_EQ(t.total, f.frames.size());
  for (size_t i = 0; i < f.frames.size(); i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_FALSE(t.samples[i].fragmented);
    EXPECT_EQ(t.samples[i].pieces[0].position, f.frames[i].position);
    EXPECT_EQ(t.samples[i].size, f.frames[i].size);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Lacing,
                         ::testing::Values(variant_t{false, 1}, variant_t{true, 1}, variant_t{false, 12}),
                         [](const ::testing::TestParamInfo<variant_t>& info) {
                           return std::string(info.param.unknownSizes ? "UnknownSizes" : "KnownSizes") + "Track" +
                                  std::to_string(info.param.videoNumber);
                         });

class Mkv : public Lacing {};

// A lace header that claims more than its block holds: BadSample, nothing
// from that block, the blocks around it indexed.
TEST_F(Mkv, LaceSizesBeyondTheBlockAreBadSample) {
  for (lacing_t lacing : {XIPH, EBML}) {
    cluster_t c;
    c.simpleBlock(1, NONE, {100}, true);
    c.simpleBlock(1, lacing, {50, 60, 70}, true, /*badLaces=*/true);
    c.simpleBlock(1, NONE, {200}, true);
    file_t f = file(ebmlHeader(), videoTrack(1, "V_MPEG2", {}), {c});
    demux_result_t r = run(f.bytesOut);
    ASSERT_EQ(r.errors, std::vector<int>{BadSample});
    ASSERT_EQ(r.tracks.size(), 1u);
    ASSERT_EQ(r.tracks[0].samples.size(), 2u);
    EXPECT_EQ(r.tracks[0].samples[1].pieces[0].position, f.frames[1].position);
    EXPECT_TRUE(r.tracks[0].codecData.empty());
  }
}

TEST_F(Mkv, ReaderVersionsBeyondWhatItKnowsAreBadReserved) {
  cluster_t c;
  c.simpleBlock(1, NONE, {100}, true);
  for (uint64_t version : {1, 4}) {
    demux_result_t r = run(file(ebmlHeader(version), videoTrack(1, "V_MPEG1", {}), {c}).bytesOut);
    EXPECT_TRUE(r.errors.empty()) << "DocTypeReadVersion " << version;
  }
  for (uint64_t version : {0, 5}) {
    demux_result_t r = run(file(ebmlHeader(version), videoTrack(1, "V_MPEG1", {}), {c}).bytesOut);
    EXPECT_EQ(r.errors, std::vector<int>{BadReserved}) << "DocTypeReadVersion " << version;
  }
}

// Elements of the segment that Matroska does not define there are refused;
// in a cluster too.
TEST_F(Mkv, UnknownSegmentAndClusterElementsAreNotImpl) {
  cluster_t c;
  c.simpleBlock(1, NONE, {100}, true);
  demux_result_t r = run(file(ebmlHeader(), videoTrack(1, "V_MPEG1", {}), {c}, false, unum(0x4321, 7)).bytesOut);
  EXPECT_EQ(r.errors, std::vector<int>{NotImpl});
  ASSERT_EQ(r.tracks.size(), 1u);
  EXPECT_EQ(r.tracks[0].samples.size(), 1u);  // the walk goes on past it

  cluster_t odd;
  odd.data = unum(0x4321, 7);
  odd.simpleBlock(1, NONE, {100}, true);
  r = run(file(ebmlHeader(), videoTrack(1, "V_MPEG1", {}), {odd}).bytesOut);
  EXPECT_EQ(r.errors, std::vector<int>{NotImpl});
}

// A streaming writer's clusters of unknown size end at the next element of
// the Segment's level: Tags written behind them afterwards (and Cues) are
// stepped over, every frame is indexed. An element that no level defines
// is still refused inside such a cluster.
TEST_F(Mkv, UnknownSizeClustersEndAtSegmentLevelElements) {
  cluster_t c1, c2;
  c1.simpleBlock(1, NONE, {100}, true);
  c2.simpleBlock(1, NONE, {200}, true);
  file_t f = file(ebmlHeader(), videoTrack(1, "V_MPEG1", {}), {c1, c2}, true);
  append(f.bytesOut, element(0x1254C367, element(0x7373, str(0x45A3, "TITLE"))));  // Tags
  append(f.bytesOut, element(0x1C53BB6B, {}));                                     // Cues
  demux_result_t r = run(f.bytesOut);
  EXPECT_TRUE(r.errors.empty()) << "first error kind " << r.errors[0];
  ASSERT_EQ(r.tracks.size(), 1u);
  ASSERT_EQ(r.tracks[0].samples.size(), 2u);
  EXPECT_EQ(r.tracks[0].samples[1].pieces[0].position, f.frames[1].position);

  cluster_t odd;
  odd.simpleBlock(1, NONE, {100}, true);
  append(odd.data, unum(0x4321, 7));
  r = run(file(ebmlHeader(), videoTrack(1, "V_MPEG1", {}), {odd}, true).bytesOut);
  EXPECT_EQ(r.errors, std::vector<int>{NotImpl});
}

// Binary elements in a block group (BlockAdditional here) are stepped
// over: their bytes, though they read as a Block, are no frame.
TEST_F(Mkv, BinaryDataInABlockGroupIsNoFrame) {
  size_t at;
  cluster_t c;
  c.simpleBlock(1, NONE, {100}, true);
  bytes hidden = element(0xA1, cluster_t::blockData(1, NONE, {50}, true, &at));
  bytes more = unum(0xEE, 1);
  append(more, element(0xA5, hidden));
  bytes group = element(0xA1, cluster_t::blockData(1, NONE, {60}, true, &at));
  append(group, element(0x75A1, element(0xA6, more)));
  append(group, element(0xA4, hidden));  // CodecState
  append(c.data, element(0xA0, group));
  demux_result_t r = run(file(ebmlHeader(), videoTrack(1, "V_MPEG1", {}), {c}).bytesOut);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.tracks.size(), 1u);
  ASSERT_EQ(r.tracks[0].samples.size(), 2u);
  EXPECT_EQ(r.tracks[0].samples[0].size, 100u);
  EXPECT_EQ(r.tracks[0].samples[1].size, 60u);
}

// V_MS/VFW/FOURCC has no FOURCC of its own here: 0, so it is not played.
TEST_F(Mkv, CodecIdWithoutFourccGivesZero) {
  cluster_t c;
  c.simpleBlock(1, NONE, {100}, true);
  demux_result_t r = run(file(ebmlHeader(), videoTrack(1, "V_MS/VFW/FOURCC", {1, 2}), {c}).bytesOut);
  ASSERT_EQ(r.tracks.size(), 1u);
  EXPECT_EQ(r.tracks[0].format.fourcc, 0u);
  EXPECT_EQ(r.tracks[0].samples.size(), 1u);
}

// Frames under ContentEncodings (compression, encryption) are not what a
// codec reads: the track gets FOURCC 0 (the player then ends the file with
// BadTrack).
TEST_F(Mkv, EncodedTracksAreNotPlayed) {
  bytes track = videoTrack(1, "V_MPEG4/ISO/ASP", {});
  bytes encodings = element(0x6D80, element(0x6240, element(0x5034, unum(0x4254, 3))));
  bytes entry(track.begin() + 2, track.end());  // the TrackEntry's data (its size fits one byte)
  append(entry, encodings);
  cluster_t c;
  c.simpleBlock(1, NONE, {100}, true);
  demux_result_t r = run(file(ebmlHeader(), element(0xAE, entry), {c}).bytesOut);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.tracks.size(), 1u);
  EXPECT_EQ(r.tracks[0].format.fourcc, 0u);
}

// TrackEntry elements nested inside one another: the walk enters each, so
// the nesting is bounded (16 levels) and a deeper file is refused with
// OutOfBounds instead of exhausting the stack (50,000 levels crashed).
bytes nestedEntries(int levels) {
  bytes inner = unum(0xD7, 1);
  std::vector<bytes> headers;
  size_t size = inner.size();
  for (int i = 0; i < levels; i++) {
    bytes h = id(0xAE);
    append(h, vint(size));
    size += h.size();
    headers.push_back(h);
  }
  bytes out;
  out.reserve(size);
  for (auto h = headers.rbegin(); h != headers.rend(); ++h) append(out, *h);
  append(out, inner);
  return out;
}

TEST_F(Mkv, NestingBeyondSixteenLevelsIsOutOfBounds) {
  cluster_t c;
  c.simpleBlock(1, NONE, {100}, true);
  // The tracks are the walk's third level and each TrackEntry adds one.
  for (int levels : {12, 14, 50000}) {
    SCOPED_TRACE(levels);
    bytes tracks = nestedEntries(levels);
    append(tracks, videoTrack(1, "V_MPEG1", {}));
    demux_result_t r = run(file(ebmlHeader(), tracks, {c}).bytesOut);
    if (levels <= 13) {
      EXPECT_TRUE(r.errors.empty());
      ASSERT_EQ(r.tracks.size(), 1u);
      EXPECT_EQ(r.tracks[0].samples.size(), 1u);
    } else {
      EXPECT_EQ(r.errors, std::vector<int>{OutOfBounds});
      EXPECT_TRUE(r.tracks.empty());
    }
  }
}

}  // namespace
