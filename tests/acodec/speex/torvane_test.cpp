// The Speex decoder filter in an in-process graph: its registration, one
// instance at a time, Receive while stopped, and a clip pushed through it.
#include <gtest/gtest.h>

#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "tests/acodec/speex/speex_support.h"
#include "tests/support/audiodecoder_fixture.h"
#include "tests/support/pieces.h"
#include "tests/support/program.h"

namespace {

using namespace speex_test;

// The registration test spells this same id out as a string, so the two must change together.
KIT_GUID(CLSID_SPEEXDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc1);

// The defaults describe mono at 16000 Hz; a test with a stereo clip has to pass 2 itself.
CMediaType speex_type(WORD channels = 1, DWORD rate = 16000) {
  return kit_test::audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_Speex_Audio, speex_format(channels, rate));
}

class Torvane : public kit_test::AudioDecoderTest {
 protected:
  Torvane() : AudioDecoderTest(CLSID_SPEEXDecoderFilter) {}
};

// The input type is fixed at construction, so each format under test needs its own graph.
class Graph : public kit_test::DecoderGraph {
 public:
  explicit Graph(const CMediaType& type) : DecoderGraph(type, CLSID_SPEEXDecoderFilter) {}
};

TEST_F(Torvane, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  kit_test::expect_registered({
      .clsid = L"{D1E456E1-47E5-497A-ABA1-A0C57C3CE5C1}",
      .merit = 0x00800801u,
      .name = L"Brisolt Speex Audio Decoder Filter",
      .outputs = {},
      .inputs = {},
  });
}

TEST_F(Torvane, OneInstanceAtATime) { dstest::expect_one_instance_at_a_time(CLSID_SPEEXDecoderFilter); }

TEST_F(Torvane, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  // Run is never called on this graph, so the pin is connected but the filter is still stopped
  // when the 2048 bytes arrive.
  Graph g(speex_type());
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.ReceiveDirectly(2048), static_cast<HRESULT>(0x80040223));
}

TEST_F(Torvane, StereoClipThroughTheFilter) {
  Graph g(speex_type(2));
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // The raw file is cut every 2048 bytes, wherever its pages and packets happen to end.
  const bytes_t file = kit_test::read_bytes(data("nframes2.spx"));
  ASSERT_EQ(g.Feed(kit_test::pieces(file, 2048)), S_OK);
  // The PCM is read only after the end of stream has reached the sink, since an earlier read could
  // miss the tail.
  ASSERT_TRUE(g.sink->wait_end(20000));
  const bytes_t pcm = g.Bytes();
  // 2560 bytes are 640 stereo frames of 16-bit samples (640 * 2 * 2), or 40 ms at 16000 Hz.
  EXPECT_EQ(pcm.size() % 2560, 0u);
  const WAVEFORMATEX* announced = reinterpret_cast<const WAVEFORMATEX*>(g.sink->Pin()->CurrentMediaType().Format());
  EXPECT_EQ(announced->nChannels, 2);
  EXPECT_EQ(announced->nSamplesPerSec, 16000u);
  const Reference ref = reference("nframes2.spx");
  // 892 fills the argument that the graphrun test takes from the clip's look-ahead; an empty list
  // means no block differs.
  EXPECT_EQ(differing_blocks(pcm, 892, ref, 0), std::vector<size_t>{});
}

}  // namespace
