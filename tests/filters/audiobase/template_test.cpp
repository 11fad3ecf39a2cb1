// The audio decoder filter template with the test codec: single instance
// (also across processes), pins and types before connection, state checks,
// the stream abort on a codec failure, end of stream and flushes, and the
// two processing forms.
#include <gtest/gtest.h>

#include <thread>

#include "filters/audiobase/filter.h"
#include "filters/audiobase/pins.h"
#include "host/host.h"
#include "tests/filters/audiobase/testcodec.h"
#include "tests/filters/audiobase/testfilter.h"
#include "tests/dshow/chain.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern int g_cTemplates;  // the filter file's factory table, linked in

namespace {

using dstest::Record;

CMediaType pcm_input() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx{.wFormatTag = WAVE_FORMAT_PCM,
                   .nChannels = 1,
                   .nSamplesPerSec = 8000,
                   .nAvgBytesPerSec = 8000,
                   .nBlockAlign = 1,
                   .wBitsPerSample = 8,
                   .cbSize = 0};
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

IPin* pin_of(IBaseFilter* f, LPCWSTR name) {
  IPin* pin = nullptr;
  f->FindPin(name, &pin);
  return pin;
}

CBaseAudioDecoderFilter* object_of(IBaseFilter* f) {
  return static_cast<CBaseAudioDecoderFilter*>(static_cast<CBaseFilter*>(f));
}

class Template : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    testcodec::reset();
    kit::dshow::install();
    ASSERT_EQ(g_cTemplates, 3);
    kit::com::register_builtin(CLSID_TestCodecForm1, DllGetClassObject);
    kit::com::register_builtin(CLSID_TestCodecForm2, DllGetClassObject);
    kit::com::register_builtin(CLSID_TestCodecQueued, DllGetClassObject);
  }
};

HRESULT create(REFCLSID clsid, IBaseFilter** f) {
  *f = nullptr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(f));
}

// source -> test codec filter -> capture sink (any type).
class Graph : public dstest::Chain {
 public:
  explicit Graph(REFCLSID form) : Chain(pcm_input(), form) {}
};

std::vector<BYTE> ramp(size_t n, BYTE from) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<BYTE>(from + i);
  return v;
}

TEST_F(Template, OneInstanceInThisAndAnotherProcess) {
  IBaseFilter* first = nullptr;
  ASSERT_EQ(create(CLSID_TestCodecForm1, &first), S_OK);
  IBaseFilter* second = nullptr;
  EXPECT_EQ(create(CLSID_TestCodecForm1, &second), E_FAIL);
  EXPECT_EQ(create(CLSID_TestCodecForm2, &second), E_FAIL);  // one library state: one instance of either form
  const std::string helper = KIT_INSTANCE_HELPER;
  EXPECT_EQ(kit_test::run_program(env.dir(), helper, {KIT_TEST_CODEC_LIBRARY}).code, 1);
  first->Release();
  EXPECT_EQ(kit_test::run_program(env.dir(), helper, {KIT_TEST_CODEC_LIBRARY}).code, 0);
  ASSERT_EQ(create(CLSID_TestCodecForm1, &second), S_OK);
  second->Release();
  EXPECT_EQ(testcodec::counters.init, 2);
  EXPECT_EQ(testcodec::counters.close, 2);
}

