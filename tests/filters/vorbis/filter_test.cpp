// The Vorbis decoder filter in an in-process graph: its registration, the
// input types it takes and the format blocks it reads, one instance at a
// time, Receive while stopped, and a stream of packets to a capture sink:
// the marker, buffers of at least 100 ms, their times, a flush.
#include <gtest/gtest.h>

#include "filters/audiobase/filter.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/mediatypes.h"
#include "platform/dshow/graph/host.h"
#include "tests/filters/vorbis/hastrel_support.h"
#include "tests/platform/dshow/chain.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllRegisterServer();
extern int g_cTemplates;  // the filter file's factory table, linked in

namespace {

using namespace hastrel_test;
using dstest::Record;

KIT_GUID(CLSID_VORBISDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc0);

GUID wave_tag(uint32_t tag) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = tag;
  return g;
}

CMediaType input_type(const GUID& major, const GUID& subtype, const BYTE* block, ULONG length,
                      const GUID& format = FORMAT_WaveFormatEx) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&major);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&format);
  mt.SetFormat(block, length);
  return mt;
}

CMediaType vorbis_type(WORD channels = 2, DWORD rate = 44100) {
  const WAVEFORMATEX wfx = wave_format(channels, rate);
  return input_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
}

bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

class Hastrel : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    kit::dshow::install();
    ASSERT_EQ(g_cTemplates, 1);
    kit::com::register_builtin(CLSID_VORBISDecoderFilter, DllGetClassObject);
  }
};

// source -> hastrel (linked in) -> capture sink taking PCM, as the renderer.
class Graph : public dstest::Chain {
 public:
  explicit Graph(const CMediaType& type) : Chain(type, CLSID_VORBISDecoderFilter, pcm_only) {}

  // The output type the sink was connected with.
  WAVEFORMATEX OutputFormat() {
    WAVEFORMATEX wfx{};
    AM_MEDIA_TYPE mt{};
    if (sink->Pin()->ConnectionMediaType(&mt) == S_OK) {
      if (mt.cbFormat >= sizeof wfx) memcpy(&wfx, mt.pbFormat, sizeof wfx);
      FreeMediaType(mt);
    }
    return wfx;
  }
};

HRESULT create(IBaseFilter** f) {
  *f = nullptr;
  return CoCreateInstance(CLSID_VORBISDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(f));
}

TEST_F(Hastrel, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::wstring clsid = L"{D1E456E1-47E5-497A-ABA1-A0C57C3CE5C0}";
  const dstest::Registration r = dstest::registration(clsid);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, L"Brisolt Vorbis Audio Decoder Filter");
  EXPECT_EQ(r.merit, 0x00800801u);
  const std::wstring audio = L"{73647561-0000-0010-8000-00AA00389B71}";
  for (const auto& [pin, subtype] : std::initializer_list<std::pair<const WCHAR*, const WCHAR*>>{
           {L"Input", L"{CDDCA2D5-6D75-4F98-840E-737BEDD5C63B}"},
           {L"Input", L"{0000674F-0000-0010-8000-00AA00389B71}"},
           {L"Input", L"{00006750-0000-0010-8000-00AA00389B71}"},
           {L"Input", L"{00006751-0000-0010-8000-00AA00389B71}"},
           {L"Input", L"{00006771-0000-0010-8000-00AA00389B71}"},
           {L"Output", L"{51412B85-DC4F-42FD-8721-F13A350BA86E}"},
           {L"Output", L"{00000001-0000-0010-8000-00AA00389B71}"},
       })
    EXPECT_TRUE(dstest::registers_type(clsid, pin, audio, subtype)) << "missing " << pin << " type";
}

