// The byte window: every received block reaches the engine in place, behind
// the bytes it left, in one contiguous window; the allocator hands buffers
// out in address order and moves a tail at the end of the block to the
// front.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "filters/demuxbase/pullpin.h"
#include "testhost.h"
#include "tests/filters/demuxbase/graph.h"

namespace {

using counterdemux::settings;
using demuxtest::CounterGraph;
using kit_test::HostTest;

using demuxtest::kMegabyte;
using demuxtest::kRate;

class WindowTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    settings() = counterdemux::Settings{};
    settings().keepBytes = true;
  }
};

// Over a 1 MB file, whatever the engine leaves for the next call, the bytes
// it consumes are the file's, in order; then end of stream and EC_COMPLETE.
TEST_F(WindowTest, ConsumedBytesAreTheFileInOrder) {
  struct Case {
    counterdemux::Consume consume;
    size_t unconsumed;  // bytes never consumed at the end
  } cases[] = {
      {counterdemux::CONSUME_ALL, 0}, {counterdemux::CONSUME_ALL_BUT_100, 100}, {counterdemux::CONSUME_ALTERNATE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.consume));
    settings().consume = c.consume;
    CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
    ASSERT_EQ(g.connectResult, S_OK);
    ASSERT_EQ(g.sinks.size(), 1u);
    EXPECT_EQ(g.run_to_end(), EC_COMPLETE);
    auto log = counterdemux::log();
    ASSERT_EQ(log.consumed.size(), kMegabyte - c.unconsumed);
    EXPECT_TRUE(std::equal(log.consumed.begin(), log.consumed.end(), g.file.begin()));
    EXPECT_EQ(log.endOfStream, 1);
    // 8 blocks of 128 KB, each seen once, each behind what was left.
    ASSERT_EQ(log.calls.size(), 8u);
    for (size_t i = 0; i < log.calls.size(); i++) EXPECT_EQ(log.calls[i].offset, static_cast<LONGLONG>(i * 131072));
    if (c.consume == counterdemux::CONSUME_ALL_BUT_100) {
      EXPECT_EQ(log.calls[5].window, 131072 + 100);
    }
    if (c.consume == counterdemux::CONSUME_ALTERNATE) {
      EXPECT_EQ(log.calls[3].window, 2 * 131072);
    }
    // Downstream got the same bytes, then end of stream.
    auto records = g.sinks[0]->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, dstest::Record::END_OF_STREAM);
    EXPECT_EQ(demuxtest::sample_bytes(records), log.consumed);
  }
}

// The allocator on its own: buffers in address order only, the window's
// tail wrapped to the end of the first buffer, the next read behind it.
TEST(DemuxSequentialAllocator, AddressOrderAndWrap) {
  HRESULT hr = S_OK;
  auto* allocator = new CSequentialAllocator(nullptr, &hr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES request{3, 131072, 512, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  IMediaSample* s = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);

  IMediaSample* b[3];
  BYTE* p[3];
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(allocator->GetBuffer(&b[i], nullptr, nullptr, 0), S_OK);
    b[i]->GetPointer(&p[i]);
    if (i > 0) {
      EXPECT_EQ(p[i], p[i - 1] + 131072);
    }
  }
  // Returned out of order: the first free one is not handed out before
  // its turn comes (buffer 0 after the wrap).
  b[1]->Release();
  b[0]->Release();
  IMediaSample* next = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&next, nullptr, nullptr, 0), S_OK);
  BYTE* at = nullptr;
  next->GetPointer(&at);
  EXPECT_EQ(at, p[0]);
  next->Release();
  b[2]->Release();

  // A fresh pass: three full blocks appended, all but 100 bytes consumed:
  // the tail goes to the end of the first buffer.
  allocator->ConsumeAll();
  ASSERT_EQ(allocator->WrapWindow(), S_OK);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(allocator->GetBuffer(&b[i], nullptr, nullptr, 0), S_OK);
    b[i]->GetPointer(&p[i]);
    for (int k = 0; k < 131072; k++) p[i][k] = static_cast<BYTE>(i * 7 + k);
    b[i]->SetActualDataLength(131072);
    ASSERT_EQ(allocator->AppendSample(b[i]), S_OK);
    b[i]->Release();
  }
  LONG length = 0;
  BYTE* window = allocator->GetWindow(&length);
  EXPECT_EQ(window, p[0]);
  EXPECT_EQ(length, 3 * 131072);
  EXPECT_EQ(allocator->Consume(length + 1), E_INVALIDARG);  // beyond the window
  EXPECT_EQ(allocator->Consume(-1), E_INVALIDARG);
  ASSERT_EQ(allocator->Consume(length - 100), S_OK);
  window = allocator->GetWindow(&length);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(window, p[0] + 131072 - 100);
  for (int k = 0; k < 100; k++) EXPECT_EQ(window[k], static_cast<BYTE>(14 + 131072 - 100 + k));
  ASSERT_EQ(allocator->GetBuffer(&next, nullptr, nullptr, 0), S_OK);
  next->GetPointer(&at);
  EXPECT_EQ(at, p[1]);  // the next read lands right behind the tail
  next->Release();

  // Consuming the whole window in the middle of a buffer releases it too.
  ASSERT_EQ(allocator->ConsumeAll(), S_OK);
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}

