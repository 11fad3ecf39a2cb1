// Dialogs from resource templates (dialog units over the built-in font's base
// units), modal and modeless; dialog keyboard handling; message boxes; the
// driver's scripted answers.
#include <algorithm>
#include <deque>

#include "gdi.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/resources.h"

namespace kit::gui {
namespace {

// Base units of the dialog font, as the platform takes them: a dialog unit
// is a quarter of the font's average character width across and an eighth of
// its height down (the built-in font: 7 x 13 pixels).
int base_x() { return char_width(nullptr); }
int base_y() { return line_height(nullptr); }
const wchar_t* const DIALOG_CLASS = L"#32770";

std::mutex scriptLock;
std::deque<std::function<void(HWND)>> modalScripts;
std::deque<int> boxAnswers;
std::vector<message_box_t> boxes;
std::deque<std::wstring> openFileAnswers;
thread_local std::vector<HWND> modalStack;  // modal dialogs running on this thread, innermost last

int dlu_x(int v) { return v * base_x() / 4; }
int dlu_y(int v) { return v * base_y() / 8; }

LRESULT CALLBACK dialog_class_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefDlgProcW(h, m, wp, lp); }

bool is_button_class(const wptr& w) { return _wcsicmp(w->cls->name.c_str(), L"BUTTON") == 0; }

HWND default_button(HWND dlg) {
  wptr d = find(dlg);
  if (!d) return nullptr;
  for (HWND k : d->children) {
    wptr c = find(k);
    if (c && is_button_class(c) && (c->style & 0x0F) == 1 /* BS_DEFPUSHBUTTON */) return k;
  }
  return nullptr;
}

}  // namespace

// Runs the next scripted action for a modal loop of `window`; false when none.
bool run_script(HWND window) {
  std::function<void(HWND)> s;
  {
    std::lock_guard<std::mutex> g(scriptLock);
    if (modalScripts.empty()) return false;
    s = modalScripts.front();
    modalScripts.pop_front();
  }
  s(window);
  return true;
}

// Whether a modal script waits for the next modal dialog.
bool modal_script_pending() {
  std::lock_guard<std::mutex> g(scriptLock);
  return !modalScripts.empty();
}

HWND current_modal() { return modalStack.empty() ? nullptr : modalStack.back(); }

void clear_scripts() {
  std::lock_guard<std::mutex> g(scriptLock);
  modalScripts.clear();
  boxAnswers.clear();
  boxes.clear();
  openFileAnswers.clear();
}

void script_modal(const std::function<void(HWND)>& s) {
  std::lock_guard<std::mutex> g(scriptLock);
  modalScripts.push_back(s);
}

void script_message_box(int answer) {
  std::lock_guard<std::mutex> g(scriptLock);
  boxAnswers.push_back(answer);
}

std::vector<message_box_t> message_boxes() {
  std::lock_guard<std::mutex> g(scriptLock);
  return boxes;
}

void script_open_file(const std::wstring& name) {
  std::lock_guard<std::mutex> g(scriptLock);
  openFileAnswers.push_back(name);
}

// The next scripted open-file answer: false when none is scripted.
bool next_open_file(std::wstring* name) {
  std::lock_guard<std::mutex> g(scriptLock);
  if (openFileAnswers.empty()) return false;
  *name = openFileAnswers.front();
  openFileAnswers.pop_front();
  return true;
}

void register_dialog_class() { register_builtin(DIALOG_CLASS, dialog_class_proc, 0); }

