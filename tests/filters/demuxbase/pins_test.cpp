// The pins: an input pin nobody can push into, output pins made by the
// engine, their stream handle's answers while unconnected and connected.
#include <gtest/gtest.h>

#include "filters/demuxbase/filter.h"
#include "testhost.h"
#include "tests/filters/demuxbase/graph.h"

namespace {

using counterdemux::settings;
using demuxtest::CounterGraph;
using kit_test::HostTest;

class PinsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    settings() = counterdemux::Settings{};
  }
};

CBaseDemuxFilter* base_of(IBaseFilter* f) { return static_cast<CBaseDemuxFilter*>(static_cast<CBaseFilter*>(f)); }

TEST_F(PinsTest, InputPinRefusesPushedSamplesAndActivationWithoutEngine) {
  CounterGraph g(std::vector<BYTE>(100, 0x55));  // no counter header: Init fails
  EXPECT_EQ(g.connectResult, VFW_E_INVALID_FILE_FORMAT);
  IPin* in = nullptr;
  ASSERT_EQ(g.demux->FindPin(L"Input", &in), S_OK);
  void* p = nullptr;
  EXPECT_EQ(in->QueryInterface(IID_IMemInputPin, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(in->QueryInterface(IID_IPin, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(in->QueryInterface(IID_IQualityControl, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  in->Release();
  CBaseDemuxFilter* f = base_of(g.demux);
  EXPECT_EQ(f->InputPin()->Active(), E_UNEXPECTED);  // no engine
  EXPECT_EQ(f->GetPinCount(), 1);
}

TEST_F(PinsTest, TwoOutputsCountThreePinsAndAreNumberedInOrder) {
  settings().pins = 2;
  CounterGraph g(counterdemux::make_file(1 << 18, 100000));
  ASSERT_EQ(g.connectResult, S_OK);
  CBaseDemuxFilter* f = base_of(g.demux);
  EXPECT_EQ(f->GetPinCount(), 3);
  EXPECT_EQ(f->GetPin(0), f->InputPin());
  ASSERT_NE(f->GetPin(1), nullptr);
  ASSERT_NE(f->GetPin(2), nullptr);
  EXPECT_STREQ(f->GetPin(1)->Name(), L"Video");
  EXPECT_STREQ(f->GetPin(2)->Name(), L"Audio");
  EXPECT_EQ(f->GetPin(3), nullptr);
  EXPECT_EQ(f->GetPin(-1), nullptr);
  EXPECT_EQ(f->Engine()->GetVideoPinCount(), 1);
  EXPECT_EQ(f->Engine()->GetAudioPinCount(), 1);
  EXPECT_TRUE(f->Engine()->IsVideoConnected());
  // Both outputs carry the whole file, each with its own end of stream.
  ASSERT_EQ(g.sinks.size(), 2u);
  EXPECT_EQ(g.run_to_end(), EC_COMPLETE);
  for (auto* sink : g.sinks) {
    ASSERT_TRUE(sink->wait_end(5000));
    EXPECT_EQ(demuxtest::sample_bytes(sink->records()), g.file);
  }
  // A second connection replaces the seeking object, with its line.
  IPin* in = nullptr;
  g.demux->FindPin(L"Input", &in);
  IPin* out = nullptr;
  g.reader->FindPin(L"Output", &out);
  g.control->Stop();
  EXPECT_EQ(g.graph->Disconnect(out), S_OK);
  EXPECT_EQ(g.graph->Disconnect(in), S_OK);
  EXPECT_EQ(f->GetPinCount(), 1);  // the engine's pins went with it
  EXPECT_EQ(f->Engine(), nullptr);
  EXPECT_EQ(g.graph->ConnectDirect(out, in, nullptr), S_OK);
  EXPECT_TRUE(debug.contains("TSDEMUX: CompleteConnect already has Seeking class"));
  EXPECT_EQ(f->GetPinCount(), 3);
  in->Release();
  out->Release();
}

TEST_F(PinsTest, UnconnectedAndEmptySamples) {
  settings().deliver = false;  // the test puts the samples itself
  CounterGraph g(counterdemux::make_file(1 << 18, 100000), false);
  ASSERT_EQ(g.connectResult, S_OK);
  CBaseDemuxFilter* f = base_of(g.demux);
  IDemuxOutputStream* stream = f->Engine()->m_streams[DEMUX_STREAM_VIDEO].Head()->m_pStream;
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->IsConnected());
  EXPECT_FALSE(f->Engine()->IsVideoConnected());
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(stream->GetBuffer(&sample), S_FALSE);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(stream->CanChangeMediaType(), S_OK);

  // A sample put on the unconnected pin is released (its buffer is free
  // again at once) with the debug line.
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator(L"test", nullptr, &hr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  sample->SetActualDataLength(10);
  EXPECT_EQ(stream->PutSample(sample), S_FALSE);
  EXPECT_TRUE(debug.contains("NOT CONNECTED"));
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  sample->Release();

  // Media types: copies, removed by identity only, or all at once.
  CMediaType other(&MEDIATYPE_Audio);
  EXPECT_EQ(stream->AddMediaType(&other), S_OK);
  IPin* pin = nullptr;
  g.demux->FindPin(L"Video", &pin);
  CBasePin* video = f->GetPin(1);
  CMediaType mt;
  EXPECT_EQ(video->GetMediaType(1, &mt), S_OK);
  EXPECT_TRUE(mt == other);
  EXPECT_EQ(video->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(stream->RemoveMediaType(&other), S_FALSE);  // not the stored copy
  EXPECT_EQ(stream->RemoveMediaType(nullptr), S_OK);
  EXPECT_EQ(video->GetMediaType(0, &mt), VFW_S_NO_MORE_ITEMS);
  pin->Release();
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}

TEST_F(PinsTest, EmptySampleOnAConnectedPinIsReleasedNotDelivered) {
  settings().deliver = false;
  CounterGraph g(counterdemux::make_file(1 << 18, 100000));
  ASSERT_EQ(g.connectResult, S_OK);
  CBaseDemuxFilter* f = base_of(g.demux);
  IDemuxOutputStream* stream = f->Engine()->m_streams[DEMUX_STREAM_VIDEO].Head()->m_pStream;
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  EXPECT_EQ(stream->CanChangeMediaType(), VFW_E_NOT_STOPPED);
  g.sinks[0]->clear();
  IMediaSample* sample = nullptr;
  ASSERT_EQ(stream->GetBuffer(&sample), S_OK);
  sample->SetActualDataLength(0);
  EXPECT_EQ(stream->PutSample(sample), S_OK);
  // Four buffers: all of them can be had again, so none was kept.
  IMediaSample* all[4] = {};
  for (auto& s : all) ASSERT_EQ(stream->GetBuffer(&s), S_OK);
  // The first sample put after activation is marked, even unasked.
  for (int i = 0; i < 4; i++) {
    all[i]->SetActualDataLength(8);
    EXPECT_EQ(stream->PutSample(all[i]), S_OK);
  }
  stream->EndOfStream();
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  auto r = g.sinks[0]->records();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(r[0].discontinuity);
  EXPECT_FALSE(r[1].discontinuity);
  EXPECT_EQ(r[0].length, 8);
}

}  // namespace
