// The program kestova: what the device's loader would do before the entry
// function (the platform's filters and the control registered, the shell
// extension loaded, the resources in place), then WinMain with the whole
// command line as one text.
#include <clocale>
#include <cstdlib>
#include <string>

#include "player/kestova.h"  // first: the window system's types

#include "platform/devmgr/devmgr.h"
#include "platform/dshow/graph/host.h"
#include "player/resources.h"

namespace {

// The arguments joined by spaces, as one command line, widened from UTF-8.
std::wstring command_line(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  std::wstring wide(joined.size() + 1, L'\0');
  size_t n = mbstowcs(wide.data(), joined.c_str(), wide.size());
  if (n == static_cast<size_t>(-1)) return std::wstring(joined.begin(), joined.end());
  wide.resize(n);
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  const std::wstring name = command_line(argc, argv);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  {
    kit::registry_batch batch;  // every registration: one look at the registry file
    kit::mpctl::install();
    kit::dshow::register_filter_path();
  }
  kestova::register_resources(instance);
  LoadAygShell();
  std::atexit(FreeAygShell);
  int code = WinMain(instance, nullptr, const_cast<WCHAR*>(name.c_str()), SW_SHOW);
  kit::devmgr::unload_all();
  return code;
}
