// The display driver: screen metrics, device contexts and one overlay whose
// escapes are checked against the screen and the memory pool, and recorded.
#include "display.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/mempool/mempool.h"

namespace kit::display {
namespace {

constexpr int DEFAULT_WIDTH = 320, DEFAULT_HEIGHT = 240;

// Guards all the state below. It is not recursive, so calls into the window system are made after
// letting it go.
std::mutex lock;
bool sized = false;
int screenWidth = 0, screenHeight = 0;
std::set<uintptr_t> dcs;  // handed out by GetDC, not yet released
// Handles are counted numbers, not addresses, and reset() does not restart the count, so a
// released one is not handed out again.
uintptr_t nextDc = 0x1000;
std::vector<escape_t> record;
const window_system_t* windowSystem = nullptr;
overlay_t ov{};

void decide_size() {
  // The size is settled on first need; a later change of KIT_SCREEN counts only after reset().
  if (sized) return;
  screenWidth = DEFAULT_WIDTH;
  screenHeight = DEFAULT_HEIGHT;
  if (const char* env = std::getenv("KIT_SCREEN")) {
    int w = 0, h = 0;
    char tail = 0;
    // The third field catches trailing text: "640x480" fills two fields and is accepted,
    // "640x480p" fills three and is refused.
    if (std::sscanf(env, "%dx%d%c", &w, &h, &tail) == 2 && w > 0 && h > 0 && w <= 2048 && h <= 2048) {
      screenWidth = w;
      screenHeight = h;
    } else {
      std::fprintf(stderr, "display: ignoring KIT_SCREEN=%s (WxH expected)\n", env);
    }
  }
  sized = true;
}

// 0 marks an unknown code. ExtEscape insists on the exact size, which lets apply_escape index its
// words without checks: 32 bytes give w[0] to w[7], 12 give w[0] to w[2].
size_t expected_bytes(int code) {
  switch (code) {
    case ESC_OVERLAY_CREATE:
    case ESC_OVERLAY_WINDOW:
    case ESC_OVERLAY_DESTROY: return 32;
    case ESC_OVERLAY_ENABLE:
    case ESC_OVERLAY_DISABLE: return 4;
    case ESC_OVERLAY_SHOW: return 12;
  }
  return 0;
}

// Bytes of the shown picture: 16-bit pixels, packed rows of the window.
uint32_t picture_bytes() { return static_cast<uint32_t>(ov.width) * static_cast<uint32_t>(ov.height) * 2; }

// Under the lock: applies one escape to the overlay; "" when accepted.
std::string apply_escape(int code, const std::vector<uint32_t>& w) {
  if (code != ESC_OVERLAY_CREATE && (!ov.created || w[0] != ov.id)) return "no overlay with this id";
  switch (code) {
    case ESC_OVERLAY_CREATE:
      if (ov.created && w[0] != ov.id) return "an overlay exists already";
      ov.created = true;  // a second create of the same id reconfigures it
      ov.id = w[0];
      return "";
    case ESC_OVERLAY_WINDOW: {
      if (w[5] == 1) return "";  // opens a change; the geometry follows
      // The position packs 11 bits each: x 40 and y 30 arrive as 40 << 21 | 30 << 10.
      int x = static_cast<int>(w[1] >> 21), y = static_cast<int>((w[1] >> 10) & 0x7FF);
      // Sizes arrive less one: 319 << 11 | 239 decodes to 320 x 240. A window is thus at least 1 x
      // 1, and a width of 0 can stand for no window.
      int height = static_cast<int>(w[2] & 0x7FF) + 1, width = static_cast<int>((w[2] >> 11) & 0x7FF) + 1;
      if (static_cast<int>((w[3] >> 9) & 0x1FFFF) != width) return "line width differs from window width";
      if (x + width > screenWidth || y + height > screenHeight) return "window outside the screen";
      // Stored only after the checks, so a refused window leaves the previous one in force.
      ov.x = x;
      ov.y = y;
      ov.width = width;
      ov.height = height;
      return "";
    }
    case ESC_OVERLAY_ENABLE:
      if (ov.width == 0) return "no window";
      ov.enabled = true;
      return "";
    case ESC_OVERLAY_SHOW:
      if (w[1] != 3) return "bad show mode";
      if (ov.width == 0) return "no window";
      // The whole picture must lie in the pool, not just its start: 320 x 240 needs 153600 bytes.
      if (!kit::mempool::phys_to_host(w[2], picture_bytes())) return "picture outside the memory pool";
      ov.shownPhys = w[2];
      ov.shows++;
      return "";
    // Only the flag changes. The picture address stays, and the snapshot taken after a disable
    // relies on it.
    case ESC_OVERLAY_DISABLE: ov.enabled = false; return "";
    default:  // ESC_OVERLAY_DESTROY
      ov = overlay_t{};
      return "";
  }
}

bool write_bmp(const char* path, const uint8_t* pixels, int width, int height) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  // BMP rows are padded to a multiple of four bytes: a width of 322 needs 966 and takes 968.
  uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  uint32_t image = row * static_cast<uint32_t>(height);
  uint8_t h[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(-height));  // top-down rows
  h[26] = 1;
  h[28] = 24;
  put32(34, image);
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  std::vector<uint8_t> line(row, 0);
  for (int y = 0; ok && y < height; y++) {
    for (int x = 0; x < width; x++) {
      const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 2;
      unsigned v = p[0] | p[1] << 8;  // RGB565, little-endian
      unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
      // BMP stores blue, green, red. Repeating the top bits in the low ones spreads each channel
      // over the full range: 31 becomes 255 and 16 becomes 132.
      line[x * 3 + 0] = static_cast<uint8_t>(b << 3 | b >> 2);
      line[x * 3 + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
      line[x * 3 + 2] = static_cast<uint8_t>(r << 3 | r >> 2);
    }
    ok = std::fwrite(line.data(), 1, row, f) == row;
  }
  // fclose comes first so that the file is closed even after a failed write; its own result counts
  // because buffered data may reach the file only then.
  return std::fclose(f) == 0 && ok;
}

// Under the lock.
bool snapshot_locked(const char* path) {
  if (!ov.shownPhys || ov.width == 0) return false;
  // The window may have changed since the show escape, so the range is checked again with the
  // current size.
  auto* pixels = static_cast<const uint8_t*>(kit::mempool::phys_to_host(ov.shownPhys, picture_bytes()));
  return pixels && write_bmp(path, pixels, ov.width, ov.height);
}

}  // namespace

void set_screen_size(int width, int height) {
  std::lock_guard<std::mutex> g(lock);
  screenWidth = width;
  screenHeight = height;
  sized = true;
}

void screen_size(int* width, int* height) {
  std::lock_guard<std::mutex> g(lock);
  decide_size();
  if (width) *width = screenWidth;
  if (height) *height = screenHeight;
}

void set_window_system(const window_system_t* ws) {
  std::lock_guard<std::mutex> g(lock);
  // Only the pointer is kept, so the table must outlive its use here.
  windowSystem = ws;
}

std::vector<escape_t> escapes() {
  std::lock_guard<std::mutex> g(lock);
  return record;
}

overlay_t overlay() {
  std::lock_guard<std::mutex> g(lock);
  return ov;
}

int dcs_out() {
  std::lock_guard<std::mutex> g(lock);
  return static_cast<int>(dcs.size());
}

void reset() {
  std::lock_guard<std::mutex> g(lock);
  // The window system and the handle counter are left as they are.
  sized = false;
  dcs.clear();
  record.clear();
  ov = overlay_t{};
}

bool snapshot_bmp(const char* path) {
  std::lock_guard<std::mutex> g(lock);
  return snapshot_locked(path);
}

}  // namespace kit::display

