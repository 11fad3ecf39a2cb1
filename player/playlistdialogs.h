// The playlist dialogs: "Content and Playlists" (8) with "Select Playlist"
// (6), "Organize Playlists" (7) and the add-content dialog (5), with their
// resource and command numbers.
#pragma once

#include "player/playlist.h"  // first: the window system's types

// Dialogs, menus and bitmaps
#define IDD_ADD_CONTENT 5
#define IDD_SELECT_PLAYLIST 6
#define IDD_ORGANIZE_PLAYLISTS 7
#define IDD_CONTENT 8
#define IDR_CONTENT_MENU 93     // popup 0: entry menu, popup 1: list menu
#define IDR_ORGANIZE_MENU 94    // popup 0
#define IDB_CONTENT_BUTTONS 51  // six 16 x 16 images of the bottom bar
#define IDB_LIST_KINDS 52       // 0 built-in list, 1 playlist file
#define IDB_CLIP_KINDS 54       // image k for clip kind k

// Strings (caption 30 on every box)
#define IDS_WINDOWS_MEDIA 30
#define IDS_DELETE_PLAYLIST 31
#define IDS_DELETE_ITEM 32
#define IDS_CANNOT_DELETE 33
#define IDS_CANNOT_RENAME 34
#define IDS_EMPTY_PLAYLIST 35
#define IDS_VIEW_LOCAL_CONTENT 36
#define IDS_INVALID_NAME 37

// Controls and commands
#define IDC_COPY_PLAYLIST 69
#define IDC_ENTRY_PROPERTIES 70
#define IDC_LOCAL_CONTENT 71
#define IDC_ORGANIZE 72
#define IDC_SPACER 74
#define IDC_MOVE_LATER 75
#define IDC_MOVE_EARLIER 76
#define IDC_PLAY_SELECTION 77
#define IDC_ADD_CONTENT 78
#define IDC_DELETE_ENTRY 79
#define IDC_FAVORITES 80
#define IDC_SELECT_CURRENT 81
#define IDC_PLAYLIST_DELETED 82
#define IDC_SELECT_ALL 84
#define IDC_REFRESH 85
#define IDC_LIST_BUTTON 91
#define IDC_RECENT_FIRST 131  // 131..137: recent slots
#define IDC_RECENT_LAST 137
#define IDC_CONTENT_LIST 150
#define IDC_ADD_CONTENT_TEXT 151
#define IDC_SELECT_LOCAL 153
#define IDC_SELECT_OTHER 154
#define IDC_NEW_PLAYLIST 156
#define IDC_RENAME_PLAYLIST 157
#define IDC_DELETE_PLAYLIST 158
#define IDC_PLAYLIST_LIST 159
#define IDC_TOP_BAR 201     // "Content and Playlists": the list's name
#define IDC_BOTTOM_BAR 202  // and the entry buttons

// The small base of the playlist dialogs: runs its template modally with
// the object kept in the window's user data.
class CPlayerDialog {
 public:
  CPlayerDialog(HWND parent, int resource) : m_hwndParent(parent), m_resource(resource) {}
  virtual ~CPlayerDialog() = default;
  CPlayerDialog(const CPlayerDialog&) = delete;
  CPlayerDialog& operator=(const CPlayerDialog&) = delete;
  INT_PTR Run();

 protected:
  virtual INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  HWND m_hwnd = nullptr;
  HWND m_hwndParent;
  int m_resource;

 private:
  static INT_PTR CALLBACK StaticProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

// "Content and Playlists" over the parent, showing Favorites or the current
// playlist (or Local Content); "Select Playlist" first when the current
// playlist's clips are all missing.
INT_PTR RunContentDialog(HWND parent, bool favorites);
// "Organize Playlists"; its closing command (1 or 2).
INT_PTR RunOrganizePlaylists(HWND parent);
// The add-content dialog for a target playlist (written when it ends).
INT_PTR RunAddContent(HWND parent, CPlaylist* target);
// A box with a string-table text and caption (30 unless given).
int PlaylistMessageBox(HWND owner, int text, UINT flags, int caption = IDS_WINDOWS_MEDIA);