// A tail of more than a buffer at the end of the block would need the
// buffers it lies in: the wrap fails instead of waiting for ever.
TEST(DemuxSequentialAllocator, WrapNeedingItsOwnBuffersFails) {
  HRESULT hr = S_OK;
  auto* allocator = new CSequentialAllocator(nullptr, &hr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES request{3, 131072, 512, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  for (int i = 0; i < 3; i++) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->SetActualDataLength(131072);
    ASSERT_EQ(allocator->AppendSample(s), S_OK);
    s->Release();
  }
  EXPECT_EQ(allocator->Consume(100000), VFW_E_BUFFER_OVERFLOW);  // 293216 bytes left: 3 buffers
  LONG length = 0;
  allocator->GetWindow(&length);
  EXPECT_EQ(length, 3 * 131072 - 100000);  // consumed bytes gone, the tail where it was
  // The buffer after the window is the window's own: no waiting for it.
  IMediaSample* s = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(allocator->ConsumeAll(), S_OK);
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}

// An engine that never consumes: once the window fills the block the stream
// ends with EC_ERRORABORT and end of stream downstream, not a hang.
TEST_F(WindowTest, EngineThatNeverConsumesAbortsInsteadOfHanging) {
  settings().consume = counterdemux::CONSUME_NOTHING;
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  EXPECT_EQ(g.run_to_end(), EC_ERRORABORT);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  EXPECT_TRUE(debug.contains("TSDEMUX: Error in Demux->Process (8004020D)"));
}

}  // namespace

namespace {

// Short reads: a file whose end is not on the alignment ends with a short
// block (S_FALSE from the reader) and end of stream; so does a source whose
// data has not all arrived (nothing could continue the window after it).
TEST_F(WindowTest, ShortReadsEndThePassWithEndOfStream) {
  struct Case {
    size_t size, available;
  } cases[] = {{300007, 300007}, {1 << 20, 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    CounterGraph g(counterdemux::make_file(c.size, kRate));
    ASSERT_EQ(g.connectResult, S_OK);
    g.stream->SetAvailable(static_cast<LONGLONG>(c.available));
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(g.sinks[0]->wait_end(5000));
    auto log = counterdemux::log();
    ASSERT_EQ(log.consumed.size(), c.available);
    EXPECT_TRUE(std::equal(log.consumed.begin(), log.consumed.end(), g.file.begin()));
    EXPECT_EQ(log.endOfStream, 1);
  }
}

// An engine that reports more than the window: the stream ends with
// EC_ERRORABORT and end of stream, nothing consumed past the window.
TEST_F(WindowTest, ConsumingBeyondTheWindowAborts) {
  settings().consume = counterdemux::CONSUME_TOO_MUCH;
  CounterGraph g(counterdemux::make_file(kMegabyte, kRate));
  ASSERT_EQ(g.connectResult, S_OK);
  EXPECT_EQ(g.run_to_end(), EC_ERRORABORT);
  ASSERT_TRUE(g.sinks[0]->wait_end(5000));
  EXPECT_TRUE(debug.contains("TSDEMUX: Error in Demux->Process (8000FFFF)"));
  EXPECT_EQ(counterdemux::log().calls.size(), 1u);
}

// The pull pin needs the reader to take our allocator, and a reader at all.
struct PullPin : CMMPullPin {
  HRESULT Receive(IMediaSample*) override { return S_OK; }
  HRESULT EndOfStream() override { return S_OK; }
  void OnError(HRESULT) override {}
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
};

struct OwnAllocatorReader : IAsyncReader {
  IMemAllocator* own = nullptr;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IAsyncReader) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IAsyncReader*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator** actual) override {
    own->AddRef();
    *actual = own;
    return S_OK;
  }
  HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT WaitForNext(DWORD, IMediaSample** s, DWORD_PTR*) override {
    *s = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
  HRESULT SyncRead(LONGLONG, LONG, BYTE*) override { return E_NOTIMPL; }
  HRESULT Length(LONGLONG* t, LONGLONG* a) override {
    *t = *a = 1000;
    return S_OK;
  }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
};

TEST_F(HostTest, PullPinRefusesAnotherAllocatorAndAMissingReader) {
  HRESULT hr = S_OK;
  auto* window = new CSequentialAllocator(nullptr, &hr);
  window->NonDelegatingAddRef();
  auto* other = new CMemAllocator(L"other", nullptr, &hr);
  IMemAllocator* otherAlloc = nullptr;
  other->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&otherAlloc));
  OwnAllocatorReader reader;
  reader.own = otherAlloc;
  {
    PullPin pin;
    EXPECT_EQ(pin.Connect(&reader, window), VFW_E_NO_ALLOCATOR);
    EXPECT_EQ(pin.Reader(), nullptr);
    EXPECT_EQ(pin.Allocator(), nullptr);
    EXPECT_EQ(pin.Active(), E_UNEXPECTED);
    // Something that is no reader: the query's error, nothing held.
    auto* notReader = new CMemAllocator(L"not a reader", nullptr, &hr);
    notReader->NonDelegatingAddRef();
    EXPECT_EQ(pin.Connect(notReader->NonDelegatingUnknown(), window), E_NOINTERFACE);
    EXPECT_EQ(pin.Reader(), nullptr);
    notReader->NonDelegatingRelease();
  }
  otherAlloc->Release();
  window->NonDelegatingRelease();
}