using namespace kit::display;

HDC GetDC(HWND window) {
  const window_system_t* ws;
  {
    // The pointer is copied under the lock and called outside it, so the window system may call
    // back into this driver without a deadlock.
    std::lock_guard<std::mutex> g(lock);
    ws = windowSystem;
  }
  if (ws) {
    HDC dc = ws->get_dc(window);
    // Only screen DCs enter the set; ExtEscape refuses a DC obtained for a window.
    if (dc && !window) {
      std::lock_guard<std::mutex> g(lock);
      dcs.insert(reinterpret_cast<uintptr_t>(dc));
    }
    return dc;
  }
  if (window) return nullptr;  // no windows here: only the screen
  std::lock_guard<std::mutex> g(lock);
  uintptr_t dc = nextDc++;
  dcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

int ReleaseDC(HWND window, HDC dc) {
  const window_system_t* ws;
  int ours;
  {
    std::lock_guard<std::mutex> g(lock);
    ws = windowSystem;
    // Erased before the window system releases it: afterwards the same DC could already be handed
    // out again, and its new entry would be lost.
    ours = dcs.erase(reinterpret_cast<uintptr_t>(dc)) ? 1 : 0;
  }
  return ws ? ws->release_dc(window, dc) : ours;
}

int GetSystemMetrics(int index) {
  std::unique_lock<std::mutex> g(lock);
  decide_size();
  if (index == SM_CXSCREEN) return screenWidth;
  if (index == SM_CYSCREEN) return screenHeight;
  const window_system_t* ws = windowSystem;
  g.unlock();
  return ws ? ws->metric(index) : 0;
}

int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int, LPSTR) {
  std::unique_lock<std::mutex> g(lock);
  decide_size();
  escape_t e{code, {}, false, ""};
  size_t expected = expected_bytes(code);
  if (in && inSize > 0) {
    // Only whole words are kept, so 10 bytes are recorded as two words. This happens before the
    // size check, so refused input is on record too.
    e.words.resize(static_cast<size_t>(inSize) / 4);
    std::memcpy(e.words.data(), in, e.words.size() * 4);
  }
  if (!dcs.count(reinterpret_cast<uintptr_t>(dc))) e.error = "not a screen DC";
  else if (!expected) e.error = "unknown escape";
  else if (!in || inSize < 0 || static_cast<size_t>(inSize) != expected)
    e.error = "input of " + std::to_string(inSize) + " bytes, " + std::to_string(expected) + " expected";
  else e.error = apply_escape(code, e.words);
  e.ok = e.error.empty();
  bool snapshot = e.ok && code == ESC_OVERLAY_DISABLE;
  // Copied because the record takes e by move below, while the message is printed after the
  // unlock.
  std::string error = e.error;
  // Taking down an overlay that was never set up is refused without a word:
  // an output that never showed a picture still closes the overlay.
  bool quiet = !ov.created && (code == ESC_OVERLAY_DISABLE || code == ESC_OVERLAY_DESTROY);
  record.push_back(std::move(e));
  // Written while still locked, so no other escape can change the overlay during the snapshot.
  if (snapshot)
    if (const char* path = std::getenv("KIT_DISPLAY_BMP")) snapshot_locked(path);
  g.unlock();
  if (!error.empty()) {
    if (!quiet) {
      WCHAR wide[128];
      kit::to_wide(error.c_str(), wide, 128);
      NKDbgPrintfW(L"display: escape 0x%X refused: %s\r\n", static_cast<unsigned>(code), wide);
    }
    return expected ? -1 : 0;
  }
  return 1;
}
