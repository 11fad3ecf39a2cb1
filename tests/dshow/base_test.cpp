// The base classes' behaviours that filters rely on, each shown on small
// in-process filters: Receive by state, GetBuffer woken by Decommit, the
// output queue's order and flush in every mode, in-band type changes,
// aggregation, and a seek through a WAV parser.
#include <thread>

#include "host/builtin/asyncreader.h"
#include "host/host.h"
#include "dshow/streams.h"
#include "testhost.h"
#include "tests/dshow/support.h"

// Checks return codes and recorded calls where pins, allocators, queues and worker threads meet.
// Several tests build a Pair, which joins a PushSource to a CaptureSink in a filter graph; the
// test pushes samples, or calls the sink's pin itself, and then compares results with the sink's
// records. A push succeeds only with the source paused, for its allocator, and the sink paused,
// for Receive. The allocator, media type and aggregation tests need no graph and watch reference
// or object counts instead. The seek test builds a longer graph around a parser that it registers
// first.
KIT_GUID(CLSID_TestWavParser, 0x8e0f4c1a, 0x2b6d, 0x4e7f, 0x9a, 0x10, 0x3c, 0x5d, 0x7e, 0x9f, 0x1b, 0x21);

namespace {

using dstest::CaptureSink;
using dstest::make_filter;
using dstest::PushSource;
using dstest::Record;
using kit_test::HostTest;

// Two results differ only in the first format byte, so the tag alone decides whether only_tag0
// takes the type.
CMediaType text_type(BYTE tag = 0) {
  CMediaType mt(&MEDIATYPE_Text);
  mt.SetSubtype(&GUID_NULL);
  mt.SetFormatType(&FORMAT_None);
  BYTE format[4] = {tag, 1, 2, 3};
  mt.SetFormat(format, sizeof format);
  return mt;
}

// A source and a sink connected in a graph (which receives their events).
struct Pair {
  IGraphBuilder* graph = nullptr;
  IMediaEventEx* events = nullptr;
  // Both filters are held by a reference of the Pair's own beside the graph's, so the raw pointers
  // stay usable until the destructor's last two lines.
  PushSource* source;
  CaptureSink* sink;
  explicit Pair(bool (*accept)(const CMediaType*) = nullptr) {
    kit::dshow::install();
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    source = make_filter<PushSource>(std::vector<CMediaType>{text_type()});
    sink = make_filter<CaptureSink>(accept);
    graph->AddFilter(source, L"source");
    graph->AddFilter(sink, L"sink");
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(graph->ConnectDirect(source->Pin(), sink->Pin(), nullptr), S_OK);
  }
  ~Pair() {
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    // Tests pause the filters directly and may end with them still paused, so the graph is stopped
    // before any reference is dropped.
    control->Stop();
    control->Release();
    events->Release();
    graph->Release();
    source->Release();
    sink->Release();
  }
  // Does not wait: with a timeout of 0 an event must already be queued, otherwise the result is
  // -1.
  LONG next_event() {
    LONG code = 0;
    LONG_PTR p1, p2;
    return events->GetEvent(&code, &p1, &p2, 0) == S_OK ? code : -1;
  }
};

TEST_F(HostTest, ReceiveAnswersByStateFlushAndError) {
  Pair p;
  std::vector<BYTE> bytes(100, 7);
  // Stopped: the allocator is not committed and the pin refuses.
  EXPECT_EQ(p.source->Push(bytes, 0, 1), VFW_E_NOT_COMMITTED);
  // While stopped, the connection's own allocator hands out nothing. A separate one supplies a
  // real sample, so that Receive can be called on the pin in each state.
  HRESULT hr = S_OK;
  CMemAllocator* own = new CMemAllocator(L"test", nullptr, &hr);
  IMemAllocator* allocator = nullptr;
  // A new base-class object starts with a count of zero. This query takes the first reference, and
  // the Release at the end of the test gives it back.
  own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  ALLOCATOR_PROPERTIES props{1, 256, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(p.sink->Pin()->Receive(sample), VFW_E_WRONG_STATE);

  // Only the sink is paused. The sample goes straight to its pin, so the source's state plays no
  // part from here on.
  ASSERT_EQ(p.sink->Pause(), S_OK);
  EXPECT_EQ(p.sink->Pin()->Receive(sample), S_OK);
  // A flushing pin answers S_FALSE, which is a success code, so a check with FAILED would not
  // notice the refusal. EndFlush alone makes the pin accept again, with no stop in between.
  p.sink->Pin()->BeginFlush();
  EXPECT_EQ(p.sink->Pin()->Receive(sample), S_FALSE);
  p.sink->Pin()->EndFlush();
  EXPECT_EQ(p.sink->Pin()->Receive(sample), S_OK);
  p.sink->Stop();
  sample->Release();
  allocator->Decommit();
  allocator->Release();
}

// Opens the allocator's semaphore to the test.
class OpenAllocator : public CMemAllocator {
 public:
  OpenAllocator(HRESULT* phr) : CMemAllocator(L"open", nullptr, phr) {}
  HANDLE Semaphore() const { return m_hSem; }
  LONG Waiting() const { return m_lWaiting; }
  // Counts the samples on the free list, not those allocated: with one buffer it is 0 while the
  // sample is out and 1 once it is back.
  int FreeCount() const { return m_lFree.GetCount(); }
};

TEST(BaseClasses, GetBufferWaitsAndIsWokenByDecommit) {
  HRESULT hr = S_OK;
  auto* own = new OpenAllocator(&hr);
  IMemAllocator* allocator = nullptr;
  own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  // One buffer, so a second GetBuffer has to wait. The alignment of 3 is refused because it is not
  // a power of two; 4 passes below.
  ALLOCATOR_PROPERTIES props{1, 64, 3, 0}, actual{};
  EXPECT_EQ(allocator->SetProperties(&props, &actual), VFW_E_BADALIGN);
  props.cbAlign = 4;
  ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  IMediaSample* none = nullptr;
  // With AM_GBF_NOWAIT an empty free list gives VFW_E_TIMEOUT at once instead of blocking this
  // thread, which itself holds the only sample.
  EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  // Resizing with a sample out is refused.
  EXPECT_EQ(allocator->SetProperties(&props, &actual), VFW_E_ALREADY_COMMITTED);

  // Starts as S_OK so that the later check can pass only if the thread stored its own result.
  // Reading it is free of a race because join comes first.
  HRESULT waited = S_OK;
  // The loop after the thread's start holds the test back until the thread is blocked on the
  // semaphore. Decommit is then tested as a wake-up, not as the refusal of a GetBuffer that came
  // too late.
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    waited = allocator->GetBuffer(&s, nullptr, nullptr, 0);
  });
  while (kit::waiting_threads(own->Semaphore()) == 0) Sleep(1);
  EXPECT_EQ(own->Waiting(), 1);
  // Decommit succeeds although a sample is still out; it does not wait for that sample to return.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  // The sample still out comes back to a decommitted allocator.
  EXPECT_EQ(own->FreeCount(), 0);
  held->Release();
  EXPECT_EQ(own->FreeCount(), 1);
  // A sample that is out keeps its allocator alive by a reference. A result of zero shows that
  // neither the returned sample nor the woken waiter left one behind.
  EXPECT_EQ(allocator->Release(), 0u);
}

