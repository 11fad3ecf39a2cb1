// The graph manager: intelligent connect by merit with backtracking,
// RenderFile's failures, and graphrun end to end on a stereo WAV.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "host/builtin/capturesink.h"
#include "host/host.h"
#include "dshow/graph/clock.h"
#include "dshow/streams.h"
#include "program.h"
#include "testhost.h"
#include "tests/dshow/filters/testsink.h"
#include "tests/dshow/support.h"
#include "platform/wince/refusal.h"

KIT_GUID(CLSID_TestWavParser, 0x8e0f4c1a, 0x2b6d, 0x4e7f, 0x9a, 0x10, 0x3c, 0x5d, 0x7e, 0x9f, 0x1b, 0x21);

namespace {

using dstest::make_filter;
using dstest::PushSource;
using kit_test::HostTest;

std::vector<std::wstring> filter_names(IGraphBuilder* graph) {
  std::vector<std::wstring> names;
  IEnumFilters* e = nullptr;
  graph->EnumFilters(&e);
  IBaseFilter* f = nullptr;
  ULONG got;
  while (e->Next(1, &f, &got) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    names.push_back(info.achName);
    f->Release();
  }
  e->Release();
  return names;
}

IGraphBuilder* new_graph() {
  kit::dshow::install();
  IGraphBuilder* graph = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  return graph;
}

CMediaType test_type() {
  CMediaType mt(&MEDIATYPE_Text);
  mt.SetSubtype(&MEDIASUBTYPE_TestData);
  return mt;
}

// The system clock starts its advise thread with the first advise: one-shot
// and periodic advises still fire, a clock never advised is released at
// once, and Unadvise stops a periodic one.
TEST_F(HostTest, SystemClockSignalsOneShotAndPeriodicAdvises) {
  kit::dshow::install();
  auto new_clock = [] {
    IReferenceClock* clock = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               reinterpret_cast<void**>(&clock)),
              S_OK);
    return clock;
  };
  IReferenceClock* idle = new_clock();
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->Release(), 0u);

  // Each kind of advise on a clock of its own: each must start the thread.
  IReferenceClock* clock = new_clock();
  IReferenceClock* ticker = new_clock();
  ASSERT_NE(clock, nullptr);
  ASSERT_NE(ticker, nullptr);
  REFERENCE_TIME now = 0;
  ASSERT_EQ(clock->GetTime(&now), S_OK);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 100, nullptr);
  DWORD_PTR oneShot = 0, periodic = 0;
  ASSERT_EQ(clock->AdviseTime(now, 20 * MILLISECONDS, event, &oneShot), S_OK);
  ASSERT_EQ(ticker->AdvisePeriodic(now + 1, 5 * MILLISECONDS, semaphore, &periodic), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME fired = 0;
  clock->GetTime(&fired);
  EXPECT_GE(fired, now + 20 * MILLISECONDS);     // not before it was due
  EXPECT_EQ(clock->Unadvise(oneShot), S_FALSE);  // fired: already gone
  for (int i = 0; i < 3; i++) EXPECT_EQ(WaitForSingleObject(semaphore, 10000), WAIT_OBJECT_0) << i;
  EXPECT_EQ(ticker->Unadvise(periodic), S_OK);
  EXPECT_EQ(ticker->Unadvise(periodic), S_FALSE);
  EXPECT_EQ(clock->Release(), 0u);
  EXPECT_EQ(ticker->Release(), 0u);
  CloseHandle(event);
  CloseHandle(semaphore);
}

TEST_F(HostTest, AcceptingFilterOfLowerMeritWinsOverARefusingOne) {
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_refuse").c_str()), S_OK);
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_accept").c_str()), S_OK);
  IGraphBuilder* graph = new_graph();
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{test_type()});
  graph->AddFilter(source, L"source");
  EXPECT_EQ(graph->Render(source->Pin()), S_OK);
  auto names = filter_names(graph);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], L"Test Accepting Sink");
  EXPECT_EQ(graph->Render(source->Pin()), VFW_E_ALREADY_CONNECTED);
  graph->Release();
  source->Release();
}

