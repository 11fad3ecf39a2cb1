// "Organize Playlists" (7): new, copy, rename and delete playlist files and
// choose the current one; the add-content dialog (5): checked Local Content
// files appended to a playlist.
#include <algorithm>
#include <cwctype>
#include <new>
#include <string>

#include "player/dialoglayout.h"  // first: the window system's types

#include "platform/wince/files.h"
#include "player/playerwindow.h"
#include "player/playlistdialogs.h"
#include "player/playlistmanager.h"

namespace {

constexpr int kLabelChars = 60;  // the label editor's limit

// Holds one reference on a playlist for a scope.
class PlaylistRef {
 public:
  // Null is accepted and then neither counted nor released; the user of get() has to check for it.
  explicit PlaylistRef(CPlaylist* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ~PlaylistRef() {
    if (m_p) m_p->Release();
  }
  // Not copyable: a copied pointer would be released twice for one AddRef.
  PlaylistRef(const PlaylistRef&) = delete;
  PlaylistRef& operator=(const PlaylistRef&) = delete;
  CPlaylist* get() const { return m_p; }

 private:
  CPlaylist* m_p;
};

// The first selected row, or -1 when there is none.
int SelectedIndex(HWND list) { return ListView_GetNextItem(list, -1, LVNI_SELECTED); }

// Index -1 addresses every row, so the first call clears the old selection and focus before the
// one row gets them.
void SelectItem(HWND list, int index) {
  ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(list, index, FALSE);
}

// Empty, only white space, or a character no file name may hold.
bool IsRefusedName(const WCHAR* text) {
  // "a b" passes; an empty text and one of spaces leave visible false and are refused. An invalid
  // character refuses the name at once, wherever it stands.
  bool visible = false;
  for (const WCHAR* c = text; *c; c++) {
    if (IsInvalidNameChar(*c)) return true;
    visible = visible || !iswspace(*c);
  }
  return !visible;
}

// Row i of the list stands for playlist i of the manager, so list indices go straight into the
// manager's calls. Commands that add, remove or rename a playlist therefore end in Fill, which
// rebuilds the rows. Label editing comes back through the list's notifications, to BeginEdit and
// then EndEdit.
class COrganizePlaylistsDlg : public CPlayerDialog {
 public:
  explicit COrganizePlaylistsDlg(HWND parent) : CPlayerDialog(parent, IDD_ORGANIZE_PLAYLISTS) {}

 protected:
  INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Init();
  void Fill();
  // Rename needs exactly one selected row, delete at least one. Called from Fill and whenever a
  // row's state changes.
  void UpdateButtons() {
    UINT selected = ListView_GetSelectedCount(m_list);
    EnableWindow(m_rename, selected == 1);
    EnableWindow(m_delete, selected >= 1);
  }
  // Undoes the disabling by BeginEdit once the label editor has closed.
  void EnableAll() {
    EnableWindow(m_new, TRUE);
    EnableWindow(m_rename, TRUE);
    EnableWindow(m_delete, TRUE);
  }
  // Returns with the editor open; the new name arrives later, in EndEdit.
  void StartEdit(int index) {
    ListView_EnsureVisible(m_list, index, FALSE);
    ListView_EditLabel(m_list, index);
  }
  void NewPlaylist();
  void CopyPlaylist();
  void DeletePlaylist();
  void BeginEdit(NMLVDISPINFOW* info);
  void EndEdit(NMLVDISPINFOW* info);
  void ShowMenu(POINT at);
  // OK (the caption's, a double tap) makes the selected playlist current;
  // Escape leaves the current one as it was.
  void Close(int command) {
    // With no row or several selected, OK closes the dialog and the current playlist stays.
    if (command == IDOK && ListView_GetSelectedCount(m_list) == 1)
      CPlaylistManager::GetInstance()->SelectPlaylist(SelectedIndex(m_list));
    EndDialog(m_hwnd, command);
  }
  void SettingChange(WPARAM wParam, LPARAM lParam);

