// graphstress: plays a file through the graph RenderFile builds (the
// build's filter libraries) and drives it with a random sequence of Run,
// Pause, seek (also to the end and past it), rate change, a player's Play
// (rate 1, then Run) and Stop at random moments. Every call must
// return within a bound, and after the sequence the graph must play to its
// end; a call that does not return ends the process with the seed, the
// file, the cycle and the call, so the sequence can be replayed.
//
//   graphstress [--cycles=N] [--seed=S] [--bound=SECONDS] [--filter=CLSID] FILE...
//
// --filter adds a registered filter to the graph first, so that RenderFile
// tries it (one whose merit the graph never picks, as graphrun's).
//
// Exit 0 when every file passed, 1 on a failure, 2 on a bad option.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/devmgr/devmgr.h"
#include "host/host.h"
#include "tests/support/testhost.h"

namespace {

struct Options {
  int cycles = 20;
  unsigned seed = 0;
  bool seedGiven = false;
  double bound = 20;  // seconds for any one call, and for the final play
  std::vector<std::string> files;
  std::vector<CLSID> filters;
};

// Ends the process when a call takes longer than the bound: whatever the
// threads are doing, the run ends and says where it was.
class Watchdog {
 public:
  explicit Watchdog(double bound) : m_bound(bound), m_thread([this] { Loop(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  // Arms the watchdog for one call described by `what`.
  void Arm(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_what = what;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(m_bound));
    m_armed = true;
    m_wake.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
      if (!m_armed) {
        m_wake.wait(lock);
        continue;
      }
      if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
          std::chrono::steady_clock::now() >= m_deadline) {
        fprintf(stderr, "graphstress: FAILED: %s did not return within %.0f s\n", m_what.c_str(), m_bound);
        fflush(stderr);
        _exit(1);
      }
    }
  }
  double m_bound;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_what;
  std::chrono::steady_clock::time_point m_deadline;
  bool m_armed = false, m_quit = false;
  std::thread m_thread;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!strncmp(a, "--cycles=", 9)) {
      o->cycles = atoi(a + 9);
      if (o->cycles < 0) return false;
    } else if (!strncmp(a, "--seed=", 7)) {
      o->seed = static_cast<unsigned>(strtoul(a + 7, nullptr, 10));
      o->seedGiven = true;
    } else if (!strncmp(a, "--bound=", 8)) {
      o->bound = atof(a + 8);
      if (!(o->bound > 0)) return false;
    } else if (!strncmp(a, "--filter=", 9)) {
      WCHAR wide[64];
      kit::to_wide(a + 9, wide, 64);
      CLSID clsid;
      if (FAILED(CLSIDFromString(wide, &clsid))) return false;
      o->filters.push_back(clsid);
    } else if (a[0] == '-') {
      return false;
    } else {
      o->files.push_back(a);
    }
  }
  return !o->files.empty();
}

// Drains the graph's events; true once EC_COMPLETE or an abort came.
bool ended(IMediaEventEx* events, DWORD waitMs) {
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, waitMs) == S_OK) {
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT)
      return true;
    waitMs = 0;
  }
  return false;
}