TEST_F(HostTest, NoAcceptingFilterCannotRenderAndLeavesNothing) {
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_refuse").c_str()), S_OK);
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_wavparser").c_str()), S_OK);
  IGraphBuilder* graph = new_graph();
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{test_type()});
  graph->AddFilter(source, L"source");
  EXPECT_EQ(graph->Render(source->Pin()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(filter_names(graph).size(), 1u);  // the refusing sink was tried and removed
  graph->RemoveFilter(source);
  source->Release();

  // A file no registered parser takes: nothing stays in the graph, and the
  // answer says that no filter took it.
  std::string text = dstest::data_file("dshow/notmedia.txt");
  std::vector<WCHAR> wide(text.size() + 1);
  kit::to_wide(text.c_str(), wide.data(), wide.size());
  EXPECT_EQ(graph->RenderFile(wide.data(), nullptr), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_TRUE(filter_names(graph).empty());
  // A missing file gives its HRESULT.
  EXPECT_EQ(graph->RenderFile(L"/nonexistent/file.wav", nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(filter_names(graph).empty());
  graph->Release();
}

// The EC_REFUSAL events waiting in the graph's queue, as text and filter
// (EC_REFUSAL_STILLPLAYING's text marked "warning: "); any other event is
// named by its code.
std::vector<std::pair<std::wstring, LONG_PTR>> queued_events(IGraphBuilder* graph) {
  IMediaEvent* events = nullptr;
  EXPECT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
  std::vector<std::pair<std::wstring, LONG_PTR>> got;
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_REFUSAL) got.emplace_back(reinterpret_cast<const WCHAR*>(p1), p2);
    else if (code == EC_REFUSAL_STILLPLAYING)
      got.emplace_back(L"warning: " + std::wstring(reinterpret_cast<const WCHAR*>(p1)), p2);
    else got.emplace_back(L"event " + std::to_wstring(code), p1);
    events->FreeEventParams(code, p1, p2);
  }
  events->Release();
  return got;
}

// A refusal's sentence reaches the application as an event that names the
// filter that refused: from a build only when the build did not succeed
// whole (a candidate's refusal that another filter made good explains
// nothing), each sentence once; while running, from the filter's own call
// (CFilterCall) on whatever thread, just before the error event the filter
// raises in that call, or, with no error after it, as a warning when the
// call ends; never from another filter's or another call's notes.
TEST_F(HostTest, RefusalsTravelWithTheirEvent) {
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_refuse").c_str()), S_OK);
  const std::wstring refused = L"test data is refused by the refusing sink";
  using Events = std::vector<std::pair<std::wstring, LONG_PTR>>;
  {
    IGraphBuilder* graph = new_graph();
    PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{test_type(), test_type()});
    graph->AddFilter(source, L"source");
    kit::refusal_note(L"a note from before the build");
    EXPECT_EQ(graph->Render(source->Pin()), VFW_E_CANNOT_RENDER);
    EXPECT_EQ(queued_events(graph), (Events{{refused, 0}}));
    graph->Release();
    source->Release();
  }
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_accept").c_str()), S_OK);
  IGraphBuilder* graph = new_graph();
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{test_type()});
  PushSource* other = make_filter<PushSource>(std::vector<CMediaType>{test_type()});
  graph->AddFilter(source, L"source");
  graph->AddFilter(other, L"other");
  {
    // A refusal inside a build, even within a filter's call, is the build's.
    CFilterCall call(source);
    EXPECT_EQ(graph->Render(source->Pin()), S_OK);  // the refusing sink first, then the accepting one
  }
  EXPECT_TRUE(queued_events(graph).empty());

  const LONG_PTR self = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source));
  const LONG_PTR second = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(other));
  // Outside any filter's call nobody can say it; a worker thread's refusal
  // with no error after it is said when its call ends (a stream of the
  // filter ended, the rest plays on); an error of another thread takes
  // nothing of it.
  std::thread([] { kit::refusal_note(L"a note of no filter's call"); }).join();
  std::thread([&] {
    CFilterCall call(source);
    kit::refusal_note(L"the audio track is dropped by the new table");
    kit::refusal_note(L"the audio track is dropped by the new table");  // once
    std::thread([&] { source->NotifyEvent(EC_ERROR_STILLPLAYING, E_FAIL, 0); }).join();
  }).join();
  EXPECT_EQ(queued_events(graph),
            (Events{{L"event 8", E_FAIL}, {L"warning: the audio track is dropped by the new table", self}}));

  // An error of the call carries what the call refused, once: a second
  // error, in the same call or the next, says no old sentence again.
  {
    CFilterCall call(source);
    kit::refusal_note(L"the stream's format is not decoded");
    source->NotifyEvent(EC_QUALITY_CHANGE, 0, 0);  // not an error: the note waits
    source->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    source->NotifyEvent(EC_STREAM_ERROR_STOPPED, E_FAIL, 0);
  }
  {
    CFilterCall call(source);
    kit::refusal_note(L"the next packet is cut short");
    source->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
  }
  EXPECT_EQ(queued_events(graph), (Events{{L"event 11", 0},
                                          {L"the stream's format is not decoded", self},
                                          {L"event 3", E_FAIL},
                                          {L"event 6", E_FAIL},
                                          {L"the next packet is cut short", self},
                                          {L"event 3", E_FAIL}}));

  // A call into a second filter inside the first's (a sample delivered
  // downstream): each filter's refusal goes with its own events.
  {
    CFilterCall call(source);
    kit::refusal_note(L"the first filter refuses");
    {
      CFilterCall inner(other);
      kit::refusal_note(L"the second filter refuses");
      source->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);  // not the inner call's filter
    }
  }
  EXPECT_EQ(queued_events(graph), (Events{{L"the first filter refuses", self},
                                          {L"event 3", E_FAIL},
                                          {L"warning: the second filter refuses", second}}));

  // A thread whose errors come another way (the codec thread) says each
  // sentence at once, once however often it meets the same header.
  std::thread([&] {
    kit::RefusalScope codec(
        source,
        [](void* filter, const void*, const wchar_t* sentence) {
          auto* f = static_cast<PushSource*>(filter);
          f->NotifyEvent(EC_REFUSAL, reinterpret_cast<LONG_PTR>(sentence),
                         reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(f)));
        },
        source, true);
    for (int i = 0; i < 3; i++) kit::refusal_note(L"the video's profile is not decoded");
    source->NotifyEvent(EC_VDECODER_ERROR, 0, 0);
  }).join();
  EXPECT_EQ(queued_events(graph), (Events{{L"the video's profile is not decoded", self},
                                          {L"event " + std::to_wstring(EC_VDECODER_ERROR), 0}}));
  graph->Release();
  other->Release();
  source->Release();
}

