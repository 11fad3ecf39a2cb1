// Keyboard state, accelerator tables and the driver's input calls.
#include <algorithm>

#include "core.h"
#include "platform/gui/commctrl.h"

namespace kit::gui {
namespace {

// Keeps one table of pressed keys, guarded by keysLock, and turns the driver's calls into window
// messages. The table follows the message stream: note_key updates it, reset clears it, and
// GetKeyState and the accelerator matching read it. The input helpers route or post a message and
// then pump until idle, so its handlers have normally run before the next message is made. The
// control searches walk the window tree from a given parent.
std::mutex keysLock;
bool down[256];
int lastDown = 0;  // the last key pressed

void set_key(int vk, bool isDown) {
  std::lock_guard<std::mutex> g(keysLock);
  if (vk >= 0 && vk < 256) down[vk] = isDown;
}

}  // namespace

int last_key_down() {
  std::lock_guard<std::mutex> g(keysLock);
  return lastDown;
}

// Called as key messages are taken from the queue, so GetKeyState follows it.
void note_key(UINT message, WPARAM vk) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    set_key(static_cast<int>(vk), true);
    // set_key has released keysLock by now. The mutex is not recursive, so taking it before that
    // call would deadlock.
    std::lock_guard<std::mutex> g(keysLock);
    lastDown = static_cast<int>(vk);
  }
  if (message == WM_KEYUP || message == WM_SYSKEYUP) set_key(static_cast<int>(vk), false);
}

void mouse(HWND h, UINT message, int x, int y, WPARAM keys) {
  POINT p{x, y};
  if (!ClientToScreen(h, &p)) return;
  route_mouse(message, p.x, p.y, keys);
  pump_until_idle();
}

bool click_caption_ok(HWND h) {
  wptr w = find(h);
  if (!w) return false;
  RECT box = ok_box(*w);
  // An empty box is how a window without an OK box shows up here.
  if (box.right <= box.left) return false;
  int x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
  route_mouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  route_mouse(WM_LBUTTONUP, x, y, 0);
  pump_until_idle();
  return true;
}

void click(HWND h, int x, int y) {
  // The press is pumped before the release is made, so whatever the press handler does, such as
  // moving the window, is in effect when the release point is converted to screen coordinates.
  mouse(h, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  mouse(h, WM_LBUTTONUP, x, y, 0);
}

void drag(HWND h, int x0, int y0, int x1, int y1, int steps) {
  // At least one step, since the interpolation below divides by steps.
  if (steps < 1) steps = 1;
  mouse(h, WM_LBUTTONDOWN, x0, y0, MK_LBUTTON);
  // From x 10 to 50 in 4 steps the moves land on 20, 30, 40 and 50, so the last move is already at
  // the release point.
  for (int i = 1; i <= steps; ++i)
    mouse(h, WM_MOUSEMOVE, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, MK_LBUTTON);
  mouse(h, WM_LBUTTONUP, x1, y1, 0);
}

void key(int vk, HWND h) {
  route_key(WM_KEYDOWN, vk, h);
  pump_until_idle();
  wchar_t ch = 0;
  // The virtual-key codes of these keys, the digits and the letters equal their character codes,
  // so no table is needed. Letters arrive as capitals.
  if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB || vk == VK_SPACE)
    ch = static_cast<wchar_t>(vk);
  else if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) ch = static_cast<wchar_t>(vk);
  if (ch) {
    // The focus is read again here because the key-down handler may have moved it.
    HWND target = h ? h : GetFocus();
    if (wptr w = find(target)) post_to(w, MSG{target, WM_CHAR, static_cast<WPARAM>(ch), 1, clock_ms(), {0, 0}});
    pump_until_idle();
  }
  route_key(WM_KEYUP, vk, h);
  pump_until_idle();
}