// The Vorbis subtype only as audio; the tags 0x674F, 0x6750, 0x6751
// whatever the major type; 0x6771, though registered, refused.
TEST_F(Hastrel, InputTypes) {
  IBaseFilter* f = nullptr;
  ASSERT_EQ(create(&f), S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(f->FindPin(L"Input", &in), S_OK);
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  const struct {
    const GUID major;
    const GUID subtype;
    bool accepted;
  } cases[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, true}, {MEDIATYPE_Stream, MEDIASUBTYPE_Vorbis_Audio, false},
               {MEDIATYPE_Stream, wave_tag(0x674F), true},         {MEDIATYPE_Audio, wave_tag(0x674F), true},
               {MEDIATYPE_Audio, wave_tag(0x6750), true},          {MEDIATYPE_Video, wave_tag(0x6751), true},
               {MEDIATYPE_Audio, wave_tag(0x6771), false},         {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, false}};
  for (const auto& c : cases) {
    const CMediaType mt = input_type(c.major, c.subtype, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    EXPECT_EQ(in->QueryAccept(&mt) == S_OK, c.accepted) << std::hex << c.subtype.Data1;
  }
  in->Release();
  f->Release();
}

TEST_F(Hastrel, OneInstanceAtATime) {
  dstest::expect_one_instance_at_a_time(CLSID_VORBISDecoderFilter);
}

TEST_F(Hastrel, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  Graph g(vorbis_type());
  ASSERT_EQ(g.Connect(), S_OK);
  auto* filter = static_cast<CBaseAudioDecoderFilter*>(static_cast<CBaseFilter*>(g.filter));
  EXPECT_EQ(dstest::receive_sample([&](IMediaSample* s) { return filter->Receive(s); }, 64, "OggS", 4),
            static_cast<HRESULT>(0x80040223));
  // Consumed, these bytes would have switched the library to Ogg pages.
  EXPECT_FALSE(vorbis::VRB_RawOgg());
}

// The output format follows the block: a WAVEFORMATEX (its cbSize beyond
// the block is not read), the 24-byte private block; other format types
// and blocks too short for their fields are refused at connection.
TEST_F(Hastrel, FormatBlocks) {
  {
    WAVEFORMATEX wfx = wave_format(1, 22050);
    wfx.cbSize = 4000;
    Graph g(input_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx));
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
    Graph g(input_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, block, sizeof block, FORMAT_VorbisPrivate));
    ASSERT_EQ(g.Connect(), S_OK);
    EXPECT_EQ(g.OutputFormat().nChannels, 2);
    EXPECT_EQ(g.OutputFormat().nSamplesPerSec, 48000u);
  }
  {
    WAVEFORMATEX wfx = wave_format(10, 44100);  // over 8 channels: announced as 2
    Graph g(input_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx));
    ASSERT_EQ(g.Connect(), S_OK);
    EXPECT_EQ(g.OutputFormat().nChannels, 2);
  }
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  for (const auto& type : {input_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, reinterpret_cast<const BYTE*>(&wfx),
                                      sizeof wfx, FORMAT_VideoInfo),
                           input_type(MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis_Audio, reinterpret_cast<const BYTE*>(&wfx),
                                      10)}) {
    debug.clear();
    Graph g(type);
    EXPECT_FALSE(SUCCEEDED(g.ConnectInput()));
    EXPECT_TRUE(debug.contains("HASTREL: VRB_SetInput failed: 0x80004005"));
  }
}

// q4 as packets through the filter: the marker with 2 channels and 44100,
// buffers of at least 17640 bytes but the last (end of stream hands it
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
  EXPECT_EQ(marker_words(out[0].data), expected_marker(2, 44100));
  for (size_t n = 0; n < out.size(); n++) {
    if (n + 1 < out.size()) {
      EXPECT_GE(out[n].data.size(), 17640u) << n;
    }
    EXPECT_TRUE(out[n].timeValid);
    EXPECT_EQ(out[n].stop, out[n].start + 1);
    EXPECT_FALSE(out[n].discontinuity);
  }
  EXPECT_LT(out.back().data.size(), 17640u);
  const Comparison c = compare(samples(g.Bytes()), read_flac(data("vorbis/q4.ref.flac")), 2, 24);
  EXPECT_GE(c.snr, kSnrFloor);
  EXPECT_LE(c.peak, kPeakFloor);
}

// A flush in the middle: the next sample carries no marker and the PCM
// goes on as the stream's own.
TEST_F(Hastrel, FlushDropsTheMarkerAndTheAggregate) {
  Graph g(vorbis_type());
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  const std::vector<Packet> packets = ogg_packets(kit_test::read_bytes(data("vorbis/q4.ogg")));
  for (size_t n = 0; n < 3; n++) ASSERT_EQ(g.Push(packets[n].bytes, -1), S_OK);
  g.source->Pin()->DeliverBeginFlush();
  g.source->Pin()->DeliverEndFlush();
  for (size_t n = 3; n < packets.size(); n++) ASSERT_EQ(g.Push(packets[n].bytes, -1), S_OK);
  g.source->Pin()->DeliverEndOfStream();
  ASSERT_TRUE(g.sink->wait_end(10000));
  EXPECT_TRUE(g.Saw(Record::BEGIN_FLUSH));
  const std::vector<Record> out = g.Samples();
  ASSERT_FALSE(out.empty());
  EXPECT_NE(marker_words(out[0].data), expected_marker(2, 44100));
}

}  // namespace
