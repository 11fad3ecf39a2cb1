// graphrun: builds a filter graph for each file with RenderFile, runs it to
// the end and prints the graph, the events and the HRESULTs. It is to the
// filters what the stand-alone player is to the media library.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "dshow/base/mediatype.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/hw.h"
#include "host/host.h"
#include "dshow/graph/filtergraph.h"
#include "dshow/graph/mapper.h"
#include "tools/graphrun/report.h"
#include "tools/graphrun/watchdog.h"

namespace {

using graphrun::narrow;
using graphrun::print_graph;

enum ExitCode { kComplete = 0, kNotBuilt = 1, kBadOption = 2, kAborted = 3, kTimeout = 4, kFilterInUse = 5 };

// A command applied while the graph runs, once the position reaches `at`.
struct Command {
  enum Kind { kSeek, kRate, kStop, kPause, kRestart } kind;
  double at;
  double value;  // seconds for kSeek, kPause and kRestart, the rate for kRate
};

struct Options {
  std::vector<Command> commands;  // applied in the order given
  double seek = -1;
  double rate = 1.0;
  double timeout = 60;
  std::vector<std::string> files;
  bool capture = false;
  std::vector<CLSID> filters;  // added before RenderFile, so tried first
};

void usage(FILE* out) {
  fprintf(out,
          "usage: graphrun [options] FILE ...\n"
          "Builds a filter graph for each FILE with RenderFile, runs it to the end and prints\n"
          "the graph, the events and the HRESULTs. Filter libraries on KIT_FILTER_PATH are\n"
          "registered into KIT_REGISTRY first.\n"
          "  --wav=FILE       the audio renderer writes what it receives to FILE\n"
          "  --crc            the MPE1 renderer writes dump_WxH.crc in the current folder\n"
          "  --yuv            the MPE1 renderer writes dump_WxH.yuv in the current folder\n"
          "  --seek=SECONDS   start playing at SECONDS\n"
          "  --rate=R         playback rate R (1/1024 to 1024, or -1024 to -1/1024: backwards)\n"
          "  --at=T:seek=S    once the position reaches T seconds, seek to S seconds\n"
          "  --at=T:rate=R    once the position reaches T seconds, set the rate to R\n"
          "  --at=T:pause=S   once the position reaches T seconds, pause for S seconds, then run\n"
          "  --at=T:stop      once the position reaches T seconds, stop (the run ends, exit 0)\n"
          "  --at=T:stop=S    once the position reaches T seconds, stop for S seconds, then run\n"
          "                   --at commands are applied in the order given, one after the other\n"
          "  --timeout=SECONDS  end the process when one file's run (building the graph, playing,\n"
          "                   stopping) takes longer than SECONDS (default 60), whatever its threads do\n"
          "  --fast           renderers do not pace to the clock\n"
          "  --capture        outputs that no registered filter renders go to capture sinks\n"
          "  --filter=CLSID   add the registered filter CLSID ({...}) to the graph first, so that\n"
          "                   RenderFile tries it (also one whose merit the graph never picks)\n"
          "  --hold=N         the MPE1 renderer holds the last N samples\n"
          "  --late=MS        the MPE1 renderer answers every sample with a quality Late of MS\n"
          "  --help           this text\n"
          "exit codes: 0 complete or stopped by --at, 1 graph not built, 2 bad option, 3 EC_ERRORABORT or\n"
          "EC_STREAM_ERROR_STOPPED, or no stream decoded anything, 4 time-out, 5 a stream left unrendered\n"
          "because its filter could not be created (in use by another graph; not with --capture)\n");
}

bool number(const char* text, double* out) {
  char* end = nullptr;
  *out = strtod(text, &end);
  return end != text && *end == 0 && std::isfinite(*out);
}

// A position in seconds that 100 ns units can carry.
bool parse_position(const char* text, double* out) { return number(text, out) && *out >= 0 && *out < 9.2e11; }

// A rate the graph takes (negative: backwards).
bool parse_rate(const char* text, double* out) { return number(text, out) && kit::dshow::rate_taken(*out); }

// "T:seek=S", "T:rate=R", "T:pause=S", "T:stop" or "T:stop=S".
bool parse_command(const char* text, Command* c) {
  const char* colon = strchr(text, ':');
  if (!colon) return false;
  if (!parse_position(std::string(text, static_cast<size_t>(colon - text)).c_str(), &c->at)) return false;
  const char* what = colon + 1;
  c->value = 0;
  if (strcmp(what, "stop") == 0) {
    c->kind = Command::kStop;
    return true;
  }
  if (strncmp(what, "seek=", 5) == 0) {
    c->kind = Command::kSeek;
    return parse_position(what + 5, &c->value);
  }
  if (strncmp(what, "rate=", 5) == 0) {
    c->kind = Command::kRate;
    return parse_rate(what + 5, &c->value);
  }
  if (strncmp(what, "pause=", 6) == 0 || strncmp(what, "stop=", 5) == 0) {
    const bool pause = what[0] == 'p';
    c->kind = pause ? Command::kPause : Command::kRestart;
    return number(what + (pause ? 6 : 5), &c->value) && c->value >= 0 && c->value <= 3600;
  }
  return false;
}

bool filter_clsid(const char* text, Options* o) {
  WCHAR wide[64];
  kit::to_wide(text, wide, 64);
  CLSID clsid;
  if (FAILED(CLSIDFromString(wide, &clsid))) return false;
  o->filters.push_back(clsid);
  return true;
}

// Parses the command line; false on a bad option.
bool parse(int argc, char** argv, Options* o, bool* help) {
  auto& s = kit::dshow::settings();
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strncmp(a, "--", 2) != 0) {
      o->files.push_back(a);
      continue;
    }
    const char* eq = strchr(a, '=');
    std::string name(a + 2, eq ? static_cast<size_t>(eq - a - 2) : strlen(a + 2));
    const char* value = eq ? eq + 1 : nullptr;
    double v = 0;
    Command c{};
    if (name == "help" && !value) *help = true;
    else if (name == "fast" && !value) s.fast = true;
    else if (name == "capture" && !value) o->capture = true;
    else if (name == "crc" && !value) s.crc = true;
    else if (name == "yuv" && !value) s.yuv = true;
    else if (name == "wav" && value && *value) s.wavPath = value;
    else if (name == "hold" && value && number(value, &v) && v >= 0 && v <= 64) s.holdSamples = static_cast<int>(v);
    else if (name == "late" && value && number(value, &v) && v > 0)
      s.sendLate = static_cast<REFERENCE_TIME>(v * MILLISECONDS);
    else if (name == "seek" && value && parse_position(value, &o->seek)) {
    } else if (name == "rate" && value && parse_rate(value, &o->rate)) {
    } else if (name == "at" && value && parse_command(value, &c)) o->commands.push_back(c);
    else if (name == "timeout" && value && number(value, &o->timeout) && o->timeout > 0) {
    } else if (name == "filter" && value && filter_clsid(value, o)) {
    } else {
      fprintf(stderr, "graphrun: bad option %s\n", a);
      return false;
    }
  }
  return true;
}

