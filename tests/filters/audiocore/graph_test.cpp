// The post-processing filter in real graphs: the file source, the
// pass-through demultiplexer, the lossless decoder and mirovel (only those
// three filter files registered) to the audio renderer. Through graphrun: a
// stereo FLAC file passes bit-exact with the equaliser off, from its first
// sample; a mono one goes from decoder to renderer and mirovel is
// left out. In process, through IAudioCore: the equaliser on the way, the
// statistics and spectrum of the 2 s file, and SetPostProcEnable(0) then
// Stop taking mirovel out of the audio path.
#include <gtest/gtest.h>

#include <thread>

#include "acodec/codec.h"
#include "filters/audiocore/eq.h"
#include "filters/iaudiocore.h"
#include "host/host.h"
#include "tests/acodec/lossless/lossless_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace lossless_test;

const std::string kMirovelInput = "-> \"Brisolt Audio PostProc Core Filter\".\"Input\"";
const std::string kRenderer = "-> \"Audio Renderer\".\"Audio Input pin (rendered)\"";

// CRC-16/XMODEM bit by bit, independent of the library's table.
uint16_t crc16(const bytes_t& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; i++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string library(const char* name) { return std::string(KIT_AUDIOCORE_FILTERS) + "/lib" + name + ".so"; }

TEST(MirovelGraphrun, StereoPassesBitExactMonoGoesAround) {
  kit_test::TempEnv env;
  const auto refs = references();
  for (const char* file : {"s16.flac", "mono.flac"}) {
    SCOPED_TRACE(file);
    const bool stereo = std::string(file) == "s16.flac";
    const std::string wav = env.path("out.wav");
    const kit_test::ProgramRun run = kit_test::run_program(
        env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, data(file)}, {"KIT_FILTER_PATH=" KIT_AUDIOCORE_FILTERS});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    const bytes_t pcm = wav_data(kit_test::read_bytes(wav));
    const Reference ref = refs.at(std::string(file) + " s16");
    EXPECT_EQ(pcm.size(), ref.length);
    EXPECT_EQ(crc_of(pcm), ref.crc);
    if (stereo) {
      EXPECT_TRUE(run.has("pin \"Output\" out " + kMirovelInput + " Audio/{51412B85-DC4F-42FD-8721-F13A350BA86E}"))
          << run.output;
      EXPECT_TRUE(run.has(kRenderer + " Audio/PCM/WaveFormatEx 18 bytes (tag 1, 44100 Hz, 2 ch, 16 bits)"))
          << run.output;
    } else {
      EXPECT_FALSE(run.has(kMirovelInput)) << run.output;
      EXPECT_TRUE(run.has(kRenderer + " Audio/PCM/WaveFormatEx 18 bytes (tag 1, 44100 Hz, 1 ch, 16 bits)"))
          << run.output;
    }
  }
}

class MirovelGraph : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    kit::dshow::install();
    for (const char* name : {"wendrick", "ombrith", "mirovel"})
      ASSERT_EQ(kit::com::register_library(library(name).c_str()), S_OK) << name;
    kit::dshow::settings().fast = true;
    kit::dshow::settings().wavPath = env.path("out.wav");
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    const std::string file = data("s16.flac");
    ASSERT_EQ(graph->RenderFile(std::wstring(file.begin(), file.end()).c_str(), nullptr), S_OK);
    core = Find<IAudioCore>(IID_IAudioCore, &mirovel);
    ASSERT_NE(core, nullptr);
  }
  void TearDown() override {
    if (control) control->Stop();
    if (core) core->Release();
    if (mirovel) mirovel->Release();
    if (events) events->Release();
    if (control) control->Release();
    if (graph) graph->Release();
    kit::dshow::settings().wavPath.clear();
    kit_test::HostTest::TearDown();
  }

  // The first filter answering `iid`, as the GUI player looks it up.
  template <class T>
  T* Find(REFIID iid, IBaseFilter** filter) {
    IEnumFilters* e = nullptr;
    graph->EnumFilters(&e);
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    T* found = nullptr;
    while (!found && e->Next(1, &f, &got) == S_OK) {
      if (SUCCEEDED(f->QueryInterface(iid, reinterpret_cast<void**>(&found)))) {
        *filter = f;
      } else {
        f->Release();
      }
    }
    e->Release();
    return found;
  }

  // Runs to the end and stops; the renderer's PCM.
  bytes_t Play() {
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
    return wav_data(kit_test::read_bytes(kit::dshow::settings().wavPath));
  }

  IPin* Pin(IBaseFilter* f, LPCWSTR name) {
    IPin* p = nullptr;
    f->FindPin(name, &p);
    return p;
  }

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IBaseFilter* mirovel = nullptr;
  IAudioCore* core = nullptr;
};

