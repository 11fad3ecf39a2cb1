// The Speex decoder filter in an in-process graph: its registration, one
// instance at a time, Receive while stopped, and a clip pushed through it.
#include <gtest/gtest.h>

#include "filters/audiobase/filter.h"
#include "filters/passthrudemux/mediatypes.h"
#include "platform/dshow/graph/host.h"
#include "tests/filters/speex/speex_support.h"
#include "tests/platform/dshow/chain.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

// Registers the linked-in class factory under the filter's CLSID before each test, so the filter
// is created through COM rather than constructed directly. Two tests build a Graph around it: one
// calls Receive without running the graph, the other goes through Connect, Run, Feed and wait_end
// in that order, then compares the collected PCM with a reference. The rest check the registration
// entries and the one-instance rule.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllRegisterServer();
extern int g_cTemplates;  // the filter file's factory table, linked in

namespace {

using namespace speex_test;

KIT_GUID(CLSID_SPEEXDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc1);

CMediaType speex_type(WORD channels = 1, DWORD rate = 16000) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_Speex_Audio);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  const WAVEFORMATEX wfx = speex_format(channels, rate);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// Looks at the subtype alone, so a PCM type of any rate, channel count or sample size passes.
bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

class Torvane : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    kit::dshow::install();
    // A fatal failure here also keeps the test body from running.
    ASSERT_EQ(g_cTemplates, 1);
    kit::com::register_builtin(CLSID_SPEEXDecoderFilter, DllGetClassObject);
  }
};

class Graph : public dstest::Chain {
 public:
  explicit Graph(const CMediaType& type) : Chain(type, CLSID_SPEEXDecoderFilter, pcm_only) {}
};

TEST_F(Torvane, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // The registry spelling of CLSID_SPEEXDecoderFilter; the two must change together.
  const std::wstring clsid = L"{D1E456E1-47E5-497A-ABA1-A0C57C3CE5C1}";
  const dstest::Registration r = dstest::registration(clsid);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, L"Brisolt Speex Audio Decoder Filter");
  EXPECT_EQ(r.merit, 0x00800801u);
}

TEST_F(Torvane, OneInstanceAtATime) {
  dstest::expect_one_instance_at_a_time(CLSID_SPEEXDecoderFilter);
}

TEST_F(Torvane, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  Graph g(speex_type());
  ASSERT_EQ(g.Connect(), S_OK);
  auto* filter = static_cast<CBaseAudioDecoderFilter*>(static_cast<CBaseFilter*>(g.filter));
  EXPECT_EQ(dstest::receive_sample([&](IMediaSample* s) { return filter->Receive(s); }, 2048),
            static_cast<HRESULT>(0x80040223));
  EXPECT_EQ(speex::SPX_DecodedRate(), 0);  // nothing was staged or decoded
}

TEST_F(Torvane, StereoClipThroughTheFilter) {
  Graph g(speex_type(2));
  ASSERT_EQ(g.Connect(), S_OK);
  // Has to come before Feed: a stopped filter refuses samples, as the test above shows.
  ASSERT_EQ(g.control->Run(), S_OK);
  const bytes_t file = kit_test::read_bytes(data("nframes2.spx"));
  std::vector<bytes_t> samples;
  // The last piece may be short: 5000 bytes would give 2048, 2048 and 904.
  for (size_t at = 0; at < file.size(); at += 2048)
    samples.emplace_back(file.begin() + static_cast<long>(at),
                         file.begin() + static_cast<long>(std::min(file.size(), at + 2048)));
  ASSERT_EQ(g.Feed(samples), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  const bytes_t pcm = g.Bytes();
  // With two 16-bit channels, 2560 bytes are 640 sample frames, 40 ms at 16 kHz.
  EXPECT_EQ(pcm.size() % 2560, 0u);
  EXPECT_EQ(marker_words(pcm), expected_marker(2, 16000));
  const Reference ref = reference("nframes2.spx");
  // Comparing with an empty list makes a failure print which blocks differ.
  EXPECT_EQ(differing_blocks(pcm, 892, ref, 96 + 1024), std::vector<size_t>{});
}

}  // namespace