// The items of a dialog that does not fit its window (one cut to the
// screen) move by (dx, dy), within the extent of the items.
static void scroll_items(HWND dlg, int dx, int dy) {
  wptr d = find(dlg);
  if (!d) return;
  RECT c;
  GetClientRect(dlg, &c);
  RECT all{0, 0, 0, 0};
  std::vector<std::pair<HWND, RECT>> items;
  for (HWND k : d->children) {
    RECT r;
    if (!GetWindowRect(k, &r)) continue;
    POINT tl{r.left, r.top};
    ScreenToClient(dlg, &tl);
    r = RECT{tl.x, tl.y, tl.x + (r.right - r.left), tl.y + (r.bottom - r.top)};
    items.emplace_back(k, r);
    UnionRect(&all, &all, &r);
  }
  // Neither a gap before the first item nor past the last one opens up.
  dx = std::clamp(dx, std::min(0, static_cast<int>(c.right - all.right - 2)), std::max(0, static_cast<int>(-all.left)));
  dy =
      std::clamp(dy, std::min(0, static_cast<int>(c.bottom - all.bottom - 2)), std::max(0, static_cast<int>(-all.top)));
  if (!dx && !dy) return;
  for (auto& [k, r] : items) SetWindowPos(k, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  InvalidateRect(dlg, nullptr, TRUE);
}

// The top-level dialog of a control.
static HWND top_dialog(HWND h) {
  HWND top = h;
  while (wptr t = find(top)) {
    if (!t->parent || !(t->style & WS_CHILD)) break;
    top = t->parent;
  }
  wptr d = find(top);
  return d && _wcsicmp(d->cls->name.c_str(), DIALOG_CLASS) == 0 ? top : nullptr;
}

static void scroll_into_view(HWND ctl) {
  HWND dlg = top_dialog(ctl);
  wptr d = find(dlg);
  if (!d || dlg == ctl) return;
  RECT c = client_rect_screen(*d), r;
  if (!GetWindowRect(ctl, &r)) return;
  int dx = 0, dy = 0;
  if (r.right > c.right) dx = c.right - r.right - 2;
  if (r.left + dx < c.left) dx = c.left - r.left + 2;
  if (r.bottom > c.bottom) dy = c.bottom - r.bottom - 2;
  if (r.top + dy < c.top) dy = c.top - r.top + 2;
  if (dx || dy) scroll_items(dlg, dx, dy);
}

// Creates the dialog window and its items from a template; sends WM_INITDIALOG.
HWND create_dialog(HINSTANCE inst, const res::dialog_t& t, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  register_builtin_classes();
  DWORD style = t.style & ~WS_VISIBLE;
  if (!(style & WS_CHILD)) style |= WS_POPUP;
  int w = dlu_x(t.cx), h = dlu_y(t.cy);
  RECT inset{0, 0, 0, 0};
  if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) inset = RECT{1, 1, 1, 1};
  if ((style & WS_CAPTION) == WS_CAPTION && !(style & WS_CHILD)) inset.top += 18;
  w += inset.left + inset.right;
  h += inset.top + inset.bottom;
  int x = dlu_x(t.x), y = dlu_y(t.y);
  if (!(style & WS_CHILD)) {
    // Centred on the owner (or the screen) when asked, or placed from the owner.
    RECT o{0, 0, screen_width(), screen_height()};
    if (owner && (t.style & DS_CENTER)) GetWindowRect(owner, &o);
    if (t.style & DS_CENTER) {
      x = o.left + ((o.right - o.left) - w) / 2;
      y = o.top + ((o.bottom - o.top) - h) / 2;
    } else if (owner && !(t.style & DS_ABSALIGN)) {
      // The template's place is in the owner's client area.
      POINT origin{0, 0};
      ClientToScreen(owner, &origin);
      x += origin.x;
      y += origin.y;
    }
    // A dialog larger than the screen is made as large as the screen; its
    // items scroll (the focused one into view, or by the wheel).
    w = std::min(w, screen_width());
    h = std::min(h, screen_height());
    x = std::clamp(x, 0, std::max(0, screen_width() - w));
    y = std::clamp(y, 0, std::max(0, screen_height() - h));
  }
  HWND dlg = CreateWindowExW(t.exStyle, DIALOG_CLASS, t.caption, style, x, y, w, h, owner, nullptr, inst, nullptr);
  wptr d = find(dlg);
  if (!d) return nullptr;
  d->dlgProc = proc;
  d->longs[DWL_DLGPROC] = reinterpret_cast<LONG_PTR>(proc);
  HWND firstTab = nullptr;
  for (const res::item_t& it : t.items) {
    DWORD is = it.style | WS_CHILD;
    if (!(it.style & 0x80000000u)) is |= 0;  // items are visible unless the template says otherwise
    HWND c = CreateWindowExW(it.exStyle, it.cls, it.text, is, dlu_x(it.x), dlu_y(it.y), dlu_x(it.cx), dlu_y(it.cy), dlg,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(it.id)), inst, nullptr);
    if (!c) {
      std::fprintf(stderr, "gui: dialog %d: no control of class %ls\n", t.id, it.cls ? it.cls : L"(null)");
      continue;
    }
    if (!firstTab && (it.style & WS_TABSTOP) && !(it.style & WS_DISABLED)) firstTab = c;
  }
  if (!find(dlg)) return nullptr;
  d->defaultFocus = firstTab;
  if (modal) d->longs[-100] = 1;  // marks a modal dialog
  if (proc && proc(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && firstTab && find(firstTab)) {
    SetFocus(firstTab);
    scroll_into_view(firstTab);
  }
  return find(dlg) ? dlg : nullptr;
}