  HWND m_new = nullptr, m_rename = nullptr, m_delete = nullptr, m_list = nullptr;
  // State that the shell's setting-change handler keeps between calls; Init sets its size first.
  SHACTIVATEINFO m_activate{};
  // The input panel's last seen state, so that SettingChange resizes the list only when it
  // changes.
  BOOL m_sipOn = FALSE;
};

// The control handles come first, because Fill and the notifications it sets off use them.
void COrganizePlaylistsDlg::Init() {
  m_new = GetDlgItem(m_hwnd, IDC_NEW_PLAYLIST);
  m_rename = GetDlgItem(m_hwnd, IDC_RENAME_PLAYLIST);
  m_delete = GetDlgItem(m_hwnd, IDC_DELETE_PLAYLIST);
  m_list = GetDlgItem(m_hwnd, IDC_PLAYLIST_LIST);
  m_activate.cbSize = sizeof m_activate;
  ApplySmallScreenLayout(m_hwnd, m_list, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
  ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT);
  InsertListColumn(m_list);
  Fill();
  SetFocus(m_list);
}

// Deleting the rows also drops the selection, so a caller that wants a row selected or edited must
// do it after this.
void COrganizePlaylistsDlg::Fill() {
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  ListView_DeleteAllItems(m_list);
  int count = manager->GetPlaylistCount();
  for (int i = 0; i < count; i++) {
    WCHAR* title = manager->GetTitleAt(i);
    // A playlist without a title still gets a row, an empty one; skipping it would shift the later
    // rows against the manager's indices. The title is a buffer this function has to free.
    InsertListRow(m_list, i, title ? title : L"");
    delete[] title;
  }
  UpdateButtons();
}

// Registers a playlist under a fresh path, writes its file and opens the label editor, so the user
// names it by renaming.
void COrganizePlaylistsDlg::NewPlaylist() {
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  WCHAR path[MAX_PATH];
  if (!manager->NewPlaylistPath(path)) return;
  int index = manager->FindOrAddPlaylist(path, 0);
  CPlaylist* playlist = manager->GetPlaylistAt(index);
  if (!playlist) return;
  // Set before the save, so that the first write already sees the list as the player's own.
  playlist->SetOwn(1);
  if (!PlaylistSaveOrSay(m_hwnd, playlist)) return;  // listed, shown at the next refill
  // The new row exists only after the refill, and the editor needs that row.
  Fill();
  StartEdit(index);
}

// Copies the file on disk first and lists it afterwards. A copy of row 2 is passed to the manager
// with 3, the place after its source; the edit starts at the index the manager returns.
void COrganizePlaylistsDlg::CopyPlaylist() {
  if (ListView_GetSelectedCount(m_list) != 1) return;
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  int index = SelectedIndex(m_list);
  CPlaylist* source = manager->GetPlaylistAt(index);
  WCHAR path[MAX_PATH];
  // TRUE makes CopyFileW fail when the target exists, so no existing file is overwritten.
  if (!source || !manager->NewPlaylistPath(path) || !CopyFileW(source->GetPath(), path, TRUE)) return;
  int copy = manager->FindOrAddPlaylist(path, index + 1);
  if (copy < 0) return;
  Fill();
  StartEdit(copy);
}

// The order matters: ask, take a reference, delete, tell the player, tell the parent, refill. A
// refusal in the question leaves everything as it was.
void COrganizePlaylistsDlg::DeletePlaylist() {
  int index = SelectedIndex(m_list);
  if (index < 0) return;
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  // The question names the playlist, on a line of its own, as the list shows it.
  WCHAR question[256] = {}, caption[64] = {};
  LoadStringW(g_hInstance, IDS_DELETE_PLAYLIST, question, 256);
  LoadStringW(g_hInstance, IDS_WINDOWS_MEDIA, caption, 64);
  WCHAR* title = manager->GetTitleAt(index);
  const std::wstring text = std::wstring(question) + L"\n" + (title ? title : L"");
  // The text above already holds its own copy of the title.
  delete[] title;
  if (MessageBoxW(m_hwnd, text.c_str(), caption, MB_YESNO | MB_ICONWARNING) != IDYES) return;
  // Held while the manager unlists it and the player lets it go (the clip
  // that plays from it plays on).
  PlaylistRef playlist(manager->GetPlaylistAt(index));
  if (!playlist.get()) return;
  if (!manager->DeletePlaylist(index)) {
    // The playlist stays listed when the manager could not delete it; only its row is deselected.
    ListView_SetItemState(m_list, index, 0, LVIS_SELECTED);
    return;
  }
  // The manager has unlisted the playlist by now; the reference held here keeps the pointer valid
  // for this call.
  if (g_pPlayerWindow) g_pPlayerWindow->ForgetIfCurrentPlaylist(playlist.get());
  // Sent, not posted: the parent has dealt with the deletion before the list is refilled.
  SendMessageW(m_hwndParent, WM_COMMAND, IDC_PLAYLIST_DELETED, 0);
  Fill();
  int count = ListView_GetItemCount(m_list);
  // Selects a neighbour. Of five rows, deleting row 2 selects the new row 2, and deleting row 4
  // gives min(4, 3) = 3, the new last one. Rows 0 and 1 both lead to row 0, and an empty list gets
  // no selection.
  if (count > 0) SelectItem(m_list, index <= 1 ? 0 : std::min(index, count - 1));
}

// Turns the buttons off for as long as a label is edited, so they cannot change the list under the
// editor. EndEdit turns them on again.
void COrganizePlaylistsDlg::BeginEdit(NMLVDISPINFOW* info) {
  EnableWindow(m_new, FALSE);
  EnableWindow(m_rename, FALSE);
  EnableWindow(m_delete, FALSE);
  HWND editor = reinterpret_cast<HWND>(SendMessageW(m_list, LVM_GETEDITCONTROL, 0, 0));
  CPlaylist* playlist = CPlaylistManager::GetInstance()->GetPlaylistAt(info->item.iItem);
  if (!editor) return;
  // This limits typing only; a longer name set by SetWindowTextW below still goes in whole.
  SendMessageW(editor, EM_LIMITTEXT, kLabelChars, 0);
  // The editor shows the display name, not the title with its folder.
  WCHAR* name = playlist ? PlaylistDisplayName(playlist->GetPath()) : nullptr;
  if (name) {
    SetWindowTextW(editor, name);
    // The whole name is selected, so typing replaces it.
    SendMessageW(editor, EM_SETSEL, 0, -1);
  }
  delete[] name;
}

// Runs for a finished and for a cancelled edit. A null text means cancelled: nothing is renamed or
// refilled, but the selection and the buttons are still restored.
void COrganizePlaylistsDlg::EndEdit(NMLVDISPINFOW* info) {
  int index = info->item.iItem;
  if (info->item.pszText) {
    std::wstring name(info->item.pszText);
    if (IsRefusedName(name.c_str())) {
      PlaylistMessageBox(m_hwnd, IDS_INVALID_NAME, MB_OK | MB_ICONWARNING);
    } else {
      // A typed playlist extension is dropped; any other dot is part of
      // the name ("x.v1" is saved as "x.v1.asx").
      if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".asx") == 0) name.resize(name.size() - 4);
      // Leaves 259 characters, which with the terminator fill a MAX_PATH buffer.
      if (name.size() > MAX_PATH - 1) name.resize(MAX_PATH - 1);
      if (!CPlaylistManager::GetInstance()->RenamePlaylist(index, name.c_str()))
        PlaylistMessageBox(m_hwnd, IDS_CANNOT_RENAME, MB_OK | MB_ICONWARNING);
    }
    // Also after a refused or failed rename, so the row shows the manager's title again.
    Fill();
  }
  // The index is checked again because the refill may have changed the number of rows.
  if (index >= 0 && index < ListView_GetItemCount(m_list)) SelectItem(m_list, index);
  EnableAll();
}