// The shared pass loop under a scripted subclass: each step's answer in
// turn, or a step that blocks as a read does until the reader is flushed.
struct FlushSignallingReader : OwnAllocatorReader {
  HANDLE flushed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~FlushSignallingReader() { CloseHandle(flushed); }
  HRESULT BeginFlush() override {
    SetEvent(flushed);
    return S_OK;
  }
  HRESULT EndFlush() override {
    ResetEvent(flushed);
    return S_OK;
  }
};

struct ScriptedPullPin : CPullPin {
  using CPullPin::PassStep;
  PassStep begin = PASS_MORE;
  std::vector<PassStep> script;  // past its end: block until the reader's flush
  FlushSignallingReader* reader = nullptr;
  std::atomic<int> steps{0}, ends{0}, unflushed{0};
  HANDLE blocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE passDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~ScriptedPullPin() override {
    Disconnect();
    CloseHandle(blocked);
    CloseHandle(passDone);
  }
  HRESULT EndOfStream() override {
    ends++;
    return S_OK;
  }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT AgreeAllocator(IMemAllocator*) override {
    ALLOCATOR_PROPERTIES props{1, 16, 1, 0};
    return m_pReader->RequestAllocator(nullptr, &props, &m_pAlloc);
  }
  PassStep BeginPass() override { return begin; }
  PassStep ReadStep() override {
    size_t n = static_cast<size_t>(steps++);
    if (n < script.size()) return script[n];
    SetEvent(blocked);
    if (WaitForSingleObject(reader->flushed, 5000) != WAIT_OBJECT_0) unflushed++;
    return PASS_MORE;
  }
  void CleanupCancelled() override { SetEvent(passDone); }
};

TEST_F(HostTest, PullPinPassesEndAsTheirStepsSayAndLeaveOnAFlush) {
  using Step = ScriptedPullPin::PassStep;
  struct Case {
    const char* what;
    Step begin;
    std::vector<Step> script;
    int steps, ends;
  } cases[] = {
      {"three steps, then the end", Step::PASS_MORE, {Step::PASS_MORE, Step::PASS_MORE, Step::PASS_END}, 3, 1},
      {"a step that stops the pass: no end of stream", Step::PASS_MORE, {Step::PASS_MORE, Step::PASS_STOP}, 2, 0},
      {"nothing to read", Step::PASS_END, {}, 0, 1},
  };
  HRESULT hr = S_OK;
  auto* alloc = new CMemAllocator(L"reads", nullptr, &hr);
  IMemAllocator* reads = nullptr;
  alloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&reads));
  ALLOCATOR_PROPERTIES props{1, 16, 1, 0}, actual{};
  ASSERT_EQ(reads->SetProperties(&props, &actual), S_OK);
  FlushSignallingReader reader;
  reader.own = reads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPullPin pin;
    pin.reader = &reader;
    pin.begin = c.begin;
    pin.script = c.script;
    ASSERT_EQ(pin.Connect(&reader), S_OK);
    ASSERT_EQ(pin.Active(), S_OK);
    ASSERT_EQ(WaitForSingleObject(pin.passDone, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(pin.steps.load(), c.steps);
    EXPECT_EQ(pin.ends.load(), c.ends);
  }
  // A step blocked in a read: pausing flushes the reader, the pass ends at
  // the request without end of stream, and the worker still stops.
  ScriptedPullPin pin;
  pin.reader = &reader;
  ASSERT_EQ(pin.Connect(&reader), S_OK);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_EQ(WaitForSingleObject(pin.blocked, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(pin.PauseIfRunning());
  EXPECT_EQ(pin.ends.load(), 0);
  ResetEvent(pin.blocked);
  ASSERT_EQ(pin.Active(), S_OK);
  ASSERT_EQ(WaitForSingleObject(pin.blocked, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(pin.Inactive(), S_OK);
  EXPECT_EQ(pin.ends.load(), 0);
  EXPECT_EQ(pin.unflushed.load(), 0);
  pin.Disconnect();
  reads->Release();
}

}  // namespace