// The graph keeps each sentence once for its life, and a bounded number of
// them: warnings fill no more than part of it, so that an error past any
// number of warnings in new words still carries its own reason; a sentence
// past the bound is not dropped unseen, its event says it was left out.
TEST_F(HostTest, ReasonsPastTheBoundAreSaidLeftOutAndErrorsKeepTheirOwn) {
  IGraphBuilder* graph = new_graph();
  IMediaEventSink* sink = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  const LONG_PTR filter = 0x1000;  // the filter that says them
  for (int i = 0; i < 100; i++) {
    const std::wstring warning = L"sample " + std::to_wstring(i) + L" is refused";
    sink->Notify(EC_REFUSAL_STILLPLAYING, reinterpret_cast<LONG_PTR>(warning.c_str()), filter);
  }
  std::vector<std::wstring> errors;
  for (int i = 0; i < 20; i++) errors.push_back(L"the stream stops at packet " + std::to_wstring(i));
  for (const std::wstring& e : errors) {
    sink->Notify(EC_REFUSAL, reinterpret_cast<LONG_PTR>(e.c_str()), filter);
    sink->Notify(EC_ERROR_STILLPLAYING, E_FAIL, 0);
  }
  sink->Release();
  const auto got = queued_events(graph);
  ASSERT_EQ(got.size(), 100u + 2 * errors.size());
  int kept = 0, leftOut = 0;
  std::wstring leftOutText;
  for (size_t i = 0; i < 100; i++) {
    if (got[i].first == L"warning: sample " + std::to_wstring(i) + L" is refused") {
      kept++;
    } else {
      leftOut++;
      leftOutText = got[i].first;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept + leftOut, 100);
  EXPECT_GT(leftOut, 0);
  EXPECT_NE(leftOutText.find(L"left out"), std::wstring::npos) << leftOutText.c_str();
  // Every error's own sentence, just before it, whatever the warnings took.
  for (size_t i = 0; i < errors.size(); i++) {
    EXPECT_EQ(got[100 + 2 * i].first, errors[i]);
    EXPECT_EQ(got[100 + 2 * i + 1].first, L"event " + std::to_wstring(EC_ERROR_STILLPLAYING));
  }
  graph->Release();
}

TEST_F(HostTest, RenderFileBuildsSourceParserRenderer) {
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_wavparser").c_str()), S_OK);
  IGraphBuilder* graph = new_graph();
  std::string wav = dstest::data_file("dshow/stereo.wav");
  std::vector<WCHAR> wide(wav.size() + 1);
  kit::to_wide(wav.c_str(), wide.data(), wide.size());
  ASSERT_EQ(graph->RenderFile(wide.data(), nullptr), S_OK);
  auto names = filter_names(graph);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], L"Test WAV Parser");
  EXPECT_EQ(names[2], L"Audio Renderer");
  // The renderer provides the clock; events: one EC_COMPLETE.
  kit::dshow::settings().fast = true;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(control->Stop(), S_OK);
  kit::dshow::settings().fast = false;
  control->Release();
  events->Release();
  graph->Release();
}