// With +12 dB on the 5-band layout's 1000 Hz band and -6 dB on its 125 Hz
// band, set before the run, the renderer gets the decoder's PCM (the
// lossless library's, which is flac -d's)
// through the same cascade from a zero state. The statistics cover the 2 s
// of input, and one analysis was made after a second.
TEST_F(MirovelGraph, EqualiserStatisticsAndSpectrumOnTheWay) {
  const std::string raw = env.path("decoded.pcm");
  const kit_test::ProgramRun lssdec = kit_test::run_program(env.dir(), KIT_LSSDEC, {data("s16.flac"), raw}, {});
  ASSERT_EQ(lssdec.code, 0) << lssdec.output;
  const bytes_t decoded = kit_test::read_bytes(raw);
  const Reference ref = references().at("s16.flac s16");
  ASSERT_EQ(decoded.size(), ref.length);
  ASSERT_EQ(crc_of(decoded), ref.crc);

  ASSERT_EQ(core->SetEq(5, 2, 12), S_OK);
  ASSERT_EQ(core->SetEq(5, 0, -6), S_OK);
  ASSERT_EQ(core->ResetStatistics(), S_OK);
  const bytes_t pcm = Play();
  ASSERT_EQ(pcm.size(), decoded.size());
  audiocore::eq_state eq;
  audiocore::eq_init(&eq);
  eq.band_count = 5;
  const int32_t gains[5] = {-6, 0, 12, 0, 0};
  ASSERT_EQ(audiocore::change_gain_5_band_eq(gains, 0, &eq), 0);
  std::vector<int16_t> expected(decoded.size() / 2);
  memcpy(expected.data(), decoded.data(), decoded.size());
  audiocore::multi_band_eq(&eq, expected.data(), static_cast<int>(expected.size()));
  EXPECT_EQ(memcmp(pcm.data(), expected.data(), pcm.size()), 0);
  EXPECT_NE(pcm, decoded);

  AudioCoreStatistics stats{};
  ASSERT_EQ(core->GetStatistics(&stats), S_OK);
  EXPECT_EQ(stats.bytes, 352800u);
  EXPECT_EQ(stats.durationMs, 2000);
  EXPECT_EQ(stats.crc, crc16(decoded));  // of the input, before the equaliser
  EXPECT_EQ(stats.sampleRate, 44100);
  EXPECT_EQ(stats.channels, 2);
  // The left channel's 440 Hz lies in bins 32-63 (band 5).
  int spectrum[16];
  for (int b = 0; b < 16; b++) ASSERT_EQ(core->GetSpectrum(b, &spectrum[b]), S_OK);
  EXPECT_EQ(std::max_element(spectrum, spectrum + 16) - spectrum, 5);
}

TEST_F(MirovelGraph, SwitchedOffStopTakesItOutOfThePath) {
  IPin* in = Pin(mirovel, L"Input");
  IPin* out = Pin(mirovel, L"Output");
  IPin* decoderOut = nullptr;
  ASSERT_EQ(in->ConnectedTo(&decoderOut), S_OK);
  IPin* rendererIn = nullptr;
  ASSERT_EQ(out->ConnectedTo(&rendererIn), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(core->SetPostProcEnable(0), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(control->Stop(), S_OK);
  IPin* now = nullptr;
  ASSERT_EQ(decoderOut->ConnectedTo(&now), S_OK);
  EXPECT_EQ(now, rendererIn);
  now->Release();
  EXPECT_EQ(in->ConnectedTo(&now), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->ConnectedTo(&now), VFW_E_NOT_CONNECTED);
  // A new connection offering DecodedPCM is refused.
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(decoderOut->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM));
  mt.subtype = MEDIASUBTYPE_DecodedPCM;
  EXPECT_NE(in->QueryAccept(&mt), S_OK);
  FreeMediaType(mt);
  EXPECT_FALSE(debug.contains("Failed to reconnect filter on stop"));
  decoderOut->Release();
  rendererIn->Release();
  in->Release();
  out->Release();
}

}  // namespace