const char* event_name(LONG code) {
  switch (code) {
    case EC_COMPLETE: return "EC_COMPLETE";
    case EC_USERABORT: return "EC_USERABORT";
    case EC_ERRORABORT: return "EC_ERRORABORT";
    case EC_TIME: return "EC_TIME";
    case EC_REPAINT: return "EC_REPAINT";
    case EC_STREAM_ERROR_STOPPED: return "EC_STREAM_ERROR_STOPPED";
    case EC_STREAM_ERROR_STILLPLAYING: return "EC_STREAM_ERROR_STILLPLAYING";
    case EC_ERROR_STILLPLAYING: return "EC_ERROR_STILLPLAYING";
    case EC_VIDEO_SIZE_CHANGED: return "EC_VIDEO_SIZE_CHANGED";
    case EC_QUALITY_CHANGE: return "EC_QUALITY_CHANGE";
    case EC_SHUTTING_DOWN: return "EC_SHUTTING_DOWN";
    case EC_CLOCK_CHANGED: return "EC_CLOCK_CHANGED";
    case EC_PAUSED: return "EC_PAUSED";
    case EC_BUFFERING_DATA: return "EC_BUFFERING_DATA";
    case EC_STARVATION: return "EC_STARVATION";
    case EC_LENGTH_CHANGED: return "EC_LENGTH_CHANGED";
    default: return code >= EC_USER ? "EC_USER+" : "EC_?";
  }
}

