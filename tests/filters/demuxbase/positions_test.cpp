// Positions and rate through the seeking object: a seek flushes, starts a
// new segment and reads from the engine's byte rounded down to the
// alignment; negative rates read block by block backwards; Stop puts the
// rate back to 1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testhost.h"
#include "tests/filters/demuxbase/graph.h"

namespace {

using counterdemux::settings;
using demuxtest::CounterGraph;
using dstest::Record;
using kit_test::HostTest;

using demuxtest::kMegabyte;
using demuxtest::kRate;                                // byte o at o x 100 units
const LONGLONG kDuration = LONGLONG(kMegabyte) * 100;  // 10.48576 s

class PositionsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    settings() = counterdemux::Settings{};
  }
  std::vector<LONGLONG> offsets() {
    std::vector<LONGLONG> all;
    for (auto& c : counterdemux::log().calls) all.push_back(c.offset);
    return all;
  }
};

TEST_F(PositionsTest, SeekFlushesStartsASegmentAndReadsFromTheAlignedByte) {
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));  // the first pass, from 0
  g.sinks[0]->clear();
  counterdemux::clear_log();

  LONGLONG at = 10 * UNITS;
  ASSERT_EQ(g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  auto r = g.sinks[0]->records();
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[0].kind, Record::BEGIN_FLUSH);
  EXPECT_EQ(r[1].kind, Record::END_FLUSH);
  ASSERT_EQ(r[2].kind, Record::NEW_SEGMENT);
  EXPECT_EQ(r[2].start, 10 * UNITS);
  EXPECT_EQ(r[2].stop, kDuration);
  EXPECT_EQ(g.sinks[0]->Pin()->CurrentRate(), 1.0);
  ASSERT_EQ(r[3].kind, Record::SAMPLE);
  EXPECT_TRUE(r[3].discontinuity);
  EXPECT_FALSE(r[4].kind == Record::SAMPLE && r[4].discontinuity);
  EXPECT_EQ(r.back().kind, Record::END_OF_STREAM);
  // GetSeekInfo gave byte 1000000; reading starts at 999936 (512 x 1953).
  auto log = counterdemux::log();
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls[0].offset, 999936);
  EXPECT_TRUE(log.calls[0].discontinuity);
  EXPECT_EQ(log.positions.back(), 10 * UNITS);
  // The delivered bytes are the file from there to its end.
  auto bytes = demuxtest::sample_bytes(r);
  ASSERT_EQ(bytes.size(), kMegabyte - 999936);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), g.file.begin() + 999936));
}