int stress_file(const std::string& file, const Options& o, unsigned seed) {
  std::mt19937 random(seed);
  Watchdog watchdog(o.bound);
  auto where = [&](int cycle, const char* call) {
    char text[512];
    snprintf(text, sizeof text, "seed %u: %s: cycle %d: %s", seed, file.c_str(), cycle, call);
    return std::string(text);
  };

  IGraphBuilder* graph = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph)))) {
    fprintf(stderr, "graphstress: no graph\n");
    return 1;
  }
  for (const CLSID& clsid : o.filters) {
    IBaseFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter)))) {
      fprintf(stderr, "graphstress: FAILED: %s: a --filter could not be created\n", file.c_str());
      graph->Release();
      return 1;
    }
    graph->AddFilter(filter, nullptr);
    filter->Release();
  }
  std::vector<WCHAR> wide(file.size() + 1);
  kit::to_wide(file.c_str(), wide.data(), wide.size());
  watchdog.Arm(where(-1, "RenderFile"));
  HRESULT hr = graph->RenderFile(wide.data(), nullptr);
  watchdog.Disarm();
  if (FAILED(hr)) {
    fprintf(stderr, "graphstress: FAILED: %s: RenderFile 0x%08X\n", file.c_str(), static_cast<unsigned>(hr));
    graph->Release();
    return 1;
  }
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  LONGLONG duration = 0;
  seeking->GetDuration(&duration);
  if (duration <= 0) duration = UNITS;

  // Backwards too: each demultiplexer takes or refuses it.
  static const double kRates[] = {-2.0, -1.0, 0.5, 1.0, 1.0, 2.0, 4.0, 8.0};
  int counts[6] = {};
  for (int cycle = 0; cycle < o.cycles; cycle++) {
    const int op = static_cast<int>(random() % 6);
    counts[op]++;
    switch (op) {
      case 0:
        watchdog.Arm(where(cycle, "Run"));
        control->Run();
        break;
      case 1:
        watchdog.Arm(where(cycle, "Pause"));
        control->Pause();
        break;
      case 2: {
        // Anywhere, and now and then near the end or past it.
        LONGLONG t = static_cast<LONGLONG>(random() % static_cast<unsigned>(duration / 10000 + 1)) * 10000;
        if (random() % 4 == 0) t = duration - static_cast<LONGLONG>(random() % 3) * UNITS / 10 + UNITS / 10;
        watchdog.Arm(where(cycle, "SetPositions"));
        seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        break;
      }
      case 3:
        watchdog.Arm(where(cycle, "SetRate"));
        seeking->SetRate(kRates[random() % (sizeof kRates / sizeof kRates[0])]);
        break;
      case 4:
        // A player's Play: rate 1 (whatever it was), then Run.
        watchdog.Arm(where(cycle, "SetRate(1) and Run"));
        seeking->SetRate(1.0);
        control->Run();
        break;
      default:
        watchdog.Arm(where(cycle, "Stop"));
        control->Stop();
        break;
    }
    watchdog.Arm(where(cycle, "GetEvent"));
    ended(events, 0);
    watchdog.Disarm();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
  }

  // The run ends: from the start at rate 1, the graph plays to its end.
  watchdog.Arm(where(o.cycles, "Stop before the final play"));
  control->Stop();
  ended(events, 0);  // what the sequence left behind
  LONGLONG zero = 0;
  seeking->SetRate(1.0);
  seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  watchdog.Arm(where(o.cycles, "the final play (no EC_COMPLETE)"));
  control->Run();
  int result = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(o.bound * 1000));
  while (!ended(events, 100)) {
    if (std::chrono::steady_clock::now() > limit) {
      fprintf(stderr, "graphstress: FAILED: seed %u: %s: the final play did not end\n", seed, file.c_str());
      result = 1;
      break;
    }
  }
  watchdog.Arm(where(o.cycles, "the final Stop"));
  control->Stop();
  watchdog.Disarm();
  seeking->Release();
  events->Release();
  control->Release();
  graph->Release();
  printf("graphstress: %s: %d cycles (run %d, pause %d, seek %d, rate %d, play %d, stop %d), seed %u: %s\n",
         file.c_str(), o.cycles, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], seed,
         result ? "FAILED" : "passed");
  fflush(stdout);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr, "usage: graphstress [--cycles=N] [--seed=S] [--bound=SECONDS] [--filter=CLSID] FILE...\n");
    return 2;
  }
  if (!o.seedGiven) o.seed = std::random_device()();
  printf("graphstress: seed %u\n", o.seed);
  // A registry and named objects of its own: filters that allow one instance
  // per machine, held by other processes (parallel tests, other checkouts),
  // would otherwise change the graph or leave a file unrenderable, and
  // registrations other programs left would change what RenderFile picks.
  kit_test::TempEnv env;
  {
    kit::registry_batch batch;
    kit::dshow::install();
    kit::dshow::register_capture_sink(true);
    kit::dshow::register_filter_path();
  }
  int failed = 0;
  for (size_t i = 0; i < o.files.size(); i++) failed += stress_file(o.files[i], o, o.seed + static_cast<unsigned>(i));
  CoUninitialize();
  kit::devmgr::unload_all();
  printf("%d passed, %d failed\n", static_cast<int>(o.files.size()) - failed, failed);
  return failed ? 1 : 0;
}