// The registered filters that graph building could not create, with the
// first failure of each: a single-instance filter refusing a second
// instance (see refused_instance) or the filter's own fault, most often a
// library that cannot be loaded.
struct NotCreated {
  CLSID clsid;
  HRESULT hr;
};
std::vector<NotCreated> g_notCreated;

// A single-instance filter refusing a second instance: E_FAIL from a
// decoder that allows one per machine, VFW_E_FILTER_ACTIVE from the video
// decoder while another process decodes on the engine.
bool refused_instance(HRESULT hr) { return hr == E_FAIL || hr == VFW_E_FILTER_ACTIVE; }
void not_created(REFCLSID clsid, HRESULT hr) {
  for (const NotCreated& n : g_notCreated)
    if (IsEqualGUID(n.clsid, clsid)) return;
  g_notCreated.push_back({clsid, hr});
}

// The refused filters that this graph does not hold already: a single-
// instance filter serving one stream of this graph cannot serve a second,
// but that is no other graph's doing.
std::vector<CLSID> held_elsewhere(IGraphBuilder* graph, std::vector<CLSID>* here) {
  std::vector<CLSID> elsewhere;
  for (const NotCreated& n : g_notCreated) {
    if (!refused_instance(n.hr)) continue;
    bool found = false;
    IEnumFilters* filters = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&filters))) {
      IBaseFilter* f = nullptr;
      ULONG got = 0;
      while (!found && filters->Next(1, &f, &got) == S_OK) {
        CLSID c{};
        found = SUCCEEDED(f->GetClassID(&c)) && IsEqualGUID(c, n.clsid);
        f->Release();
      }
      filters->Release();
    }
    (found ? here : &elsewhere)->push_back(n.clsid);
  }
  return elsewhere;
}

void print_held(const std::vector<CLSID>& elsewhere, const std::vector<CLSID>& here) {
  for (const CLSID& clsid : elsewhere)
    printf("filter \"%s\" could not be created (in use by another graph?)\n",
           narrow(kit::dshow::registered_name(clsid).c_str()).c_str());
  for (const CLSID& clsid : here)
    printf("filter \"%s\" serves another stream of this graph (one instance at a time)\n",
           narrow(kit::dshow::registered_name(clsid).c_str()).c_str());
}

// Names a filter that failed other than by refusing (its library, when
// that is the cause); true when there was one.
bool print_broken() {
  bool any = false;
  for (const NotCreated& n : g_notCreated) {
    if (refused_instance(n.hr)) continue;
    any = true;
    const std::string name = narrow(kit::dshow::registered_name(n.clsid).c_str());
    const std::string library = kit::com::server_library(n.clsid);
    const uint32_t code = static_cast<uint32_t>(n.hr);
    if (n.hr == CO_E_DLLNOTFOUND)
      printf("filter \"%s\" could not be created: cannot load its library %s (0x%08X)\n", name.c_str(), library.c_str(),
             code);
    else if (n.hr == CO_E_ERRORINDLL)
      printf("filter \"%s\" could not be created: its library %s is not a filter library (0x%08X)\n", name.c_str(),
             library.c_str(), code);
    else printf("filter \"%s\" could not be created (0x%08X)\n", name.c_str(), code);
  }
  return any;
}

// Whether an output pin is connected to a capture sink.
bool captured(IPin* out) {
  IPin* peer = nullptr;
  if (FAILED(out->ConnectedTo(&peer)) || !peer) return false;
  PIN_INFO pi{};
  peer->QueryPinInfo(&pi);
  peer->Release();
  CLSID clsid{};
  if (pi.pFilter) {
    pi.pFilter->GetClassID(&clsid);
    pi.pFilter->Release();
  }
  return IsEqualGUID(clsid, kit::dshow::CLSID_CaptureSink);
}

// The output pins that rendering left unconnected (with `orCaptured`, also
// those it gave a capture sink), each with a reference.
std::vector<IPin*> open_outputs(IGraphBuilder* graph, bool orCaptured = false) {
  std::vector<IPin*> open;
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return open;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (filters->Next(1, &f, &got) == S_OK) {
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(f->EnumPins(&pins))) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, &got) == S_OK) {
        PIN_DIRECTION dir;
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
            (FAILED(pin->ConnectedTo(&peer)) || (orCaptured && captured(pin)))) {
          if (peer) peer->Release();
          open.push_back(pin);
          continue;
        }
        if (peer) peer->Release();
        pin->Release();
      }
      pins->Release();
    }
    f->Release();
  }
  filters->Release();
  return open;
}

