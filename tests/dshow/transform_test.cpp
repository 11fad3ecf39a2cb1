// CTransformFilter: samples copied through with their times and flags,
// quality messages to AlterQuality (or upstream), and the stop order that
// lets a sample in progress finish before StopStreaming.
#include <atomic>
#include <thread>

#include "host/host.h"
#include "dshow/streams.h"
#include "testhost.h"
#include "tests/dshow/support.h"

namespace {

using dstest::CaptureSink;
using dstest::make_filter;
using dstest::PushSource;
using dstest::Record;
using kit_test::HostTest;

KIT_GUID(CLSID_TestCopy, 0x5a1c7e50, 0x9d42, 0x4b8a, 0xb6, 0xe1, 0x0f, 0x2c, 0x4d, 0x6e, 0x8a, 0x13);

// Copies text samples and logs the order of its calls. The gate is open at first; a test that
// resets it holds Transform between its two log entries, with the sample still in progress.
class Copy : public CTransformFilter {
 public:
  Copy() : CTransformFilter(L"Copy", nullptr, CLSID_TestCopy) { m_gate = CreateEventW(nullptr, TRUE, TRUE, nullptr); }
  ~Copy() override { CloseHandle(m_gate); }
  HRESULT CheckInputType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Text ? S_OK : S_FALSE; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // Only the major types are compared, since the output type differs from the input in its
    // format type.
    return in->majortype == out->majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 2;
    props->cbBuffer = 4096;
    props->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    // The one output type is the input's with FORMAT_None in place of its format type. A sink can
    // therefore tell a copied stream from the source's own, which
    // ConnectPutsAFilterOfTheGraphBetween relies on.
    mt->SetFormatType(&FORMAT_None);
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    log("transform");
    WaitForSingleObject(m_gate, INFINITE);
    BYTE *a, *b;
    in->GetPointer(&a);
    out->GetPointer(&b);
    LONG n = in->GetActualDataLength();
    memcpy(b, a, static_cast<size_t>(n));
    out->SetActualDataLength(n);
    log("transform done");
    // S_FALSE makes the base class release the output undelivered and still answer S_OK upstream.
    // The first byte decides, so a sample must hold at least one.
    return a[0] == 0xFF ? S_FALSE : S_OK;  // 0xFF: drop this one
  }
  HRESULT StopStreaming() override {
    log("stop streaming");
    return S_OK;
  }
  HRESULT AlterQuality(Quality q) override {
    m_quality = q;
    // S_FALSE tells the output pin the message was not handled, and it passes it on through the
    // input pin.
    return m_passQuality ? S_FALSE : S_OK;
  }
  void log(const char* what) {
    std::lock_guard<std::mutex> lock(m_logLock);
    m_log.push_back(what);
  }
  std::vector<std::string> m_log;
  std::mutex m_logLock;
  HANDLE m_gate;
  Quality m_quality{};
  bool m_passQuality = false;
};

// A graph of source, copy and sink, connected but stopped. Each filter holds one reference from
// make_filter besides the graph's own.
struct Chain {
  IGraphBuilder* graph = nullptr;
  PushSource* source;
  Copy* copy;
  CaptureSink* sink;
  Chain() {
    kit::dshow::install();
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    CMediaType text(&MEDIATYPE_Text);
    text.SetFormatType(&FORMAT_None);
    source = make_filter<PushSource>(std::vector<CMediaType>{text});
    copy = make_filter<Copy>();
    sink = make_filter<CaptureSink>();
    graph->AddFilter(source, L"source");
    graph->AddFilter(copy, L"copy");
    graph->AddFilter(sink, L"sink");
    // EXPECT, since ASSERT contains a return that a constructor cannot take; tests that depend on
    // the connection assert it themselves.
    EXPECT_EQ(graph->ConnectDirect(source->Pin(), copy->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(copy->GetPin(1), sink->Pin(), nullptr), S_OK);
  }
  ~Chain() {
    // The graph goes first, while the test's references still keep the filters alive for it to let
    // go of.
    graph->Release();
    source->Release();
    copy->Release();
    sink->Release();
  }
  // The pointer is borrowed: callers use it at once and do not release it.
  IMediaControl* control() {
    IMediaControl* c = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&c));
    c->Release();  // the graph outlives the use
    return c;
  }
};

TEST_F(HostTest, TransformCopiesSamplesWithTimesAndSkipsDropped) {
  Chain c;
  ASSERT_TRUE(c.copy->GetPin(0)->IsConnected());
  ASSERT_TRUE(c.copy->GetPin(1)->IsConnected());
  // Pausing is enough to commit the allocators and let samples through, as the capture pin does
  // not block in the paused state.
  ASSERT_EQ(c.control()->Pause(), S_OK);
  // Delivery runs on this thread right through to the sink, so records() needs no waiting
  // afterwards.
  EXPECT_EQ(c.source->Push({1, 2, 3}, 100, 200, true), S_OK);
  EXPECT_EQ(c.source->Push({0xFF, 0}, 200, 300), S_OK);  // dropped by the transform
  EXPECT_EQ(c.source->Push({4, 5}, 300, 400), S_OK);
  auto r = c.sink->records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(r[0].start, 100);
  EXPECT_EQ(r[0].stop, 200);
  EXPECT_TRUE(r[0].discontinuity);
  EXPECT_EQ(r[1].data, (std::vector<BYTE>{4, 5}));
  EXPECT_EQ(r[1].start, 300);
  // The drop leaves no mark on the next sample: it was pushed without the discontinuity flag and
  // arrives without it.
  EXPECT_FALSE(r[1].discontinuity);
  // A dropped sample tells the graph once that quality changed.
  IMediaEventEx* events = nullptr;
  c.graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  LONG code;
  LONG_PTR p1, p2;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_QUALITY_CHANGE);
  // With a time-out of 0, E_ABORT means the queue is empty, so no second event was sent.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  events->Release();
  EXPECT_EQ(c.control()->Stop(), S_OK);
}