// A rate change while running: the position goes on from where it was
// instead of jumping to stream time times the new rate.
TEST_F(HostTest, RateChangeWhileRunningKeepsThePosition) {
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_wavparser").c_str()), S_OK);
  IGraphBuilder* graph = new_graph();
  std::string wav = dstest::data_file("dshow/stereo.wav");
  std::vector<WCHAR> wide(wav.size() + 1);
  kit::to_wide(wav.c_str(), wide.data(), wide.size());
  ASSERT_EQ(graph->RenderFile(wide.data(), nullptr), S_OK);
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  ASSERT_EQ(control->Run(), S_OK);
  LONGLONG before = 0, after = 0;
  for (int i = 0; i < 200 && before < 150 * MILLISECONDS; i++) {  // paced: about 0.15 s of playing
    Sleep(5);
    seeking->GetCurrentPosition(&before);
  }
  ASSERT_GE(before, 150 * MILLISECONDS);
  EXPECT_EQ(seeking->SetRate(2.0), S_OK);
  seeking->GetCurrentPosition(&after);
  EXPECT_GE(after, before);
  EXPECT_LT(after, before + 50 * MILLISECONDS);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(control->Stop(), S_OK);
  seeking->Release();
  control->Release();
  graph->Release();
}

// A clock that reads what the test sets.
class SetClock : public kit::dshow::ReferenceClock {
 public:
  explicit SetClock(LPUNKNOWN outer) : ReferenceClock(L"set clock", outer) {}
  ~SetClock() override { Shutdown(); }
  std::atomic<REFERENCE_TIME> time{0};

 protected:
  REFERENCE_TIME Now() override { return time; }
};

// A filter without pins whose Pause moves the graph's clock on by `step`:
// the clock's own filter (an audio clock reads the end of what it was
// given once paused), or a renderer whose pause took a while.
class PausingFilter : public CBaseFilter {
 public:
  PausingFilter(SetClock* clock, REFERENCE_TIME step, bool givesClock)
      : CBaseFilter(L"pausing", nullptr, &m_lock, CLSID_NULL),
        m_own(givesClock ? new SetClock(GetOwner()) : nullptr),
        m_clock(givesClock ? m_own.get() : clock),
        m_step(step) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (m_own && riid == IID_IReferenceClock) return m_own->NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT Pause() override {
    if (m_State == State_Running) m_clock->time += m_step;
    return CBaseFilter::Pause();
  }
  SetClock* Clock() { return m_clock; }

 private:
  CCritSec m_lock;
  std::unique_ptr<SetClock> m_own;
  SetClock* m_clock;
  REFERENCE_TIME m_step;
};

// Where playback paused is read after the renderers paused (a picture
// shown while they were pausing is not shown again when a seek or rate
// change resumes from there) and before the filter that gives the clock
// pauses (its clock then reads the end of what it was given).
TEST_F(HostTest, APauseReadsThePositionAfterTheRenderersAndBeforeTheClocksFilter) {
  IGraphBuilder* graph = new_graph();
  auto* audio = make_filter<PausingFilter>(nullptr, 5 * UNITS, true);
  auto* video = make_filter<PausingFilter>(audio->Clock(), UNITS, false);
  ASSERT_EQ(graph->AddFilter(audio, L"audio"), S_OK);
  ASSERT_EQ(graph->AddFilter(video, L"video"), S_OK);
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  ASSERT_EQ(control->Run(), S_OK);  // the clock at 0: stream time 0 at 10 ms
  audio->Clock()->time = 2 * UNITS;
  ASSERT_EQ(control->Pause(), S_OK);
  LONGLONG position = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 3 * UNITS - 10 * MILLISECONDS);  // 2 s, and 1 s while the video paused
  EXPECT_EQ(control->Stop(), S_OK);
  seeking->Release();
  control->Release();
  graph->Release();
  audio->Release();
  video->Release();
}

