// The Vorbis decoder filter in an in-process graph: its registration, the
// input types it takes and the format blocks it reads, one instance at a
// time, Receive while stopped, and a stream of packets to a capture sink:
// buffers of at least 100 ms, their times, a flush.
#include <gtest/gtest.h>

#include "filters/mediatypes.h"
#include "tests/acodec/vorbis/hastrel_support.h"
#include "tests/support/audiodecoder_fixture.h"
#include "tests/support/program.h"

namespace {

using namespace hastrel_test;
using dstest::Record;
using kit_test::audio_type;

KIT_GUID(CLSID_VORBISDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc0);

GUID wave_tag(uint32_t tag) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = tag;
  return g;
}

CMediaType vorbis_type(WORD channels = 2, DWORD rate = 44100) {
  return audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, wave_format(channels, rate));
}

class Hastrel : public kit_test::AudioDecoderTest {
 protected:
  Hastrel() : AudioDecoderTest(CLSID_VORBISDecoderFilter) {}
};

// source -> hastrel (linked in) -> capture sink taking PCM, as the renderer.
class Graph : public kit_test::DecoderGraph {
 public:
  explicit Graph(const CMediaType& type) : DecoderGraph(type, CLSID_VORBISDecoderFilter) {}
};

TEST_F(Hastrel, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  kit_test::expect_registered({
      .clsid = L"{D1E456E1-47E5-497A-ABA1-A0C57C3CE5C0}",
      .merit = 0x00800801u,
      .name = L"Brisolt Vorbis Audio Decoder Filter",
      .outputs = kit_test::kDecoderOutputs,
      .inputs = {L"{CDDCA2D5-6D75-4F98-840E-737BEDD5C63B}", L"{0000674F-0000-0010-8000-00AA00389B71}",
                 L"{00006750-0000-0010-8000-00AA00389B71}", L"{00006751-0000-0010-8000-00AA00389B71}",
                 L"{00006771-0000-0010-8000-00AA00389B71}"},
  });
}

// The Vorbis subtype only as audio; the tags 0x674F, 0x6750, 0x6751
// whatever the major type; 0x6771, though registered, refused.
TEST_F(Hastrel, InputTypes) {
  ASSERT_NO_FATAL_FAILURE(OpenInput());
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  const struct {
    const GUID major;
    const GUID subtype;
    bool accepted;
  } cases[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, true}, {MEDIATYPE_Stream, MEDIASUBTYPE_Vorbis_Audio, false},
               {MEDIATYPE_Stream, wave_tag(0x674F), true},         {MEDIATYPE_Audio, wave_tag(0x674F), true},
               {MEDIATYPE_Audio, wave_tag(0x6750), true},          {MEDIATYPE_Video, wave_tag(0x6751), true},
               {MEDIATYPE_Audio, wave_tag(0x6771), false},         {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Accepts(audio_type(c.major, c.subtype, wfx)), c.accepted) << std::hex << c.subtype.Data1;
}

TEST_F(Hastrel, OneInstanceAtATime) { dstest::expect_one_instance_at_a_time(CLSID_VORBISDecoderFilter); }

TEST_F(Hastrel, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  Graph g(vorbis_type());
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.ReceiveDirectly(64, "OggS", 4), static_cast<HRESULT>(0x80040223));
}

// The output format follows the block: a WAVEFORMATEX (its cbSize beyond
// the block is not read), the 24-byte private block; other format types
// and blocks too short for their fields are refused at connection.
TEST_F(Hastrel, FormatBlocks) {
  {
    WAVEFORMATEX wfx = wave_format(1, 22050);
    wfx.cbSize = 4000;
    Graph g(audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, wfx));
    ASSERT_EQ(g.Connect(), S_OK);
    const WAVEFORMATEX out = g.OutputFormat();
    EXPECT_EQ(out.wFormatTag, 1);
    EXPECT_EQ(out.nChannels, 1);
    EXPECT_EQ(out.nSamplesPerSec, 22050u);
    EXPECT_EQ(out.wBitsPerSample, 16);
    EXPECT_EQ(out.nBlockAlign, 2);
    EXPECT_EQ(out.nAvgBytesPerSec, 44100u);
  }
  {
    BYTE block[24] = {2, 0, 0, 0};
    const uint32_t rate = 48000;
    memcpy(block + 4, &rate, 4);
    Graph g(audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, block, sizeof block, FORMAT_VorbisPrivate));
    ASSERT_EQ(g.Connect(), S_OK);
    EXPECT_EQ(g.OutputFormat().nChannels, 2);
    EXPECT_EQ(g.OutputFormat().nSamplesPerSec, 48000u);
  }
  {
    WAVEFORMATEX wfx = wave_format(10, 44100);  // over 8 channels: announced as 2
    Graph g(audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, wfx));
    ASSERT_EQ(g.Connect(), S_OK);
    EXPECT_EQ(g.OutputFormat().nChannels, 2);
  }
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  for (const auto& type : {audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, wfx, FORMAT_VideoInfo),
                           audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, &wfx, 10)}) {
    debug.clear();
    Graph g(type);
    EXPECT_FALSE(SUCCEEDED(g.ConnectInput()));
    EXPECT_TRUE(debug.contains("HASTREL: VRB_SetInput failed: 0x80004005"));
  }
}

