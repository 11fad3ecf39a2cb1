// "Content and Playlists" (8): the entries of one list (a playlist,
// Favorites or Local Content) to play, reorder, delete and add to, and the
// switch between lists; "Select Playlist" (6) when the last playlist's
// clips are all missing. The player window's Playlists and Organize
// Favorites commands open it.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "player/dialoglayout.h"
#include "player/playerwindow.h"
#include "player/playlistdialogs.h"
#include "player/playlistmanager.h"

namespace {

// Runs a modal dialog over one list at a time and hands what is to be played to the player window.
// Open picks the starting list before the window exists, Init builds the bars, and Fill redraws
// the rows after each change. Menus, bars and list notifications mostly end up as command ids that
// Command dispatches. Edits act on the playlist object at once and m_changed remembers them;
// SaveChanges or DiscardChanges has to run before another list is chosen, because both work on
// whatever List() returns at that moment.
constexpr int kImageSize = 16;
constexpr int kMenuItemHeight = 20, kMenuImageRoom = 22, kMenuItemMaxWidth = 200;
// Counts the terminating zero, so a menu text holds at most 49 characters.
constexpr int kMenuTextChars = 50;
constexpr int kTitleMargin = 60;
constexpr UINT kNextEntry =
    40035;  // the player's "stop and go on to the next entry"  // the top button's name fits the dialog less this

// An owner-drawn item of the list menu: 0 a fixed item, 1 a recent playlist.
struct MenuRecord {
  DWORD kind;
  WCHAR text[kMenuTextChars];
};

// Null clips are passed over. An empty playlist also gives false, which is why Open tests the
// count before it asks.
bool HasAvailableClip(CPlaylist* playlist) {
  for (int i = 0; i < playlist->GetCount(); i++) {
    CMediaClip* clip = playlist->GetClipAt(i);
    if (clip && clip->IsAvailable()) return true;
  }
  return false;
}

// Offers two radio buttons and reports the choice as the dialog's result: IDC_LOCAL_CONTENT for
// the first, IDOK for the other.
class CSelectPlaylistDlg : public CPlayerDialog {
 public:
  explicit CSelectPlaylistDlg(HWND parent) : CPlayerDialog(parent, IDD_SELECT_PLAYLIST) {}

