// The open-file dialog: the folders and files of one device folder, the
// files narrowed by the caller's filter, a name field and the filter's
// types. Folders open by activation (double click or Enter) and "Up" goes
// to the parent; the chosen file comes back as a device path.
#include <algorithm>
#include <cwctype>

#include "core.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/resources.h"
#include "platform/gui/shell.h"
#include "platform/wince/files.h"

namespace kit::gui {

// When this returns true, GetOpenFileNameW takes the name as the choice and shows no dialog; an
// empty name then counts as a cancel.
bool next_open_file(std::wstring* name);  // dialog.cpp
bool modal_script_pending();              // dialog.cpp
HWND create_dialog(HINSTANCE inst, const res::dialog_t& t, HWND owner, DLGPROC proc, LPARAM param, bool modal);

namespace {

// Reset at the start of GetOpenFileNameW, so a cancel leaves 0 here; that is how a caller tells a
// cancel from a failure.
DWORD commDlgError = 0;

struct filter_t {
  std::wstring name;
  std::vector<std::wstring> patterns;  // "*.ts", ...; none: no file matches
};

struct item_t {
  std::wstring name;
  bool folder;
};

// Lives on the stack of GetOpenFileNameW while the modal loop runs; the dialog holds just a
// pointer to it.
struct open_state_t {
  OPENFILENAMEW* ofn;
  std::vector<filter_t> filters;
  int filter = 0;       // index into filters
  std::wstring folder;  // device path, "\" for the root, no trailing backslash otherwise
  // In the same order as the list's rows, so a row number indexes this vector directly.
  std::vector<item_t> items;
  // Set by accept just before it ends the dialog, so it stays empty after a cancel.
  std::wstring chosen;
};

// "Name\0*.a;*.b\0...\0\0": pairs until an empty name.
std::vector<filter_t> parse_filters(LPCWSTR text) {
  std::vector<filter_t> out;
  if (!text) return out;
  // For "Text\0*.txt;*.ini\0\0" the name moves p by 5, the patterns by 12, and p then stands on
  // the empty name that ends the loop.
  for (LPCWSTR p = text; *p;) {
    filter_t f;
    f.name = p;
    p += f.name.size() + 1;
    std::wstring spec = p;
    p += spec.size() + 1;
    size_t at = 0;
    // Splits at semicolons and drops empty pieces. The "<=" allows for a trailing semicolon:
    // "*.a;" leaves at == 4 == size, which gives one last empty piece and then the break.
    while (at <= spec.size()) {
      size_t end = spec.find(L';', at);
      std::wstring one = spec.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
      if (!one.empty()) f.patterns.push_back(one);
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// "*" and "?" without regard to case; "*.*" matches every name.
bool matches(const wchar_t* pat, const wchar_t* name) {
  // Needs its own test because the loop below would insist on a dot, and "README" would not match.
  if (std::wcscmp(pat, L"*.*") == 0) return true;
  for (; *pat; ++pat, ++name) {
    if (*pat == L'*') {
      // The star tries each tail of the name, down to the empty one. "*.ts" against "a.ts" fails
      // at "a.ts" and succeeds at ".ts".
      for (const wchar_t* n = name;; ++n) {
        if (matches(pat + 1, n)) return true;
        if (!*n) return false;
      }
    }
    if (!*name) return false;
    if (*pat != L'?' && std::towlower(*pat) != std::towlower(*name)) return false;
  }
  // The pattern is used up, so the name must be too: "*.ts" does not match "a.tsx".
  return !*name;
}

// The root already ends in its separator, so it gets no second one: "\" and "a" give "\a", "\Docs"
// and "a" give "\Docs\a".
std::wstring join(const std::wstring& folder, const std::wstring& name) {
  return folder == L"\\" ? L"\\" + name : folder + L"\\" + name;
}

bool is_folder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  // The failure value has all its bits set, the directory bit included, so it has to be ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A device folder in the canonical form: leading backslash, none trailing.
std::wstring folder_form(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  // The size test in the loop spares a single character, so the root stays "\" while "\Docs\"
  // becomes "\Docs".
  return path;
}

// The pointer is there once open_proc has stored it in WM_INITDIALOG; the helpers below depend on
// that.
open_state_t* state_of(HWND dlg) { return reinterpret_cast<open_state_t*>(GetWindowLongPtrW(dlg, DWL_USER)); }

// Lists the folder: its folders first, then the files that match the type,
// each group by name; hidden items are left out.
void fill(HWND dlg) {
  open_state_t* s = state_of(dlg);
  // Cleared before the search, so a folder that cannot be listed shows as empty and not with the
  // previous folder's items.
  s->items.clear();
  std::wstring pattern = s->folder == L"\\" ? L"\\*" : s->folder + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      // In a do-while, continue goes to the condition, so FindNextFileW still moves on to the next
      // entry.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) continue;
      bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Folders are shown whatever the type is, or the user could not walk through them. A file
      // needs one matching pattern of the current type, or a caller that gave no types at all.
      bool shown = folder;
      if (!folder && s->filter < static_cast<int>(s->filters.size()))
        for (const std::wstring& p : s->filters[static_cast<size_t>(s->filter)].patterns)
          shown = shown || matches(p.c_str(), fd.cFileName);
      if (!folder && s->filters.empty()) shown = true;
      if (shown) s->items.push_back(item_t{fd.cFileName, folder});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  // Sorting has to come before the rows are inserted, because row i must stand for items[i].
  std::sort(s->items.begin(), s->items.end(), [](const item_t& a, const item_t& b) {
    if (a.folder != b.folder) return a.folder;
    return lstrcmpiW(a.name.c_str(), b.name.c_str()) < 0;
  });
  HWND list = GetDlgItem(dlg, lst1);
  ListView_DeleteAllItems(list);
  for (size_t i = 0; i < s->items.size(); ++i) {
    // The brackets mark a folder in the row's text only; items keeps the bare name, which accept
    // joins into a path.
    std::wstring text = s->items[i].folder ? L"[" + s->items[i].name + L"]" : s->items[i].name;
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.iItem = static_cast<int>(i);
    it.pszText = text.data();
    ListView_InsertItem(list, &it);
  }
  SetDlgItemTextW(dlg, stc1, s->folder.c_str());
  EnableWindow(GetDlgItem(dlg, psh1), s->folder != L"\\");
}

// Emptying the name field matters: accept prefers typed text to the selection, so a name left from
// the old folder would win over a folder picked in the new one.
void open_folder(HWND dlg, const std::wstring& folder) {
  state_of(dlg)->folder = folder_form(folder);
  SetDlgItemTextW(dlg, edt1, L"");
  fill(dlg);
}

void go_up(HWND dlg) {
  open_state_t* s = state_of(dlg);
  // "\Docs\Music" has its last backslash at 5 and gives "\Docs". "\Docs" has it at 0, where the
  // cut would be an empty string, so the root is passed instead.
  size_t slash = s->folder.find_last_of(L'\\');
  if (s->folder == L"\\" || slash == std::wstring::npos) return;
  open_folder(dlg, slash == 0 ? L"\\" : s->folder.substr(0, slash));
}

// Starting at -1 searches from the first row on; the result is -1 when nothing is selected.
int selected(HWND dlg) { return ListView_GetNextItem(GetDlgItem(dlg, lst1), -1, LVNI_SELECTED); }

// OK, Enter or an activated item: a folder named or selected opens; a file
// ends the dialog (when it must exist, only when it does).
void accept(HWND dlg) {
  open_state_t* s = state_of(dlg);
  wchar_t buf[MAX_PATH * 2] = {};
  GetDlgItemTextW(dlg, edt1, buf, MAX_PATH * 2);
  std::wstring name = buf;
  while (!name.empty() && name.back() == L' ') name.pop_back();
  // Without a name only a selected folder can act, since selecting a file puts its name into the
  // field.
  if (name.empty()) {
    int i = selected(dlg);
    if (i >= 0 && i < static_cast<int>(s->items.size()) && s->items[static_cast<size_t>(i)].folder)
      open_folder(dlg, join(s->folder, s->items[static_cast<size_t>(i)].name));
    return;
  }
  // A leading backslash makes the text a full device path; other text is taken relative to the
  // folder shown.
  std::wstring path = name[0] == L'\\' ? name : join(s->folder, name);
  // Handled before the folder test so that ".." does not become part of the stored folder path.
  if (name == L"..") return go_up(dlg);
  if (is_folder(path)) return open_folder(dlg, path);
  if ((s->ofn->Flags & OFN_FILEMUSTEXIST) && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::wstring text = path + L"\nThe file was not found. Check the name and try again.";
    MessageBoxW(dlg, text.c_str(), s->ofn->lpstrTitle ? s->ofn->lpstrTitle : L"Open", MB_OK | MB_ICONWARNING);
    // The dialog stays open with the typed name in place, ready to be corrected.
    return;
  }
  s->chosen = path;
  EndDialog(dlg, IDOK);
}

INT_PTR CALLBACK open_proc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      // Must come first: fill and the other handlers reach the state through this slot.
      SetWindowLongPtrW(dlg, DWL_USER, lp);
      open_state_t* s = state_of(dlg);
      HWND list = GetDlgItem(dlg, lst1);
      RECT c;
      GetClientRect(list, &c);
      LVCOLUMNW col{};
      col.mask = LVCF_WIDTH;
      col.cx = c.right - c.left - GetSystemMetrics(SM_CXVSCROLL);  // room for the scroll bar of a long folder
      ListView_InsertColumn(list, 0, &col);
      HWND types = GetDlgItem(dlg, cmb1);
      for (const filter_t& f : s->filters)
        SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.name.c_str()));
      // The types were added in the order of filters, so the combo box index and the filter index
      // are the same number.
      SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(s->filter), 0);
      EnableWindow(types, !s->filters.empty());
      fill(dlg);
      SetFocus(list);
      // FALSE tells the dialog manager to leave the focus on the list, where it was just set.
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (!hdr || hdr->idFrom != lst1) return FALSE;
      open_state_t* s = state_of(dlg);
      if (hdr->code == LVN_ITEMCHANGED) {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
        // The notification also comes when a row loses its selection; only a row that gains it may
        // change the name field.
        if ((nm->uChanged & LVIF_STATE) && (nm->uNewState & LVIS_SELECTED) && nm->iItem >= 0 &&
            nm->iItem < static_cast<int>(s->items.size())) {
          const item_t& it = s->items[static_cast<size_t>(nm->iItem)];
          // A folder empties the field, which makes accept fall through to the selected folder.
          SetDlgItemTextW(dlg, edt1, it.folder ? L"" : it.name.c_str());
        }
      } else if (hdr->code == LVN_ITEMACTIVATE) {
        accept(dlg);
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: accept(dlg); return TRUE;
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
        case psh1: go_up(dlg); return TRUE;
        case cmb1:
          // The combo box reports other events under the same id; only a changed selection needs a
          // new listing.
          if (HIWORD(wp) == CBN_SELCHANGE) {
            LRESULT i = SendDlgItemMessageW(dlg, cmb1, CB_GETCURSEL, 0, 0);
            // A negative answer means no selection, and the previous type is kept.
            if (i >= 0) state_of(dlg)->filter = static_cast<int>(i);
            fill(dlg);
          }
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

constexpr DWORD st(long style) { return static_cast<DWORD>(style); }

// 176 x 136 dialog units: fits the smallest device screen (320 x 240).
res::dialog_t open_template(LPCWSTR title) {
  // WS_TABSTOP puts a control in the Tab order, which follows the order of the entries below: Up,
  // list, name, type, OK, Cancel.
  const DWORD vis = st(WS_VISIBLE | WS_CHILD), tab = vis | WS_TABSTOP;
  return {0,
          title ? title : L"Open",
          st(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER),
          0,
          0,
          176,
          136,
          {{L"STATIC", L"Folder:", -1, vis, 4, 4, 28, 8},
           {L"STATIC", L"", stc1, vis, 34, 4, 108, 8},
           {L"BUTTON", L"Up", psh1, tab, 146, 2, 26, 12},
           {WC_LISTVIEW, L"", lst1,
            st(tab | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS), 4, 17, 168, 70,
            st(WS_EX_CLIENTEDGE)},
           {L"STATIC", L"Name:", -1, vis, 4, 92, 26, 8},
           {L"EDIT", L"", edt1, st(tab | WS_BORDER | ES_AUTOHSCROLL), 32, 90, 140, 12},
           {L"STATIC", L"Type:", -1, vis, 4, 106, 26, 8},
           {L"COMBOBOX", L"", cmb1, st(tab | CBS_DROPDOWNLIST | WS_VSCROLL), 32, 104, 140, 60},
           {L"BUTTON", L"OK", IDOK, st(tab | BS_DEFPUSHBUTTON), 86, 119, 40, 14},
           {L"BUTTON", L"Cancel", IDCANCEL, tab, 132, 119, 40, 14}}};
}

// The folder the dialog starts in: the caller's when it is a device folder
// that exists, else "\My Documents", else the root.
std::wstring start_folder(LPCWSTR initial) {
  if (initial && initial[0] == L'\\' && is_folder(initial)) return folder_form(initial);
  if (is_folder(L"\\My Documents")) return L"\\My Documents";
  return L"\\";
}

}  // namespace

}  // namespace kit::gui

using namespace kit::gui;

// Reading does not clear the code; it stands until the next GetOpenFileNameW.
DWORD CommDlgExtendedError(void) { return commDlgError; }

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  commDlgError = 0;
  if (!ofn || ofn->lStructSize != sizeof *ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    commDlgError = 0xFFFF;  // CDERR_DIALOGFAILURE
    return FALSE;
  }
  std::wstring name;
  bool have = next_open_file(&name);
  // The dialog runs on the X11 backend or when a modal script is pending. Otherwise have stays
  // false and the call ends like a cancel.
  if (!have && (backend() == backend_t::x11 || modal_script_pending())) {
    open_state_t s{ofn, parse_filters(ofn->lpstrFilter), 0, start_folder(ofn->lpstrInitialDir), {}, {}};
    // The caller counts types from 1: index 2 selects filters[1]. Zero or an index past the end
    // keeps the first type.
    if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= s.filters.size())
      s.filter = static_cast<int>(ofn->nFilterIndex) - 1;
    HWND d = create_dialog(nullptr, open_template(ofn->lpstrTitle), ofn->hwndOwner, open_proc,
                           reinterpret_cast<LPARAM>(&s), true);
    have = d && run_modal(d, ofn->hwndOwner) == IDOK;
    // Written back after a cancel too, again counted from 1.
    if (!s.filters.empty()) ofn->nFilterIndex = static_cast<DWORD>(s.filter + 1);
    name = s.chosen;
  }
  if (!have || name.empty()) return FALSE;  // cancelled
  // The terminator needs room as well: a name of 20 characters takes an nMaxFile of at least 21.
  if (name.size() + 1 > ofn->nMaxFile) {
    commDlgError = FNERR_BUFFERTOOSMALL;
    // The start of the buffer then holds the size needed, terminator included, in place of a name.
    if (ofn->nMaxFile >= 2) *reinterpret_cast<WORD*>(ofn->lpstrFile) = static_cast<WORD>(name.size() + 1);
    return FALSE;
  }
  wmemcpy(ofn->lpstrFile, name.c_str(), name.size() + 1);
  // For "\Docs\a.txt" leaf is 6, dot is 7 and the extension offset 8. A dot before the leaf, as in
  // "\v1.2\readme", belongs to a folder, so the offset then points at the terminator.
  size_t slash = name.find_last_of(L"\\/");
  size_t leaf = slash == std::wstring::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of(L'.');
  ofn->nFileOffset = static_cast<WORD>(leaf);
  ofn->nFileExtension = static_cast<WORD>(dot != std::wstring::npos && dot >= leaf ? dot + 1 : name.size());
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    // A title too long for the buffer is cut: with nMaxFileTitle 8, at most 7 characters and the
    // zero are written.
    size_t n = std::min(name.size() - leaf, static_cast<size_t>(ofn->nMaxFileTitle - 1));
    wmemcpy(ofn->lpstrFileTitle, name.c_str() + leaf, n);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}
