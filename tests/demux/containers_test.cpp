// Each demultiplexer on files written by ffmpeg and mkvmerge: the track, its
// FOURCC and codec data, and every sample in file order with the sizes and
// file positions that ffprobe listed for the same file (<file>.ref, made by
// make-demux.sh).
#include <gtest/gtest.h>

#include "common/log.h"
#include "demux/asf.h"
#include "demux/mkv.h"
#include "harness.h"
#include "reference.h"

namespace {

class Reference : public ::testing::TestWithParam<case_t> {};

TEST_P(Reference, TrackCodecDataAndEverySampleAsFfprobeListsThem) {
  const case_t& c = GetParam();
  reference_t ref = read_reference(data_path(std::string(c.file) + ".ref"));
  ASSERT_FALSE(ref.packets.empty());
  demux_result_t r = run_demux(*c.rec, data_path(c.file));
  EXPECT_EQ(r.score, 100);
  EXPECT_TRUE(r.errors.empty()) << "first error kind " << r.errors[0];
  ASSERT_EQ(r.tracks.size(), 1u);  // audio streams make no track
  const track_info_t& t = r.tracks[0];
  EXPECT_EQ(fourcc_text(t.format.fourcc), c.fourcc);
  EXPECT_EQ(t.format.width, 96u);
  EXPECT_EQ(t.format.height, 64u);
  EXPECT_EQ(t.format.flags, 0u);
  EXPECT_NE(demux_video_codecType(t.format.fourcc), 0u);

  // Codec data: ffprobe's extradata; RIFF structures pad it to an even size.
  ref.extradata = stored_codec_data(c, ref);
  ASSERT_GE(t.codecData.size(), ref.extradata.size());
  EXPECT_LE(t.codecData.size(), ref.extradata.size() + 1);
  EXPECT_TRUE(std::equal(ref.extradata.begin(), ref.extradata.end(), t.codecData.begin()));
  for (size_t i = ref.extradata.size(); i < t.codecData.size(); i++) EXPECT_EQ(t.codecData[i], 0);

  ASSERT_EQ(t.samples.size(), ref.packets.size());
  EXPECT_EQ(t.total, ref.packets.size());
  uint32_t fileSize = (uint32_t)read_file(data_path(c.file)).size();
  for (size_t i = 0; i < ref.packets.size(); i++) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const sample_info_t& s = t.samples[i];
    EXPECT_EQ(s.size, ref.packets[i].size);
    uint32_t sum = 0;
    for (const range_t& p : s.pieces) {
      sum += p.size;
      EXPECT_LE((uint64_t)p.position + p.size, fileSize);
    }
    EXPECT_EQ(sum, s.size);
    expect_position(c, s.pieces[0].position, ref.packets[i].position);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Reference, ::testing::ValuesIn(reference_cases),
                         [](const ::testing::TestParamInfo<case_t>& info) { return case_name(info.param.file); });

// Pictures larger than an ASF packet arrive in pieces: each becomes one
// sample whose fragments are the payloads, in order, with no gap in the
// media object.
TEST(Asf, PicturesSplitOverPacketsAreReassembled) {
  demux_result_t r = run_demux(demux_asf, data_path("split.asf"));
  ASSERT_EQ(r.tracks.size(), 1u);
  size_t split = 0;
  for (const sample_info_t& s : r.tracks[0].samples) {
    EXPECT_TRUE(s.fragmented);
    if (s.pieces.size() > 1) split++;
    for (size_t k = 1; k < s.pieces.size(); k++)  // each piece in a later packet
      EXPECT_GE(s.pieces[k].position, s.pieces[k - 1].position + s.pieces[k - 1].size);
  }
  EXPECT_GE(split, 2u);
}

// A key frame of more than 50 pieces is refused with BadSample; the
// pictures around it are still indexed.
TEST(Asf, MoreThanFiftyFragmentsIsBadSample) {
  reference_t ref = read_reference(data_path("many.asf.ref"));
  demux_result_t r = run_demux(demux_asf, data_path("many.asf"));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], BadSample);
  ASSERT_EQ(r.tracks.size(), 1u);
  ASSERT_EQ(ref.packets.size(), 2u);
  ASSERT_EQ(r.tracks[0].samples.size(), 1u);
  EXPECT_EQ(r.tracks[0].samples[0].size, ref.packets[1].size);
}

// Every container probe claims its own files and no other's.
TEST(Probe, EachRecordClaimsOnlyItsOwnFiles) {
  const demux_t* recs[] = {&demux_avi, &demux_asf, &demux_mp4, &demux_mkv};
  const char* files[] = {"mpeg4.avi", "wmv1.asf", "mpeg4.mp4", "mpeg4.mkv"};
  for (int f = 0; f < 4; f++) {
    std::vector<uint8_t> bytes = read_file(data_path(files[f]));
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(recs[k]->probe(bytes.data(), (uint32_t)bytes.size()), k == f ? 100 : 0)
          << recs[k]->name << " on " << files[f];
    EXPECT_EQ(recs[f]->probe(bytes.data(), 3), 0);  // too short to tell
  }
}

TEST(Mkv, CodecIdsMapToFourccsWhateverTheirCase) {
  EXPECT_EQ(mkv_codec_fourcc("v_mpeg4/iso/asp"), FOURCC('m', 'p', '4', 'v'));
  EXPECT_EQ(mkv_codec_fourcc("V_MPEG4/ISO/AVC"), FOURCC('h', '2', '6', '4'));
  EXPECT_EQ(mkv_codec_fourcc("V_MPEG4/MS/V3"), FOURCC('m', 'p', '4', '3'));
  EXPECT_EQ(mkv_codec_fourcc("V_MS/VFW/FOURCC"), 0u);
}

}  // namespace
