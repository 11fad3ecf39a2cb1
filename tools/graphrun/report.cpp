// Graph printing and the per-stream sample report of graphrun.
#include "tools/graphrun/report.h"

#include <cstdio>

#include "dshow/base/mediatype.h"
#include "host/host.h"
#include "dshow/pinstats.h"
#include "dshow/playback.h"

namespace graphrun {

namespace {

// Nulls the caller's pointer as well as dropping the reference, so a second call on the same
// variable does nothing. report_for relies on this: it releases `in` inside its loop and again
// after it.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

std::string filter_name(IBaseFilter* f) {
  FILTER_INFO info{};
  if (!f || FAILED(f->QueryFilterInfo(&info))) return "?";
  // QueryFilterInfo hands back the graph with a reference, which would keep the graph alive if it
  // were not dropped here. pin_name does the same with the pin's filter.
  if (info.pGraph) info.pGraph->Release();
  return narrow(info.achName);
}

std::string pin_name(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return "?";
  if (info.pFilter) info.pFilter->Release();
  return narrow(info.achName);
}

// Returns null when the pin cannot tell its filter; otherwise the caller must release the result.
IBaseFilter* owner(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // with a reference
}

// The filter's connected pins of one direction, each with a reference.
std::vector<IPin*> connected_pins(IBaseFilter* f, PIN_DIRECTION want, int* all = nullptr) {
  std::vector<IPin*> list;
  IEnumPins* pins = nullptr;
  if (all) *all = 0;
  if (FAILED(f->EnumPins(&pins))) return list;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (pins->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION dir;
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want) {
      // `all` counts the pins of this direction whether connected or not, so a caller can tell a
      // filter with no outputs from one whose outputs are just unconnected.
      if (all) (*all)++;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        // Only the existence of a peer matters. The pin itself keeps the reference from Next and
        // passes it to the caller through the list.
        peer->Release();
        list.push_back(pin);
        continue;
      }
    }
    pin->Release();
  }
  pins->Release();
  return list;
}

// Stays at -1 when the pin does not offer the counter, so "not known" is distinct from 0, "nothing
// arrived". The verdicts in report_for depend on that difference.
LONGLONG received(IPin* input) {
  IPinSampleCount* count = nullptr;
  LONGLONG n = -1;
  if (SUCCEEDED(input->QueryInterface(IID_IPinSampleCount, reinterpret_cast<void**>(&count)))) {
    count->GetReceivedCount(&n);
    count->Release();
  }
  return n;
}

// The chain above one input pin of a renderer, walked up to the source.
StreamReport report_for(IPin* rendererInput, const std::vector<IBaseFilter*>& undecoded, bool capturesPlay) {
  struct Link {
    std::string filter;
    LONGLONG samples;
  };
  std::vector<Link> links;  // renderer first
  std::string stream = "?";
  std::string decodedNothing;  // the filter of the chain that decoded nothing of the stream
  // A capture sink that graphrun put on a stream nothing renders logs its
  // samples: nobody heard or saw them.
  bool logged = false;
  if (IBaseFilter* end = owner(rendererInput)) {
    CLSID clsid{};
    logged = !capturesPlay && SUCCEEDED(end->GetClassID(&clsid)) && IsEqualGUID(clsid, kit::dshow::CLSID_CaptureSink);
    end->Release();
  }
  IPin* in = rendererInput;
  // The loop releases `in` at each step up, so it needs a reference of its own; the caller still
  // holds the one it passed.
  in->AddRef();
  // Each turn handles one input pin and moves to the filter above it; the depth limit ends the
  // walk after 16 of them.
  for (int depth = 0; in && depth < 16; depth++) {
    IBaseFilter* f = owner(in);
    links.push_back({filter_name(f), received(in)});
    // The reported filters are compared by address only, never called, while `f` is still held.
    for (IBaseFilter* u : undecoded)
      if (u == f) decodedNothing = links.back().filter;
    release(f);
    IPin* out = nullptr;
    in->ConnectedTo(&out);
    release(in);
    if (!out) break;
    // Overwritten at each step, so the name that stays is that of the output pin nearest the
    // source.
    stream = pin_name(out);
    IBaseFilter* up = owner(out);
    release(out);
    if (!up) break;
    std::vector<IPin*> inputs = connected_pins(up, PINDIR_INPUT);
    // The filter fed by the source (a demultiplexer, which pulls its
    // data) ends the chain: its output pin names the stream.
    bool fedBySource = false;
    // Only the first connected input is followed upwards. With no connected input, `up` is itself
    // the source, `in` stays null and the walk ends.
    if (!inputs.empty()) {
      IPin* above = nullptr;
      inputs[0]->ConnectedTo(&above);
      IBaseFilter* source = above ? owner(above) : nullptr;
      std::vector<IPin*> sourceInputs = source ? connected_pins(source, PINDIR_INPUT) : std::vector<IPin*>();
      fedBySource = source && sourceInputs.empty();
      // A filter the source pushes samples into (not a demultiplexer that
      // pulls) is part of the stream.
      LONGLONG pushed = fedBySource ? received(inputs[0]) : 0;
      if (pushed > 0) links.push_back({filter_name(up), pushed});
      for (IPin* p : sourceInputs) p->Release();
      release(source);
      release(above);
      in = inputs[0];
      // The reference moves to `in`; clearing the slot keeps the loop below from releasing it too.
      inputs[0] = nullptr;
    }
    for (IPin* p : inputs)
      if (p) p->Release();
    release(up);
    if (fedBySource || !in) break;
  }
  // Drops the pin still held when the walk ended at the source or at the depth limit; otherwise
  // `in` is already null.
  release(in);
  // Both flags start false and can stay so: with 0 samples at every filter the stream neither
  // failed nor played.
  StreamReport r{"stream \"" + stream + "\":", false, false};
  bool tookSamples = false;
  // The links are stored renderer first, so counting down prints them in the direction the data
  // flows. Links of {renderer 0, decoder 120} give "decoder" 120 samples -> "renderer" 0 samples,
  // and tookSamples becomes true because a filter before the renderer received something.
  for (size_t i = links.size(); i-- > 0;) {
    char n[32];
    snprintf(n, sizeof n, "%lld", static_cast<long long>(links[i].samples));
    r.line += (i + 1 == links.size() ? " \"" : " -> \"") + links[i].filter + "\" " + n + " samples";
    if (i > 0 && links[i].samples > 0) tookSamples = true;
  }
  // The first turn of the walk adds the renderer, so front() exists. A renderer count of -1 does
  // not match here: an unknown count is no proof of failure.
  if (links.front().samples == 0 && tookSamples) {
    r.failed = true;
    r.line += ": nothing reached \"" + links.front().filter + "\" (the stream was not decoded)";
  } else if (!decodedNothing.empty()) {
    r.failed = true;
    r.line += ": \"" + decodedNothing + "\" decoded nothing of it (the stream was not decoded)";
  }
  // A stream whose first filter took nothing did not play, whatever its
  // renderer got (a decoder's closing buffer of silence).
  r.played = !r.failed && !logged && links.front().samples > 0 && links.back().samples != 0;
  if (logged) r.line += ": logged by a capture sink, not rendered";
  return r;
}

}  // namespace

