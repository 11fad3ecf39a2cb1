// Display driver: the screen's device context, its metrics and the overlay
// escapes. Every escape is checked and recorded; the overlay's shown picture
// (16-bit RGB565, window width x height, packed rows) can be written to a BMP.
//
// Screen size: 320 x 240 unless KIT_SCREEN ("WxH") or set_screen_size says
// otherwise. KIT_DISPLAY_BMP names a file that receives the shown picture
// each time the overlay is disabled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wince/wince.h"

typedef struct kit_hdc* HDC;
typedef struct kit_hwnd* HWND;

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

HDC GetDC(HWND window);  // the screen's DC for no window
int ReleaseDC(HWND window, HDC dc);
int GetSystemMetrics(int index);
// > 0 done, < 0 refused (the record tells why); 0 for an unknown code.
int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out);

namespace kit::display {

constexpr int ESC_OVERLAY_ENABLE = 0x229C44;
constexpr int ESC_OVERLAY_DISABLE = 0x229C48;
constexpr int ESC_OVERLAY_CREATE = 0x229C4C;
constexpr int ESC_OVERLAY_DESTROY = 0x229C50;
constexpr int ESC_OVERLAY_SHOW = 0x229C54;
constexpr int ESC_OVERLAY_WINDOW = 0x229C74;

// One escape as it arrived: the code, the input words and the verdict.
struct escape_t {
  int code;
  std::vector<uint32_t> words;
  bool ok;
  std::string error;  // why it was refused; empty when ok
};

struct overlay_t {
  bool created, enabled;
  uint32_t id;
  int x, y, width, height;  // window, 0 x 0 until a window escape set it
  uint32_t shownPhys;       // physical address of the picture shown, 0 for none
  int shows;                // show escapes accepted
};

void set_screen_size(int width, int height);
void screen_size(int* width, int* height);

// The window system (platform/gui), when linked, answers GetDC of windows,
// releases its DCs and the metrics other than the screen size. DCs it hands
// out for the screen (GetDC(NULL)) also take the overlay escapes.
struct window_system_t {
  HDC (*get_dc)(HWND window);
  int (*release_dc)(HWND window, HDC dc);
  int (*metric)(int index);
};
void set_window_system(const window_system_t* ws);
std::vector<escape_t> escapes();
overlay_t overlay();
int dcs_out();  // GetDC calls not yet released
// Forgets the record and the overlay, releases every DC; the screen size
// comes back from the environment.
void reset();

// Writes the shown picture as a 24-bit BMP; false when nothing is shown, the
// memory cannot be read or the file cannot be written.
bool snapshot_bmp(const char* path);

}  // namespace kit::display