// The default handling of EC_COMPLETE is switched by the application while
// filters' threads notify, and Abort comes from any thread while a build
// asks whether to go on (a race for the thread sanitizer to find).
TEST_F(HostTest, DefaultHandlingAndAbortAcrossThreads) {
  IGraphBuilder* graph = new_graph();
  IMediaEventEx* events = nullptr;
  IMediaEventSink* sink = nullptr;
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
  ASSERT_TRUE(events && sink);
  std::thread filter([&] {
    for (int i = 0; i < 2000; i++) sink->Notify(EC_COMPLETE, S_OK, 0);
    graph->Abort();
  });
  for (int i = 0; i < 2000; i++) {
    events->CancelDefaultHandling(EC_COMPLETE);
    events->RestoreDefaultHandling(EC_COMPLETE);
    graph->ShouldOperationContinue();
  }
  filter.join();
  EXPECT_EQ(graph->ShouldOperationContinue(), S_FALSE);
  // Handled by the application: every EC_COMPLETE reaches it as it came.
  events->CancelDefaultHandling(EC_COMPLETE);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
  ASSERT_EQ(sink->Notify(EC_COMPLETE, E_FAIL, 7), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, E_FAIL);
  EXPECT_EQ(p2, 7);
  sink->Release();
  events->Release();
  graph->Release();
}

struct GraphRun {
  kit_test::ProgramRun run;
  double position = -1;
};

GraphRun graphrun(const kit_test::TempEnv& env, const std::vector<std::string>& args) {
  GraphRun g;
  g.run =
      kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
                            {"KIT_FILTER_PATH=" + std::string(KIT_TEST_FILTERS), "KIT_REGISTRY=" + env.registry()}, 60);
  std::smatch m;
  if (std::regex_search(g.run.output, m, std::regex("position ([0-9.]+) s"))) g.position = std::stod(m[1]);
  return g;
}

TEST_F(HostTest, GraphrunPlaysAStereoWavToTheEnd) {
  std::vector<BYTE> in = dstest::read_file(dstest::data_file("dshow/stereo.wav"));
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "paced");
    std::vector<std::string> args = {"--wav=out.wav", dstest::data_file("dshow/stereo.wav")};
    if (fast) args.insert(args.begin(), "--fast");
    GraphRun g = graphrun(env, args);
    EXPECT_EQ(g.run.code, 0) << g.run.output;
    EXPECT_NE(g.run.output.find("RenderFile: 0x00000000"), std::string::npos);
    EXPECT_NE(g.run.output.find("filter \"Test WAV Parser\""), std::string::npos) << g.run.output;
    EXPECT_NE(g.run.output.find("-> \"Audio Renderer\".\"Audio Input pin (rendered)\" Audio/PCM/WaveFormatEx 18 bytes "
                                "(tag 1, 44100 Hz, 2 ch, 16 bits)"),
              std::string::npos)
        << g.run.output;
    EXPECT_NE(g.run.output.find("event EC_COMPLETE"), std::string::npos);
    EXPECT_NEAR(g.position, 0.5, 0.001) << g.run.output;
    std::vector<BYTE> out = dstest::read_file(env.path("out.wav"));
    ASSERT_EQ(out.size(), in.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));  // header too: both are plain 44-byte headers
  }
}