bool only_copied(const CMediaType* mt) { return mt->formattype == FORMAT_None; }

TEST_F(HostTest, ConnectPutsAFilterOfTheGraphBetween) {
  kit::dshow::install();
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  // The sink takes only what the copy filter offers (format type
  // FORMAT_None), not the source's type: the copy goes in between.
  CMediaType text(&MEDIATYPE_Text);
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{text});
  Copy* copy = make_filter<Copy>();
  CaptureSink* sink = make_filter<CaptureSink>(only_copied);
  graph->AddFilter(source, L"source");
  graph->AddFilter(sink, L"sink");
  // Fails while the copy is not in the graph, which shows that the success below is not a direct
  // connection.
  EXPECT_EQ(graph->Connect(source->Pin(), sink->Pin()), VFW_E_CANNOT_CONNECT);
  graph->AddFilter(copy, L"copy");
  EXPECT_EQ(graph->Connect(source->Pin(), sink->Pin()), S_OK);
  EXPECT_TRUE(copy->GetPin(0)->IsConnected());
  EXPECT_TRUE(copy->GetPin(1)->IsConnected());
  graph->Release();
  source->Release();
  copy->Release();
  sink->Release();
}

bool refuse_all(const CMediaType*) { return false; }

TEST_F(HostTest, RenderStopsAndLeavesNothingConnectedWhenNoChainEnds) {
  kit::dshow::install();
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  CMediaType text(&MEDIATYPE_Text);
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{text});
  CaptureSink* sink = make_filter<CaptureSink>(refuse_all);
  graph->AddFilter(source, L"source");
  graph->AddFilter(sink, L"sink");
  // Twelve copy filters that could chain for ever: each class once per chain.
  std::vector<Copy*> copies;
  for (int i = 0; i < 12; i++) {
    copies.push_back(make_filter<Copy>());
    // Each copy accepts what another one offers, as only the major type counts, so the search has
    // no mismatch of types to end it.
    graph->AddFilter(copies.back(), nullptr);
  }
  EXPECT_EQ(graph->Render(source->Pin()), VFW_E_CANNOT_RENDER);
  EXPECT_FALSE(source->Pin()->IsConnected());
  // Pins joined while a chain was being tried must be parted again when it leads nowhere.
  for (Copy* c : copies) {
    EXPECT_FALSE(c->GetPin(0)->IsConnected());
    EXPECT_FALSE(c->GetPin(1)->IsConnected());
  }
  graph->Release();
  for (Copy* c : copies) c->Release();
  source->Release();
  sink->Release();
}

TEST_F(HostTest, QualityNoticeGoesToAlterQuality) {
  Chain c;
  IQualityControl* qc = nullptr;
  // Asked of the output pin, where a downstream filter sends its quality messages.
  ASSERT_EQ(c.copy->GetPin(1)->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc)), S_OK);
  // A proportion of 800 in 1000 and a lateness of 250000 units of 100 ns, which is 25 ms.
  Quality late{Flood, 800, 250000, 1000};
  EXPECT_EQ(qc->Notify(c.sink, late), S_OK);
  EXPECT_EQ(c.copy->m_quality.Late, 250000);
  EXPECT_EQ(c.copy->m_quality.Proportion, 800);
  // Not handled here: passed upstream, where the push source has no answer.
  c.copy->m_passQuality = true;
  EXPECT_EQ(qc->Notify(c.sink, late), E_NOTIMPL);
  qc->Release();
}

TEST_F(HostTest, StopWaitsForTheSampleInProgressBeforeStopStreaming) {
  Chain c;
  ASSERT_EQ(c.control()->Pause(), S_OK);
  // Closed before the push, so the sample is sure to be caught inside Transform.
  ResetEvent(c.copy->m_gate);
  std::thread pusher([&] { c.source->Push({1}, 0, 1); });
  while (c.copy->m_log.empty()) Sleep(1);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    // The filter is stopped directly, not through the graph, so only its own stop order is tested.
    // It needs a thread because the call blocks until Transform returns.
    c.copy->Stop();
    stopped = true;
  });
  // Gives Stop time to reach the lock; one that did not wait would have set stopped by now.
  Sleep(50);
  EXPECT_FALSE(stopped);  // the receive lock is held by the sample in Transform
  // Lets Transform finish; its sample then gives up the receive lock and Stop can go on.
  SetEvent(c.copy->m_gate);
  pusher.join();
  stopper.join();
  // Entry 0 is "transform". Both threads are joined, so the log is read without its lock.
  ASSERT_EQ(c.copy->m_log.size(), 3u);
  EXPECT_EQ(c.copy->m_log[1], "transform done");
  EXPECT_EQ(c.copy->m_log[2], "stop streaming");
  // The graph is still paused, although its copy filter has stopped.
  c.control()->Stop();
}

}  // namespace