bool dialog_message(HWND modal, MSG* m) {
  HWND box = top_dialog(m->hwnd);
  if (box && box != modal && IsWindowVisible(box) && IsWindowEnabled(box)) return IsDialogMessageW(box, m);
  return IsDialogMessageW(modal, m);
}

INT_PTR run_modal(HWND dlg, HWND owner) {
  wptr d = find(dlg);
  if (!d) return -1;
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(dlg, SW_SHOW);
  bool scripted = false, warned = false;
  bool quit = false;
  modalStack.push_back(dlg);
  int quitCode = 0;
  while (find(dlg) && !d->modalEnded) {
    MSG m;
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(m.wParam);
        break;
      }
      if (!dialog_message(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      continue;
    }
    present();
    if (!scripted) {
      scripted = true;
      if (run_script(dlg)) continue;
    }
    if (backend() == backend_t::headless) {
      if (!warned) {
        warned = true;
        std::fprintf(stderr, "gui: modal dialog \"%ls\" idle without a script: cancelled\n", d->text.c_str());
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        continue;
      }
      d->modalEnded = true;  // it ignored the cancel
      d->modalResult = IDCANCEL;
      break;
    }
    WaitMessage();
  }
  modalStack.pop_back();
  INT_PTR result = d->modalEnded ? d->modalResult : -1;
  if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
  if (find(dlg)) DestroyWindow(dlg);
  // The keyboard goes back to the modal dialog still open under this one
  // (a second box of the same owner), else to the owner.
  HWND under = nullptr;
  for (auto it = modalStack.rbegin(); it != modalStack.rend() && !under; ++it)
    if (find(*it)) under = *it;
  if (under && under != owner) {
    SetActiveWindow(under);
  } else if (owner && find(owner)) {
    SetActiveWindow(owner);
  }
  if (quit) PostQuitMessage(quitCode);
  return result;
}

}  // namespace kit::gui

using namespace kit::gui;

INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  const res::dialog_t* t = res::find_dialog(inst, name);
  if (!t) {
    SetLastError(1812);  // ERROR_RESOURCE_DATA_NOT_FOUND
    return -1;
  }
  HWND dlg = create_dialog(inst, *t, owner, proc, param, true);
  if (!dlg) return -1;
  return run_modal(dlg, owner);
}

HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  const res::dialog_t* t = res::find_dialog(inst, name);
  if (!t) {
    SetLastError(1812);
    return nullptr;
  }
  HWND dlg = create_dialog(inst, *t, owner, proc, param, false);
  if (dlg && (t->style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

BOOL EndDialog(HWND h, INT_PTR result) {
  wptr d = find(h);
  if (!d) return FALSE;
  d->modalEnded = true;
  d->modalResult = result;
  if (!d->longs.count(-100)) ShowWindow(h, SW_HIDE);  // modeless: hidden; the owner destroys it
  return TRUE;
}

LRESULT DefDlgProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr d = find(h);
  if (!d) return 0;
  if (d->dlgProc && m != WM_INITDIALOG) {
    d->longs[DWL_MSGRESULT] = 0;
    INT_PTR r = d->dlgProc(h, m, wp, lp);
    if (r) {
      // Messages whose answer is the procedure's own value; others take DWL_MSGRESULT.
      if (m == WM_CTLCOLORSTATIC || m == WM_CTLCOLORBTN) return r;
      // A dialog that destroyed itself answers with its procedure's value.
      wptr again = find(h);
      return again ? again->longs[DWL_MSGRESULT] : r;
    }
    if (!find(h)) return 0;
  }
  switch (m) {
    case WM_CLOSE: PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); return 0;
    case WM_ERASEBKGND: {
      RECT c;
      GetClientRect(h, &c);
      FillRect(reinterpret_cast<HDC>(wp), &c, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_MOUSEWHEEL: {
      // A dialog cut to the screen scrolls its items, also when the wheel
      // turns over a child dialog (a property sheet's page); with Shift,
      // sideways.
      HWND top = top_dialog(h);
      int step = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 3 * base_y();
      if (LOWORD(wp) & MK_SHIFT) scroll_items(top ? top : h, step, 0);
      else scroll_items(top ? top : h, 0, step);
      return 0;
    }
    case WM_ACTIVATE: {
      // Activated, the dialog gives the keyboard back to the control that
      // had it (a box over it has closed), else to its first tab stop.
      if (LOWORD(wp) == WA_INACTIVE) break;
      HWND f = GetFocus();
      if (f && (f == h || IsChild(h, f))) break;
      HWND last = d->lastFocus;
      if (!last || !IsChild(h, last) || !IsWindowVisible(last) || !IsWindowEnabled(last))
        last = GetNextDlgTabItem(h, nullptr, FALSE);
      if (last) SetFocus(last);
      return 0;
    }
    case DM_GETDEFID: {
      HWND b = default_button(h);
      return b ? MAKELONG(GetDlgCtrlID(b), 0x534B /* DC_HASDEFID */) : 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

// The visible, enabled control whose text marks `c` (an ampersand before
// it), a child dialog's (a property sheet's page) included; nullptr if none.
static HWND mnemonic_control(const wptr& d, wchar_t c) {
  for (HWND k : d->children) {
    wptr w = find(k);
    if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) continue;
    if (_wcsicmp(w->cls->name.c_str(), DIALOG_CLASS) == 0) {
      if (HWND f = mnemonic_control(w, c)) return f;
      continue;
    }
    const std::wstring& t = w->text;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] != L'&') continue;
      if (t[i + 1] == L'&') {  // "&&" is an ampersand shown
        ++i;
        continue;
      }
      if (towupper(t[i + 1]) == towupper(c)) return k;
      break;
    }
  }
  return nullptr;
}

// Alt and a marked letter: a button is pressed (a check box or radio button
// takes the focus too); a label gives the focus to the control after it.
static bool press_mnemonic(HWND dlg, wchar_t c) {
  wptr d = find(dlg);
  HWND k = d ? mnemonic_control(d, c) : nullptr;
  wptr w = find(k);
  if (!w) return false;
  if (is_button_class(w)) {
    if ((w->style & BS_TYPEMASK) > BS_DEFPUSHBUTTON) SetFocus(k);
    SendMessageW(k, BM_CLICK, 0, 0);
    return true;
  }
  wptr p = find(w->parent);
  if (!p) return true;
  auto it = std::find(p->children.begin(), p->children.end(), k);
  for (++it; it != p->children.end(); ++it) {
    wptr n = find(*it);
    if (n && (n->style & WS_TABSTOP) && (n->style & WS_VISIBLE) && !(n->style & WS_DISABLED)) {
      SetFocus(*it);
      scroll_into_view(*it);
      break;
    }
  }
  return true;
}

BOOL IsDialogMessageW(HWND dlg, LPMSG m) {
  if (!m || !find(dlg)) return FALSE;
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  if (m->message == WM_SYSCHAR && m->wParam > L' ' && press_mnemonic(dlg, static_cast<wchar_t>(m->wParam))) return TRUE;
  if (m->message == WM_KEYDOWN) {
    LRESULT code = m->hwnd ? SendMessageW(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m)) : 0;
    switch (m->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        if (HWND n = GetNextDlgTabItem(dlg, GetFocus(), GetKeyState(VK_SHIFT) < 0)) {
          SetFocus(n);
          scroll_into_view(n);
        }
        return TRUE;
      case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) break;
        // A push button with the focus is the one Enter presses (Cancel with
        // the focus cancels); otherwise the default button.
        HWND b = (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) ? m->hwnd : default_button(dlg);
        int id = b ? GetDlgCtrlID(b) : IDOK;
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(b));
        return TRUE;
      }
      case VK_ESCAPE:
        if (code & DLGC_WANTALLKEYS) break;  // a label editor cancels itself
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
        return TRUE;
    }
  }
  TranslateMessage(m);
  DispatchMessageW(m);
  return TRUE;
}