 protected:
  INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM) override {
    switch (message) {
      case WM_INITDIALOG: {
        // Centred in the parent's client area, never above or left of it.
        RECT parent{}, self{};
        GetClientRect(m_hwndParent, &parent);
        // The rectangle is mapped as two points from client to screen coordinates, the ones
        // GetWindowRect uses for the dialog.
        MapWindowPoints(m_hwndParent, nullptr, reinterpret_cast<POINT*>(&parent), 2);
        GetWindowRect(m_hwnd, &self);
        int w = self.right - self.left, h = self.bottom - self.top;
        // With a parent from 0 to 240, a dialog 200 wide lands at 20; one 300 wide would land at
        // -30 and is held at 0.
        int x = std::max<LONG>(parent.left, parent.left + (parent.right - parent.left - w) / 2);
        int y = std::max<LONG>(parent.top, parent.top + (parent.bottom - parent.top - h) / 2);
        MoveWindow(m_hwnd, x, y, w, h, FALSE);
        if (g_bSmallScreen && IsAygShellLoaded()) {
          // Comes after the centring, so that on a small screen the full-screen size is the one
          // that stays.
          SHINITDLGINFO info{SHIDIM_FLAGS, m_hwnd, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
          g_AygShell.SHInitDialog(&info);
        }
        CheckRadioButton(m_hwnd, IDC_SELECT_LOCAL, IDC_SELECT_OTHER, IDC_SELECT_LOCAL);
        return TRUE;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          // Cancel is read just like OK: closing the dialog either way still answers with the
          // checked button.
          EndDialog(m_hwnd, IsDlgButtonChecked(m_hwnd, IDC_SELECT_LOCAL) == BST_CHECKED ? IDC_LOCAL_CONTENT : IDOK);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }
};

// What is shown follows from two fields: m_shown when it is set, else Favorites or Local Content
// by m_bFavorites. The fixed lists are fetched from the manager on demand and no reference to them
// is kept.
class CContentDlg : public CPlayerDialog {
 public:
  CContentDlg(HWND parent, bool favorites) : CPlayerDialog(parent, IDD_CONTENT), m_bFavorites(favorites ? 1 : 0) {}
  ~CContentDlg() override {
    // Gives back the reference held on the shown playlist.
    SetShown(nullptr);
    if (m_bold) DeleteObject(m_bold);
    if (m_listImages) ImageList_Destroy(m_listImages);
    if (m_kindImages) ImageList_Destroy(m_kindImages);
  }
  // Picks the playlist to show at the start: the current one, or, when none of
  // its clips is on the device, the choice of Local Content or another list.
  void Open();

 protected:
  INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The shown playlist holds a reference: a rescan or a deletion elsewhere
  // never frees it under the dialog.
  void SetShown(CPlaylist* playlist) {
    // The new reference is taken before the old one is dropped, so passing the playlist already
    // shown cannot free it in between.
    if (playlist) playlist->AddRef();
    if (m_shown) m_shown->Release();
    m_shown = playlist;
  }
  // The list the commands work on: the shown playlist, else Favorites in
  // Favorites mode, else Local Content (null when not built).
  CPlaylist* List() {
    if (m_shown) return m_shown;
    CPlaylistManager* manager = CPlaylistManager::GetInstance();
    return m_bFavorites ? manager->GetFavorites() : manager->GetLocalContent();
  }
  bool IsLocalContent() const { return !m_shown && !m_bFavorites; }
  // The list's changes made here (order, deletions) are written when the
  // person moves on (OK, another list); nothing is written, and nothing
  // said, for a list nobody changed. After a failed save the list shows
  // what its file holds.
  void SaveChanges() {
    CPlaylist* list = List();
    if (!m_changed || !list) return;
    // Cleared whatever the outcome: a good save has written the edits, and a failed one drops them
    // by reloading.
    m_changed = false;
    if (!PlaylistSaveOrSay(m_hwnd, list)) ReloadFromFile(list);
  }
  // The close box cancels: the list goes back to what its file holds.
  void DiscardChanges() {
    CPlaylist* list = List();
    if (!m_changed || !list) return;
    m_changed = false;
    ReloadFromFile(list);
  }
  static void ReloadFromFile(CPlaylist* list) {
    PlaylistReload(list);
    list->SetSkipped(0);  // said when it was first read
  }
  void WriteShown() { SaveChanges(); }
  void AskPlayer(UINT command, CPlaylist* playlist) {
    // SendMessage returns after the player has handled the command, so callers can rely on its
    // effects in their next line.
    if (g_pPlayerWindow) SendMessageW(g_pPlayerWindow->m_hwnd, WM_COMMAND, command, reinterpret_cast<LPARAM>(playlist));
  }

  void Init();
  void CreateBars();
  void Fill();
  void ShowListName();
  void UpdateButtons();
  void SelectEntry(int index) {
    // Index -1 addresses all rows, so the old selection goes first. A negative index then leaves
    // nothing selected.
    ListView_SetItemState(m_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (index < 0) return;
    ListView_SetItemState(m_list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(m_list, index, FALSE);
  }
  // The first selected row, or -1 when there is none; with several selected, callers check
  // SelectedCount too.
  int Selected() const { return ListView_GetNextItem(m_list, -1, LVNI_SELECTED); }
  UINT SelectedCount() const { return ListView_GetSelectedCount(m_list); }
  CMediaClip* SelectedClip() {
    CPlaylist* list = List();
    // Null unless exactly one row is selected, so callers need no separate test for none or
    // several.
    return list && SelectedCount() == 1 ? list->GetClipAt(Selected()) : nullptr;
  }

  void ShowEntryMenu(POINT at);
  void ShowListMenu();
  void MeasureItem(MEASUREITEMSTRUCT* item);
  void DrawItem(DRAWITEMSTRUCT* item);
  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw);
  void Command(UINT id);
  void OrganizePlaylists();
  void Move(bool later);
  void PlaySelection();
  void DeleteEntry();
  void Properties();
  void Recent(int slot);

  HIMAGELIST m_listImages = nullptr, m_kindImages = nullptr;
  HWND m_topBar = nullptr, m_bottomBar = nullptr, m_list = nullptr;
  HFONT m_bold = nullptr;
  CPlaylist* m_shown = nullptr;
  // Is 0 whenever m_shown is set: each path that shows a playlist clears it, and choosing
  // Favorites drops m_shown.
  BYTE m_bFavorites;
  bool m_changed = false;  // the list's order or entries, not yet written
};

void CContentDlg::Open() {
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  // m_shown stays null here, which makes List() answer with Favorites.
  if (m_bFavorites) return;
  SetShown(manager->GetCurrentPlaylist());
  if (!m_shown) return;
  PlaylistLoadEntries(m_shown);
  // The dialog has no window yet, so messages and the dialogs run from here belong to the parent.
  PlaylistSaySkipped(m_hwndParent, m_shown);
  // An empty playlist is shown as it is, since content can be added to it; the question is for one
  // whose clips are all unavailable.
  if (m_shown->GetCount() == 0 || HasAvailableClip(m_shown)) return;
  CSelectPlaylistDlg select(m_hwndParent);
  if (select.Run() == IDC_LOCAL_CONTENT) {
    SetShown(nullptr);
    return;
  }
  RunOrganizePlaylists(m_hwndParent);
  // Organizing may have changed which playlist is current, so it is asked for again. With none,
  // the dialog opens on Local Content.
  SetShown(manager->GetCurrentPlaylist());
  if (m_shown) PlaylistLoadEntries(m_shown);
}

void CContentDlg::CreateBars() {
  // The bottom bar: add, delete, earlier, later, a space, play, properties.
  m_bottomBar = CommandBar_Create(g_hInstance, m_hwnd, IDC_BOTTOM_BAR);
  m_topBar = CommandBar_Create(g_hInstance, m_hwnd, IDC_TOP_BAR);
  if (m_bottomBar) {
    // Image numbers run on across bitmaps: these two take 0 and 1, so the six button images below
    // are 2 to 7, the numbers used in kButtons.
    CommandBar_AddBitmap(m_bottomBar, g_hInstance, IDB_LIST_KINDS, 2, kImageSize, kImageSize);
    CommandBar_AddBitmap(m_bottomBar, g_hInstance, IDB_CONTENT_BUTTONS, 6, kImageSize, kImageSize);
    const struct {
      int image, command;
    } kButtons[] = {{2, IDC_ADD_CONTENT}, {3, IDC_DELETE_ENTRY},   {4, IDC_MOVE_EARLIER},    {5, IDC_MOVE_LATER},
                    {-1, IDC_SPACER},     {6, IDC_PLAY_SELECTION}, {7, IDC_ENTRY_PROPERTIES}};
    TBBUTTON buttons[7] = {};
    for (int i = 0; i < 7; i++) {
      buttons[i].iBitmap = kButtons[i].image;
      buttons[i].idCommand = kButtons[i].command;
      // The spacer is a button without the enabled state, so it cannot be pressed.
      buttons[i].fsState = kButtons[i].command == IDC_SPACER ? 0 : TBSTATE_ENABLED;
      buttons[i].fsStyle = TBSTYLE_BUTTON | TBSTYLE_AUTOSIZE;
    }
    CommandBar_AddButtons(m_bottomBar, 7, buttons);
    // The bar has to take its final size before its height is measured to place it. In a client
    // area 268 high, a bar of 26 goes to 242.
    SendMessageW(m_bottomBar, TB_AUTOSIZE, 0, 0);
    RECT client{}, bar{};
    GetClientRect(m_hwnd, &client);
    GetWindowRect(m_bottomBar, &bar);
    int height = bar.bottom - bar.top;
    MoveWindow(m_bottomBar, 0, client.bottom - height, client.right, height, TRUE);
  }
  if (m_topBar) {
    CommandBar_AddBitmap(m_topBar, g_hInstance, IDB_LIST_KINDS, 2, kImageSize, kImageSize);
    // The drop-down style makes a tap arrive as TBN_DROPDOWN, which opens the list menu. The text
    // starts empty and is set by ShowListName.
    TBBUTTON button{0,
                    IDC_LIST_BUTTON,
                    TBSTATE_ENABLED,
                    TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE,
                    {0, 0},
                    0,
                    reinterpret_cast<INT_PTR>(L"")};
    CommandBar_AddButtons(m_topBar, 1, &button);
    SendMessageW(m_topBar, TB_AUTOSIZE, 0, 0);
  }
  // The list lies between the bars: neither covers a row of it, nor does
  // the list draw over a bar when it scrolls.
  if (!m_list) return;
  RECT list{};
  GetWindowRect(m_list, &list);
  // The list and both bars are brought into the dialog's client coordinates, so their edges can be
  // compared. A list from 0 to 260 with a top bar ending at 26 and a bottom bar starting at 242
  // becomes 26 to 242.
  MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&list), 2);
  if (m_topBar) {
    RECT bar{};
    GetWindowRect(m_topBar, &bar);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&bar), 2);
    list.top = std::max(list.top, bar.bottom);
  }
  if (m_bottomBar) {
    RECT bar{};
    GetWindowRect(m_bottomBar, &bar);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&bar), 2);
    list.bottom = std::min(list.bottom, bar.top);
  }
  // If the bars leave no room between them, the list keeps its old place rather than get a
  // negative height.
  if (list.bottom > list.top)
    MoveWindow(m_list, list.left, list.top, list.right - list.left, list.bottom - list.top, TRUE);
}

