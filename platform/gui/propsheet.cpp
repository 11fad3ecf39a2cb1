// Property sheets: a dialog holding a tab strip (id 12320), the pages (child
// dialogs made when first shown) and OK, Cancel and Apply. OK asks the page
// shown (PSN_KILLACTIVE) and then every page made (PSN_APPLY); Cancel sends
// PSN_RESET; a page may destroy the sheet from its notification.
#include <algorithm>

#include "controls.h"
#include "platform/gui/resources.h"

namespace kit::gui {

HWND create_dialog(HINSTANCE inst, const res::dialog_t& t, HWND owner, DLGPROC proc, LPARAM param, bool modal);

namespace {

constexpr int TAB_ID = 12320, APPLY_ID = 12321;
constexpr UINT TCN_SELCHANGE = 0u - 551u;
constexpr UINT TCS_BOTTOM = 0x0002;

struct page_t {
  PROPSHEETPAGEW psp;
  std::wstring title;
  HWND hwnd = nullptr;
};

struct sheet_t : control_t {
  std::vector<page_t> pages;
  int current = -1;
  bool closed = false;
  bool modal = false;
  RECT area{};  // where pages go, in the sheet's client coordinates
};

struct tab_t : control_t {
  std::vector<std::wstring> titles;
  int sel = 0;
};

int tab_width(const tab_t& s, size_t i) { return static_cast<int>(s.titles[i].size()) * char_width(nullptr) + 12; }

LRESULT CALLBACK tab_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  auto& s = state<tab_t>(h);
  switch (m) {
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
        int x = 2;
        for (size_t i = 0; i < s.titles.size(); ++i) {
          RECT r{x, 1, x + tab_width(s, i), c.bottom - 1};
          draw_3d_frame(dc, r, static_cast<int>(i) != s.sel);
          draw_label(dc, s.titles[i], r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX, true);
          x = r.right;
        }
      });
    case WM_LBUTTONDOWN: {
      int x = 2, px = GET_X_LPARAM(lp);
      for (size_t i = 0; i < s.titles.size(); ++i) {
        int w = tab_width(s, i);
        if (px >= x && px < x + w && static_cast<int>(i) != s.sel) {
          s.sel = static_cast<int>(i);
          InvalidateRect(h, nullptr, TRUE);
          NMHDR hdr{};
          notify(h, &hdr, TCN_SELCHANGE);
          return 0;
        }
        x += w;
      }
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

LRESULT page_notify(HWND sheet, HWND page, UINT code) {
  PSHNOTIFY n{};
  n.hdr.hwndFrom = sheet;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  return IsWindow(page) ? SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n)) : 0;
}

void show_page(HWND sheet, int index) {
  if (!IsWindow(sheet)) return;
  auto& s = state<sheet_t>(sheet);
  if (index < 0 || index >= static_cast<int>(s.pages.size())) return;
  if (s.current >= 0 && s.current != index) {
    HWND old = s.pages[static_cast<size_t>(s.current)].hwnd;
    if (page_notify(sheet, old, PSN_KILLACTIVE)) return;  // the page keeps the focus
    if (!IsWindow(sheet)) return;
    ShowWindow(old, SW_HIDE);
  }
  page_t& p = s.pages[static_cast<size_t>(index)];
  if (!p.hwnd) {
    const res::dialog_t* t = res::find_dialog(p.psp.hInstance, p.psp.pszTemplate);
    if (!t) return;
    res::dialog_t child = *t;
    child.style = (child.style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION)) | WS_CHILD;
    child.x = 0;
    child.y = 0;
    HWND pg = create_dialog(p.psp.hInstance, child, sheet, p.psp.pfnDlgProc, reinterpret_cast<LPARAM>(&p.psp), false);
    if (!IsWindow(sheet)) return;
    p.hwnd = pg;
    // Where the pages lie now: a sheet cut to the screen may have scrolled.
    RECT at = s.area;
    if (s.current >= 0) {
      RECT r;
      GetWindowRect(s.pages[static_cast<size_t>(s.current)].hwnd, &r);
      POINT tl{r.left, r.top};
      ScreenToClient(sheet, &tl);
      OffsetRect(&at, tl.x - at.left, tl.y - at.top);
    }
    SetWindowPos(pg, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top, SWP_NOZORDER);
  }
  s.current = index;
  ShowWindow(p.hwnd, SW_SHOW);
  page_notify(sheet, p.hwnd, PSN_SETACTIVE);
  if (HWND tab = GetDlgItem(sheet, TAB_ID)) {
    state<tab_t>(tab).sel = index;
    InvalidateRect(tab, nullptr, TRUE);
  }
}

