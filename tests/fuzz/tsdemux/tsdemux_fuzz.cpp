// Fuzz target of the transport-stream engine: the probe over the input,
// every block through Process at rate 1 and in trick play, a seek search,
// the selection operations, end of stream. The input is the whole file.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "filters/tsdemux/engine.h"
#include "tests/filters/tsdemux/stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  tstest::Host host;
  CTSDemux engine(&host);
  tstest::MemReader reader(bytes);
  if (FAILED(engine.Init(&reader))) return 0;
  for (double rate : {1.0, 6.0}) {
    engine.SetPositions(rate == 1.0 ? 0 : 5000000, 0);
    engine.SetRate(rate);
    engine.ResetTiming();
    // Blocks of 64 KB after the unconsumed rest, as the framework's window.
    std::vector<BYTE> window;
    for (size_t at = 0; at < bytes.size();) {
      size_t n = std::min<size_t>(65536, bytes.size() - at);
      window.insert(window.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
      at += n;
      LONG consumed = 0;
      if (FAILED(engine.Process(window.data(), static_cast<LONG>(window.size()), &consumed, at == n))) break;
      if (consumed < 0 || static_cast<size_t>(consumed) > window.size()) __builtin_trap();
      window.erase(window.begin(), window.begin() + consumed);
    }
    engine.EndOfStream();
  }
  LONGLONG duration = 0, a = 0, b = 0;
  if (SUCCEEDED(engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME)))
    engine.GetSeekInfo(&reader, duration / 2 + 20000000, duration, &a, &b);
  WCHAR text[64];
  int count = 0;
  engine.GetProgramCount(&count);
  for (int i = 0; i < 3; i++) engine.GetAudioStreamDescription(i, text, 64);
  engine.SetActiveAudioStreamInProgram(1);
  if (count > 1) engine.SelectProgramByIndex(1);
  for (int i = 0; i <= count; i++) {
    int p, t, r, c;
    engine.GetProgramAudioInfo(i, &p, &t, &r, &c);
    engine.GetProgramVideoInfo(i, &p, &t, &r);
  }
  return 0;
}
