// Counts read from a file beyond the fixed tables of the demultiplexers:
// the count is refused with its error kind, nothing is written past a table,
// and the entries that fit are still used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "bytes.h"
#include "harness.h"
#include "mkv_writer.h"
#include "testhost.h"

namespace {

using namespace demux_test;

// Inserts `copies` copies of [at, at + length) right after it.
void repeat(bytes& b, size_t at, size_t length, int copies) {
  bytes piece(b.begin() + (long)at, b.begin() + (long)(at + length));
  for (int i = 0; i < copies; i++) b.insert(b.begin() + (long)(at + length), piece.begin(), piece.end());
}

class Limits : public ::testing::Test {
 protected:
  demux_result_t run(const demux_t& rec, const bytes& b) {
    write_file(env.path("in"), b);
    return run_demux(rec, env.path("in"));
  }
  kit_test::TempEnv env;
  kit_test::DebugCapture debug;
};

// AVI: twelve stream records; a main header with 13 streams makes none.
TEST_F(Limits, AviStreamsBeyondTwelve) {
  bytes avi = read_file(data_path("mpeg4.avi"));
  size_t streams = find(avi, {'a', 'v', 'i', 'h'}) + 8 + 24;
  put32le(avi, streams, 12);
  demux_result_t r = run(demux_avi, avi);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.tracks.size(), 1u);
  EXPECT_EQ(r.tracks[0].samples.size(), 6u);

  put32le(avi, streams, 13);
  r = run(demux_avi, avi);
  EXPECT_EQ(r.errors, (std::vector<int>{OutOfBounds, OutOfBounds}));  // the count, then the 'strl' without a record
  EXPECT_TRUE(debug.contains("too many streams 13"));
  EXPECT_TRUE(r.tracks.empty());
}

// ASF: five stream records; a sixth stream properties object is refused.
TEST_F(Limits, AsfStreamPropertiesBeyondFive) {
  bytes asf = read_file(data_path("wmv1.asf"));
  size_t at = find(asf, {0x91, 0x07, 0xDC, 0xB7});
  uint32_t length = get32le(asf, at + 16);
  repeat(asf, at, length, 5);
  put32le(asf, 16, get32le(asf, 16) + 5 * length);  // header object size
  put32le(asf, 24, get32le(asf, 24) + 5);           // its object count
  demux_result_t r = run(demux_asf, asf);
  EXPECT_EQ(r.errors, std::vector<int>{OutOfBounds});
  EXPECT_TRUE(debug.contains("too many streams 6"));
  EXPECT_EQ(r.tracks.size(), 2u);  // the framework's two tracks
}

// MP4: ten track records; an eleventh 'trak' is refused before it is parsed.
TEST_F(Limits, Mp4TraksBeyondTen) {
  bytes mp4 = read_file(data_path("h264.mp4"));
  size_t moov = find(mp4, {'m', 'o', 'o', 'v'}) - 4, trak = find(mp4, {'t', 'r', 'a', 'k'}) - 4;
  uint32_t length = get32be(mp4, trak);
  repeat(mp4, trak, length, 10);
  put32be(mp4, moov, get32be(mp4, moov) + 10 * length);
  demux_result_t r = run(demux_mp4, mp4);
  EXPECT_EQ(r.errors, std::vector<int>{OutOfBounds});
  EXPECT_TRUE(debug.contains("too many traks 11"));
  ASSERT_EQ(r.tracks.size(), 2u);
  EXPECT_EQ(r.tracks[0].samples.size(), r.tracks[1].samples.size());
}

// MP4: a sample count that the 'stsz' box cannot hold allocates nothing.
TEST_F(Limits, Mp4SampleCountBeyondItsBox) {
  bytes mp4 = read_file(data_path("h264.mp4"));
  put32be(mp4, find(mp4, {'s', 't', 's', 'z'}) + 12, 0x40000000);
  demux_result_t r = run(demux_mp4, mp4);
  EXPECT_EQ(r.errors, std::vector<int>{OutOfBounds});
  EXPECT_TRUE(debug.contains("stsz sample_count 1073741824 exceeds its box"));
}

// MP4: a second sample entry of a video track makes no second track: the
// track that plays keeps the first entry's format and gets the samples.
TEST_F(Limits, Mp4SecondSampleEntryMakesNoSecondTrack) {
  bytes mp4 = read_file(data_path("h264.mp4"));
  size_t stsd = find(mp4, {'s', 't', 's', 'd'}) - 4;
  size_t entry = stsd + 16;  // the first sample entry ('ftyp' names 'avc1' too)
  ASSERT_EQ(get32be(mp4, entry + 4), get32be({'a', 'v', 'c', '1'}, 0));
  uint32_t length = get32be(mp4, entry);
  repeat(mp4, entry, length, 1);
  put32be(mp4, stsd + 12, 2);  // entry_count
  for (const char* box : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    size_t at = find(mp4, bytes(box, box + 4)) - 4;
    put32be(mp4, at, get32be(mp4, at) + length);
  }
  demux_result_t r = run(demux_mp4, mp4);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.tracks.size(), 1u);
  EXPECT_EQ(fourcc_text(r.tracks[0].format.fourcc), "avc1");
  EXPECT_EQ(r.tracks[0].samples.size(), 6u);
  EXPECT_FALSE(r.tracks[0].codecData.empty());
}

// Matroska: ten track records; the entry that needs an eleventh is refused
// and its values go nowhere.
TEST_F(Limits, MkvTrackEntriesBeyondTen) {
  for (int audio : {8, 9}) {
    mkvw::bytes tracks;
    for (int i = 0; i < audio; i++) mkvw::append(tracks, mkvw::audioTrack(10 + i));
    mkvw::append(tracks, mkvw::videoTrack(1, "V_MPEG1", {1}));
    mkvw::cluster_t c;
    c.simpleBlock(1, mkvw::NONE, {100}, true);
    mkvw::file_t f = mkvw::file(mkvw::ebmlHeader(), tracks, {c});
    demux_result_t r = run(demux_mkv, f.bytesOut);
    SCOPED_TRACE(std::to_string(audio) + " audio entries");
    ASSERT_EQ(r.tracks.size(), 1u);  // the video entry is the 9th or 10th record
    EXPECT_EQ(r.tracks[0].samples.size(), 1u);
    // The 10th set-up record leaves no record to take next.
    EXPECT_EQ(r.errors, audio == 9 ? std::vector<int>{OutOfBounds} : std::vector<int>{});
  }
}

}  // namespace