// The point comes in the list's client coordinates and is turned into screen coordinates for the
// menu. The chosen item reaches DialogProc as a WM_COMMAND, like a button.
void COrganizePlaylistsDlg::ShowMenu(POINT at) {
  HMENU menu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_ORGANIZE_MENU));
  HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
  if (!popup) {
    if (menu) DestroyMenu(menu);
    return;
  }
  UINT selected = ListView_GetSelectedCount(m_list);
  // Copy and rename act on a single playlist, so they are grayed with none or several selected.
  UINT one = selected == 1 ? MF_ENABLED : MF_GRAYED;
  EnableMenuItem(popup, IDC_COPY_PLAYLIST, MF_BYCOMMAND | one);
  EnableMenuItem(popup, IDC_RENAME_PLAYLIST, MF_BYCOMMAND | one);
  EnableMenuItem(popup, IDC_DELETE_PLAYLIST, MF_BYCOMMAND | (selected ? MF_ENABLED : MF_GRAYED));
  ClientToScreen(m_list, &at);
  TrackPopupMenuEx(popup, TPM_LEFTALIGN, at.x, at.y, m_hwnd, nullptr);
  // Destroying the loaded menu destroys its popup too.
  DestroyMenu(menu);
}

// Fits the list's height to the dialog when the input panel opens or closes. The shell's own
// handler runs first, and the client area is measured after it.
void COrganizePlaylistsDlg::SettingChange(WPARAM wParam, LPARAM lParam) {
  if (!g_bSmallScreen || !IsAygShellLoaded()) return;
  g_AygShell.SHHandleWMSettingChange(m_hwnd, wParam, lParam, &m_activate);
  SIPINFO sip{};
  sip.cbSize = sizeof sip;
  if (!g_AygShell.SHSipInfo(SPI_GETSIPINFO, 0, &sip, 0)) return;
  BOOL on = (sip.fdwFlags & SIPF_ON) != 0;
  // The message also comes for other settings; without a change of the panel the list is left
  // alone.
  if (on == m_sipOn) return;
  m_sipOn = on;
  RECT dialog{}, list{};
  GetClientRect(m_hwnd, &dialog);
  GetWindowRect(m_list, &list);
  // Treats the rectangle as two points and maps them from the screen to the dialog, as MoveWindow
  // expects for a child.
  MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&list), 2);
  // Keeps 10 pixels below the list: with a client bottom of 300 and the list's top at 60 the
  // height becomes 230. It never goes below 0.
  MoveWindow(m_list, list.left, list.top, list.right - list.left, std::max<LONG>(0, dialog.bottom - list.top - 10),
             TRUE);
  // A shorter list could hide the selected row, so it is scrolled back into view.
  int selected = SelectedIndex(m_list);
  if (selected >= 0) ListView_EnsureVisible(m_list, selected, FALSE);
}