// Every output pin that rendering left unconnected gets a capture sink,
// which logs what arrives there.
void attach_captures(IGraphBuilder* graph) {
  std::vector<IPin*> open = open_outputs(graph);
  int n = 0;
  for (IPin* pin : open) {
    IBaseFilter* sink = nullptr;
    if (SUCCEEDED(CoCreateInstance(kit::dshow::CLSID_CaptureSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&sink)))) {
      WCHAR name[32];
      swprintf(name, 32, L"Capture %d", ++n);
      graph->AddFilter(sink, name);
      IPin* in = nullptr;
      sink->FindPin(L"Input", &in);
      HRESULT hr = graph->ConnectDirect(pin, in, nullptr);
      if (FAILED(hr)) {
        printf("capture: cannot connect (0x%08X)\n", static_cast<uint32_t>(hr));
        graph->RemoveFilter(sink);
      }
      if (in) in->Release();
      sink->Release();
    }
    pin->Release();
  }
}

// A refusal's sentence, as the graph's EC_REFUSAL and EC_REFUSAL_STILLPLAYING
// events carry it: each once a run (the graph keeps one copy of each
// sentence, so its address names it), however many errors it explains.
void print_refusal(LONG_PTR sentence, std::set<LONG_PTR>* said) {
  if (sentence && said->insert(sentence).second)
    printf("refused: %s\n", narrow(reinterpret_cast<const WCHAR*>(sentence)).c_str());
}

// The events a build left (its refusals, when it did not succeed whole).
void print_build_refusals(IGraphBuilder* graph, std::set<LONG_PTR>* said) {
  IMediaEvent* events = nullptr;
  if (FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) return;
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_REFUSAL || code == EC_REFUSAL_STILLPLAYING) print_refusal(p1, said);
    events->FreeEventParams(code, p1, p2);
  }
  events->Release();
}