// Runs one script through direct and threaded delivery, single samples and batches, and expects
// the same order from all of them. With exact batches of 4, ten samples go out as 4 and 4 and
// leave 2 waiting; with batches of 3 one is left. SendAnyway pushes out that remainder.
TEST_F(HostTest, OutputQueueKeepsOrderAndFlushesInEveryMode) {
  struct Mode {
    BOOL queue;
    LONG batch;
    BOOL exact;
    bool flushingOpt;
  } modes[] = {{FALSE, 1, FALSE, false},
               {TRUE, 1, FALSE, false},
               {TRUE, 4, FALSE, true},
               {TRUE, 4, TRUE, false},
               {FALSE, 3, TRUE, false}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << "queue " << m.queue << " batch " << m.batch << " exact " << m.exact);
    Pair p;
    // Pausing the source commits the allocator that GetDeliveryBuffer draws from; pausing the sink
    // lets its pin accept what the queue delivers.
    ASSERT_EQ(p.source->Pause(), S_OK);
    ASSERT_EQ(p.sink->Pause(), S_OK);
    HRESULT hr = S_OK;
    {
      // The queue lives in an inner scope, so it is destroyed, with its thread if it has one,
      // before the filters are stopped.
      COutputQueue q(p.sink->Pin(), &hr, FALSE, m.queue, m.batch, m.exact, 10, THREAD_PRIORITY_NORMAL, m.flushingOpt);
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(q.IsQueued(), m.queue);
      // Marks sample i by its single byte and by the times i to i + 1. A failed ASSERT in here
      // leaves only the lambda, not the test.
      auto push = [&](int i) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(p.source->Pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* data;
        s->GetPointer(&data);
        data[0] = static_cast<BYTE>(i);
        s->SetActualDataLength(1);
        REFERENCE_TIME t0 = i, t1 = i + 1;
        s->SetTime(&t0, &t1);
        q.Receive(s);  // the queue takes the reference
      };
      q.NewSegment(0, 100, 1.0);
      for (int i = 0; i < 10; i++) push(i);
      // Needed for the exact modes, where a batch that is not full would otherwise be held back.
      // The loop below then waits for a queue thread to finish before the records are read.
      q.SendAnyway();
      q.EOS();
      while (!q.IsIdle()) Sleep(1);
      auto r = p.sink->records();
      // One segment, ten samples and one end of stream make 12, so sample i is found at index i +
      // 1.
      ASSERT_EQ(r.size(), 12u);
      EXPECT_EQ(r[0].kind, Record::NEW_SEGMENT);
      for (int i = 0; i < 10; i++) {
        EXPECT_EQ(r[static_cast<size_t>(i) + 1].kind, Record::SAMPLE);
        EXPECT_EQ(r[static_cast<size_t>(i) + 1].data[0], i);
      }
      EXPECT_EQ(r[11].kind, Record::END_OF_STREAM);

      // A flush: what was queued before it never arrives, what follows does.
      p.sink->clear();
      q.BeginFlush();
      // Pushed between BeginFlush and EndFlush, so the queue has to drop it and still release the
      // reference it was given.
      push(50);
      q.EndFlush();
      push(60);
      q.SendAnyway();
      while (!q.IsIdle()) Sleep(1);
      r = p.sink->records();
      // A lower bound: the checks fix the first two records, the last one and the absence of 50,
      // not what else may lie between.
      ASSERT_GE(r.size(), 3u);
      EXPECT_EQ(r[0].kind, Record::BEGIN_FLUSH);
      EXPECT_EQ(r[1].kind, Record::END_FLUSH);
      EXPECT_EQ(r.back().kind, Record::SAMPLE);
      EXPECT_EQ(r.back().data[0], 60);
      for (auto& rec : r) {
        if (rec.kind == Record::SAMPLE) {
          EXPECT_NE(rec.data[0], 50);
        }
      }
    }
    p.sink->Stop();
    p.source->Stop();
  }
}

