// The player's one collection of playlists: the ASX files found on the
// device, the built-in Local Content list, Favorites, the five recent
// playlists, the current playlist and the media share, with the registry
// values that keep them. GUI thread only.
#pragma once

#include "player/playlist.h"  // first: the window system's types

#include <vector>

#include "platform/wince/files.h"  // MAX_PATH

#define PLAYLIST_LOCAL_CONTENT L"Local Content"
#define PLAYLIST_FAVORITES L"\\My Documents\\Favorites.asx"
enum { RECENT_PLAYLISTS = 5 };

class CPlaylistManager {
 public:
  // The manager, made on first use and kept until the process ends.
  static CPlaylistManager* GetInstance();
  // The manager when it exists, without making it.
  static CPlaylistManager* GetExisting();
  // Tests only: frees the manager (playlists still referenced stay alive).
  static void DestroyInstance();

  CPlaylist* GetCurrentPlaylist() const { return GetPlaylistAt(m_current); }
  int GetCurrentIndex() const { return m_current; }
  bool SelectPlaylist(int index);
  bool SelectPlaylistByPath(const WCHAR* path);

  // The listed playlists; the count scans the file system the first time.
  CPlaylist* GetPlaylistAt(int index) const;
  int GetPlaylistCount();
  bool IsListed(const CPlaylist* playlist) const;
  // "Name" or, among namesakes, "Name  (\Folder)"; a new text the caller
  // frees with delete[], nullptr when there is no such playlist.
  WCHAR* GetTitleAt(int index) const;
  WCHAR* GetTitleOf(const CPlaylist* playlist) const;
  // The index of the playlist with exactly this path, or a new one inserted
  // at min(position, count); -1 when out of memory.
  int FindOrAddPlaylist(const WCHAR* path, int position);
  bool RenamePlaylist(int index, const WCHAR* newBase);
  bool DeletePlaylist(int index);
  // "\My Documents\Playlist.asx", or the first "Playlist #n.asx" not taken.
  bool NewPlaylistPath(WCHAR* buffer /* MAX_PATH characters */);

  int GetRecentCount() const;
  const WCHAR* GetRecentPath(int slot) const;  // nullptr for an empty slot
  CPlaylist* GetRecentPlaylist(int slot);
  void RemoveRecent(int slot);
  void ReplaceRecent(int slot, const WCHAR* text);
  void PushRecent();

  CPlaylist* GetFavorites() const { return m_pFavorites; }
  CPlaylist* GetLocalContent();    // built when missing or empty
  CPlaylist* BuildLocalContent();  // rebuilt now

  void GetMediaShare(WCHAR* buffer, int size) const;
  void SetMediaShare(const WCHAR* text);
  static bool IsMediaFile(const WCHAR* name);
  // The platform's share-lock query; non-zero keeps the share out of use.
  static bool IsShareLocked();

  void LoadRegistry();
  void SaveRegistry() const;

 private:
  CPlaylistManager();
  ~CPlaylistManager();
  void ScanPlaylists();
  void Unlist(int index);
  int Find(const WCHAR* path, bool ignoreCase) const;

  std::vector<CPlaylist*> m_playlists;  // listed, one reference each
  CPlaylist* m_pLocalContent = nullptr;
  CPlaylist* m_pFavorites = nullptr;
  WCHAR* m_recent[RECENT_PLAYLISTS] = {};
  WCHAR* m_pszMediaShare = nullptr;
  int m_current = -1;
  BYTE m_bScanned = 0;
};