HWND GetDlgItem(HWND dlg, int id) {
  wptr d = find(dlg);
  if (!d) return nullptr;
  for (HWND k : d->children) {
    wptr c = find(k);
    if (c && c->id == id) return k;
  }
  return nullptr;
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageW(c, m, wp, lp) : 0;
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR text, int maxChars) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    if (text && maxChars > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, text, maxChars));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT v, BOOL isSigned) {
  wchar_t buf[16];
  if (isSigned) std::swprintf(buf, 16, L"%d", static_cast<int>(v));
  else std::swprintf(buf, 16, L"%u", v);
  return SetDlgItemTextW(dlg, id, buf);
}

UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) {
  wchar_t buf[32];
  if (ok) *ok = FALSE;
  if (!GetDlgItemTextW(dlg, id, buf, 32)) return 0;
  wchar_t* end;
  long v = std::wcstol(buf, &end, 10);
  if (end == buf || *end || (!isSigned && v < 0)) return 0;
  if (ok) *ok = TRUE;
  return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  SendMessageW(c, 0x00F1 /* BM_SETCHECK */, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(SendMessageW(c, 0x00F0 /* BM_GETCHECK */, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(dlg, id, id == check ? 1 : 0);
  return TRUE;
}

BOOL MapDialogRect(HWND, LPRECT r) {
  if (!r) return FALSE;
  *r = RECT{dlu_x(r->left), dlu_y(r->top), dlu_x(r->right), dlu_y(r->bottom)};
  return TRUE;
}

// The tab stops of a dialog in order, those of a child dialog (a property
// sheet's page) in its place.
static void collect_tab_stops(const wptr& d, std::vector<HWND>* tabs) {
  for (HWND k : d->children) {
    wptr c = find(k);
    if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
    if (_wcsicmp(c->cls->name.c_str(), DIALOG_CLASS) == 0) collect_tab_stops(c, tabs);
    else if (c->style & WS_TABSTOP) tabs->push_back(k);
  }
}

HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  wptr d = find(dlg);
  if (!d) return nullptr;
  std::vector<HWND> tabs;
  collect_tab_stops(d, &tabs);
  if (tabs.empty()) return nullptr;
  auto it = std::find(tabs.begin(), tabs.end(), ctl);
  if (it == tabs.end()) return previous ? tabs.back() : tabs.front();
  if (previous) return it == tabs.begin() ? tabs.back() : *(it - 1);
  return ++it == tabs.end() ? tabs.front() : *it;
}

// ---- Message boxes

static int first_button(UINT flags) {
  switch (flags & 0x0F) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
  }
  return IDOK;
}

static INT_PTR CALLBACK box_proc(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && LOWORD(wp) >= IDOK && LOWORD(wp) <= IDNO) {
    EndDialog(h, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  message_box_t rec{wstr(text), caption ? wstr(caption) : L"Error", flags, 0};
  bool scripted = false;
  {
    std::lock_guard<std::mutex> g(scriptLock);
    if (!boxAnswers.empty()) {
      rec.answer = boxAnswers.front();
      boxAnswers.pop_front();
      scripted = true;
    }
  }
  if (backend() == backend_t::headless) {
    // Nothing is shown: say on standard error what a person would have seen.
    std::fprintf(stderr, "[%ls] %ls\n", rec.caption.c_str(), rec.text.c_str());
    if (!scripted) rec.answer = first_button(flags);
    scripted = true;
  }
  if (!scripted) {
    // Shown: a dialog with the text and the buttons of the flags.
    static const struct {
      UINT kind;
      std::vector<std::pair<int, const wchar_t*>> buttons;
    } kinds[] = {{MB_OK, {{IDOK, L"OK"}}},
                 {MB_OKCANCEL, {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}}},
                 {MB_ABORTRETRYIGNORE, {{IDABORT, L"Abort"}, {IDRETRY, L"Retry"}, {IDIGNORE, L"Ignore"}}},
                 {MB_YESNOCANCEL, {{IDYES, L"Yes"}, {IDNO, L"No"}, {IDCANCEL, L"Cancel"}}},
                 {MB_YESNO, {{IDYES, L"Yes"}, {IDNO, L"No"}}},
                 {MB_RETRYCANCEL, {{IDRETRY, L"Retry"}, {IDCANCEL, L"Cancel"}}}};
    // 150 x 70 dialog units, or on a smaller screen the screen less the
    // frame and caption with narrow margins; the buttons along the bottom.
    // A longer text makes the box taller, up to the screen's height.
    int cx = std::min(150, (screen_width() - 2) * 4 / base_x());
    int cy = 70;
    {
      HDC dc = GetDC(nullptr);
      RECT r{0, 0, dlu_x(cx - 12), 0};
      const int textHeight = dc ? DrawTextW(dc, rec.text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK) : 0;
      if (dc) ReleaseDC(nullptr, dc);
      cy = std::max(cy, (textHeight * 8 + base_y() - 1) / base_y() + 6 + 4 + 14 + 6);
    }
    cy = std::min(cy, (screen_height() - 20) * 8 / base_y());
    const int m = cx < 150 || cy < 70 ? 2 : 6, by = cy - 14 - m;
    res::dialog_t t{0, rec.caption.c_str(), WS_POPUP | WS_CAPTION | DS_CENTER, 0, 0, cx, cy, {}};
    t.items.push_back(
        res::item_t{L"STATIC", rec.text.c_str(), -1, WS_VISIBLE, m, m, cx - 2 * m, by - m - (m == 6 ? 4 : 1)});
    int x = m;
    for (auto& k : kinds)
      if (k.kind == (flags & 0x0F))
        for (auto& [id, label] : k.buttons) {
          t.items.push_back(res::item_t{L"BUTTON", label, id, WS_VISIBLE | WS_TABSTOP, x, by, 40, 14});
          x += 46;
        }
    HWND dlg = create_dialog(nullptr, t, owner, box_proc, 0, true);
    rec.answer = dlg ? static_cast<int>(run_modal(dlg, owner)) : first_button(flags);
    if (rec.answer == IDCANCEL && (flags & 0x0F) == MB_OK) rec.answer = IDOK;
  }
  std::lock_guard<std::mutex> g(scriptLock);
  boxes.push_back(rec);
  return rec.answer;
}