INT_PTR COrganizePlaylistsDlg::DialogProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: Init(); return FALSE;  // the focus is set
    case WM_WININICHANGE: SettingChange(wParam, lParam); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL: Close(LOWORD(wParam)); return TRUE;
        // Makes the selected playlist current and leaves the dialog open, unlike OK.
        case IDC_SELECT_CURRENT:
          if (ListView_GetSelectedCount(m_list) == 1)
            CPlaylistManager::GetInstance()->SelectPlaylist(SelectedIndex(m_list));
          return TRUE;
        case IDC_NEW_PLAYLIST: NewPlaylist(); return TRUE;
        case IDC_COPY_PLAYLIST: CopyPlaylist(); return TRUE;
        case IDC_RENAME_PLAYLIST:
          if (ListView_GetSelectedCount(m_list) == 1) StartEdit(SelectedIndex(m_list));
          return TRUE;
        case IDC_DELETE_PLAYLIST: DeletePlaylist(); return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!header || header->idFrom != IDC_PLAYLIST_LIST) return FALSE;
      switch (header->code) {
        case LVN_ITEMCHANGED: UpdateButtons(); return TRUE;
        case LVN_BEGINLABELEDITW: BeginEdit(reinterpret_cast<NMLVDISPINFOW*>(lParam)); return TRUE;
        case LVN_ENDLABELEDITW:
          EndEdit(reinterpret_cast<NMLVDISPINFOW*>(lParam));
          // A dialog procedure hands a notification's result back through this slot; returning
          // TRUE only says that the message was handled.
          SetWindowLongPtrW(m_hwnd, DWL_MSGRESULT, FALSE);  // the list keeps the manager's titles
          return TRUE;
        case NM_DBLCLK: Close(IDOK); return TRUE;
        case NM_RCLICK: {
          auto* item = reinterpret_cast<NMITEMACTIVATE*>(lParam);
          ShowMenu(item->ptAction);
          return TRUE;
        }
      }
      return FALSE;
    }
  }
  return FALSE;
}

// Shows the local content with check boxes and appends the checked files to the target. It holds a
// reference on the target for its whole life, and saving is left to the destructor, so OK and
// Cancel share one path.
class CAddContentDlg : public CPlayerDialog {
 public:
  CAddContentDlg(HWND parent, CPlaylist* target) : CPlayerDialog(parent, IDD_ADD_CONTENT), m_target(target) {
    if (m_target) {
      m_target->AddRef();
      m_countBefore = m_target->GetCount();
    }
  }
  ~CAddContentDlg() override {
    // Written when content was added (also after Cancel, which keeps what
    // was added before it: the player's own file whole, another's in place)
    // or when a new list of the player's own has no file yet; a list nobody
    // added to is not written.
    if (m_target) {
      // With 3 entries at the start and 5 now, the list is saved. The message box belongs to the
      // parent because the dialog's own window is gone by then.
      if (m_target->GetCount() != m_countBefore ||
          (m_target->IsOwn() && GetFileAttributesW(m_target->GetPath()) == INVALID_FILE_ATTRIBUTES))
        PlaylistSaveOrSay(m_hwndParent, m_target);
      // Released after the save, which still needs the playlist.
      m_target->Release();
    }
    if (m_local) m_local->Release();
    if (m_images) ImageList_Destroy(m_images);
  }

