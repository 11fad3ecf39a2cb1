// The PCM decoder filter in an in-process graph: its registration, the
// input types it takes, one instance at a time, Receive while stopped, the
// answer with the output pin unconnected, and a WAV stream pushed through
// it with a flush half way.
#include <gtest/gtest.h>

#include "filters/mediatypes.h"
#include "tests/acodec/pcm/pcm_support.h"
#include "tests/support/audiodecoder_fixture.h"
#include "tests/support/program.h"

namespace {

using namespace pcm_test;
using dstest::Record;
using kit_test::audio_type;

KIT_GUID(CLSID_PCMDecoderFilter, 0xd671081f, 0x883c, 0x439f, 0xb4, 0x7e, 0xeb, 0xd3, 0xb3, 0xcf, 0x86, 0x6c);

class Quorlen : public kit_test::AudioDecoderTest {
 protected:
  Quorlen() : AudioDecoderTest(CLSID_PCMDecoderFilter) {}
};

class Graph : public kit_test::DecoderGraph {
 public:
  explicit Graph(const WAVEFORMATEX& wfx)
      : DecoderGraph(audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_LPCM_Audio, wfx), CLSID_PCMDecoderFilter) {}
};

TEST_F(Quorlen, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  kit_test::expect_registered({
      .clsid = L"{D671081F-883C-439F-B47E-EBD3B3CF866C}",
      .merit = 0x00800801u,
      .name = L"Brisolt PCM Decoder Filter",
      .outputs = kit_test::kDecoderOutputs,
      .inputs = {L"{F46D207E-8E1B-4F60-9A91-BEB34DBDB963}", L"{00000011-0000-0010-8000-00AA00389B71}",
                 L"{00000010-0000-0010-8000-00AA00389B71}", L"{00000002-0000-0010-8000-00AA00389B71}",
                 L"{00000006-0000-0010-8000-00AA00389B71}", L"{00000007-0000-0010-8000-00AA00389B71}"},
  });
}

TEST_F(Quorlen, InputTypes) {
  ASSERT_NO_FATAL_FAILURE(OpenInput());
  const WAVEFORMATEX wfx = wave_format(1, 2, 44100, 16);
  // WAVE tags as the AVI filter offers them: IMA and MS ADPCM, A-law and
  // mu-law, 0x0010; not GSM 6.10 (0x0031), which the library does not decode.
  const GUID tag[] = {kit_fourcc_subtype(0x11), kit_fourcc_subtype(0x10), kit_fourcc_subtype(0x02),
                      kit_fourcc_subtype(0x06), kit_fourcc_subtype(0x07), kit_fourcc_subtype(0x31)};
  const struct {
    const GUID* major;
    const GUID* subtype;
    HRESULT expected;
  } cases[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_LPCM_Audio, S_OK},
               {&MEDIATYPE_Audio, &tag[0], S_OK},
               {&MEDIATYPE_Audio, &tag[1], S_OK},
               {&MEDIATYPE_Audio, &tag[2], S_OK},
               {&MEDIATYPE_Audio, &tag[3], S_OK},
               {&MEDIATYPE_Audio, &tag[4], S_OK},
               {&MEDIATYPE_Audio, &tag[5], S_FALSE},
               {&MEDIATYPE_Stream, &MEDIASUBTYPE_LPCM_Audio, S_FALSE},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_FALSE}};
  for (const auto& c : cases) EXPECT_EQ(Accepts(audio_type(*c.major, *c.subtype, wfx)) ? S_OK : S_FALSE, c.expected);
}

TEST_F(Quorlen, OneInstanceAtATime) { dstest::expect_one_instance_at_a_time(CLSID_PCMDecoderFilter); }

TEST_F(Quorlen, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  Graph g(wave_format(1, 2, 44100, 16));
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.ReceiveDirectly(4096), static_cast<HRESULT>(0x80040223));
}

TEST_F(Quorlen, UnconnectedOutputAnswersSFalse) {
  Graph g(wave_format(1, 2, 44100, 16));
  ASSERT_EQ(g.ConnectInput(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.Push(bytes_t(4096, 0x11), 0, true), S_FALSE);
}

// A six-channel WAV announces stereo downstream; pushed in 2048-byte
// samples with times, it arrives folded, times in milliseconds (stop one
// unit after start), ending with the last folded frame (no padding).
TEST_F(Quorlen, SixChannelWavThroughTheFilter) {
  const bytes_t file = kit_test::read_bytes(data("six.wav"));
  WAVEFORMATEX wfx = wave_format(0xFFFE, 6, 8000, 16);
  Graph g(wfx);
  ASSERT_EQ(g.Connect(), S_OK);
  const WAVEFORMATEX out = g.OutputFormat();
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 8000u);
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto samples = pieces(file, 2048);
  std::vector<LONGLONG> ms;
  for (size_t n = 0; n < samples.size(); n++) ms.push_back(static_cast<LONGLONG>(n) * 10);
  ASSERT_EQ(g.Feed(samples, ms), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  const auto records = g.Samples();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records[0].timeValid);
  EXPECT_EQ(records[0].stop, records[0].start + 1);
  const bytes_t pcm = g.Bytes();
  const bytes_t source = wav_data(file);
  const auto x = samples_of(source.data(), source.size());
  EXPECT_EQ(pcm.size(), x.size() / 6 / 4 * 4 * 4);  // whole groups of four frames
  int16_t lr[2];
  fold(&x[6 * 1000], 6, lr);
  EXPECT_EQ(samples_of(pcm.data() + 4 * 1000, 4), std::vector<int16_t>(lr, lr + 2));
}

}  // namespace
