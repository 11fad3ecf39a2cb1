// A second process for the single-instance test: creates the test codec's
// filter from its library and exits 0 when that succeeded, 1 when not.
#include <cstdio>

#include "host/host.h"
#include "tests/filters/audiobase/testfilter.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  kit::com::register_library(argv[1]);
  IBaseFilter* f = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_TestCodecForm1, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&f));
  std::printf("CoCreateInstance %08X\n", static_cast<unsigned>(hr));
  if (f) f->Release();
  return hr == S_OK ? 0 : 1;
}
