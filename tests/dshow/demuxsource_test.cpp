// The test-only source over the player's demultiplexers: the samples it
// delivers are the container's packets as ffprobe lists them.
#include "host/host.h"
#include "testhost.h"
#include "tests/demux/reference.h"
#include "tests/dshow/demuxsource.h"

namespace {

using dstest::make_filter;
using kit_test::HostTest;

// The expected payloads are cut from the file at the reference's positions, without the
// demultiplexer under test, and compared with what arrives at the sink after a real connection.
TEST_F(HostTest, DemuxSourceDeliversTheVideoTrackPackets) {
  std::string avi = data_path("mpeg1.avi");
  dstest::DemuxTrack track;
  ASSERT_TRUE(dstest::demux_video_track(avi, &track));
  EXPECT_EQ(track.demuxer, "avi");
  EXPECT_EQ(fourcc_text(track.fourcc), "mp1v");

  // Independent: ffprobe's packet positions and sizes in the file.
  reference_t ref = read_reference(avi + ".ref");
  std::vector<uint8_t> file = read_file(avi);
  ASSERT_FALSE(ref.packets.empty());
  std::vector<std::vector<BYTE>> expected;
  for (const range_t& p : ref.packets) {
    // Checked before the iterators below are formed, since a range past the end of file would be
    // undefined behaviour.
    ASSERT_LE(static_cast<size_t>(p.position) + p.size, file.size());
    expected.emplace_back(file.begin() + p.position, file.begin() + p.position + p.size);
  }

  kit::dshow::install();
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  // track is passed as an lvalue and stays whole for the size checks further down.
  auto* source = make_filter<dstest::DemuxSource>(track);
  auto* sink = make_filter<dstest::CaptureSink>();
  graph->AddFilter(source, L"demux source");
  graph->AddFilter(sink, L"sink");
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), sink->Pin(), nullptr), S_OK);

  // The connection's type: video, the FOURCC's subtype, the picture size.
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(source->Pin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
  // "mp1v" as stored in a file: m p 1 v from the lowest byte.
  GUID mp1v = {0x7631706D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  EXPECT_TRUE(IsEqualGUID(mt.subtype, mp1v));
  ASSERT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
  // The copy below reads a full VIDEOINFOHEADER from pbFormat, so both the format type and the
  // length have to hold first.
  ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
  VIDEOINFOHEADER vih;
  memcpy(&vih, mt.pbFormat, sizeof vih);
  EXPECT_EQ(vih.bmiHeader.biWidth, static_cast<LONG>(track.width));
  EXPECT_EQ(vih.bmiHeader.biHeight, static_cast<LONG>(track.height));
  // Two zero widths would also pass the equality above.
  EXPECT_GT(track.width, 0u);
  EXPECT_EQ(vih.bmiHeader.biCompression, 0x7631706Du);
  // Releases the format block that came with the type; vih is a copy and does not depend on it.
  FreeMediaType(mt);

  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  // Has to precede DeliverAll: while the graph is stopped the allocator is decommitted and gives
  // out no buffers.
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(source->DeliverAll(), S_OK);
  // DeliverAll ran on this thread, so the records are read without waiting.
  auto records = sink->records();
  std::vector<std::vector<BYTE>> delivered;
  bool ended = false;
  for (const auto& r : records) {
    if (r.kind == dstest::Record::SAMPLE) delivered.push_back(r.data);
    if (r.kind == dstest::Record::END_OF_STREAM) ended = true;
  }
  // Compares count, order and content at once, so a merged, split or missing packet fails.
  EXPECT_EQ(delivered, expected);
  EXPECT_TRUE(ended);
  ASSERT_FALSE(records.empty());
  // Looks at the first record of whatever kind, so nothing may be recorded ahead of the first
  // sample.
  EXPECT_TRUE(records[0].discontinuity);
  EXPECT_EQ(control->Stop(), S_OK);
  control->Release();
  graph->Release();
  source->Release();
  sink->Release();
}

// Covers two ways to be refused: a file that is read but that no probe scores above 75, and a path
// that yields no data.
TEST_F(HostTest, DemuxSourceRefusesFilesNoIndexingDemultiplexerTakes) {
  dstest::DemuxTrack track;
  EXPECT_FALSE(dstest::demux_video_track(dstest::data_file("dshow/stereo.wav"), &track));
  EXPECT_FALSE(dstest::demux_video_track("/nonexistent/file.avi", &track));
}

}  // namespace
