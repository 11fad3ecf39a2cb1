// The PCM decoder filter in an in-process graph: its registration, the
// input types it takes, one instance at a time, Receive while stopped, the
// answer with the output pin unconnected, and a WAV stream pushed through
// it with a flush half way.
#include <gtest/gtest.h>

#include "filters/audiobase/filter.h"
#include "filters/splitterbase/mediatypes.h"
#include "platform/dshow/graph/host.h"
#include "tests/filters/pcm/pcm_support.h"
#include "tests/platform/dshow/chain.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

// Links the decoder straight into the test program: the fixture hands this entry point to the
// in-process COM table, and CoCreateInstance on the CLSID then reaches it without loading a
// library. Graph describes a chain with an LPCM input type and pcm_only as its type test; the
// tests connect it, run it where the case needs that, push samples and compare the answers or the
// sink's records.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllRegisterServer();
extern int g_cTemplates;  // the filter file's factory table, linked in

namespace {

using namespace pcm_test;
using dstest::Record;

// The registration test spells this value out as text, so the two must change together.
KIT_GUID(CLSID_PCMDecoderFilter, 0xd671081f, 0x883c, 0x439f, 0xb4, 0x7e, 0xeb, 0xd3, 0xb3, 0xcf, 0x86, 0x6c);
// A wave format tag in the first field of the common base GUID: 0x11 gives
// {00000011-0000-0010-8000-00AA00389B71}.
KIT_GUID(SUBTYPE_TAG_0011, 0x00000011, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(SUBTYPE_TAG_0010, 0x00000010, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

// The format block is the bare WAVEFORMATEX, so a 0xFFFE tag travels without the fields that
// normally extend it.
CMediaType input_type(const GUID& major, const GUID& subtype, const WAVEFORMATEX& wfx) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&major);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  return mt;
}

bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

class Quorlen : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    kit::dshow::install();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
    // different factory table.
    ASSERT_EQ(g_cTemplates, 1);
    kit::com::register_builtin(CLSID_PCMDecoderFilter, DllGetClassObject);
  }
};

class Graph : public dstest::Chain {
 public:
  // The subtype stays LPCM whatever tag wfx carries; only the format block differs between tests.
  explicit Graph(const WAVEFORMATEX& wfx)
      : Chain(input_type(MEDIATYPE_Audio, MEDIASUBTYPE_LPCM_Audio, wfx), CLSID_PCMDecoderFilter, pcm_only) {}
};

HRESULT create(IBaseFilter** f) {
  *f = nullptr;
  return CoCreateInstance(CLSID_PCMDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(f));
}

TEST_F(Quorlen, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::wstring clsid = L"{D671081F-883C-439F-B47E-EBD3B3CF866C}";
  const dstest::Registration r = dstest::registration(clsid);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, L"Brisolt PCM Decoder Filter");
  EXPECT_EQ(r.merit, 0x00800801u);
  // MEDIATYPE_Audio as text; the first field is "auds" read little-endian, bytes 61 75 64 73.
  const std::wstring audio = L"{73647561-0000-0010-8000-00AA00389B71}";
  for (const auto& [pin, subtype] : std::initializer_list<std::pair<const WCHAR*, const WCHAR*>>{
           {L"Input", L"{F46D207E-8E1B-4F60-9A91-BEB34DBDB963}"},
           {L"Input", L"{00000011-0000-0010-8000-00AA00389B71}"},
           {L"Input", L"{00000010-0000-0010-8000-00AA00389B71}"},
           {L"Output", L"{51412B85-DC4F-42FD-8721-F13A350BA86E}"},
           {L"Output", L"{00000001-0000-0010-8000-00AA00389B71}"},
       })
    EXPECT_TRUE(dstest::registers_type(clsid, pin, audio, subtype)) << "missing " << pin << " type";
}