TEST_F(PositionsTest, RatesReadBackwardsOrForwardAndStopResetsThem) {
  struct Case {
    double rate;
    LONGLONG from;  // byte
    std::vector<LONGLONG> blocks;
    bool everyBlockDiscontinuous;
  } cases[] = {
      {-1.0, 393216, {262144, 131072, 0}, true},
      {-1.0, 0, {}, true},  // at the start already: the stream just ends
      {8.0, 786432, {786432, 917504}, false},
      {1.0, 786432, {786432, 917504}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.from);
    CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
    ASSERT_EQ(g.connectResult, S_OK);
    LONGLONG at = c.from * UNITS / kRate;
    ASSERT_EQ(g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(g.seeking->SetRate(c.rate), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(g.sinks[0]->wait_end(5000));
    // The counter's pin is audio, whose stream the framework ends at once at
    // rates other than 1: the pass itself is over when the engine ends it.
    for (int i = 0; i < 500 && counterdemux::log().endOfStream == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto log = counterdemux::log();
    EXPECT_EQ(offsets(), c.blocks);
    for (size_t i = 0; i < log.calls.size(); i++)
      EXPECT_EQ(log.calls[i].discontinuity, i == 0 || c.everyBlockDiscontinuous);
    EXPECT_EQ(log.endOfStream, 1);
    ASSERT_FALSE(log.rates.empty());
    EXPECT_EQ(log.rates.back(), static_cast<double>(static_cast<int>(c.rate)));

    ASSERT_EQ(g.control->Stop(), S_OK);
    double rate = 0;
    EXPECT_EQ(g.seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    g.sinks[0]->clear();
    ASSERT_EQ(g.control->Pause(), S_OK);  // again: forward at rate 1
    ASSERT_TRUE(g.sinks[0]->wait_end(5000));
    EXPECT_EQ(counterdemux::log().rates.back(), 1.0);
  }
}

// The seeking object's answers, as a table of calls.
TEST_F(PositionsTest, SeekingObjectAnswers) {
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  IMediaSeeking* s = g.seeking;
  ASSERT_NE(s, nullptr);
  DWORD caps = 0;
  LONGLONG current = -1, stop = -1, value = 5;
  GUID format = GUID_NULL;
  struct Case {
    const char* call;
    HRESULT got, want;
  } cases[] = {
      {"GetCapabilities", s->GetCapabilities(&caps), S_OK},
      {"SetPositions relative", s->SetPositions(&value, AM_SEEKING_RelativePositioning, nullptr, 0), E_NOTIMPL},
      {"SetPositions incremental stop", s->SetPositions(nullptr, 0, &value, AM_SEEKING_IncrementalPositioning),
       E_NOTIMPL},
      {"GetPositions", s->GetPositions(&current, &stop), S_OK},
      {"SetTimeFormat none", s->SetTimeFormat(&TIME_FORMAT_NONE), S_OK},
      {"SetTimeFormat frame", s->SetTimeFormat(&TIME_FORMAT_FRAME), E_NOTIMPL},
      {"SetTimeFormat media", s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK},
      {"IsFormatSupported frame", s->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE},
      {"QueryPreferredFormat", s->QueryPreferredFormat(&format), S_OK},
      {"GetCurrentPosition", s->GetCurrentPosition(&value), E_NOTIMPL},
      {"GetCurrentPosition null", s->GetCurrentPosition(nullptr), E_POINTER},
      {"CheckCapabilities current pos",
       [&] {
         DWORD want = AM_SEEKING_CanGetCurrentPos;
         return s->CheckCapabilities(&want);
       }(),
       S_FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.call;
  EXPECT_EQ(caps, 55u);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(stop, kDuration);
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));

  // Playback speed is the rate; the filter reads at its integer part.
  IAMExtendedSeeking* ext = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&ext)), S_OK);
  EXPECT_EQ(ext->put_PlaybackSpeed(2.0), S_OK);
  double speed = 0;
  EXPECT_EQ(ext->get_PlaybackSpeed(&speed), S_OK);
  EXPECT_EQ(speed, 2.0);
  LONG exCaps = 0;
  EXPECT_EQ(ext->get_ExSeekCapabilities(&exCaps), S_OK);
  EXPECT_EQ(exCaps, AM_EXSEEK_CANSEEK);
  EXPECT_EQ(ext->get_MarkerCount(&exCaps), E_NOTIMPL);
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  EXPECT_EQ(counterdemux::log().rates.back(), 2.0);

  // Dispatch goes through a type library that does not exist.
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ITypeInfo* info = nullptr;
  EXPECT_TRUE(FAILED(dispatch->GetTypeInfo(0, 0, &info)));
  LPOLESTR name = const_cast<LPOLESTR>(L"SetRate");
  DISPID id = 0;
  EXPECT_TRUE(FAILED(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)));
  EXPECT_TRUE(FAILED(dispatch->Invoke(1, IID_NULL, 0, 1, nullptr, nullptr, nullptr, nullptr)));
  EXPECT_EQ(dispatch->Invoke(1, IID_IMediaSeeking, 0, 1, nullptr, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
  dispatch->Release();
  ext->Release();
}

// Without seeking (an engine that cannot, or no engine) nothing is offered.
TEST_F(PositionsTest, UnseekableEngineOffersNothing) {
  settings().seekable = false;
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  DWORD caps = 1;
  LONGLONG value = 0, stop = 0;
  EXPECT_EQ(g.seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0u);
  EXPECT_EQ(g.seeking->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(g.seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, 0x7FFFFFFFFFFFFFFFLL);
}

// A failing GetSeekInfo: the seek answers the failure, the stream ends at once.
TEST_F(PositionsTest, FailingSeekInfoIsAnsweredAndEndsTheStream) {
  settings().seekInfoError = E_FAIL;
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  g.sinks[0]->clear();
  counterdemux::clear_log();
  LONGLONG at = 2 * UNITS;
  EXPECT_EQ(g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_FAIL);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  EXPECT_TRUE(debug.contains("TSDEMUX: Seek() Failed to GetSeekInfo (80004005)"));
  EXPECT_TRUE(demuxtest::sample_bytes(g.sinks[0]->records()).empty());
  EXPECT_TRUE(counterdemux::log().calls.empty());
}

// An engine error stops reading: EC_ERRORABORT with the error, and end of
// stream downstream so the graph does not wait for ever.
TEST_F(PositionsTest, EngineErrorAbortsWithEndOfStream) {
  settings().failAtOffset = 300000;
  settings().processError = E_UNEXPECTED;
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  EXPECT_EQ(g.run_to_end(), EC_ERRORABORT);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  bool aborted = false;
  for (auto& e : g.events())
    if (e.first == EC_ERRORABORT) aborted = e.second == E_UNEXPECTED;
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(debug.contains("TSDEMUX: Error in Demux->Process (8000FFFF)"));
  EXPECT_EQ(counterdemux::log().calls.size(), 3u);  // the third block reached 300000
  EXPECT_EQ(counterdemux::log().endOfStream, 0);
}

}  // namespace