// Commands given with --at act while the graph runs (paced, so the position
// passes through the command's time).
TEST_F(HostTest, GraphrunSeeksSetsTheRateAndStopsMidRun) {
  std::vector<BYTE> in = dstest::read_file(dstest::data_file("dshow/stereo.wav"));
  const size_t header = 44, bytesPerSecond = 44100 * 4;
  ASSERT_GT(in.size(), header);
  auto data_of = [&](const std::vector<BYTE>& wav) { return std::vector<BYTE>(wav.begin() + header, wav.end()); };
  std::vector<BYTE> all = data_of(in);
  auto is_prefix = [&](const std::vector<BYTE>& part) {
    return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
  };
  auto order = [](const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      at = text.find(line, at);
      if (at == std::string::npos) return line;
      at += line.size();
    }
    return std::string();
  };

  // A seek at 0.1 s to 0.35 s: flush, a new segment from 0.35 s, a
  // discontinuity, and the file ends with the audio from 0.35 s on.
  GraphRun g = graphrun(env, {"--wav=seek.wav", "--at=0.1:seek=0.35", dstest::data_file("dshow/stereo.wav")});
  EXPECT_EQ(g.run.code, 0) << g.run.output;
  // Filters deliver on their own threads: the first segment can arrive while
  // pausing, before "Run", and the new one before "SetPositions" is printed.
  EXPECT_NE(g.run.output.find("Run: 0x00000000"), std::string::npos) << g.run.output;
  EXPECT_EQ(order(g.run.output, {"at 0.1000 s (position ", "SetPositions(0.3500 s): 0x00000000"}), "") << g.run.output;
  EXPECT_EQ(
      order(g.run.output, {"audio renderer: new segment 0-5000000 rate 1", "audio renderer: discontinuity at 0",
                           "at 0.1000 s (position ", "audio renderer: begin flush", "audio renderer: end flush",
                           "audio renderer: new segment 3500000-5000000 rate 1", "audio renderer: discontinuity at 0",
                           "event EC_COMPLETE", "position 0.5000 s", "Stop: 0x00000000"}),
      "")
      << g.run.output;
  std::vector<BYTE> seeked = data_of(dstest::read_file(env.path("seek.wav")));
  const size_t from = static_cast<size_t>(0.35 * bytesPerSecond), tail = all.size() - from;
  ASSERT_GT(seeked.size(), tail);
  ASSERT_LT(seeked.size(), all.size()) << "the seek skipped nothing";
  EXPECT_TRUE(std::equal(seeked.end() - static_cast<long>(tail), seeked.end(), all.begin() + static_cast<long>(from)));
  EXPECT_TRUE(is_prefix(std::vector<BYTE>(seeked.begin(), seeked.end() - static_cast<long>(tail))));

  // A stop at 0.2 s ends the run there: exit 0, no EC_COMPLETE, one Stop,
  // and the file holds the start of the audio only.
  g = graphrun(env, {"--wav=stop.wav", "--at=0.2:stop", "--at=0.3:seek=0", dstest::data_file("dshow/stereo.wav")});
  EXPECT_EQ(g.run.code, 0) << g.run.output;
  EXPECT_EQ(order(g.run.output, {"Run: 0x00000000", "at 0.2000 s (position ", "stop\nStop: 0x00000000\n"}), "")
      << g.run.output;
  EXPECT_EQ(g.run.output.find("EC_COMPLETE"), std::string::npos) << g.run.output;
  EXPECT_EQ(g.run.output.find("Stop: 0x00000000"), g.run.output.rfind("Stop: 0x00000000")) << g.run.output;
  EXPECT_EQ(g.run.output.find("at 0.3000"), std::string::npos) << g.run.output;
  std::vector<BYTE> stopped = data_of(dstest::read_file(env.path("stop.wav")));
  EXPECT_GT(stopped.size(), 0u);
  EXPECT_LT(stopped.size(), all.size());
  EXPECT_TRUE(is_prefix(stopped));

  // A rate change reaches the filters, and the stream starts again where
  // playback is: the file's head, then its rest from there, to the end
  // (again at most what the renderer had in play, 0.15 s); a command past
  // the end is reported as not reached.
  g = graphrun(env, {"--wav=rate.wav", "--at=0.1:rate=2", "--at=5:stop", dstest::data_file("dshow/stereo.wav")});
  EXPECT_EQ(g.run.code, 0) << g.run.output;
  EXPECT_EQ(order(g.run.output, {"at 0.1000 s (position ", "rate 2\n", "SetRate(2): 0x00000000", "event EC_COMPLETE",
                                 "position 0.5000 s", "at 5.0000 s: not reached", "Stop: 0x00000000"}),
            "")
      << g.run.output;
  const std::vector<BYTE> rated = data_of(dstest::read_file(env.path("rate.wav")));
  const size_t head =
      static_cast<size_t>(std::mismatch(rated.begin(), rated.end(), all.begin(), all.end()).first - rated.begin());
  const size_t rest = rated.size() - head;
  ASSERT_LE(rest, all.size());
  EXPECT_TRUE(std::equal(rated.end() - static_cast<long>(rest), rated.end(), all.end() - static_cast<long>(rest)));
  EXPECT_GE(head + rest, all.size());
  EXPECT_LE(head + rest - all.size(), bytesPerSecond * 15 / 100);
}