// Sends code to every page made; true when none refused (PSNRET_INVALID).
bool tell_pages(HWND sheet, UINT code) {
  auto& s = state<sheet_t>(sheet);
  std::vector<HWND> made;
  for (auto& p : s.pages)
    if (p.hwnd) made.push_back(p.hwnd);
  for (HWND pg : made) {
    if (!IsWindow(sheet)) return true;  // a page closed the sheet
    if (page_notify(sheet, pg, code) == PSNRET_INVALID && code == PSN_APPLY) return false;
  }
  return true;
}

void close_sheet(HWND sheet, INT_PTR result) {
  if (!IsWindow(sheet)) return;
  auto& s = state<sheet_t>(sheet);
  s.closed = true;
  if (s.modal) EndDialog(sheet, result);
}

INT_PTR CALLBACK sheet_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          auto& s = state<sheet_t>(h);
          if (s.current >= 0 && page_notify(h, s.pages[static_cast<size_t>(s.current)].hwnd, PSN_KILLACTIVE))
            return TRUE;
          if (IsWindow(h) && tell_pages(h, PSN_APPLY)) close_sheet(h, 1);
          return TRUE;
        }
        case IDCANCEL:
          tell_pages(h, PSN_RESET);
          close_sheet(h, 0);
          return TRUE;
        case APPLY_ID:
          if (tell_pages(h, PSN_APPLY) && IsWindow(h)) EnableWindow(GetDlgItem(h, APPLY_ID), FALSE);
          return TRUE;
      }
      return FALSE;
    case WM_NOTIFY:
      if (reinterpret_cast<NMHDR*>(lp)->code == TCN_SELCHANGE)
        show_page(h, static_cast<int>(SendMessageW(GetDlgItem(h, TAB_ID), WM_USER + 1, 0, 0)));
      return TRUE;
    case PSM_SETCURSEL: show_page(h, static_cast<int>(wp)); return TRUE;
    case PSM_CHANGED: EnableWindow(GetDlgItem(h, APPLY_ID), TRUE); return TRUE;
    case PSM_UNCHANGED: EnableWindow(GetDlgItem(h, APPLY_ID), FALSE); return TRUE;
    case PSM_PRESSBUTTON: {
      int id = wp == PSBTN_OK ? IDOK : wp == PSBTN_CANCEL ? IDCANCEL : APPLY_ID;
      SendMessageW(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
      return TRUE;
    }
    case PSM_GETCURRENTPAGEHWND: {
      auto& s = state<sheet_t>(h);
      HWND cur = (s.closed || s.current < 0) ? nullptr : s.pages[static_cast<size_t>(s.current)].hwnd;
      SetWindowLongPtrW(h, DWL_MSGRESULT, reinterpret_cast<LONG_PTR>(cur));
      return TRUE;
    }
    case PSM_GETTABCONTROL:
      SetWindowLongPtrW(h, DWL_MSGRESULT, reinterpret_cast<LONG_PTR>(GetDlgItem(h, TAB_ID)));
      return TRUE;
    case PSM_ISDIALOGMESSAGE: {
      auto* msg = reinterpret_cast<MSG*>(lp);
      BOOL taken = FALSE;
      // The sheet's dialog keys span its pages: Tab goes through the page's
      // controls and the sheet's buttons, Escape is the sheet's Cancel.
      if (msg && (msg->hwnd == h || IsChild(h, msg->hwnd))) taken = IsDialogMessageW(h, msg);
      // A key that closed the sheet (Enter on OK) has no window left to
      // answer through: the procedure's own value is the answer then.
      if (!IsWindow(h)) return taken;
      SetWindowLongPtrW(h, DWL_MSGRESULT, taken);
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CALLBACK tab_sel_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 1) return state<tab_t>(h).sel;  // the selection, for the sheet
  return tab_proc(h, m, wp, lp);
}

}  // namespace

void register_propsheet_class() { register_builtin(L"SysTabControl32", tab_sel_proc, 0); }

}  // namespace kit::gui