// The length is tested first, so the format block is read only when it has its four bytes.
// text_type(0) passes and text_type(9) does not.
bool only_tag0(const CMediaType* mt) { return mt->cbFormat == 4 && mt->pbFormat[0] == 0; }

TEST_F(HostTest, InBandTypeChangeAcceptedOrStopsTheStream) {
  Pair p(only_tag0);
  ASSERT_EQ(p.source->Pause(), S_OK);
  ASSERT_EQ(p.sink->Pause(), S_OK);
  std::vector<BYTE> bytes(8, 1);
  CMediaType same = text_type(0), other = text_type(9);
  // The attached type equals the connected one, yet the sample still counts as carrying a type
  // change, as the sink's record shows.
  EXPECT_EQ(p.source->Push(bytes, 0, 1, false, &same), S_OK);
  auto r = p.sink->records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].typeChanged);
  // Refused: end of stream, EC_ERRORABORT, and every later sample fails
  // until the pin is stopped.
  EXPECT_EQ(p.source->Push(bytes, 1, 2, false, &other), VFW_E_INVALIDMEDIATYPE);
  // next_event does not wait, so the event has to be in the graph's queue by the time the refused
  // Push returns.
  EXPECT_EQ(p.next_event(), EC_ERRORABORT);
  EXPECT_EQ(p.source->Push(bytes, 2, 3), VFW_E_RUNTIME_ERROR);
  // Stopping the sink clears the error it had latched. The source is stopped and paused again as
  // well, and the last push, with no type attached, goes through.
  p.sink->Stop();
  p.source->Stop();
  ASSERT_EQ(p.source->Pause(), S_OK);
  ASSERT_EQ(p.sink->Pause(), S_OK);
  EXPECT_EQ(p.source->Push(bytes, 3, 4), S_OK);
}