// A decoder that takes every sample and delivers none, and says nothing:
// every renderer ends, but the stream played nothing, and graphrun fails
// the run naming it.
TEST_F(HostTest, GraphrunFailsARunWhoseStreamReachedNoRenderer) {
  kit_test::ProgramRun run = kit_test::run_program(
      env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", {"--fast", dstest::data_file("dshow/stereo.wav")},
      {"KIT_FILTER_PATH=" + std::string(KIT_TEST_FILTERS) + ":" KIT_SWALLOW_FILTERS, "KIT_REGISTRY=" + env.registry()},
      60);
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  EXPECT_TRUE(
      run.has("stream \"Output\": \"Test Swallowing Decoder\" 5 samples -> \"Audio Renderer\" 0 samples: "
              "nothing reached \"Audio Renderer\" (the stream was not decoded)"))
      << run.output;
}

// A sentence said in many calls (a decoder that refuses every sample in
// the same words, each with its error) is printed once.
TEST_F(HostTest, GraphrunPrintsEachSentenceOnce) {
  kit_test::ProgramRun run = kit_test::run_program(
      env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", {"--fast", dstest::data_file("dshow/stereo.wav")},
      {"KIT_FILTER_PATH=" + std::string(KIT_TEST_FILTERS) + ":" KIT_SWALLOW_FILTERS, "KIT_REGISTRY=" + env.registry(),
       "KIT_SWALLOW_SAYS=this sample is refused"},
      60);
  EXPECT_GT(run.count("event EC_ERROR_STILLPLAYING"), 1) << run.output;
  EXPECT_EQ(run.count("refused: this sample is refused\n"), 1) << run.output;
}

TEST_F(HostTest, GraphrunExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  } cases[] = {
      {{"--help"}, 0, "usage: graphrun"},
      {{}, 2, "usage: graphrun"},
      {{"--speed=2", "x.wav"}, 2, "bad option --speed=2"},
      {{"--rate=0", "x.wav"}, 2, "bad option --rate=0"},
      {{"--at=1:sto", "x.wav"}, 2, "bad option --at=1:sto"},
      {{"--at=-1:stop", "x.wav"}, 2, "bad option --at=-1:stop"},
      {{"--at=1:rate=0", "x.wav"}, 2, "bad option --at=1:rate=0"},
      {{"--at=1:seek=x", "x.wav"}, 2, "bad option --at=1:seek=x"},
      {{"--at=stop", "x.wav"}, 2, "bad option --at=stop"},
      // Values the graph cannot carry (positions in 100 ns units, rates it
      // refuses) are bad options, not undefined conversions.
      {{"--rate=1e10", "x.wav"}, 2, "bad option --rate=1e10"},
      {{"--rate=1e-300", "x.wav"}, 2, "bad option --rate=1e-300"},
      {{"--seek=1e300", "x.wav"}, 2, "bad option --seek=1e300"},
      {{"--at=0.1:seek=1e300", "x.wav"}, 2, "bad option --at=0.1:seek=1e300"},
      {{"--at=1e300:stop", "x.wav"}, 2, "bad option --at=1e300:stop"},
      {{"--at=0.1:pause=-1", "x.wav"}, 2, "bad option --at=0.1:pause=-1"},
      {{"/nonexistent/x.wav"}, 1, "RenderFile: 0x80070002"},
      {{dstest::data_file("dshow/notmedia.txt")}, 1, "RenderFile: 0x80040265"},
      {{"--fast", "--seek=0.25", dstest::data_file("dshow/stereo.wav")}, 0, "position 0.5000 s"},
      // A file no filter takes is said so at once, also when captures are
      // asked for (the source's own output only serves reads).
      {{dstest::data_file("dshow/notmedia.txt")}, 1, "graphrun: no demultiplexer or other filter takes "},
      {{"--capture", "--timeout=20", dstest::data_file("dshow/notmedia.txt")}, 1, "RenderFile: 0x80040265"},
      // The time-out is a watchdog that says where the run was: paced
      // playback past the limit, and a FIFO nobody writes, on which the
      // file source blocks in open inside RenderFile.
      {{"--timeout=2", "--wav=t.wav", "long.wav"}, 4, "time-out after 2.0 s: long.wav, playing at position "},
      {{"--timeout=2", "fifo"}, 4, "time-out after 2.0 s: fifo, in RenderFile\n"},
  };
  ASSERT_EQ(mkfifo(env.path("fifo").c_str(), 0600), 0);
  // 10 s of silence in the stereo clip's format, which plays in real time.
  std::vector<BYTE> wav = dstest::read_file(dstest::data_file("dshow/stereo.wav"));
  ASSERT_GE(wav.size(), 44u);
  const uint32_t bytes = 10 * 44100 * 4;
  wav.resize(44);
  for (int i = 0; i < 4; i++) {
    wav[4 + i] = static_cast<BYTE>((36 + bytes) >> (8 * i));
    wav[40 + i] = static_cast<BYTE>(bytes >> (8 * i));
  }
  wav.resize(44 + bytes, 0);
  kit_test::write_bytes(env.path("long.wav"), wav);
  for (auto& c : cases) {
    GraphRun g = graphrun(env, c.args);
    EXPECT_EQ(g.run.code, c.code) << g.run.output;
    EXPECT_NE(g.run.output.find(c.text), std::string::npos) << g.run.output;
  }
}

}  // namespace