using namespace kit::gui;

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW hdr) {
  if (!hdr || !(hdr->dwFlags & PSH_PROPSHEETPAGE) || !hdr->ppsp || hdr->nPages == 0 || hdr->nPages > 64) return -1;
  register_builtin_classes();
  bool modeless = (hdr->dwFlags & PSH_MODELESS) != 0;
  auto cb = (hdr->dwFlags & PSH_USECALLBACK) ? hdr->pfnCallback : nullptr;
  std::wstring caption = hdr->pszCaption && !IS_INTRESOURCE(hdr->pszCaption) ? hdr->pszCaption : L"";
  // Page sizes: the largest template.
  int cx = 146, cy = 40;  // wide enough for the three buttons
  std::vector<page_t> pages;
  for (UINT i = 0; i < hdr->nPages; ++i) {
    // Pages are laid out one after another by their own dwSize.
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(
        reinterpret_cast<const uint8_t*>(hdr->ppsp) + i * std::max<DWORD>(hdr->ppsp->dwSize, sizeof(PROPSHEETPAGEW)));
    const res::dialog_t* t = res::find_dialog(psp->hInstance, psp->pszTemplate);
    if (!t) return -1;
    cx = std::max(cx, t->cx);
    cy = std::max(cy, t->cy);
    page_t p{*psp,
             (psp->dwFlags & PSP_USETITLE) && psp->pszTitle ? psp->pszTitle
             : t->caption                                   ? t->caption
                                                            : L"",
             nullptr};
    pages.push_back(p);
  }
  if (cb) cb(nullptr, PSCB_PRECREATE, 0);
  // Buttons under the pages, the tab strip above them (below with TCS_BOTTOM).
  int pageH = cy, tabDlu = 12, buttonsDlu = 18;
  // A close box: on a small screen, where the buttons may lie out of view,
  // the sheet can still be closed by mouse (as Cancel).
  res::dialog_t t{
      0, caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, cx + 8, pageH + tabDlu + buttonsDlu + 8,
      {}};
  t.items.push_back(res::item_t{L"SysTabControl32", L"", TAB_ID, WS_VISIBLE, 4, 2, cx, tabDlu});
  int by = pageH + tabDlu + 8;
  t.items.push_back(
      res::item_t{L"BUTTON", L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, cx - 138, by, 42, 14});
  t.items.push_back(res::item_t{L"BUTTON", L"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, cx - 92, by, 42, 14});
  t.items.push_back(
      res::item_t{L"BUTTON", L"Apply", APPLY_ID, WS_VISIBLE | WS_TABSTOP | WS_DISABLED, cx - 46, by, 42, 14});
  HWND sheet = create_dialog(hdr->hInstance, t, hdr->hwndParent, sheet_proc, 0, !modeless);
  if (!sheet) return -1;
  auto& s = state<sheet_t>(sheet);
  s.pages = std::move(pages);
  s.modal = !modeless;
  HWND tab = GetDlgItem(sheet, TAB_ID);
  for (auto& p : s.pages) state<tab_t>(tab).titles.push_back(p.title);
  if (cb) {
    cb(sheet, PSCB_INITIALIZED, 0);
    if (cb(sheet, PSCB_GETVERSION, 0) > 0) {
      wchar_t title[256] = {0};
      if (cb(sheet, PSCB_GETTITLE, reinterpret_cast<LPARAM>(title)) == 1) {
        title[255] = 0;
        SetWindowTextW(sheet, title);
      }
    }
  }
  if (!IsWindow(sheet)) return -1;
  // Page area: between the tab strip and the buttons, or above a bottom strip.
  RECT tr;
  GetWindowRect(tab, &tr);
  // Pages keep their whole size in a sheet cut to the screen: the sheet's
  // items scroll.
  RECT r{0, 0, cx, pageH};
  MapDialogRect(sheet, &r);
  int tabH = tr.bottom - tr.top;
  bool bottom = (GetWindowLongW(tab, GWL_STYLE) & TCS_BOTTOM) != 0;
  int top = bottom ? 2 : tabH + 4;
  s.area = RECT{4, top, 4 + r.right, top + r.bottom};
  if (bottom) SetWindowPos(tab, nullptr, 4, s.area.bottom + 2, r.right, tabH, SWP_NOZORDER);
  show_page(sheet, static_cast<int>(std::min<UINT>(hdr->nStartPage, hdr->nPages - 1)));
  if (!IsWindow(sheet)) return -1;
  if (modeless) {
    ShowWindow(sheet, SW_SHOW);
    return reinterpret_cast<INT_PTR>(sheet);
  }
  return run_modal(sheet, hdr->hwndParent);
}