// q4 as packets through the filter: 2 channels and 44100 Hz, buffers of
// at least 17640 bytes but the last (end of stream hands it
// out), times of start and start + 1 ms/10000 without the discontinuity,
// and oggdec's PCM. Packets without a time decode too.
TEST_F(Hastrel, DecodesPacketsIntoHundredMillisecondSamples) {
  Graph g(vorbis_type());
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.OutputFormat().nChannels, 2);
  ASSERT_EQ(g.control->Run(), S_OK);
  const std::vector<Packet> packets = ogg_packets(kit_test::read_bytes(data("vorbis/q4.ogg")));
  std::vector<bytes_t> inputs;
  std::vector<LONGLONG> times;
  for (size_t n = 0; n < packets.size(); n++) {
    inputs.push_back(packets[n].bytes);
    times.push_back(n % 3 == 0 ? static_cast<LONGLONG>(n * 10) : -1);
  }
  ASSERT_EQ(g.Feed(inputs, times), S_OK);
  ASSERT_TRUE(g.sink->wait_end(10000));
  const std::vector<Record> out = g.Samples();
  ASSERT_GT(out.size(), 5u);
  for (size_t n = 0; n < out.size(); n++) {
    if (n + 1 < out.size()) {
      EXPECT_GE(out[n].data.size(), 17640u) << n;
    }
    EXPECT_TRUE(out[n].timeValid);
    EXPECT_EQ(out[n].stop, out[n].start + 1);
    EXPECT_FALSE(out[n].discontinuity);
  }
  EXPECT_LT(out.back().data.size(), 17640u);
  const Comparison c = compare(samples(g.Bytes()), read_flac(data("vorbis/q4.ref.flac")), 2, 0);
  EXPECT_GE(c.snr, kSnrFloor);
  EXPECT_LE(c.peak, kPeakFloor);
}

// A flush after the headers: the PCM that follows is the stream's own,
// from its first sample, as without the flush.
TEST_F(Hastrel, FlushAfterTheHeadersLosesNothing) {
  const std::vector<Packet> packets = ogg_packets(kit_test::read_bytes(data("vorbis/q4.ogg")));
  bytes_t unbroken;
  {
    Graph whole(vorbis_type());  // gone before the next: one instance at a time
    ASSERT_EQ(whole.Connect(), S_OK);
    ASSERT_EQ(whole.control->Run(), S_OK);
    for (const Packet& p : packets) ASSERT_EQ(whole.Push(p.bytes, -1), S_OK);
    whole.source->Pin()->DeliverEndOfStream();
    ASSERT_TRUE(whole.sink->wait_end(10000));
    unbroken = whole.Bytes();
  }

  Graph g(vorbis_type());
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  for (size_t n = 0; n < 3; n++) ASSERT_EQ(g.Push(packets[n].bytes, -1), S_OK);
  g.source->Pin()->DeliverBeginFlush();
  g.source->Pin()->DeliverEndFlush();
  for (size_t n = 3; n < packets.size(); n++) ASSERT_EQ(g.Push(packets[n].bytes, -1), S_OK);
  g.source->Pin()->DeliverEndOfStream();
  ASSERT_TRUE(g.sink->wait_end(10000));
  EXPECT_TRUE(g.Saw(Record::BEGIN_FLUSH));
  ASSERT_FALSE(g.Samples().empty());
  EXPECT_TRUE(g.Bytes() == unbroken);
}

}  // namespace
