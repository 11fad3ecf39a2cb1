// Each demultiplexer on files written by ffmpeg and mkvmerge: the track, its
// FOURCC and codec data, and every sample in file order with the sizes and
// file positions that ffprobe listed for the same file (<file>.ref, made by
// make-demux.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/log.h"
#include "demux/asf.h"
#include "demux/mkv.h"
#include "harness.h"

namespace {

struct reference_t {
  std::string fourcc;
  std::vector<uint8_t> extradata;
  std::vector<range_t> packets;  // ffprobe's pos and size
};

reference_t readReference(const std::string& path) {
  reference_t r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "fourcc") {
      words >> r.fourcc;
    } else if (key == "extradata") {
      std::string hex;
      words >> hex;
      for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        r.extradata.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    } else if (key == "packet") {
      range_t p;
      words >> p.position >> p.size;
      r.packets.push_back(p);
    }
  }
  return r;
}

// How a sample's position relates to ffprobe's pos for the container.
enum where_t {
  AT_POS,        // the same offset (AVI chunk data, MP4 sample)
  AFTER_BLOCK,   // ffprobe gives the block header: frames start 4 bytes later
  IN_PACKET,     // ffprobe gives the ASF data packet where the object starts
};

struct case_t {
  const char* file;
  const demux_t* rec;
  const char* fourcc;  // what the demultiplexer reports
  where_t where;
  uint32_t packetSize;  // ASF
  bool inBand;          // the container stores no codec data: it travels in the stream
};

void PrintTo(const case_t& c, std::ostream* os) { *os << c.file; }

class Reference : public ::testing::TestWithParam<case_t> {};

TEST_P(Reference, TrackCodecDataAndEverySampleAsFfprobeListsThem) {
  const case_t& c = GetParam();
  reference_t ref = readReference(data_path(std::string(c.file) + ".ref"));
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
  // (ffprobe also shows the in-band sequence header of MPEG-1/2 as extradata.)
  if (c.inBand) ref.extradata.clear();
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
    uint32_t at = s.pieces[0].position, pos = ref.packets[i].position;
    switch (c.where) {
      case AT_POS: EXPECT_EQ(at, pos); break;
      case AFTER_BLOCK: EXPECT_EQ(at, pos + 4); break;
      case IN_PACKET:
        EXPECT_GE(at, pos);
        EXPECT_LT(at, pos + c.packetSize);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Reference,
    ::testing::Values(case_t{"mpeg1.avi", &demux_avi, "mp1v", AT_POS, 0, true},
                      case_t{"mpeg2.avi", &demux_avi, "mp2v", AT_POS, 0, true},
                      case_t{"mpeg4.avi", &demux_avi, "XVID", AT_POS, 0, false},
                      // 'mp4v' also carries MPEG-1 and MPEG-2: the object type tells.
                      case_t{"mpeg1.mp4", &demux_mp4, "mp1v", AT_POS, 0, true},
                      case_t{"mpeg2.mp4", &demux_mp4, "mp2v", AT_POS, 0, true},
                      case_t{"mpeg4.mp4", &demux_mp4, "mp4v", AT_POS, 0, false},
                      case_t{"h264.mp4", &demux_mp4, "avc1", AT_POS, 0, false},
                      case_t{"wmv1.asf", &demux_asf, "WMV1", IN_PACKET, 3200, false},
                      case_t{"split.asf", &demux_asf, "MP4S", IN_PACKET, 400, false},
                      case_t{"mpeg4.mkv", &demux_mkv, "mp4v", AFTER_BLOCK, 0, false},
                      case_t{"mpeg2.mkv", &demux_mkv, "mp2v", AFTER_BLOCK, 0, false},
                      case_t{"mkvmerge.mkv", &demux_mkv, "mp4v", AFTER_BLOCK, 0, false},
                      case_t{"blockgroup.mkv", &demux_mkv, "mp4v", AFTER_BLOCK, 0, false}),
    [](const ::testing::TestParamInfo<case_t>& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return n;
    });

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
  reference_t ref = readReference(data_path("many.asf.ref"));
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
