// A backend shows the screen and turns the user's input into messages.
// Each backend is one file exporting one of these records.
#pragma once

#include "core.h"

namespace kit::gui {

struct backend_ops_t {
  const char* name;
  bool realTime;                        // timers on real time
  bool (*open)(int width, int height);  // false: cannot be used here
  void (*poll)(int waitMs);             // input to messages (route_mouse, route_key)
  int (*connection)();                  // descriptor to sleep on for input, or -1
  void (*present)(const surface_t& screen);
  void (*close)();
  void (*full_screen)(bool on);  // the screen over the whole display, or back
  // Optional: the desktop's clipboard or primary selection (false: this
  // program's own clipboard holds), and the clipboard offered to others.
  bool (*read_selection)(bool primary, std::wstring* text);
  void (*own_clipboard)(const std::wstring& text);
  // Optional: names the screen on the desktop (the X window's title).
  void (*set_title)(const std::wstring& title);
};

extern const backend_ops_t headless_backend;
extern const backend_ops_t x11_backend;

}  // namespace kit::gui
