// The program kestova: what the device's loader would do before the entry
// function (the platform's filters and the control registered, the shell
// extension loaded, the resources in place), then WinMain with the whole
// command line as one text.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "player/kestova.h"  // first: the window system's types

#include "platform/devmgr/devmgr.h"
#include "host/host.h"
#include "platform/wince/files.h"
#include "player/resources.h"

namespace {

// A relative file name is taken from the folder the program was started in,
// as a shell user means it, also when a running player (in a folder of its
// own) is handed the name. Device paths (\My Documents\...), absolute paths
// and URLs pass unchanged.
std::string resolve_name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("://") != std::string::npos) return name;
  std::error_code failed;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(name), failed);
  return failed ? name : full.lexically_normal().string();
}

// The arguments joined by spaces, as one command line (a relative file name
// made whole), widened from UTF-8.
std::wstring command_line(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  joined = resolve_name(joined);
  std::wstring wide(joined.size() + 1, L'\0');
  size_t n = mbstowcs(wide.data(), joined.c_str(), wide.size());
  if (n == static_cast<size_t>(-1)) return std::wstring(joined.begin(), joined.end());
  wide.resize(n);
  return wide;
}

}  // namespace

static constexpr char kUsage[] =
    "usage: kestova [NAME]\n"
    "Plays NAME (a media file, a playlist .asx or a URL; the whole command line is one name) in the GUI player;\n"
    "a relative file name is taken from the current folder, also when a running player is handed it.\n"
    "Without NAME it opens nothing: File > Open (Ctrl+O) asks for one.\n"
    "\n"
    "Environment:\n"
    "  DISPLAY          an X server shows the device screen; without it nothing is shown\n"
    "  KIT_GUI          x11 or headless\n"
    "  KIT_SCREEN       the device screen, WxH (320x240; 640x480 for the large layout)\n"
    "  KIT_GUI_SCALE    the X window's scale, 1 to 4\n"
    "  KIT_AUDIO        alsa (the default device), wav or none\n"
    "  KIT_AUDIO_WAV    also write the sound played to this WAV file\n"
    "  KIT_DEVICE_ROOT  the folder behind \\My Documents and the other device paths\n"
    "  KIT_FILTER_PATH  folders of the filter libraries\n"
    "  KIT_REGISTRY     the registry file of the settings\n"
    "  KIT_DEBUG_OUTPUT 1: print the player's and the filters' debug lines on standard error\n";

static bool asks_help(int argc, char** argv) {
  if (argc != 2) return false;
  std::string a = argv[1];
  return a == "--help" || a == "-h" || a == "-?" || a == "/?";
}

int main(int argc, char** argv) {
  if (asks_help(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  setlocale(LC_CTYPE, "C.UTF-8");
  // The debug lines (the player's and the filters') go to the device's debug
  // port, which a user does not see: printed only when asked for.
  const char* debug = std::getenv("KIT_DEBUG_OUTPUT");
  if (!debug || std::strcmp(debug, "1") != 0) kit::set_debug_sink([](const char*, void*) {}, nullptr);
  const std::wstring name = command_line(argc, argv);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  {
    kit::registry_batch batch;  // every registration: one look at the registry file
    kit::mpctl::install();
    kit::dshow::register_filter_path();
  }
  kestova::register_resources(instance);
  if (!kit::make_device_folders())
    std::fprintf(stderr, "kestova: cannot make \\My Documents under %s\n", kit::device_root().c_str());
  LoadAygShell();
  std::atexit(FreeAygShell);
  int code = WinMain(instance, nullptr, const_cast<WCHAR*>(name.c_str()), SW_SHOW);
  kit::devmgr::unload_all();
  return code;
}