void CContentDlg::Init() {
  // Lets the player window reach this dialog while it is open; WM_DESTROY takes the handle back.
  if (g_pPlayerWindow) g_pPlayerWindow->m_hwndPlaylists = m_hwnd;
  // Has to precede CreateBars, which fits the list between the bars, and Fill, which measures and
  // inserts through it.
  m_list = GetDlgItem(m_hwnd, IDC_CONTENT_LIST);
  ApplySmallScreenLayout(m_hwnd, m_list, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
  m_listImages = ImageList_LoadBitmap(g_hInstance, MAKEINTRESOURCEW(IDB_LIST_KINDS), kImageSize, 1, CLR_DEFAULT);
  m_kindImages = ImageList_LoadBitmap(g_hInstance, MAKEINTRESOURCEW(IDB_CLIP_KINDS), kImageSize, 1, CLR_DEFAULT);
  // Created before the first Fill, which measures the names in this font.
  m_bold = CreateBoldListFont();
  CreateBars();
  if (m_kindImages) ListView_SetImageList(m_list, m_kindImages, LVSIL_SMALL);
  ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT);
  InsertListColumn(m_list);
  Fill();
  SetFocus(m_list);
}

// Rebuilds all rows from the list, then the title and the buttons. The rows are deleted, so the
// selection is lost and a caller that wants one sets it again afterwards.
void CContentDlg::Fill() {
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  // Differs from List() in one case: Local Content is built here, while List() fetches what was
  // built before.
  CPlaylist* list = m_shown ? m_shown : m_bFavorites ? manager->GetFavorites() : manager->BuildLocalContent();
  ListView_DeleteAllItems(m_list);
  int widest = 0;
  for (int i = 0; list && i < list->GetCount(); i++) {
    CMediaClip* clip = list->GetClipAt(i);
    if (!clip) continue;
    InsertListRow(m_list, i, clip->GetName(), static_cast<int>(clip->GetKind()));
    // Measured in bold because the current entry is drawn so, and any row may become current. The
    // 20 added pixels are the icon's 16 and a gap of 4: a name 100 wide asks for 120.
    widest = std::max(widest, MeasureListText(m_list, m_bold, clip->GetName()) + kImageSize + 4);
  }
  SizeListColumn(m_list, widest);
  ShowListName();
  UpdateButtons();
}

