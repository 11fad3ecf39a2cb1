// Fuzz target of the MPEG-2 demultiplexer's parsers: the two stream tests,
// then each parser probing the input as the filter does (growing windows,
// the end of the data), attached to sinks that read every payload byte
// they are given, fed the whole input again in blocks, asked for the last
// time stamp and for its programs and audio streams.
#include <cstdint>
#include <vector>

#include "filters/mpeg2demux/parser.h"

namespace {

using namespace mpeg2demux;

// Reads every payload byte, so a payload reaching outside the data shows.
class TouchSink : public IMpeg2StreamSink {
 public:
  void SetMediaType(const CMediaType*, int) override {}
  HRESULT DeliverPes(const PesPacket& p) override {
    const uint8_t* d = p.Payload();
    for (int i = 0; i < p.PayloadLength(); i++) sum += d[i];
    return S_OK;
  }
  bool IsActive() override { return true; }
  unsigned sum = 0;
};

// Feeds `data` in blocks of `block`, keeping what the parser leaves.
void FeedAll(CMpeg2StreamParser* parser, const uint8_t* data, size_t size, size_t block, bool stopWhenReady) {
  std::vector<uint8_t> held;
  size_t at = 0;
  while (at < size) {
    if (stopWhenReady && parser->Probe(nullptr, nullptr)) return;
    size_t n = size - at < block ? size - at : block;
    held.insert(held.end(), data + at, data + at + n);
    at += n;
    size_t consumed = 0;
    if (FAILED(parser->Feed(held.data(), held.size(), &consumed))) return;
    if (consumed > held.size()) __builtin_trap();
    held.erase(held.begin(), held.begin() + static_cast<long>(consumed));
  }
  parser->EndOfData(held.data(), held.size());
}

void Run(CMpeg2StreamParser* parser, const uint8_t* data, size_t size) {
  FeedAll(parser, data, size, 65536, true);
  bool video = false, audio = false;
  parser->Probe(&video, &audio);
  TouchSink v, a;
  parser->Attach(video ? &v : nullptr, audio ? &a : nullptr);
  parser->Discontinuity();
  FeedAll(parser, data, size, 32768, false);
  size_t consumed = 0;
  uint64_t last = 0;
  parser->ScanLastTime(data, size, &consumed, &last, true);
  if (consumed > size) __builtin_trap();
  int n = 0, pid, tag, rate, channels, width, height;
  parser->GetProgramCount(&n);
  for (int i = 0; i <= n && i < 70; i++) {
    parser->GetProgramInfo(i, &pid, &tag);
    parser->GetProgramAudioInfo(i, &pid, &tag, &rate, &channels);
    parser->GetProgramVideoInfo(i, &pid, &width, &height);
  }
  WCHAR text[16];
  parser->GetAudioStreamCountInProgram(&n);
  for (int i = 0; i <= n && i < 20; i++) {
    parser->GetAudioStreamDescription(i, text, sizeof text);
    parser->SetActiveAudioStreamInProgram(i);
  }
  if (parser->SelectProgram(1) == S_OK) FeedAll(parser, data, size, 32768, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (2u << 20)) return 0;
  IsTransportStream(data, size);
  IsProgramStream(data, size);
  auto* ts = new CTransportStreamParser;
  Run(ts, data, size);
  ts->Release();
  auto* ps = new CProgramStreamParser;
  Run(ps, data, size);
  ps->Release();
  return 0;
}
