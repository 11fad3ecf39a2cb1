// Fuzz target of the program-stream filter's parsing: the prescan's two
// stream tests and its reader, then the engine: Init over the input, the
// whole input streamed through Process in framework-sized windows, a seek
// estimate into the middle and the positions read back.
#include <cstdint>
#include <vector>

#include "filters/debugreport.h"
#include "filters/psparse/prescan.h"
#include "tests/filters/psdemux/enginehost.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_PSDEMUX;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  std::vector<BYTE> bytes(data, data + size);
  {
    pstest::MemReader async(bytes);
    HRESULT hr = S_OK;
    CPrescanReader prescan(&async, &hr);
    PTStreamDesc* desc = nullptr;
    prescan.Prescan(&desc);
    PTStreamDescDelete(desc);
    IsMpeg1SystemStream(bytes.data(), static_cast<ULONG>(bytes.size()));
  }
  pstest::EngineRun run(bytes);
  if (FAILED(run.init)) return 0;
  run.Play(0, 0, 4096);
  LONGLONG duration = 0, a = 0, b = 0, position = 0;
  if (SUCCEEDED(run.engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME)) && duration > 0) {
    run.engine.GetSeekInfo(&run.reader, duration / 2 + 20000000, duration, &a, &b);
    if (a < 0 || a > static_cast<LONGLONG>(size) || b < 0 || b > static_cast<LONGLONG>(size)) __builtin_trap();
    run.engine.SetRate(2.0);
    run.Play(duration / 2, duration, 65536, a);
  }
  run.engine.GetCurrentPosition(&position, &TIME_FORMAT_MEDIA_TIME);
  DWORD count = 0;
  run.engine.StreamCount(&count);
  for (LONG i = 0; i <= static_cast<LONG>(count); i++) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (SUCCEEDED(run.engine.StreamInfo(i, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
      DeleteMediaType(mt);
  }
  return 0;
}