// Posts WM_CHAR alone, so key-down handlers and the key table see nothing of this text. Without a
// given window, the focus is looked up for each character and typing follows it from control to
// control.
void type_text(const wchar_t* text, HWND h) {
  for (; text && *text; ++text) {
    HWND target = h ? h : GetFocus();
    if (wptr w = find(target)) post_to(w, MSG{target, WM_CHAR, static_cast<WPARAM>(*text), 1, clock_ms(), {0, 0}});
    pump_until_idle();
  }
}

HWND find_window(const wchar_t* cls, const wchar_t* title) { return find_local(cls, title); }

HWND find_control(HWND parent, int id) {
  // A direct child wins; only then are the children's own subtrees searched, in order, depth
  // first.
  if (HWND h = GetDlgItem(parent, id)) return h;
  wptr p = find(parent);
  if (!p) return nullptr;
  for (HWND k : p->children)
    if (HWND f = find_control(k, id)) return f;
  return nullptr;
}

std::vector<std::wstring> list_items(HWND listView) {
  std::vector<std::wstring> out;
  int n = static_cast<int>(SendMessageW(listView, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t text[520] = {};
    ListView_GetItemText(listView, i, 0, text, 520);
    out.emplace_back(text);
  }
  return out;
}

HWND find_control_by_text(HWND parent, const wchar_t* text) {
  wptr p = find(parent);
  if (!p || !text) return nullptr;
  for (HWND k : p->children) {
    wptr w = find(k);
    // The match is exact and case-sensitive, and this level is finished before any deeper one is
    // tried.
    if (w && w->text == text) return k;
  }
  for (HWND k : p->children)
    if (HWND f = find_control_by_text(k, text)) return f;
  return nullptr;
}

std::vector<HWND> top_level_windows() { return top_levels(); }

}  // namespace kit::gui

using namespace kit::gui;

SHORT GetKeyState(int vk) {
  std::lock_guard<std::mutex> g(keysLock);
  // 0x8000 makes the SHORT negative, which is what the "< 0" tests in TranslateAcceleratorW rely
  // on.
  return (vk >= 0 && vk < 256 && down[vk]) ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

struct kit_accel {
  std::vector<ACCEL> entries;
};

HACCEL CreateAcceleratorTableW(LPACCEL entries, int count) {
  if (!entries || count <= 0 || count > 4096) return nullptr;
  auto* t = new kit_accel;
  t->entries.assign(entries, entries + count);
  return t;
}

BOOL DestroyAcceleratorTable(HACCEL t) {
  delete t;
  return TRUE;
}

// A key press that matches an entry (with the same Shift, Ctrl and Alt)
// becomes WM_COMMAND with the entry's command and 1 in the high word.
int TranslateAcceleratorW(HWND h, HACCEL t, LPMSG msg) {
  if (!t || !msg || !find(h)) return 0;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_CHAR) return 0;
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0;
  for (const ACCEL& a : t->entries) {
    if (a.fVirt & FVIRTKEY) {
      // Key codes and character codes overlap: the character p is 0x70, which is also VK_F1, so an
      // F1 entry must not be compared with WM_CHAR.
      if (msg->message == WM_CHAR) continue;
      if (a.key != msg->wParam) continue;
      // Modifiers must be equal, not just present: a Ctrl+S entry does not fire while Shift is
      // also held.
      if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != ctrl || ((a.fVirt & FALT) != 0) != alt)
        continue;
    } else {
      if (msg->message != WM_CHAR || a.key != msg->wParam) continue;
    }
    // Sent, not posted, so the command has been handled when 1 tells the caller that the message
    // is used up. The first matching entry wins.
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

namespace kit::gui {

void clear_scripts();        // dialog.cpp
void clear_shell_records();  // shell.cpp

void reset() {
  reset_windows_of_thread();
  reset_queue();
  clear_scripts();
  clear_shell_records();
  // Locked only after the windows are gone: a window procedure that calls GetKeyState during the
  // teardown would otherwise wait for this same lock.
  std::lock_guard<std::mutex> g(keysLock);
  std::fill(std::begin(down), std::end(down), false);
}

}  // namespace kit::gui