void CContentDlg::ShowListName() {
  if (!m_topBar) return;
  std::wstring name;
  int image = 0;
  if (m_shown) {
    WCHAR* display = PlaylistDisplayName(m_shown->GetPath());
    name = display ? display : L"";
    // The display name is an array this method owns; it is freed once copied, and a null one
    // counts as an empty name.
    delete[] display;
    image = 1;
  } else {
    name = m_bFavorites ? L"Favorites" : PLAYLIST_LOCAL_CONTENT;
  }
  RECT client{};
  GetClientRect(m_hwnd, &client);
  // In a client area 240 wide this leaves 180 for the name. A wider one loses characters from its
  // end until it fits together with the ellipsis; if nothing fits, the ellipsis alone remains.
  int room = client.right - kTitleMargin;
  if (MeasureListText(m_list, nullptr, name.c_str()) > room) {
    while (!name.empty() && MeasureListText(m_list, nullptr, (name + L"\u2026").c_str()) > room) name.pop_back();
    name += L"\u2026";
  }
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_TEXT | TBIF_IMAGE;
  info.iImage = image;
  info.pszText = const_cast<WCHAR*>(name.c_str());
  // The button is addressed by its command id, not its position, as the mask has no by-index flag.
  SendMessageW(m_topBar, TB_SETBUTTONINFO, IDC_LIST_BUTTON, reinterpret_cast<LPARAM>(&info));
}

// Sets each button from the selection and the kind of list. It runs after each Fill and after the
// list's notifications, so the bar follows the selection.
void CContentDlg::UpdateButtons() {
  if (!m_bottomBar) return;
  CPlaylist* list = List();
  int count = ListView_GetItemCount(m_list);
  UINT selected = SelectedCount();
  int first = Selected();
  CMediaClip* clip = SelectedClip();
  auto enable = [this](int command, bool on) {
    SendMessageW(m_bottomBar, TB_ENABLEBUTTON, command, on ? TRUE : FALSE);
  };
  // Local Content is what the device holds, so nothing can be added to it or reordered in it.
  enable(IDC_ADD_CONTENT, !IsLocalContent());
  enable(IDC_DELETE_ENTRY, selected == 1);
  // Of three rows, row 0 cannot go earlier and row 2 cannot go later.
  enable(IDC_MOVE_EARLIER, !IsLocalContent() && selected == 1 && first > 0);
  bool later =
      m_shown ? selected == 1 && first >= 0 && first < count - 1 : m_bFavorites && first >= 0 && first < count - 1;
  enable(IDC_MOVE_LATER, later);
  // Play stays enabled with nothing selected, because PlaySelection then starts at the current
  // entry or the first. A single selected clip has to be available.
  enable(IDC_PLAY_SELECTION, selected == 0 || (selected == 1 && clip && clip->IsAvailable()));
  enable(IDC_ENTRY_PROPERTIES, selected == 1 && clip && clip->IsLocal());
  (void)list;
}