TEST_F(Template, PinsAndOutputTypesBeforeTheInputConnects) {
  IBaseFilter* f = nullptr;
  ASSERT_EQ(create(CLSID_TestCodecForm1, &f), S_OK);
  CBaseAudioDecoderFilter* filter = object_of(f);
  EXPECT_EQ(filter->GetPinCount(), 2);
  EXPECT_EQ(filter->InputPin(), nullptr);  // not made yet
  EXPECT_EQ(filter->GetPin(2), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  ASSERT_NE(filter->GetPin(0), nullptr);
  EXPECT_STREQ(filter->GetPin(0)->Name(), L"Input");
  EXPECT_STREQ(filter->GetPin(1)->Name(), L"Output");
  CMediaType mt;
  EXPECT_EQ(filter->OutputPin()->GetMediaType(0, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(filter->OutputPin()->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
  // The hook itself: no input format yet, or past the last type.
  EXPECT_EQ(filter->OutputGetMediaType(0, &mt), E_FAIL);
  EXPECT_EQ(filter->OutputGetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_TRUE(debug.contains("TST_GetOutput FAILED ("));
  // Seeking: one pass-through object for both requests.
  IMediaSeeking *a = nullptr, *b = nullptr;
  ASSERT_EQ(filter->OutputPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(filter->OutputPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  f->Release();
}

TEST_F(Template, OutputTypesOnceConnected) {
  Graph g(CLSID_TestCodecForm1);
  ASSERT_EQ(g.Connect(), S_OK);
  CBaseAudioDecoderFilter* filter = object_of(g.filter);
  CMediaType mt;
  ASSERT_EQ(filter->OutputPin()->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DecodedPCM);
  EXPECT_EQ(mt.FormatLength(), 18u);
  ASSERT_EQ(filter->OutputPin()->GetMediaType(1, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(filter->OutputPin()->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(g.sink->Pin()->CurrentMediaType().subtype, MEDIASUBTYPE_DecodedPCM);
  EXPECT_EQ(testcodec::counters.setInput, 1);
}

TEST_F(Template, RefusedInputFormatFailsTheConnection) {
  testcodec::controls.failSetInput = 5;
  Graph g(CLSID_TestCodecForm1);
  EXPECT_TRUE(FAILED(g.Connect()));
  EXPECT_TRUE(debug.contains("TST_SetInput failed: 0x00000005"));
}

TEST_F(Template, ReceiveAfterStopIsAStateChange) {
  Graph g(CLSID_TestCodecForm1);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(g.source->Push(ramp(10, 0), 0, 10000), S_OK);
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(testcodec::counters.beginFlush, 1);  // Stop resets the codec
  EXPECT_EQ(testcodec::counters.endFlush, 1);
  EXPECT_EQ(g.control->Stop(), S_OK);  // stopped already: nothing
  EXPECT_EQ(testcodec::counters.endFlush, 1);
  const int consumed = testcodec::counters.consume;
  auto* allocator = new CMemAllocator(L"test", nullptr, nullptr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES props{.cBuffers = 1, .cbBuffer = 64, .cbAlign = 1, .cbPrefix = 0}, actual{};
  allocator->SetProperties(&props, &actual);
  allocator->Commit();
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(object_of(g.filter)->Receive(sample), static_cast<HRESULT>(0x80040223));
  EXPECT_EQ(testcodec::counters.consume, consumed);
  sample->Release();
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}

// The EC_ERRORABORT events queued so far (waiting `ms` for the first), with
// the HRESULT of each.
std::vector<HRESULT> aborts(Graph& g, LONG ms) {
  std::vector<HRESULT> out;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (g.events->GetEvent(&code, &p1, &p2, out.empty() ? ms : 0) == S_OK)
    if (code == EC_ERRORABORT) out.push_back(static_cast<HRESULT>(p1));
  return out;
}

TEST_F(Template, FailingConsumeAbortsTheStream) {
  Graph g(CLSID_TestCodecForm1);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  testcodec::controls.failConsume = 1;
  EXPECT_EQ(g.source->Push(ramp(10, 0), 0, 10000), static_cast<HRESULT>(0x80040200));
  // One abort: the end of stream that follows adds none of its own.
  EXPECT_EQ(aborts(g, 2000), std::vector<HRESULT>{static_cast<HRESULT>(0x8004022A)});
  EXPECT_TRUE(g.Saw(Record::END_OF_STREAM));  // drained and passed on
  EXPECT_EQ(testcodec::counters.endOfStream, 1);
}

// A stream whose input decodes to nothing, or to nothing but silence, ends
// with one EC_ERRORABORT (E_FAIL), queued before its end of stream goes on
// (which may complete the graph). An output counts when it holds any sound,
// also when it comes only at the end.
TEST_F(Template, InputThatDecodesToNothingAbortsAtTheEnd) {
  const struct {
    const char* name;
    BYTE input;  // every input byte; the codec makes samples of it
    int swallow, endBytes, endValue;
    bool aborted;
  } cases[] = {
      {"decoded", 9, 0, 0, 0, false},
      {"nothing decoded", 9, 1, 0, -1, true},  // the drain gives 8 bytes of silence
      {"sound only at the end", 9, 1, 400, 0, false},
      {"a silent last buffer only", 9, 1, 4096, -1, true},
      {"silence only", 0, 0, 4096, -1, true},
  };
  for (const GUID* form : {&CLSID_TestCodecForm1, &CLSID_TestCodecForm2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      testcodec::reset();
      testcodec::controls.swallow = c.swallow;
      testcodec::controls.endBytes = c.endBytes;
      testcodec::controls.endValue = c.endValue;
      Graph g(*form);
      ASSERT_EQ(g.Connect(), S_OK);
      ASSERT_EQ(g.control->Run(), S_OK);
      ASSERT_EQ(g.source->Push(std::vector<BYTE>(300, c.input), 0, 10000), S_OK);
      ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
      ASSERT_TRUE(g.sink->wait_end(5000));
      EXPECT_EQ(aborts(g, 0), c.aborted ? std::vector<HRESULT>{E_FAIL} : std::vector<HRESULT>{});
    }
  }
}

// The drain at the end of the stream: a codec that fails there aborts the
// stream once and the end still goes on; a filter downstream that already
// stopped (a Stop on its way up the graph) is no failure of the stream.
TEST_F(Template, ADrainFailsOnlyWhenTheCodecFails) {
  const struct {
    const char* name;
    bool codecFails;
    HRESULT downstream;  // what the sink answers from the drain on
    std::vector<HRESULT> aborts;
    bool ended;
  } cases[] = {
      {"the codec fails", true, S_OK, {static_cast<HRESULT>(0x8004022A)}, true},
      {"downstream stopped", false, VFW_E_WRONG_STATE, {}, false},
      {"downstream not committed", false, VFW_E_NOT_COMMITTED, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testcodec::reset();
    Graph g(CLSID_TestCodecForm1);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->Push(ramp(10, 1), 0, 10000), S_OK);
    if (c.codecFails) testcodec::controls.failProduce = 3;
    if (c.downstream != S_OK) g.sink->refuse_after(0, c.downstream);
    g.source->Pin()->DeliverEndOfStream();  // the drain's answer
    EXPECT_EQ(aborts(g, c.aborts.empty() ? 200 : 2000), c.aborts);
    EXPECT_EQ(g.Saw(Record::END_OF_STREAM), c.ended);
  }
}

TEST_F(Template, FailingProduceAbortsTheStreamInBothForms) {
  for (const GUID* form : {&CLSID_TestCodecForm1, &CLSID_TestCodecForm2}) {
    testcodec::reset();
    Graph g(*form);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    testcodec::controls.failProduce = 3;
    EXPECT_EQ(g.source->Push(ramp(10, 0), 0, 10000), static_cast<HRESULT>(0x80040200));
    EXPECT_TRUE(g.Samples().empty());
  }
  EXPECT_TRUE(debug.contains("ProcessOutput() TST_ProduceOutputBuffer failed 0x00000003"));
}

// A buffer that ends inside a sample frame (3 bytes of 16-bit mono) goes
// out as the library gave it, and the filter names the library's entry;
// whole frames say nothing.
TEST_F(Template, RaggedOutputIsNamedInBothForms) {
  for (const GUID* form : {&CLSID_TestCodecForm1, &CLSID_TestCodecForm2}) {
    for (int endBytes : {4, 3}) {
      testcodec::reset();
      debug.clear();
      testcodec::controls.endBytes = endBytes;
      Graph g(*form);
      ASSERT_EQ(g.Connect(), S_OK);
      ASSERT_EQ(g.control->Run(), S_OK);
      ASSERT_EQ(g.source->Push(ramp(10, 0), 0, 10000), S_OK);
      ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
      ASSERT_TRUE(g.sink->wait_end(5000));
      ASSERT_FALSE(g.Samples().empty());
      EXPECT_EQ(g.Samples().back().length, endBytes);
      EXPECT_EQ(debug.contains("TST_ProduceOutputBuffer gave 3 bytes, not whole sample frames of 2"), endBytes == 3);
    }
  }
}

TEST_F(Template, EndOfStreamWhileStoppedReachesTheCodec) {
  Graph g(CLSID_TestCodecForm1);
  ASSERT_EQ(g.Connect(), S_OK);
  IPin* in = pin_of(g.filter, L"Input");
  in->EndOfStream();
  in->Release();
  EXPECT_EQ(testcodec::counters.endOfStream, 1);
}

TEST_F(Template, FlushesAndSegments) {
  for (const GUID* form : {&CLSID_TestCodecForm1, &CLSID_TestCodecQueued}) {
    testcodec::reset();
    Graph g(*form);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.source->Pin()->DeliverNewSegment(0, 10000000, 1.0), S_OK);
    ASSERT_EQ(g.source->Pin()->DeliverBeginFlush(), S_OK);
    ASSERT_EQ(g.source->Pin()->DeliverEndFlush(), S_OK);
    ASSERT_EQ(g.source->Push(ramp(10, 0), 0, 10000), S_OK);
    ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
    EXPECT_TRUE(g.sink->wait_end(5000));
    EXPECT_FALSE(g.Saw(Record::NEW_SEGMENT));
    EXPECT_TRUE(g.Saw(Record::BEGIN_FLUSH));
    EXPECT_TRUE(g.Saw(Record::END_FLUSH));
    EXPECT_EQ(g.Samples().size(), 2u);  // 40 bytes, then the end's 8
    // A failing flush hook is reported and not passed on.
    g.sink->clear();
    testcodec::controls.failBeginFlush = 1;
    EXPECT_EQ(g.source->Pin()->DeliverBeginFlush(), E_FAIL);
    EXPECT_FALSE(g.Saw(Record::BEGIN_FLUSH));
    testcodec::controls.failEndFlush = 1;
    EXPECT_EQ(g.source->Pin()->DeliverEndFlush(), E_FAIL);
  }
  EXPECT_TRUE(debug.contains("FlushStart() failed 80004005"));
  EXPECT_TRUE(debug.contains("FlushEnd() failed 80004005"));
}

// A flush that begins while the output loop runs ends the loop, even when
// the library answers "call again" with nothing until the flush ends: the
// flush's end waits for the streaming thread to leave.
TEST_F(Template, FlushEndsTheOutputLoop) {
  for (const GUID* form : {&CLSID_TestCodecForm1, &CLSID_TestCodecForm2}) {
    testcodec::reset();
    testcodec::controls.idle = 10000;
    Graph g(*form);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    std::thread streaming([&] { g.source->Push(ramp(10, 0), 0, 10000); });
    while (testcodec::idleCalls == 0) std::this_thread::yield();
    ASSERT_EQ(g.source->Pin()->DeliverBeginFlush(), S_OK);
    streaming.join();
    EXPECT_LE(testcodec::idleCallsInFlush.load(), 1);
    ASSERT_EQ(g.source->Pin()->DeliverEndFlush(), S_OK);
  }
}

// Feeds three samples (timed sync point, untimed, timed) and the end.
std::vector<Record> run_form(REFCLSID form, int endOfStreamResult) {
  testcodec::reset();
  testcodec::controls.endOfStreamResult = endOfStreamResult;
  Graph g(form);
  EXPECT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.control->Run(), S_OK);
  IMediaSample* s = nullptr;
  EXPECT_EQ(g.source->Pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  memcpy(p, ramp(700, 1).data(), 700);
  s->SetActualDataLength(700);
  REFERENCE_TIME t0 = 1230000, t1 = 1240000;
  s->SetTime(&t0, &t1);
  s->SetSyncPoint(TRUE);
  EXPECT_EQ(g.source->Pin()->Deliver(s), S_OK);
  s->Release();
  EXPECT_EQ(g.source->Pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
  s->GetPointer(&p);
  memcpy(p, ramp(300, 9).data(), 300);
  s->SetActualDataLength(300);
  EXPECT_EQ(g.source->Pin()->Deliver(s), S_OK);
  s->Release();
  EXPECT_EQ(g.source->Push(ramp(100, 50), 20000000, 20010000), S_OK);
  EXPECT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_TRUE(g.sink->wait_end(5000));
  return g.Samples();
}

TEST_F(Template, BothProcessingFormsGiveTheSameOutput) {
  const auto first = run_form(CLSID_TestCodecForm1, 0);
  const auto second = run_form(CLSID_TestCodecForm2, 0);
  // 700 bytes -> 2800 bytes in 1000-byte calls, 300 -> 1200, 100 -> 400,
  // then the 8-byte end.
  const std::vector<LONG> lengths = {1000, 1000, 800, 1000, 200, 400, 8};
  ASSERT_EQ(first.size(), lengths.size());
  ASSERT_EQ(second.size(), lengths.size());
  for (size_t i = 0; i < lengths.size(); i++) {
    EXPECT_EQ(first[i].length, lengths[i]) << i;
    EXPECT_EQ(first[i].data, second[i].data) << i;
    EXPECT_EQ(first[i].timeValid, second[i].timeValid) << i;
    EXPECT_EQ(first[i].start, second[i].start) << i;
    EXPECT_EQ(first[i].stop, second[i].stop) << i;
    EXPECT_EQ(first[i].sync, second[i].sync) << i;
  }
  // ms x 10000, stop one unit later; sync only with a time; an untimed input
  // gives an untimed output.
  EXPECT_TRUE(first[0].timeValid);
  EXPECT_EQ(first[0].start, 1230000);
  EXPECT_EQ(first[0].stop, 1230001);
  EXPECT_TRUE(first[0].sync);
  EXPECT_FALSE(first[1].timeValid);
  EXPECT_FALSE(first[3].timeValid);
  EXPECT_FALSE(first[3].sync);
  EXPECT_TRUE(first[5].timeValid);
  EXPECT_EQ(first[5].start, 20000000);
  EXPECT_FALSE(first[5].sync);
  // Through an output queue (delivery on the queue's thread): the same.
  const auto queued = run_form(CLSID_TestCodecQueued, 0);
  ASSERT_EQ(queued.size(), lengths.size());
  for (size_t i = 0; i < lengths.size(); i++) {
    EXPECT_EQ(queued[i].data, first[i].data) << i;
    EXPECT_EQ(queued[i].timeValid, first[i].timeValid) << i;
    if (first[i].timeValid) {
      EXPECT_EQ(queued[i].start, first[i].start) << i;
    }
  }
  // An end of stream the codec refuses is not drained.
  EXPECT_EQ(run_form(CLSID_TestCodecForm1, 1).size(), lengths.size() - 1);
  EXPECT_EQ(run_form(CLSID_TestCodecForm2, 1).size(), lengths.size() - 1);
}

}  // namespace