namespace {

TEST_F(HostTest, CaptureSinkLogsEachSampleWithItsCrc) {
  ASSERT_EQ(kit::com::register_library(dstest::filter_library("dstest_wavparser").c_str()), S_OK);
  IGraphBuilder* graph = new_graph();
  std::string wav = dstest::data_file("dshow/stereo.wav");
  std::vector<WCHAR> wide(wav.size() + 1);
  kit::to_wide(wav.c_str(), wide.data(), wide.size());
  IBaseFilter *source = nullptr, *parser = nullptr, *sink = nullptr;
  ASSERT_EQ(graph->AddSourceFilter(wide.data(), L"source", &source), S_OK);
  ASSERT_EQ(CoCreateInstance(kit::dshow::CLSID_CaptureSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&sink)),
            S_OK);
  graph->AddFilter(sink, L"capture");
  ASSERT_EQ(CoCreateInstance(CLSID_TestWavParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&parser)),
            S_OK);
  graph->AddFilter(parser, L"parser");
  IPin *out = nullptr, *in = nullptr, *parserIn = nullptr, *parserOut = nullptr;
  source->FindPin(L"Output", &out);
  sink->FindPin(L"Input", &in);
  parser->FindPin(L"Input", &parserIn);
  parser->FindPin(L"Output", &parserOut);
  ASSERT_EQ(graph->ConnectDirect(out, parserIn, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(parserOut, in, nullptr), S_OK);
  FILE* log = fopen(env.path("capture.txt").c_str(), "w+");
  kit::dshow::CaptureSinkFilter::SetOutput(log);
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
  kit::dshow::CaptureSinkFilter::SetOutput(nullptr);
  fclose(log);
  std::vector<BYTE> text = dstest::read_file(env.path("capture.txt"));
  std::string lines(text.begin(), text.end());
  std::vector<BYTE> data = dstest::read_file(wav);
  char first[160];
  snprintf(first, sizeof first,
           "capture \"capture\": sample 0 len 17640 time 0-1000000 sync discontinuity CRC32:%08x\n",
           dstest::crc32(data.data() + 44, 17640));
  EXPECT_NE(lines.find("capture \"capture\": new segment 0-5000000 rate 1\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(first), std::string::npos) << lines;
  EXPECT_NE(lines.find("sample 4 len 17640 time 4000000-5000000 sync CRC32:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("capture \"capture\": end of stream\n"), std::string::npos) << lines;
  out->Release();
  in->Release();
  parserIn->Release();
  parserOut->Release();
  control->Release();
  events->Release();
  source->Release();
  parser->Release();
  sink->Release();
  graph->Release();
}

}  // namespace