// Opens the first submenu at the tapped point. There is no return flag, so the choice reaches
// Command as an ordinary WM_COMMAND.
void CContentDlg::ShowEntryMenu(POINT at) {
  HMENU menu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_CONTENT_MENU));
  HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
  if (!popup) {
    if (menu) DestroyMenu(menu);
    return;
  }
  UINT selected = SelectedCount();
  int first = Selected(), count = ListView_GetItemCount(m_list);
  auto grey = [popup](UINT id, bool off) { EnableMenuItem(popup, id, MF_BYCOMMAND | (off ? MF_GRAYED : MF_ENABLED)); };
  grey(IDC_PLAY_SELECTION, selected != 1);
  grey(IDC_DELETE_ENTRY, selected != 1);
  grey(IDC_MOVE_EARLIER, !m_shown || first == 0 || selected != 1);
  grey(IDC_MOVE_LATER, !m_shown || selected == 0 || first == count - 1 || selected != 1);
  // The point comes in the list's client coordinates, and the menu wants the screen's.
  ClientToScreen(m_list, &at);
  TrackPopupMenuEx(popup, TPM_LEFTALIGN, at.x, at.y, m_hwnd, nullptr);
  // Destroying the loaded menu destroys its submenu too.
  DestroyMenu(menu);
}

// Builds the list menu anew each time: three fixed items become owner-drawn, then the recent
// playlists go in before the last separator. MeasureItem and DrawItem read the records through the
// pointers stored in the items, so the vector gets its full size at the start and must not grow.
void CContentDlg::ShowListMenu() {
  HMENU menu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_CONTENT_MENU));
  HMENU popup = menu ? GetSubMenu(menu, 1) : nullptr;
  if (!popup) {
    if (menu) DestroyMenu(menu);
    return;
  }
  // The records live until the menu is closed.
  std::vector<MenuRecord> records(3 + RECENT_PLAYLISTS);
  // The fixed items by position: 0 "Local Content", 1 "Favorites", 4 "Organize Playlists".
  auto owner_draw = [&](UINT position, MenuRecord* record) {
    record->kind = 0;
    // The id and text are read before the item is deleted. The replacement takes the same position
    // and id, so the positions of the other items still hold.
    UINT id = GetMenuItemID(popup, static_cast<int>(position));
    GetMenuStringW(popup, position, record->text, kMenuTextChars, MF_BYPOSITION);
    DeleteMenu(popup, position, MF_BYPOSITION);
    InsertMenuW(popup, position, MF_BYPOSITION | MF_OWNERDRAW, id, reinterpret_cast<LPCWSTR>(record));
  };
  owner_draw(0, &records[0]);
  owner_draw(1, &records[1]);
  owner_draw(4, &records[2]);
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  const UINT separator = 3;  // the one before "Organize Playlists"
  bool any = false;
  // Each playlist goes in at the same position and pushes the earlier ones down, so walking the
  // slots backwards leaves the lowest on top: inserting 2, then 1, then 0 reads 0, 1, 2.
  for (int slot = RECENT_PLAYLISTS - 1; slot >= 0; slot--) {
    if (!manager->GetRecentPath(slot)) continue;
    CPlaylist* playlist = manager->GetRecentPlaylist(slot);
    if (!playlist) {
      manager->RemoveRecent(slot);
      continue;
    }
    // The first three records belong to the fixed items, so slot 2 uses record 5.
    MenuRecord& record = records[static_cast<size_t>(3 + slot)];
    record.kind = 1;
    WCHAR* title = manager->GetTitleOf(playlist);
    // A playlist without a title is listed by its file's display name.
    if (!title) title = PlaylistDisplayName(playlist->GetPath());
    wcsncpy(record.text, title ? title : L"", kMenuTextChars - 1);
    // wcsncpy writes no terminating zero when the title fills the 49 characters, so it is set
    // here.
    record.text[kMenuTextChars - 1] = 0;
    delete[] title;
    InsertMenuW(popup, separator, MF_BYPOSITION | MF_OWNERDRAW, static_cast<UINT_PTR>(IDC_RECENT_FIRST + slot),
                reinterpret_cast<LPCWSTR>(&record));
    any = true;
  }
  // Without recent playlists the separator is still at position 3 and would divide nothing.
  if (!any) DeleteMenu(popup, separator, MF_BYPOSITION);
  POINT at{0, 22};
  ClientToScreen(m_hwnd, &at);
  // The chosen id is returned instead of sent, and 0 means the menu was dismissed. Posting it lets
  // the command run after the menu and its records are gone.
  UINT command = static_cast<UINT>(TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_RETURNCMD, at.x, at.y, m_hwnd, nullptr));
  DestroyMenu(menu);
  if (command) PostMessageW(m_hwnd, WM_COMMAND, command, 0);
}