TEST_F(Quorlen, InputTypes) {
  IBaseFilter* f = nullptr;
  ASSERT_EQ(create(&f), S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(f->FindPin(L"Input", &in), S_OK);
  const WAVEFORMATEX wfx = wave_format(1, 2, 44100, 16);
  // One format serves every row, so an answer can differ only through the major type or the
  // subtype.
  const struct {
    const GUID* major;
    const GUID* subtype;
    HRESULT expected;
  } cases[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_LPCM_Audio, S_OK},
               {&MEDIATYPE_Audio, &SUBTYPE_TAG_0011, S_OK},
               {&MEDIATYPE_Audio, &SUBTYPE_TAG_0010, S_OK},
               {&MEDIATYPE_Stream, &MEDIASUBTYPE_LPCM_Audio, S_FALSE},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_FALSE}};
  for (const auto& c : cases) {
    const CMediaType mt = input_type(*c.major, *c.subtype, wfx);
    // Any answer but S_OK counts as a refusal, so a failure code matches S_FALSE here too.
    EXPECT_EQ(in->QueryAccept(&mt) == S_OK ? S_OK : S_FALSE, c.expected);
  }
  in->Release();
  f->Release();
}

TEST_F(Quorlen, OneInstanceAtATime) {
  dstest::expect_one_instance_at_a_time(CLSID_PCMDecoderFilter);
}

TEST_F(Quorlen, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  Graph g(wave_format(1, 2, 44100, 16));
  ASSERT_EQ(g.Connect(), S_OK);
  // Receive is called on the filter itself, past its input pin. static_cast checks nothing at run
  // time, so this holds only while the CLSID creates a CBaseAudioDecoderFilter in this process.
  auto* filter = static_cast<CBaseAudioDecoderFilter*>(static_cast<CBaseFilter*>(g.filter));
  EXPECT_EQ(dstest::receive_sample([&](IMediaSample* s) { return filter->Receive(s); }, 4096),
            static_cast<HRESULT>(0x80040223));
  EXPECT_EQ(pcm::PCM_LeftoverBytes(), 0u);
}

TEST_F(Quorlen, UnconnectedOutputAnswersSFalse) {
  Graph g(wave_format(1, 2, 44100, 16));
  ASSERT_EQ(g.ConnectInput(), S_OK);
  // Without Run the filter would still be stopped, and the answer would not be about the missing
  // output connection.
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.Push(bytes_t(4096, 0x11), 0, true), S_FALSE);
}

// A six-channel WAV announces stereo downstream; pushed in 2048-byte
// samples with times, it arrives folded, times in milliseconds (stop one
// unit after start), the last buffer padded to 65536 bytes.
TEST_F(Quorlen, SixChannelWavThroughTheFilter) {
  const bytes_t file = kit_test::read_bytes(data("six.wav"));
  WAVEFORMATEX wfx = wave_format(0xFFFE, 6, 8000, 16);
  Graph g(wfx);
  ASSERT_EQ(g.Connect(), S_OK);
  const auto* out = reinterpret_cast<const WAVEFORMATEX*>(g.sink->Pin()->CurrentMediaType().Format());
  EXPECT_EQ(out->nChannels, 2);
  EXPECT_EQ(out->nSamplesPerSec, 8000u);
  ASSERT_EQ(g.control->Run(), S_OK);
  // The whole file goes in, header included. 2048 is no multiple of the 12-byte frame (170 frames
  // and 8 bytes over), so frames are split between samples.
  const auto samples = pieces(file, 2048);
  std::vector<LONGLONG> ms;
  // Plain counters 0, 10, 20, not real durations: 2048 bytes at 96000 bytes a second last about
  // 21.3 ms.
  for (size_t n = 0; n < samples.size(); n++) ms.push_back(static_cast<LONGLONG>(n) * 10);
  ASSERT_EQ(g.Feed(samples, ms), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  const auto records = g.Samples();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records[0].timeValid);
  EXPECT_EQ(records[0].stop, records[0].start + 1);
  EXPECT_EQ(records.back().data.size(), 65536u);
  const bytes_t pcm = g.Bytes();
  const bytes_t source = wav_data(file);
  const auto x = samples_of(source.data(), source.size());
  int16_t lr[2];
  // Frame 1000 starts at sample 6000 of the source and, as 16-bit stereo, at byte 4000 of the
  // output. Many split frames come before it, so bytes lost or doubled at a join would shift the
  // result. The clip must hold more than 1000 frames.
  fold(&x[6 * 1000], 6, lr);
  EXPECT_EQ(samples_of(pcm.data() + 4 * 1000, 4), std::vector<int16_t>(lr, lr + 2));
}

}  // namespace