TEST_F(HostTest, ConnectionAgreesOnATypeAndChecksDirection) {
  Pair p;
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(p.sink->Pin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(mt.majortype == MEDIATYPE_Text);
  // ConnectionMediaType fills in a copy with a format block of its own, which the caller has to
  // free.
  FreeMediaType(mt);
  IPin* peer = nullptr;
  ASSERT_EQ(p.source->Pin()->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(p.sink->Pin()));
  peer->Release();
  // Already connected; not while running; direction.
  EXPECT_EQ(p.source->Pin()->Connect(p.sink->Pin(), nullptr), VFW_E_ALREADY_CONNECTED);
  p.source->Pause();
  EXPECT_EQ(p.source->Pin()->Disconnect(), VFW_E_NOT_STOPPED);
  p.source->Stop();
  // Disconnect acts on one pin only, so both ends are called. The second call on the sink's pin
  // finds nothing to undo and answers S_FALSE, not an error.
  EXPECT_EQ(p.source->Pin()->Disconnect(), S_OK);
  EXPECT_EQ(p.sink->Pin()->Disconnect(), S_OK);
  EXPECT_EQ(p.sink->Pin()->Disconnect(), S_FALSE);
  EXPECT_EQ(p.sink->Pin()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  // Another output pin, tried after the disconnect so that the direction is the only thing wrong
  // with the connection.
  PushSource* other = make_filter<PushSource>(std::vector<CMediaType>{text_type()});
  EXPECT_EQ(p.source->Pin()->Connect(other->Pin(), nullptr), VFW_E_INVALID_DIRECTION);
  other->Release();
  // A type the sink refuses is not agreed on.
  CMediaType audio(&MEDIATYPE_Audio);
  // S_FALSE means no but passes SUCCEEDED, so callers have to compare the answer with S_OK.
  EXPECT_EQ(p.source->Pin()->QueryAccept(&audio), S_FALSE);
  // Partly given: no proposed type matches it; fully given: refused.
  EXPECT_EQ(p.source->Pin()->Connect(p.sink->Pin(), &audio), VFW_E_NO_ACCEPTABLE_TYPES);
  // The major type alone counts as partly given. Setting the format type makes it fully given,
  // although the subtype is still GUID_NULL, and the pins then try this type and no other.
  audio.SetFormatType(&FORMAT_WaveFormatEx);
  EXPECT_EQ(p.source->Pin()->Connect(p.sink->Pin(), &audio), VFW_E_TYPE_NOT_ACCEPTED);
  // The refused attempts must leave both pins unconnected, or this connection would fail.
  EXPECT_EQ(p.source->Pin()->Connect(p.sink->Pin(), nullptr), S_OK);
}

TEST(BaseClasses, MediaTypeOwnsItsFormatBlock) {
  // The inner scope ends before the count is compared, so the destructors of a and b have freed
  // their blocks by then.
  long before = kit::com::task_mem_outstanding();
  {
    CMediaType a(&MEDIATYPE_Audio);
    BYTE* f = a.AllocFormatBuffer(18);
    ASSERT_NE(f, nullptr);
    memset(f, 5, 18);
    // The copy is deep: equal in content but with a block of its own, so each object can free its
    // block without touching the other's.
    CMediaType b(a);
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.Format(), b.Format());
    // Growing from 18 to 20 bytes keeps the old content: index 17, the last old byte, is still 5.
    // The changed length alone makes the two types unequal.
    b.ReallocFormatBuffer(20);
    EXPECT_EQ(b.FormatLength(), 20u);
    EXPECT_EQ(b.Format()[17], 5);
    EXPECT_FALSE(a == b);
    AM_MEDIA_TYPE* c = CreateMediaType(&a);
    EXPECT_EQ(c->cbFormat, 18u);
    DeleteMediaType(c);
    // A length without a block copies no bytes.
    AM_MEDIA_TYPE broken{};
    broken.cbFormat = 100;
    AM_MEDIA_TYPE copy{};
    EXPECT_EQ(CopyMediaType(&copy, &broken), S_OK);
    EXPECT_EQ(copy.cbFormat, 0u);
  }
  EXPECT_EQ(kit::com::task_mem_outstanding(), before);
}

// An object that aggregates a CUnknown: the inner object's interfaces
// answer through the outer one.
struct Outer : IUnknown {
  // One reference stands for the test itself. The object lives on the stack, so Release only
  // counts down and deletes nothing.
  LONG refs = 1;
  IUnknown* inner = nullptr;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered here and not by the inner object, because COM identity requires the
    // same IUnknown pointer whichever interface is asked.
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
};

TEST(BaseClasses, AggregatedObjectDelegatesToItsOwner) {
  Outer outer;
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator(L"inner", &outer, &hr);
  EXPECT_EQ(allocator->GetOwner(), &outer);
  // Must be the non-delegating IUnknown. The delegating one sends its queries back to the owner,
  // and the two would call each other without end.
  outer.inner = allocator->NonDelegatingUnknown();
  // The inner object's own lifetime count, apart from the owner's: it goes from 0 to 1 here, and
  // NonDelegatingRelease below destroys the object.
  allocator->NonDelegatingAddRef();
  IMemAllocator* a = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // counted on the owner
  IUnknown* back = nullptr;
  // Asked through the inner interface, the query comes back to the owner. Its count goes from 2 to
  // 3 and falls to 1 after the two releases.
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
  EXPECT_EQ(back, &outer);
  back->Release();
  a->Release();
  EXPECT_EQ(outer.refs, 1);
  LONG objects = CBaseObject::ObjectsActive();
  allocator->NonDelegatingRelease();
  EXPECT_EQ(CBaseObject::ObjectsActive(), objects - 1);
}

TEST_F(HostTest, SeekFlushesStartsANewSegmentAndMarksADiscontinuity) {
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_wavparser").c_str()), S_OK);
  std::vector<BYTE> wav = dstest::read_file(dstest::data_file("dshow/stereo.wav"));
  // A 44-byte header and 88200 bytes of sound. At 176400 bytes a second (44100 Hz, 16-bit stereo)
  // that is 0.5 s, the 5000000 units of 100 ns expected as duration below.
  ASSERT_EQ(wav.size(), 88244u);

  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  HRESULT hr = S_OK;
  auto* reader = make_filter<kit::dshow::AsyncReaderFilter>(
      nullptr, &hr, std::make_unique<kit::dshow::MemoryStream>(wav), MEDIASUBTYPE_WAVE);
  IBaseFilter* parser = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWavParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&parser)),
            S_OK);
  CaptureSink* sink = make_filter<CaptureSink>();
  graph->AddFilter(reader, L"reader");
  graph->AddFilter(parser, L"parser");
  graph->AddFilter(sink, L"sink");
  IPin *readerOut = nullptr, *parserIn = nullptr, *parserOut = nullptr;
  reader->FindPin(L"Output", &readerOut);
  parser->FindPin(L"Input", &parserIn);
  parser->FindPin(L"Output", &parserOut);
  // ConnectDirect joins exactly these two pins and puts no other filter between them, so the
  // records come from this parser alone.
  ASSERT_EQ(graph->ConnectDirect(readerOut, parserIn, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(parserOut, sink->Pin(), nullptr), S_OK);

  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 5000000);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sink->wait_end(5000));
  auto r = sink->records();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0].kind, Record::NEW_SEGMENT);
  EXPECT_TRUE(r[1].discontinuity);
  std::vector<BYTE> all;
  for (auto& rec : r)
    if (rec.kind == Record::SAMPLE) all.insert(all.end(), rec.data.begin(), rec.data.end());
  // The four-iterator form of equal also fails when the lengths differ; the size check after it
  // shows both numbers.
  EXPECT_TRUE(std::equal(all.begin(), all.end(), wav.begin() + 44, wav.end()));
  EXPECT_EQ(all.size(), wav.size() - 44);

  // Cleared before the seek, because the flush records have to be the first ones in the list
  // examined below.
  sink->clear();
  LONGLONG target = 2500000;  // 0.25 s
  // Only the start moves. AM_SEEKING_NoPositioning leaves the stop position alone, which is why
  // its pointer may be null.
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(sink->wait_end(5000));
  r = sink->records();
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[0].kind, Record::BEGIN_FLUSH);
  EXPECT_EQ(r[1].kind, Record::END_FLUSH);
  EXPECT_EQ(r[2].kind, Record::NEW_SEGMENT);
  EXPECT_EQ(r[2].start, 2500000);
  ASSERT_EQ(r[3].kind, Record::SAMPLE);
  EXPECT_TRUE(r[3].discontinuity);
  EXPECT_EQ(r[3].start, 0);  // stream time restarts with the segment
  // The record after the first sample may be another sample or the end of stream. If it is a
  // sample it must not be marked, since only the first one after the seek follows a gap.
  EXPECT_FALSE(r[4].kind == Record::SAMPLE && r[4].discontinuity);
  all.clear();
  for (auto& rec : r)
    if (rec.kind == Record::SAMPLE) all.insert(all.end(), rec.data.begin(), rec.data.end());
  // 0.25 s at 176400 bytes a second is 44100 bytes. The data resumes at offset 44144 and leaves
  // 88244 - 44144 = 44100 bytes to compare.
  size_t from = 44 + 44100;  // 0.25 s of 16-bit stereo
  ASSERT_EQ(all.size(), wav.size() - from);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), wav.begin() + static_cast<long>(from)));

  // A pass-through over the sink's input pin answers with the parser's
  // seeking; its IMediaPosition side finds no peer answering that.
  HRESULT phr = S_OK;
  // The sink's pin is connected to the parser's output, so the object finds the seeking interface
  // by going from that pin to its peer.
  auto* pass = new CPosPassThru(L"pass", nullptr, &phr, sink->Pin());
  pass->NonDelegatingAddRef();
  IMediaSeeking* passSeeking = nullptr;
  ASSERT_EQ(pass->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&passSeeking)), S_OK);
  LONGLONG passed = 0;
  EXPECT_EQ(passSeeking->GetDuration(&passed), S_OK);
  EXPECT_EQ(passed, 5000000);
  EXPECT_EQ(passSeeking->SetRate(0.0), E_INVALIDARG);
  REFTIME seconds = 0;
  EXPECT_EQ(pass->get_Duration(&seconds), E_NOTIMPL);
  passSeeking->Release();
  pass->NonDelegatingRelease();

  // Stopped while the pins and filters are still referenced, so that streaming has ended before
  // they are let go.
  control->Stop();
  readerOut->Release();
  parserIn->Release();
  parserOut->Release();
  control->Release();
  seeking->Release();
  graph->Release();
  parser->Release();
  reader->Release();
  sink->Release();
}

