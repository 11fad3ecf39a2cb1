// What graphrun prints about a built graph: its filters and connections,
// and per rendered stream the samples each filter of the chain took.
#pragma once

#include <string>
#include <vector>

#include "dshow/strmif.h"

namespace graphrun {

std::string narrow(const WCHAR* text);

// Every filter, its pins and what each output pin is connected to.
void print_graph(IGraphBuilder* graph);

// One rendered stream: the chain from the source down to a filter without
// outputs (a renderer or a capture sink).
struct StreamReport {
  std::string line;  // `stream "Video": "decoder" 25 samples -> "renderer" 0 samples`
  bool failed;       // filters of the chain took samples, its renderer none,
                     // or a filter of the chain decoded nothing of it
  bool played;       // its renderer took samples and it did not fail
};
// `undecoded`: the filters that reported a stream of theirs as decoding to
// nothing (EC_STREAM_ERROR_STILLPLAYING). `capturesPlay`: a stream that ends
// in a capture sink played (--capture asked for them as renderers);
// otherwise the sink only logged what nothing renders.
std::vector<StreamReport> stream_reports(IGraphBuilder* graph, const std::vector<IBaseFilter*>& undecoded,
                                         bool capturesPlay);

// Prints `audio breaks N` for each audio renderer: the times its sound
// resumed more than 20 ms after the last ended (a gap in the stamps or a
// late sample; the player's "Audio Glitches").
void print_audio_breaks(IGraphBuilder* graph);

// Prints every stream's line; true when one of them failed.
bool print_stream_reports(IGraphBuilder* graph, const std::vector<IBaseFilter*>& undecoded, bool capturesPlay);

}  // namespace graphrun