std::string narrow(const WCHAR* w) {
  // The converted text has to fit this buffer, whose size is passed along as the limit.
  char buf[1024];
  kit::to_utf8(w, buf, sizeof buf);
  return buf;
}

std::vector<StreamReport> stream_reports(IGraphBuilder* graph, const std::vector<IBaseFilter*>& undecoded,
                                         bool capturesPlay) {
  std::vector<StreamReport> list;
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return list;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (filters->Next(1, &f, &got) == S_OK) {
    int outputs = 0;
    for (IPin* p : connected_pins(f, PINDIR_OUTPUT, &outputs)) p->Release();
    // A filter without a single output pin is taken as the end of a stream, and each of its
    // connected inputs gets a report. A decoder whose output is merely unconnected has outputs ==
    // 1 and is passed over.
    if (outputs == 0) {
      for (IPin* in : connected_pins(f, PINDIR_INPUT)) {
        list.push_back(report_for(in, undecoded, capturesPlay));
        in->Release();
      }
    }
    f->Release();
  }
  filters->Release();
  return list;
}

void print_audio_breaks(IGraphBuilder* graph) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (filters->Next(1, &f, &got) == S_OK) {
    IAMAudioRendererStats* stats = nullptr;
    DWORD breaks = 0, extra = 0;
    // Each filter is asked, and those without the statistics interface are skipped, so a graph
    // with no such renderer prints nothing.
    if (SUCCEEDED(f->QueryInterface(IID_IAMAudioRendererStats, reinterpret_cast<void**>(&stats))) && stats) {
      if (SUCCEEDED(stats->GetStatParam(AM_AUDREND_STAT_PARAM_BREAK_COUNT, &breaks, &extra)))
        printf("audio breaks %lu\n", static_cast<unsigned long>(breaks));
      stats->Release();
    }
    f->Release();
  }
  filters->Release();
}

// Builds the reports anew, so the counts are those at the time of this call. True means at least
// one stream failed; one that only did not play leaves it false.
bool print_stream_reports(IGraphBuilder* graph, const std::vector<IBaseFilter*>& undecoded, bool capturesPlay) {
  bool failed = false;
  for (const StreamReport& r : stream_reports(graph, undecoded, capturesPlay)) {
    printf("%s\n", r.line.c_str());
    failed = failed || r.failed;
  }
  return failed;
}

void print_graph(IGraphBuilder* graph) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (filters->Next(1, &f, &got) == S_OK) {
    CLSID clsid{};
    f->GetClassID(&clsid);
    char text[39];
    kit::com::guid_to_text(clsid, text);
    printf("filter \"%s\" %s\n", filter_name(f).c_str(), text);
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(f->EnumPins(&pins))) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, &got) == S_OK) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        pin->QueryDirection(&dir);
        printf("  pin \"%s\" %s", pin_name(pin).c_str(), dir == PINDIR_INPUT ? "in" : "out");
        IPin* peer = nullptr;
        // A connection is printed from its output side only, so it appears once; an input pin gets
        // just its name and direction.
        if (dir == PINDIR_OUTPUT && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
          IBaseFilter* peerFilter = owner(peer);
          AM_MEDIA_TYPE mt{};
          pin->ConnectionMediaType(&mt);
          char type[256];
          kit_media_type_text(&mt, type, sizeof type);
          // The media type may carry an allocated format block that belongs to the caller, so it
          // is freed once its text is made.
          FreeMediaType(mt);
          printf(" -> \"%s\".\"%s\" %s", filter_name(peerFilter).c_str(), pin_name(peer).c_str(), type);
          release(peerFilter);
          peer->Release();
        } else if (dir == PINDIR_OUTPUT) {
          printf(" (not connected)");
        }
        printf("\n");
        pin->Release();
      }
      pins->Release();
    }
    f->Release();
  }
  filters->Release();
}

}  // namespace graphrun
