// List view in report view: columns, items with sub-item texts, images from
// the small image list, states (selection, focus, check boxes as state
// images 1 and 2), label editing through an edit control, and custom draw.
// Other views draw as a report without the header.
#include <algorithm>

#include "controls.h"

namespace kit::gui {
namespace {

// Runs a list control from the listview_t kept for its window: listview_proc changes that state
// and invalidates, and paint_list later draws from it. The layout is not stored; view_of works it
// out again for painting, hit tests and scrolling, so the three agree. Selection and check changes
// by mouse and keyboard go through change_state, which asks the parent first. A notification runs
// the parent's code, which may destroy the list or change its items, so window and index are often
// tested again after one. The ListView_ functions at the end only wrap messages.
constexpr int ROW = 16, HEADER = 16, CHECK = 13, BAR = 13;

struct column_t {
  std::wstring text;
  int width, fmt;
};

// texts has at least one entry from insertion on, and apply and end_edit write texts[0] relying on
// that. A text of the single character \x1 means that the parent supplies it, see text_of. Bits 12
// to 15 of state hold the state image number, 1 for unchecked and 2 for checked.
struct lv_item_t {
  std::vector<std::wstring> texts;  // sub-item 0 is the label
  int image = 0;
  UINT state = 0;
  LPARAM param = 0;
};

// editor and editing belong together: null and -1 when no label is being edited. The image lists
// are borrowed; the control stores the pointers and does not free them. A colour of CLR_DEFAULT is
// resolved at paint time.
struct listview_t : control_t {
  std::vector<column_t> columns;
  std::vector<lv_item_t> items;
  DWORD exStyle = 0;
  HIMAGELIST small = nullptr, normal = nullptr, stateList = nullptr;
  int top = 0;                // first row shown
  int left = 0;               // pixels scrolled sideways
  int dragBar = 0, grab = 0;  // a scroll bar's thumb dragged: 1 vertical, 2 sideways; where it was taken
  HWND editor = nullptr;
  int editing = -1;
  COLORREF text = CLR_DEFAULT, textBk = CLR_DEFAULT, bk = CLR_DEFAULT;
};

// The low two bits of the style hold the view type.
bool report_header(const wptr& w) { return (w->style & 3) == LVS_REPORT && !(w->style & LVS_NOCOLUMNHEADER); }

int first_row_y(const wptr& w) { return report_header(w) ? HEADER : 0; }

// Where rows show, less the scroll bars that a list longer or wider than
// its box has.
struct view_t {
  RECT c, rows;      // the client area; the part the rows show in
  bool vbar, hbar;   // a vertical, a sideways bar
  int shown, width;  // rows that fit; the columns' whole width
};

view_t view_of(HWND h, const wptr& w) {
  auto& s = state<listview_t>(h);
  view_t v{};
  GetClientRect(h, &v.c);
  for (auto& col : s.columns) v.width += col.width;
  // The second pass is for a vertical bar that takes the width the columns needed. Take a box of
  // 100 by 80 without header, 6 items and columns 95 wide: pass one finds 5 rows and so a vertical
  // bar; pass two finds 95 > 87, adds the sideways bar and leaves 4 rows.
  for (int pass = 0; pass < 2; ++pass) {  // a bar on one side narrows the other
    v.hbar = v.width > v.c.right - (v.vbar ? BAR : 0);
    // Never less than 1, even in a box lower than a row, so that a page is never zero.
    v.shown = std::max(1, static_cast<int>((v.c.bottom - (v.hbar ? BAR : 0) - first_row_y(w)) / ROW));
    v.vbar = static_cast<int>(s.items.size()) > v.shown;
  }
  v.rows = RECT{0, 0, v.c.right - (v.vbar ? BAR : 0), v.c.bottom - (v.hbar ? BAR : 0)};
  return v;
}

int rows_visible(HWND h, const wptr& w) { return view_of(h, w).shown; }

// The first row and the sideways offset kept within what there is to show.
void clamp_scroll(HWND h, const wptr& w) {
  auto& s = state<listview_t>(h);
  view_t v = view_of(h, w);
  // The inner max keeps the upper limit from going below 0 when everything fits; std::clamp needs
  // its limits in order.
  s.top = std::clamp(s.top, 0, std::max(0, static_cast<int>(s.items.size()) - v.shown));
  s.left = std::clamp(s.left, 0, std::max(0, v.width - static_cast<int>(v.rows.right)));
}

// Positive values move towards the end. Callers may ask for too much, since the clamp cuts it, and
// a move that changes nothing causes no repaint.
void scroll_by(HWND h, const wptr& w, int rows, int pixels) {
  auto& s = state<listview_t>(h);
  int top = s.top, left = s.left;
  s.top += rows;
  s.left += pixels;
  clamp_scroll(h, w);
  if (top != s.top || left != s.left) InvalidateRect(h, nullptr, TRUE);
}

// A bar's thumb: its start and length along the track between the arrows.
void thumb_of(int track, int first, int page, int total, int* at, int* len) {
  *len = total > 0 ? std::max(8, static_cast<int>(static_cast<int64_t>(track) * page / total)) : track;
  *len = std::min(*len, track);
  // With a track of 100 and 10 of 40 rows shown, the thumb is 25 long and range is 30; first row
  // 15 puts it at 75 * 15 / 30 = 37. The minimum of 1 avoids a division by zero when all rows fit.
  int range = std::max(1, total - page);
  *at = static_cast<int>(static_cast<int64_t>(track - *len) * std::clamp(first, 0, range) / range);
}

void draw_arrow(HDC dc, RECT b, int dir) {  // dir: 0 up, 1 down, 2 left, 3 right
  FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
  draw_3d_frame(dc, b, false);
  HBRUSH ink = GetSysColorBrush(COLOR_BTNTEXT);
  int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
  // Three strips, 1, 3 and 5 pixels across, build the triangle from its tip.
  for (int i = 0; i < 3; ++i) {
    RECT r = dir == 0   ? RECT{cx - i, cy - 1 + i, cx + i + 1, cy + i}
             : dir == 1 ? RECT{cx - i, cy + 1 - i, cx + i + 1, cy + 2 - i}
             : dir == 2 ? RECT{cx - 1 + i, cy - i, cx + i, cy + i + 1}
                        : RECT{cx + 1 - i, cy - i, cx + 2 - i, cy + i + 1};
    FillRect(dc, &r, ink);
  }
}

void draw_bars(HWND h, const wptr& w, HDC dc) {
  auto& s = state<listview_t>(h);
  view_t v = view_of(h, w);
  HBRUSH track = GetSysColorBrush(COLOR_SCROLLBAR);
  if (v.vbar) {
    // The bar runs from the top of the client area, beside the header too, and stops above the
    // sideways bar; the square where both would meet is filled at the end.
    RECT bar{v.rows.right, 0, v.c.right, v.rows.bottom};
    FillRect(dc, &bar, track);
    draw_arrow(dc, RECT{bar.left, bar.top, bar.right, bar.top + BAR}, 0);
    draw_arrow(dc, RECT{bar.left, bar.bottom - BAR, bar.right, bar.bottom}, 1);
    int at, len;
    // The track is what is left between the two arrow boxes, so the thumb's position is offset by
    // BAR when drawn.
    thumb_of(bar.bottom - bar.top - 2 * BAR, s.top, v.shown, static_cast<int>(s.items.size()), &at, &len);
    RECT th{bar.left, BAR + at, bar.right, BAR + at + len};
    FillRect(dc, &th, GetSysColorBrush(COLOR_BTNFACE));
    draw_3d_frame(dc, th, false);
  }
  if (v.hbar) {
    RECT bar{0, v.rows.bottom, v.rows.right, v.c.bottom};
    FillRect(dc, &bar, track);
    draw_arrow(dc, RECT{bar.left, bar.top, bar.left + BAR, bar.bottom}, 2);
    draw_arrow(dc, RECT{bar.right - BAR, bar.top, bar.right, bar.bottom}, 3);
    int at, len;
    thumb_of(bar.right - bar.left - 2 * BAR, s.left, v.rows.right, v.width, &at, &len);
    RECT th{BAR + at, bar.top, BAR + at + len, bar.bottom};
    FillRect(dc, &th, GetSysColorBrush(COLOR_BTNFACE));
    draw_3d_frame(dc, th, false);
  }
  if (v.vbar && v.hbar) {
    RECT corner{v.rows.right, v.rows.bottom, v.c.right, v.c.bottom};
    FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
}

// A press on a scroll bar: an arrow moves by a row (16 pixels sideways), the
// track by a page, the thumb is taken. False: not on a bar.
bool press_bar(HWND h, const wptr& w, int x, int y) {
  auto& s = state<listview_t>(h);
  view_t v = view_of(h, w);
  if (v.vbar && x >= v.rows.right && y < v.rows.bottom) {
    // The same thumb_of values as in draw_bars, so a press is judged against the thumb the user
    // sees. When the thumb is taken, grab records how far into it the press fell, and the capture
    // keeps moves coming when the pointer leaves the list.
    int track = v.rows.bottom - 2 * BAR, at, len;
    thumb_of(track, s.top, v.shown, static_cast<int>(s.items.size()), &at, &len);
    if (y < BAR) scroll_by(h, w, -1, 0);
    else if (y >= v.rows.bottom - BAR) scroll_by(h, w, 1, 0);
    else if (y < BAR + at) scroll_by(h, w, -v.shown, 0);
    else if (y >= BAR + at + len) scroll_by(h, w, v.shown, 0);
    else s.dragBar = 1, s.grab = y - BAR - at, SetCapture(h);
    return true;
  }
  if (v.hbar && y >= v.rows.bottom && x < v.rows.right) {
    int track = v.rows.right - 2 * BAR, at, len, page = v.rows.right;
    thumb_of(track, s.left, page, v.width, &at, &len);
    if (x < BAR) scroll_by(h, w, 0, -ROW);
    else if (x >= v.rows.right - BAR) scroll_by(h, w, 0, ROW);
    else if (x < BAR + at) scroll_by(h, w, 0, -page);
    else if (x >= BAR + at + len) scroll_by(h, w, 0, page);
    else s.dragBar = 2, s.grab = x - BAR - at, SetCapture(h);
    return true;
  }
  return x >= v.rows.right || y >= v.rows.bottom;  // the corner
}

// The dragged thumb follows the pointer.
void drag_bar(HWND h, const wptr& w, int x, int y) {
  auto& s = state<listview_t>(h);
  view_t v = view_of(h, w);
  bool vert = s.dragBar == 1;
  int track = (vert ? v.rows.bottom : v.rows.right) - 2 * BAR;
  int total = vert ? static_cast<int>(s.items.size()) : v.width, page = vert ? v.shown : v.rows.right;
  int at, len;
  thumb_of(track, vert ? s.top : s.left, page, total, &at, &len);
  // Taking off grab keeps the thumb under the same point of the pointer instead of jumping to its
  // start.
  int want = (vert ? y : x) - BAR - s.grab;
  // The reverse of thumb_of: with track 100, thumb 25, 40 rows and 10 shown, a wanted start of 50
  // gives row 50 * 30 / 75 = 20. A thumb that fills the track has no room to move, and the test
  // avoids dividing by zero. Results out of range are cut by scroll_by.
  int first = track > len ? static_cast<int>(static_cast<int64_t>(want) * (total - page) / (track - len)) : 0;
  if (vert) scroll_by(h, w, first - s.top, 0);
  else scroll_by(h, w, 0, first - s.left);
}

// Gives -1 for the header and for the space below the last item. With a header and top at 2, y =
// 40 is item 2 + 24 / 16 = 3. The whole width of the row counts.
int item_at(HWND h, const wptr& w, int y) {
  auto& s = state<listview_t>(h);
  if (y < first_row_y(w)) return -1;
  int i = s.top + (y - first_row_y(w)) / ROW;
  return i < static_cast<int>(s.items.size()) ? i : -1;
}

// Changes an item's state and tells the parent (LVN_ITEMCHANGING may refuse).
bool change_state(HWND h, int i, UINT st, UINT mask) {
  auto& s = state<listview_t>(h);
  if (i < 0 || i >= static_cast<int>(s.items.size())) return false;
  lv_item_t& it = s.items[static_cast<size_t>(i)];
  // Only bits in mask change: state 0x1003 with st 0x2000 and mask 0xF000 becomes 0x2003, so the
  // box gets checked while selection and focus stay.
  UINT now = (it.state & ~mask) | (st & mask);
  // No change counts as success and sends nothing, so selecting a selected item again is silent.
  if (now == it.state) return true;
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.uNewState = now;
  nm.uOldState = it.state;
  nm.uChanged = LVIF_STATE;
  nm.lParam = it.param;
  if (notify(h, &nm.hdr, LVN_ITEMCHANGING)) return false;
  // The handler may have destroyed the list or removed items. The item is then indexed afresh,
  // because the reference taken above may no longer point into the vector.
  if (!find(h) || i >= static_cast<int>(s.items.size())) return false;
  s.items[static_cast<size_t>(i)].state = now;
  InvalidateRect(h, nullptr, TRUE);
  notify(h, &nm.hdr, LVN_ITEMCHANGED);
  return true;
}

void select_only(HWND h, int i) {
  auto& s = state<listview_t>(h);
  // The others are cleared first, so the parent hears of the loss of selection before the gain. An
  // i of -1 clears the whole list. The size is read on every turn because each change notifies the
  // parent.
  for (int k = 0; k < static_cast<int>(s.items.size()); ++k)
    if (k != i && (s.items[static_cast<size_t>(k)].state & (LVIS_SELECTED | LVIS_FOCUSED)))
      change_state(h, k, 0, LVIS_SELECTED | LVIS_FOCUSED);
  if (i >= 0) change_state(h, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// The caller must pass a valid item index; a sub-item that was never set gives an empty text.
std::wstring text_of(HWND h, int i, int sub) {
  auto& s = state<listview_t>(h);
  const lv_item_t& it = s.items[static_cast<size_t>(i)];
  if (sub < static_cast<int>(it.texts.size()) && it.texts[static_cast<size_t>(sub)] != L"\x1")
    return it.texts[static_cast<size_t>(sub)];
  if (sub < static_cast<int>(it.texts.size())) {
    // LPSTR_TEXTCALLBACK: the parent answers LVN_GETDISPINFO
    wchar_t buf[260] = {0};
    NMLVDISPINFOW di{};
    di.item.mask = LVIF_TEXT;
    di.item.iItem = i;
    di.item.iSubItem = sub;
    di.item.pszText = buf;
    di.item.cchTextMax = 260;
    di.item.lParam = it.param;
    notify(h, &di.hdr, LVN_GETDISPINFOW);
    // Ends the text even if the parent filled the whole buffer without a terminator.
    buf[259] = 0;
    // The parent may write into buf or point pszText at a string of its own. Either is copied
    // here, so that string need not outlive the notification by much.
    return di.item.pszText ? std::wstring(di.item.pszText == buf ? buf : di.item.pszText) : std::wstring();
  }
  return L"";
}

void end_edit(HWND h, bool accept) {
  auto& s = state<listview_t>(h);
  if (!s.editor) return;
  HWND ed = s.editor;
  int i = s.editing;
  // Cleared before DestroyWindow: losing the focus brings WM_KILLFOCUS to label_editor_proc, which
  // would end the same edit again if editor were still set.
  s.editor = nullptr;
  s.editing = -1;
  wchar_t buf[260] = {0};
  // The text has to be read while the editor still exists.
  GetWindowTextW(ed, buf, 260);
  DestroyWindow(ed);
  if (i < 0 || i >= static_cast<int>(s.items.size())) return;
  NMLVDISPINFOW di{};
  di.item.mask = LVIF_TEXT;
  di.item.iItem = i;
  // A null text tells the parent that the edit was cancelled; the notification is sent in both
  // cases.
  di.item.pszText = accept ? buf : nullptr;
  di.item.cchTextMax = 260;
  di.item.lParam = s.items[static_cast<size_t>(i)].param;
  // A non-zero answer takes the new text (as the platform's list view does).
  if (notify(h, &di.hdr, LVN_ENDLABELEDITW) && accept && find(h) && i < static_cast<int>(s.items.size()))
    s.items[static_cast<size_t>(i)].texts[0] = buf;
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT CALLBACK label_editor_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  HWND lv = GetParent(h);
  // Asks for all keys, so that a dialog leaves Enter and Escape to the editor instead of using
  // them for its own buttons.
  if (m == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  if (m == WM_KEYDOWN && (wp == VK_RETURN || wp == VK_ESCAPE)) {
    end_edit(lv, wp == VK_RETURN);
    return 0;
  }
  if (m == WM_KILLFOCUS) {
    // The edit control handles the loss of focus first, because end_edit destroys this window. The
    // editor test skips an edit that is already being ended.
    LRESULT r = edit_proc(h, m, wp, lp);
    if (find(lv) && state<listview_t>(lv).editor == h) end_edit(lv, true);
    return r;
  }
  return edit_proc(h, m, wp, lp);
}

HWND begin_edit(HWND h, int i) {
  wptr w = find(h);
  auto& s = state<listview_t>(h);
  if (i < 0 || i >= static_cast<int>(s.items.size())) return nullptr;
  // Starting a new edit accepts the one in progress. That notifies the parent, which may delete
  // items, hence the second test of the index.
  end_edit(h, true);
  if (!find(h) || i >= static_cast<int>(s.items.size())) return nullptr;
  // The editor exists during LVN_BEGINLABELEDIT, so the parent can change
  // its text and limit (LVM_GETEDITCONTROL), as on the platform.
  register_builtin(L"kit_lv_edit", label_editor_proc, 0);
  // Over the label, where the item's text is drawn: after the check box and
  // the small image when the list has them.
  int x = 2, y = first_row_y(w) + (i - s.top) * ROW;
  if (s.exStyle & LVS_EX_CHECKBOXES) x += CHECK + 2;
  if (s.small) {
    int cx = 16, cy = 16;
    ImageList_GetIconSize(s.small, &cx, &cy);
    x += cx + 2;
  }
  // The editor fills what is left of the first column. With check boxes, 16-pixel images and a
  // column of 100, x is 2 + 15 + 18 = 35 and the width 65.
  int width = s.columns.empty() ? 100 : std::max(20, s.columns[0].width - x);
  HWND editor = CreateWindowExW(0, L"kit_lv_edit", s.items[static_cast<size_t>(i)].texts[0].c_str(),
                                WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, x, y, width, ROW, h, nullptr, nullptr, nullptr);
  s.editor = editor;
  s.editing = i;
  NMLVDISPINFOW di{};
  di.item.iItem = i;
  di.item.lParam = s.items[static_cast<size_t>(i)].param;
  if (notify(h, &di.hdr, LVN_BEGINLABELEDITW)) {  // the parent refused
    // The parent may already have ended this edit, or begun another, from inside its handler; only
    // the editor created here is forgotten. As in end_edit, that comes before the window is
    // destroyed.
    if (find(h) && s.editor == editor) {
      s.editor = nullptr;
      s.editing = -1;
    }
    DestroyWindow(editor);
    return nullptr;
  }
  // The parent let the edit begin but ended it in the same handler, so there is no editor to
  // return.
  if (!find(h) || s.editor != editor) return nullptr;
  // Selects the whole label, so typing replaces it.
  SendMessageW(s.editor, EM_SETSEL, 0, -1);
  SetFocus(s.editor);
  return s.editor;
}

void paint_list(HWND h, HDC dc) {
  wptr w = find(h);
  auto& s = state<listview_t>(h);
  RECT c;
  GetClientRect(h, &c);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = c;
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  // The answer is a set of flags that decides whether the parent is asked again for each row and
  // after the painting.
  LRESULT pre = notify(h, &cd.nmcd.hdr, NM_CUSTOMDRAW);
  if (!find(h)) return;
  COLORREF bk = s.bk == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s.bk;
  HBRUSH bkBrush = CreateSolidBrush(bk);
  FillRect(dc, &c, bkBrush);
  DeleteObject(bkBrush);
  if (pre & CDRF_SKIPDEFAULT) return;
  // Inserting, deleting and resizing columns do not correct the scroll position themselves, so it
  // is brought into range here before it is used.
  clamp_scroll(h, w);
  const view_t v = view_of(h, w);
  bool checks = (s.exStyle & LVS_EX_CHECKBOXES) != 0;
  if (report_header(w)) {
    // The header moves sideways with the rows but not up and down.
    int x = -s.left;
    for (auto& col : s.columns) {
      RECT hr{x, 0, x + col.width, HEADER};
      FillRect(dc, &hr, GetSysColorBrush(COLOR_BTNFACE));
      draw_3d_frame(dc, hr, false);
      RECT t{hr.left + 3, 0, hr.right - 3, HEADER};
      draw_label(dc, col.text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, true);
      x += col.width;
    }
  }
  int shown = rows_visible(h, w);
  // Each row starts in the list's own font: a font the owner chose for one
  // row (CDRF_NEWFONT) is not left to the rows after it.
  HGDIOBJ listFont = GetCurrentObject(dc, OBJ_FONT);
  for (int r = 0; r < shown; ++r) {
    int i = s.top + r;
    if (i >= static_cast<int>(s.items.size())) break;
    if (listFont) SelectObject(dc, listFont);
    // A copy, because the notifications below let the parent change the items while this row is
    // being drawn.
    const lv_item_t it = s.items[static_cast<size_t>(i)];
    int y = first_row_y(w) + r * ROW;
    RECT row{0, y, v.rows.right, y + ROW};
    bool selected = (it.state & LVIS_SELECTED) != 0;
    COLORREF text = s.text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s.text;
    COLORREF textBk = selected ? GetSysColor(COLOR_HIGHLIGHT) : (s.textBk == CLR_DEFAULT ? bk : s.textBk);
    if (selected) text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    LRESULT itemDraw = CDRF_DODEFAULT;
    if (pre & CDRF_NOTIFYITEMDRAW) {
      NMLVCUSTOMDRAW icd{};
      icd.nmcd.hdc = dc;
      icd.nmcd.rc = row;
      icd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      icd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
      icd.nmcd.uItemState = selected ? CDIS_SELECTED : 0;
      icd.nmcd.lItemlParam = it.param;
      // The parent gets the colours the row would have and may overwrite them; they are read back
      // after the call.
      icd.clrText = text;
      icd.clrTextBk = textBk;
      itemDraw = notify(h, &icd.nmcd.hdr, NM_CUSTOMDRAW);
      if (!find(h)) return;
      // The parent has drawn this row itself.
      if (itemDraw & CDRF_SKIPDEFAULT) continue;
      // A selected row keeps the selection's colours: the owner's text
      // colour is for its other rows (dark text on the highlight is unread).
      if (!selected) {
        text = icd.clrText;
        textBk = icd.clrTextBk;
      }
    }
    HBRUSH rowBrush = CreateSolidBrush(textBk);
    FillRect(dc, &row, rowBrush);
    DeleteObject(rowBrush);
    int x = 2 - s.left;
    if (checks) {
      RECT box{x, y + 2, x + CHECK - 2, y + CHECK};
      FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
      FrameRect(dc, &box, GetSysColorBrush(COLOR_WINDOWFRAME));
      // The state image number sits above the low 12 bits: 0x2000 >> 12 is 2, a checked box.
      if (((it.state & LVIS_STATEIMAGEMASK) >> 12) == 2) {
        RECT mark{x + 3, y + 5, x + CHECK - 5, y + CHECK - 3};
        FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
      }
      x += CHECK + 2;
    }
    if (s.small) {
      ImageList_Draw(s.small, it.image, dc, x, y, ILD_TRANSPARENT);
      int cx = 16, cy = 16;
      ImageList_GetIconSize(s.small, &cx, &cy);
      x += cx + 2;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text);
    // Two positions are kept: x is where the label starts, after the check box and image, while
    // colX walks the column edges. Later columns start 3 pixels inside their edge.
    int colX = -s.left;
    // A list without columns still draws its labels, one to a row across the full width.
    size_t ncol = std::max<size_t>(1, s.columns.size());
    for (size_t k = 0; k < ncol; ++k) {
      int width = s.columns.empty() ? v.rows.right : s.columns[k].width;
      RECT t{k == 0 ? x : colX + 3, y, colX + width - 2, y + ROW};
      std::wstring txt = text_of(h, i, static_cast<int>(k));
      UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
      if (!s.columns.empty() && (s.columns[k].fmt & LVCFMT_RIGHT)) fmt |= DT_RIGHT;
      DrawTextW(dc, txt.c_str(), -1, &t, fmt);
      colX += width;
    }
    if (itemDraw & CDRF_NOTIFYPOSTPAINT) {
      NMLVCUSTOMDRAW post{};
      post.nmcd.hdc = dc;
      post.nmcd.rc = row;
      post.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
      post.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
      notify(h, &post.nmcd.hdr, NM_CUSTOMDRAW);
      if (!find(h)) return;
    }
  }
  // After the rows, since text is clipped to its column and not to the row area: a wide column
  // would otherwise draw over the bars.
  draw_bars(h, w, dc);
  if (pre & CDRF_NOTIFYPOSTPAINT) {
    cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
    notify(h, &cd.nmcd.hdr, NM_CUSTOMDRAW);
  }
}

bool valid_item(listview_t& s, int i) { return i >= 0 && i < static_cast<int>(s.items.size()); }

// Reads the fields of an LVITEM into the item; sub-items > 0 take text only.
void apply(HWND h, listview_t& s, const LVITEMW* in, bool notifyState) {
  // The caller must have checked iItem, as nothing tests it here.
  lv_item_t& it = s.items[static_cast<size_t>(in->iItem)];
  if (in->iSubItem > 0) {
    if (in->mask & LVIF_TEXT) {
      // Sub-items can be set in any order: writing number 3 first leaves 1 and 2 as empty texts.
      if (it.texts.size() <= static_cast<size_t>(in->iSubItem)) it.texts.resize(static_cast<size_t>(in->iSubItem) + 1);
      it.texts[static_cast<size_t>(in->iSubItem)] = in->pszText == LPSTR_TEXTCALLBACKW ? L"\x1" : wstr(in->pszText);
    }
    return;
  }
  if (in->mask & LVIF_TEXT) it.texts[0] = in->pszText == LPSTR_TEXTCALLBACKW ? L"\x1" : wstr(in->pszText);
  if (in->mask & LVIF_IMAGE) it.image = in->iImage;
  if (in->mask & LVIF_PARAM) it.param = in->lParam;
  if (in->mask & LVIF_STATE) {
    // State is handled last because change_state notifies the parent, after which the reference to
    // the item may be stale. Insertion passes false: the parent has not yet heard of the item.
    if (notifyState) change_state(h, in->iItem, in->state, in->stateMask);
    else it.state = (it.state & ~in->stateMask) | (in->state & in->stateMask);
  }
}

}  // namespace

LRESULT CALLBACK listview_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<listview_t>(h);
  switch (m) {
    case WM_PAINT: return paint_control(h, [&](HDC dc, const RECT&) { paint_list(h, dc); });
    // paint_list fills the whole client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_DESTROY: {
      // Each item's LVN_DELETEITEM, so the parent can free what lParam holds.
      for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
        NMLISTVIEW nm{};
        nm.iItem = i;
        nm.lParam = s.items[static_cast<size_t>(i)].param;
        notify(h, &nm.hdr, LVN_DELETEITEM);
      }
      // The items stay in place until every notification is out, so the parent can still query
      // them while it frees its data.
      s.items.clear();
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Three rows a notch (with Shift: sideways); a list with nothing to
      // scroll leaves the wheel to its dialog.
      view_t v = view_of(h, w);
      // Turning the wheel away from the user gives a positive delta and must move towards the
      // start, hence the minus signs below: 240 is 2 notches, or 6 rows up. Less than a full notch
      // gives 0.
      int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
      if (LOWORD(wp) & MK_SHIFT ? !v.hbar : !v.vbar) break;
      if (LOWORD(wp) & MK_SHIFT) scroll_by(h, w, 0, -notches * 3 * ROW);
      else scroll_by(h, w, -notches * 3, 0);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s.dragBar) drag_bar(h, w, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    case WM_LBUTTONUP:
      if (s.dragBar) {
        s.dragBar = 0;
        ReleaseCapture();
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // Taking the focus also ends a label edit: the editor accepts its text when it loses the
      // focus.
      SetFocus(h);
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      // Before the row test, which looks at y alone and would take a press on the vertical bar for
      // one on a row.
      if (press_bar(h, w, x, y)) return 0;
      int i = item_at(h, w, y);
      if (i >= 0 && (s.exStyle & LVS_EX_CHECKBOXES) && x < CHECK + 2) {
        UINT img = (s.items[static_cast<size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12;
        // Image 2 goes to 1 and anything else to 2. The selection is left as it is.
        change_state(h, i, INDEXTOSTATEIMAGEMASK(img == 2 ? 1u : 2u), LVIS_STATEIMAGEMASK);
      } else if (i >= 0 && m == WM_LBUTTONDOWN && (w->style & LVS_EDITLABELS) &&
                 (s.items[static_cast<size_t>(i)].state & LVIS_SELECTED) && (s.items.size() > 0)) {
        // A press on the label of the selected item edits it.
        select_only(h, i);
        // The press that opens the editor sends no NM_CLICK.
        begin_edit(h, i);
        return 0;
      } else if (i >= 0) {
        select_only(h, i);
      }
      if (!find(h)) return 0;
      // A press below the last item gets here too: the selection stays, and the parent is told
      // with iItem -1.
      NMITEMACTIVATE nm{};
      nm.iItem = i;
      nm.ptAction = POINT{x, y};
      notify(h, &nm.hdr, m == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_CLICK);
      if (m == WM_LBUTTONDBLCLK && i >= 0 && find(h)) notify(h, &nm.hdr, LVN_ITEMACTIVATE);
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN kd{};
      kd.wVKey = static_cast<WORD>(wp);
      notify(h, &kd.hdr, LVN_KEYDOWN);
      if (!find(h) || s.items.empty()) return 0;
      // With no focused item cur is -1, and then both Down and Up go to item 0.
      int cur = static_cast<int>(SendMessageW(h, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
      int n = cur;
      if (wp == VK_DOWN) n = std::min(cur + 1, static_cast<int>(s.items.size()) - 1);
      if (wp == VK_UP) n = std::max(cur - 1, 0);
      if (wp == VK_HOME) n = 0;
      if (wp == VK_END) n = static_cast<int>(s.items.size()) - 1;
      if (n != cur && n >= 0) {
        select_only(h, n);
        SendMessageW(h, LVM_ENSUREVISIBLE, static_cast<WPARAM>(n), 0);
      }
      if (wp == VK_SPACE && cur >= 0 && (s.exStyle & LVS_EX_CHECKBOXES)) {
        UINT img = (s.items[static_cast<size_t>(cur)].state & LVIS_STATEIMAGEMASK) >> 12;
        change_state(h, cur, INDEXTOSTATEIMAGEMASK(img == 2 ? 1u : 2u), LVIS_STATEIMAGEMASK);
      }
      if (wp == VK_RETURN && cur >= 0) {
        NMITEMACTIVATE nm{};
        nm.iItem = cur;
        notify(h, &nm.hdr, LVN_ITEMACTIVATE);
      }
      return 0;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = s.exStyle;
      // A mask of 0 means that all style bits are replaced; otherwise bits outside the mask keep
      // their value.
      DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
      s.exStyle = (s.exStyle & ~mask) | (static_cast<DWORD>(lp) & mask);
      // Items that were there before the check boxes get the unchecked image now, without
      // notifying the parent. Those inserted later get it in LVM_INSERTITEMW.
      if ((s.exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
        for (auto& it : s.items)
          if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return s.exStyle;
    case LVM_SETIMAGELIST: {
      // The previous list is returned, so the caller can free it.
      HIMAGELIST* slot = wp == LVSIL_SMALL ? &s.small : wp == LVSIL_STATE ? &s.stateList : &s.normal;
      HIMAGELIST old = *slot;
      *slot = reinterpret_cast<HIMAGELIST>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_SETBKCOLOR:
      s.bk = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case LVM_SETTEXTCOLOR:
      s.text = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case LVM_SETTEXTBKCOLOR:
      s.textBk = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case LVM_INSERTCOLUMNW: {
      auto* col = reinterpret_cast<const LVCOLUMNW*>(lp);
      if (!col) return -1;
      // A position past the end appends the column.
      int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(s.columns.size()));
      s.columns.insert(s.columns.begin() + at, column_t{(col->mask & LVCF_TEXT) ? wstr(col->pszText) : L"",
                                                        (col->mask & LVCF_WIDTH) ? col->cx : 60,
                                                        (col->mask & LVCF_FMT) ? col->fmt : LVCFMT_LEFT});
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case LVM_DELETECOLUMN:
      if (wp >= s.columns.size()) return FALSE;
      s.columns.erase(s.columns.begin() + static_cast<long>(wp));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case LVM_SETCOLUMNWIDTH: {
      if (wp >= s.columns.size()) return FALSE;
      // The cast to SHORT restores the sign: the autosize requests are -1 and -2 and would
      // otherwise read as large widths.
      int cx = static_cast<SHORT>(LOWORD(lp));
      if (cx < 0) {  // autosize to the widest text (and the header with USEHEADER)
        int widest = cx == LVSCW_AUTOSIZE_USEHEADER ? static_cast<int>(s.columns[wp].text.size()) : 0;
        for (int i = 0; i < static_cast<int>(s.items.size()); ++i)
          widest = std::max(widest, static_cast<int>(text_of(h, i, static_cast<int>(wp)).size()));
        // An estimate from the number of characters: 10 characters at a char_width of 6 give 68,
        // and 88 in the first column.
        cx = widest * char_width(w->font) + 8 + (wp == 0 ? 20 : 0);
      }
      s.columns[wp].width = cx;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: return wp < s.columns.size() ? s.columns[wp].width : 0;
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(s.items.size());
    case LVM_SETITEMCOUNT: return TRUE;
    case LVM_INSERTITEMW: {
      auto* in = reinterpret_cast<const LVITEMW*>(lp);
      if (!in || in->iSubItem != 0) return -1;
      int at = std::clamp(in->iItem, 0, static_cast<int>(s.items.size()));
      // A sorted list ignores the position asked for. Case does not count, and an equal text goes
      // after those already there: "Apple" put into apple, pear lands at 1.
      if (w->style & LVS_SORTASCENDING) {
        std::wstring t = wstr(in->pszText);
        at = 0;
        while (at < static_cast<int>(s.items.size()) &&
               _wcsicmp(s.items[static_cast<size_t>(at)].texts[0].c_str(), t.c_str()) <= 0)
          ++at;
      }
      lv_item_t it;
      it.texts.assign(1, L"");
      if (s.exStyle & LVS_EX_CHECKBOXES) it.state = INDEXTOSTATEIMAGEMASK(1);
      s.items.insert(s.items.begin() + at, it);
      LVITEMW copy = *in;
      // The place may differ from the one the caller gave, and the caller's structure is not to be
      // changed.
      copy.iItem = at;
      apply(h, s, &copy, false);
      // An item put at or above the one being edited moves it down by one. With no edit, editing
      // is -1 and the test fails.
      if (s.editing >= at) ++s.editing;
      InvalidateRect(h, nullptr, TRUE);
      NMLISTVIEW nm{};
      nm.iItem = at;
      // Sent once the item is complete, so the parent can read it back from its handler.
      notify(h, &nm.hdr, LVN_INSERTITEM);
      return at;
    }
    case LVM_SETITEMW: {
      auto* in = reinterpret_cast<const LVITEMW*>(lp);
      if (!in || !valid_item(s, in->iItem)) return FALSE;
      apply(h, s, in, true);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_SETITEMTEXTW: {
      auto* in = reinterpret_cast<const LVITEMW*>(lp);
      if (!in || !valid_item(s, static_cast<int>(wp))) return FALSE;
      LVITEMW copy = *in;
      copy.iItem = static_cast<int>(wp);
      // For this message the item comes from wParam, and only the text is taken whatever mask the
      // caller set.
      copy.mask = LVIF_TEXT;
      apply(h, s, &copy, false);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
      auto* io = reinterpret_cast<LVITEMW*>(lp);
      int i = m == LVM_GETITEMW ? (io ? io->iItem : -1) : static_cast<int>(wp);
      if (!io || !valid_item(s, i)) return m == LVM_GETITEMW ? FALSE : 0;
      const lv_item_t& it = s.items[static_cast<size_t>(i)];
      UINT mask = m == LVM_GETITEMW ? io->mask : LVIF_TEXT;
      int n = 0;
      if ((mask & LVIF_TEXT) && io->pszText && io->cchTextMax > 0) {
        std::wstring t = text_of(h, i, io->iSubItem);
        // Room is kept for the terminator: a buffer of 5 receives at most 4 characters. This count
        // is what LVM_GETITEMTEXTW returns.
        n = static_cast<int>(std::min(t.size(), static_cast<size_t>(io->cchTextMax - 1)));
        wmemcpy(io->pszText, t.c_str(), static_cast<size_t>(n));
        io->pszText[n] = 0;
      }
      if (io->iSubItem == 0 && m == LVM_GETITEMW) {
        if (mask & LVIF_IMAGE) io->iImage = it.image;
        if (mask & LVIF_PARAM) io->lParam = it.param;
        if (mask & LVIF_STATE) io->state = it.state & io->stateMask;
      }
      return m == LVM_GETITEMW ? TRUE : n;
    }
    case LVM_SETITEMSTATE: {
      auto* in = reinterpret_cast<const LVITEMW*>(lp);
      if (!in) return FALSE;
      int i = static_cast<int>(static_cast<intptr_t>(wp));
      // An index of -1 means every item, and the answer is TRUE even if the parent refuses some of
      // the changes.
      if (i == -1) {
        for (int k = 0; k < static_cast<int>(s.items.size()); ++k) change_state(h, k, in->state, in->stateMask);
        return TRUE;
      }
      return valid_item(s, i) && change_state(h, i, in->state, in->stateMask);
    }
    case LVM_GETITEMSTATE: return valid_item(s, static_cast<int>(wp)) ? (s.items[wp].state & static_cast<UINT>(lp)) : 0;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s.items.begin(), s.items.end(),
                           [](const lv_item_t& it) { return it.state & LVIS_SELECTED; });
    case LVM_GETNEXTITEM: {
      int start = static_cast<int>(static_cast<intptr_t>(wp));
      UINT flags = LOWORD(lp);
      // The search starts after the given item, so -1 covers the whole list. With both flags set
      // an item must meet both.
      for (int i = start + 1; i < static_cast<int>(s.items.size()); ++i) {
        UINT st = s.items[static_cast<size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_DELETEITEM: {
      int i = static_cast<int>(wp);
      if (!valid_item(s, i)) return FALSE;
      // An edit of this very item is cancelled, as its text would have nowhere to go.
      if (s.editing == i) end_edit(h, false);
      NMLISTVIEW nm{};
      nm.iItem = i;
      nm.lParam = s.items[static_cast<size_t>(i)].param;
      notify(h, &nm.hdr, LVN_DELETEITEM);
      // The item is still in the list during the notification, and the parent may have removed
      // items or the list itself by the time it returns.
      if (!find(h) || !valid_item(s, i)) return FALSE;
      s.items.erase(s.items.begin() + i);
      if (s.editing > i) --s.editing;
      // Keeps top on an item that exists; the next paint does the finer correction for a full
      // page.
      s.top = std::min(s.top, std::max(0, static_cast<int>(s.items.size()) - 1));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      end_edit(h, false);
      NMLISTVIEW nm{};
      nm.iItem = -1;
      // A non-zero answer means that the parent does not want an LVN_DELETEITEM for each item.
      bool quiet = notify(h, &nm.hdr, LVN_DELETEALLITEMS) != 0;
      if (!find(h)) return FALSE;
      if (!quiet)
        for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
          nm.iItem = i;
          nm.lParam = s.items[static_cast<size_t>(i)].param;
          notify(h, &nm.hdr, LVN_DELETEITEM);
          if (!find(h)) return FALSE;
        }
      s.items.clear();
      s.top = 0;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_ENSUREVISIBLE: {
      int i = static_cast<int>(wp);
      if (!valid_item(s, i)) return FALSE;
      int n = rows_visible(h, w);
      if (i < s.top) s.top = i;
      // Scrolls just far enough to make the item the last row: with 4 rows, item 6 gives top 3. An
      // item already in view leaves top unchanged.
      if (i >= s.top + n) s.top = i - n + 1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETTOPINDEX: return s.top;
    case LVM_GETCOUNTPERPAGE: return rows_visible(h, w);
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      int i = static_cast<int>(wp);
      if (!r || !valid_item(s, i)) return FALSE;
      RECT c;
      GetClientRect(h, &c);
      // Not limited to the visible part: with a header and top at 3, item 0 gives y = 16 - 48 =
      // -32.
      int y = first_row_y(w) + (i - s.top) * ROW;
      *r = RECT{0, y, c.right, y + ROW};
      return TRUE;
    }
    case LVM_EDITLABELW:
      // An index of -1 cancels the edit in progress and drops its text.
      if (static_cast<int>(static_cast<intptr_t>(wp)) == -1) {
        end_edit(h, false);
        return 0;
      }
      return reinterpret_cast<LRESULT>(begin_edit(h, static_cast<int>(wp)));
    case LVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(s.editor);
    case LVM_SORTITEMS: {
      auto fn = reinterpret_cast<PFNLVCOMPARE>(lp);
      if (!fn) return FALSE;
      // The callback sees the lParam values, not texts or indexes. Equal items keep their order,
      // so sorting by one key and then another works. The callback must not add or delete items
      // while the sort is moving them.
      std::stable_sort(s.items.begin(), s.items.end(), [&](const lv_item_t& a, const lv_item_t& b) {
        return fn(a.param, b.param, static_cast<LPARAM>(wp)) < 0;
      });
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_FINDITEMW: return -1;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace kit::gui

void ListView_SetItemState(HWND w, int i, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state;
  it.stateMask = mask;
  // An i of -1 survives the cast to WPARAM and back, and so reaches the handler as "every item".
  SendMessageW(w, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
}

void ListView_SetCheckState(HWND w, int i, BOOL check) {
  ListView_SetItemState(w, i, INDEXTOSTATEIMAGEMASK(check ? 2u : 1u), LVIS_STATEIMAGEMASK);
}

void ListView_SetItemText(HWND w, int i, int sub, LPCWSTR text) {
  LVITEMW it{};
  it.iSubItem = sub;
  // The cast is only to fit the structure: the list copies the text and does not write through the
  // pointer.
  it.pszText = const_cast<LPWSTR>(text);
  SendMessageW(w, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
}

void ListView_GetItemText(HWND w, int i, int sub, LPWSTR text, int maxChars) {
  LVITEMW it{};
  it.iSubItem = sub;
  it.pszText = text;
  it.cchTextMax = maxChars;
  // For an item that does not exist the buffer is left as it was, so a caller should clear it
  // first, as list_items does.
  SendMessageW(w, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
}