void CContentDlg::MeasureItem(MEASUREITEMSTRUCT* item) {
  auto* record = reinterpret_cast<const MenuRecord*>(item->itemData);
  item->itemHeight = kMenuItemHeight;
  int width = record ? MeasureListText(m_list, nullptr, record->text) : 0;
  // Text 100 wide gives 122, and 190 is held at 200; an item without a record gets the image room
  // alone.
  item->itemWidth = static_cast<UINT>(std::min(width + kMenuImageRoom, kMenuItemMaxWidth));
}

void CContentDlg::DrawItem(DRAWITEMSTRUCT* item) {
  auto* record = reinterpret_cast<const MenuRecord*>(item->itemData);
  bool selected = (item->itemState & ODS_SELECTED) != 0;
  // System colour brushes belong to the system, so this one is not deleted.
  HBRUSH back = GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
  FillRect(item->hDC, &item->rcItem, back);
  int image = record ? (record->kind == 0 ? 0 : 1) : 1;
  if (m_listImages)
    ImageList_Draw(m_listImages, image, item->hDC, item->rcItem.left + 2, item->rcItem.top + 1, ILD_TRANSPARENT);
  if (!record) return;
  RECT text = item->rcItem;
  // The image starts at 2 and is 16 wide, so it ends at 18 and the text follows 2 pixels later.
  text.left += 20;
  SetBkMode(item->hDC, TRANSPARENT);
  SetTextColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  DrawTextW(item->hDC, record->text, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// Answers the list's drawing stages: the first asks to be told of each item, and the item stage
// sets font and colours. The current entry is bold, and a clip that is missing or unavailable is
// grey.
LRESULT CContentDlg::CustomDraw(NMLVCUSTOMDRAW* draw) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  CPlaylist* list = List();
  int index = static_cast<int>(draw->nmcd.dwItemSpec);
  CMediaClip* clip = list ? list->GetClipAt(index) : nullptr;
  bool current = list && index == list->GetCurrentIndex();
  // Other rows get the list's own font selected explicitly, so that bold from an earlier row does
  // not carry over.
  HFONT font = current ? m_bold : reinterpret_cast<HFONT>(SendMessageW(m_list, WM_GETFONT, 0, 0));
  if (font) SelectObject(draw->nmcd.hdc, font);
  draw->clrText = GetSysColor(clip && clip->IsAvailable() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  // A selected row keeps the background the control gives it.
  if (!(draw->nmcd.uItemState & CDIS_SELECTED)) draw->clrTextBk = RGB(255, 255, 255);
  // Tells the control that the font in the device context was changed.
  return CDRF_NEWFONT;
}

void CContentDlg::OrganizePlaylists() {
  // Written before the other dialog runs, while List() still names the list that was edited.
  WriteShown();
  if (RunOrganizePlaylists(m_hwnd) != IDOK) {
    // Escape: the list shown stays (renamed or deleted there, as told).
    Fill();
    return;
  }
  m_bFavorites = 0;
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  SetShown(manager->GetCurrentPlaylist());
  if (m_shown && !PlaylistLoadEntries(m_shown)) {
    // A new playlist of the player's own goes straight to adding content.
    if (m_shown->IsOwn() && m_shown->GetCurrentIndex() == -1) {
      // An own playlist whose entries did not load and that has no current entry is kept and
      // offered content; any other that fails to load gives way to Local Content.
      RunAddContent(m_hwnd, m_shown);
    } else {
      SetShown(nullptr);
    }
  }
  if (m_shown && !m_shown->IsOwn()) PlayerDebugPrint(L"ERROR: this is not a valid playlist");
  // A current index other than -1 means there is an entry to start, so choosing the playlist also
  // plays it.
  if (m_shown && m_shown->GetCurrentIndex() != -1) AskPlayer(IDC_PLAY_SELECTION, m_shown);
  Fill();
}

// Moves the selected entry by one place. If the playlist refuses, nothing is redrawn and m_changed
// stays as it was.
void CContentDlg::Move(bool later) {
  CPlaylist* list = List();
  int index = Selected();
  if (IsLocalContent() || !list || index < 0) return;
  if (!(later ? list->MoveEntryLater(index) : list->MoveEntryEarlier(index))) return;
  m_changed = true;
  Fill();
  // Fill dropped the selection, so it is set on the moved entry: row 2 moved later is selected as
  // row 3, ready for another step.
  SelectEntry(later ? index + 1 : index - 1);
}

// One selected entry becomes the current one. With none selected the current entry is kept, or the
// first is taken if there is none. An empty list asks a question instead and leaves the dialog
// open.
void CContentDlg::PlaySelection() {
  CPlaylist* list = List();
  UINT selected = SelectedCount();
  if (!list || selected > 1) return;  // several entries: nothing
  if (selected == 1) {
    list->ClearNowPlaying();
    list->SetCurrentIndex(Selected());
  } else if (list->GetCount() == 0) {
    if (PlaylistMessageBox(m_hwnd, IDS_VIEW_LOCAL_CONTENT, MB_YESNO | MB_ICONQUESTION, IDS_EMPTY_PLAYLIST) == IDYES &&
        !IsLocalContent()) {
      RunAddContent(m_hwnd, list);
      Fill();
    }
    return;
  } else if (list->GetCurrentIndex() == -1) {
    list->SetCurrentIndex(0);
  }
  // Playing ends the dialog as OK does: the list's changes are written.
  SaveChanges();
  // The player may replace the list (Local Content is rebuilt): held for the call.
  list->AddRef();
  AskPlayer(IDC_PLAY_SELECTION, list);
  list->Release();
  EndDialog(m_hwnd, IDOK);
}

void CContentDlg::DeleteEntry() {
  CPlaylist* list = List();
  int index = Selected();
  if (!list || SelectedCount() != 1 || index < 0) return;
  // In Local Content deleting means deleting the file itself, so it is confirmed first. In a
  // playlist or Favorites only the entry goes, without a question.
  if (IsLocalContent()) {
    CMediaClip* clip = list->GetClipAt(index);
    if (!clip || PlaylistMessageBox(m_hwnd, IDS_DELETE_ITEM, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    // The entry is removed only once the file is gone; otherwise the person is told and it stays.
    if (DeleteFileW(clip->GetPath())) list->RemoveEntry(index);
    else PlaylistMessageBox(m_hwnd, IDS_CANNOT_DELETE, MB_OK | MB_ICONWARNING);
    Fill();  // always from the manager, so it never shows what the device no longer has
  } else {
    // The player moves on before the entry is removed, while the playlist still holds what is
    // playing.
    if (list->IsNowPlaying(index)) AskPlayer(kNextEntry, nullptr);
    if (list->RemoveEntry(index)) m_changed = true;
    Fill();
  }
  int count = ListView_GetItemCount(m_list);
  // The row that moved up is selected, or the last one: deleting row 4 of 5 leaves 4 rows, and
  // min(4, 3) selects row 3.
  if (count > 0) SelectEntry(std::min(index, count - 1));
}

void CContentDlg::Properties() {
  CMediaClip* clip = SelectedClip();
  if (!clip || !g_pPlayerWindow) return;
  std::wstring path(clip->GetPath());  // the clip may go with a refill
  g_pPlayerWindow->ShowProperties(path.c_str());
}

void CContentDlg::Recent(int slot) {
  WriteShown();
  m_bFavorites = 0;
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  // A slot without a playlist leaves m_shown alone. If Favorites was showing, the dialog then
  // falls back to Local Content.
  CPlaylist* playlist = slot < RECENT_PLAYLISTS ? manager->GetRecentPlaylist(slot) : nullptr;
  if (playlist) {
    SetShown(playlist);
    PlaylistLoadEntries(m_shown);
    // Makes the playlist the manager's selected one as well, not just the one shown here.
    manager->SelectPlaylistByPath(m_shown->GetPath());
    if (m_shown->GetCurrentIndex() != -1) AskPlayer(IDC_PLAY_SELECTION, m_shown);
  }
  Fill();
}

// The common end of keys, bars, menus and messages posted by this dialog. Each case that switches
// lists writes the old list's changes before it touches m_shown or m_bFavorites.
void CContentDlg::Command(UINT id) {
  switch (id) {
    case IDOK:
      // Enter in the list plays the selection, as a double tap does; the
      // caption's OK (no key) closes.
      if (GetFocus() == GetDlgItem(m_hwnd, IDC_CONTENT_LIST) && GetKeyState(VK_RETURN) < 0) {
        PlaySelection();
        return;
      }
      [[fallthrough]];
    case IDCANCEL:
      // OK falls through to here with its own id, which decides between writing the edits and
      // dropping them.
      if (id == IDOK) SaveChanges();
      else DiscardChanges();
      EndDialog(m_hwnd, static_cast<INT_PTR>(id));
      return;
    case IDC_ENTRY_PROPERTIES: Properties(); return;
    case IDC_LOCAL_CONTENT:
    case IDC_FAVORITES:
      WriteShown();
      m_bFavorites = id == IDC_FAVORITES;
      SetShown(nullptr);
      Fill();
      return;
    case IDC_ORGANIZE: OrganizePlaylists(); return;
    case IDC_MOVE_LATER:
    case IDC_MOVE_EARLIER: Move(id == IDC_MOVE_LATER); return;
    case IDC_PLAY_SELECTION: PlaySelection(); return;
    case IDC_ADD_CONTENT:
      if (!IsLocalContent() && List()) {
        RunAddContent(m_hwnd, List());
        Fill();
      }
      return;
    case IDC_DELETE_ENTRY: DeleteEntry(); return;
    case IDC_PLAYLIST_DELETED:
      // The reference keeps the object alive after its deletion elsewhere, so the manager is asked
      // whether it is still listed.
      if (m_shown && !CPlaylistManager::GetInstance()->IsListed(m_shown)) {
        SetShown(nullptr);
        Fill();
      }
      return;
    case IDC_REFRESH: Fill(); return;
    case IDC_LIST_BUTTON: ShowListMenu(); return;
  }
  if (id >= IDC_RECENT_FIRST && id <= IDC_RECENT_LAST) Recent(static_cast<int>(id - IDC_RECENT_FIRST));
}

INT_PTR CContentDlg::DialogProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // FALSE tells the dialog manager to leave the focus where Init put it, on the list.
    case WM_INITDIALOG: Init(); return FALSE;
    case WM_COMMAND: Command(LOWORD(wParam)); return TRUE;
    case WM_MEASUREITEM: MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)); return TRUE;
    case WM_DRAWITEM: DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_DESTROY:
      // Cleared only while it still names this dialog, so another one's handle is left alone.
      if (g_pPlayerWindow && g_pPlayerWindow->m_hwndPlaylists == m_hwnd) g_pPlayerWindow->m_hwndPlaylists = nullptr;
      return FALSE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!header) return FALSE;
      // Tested before the control id, because it comes from the top bar and the next check lets
      // through the list alone.
      if (header->code == TBN_DROPDOWN) {
        ShowListMenu();
        return TRUE;
      }
      if (header->idFrom != IDC_CONTENT_LIST) return FALSE;
      LRESULT result = 0;
      switch (header->code) {
        case NM_CUSTOMDRAW: result = CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)); break;
        case NM_RCLICK: ShowEntryMenu(reinterpret_cast<NMITEMACTIVATE*>(lParam)->ptAction); break;
        case NM_DBLCLK:
        // Posted, so that the list finishes its own notification before playing ends the dialog.
        case LVN_ITEMACTIVATE: PostMessageW(m_hwnd, WM_COMMAND, IDC_PLAY_SELECTION, 0); break;
        case LVN_KEYDOWN:  // Delete removes the selected entry, as the bar's button does
          if (reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey == VK_DELETE)
            PostMessageW(m_hwnd, WM_COMMAND, IDC_DELETE_ENTRY, 0);
          break;
        // TRUE spares the list a delete notification for each row when Fill empties it.
        case LVN_DELETEALLITEMS: result = TRUE; break;
      }
      // Custom draw is left out because it arrives with every repaint and changes no selection.
      if (header->code != NM_CUSTOMDRAW) UpdateButtons();
      // A dialog procedure's return value only says that the message was handled; the answer the
      // list reads, such as the custom draw flags, goes through this slot.
      SetWindowLongPtrW(m_hwnd, DWL_MSGRESULT, result);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Open has to come first: it settles which list Init will fill. The dialog object lives for this
// call, and its destructor releases the playlist and frees the font and images.
INT_PTR RunContentDialog(HWND parent, bool favorites) {
  CContentDlg dialog(parent, favorites);
  dialog.Open();
  return dialog.Run();
}

LRESULT CPlayerWindow::ShowPlaylists() {
  // Without a playlist the clip repeats by the control's play count, held
  // at 1 while the dialog runs; after it, the count follows Repeat and
  // whether a playlist is current now.
  if (m_pMP) m_pMP->put_PlayCount(1);
  RunContentDialog(m_hwnd, false);
  m_hwndPlaylists = nullptr;
  ApplyRepeat();
  return 1;
}

LRESULT CPlayerWindow::OrganizeFavorites() {
  RunContentDialog(m_hwnd, true);
  m_hwndPlaylists = nullptr;
  // The favorites may have changed in the dialog, so the menus are brought up to date afterwards.
  UpdateMenus();
  return 0;
}