int run_file(const std::string& file, const Options& o) {
  printf("file %s\n", file.c_str());
  graphrun::watchdog_arm(o.timeout, file);
  graphrun::watchdog_stage("building the graph");
  IGraphBuilder* graph = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) {
    printf("CoCreateInstance(CLSID_FilterGraph): 0x%08X\n", static_cast<uint32_t>(hr));
    return kNotBuilt;
  }
  std::vector<WCHAR> wide(file.size() + 1);
  kit::to_wide(file.c_str(), wide.data(), wide.size());
  for (const CLSID& clsid : o.filters) {
    IBaseFilter* filter = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    printf("add filter: 0x%08X\n", static_cast<uint32_t>(hr));
    if (FAILED(hr)) {
      not_created(clsid, hr);
      print_broken();
      graph->Release();
      return kNotBuilt;
    }
    graph->AddFilter(filter, nullptr);
    filter->Release();
  }
  graphrun::watchdog_stage("in RenderFile");
  g_notCreated.clear();
  hr = graph->RenderFile(wide.data(), nullptr);
  printf("RenderFile: 0x%08X\n", static_cast<uint32_t>(hr));
  std::set<LONG_PTR> said;  // the sentences printed
  print_build_refusals(graph, &said);
  std::vector<CLSID> servingHere;
  std::vector<CLSID> heldElsewhere = held_elsewhere(graph, &servingHere);
  if (FAILED(hr)) {
    graph->Release();
    // Nothing rendered because a filter it needed is held by another
    // process: that filter is named, and the exit is the in-use one. A
    // filter whose library is missing or broken is named as such, and the
    // graph was not built.
    const bool broken = print_broken();
    if (hr == VFW_E_UNSUPPORTED_STREAM && !broken)
      printf("graphrun: no demultiplexer or other filter takes %s\n", file.c_str());
    if (hr == VFW_E_CANNOT_RENDER && !broken)
      printf("graphrun: %s: a filter takes the file, but no stream of it can be rendered\n", file.c_str());
    print_held(heldElsewhere, servingHere);
    return broken || heldElsewhere.empty() ? kNotBuilt : kFilterInUse;
  }
  // A stream left unrendered because a filter it needs could not be made
  // (in use by another graph) did not play: said, and a failure unless
  // captures were asked for.
  int inUse = kComplete;
  std::vector<IPin*> open = open_outputs(graph, true);
  if (!open.empty() && !g_notCreated.empty()) {
    for (IPin* pin : open) {
      PIN_INFO pi{};
      pin->QueryPinInfo(&pi);
      if (pi.pFilter) pi.pFilter->Release();
      printf("stream \"%s\": not rendered\n", narrow(pi.achName).c_str());
    }
    print_held(heldElsewhere, servingHere);
    const bool broken = print_broken();
    if (!o.capture && !heldElsewhere.empty()) inUse = kFilterInUse;
    if (!o.capture && broken) inUse = kNotBuilt;
  }
  for (IPin* pin : open) pin->Release();
  attach_captures(graph);
  print_graph(graph);

  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));

  LONGLONG duration = 0;
  if (SUCCEEDED(seeking->GetDuration(&duration))) printf("duration %.4f s\n", static_cast<double>(duration) / UNITS);
  // The rate before the streams start: they begin at it.
  if (o.rate != 1.0) {
    hr = seeking->SetRate(o.rate);
    printf("SetRate(%g): 0x%08X\n", o.rate, static_cast<uint32_t>(hr));
  }
  graphrun::watchdog_stage("in Pause");
  hr = control->Pause();
  printf("Pause: 0x%08X\n", static_cast<uint32_t>(hr));
  LONGLONG seekedTo = -1;  // the last seek's target
  if (o.seek >= 0) {
    LONGLONG position = static_cast<LONGLONG>(o.seek * UNITS);
    hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    printf("SetPositions(%.4f s): 0x%08X\n", o.seek, static_cast<uint32_t>(hr));
    if (SUCCEEDED(hr)) seekedTo = position;
  }
  graphrun::watchdog_stage("in Run");
  hr = control->Run();
  printf("Run: 0x%08X\n", static_cast<uint32_t>(hr));
  int result = kAborted;
  bool stopped = false;

  size_t next = 0;                      // the next command to apply
  std::vector<IBaseFilter*> undecoded;  // filters that reported a stream decoding to nothing
  while (SUCCEEDED(hr)) {
    graphrun::watchdog_stage("playing");
    LONGLONG position = 0;
    seeking->GetCurrentPosition(&position);
    graphrun::watchdog_position(position);
    if (next < o.commands.size()) {
      if (static_cast<double>(position) >= o.commands[next].at * UNITS) {
        graphrun::watchdog_stage("applying an --at command");
        const Command& c = o.commands[next++];
        static const char* const kNames[] = {"seek", "rate", "stop", "pause", "stop and run after"};
        LONGLONG now = 0;  // what the graph announces by this point
        if (SUCCEEDED(seeking->GetDuration(&now))) printf("duration then %.4f s\n", static_cast<double>(now) / UNITS);
        printf("at %.4f s (position %.4f s): %s", c.at, static_cast<double>(position) / UNITS, kNames[c.kind]);
        if (c.kind != Command::kStop) printf(" %g", c.value);
        printf("\n");
        fflush(stdout);  // before the lines the filters print meanwhile
        if (c.kind == Command::kSeek) {
          LONGLONG target = static_cast<LONGLONG>(c.value * UNITS);
          HRESULT r = seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
          printf("SetPositions(%.4f s): 0x%08X\n", c.value, static_cast<uint32_t>(r));
          if (SUCCEEDED(r)) seekedTo = target;
        } else if (c.kind == Command::kRate) {
          HRESULT r = seeking->SetRate(c.value);
          printf("SetRate(%g): 0x%08X\n", c.value, static_cast<uint32_t>(r));
        } else if (c.kind == Command::kPause || c.kind == Command::kRestart) {
          HRESULT r = c.kind == Command::kPause ? control->Pause() : control->Stop();
          printf("%s: 0x%08X\n", c.kind == Command::kPause ? "Pause" : "Stop", static_cast<uint32_t>(r));
          fflush(stdout);
          Sleep(static_cast<DWORD>(c.value * 1000));
          r = control->Run();
          printf("Run: 0x%08X\n", static_cast<uint32_t>(r));
        } else {
          HRESULT r = control->Stop();
          printf("Stop: 0x%08X\n", static_cast<uint32_t>(r));
          stopped = true;
          result = FAILED(r) ? kAborted : kComplete;
          break;
        }
        fflush(stdout);
      }
    }
    LONG code;
    LONG_PTR p1, p2;
    // Short waits while a command is pending, so it is applied close to its time.
    if (events->GetEvent(&code, &p1, &p2, next < o.commands.size() ? 5 : 100) != S_OK) continue;
    events->FreeEventParams(code, p1, p2);  // (the graph keeps a refusal's sentence until it is released)
    if (code == EC_REFUSAL || code == EC_REFUSAL_STILLPLAYING) {
      print_refusal(p1, &said);
      continue;
    }
    printf("event %s (0x%X) 0x%08lX 0x%08lX\n", event_name(code), static_cast<unsigned>(code),
           static_cast<unsigned long>(p1) & 0xFFFFFFFFul, static_cast<unsigned long>(p2) & 0xFFFFFFFFul);
    // A decoder names itself with a stream of its that decodes to nothing.
    if (code == EC_STREAM_ERROR_STILLPLAYING && p2) undecoded.push_back(reinterpret_cast<IBaseFilter*>(p2));
    if (code == EC_COMPLETE) {
      seeking->GetCurrentPosition(&position);
      printf("position %.4f s\n", static_cast<double>(position) / UNITS);
      // The duration again: a demultiplexer may know it better by now.
      if (SUCCEEDED(seeking->GetDuration(&duration)))
        printf("duration at end %.4f s\n", static_cast<double>(duration) / UNITS);
      graphrun::print_audio_breaks(graph);
      for (size_t i = next; i < o.commands.size(); i++) printf("at %.4f s: not reached\n", o.commands[i].at);
      // Every renderer ended, but one whose stream went into a decoder
      // may have got nothing: that stream did not play, and is named. The
      // run fails when no stream played. After a seek to the end or beyond
      // there was nothing to play.
      if (seekedTo >= 0 && duration > 0 && seekedTo >= duration) {
        printf("nothing to play from %.4f s\n", static_cast<double>(seekedTo) / UNITS);
        result = kComplete;
        break;
      }
      size_t failed = 0, played = 0;
      std::vector<graphrun::StreamReport> reports = graphrun::stream_reports(graph, undecoded, o.capture);
      for (const graphrun::StreamReport& r : reports) {
        failed += r.failed;
        played += r.played;
      }
      // A stream that brought no sample at all (a file with headers only,
      // audio at a rate other than 1) did not play either.
      if (failed > 0 || played == 0) graphrun::print_stream_reports(graph, undecoded, o.capture);
      if (played == 0) printf("graphrun: no stream of %s played\n", file.c_str());
      result = played == 0 ? kAborted : kComplete;
      break;
    }
    if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) {
      graphrun::print_stream_reports(graph, undecoded, o.capture);
      result = kAborted;
      break;
    }
  }
  if (!stopped) {
    graphrun::watchdog_stage("in Stop");
    hr = control->Stop();
    printf("Stop: 0x%08X\n", static_cast<uint32_t>(hr));
  }
  seeking->Release();
  events->Release();
  control->Release();
  graph->Release();
  graphrun::watchdog_disarm();
  return result == kComplete ? inUse : result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  if (!parse(argc, argv, &o, &help)) {
    usage(stderr);
    return kBadOption;
  }
  if (help) {
    usage(stdout);
    return kComplete;
  }
  if (o.files.empty()) {
    usage(stderr);
    return kBadOption;
  }
  kit::dshow::settings().logStream = true;
  // Only the MPE1 renderer's dumps read the engine's pictures here: without
  // them the engine model spares writing its pattern into every picture.
  kit::hw::mpe_pattern(kit::dshow::settings().crc || kit::dshow::settings().yuv);
  graphrun::watchdog_arm(o.timeout, "registering the filter libraries");
  kit::dshow::set_create_failed_hook(not_created);
  int count;
  {
    kit::registry_batch batch;  // every registration below: one look at the registry file, one write at most
    kit::dshow::install();
    kit::dshow::register_capture_sink(o.capture);
    count = kit::dshow::register_filter_path();
  }
  printf("registered %d filter libraries from %s\n", count, kit::dshow::filter_path().c_str());
  int worst = kComplete;
  for (const std::string& file : o.files) {
    int r = run_file(file, o);
    if (r > worst) worst = r;
    fflush(stdout);
  }
  graphrun::watchdog_arm(o.timeout, "after the last file");
  graphrun::watchdog_stage("unloading the filters");
  CoUninitialize();
  kit::devmgr::unload_all();  // the engine drivers a filter opened
  return worst;
}