 protected:
  INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Init();
  void SelectAll();
  void Accept();

  CPlaylist* m_target;
  // The number of entries at construction; the destructor compares with it to find out whether
  // anything was added.
  int m_countBefore = 0;
  CPlaylist* m_local = nullptr;
  HWND m_text = nullptr, m_list = nullptr;
  HIMAGELIST m_images = nullptr;
  BYTE m_bSelectAll = 0;
};

// Needs a target, which DialogProc checks before calling it.
void CAddContentDlg::Init() {
  m_text = GetDlgItem(m_hwnd, IDC_ADD_CONTENT_TEXT);
  m_list = GetDlgItem(m_hwnd, IDC_CONTENT_LIST);
  ApplySmallScreenLayout(m_hwnd, m_list, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
  ListView_SetExtendedListViewStyle(m_list, LVS_EX_CHECKBOXES);
  // The images are 16 pixels wide; each row picks its image by the clip's kind.
  m_images = ImageList_LoadBitmap(g_hInstance, MAKEINTRESOURCEW(IDB_CLIP_KINDS), 16, 1, CLR_DEFAULT);
  if (m_images) ListView_SetImageList(m_list, m_images, LVSIL_SMALL);
  WCHAR* name = PlaylistDisplayName(m_target->GetPath());
  std::wstring text = std::wstring(L"Add Content: ") + (name ? name : L"");
  delete[] name;
  SetWindowTextW(m_text, text.c_str());
  InsertListColumn(m_list);
  m_local = CPlaylistManager::GetInstance()->BuildLocalContent();
  // Kept until the destructor, since Accept takes the paths from it. When it is null the dialog
  // shows an empty list.
  if (m_local) m_local->AddRef();
  int widest = 0;
  for (int i = 0; m_local && i < m_local->GetCount(); i++) {
    CMediaClip* clip = m_local->GetClipAt(i);
    if (!clip) continue;
    InsertListRow(m_list, i, clip->GetPath(), static_cast<int>(clip->GetKind()));
    widest = std::max(widest, MeasureListText(m_list, nullptr, clip->GetPath()) + 36);  // check box and image
  }
  // Sized after the loop because the widest path is known only then; a path measuring 200 asks for
  // 236.
  SizeListColumn(m_list, widest);
  SetFocus(m_list);
}

// Sets every row to the new state, whatever was checked by hand before. The button's text names
// what the next press will do.
void CAddContentDlg::SelectAll() {
  m_bSelectAll = !m_bSelectAll;
  for (int i = 0; i < ListView_GetItemCount(m_list); i++) ListView_SetCheckState(m_list, i, m_bSelectAll);
  SetDlgItemTextW(m_hwnd, IDC_SELECT_ALL, m_bSelectAll ? L"Unselect All" : L"Select All");
}

// Appends in list order and only in memory. It does not look for files the target already has, so
// a checked one is passed on again.
void CAddContentDlg::Accept() {
  int count = ListView_GetItemCount(m_list);
  for (int i = 0; m_local && i < count; i++) {
    if (!ListView_GetCheckState(m_list, i)) continue;
    CMediaClip* clip = m_local->GetClipAt(i);
    if (clip) m_target->AddEntry(clip->GetPath());
  }
}

INT_PTR CAddContentDlg::DialogProc(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (!m_target) {
        EndDialog(m_hwnd, IDCANCEL);
        return TRUE;
      }
      Init();
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // Reads the check boxes, so it runs while the list still exists.
          Accept();
          EndDialog(m_hwnd, IDOK);
          return TRUE;
        case IDCANCEL: EndDialog(m_hwnd, IDCANCEL); return TRUE;
        case IDC_SELECT_ALL: SelectAll(); return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

INT_PTR RunOrganizePlaylists(HWND parent) {
  COrganizePlaylistsDlg dialog(parent);
  return dialog.Run();
}

INT_PTR RunAddContent(HWND parent, CPlaylist* target) {
  // The destructor runs as this function returns, so a needed save is done before the caller goes
  // on.
  CAddContentDlg dialog(parent, target);
  return dialog.Run();
}