TEST(BaseClasses, AsyncReaderBoundsAndAlignment) {
  std::vector<BYTE> data(1000);
  // Byte i holds i modulo 256, so a byte tells its position: the one at 999 reads 231.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<BYTE>(i);
  HRESULT hr = S_OK;
  auto stream = std::make_unique<kit::dshow::MemoryStream>(data);
  // The reader takes ownership of the stream. This plain pointer serves to change the stream later
  // and is valid only while the reader lives.
  kit::dshow::MemoryStream* memory = stream.get();
  auto* reader = make_filter<kit::dshow::AsyncReaderFilter>(nullptr, &hr, std::move(stream), GUID_NULL);
  IPin* out = nullptr;
  ASSERT_EQ(reader->FindPin(L"Output", &out), S_OK);
  IAsyncReader* async = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);

  BYTE buf[64];
  EXPECT_EQ(async->SyncRead(10, 4, buf), S_OK);
  EXPECT_EQ(buf[0], 10);
  // Only ten of the twenty bytes exist, 990 to 999. They are delivered, with S_FALSE to report the
  // short read.
  EXPECT_EQ(async->SyncRead(990, 20, buf), S_FALSE);  // past the end
  EXPECT_EQ(buf[9], static_cast<BYTE>(999));
  EXPECT_EQ(async->SyncRead(-1, 4, buf), E_INVALIDARG);

  ALLOCATOR_PROPERTIES props{2, 64, 16, 0};
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(async->RequestAllocator(nullptr, &props, &allocator), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  // The allocator's alignment of 16 governs both position and length. 976 is 61 * 16 and leaves 24
  // of the 1000 bytes; 8 is a bad start, 40 a bad length. 992 is 62 * 16 and leaves 8. Running
  // past the end shortens an aligned read but does not make it fail.
  struct Case {
    LONGLONG pos, len;
    HRESULT want;
    LONG actual;
  } cases[] = {{0, 64, S_OK, 64},
               {976, 64, S_FALSE, 24},
               {8, 64, VFW_E_BADALIGN, -1},
               {16, 40, VFW_E_BADALIGN, -1},
               {992, 16, S_OK, 8 /* S_FALSE below */}};
  for (auto& c : cases) {
    // IAsyncReader carries byte positions in the sample's times, multiplied by UNITS, so position
    // 16 is passed as 160000000.
    REFERENCE_TIME t0 = c.pos * UNITS, t1 = (c.pos + c.len) * UNITS;
    s->SetTime(&t0, &t1);
    HRESULT got = async->SyncReadAligned(s);
    if (c.pos == 992) {
      EXPECT_EQ(got, S_FALSE);
      EXPECT_EQ(s->GetActualDataLength(), 8);
      continue;
    }
    EXPECT_EQ(got, c.want) << c.pos << "+" << c.len;
    // -1 marks a refused read, after which the sample's length is not checked.
    if (c.actual >= 0) {
      EXPECT_EQ(s->GetActualDataLength(), c.actual);
    }
  }
  // Requests complete through WaitForNext; a flush returns them.
  REFERENCE_TIME t0 = 64 * UNITS, t1 = 128 * UNITS;
  s->SetTime(&t0, &t1);
  ASSERT_EQ(async->Request(s, 42), S_OK);
  IMediaSample* back = nullptr;
  DWORD_PTR user = 0;
  // With a zero timeout this passes only if the request has already completed. The 42 given to
  // Request comes back to tell which request it was.
  EXPECT_EQ(async->WaitForNext(0, &back, &user), S_OK);
  EXPECT_EQ(back, s);
  EXPECT_EQ(user, 42u);
  EXPECT_EQ(async->WaitForNext(0, &back, &user), VFW_E_TIMEOUT);
  async->BeginFlush();
  EXPECT_EQ(async->Request(s, 1), VFW_E_WRONG_STATE);
  // Even an infinite wait must return during a flush; otherwise a thread waiting for data could
  // not be stopped.
  EXPECT_EQ(async->WaitForNext(INFINITE, &back, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(back, nullptr);
  async->EndFlush();

  // Data still arriving: the length says so and reads stop there.
  memory->SetAvailable(500);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(async->Length(&total, &available), VFW_S_ESTIMATED);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(available, 500);
  EXPECT_EQ(async->SyncRead(496, 8, buf), S_FALSE);

  s->Release();
  allocator->Decommit();
  allocator->Release();
  async->Release();
  out->Release();
  reader->Release();
}

// A worker that polls: CheckRequest sees a request without taking it, so
// the worker can leave its loop and answer the request with GetRequest.
TEST(BaseClasses, WorkerPollsARequestWithoutTakingIt) {
  struct Worker : CAMThread {
    DWORD ThreadProc() override {
      for (;;) {
        DWORD request = GetRequest();
        // Reply releases the caller blocked in CallWorker, so it has to come before the return for
        // request 2, or that caller would wait for ever.
        Reply(request + 100);
        if (request == 2) return 0;
        DWORD seen = 0;
        while (!CheckRequest(&seen)) Sleep(1);  // busy until asked again
        // For request 2 the poll stores 2 here, and GetRequest at the top of the loop then returns
        // the same 2. Had CheckRequest taken the request, GetRequest would block and CallWorker
        // would never get its 102.
        polled = seen;
      }
    }
    DWORD polled = 0;
  } w;
  ASSERT_TRUE(w.Create());
  EXPECT_EQ(w.CallWorker(1), 101u);
  EXPECT_EQ(w.CallWorker(2), 102u);  // seen by the poll, then taken
  // Waits for the thread to end, so polled can be read without a lock.
  w.Close();
  EXPECT_EQ(w.polled, 2u);
}

}  // namespace
