// Playlists: the clip, the list entry, the playlist itself, its ASX file
// (written by the player, its two parameters read back by a small scan, its
// entries loaded through the platform's playlist reader) and the choice of
// the next and previous entry. GUI thread only.
#pragma once

#include "player/kestova.h"  // first: the window system's types

#include "player/asxscan.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Clip kinds.
enum { CLIP_LOCAL = 0, CLIP_NETWORK = 1, CLIP_CARD = 2 };

// One playable item: a local path, a UNC path or a URL.
class CMediaClip {
 public:
  CMediaClip() = default;
  ~CMediaClip();
  CMediaClip(const CMediaClip&) = delete;
  CMediaClip& operator=(const CMediaClip&) = delete;

  // Takes a path or URL ("file://" prefixes dropped); false for a text of at
  // most one character and for a local file that does not exist (a clip on
  // a card that is out is kept, as kind 2).
  bool Init(const WCHAR* text);
  const WCHAR* GetPath() const { return m_pszPath; }
  const WCHAR* GetName() const { return m_pszName; }  // last component
  // The title its playlist gives it, else its name.
  const WCHAR* GetTitle() const { return m_pszTitle ? m_pszTitle : m_pszName; }
  void SetTitle(const WCHAR* title);
  LONG GetKind() const { return m_kind; }
  bool IsLocal() const { return m_kind == CLIP_LOCAL || m_kind == CLIP_CARD; }
  // Network clips always; others when the file's attributes can be read now.
  bool IsAvailable() const;

 private:
  WCHAR* m_pszName = nullptr;
  WCHAR* m_pszPath = nullptr;
  WCHAR* m_pszTitle = nullptr;
  LONG m_kind = CLIP_LOCAL;
};

// A list node, owned by its playlist.
struct CPlaylistEntry {
  CMediaClip* clip = nullptr;  // owned
  CPlaylistEntry* next = nullptr;
  CPlaylistEntry* prev = nullptr;
  BYTE played = 0;      // opened since the marks were last cleared (shuffle)
  BYTE nowPlaying = 0;  // the player has this entry's clip open
  int source = -1;      // its entry in the file as last read or written; -1 when added since
};

// A playlist's file as last read or written: its bytes, and
// for each of its entries whether the list holds it. Changes are written
// into these bytes (PlaylistWriteInPlace).
struct PlaylistFileImage {
  bool known = false;
  std::string bytes;
  std::vector<BYTE> listed;
};

// An ordered list of clips kept in an ASX file. Reference counted: the
// playlist manager holds one reference for each listed playlist, and the
// player window and every dialog that keeps a pointer across calls into the
// manager hold their own (AddRef / Release), so a rescan that unlists a
// playlist never frees one still in use. A new playlist has one reference.
class CPlaylist {
 public:
  explicit CPlaylist(const WCHAR* path = nullptr);
  CPlaylist(const CPlaylist&) = delete;
  CPlaylist& operator=(const CPlaylist&) = delete;
  void AddRef() { ++m_refs; }
  void Release() {
    if (--m_refs == 0) delete this;
  }

  const WCHAR* GetPath() const { return m_pszPath ? m_pszPath : L""; }
  const WCHAR* GetName() const { return m_pszName ? m_pszName : L""; }
  int GetCount() const { return m_count; }
  int GetCurrentIndex() const { return m_current; }
  void SetCurrentIndex(int index);  // only -1..count
  // The Last Entry of a file, stored as read: lookups by an index that
  // names no entry find none.
  void SetCurrentIndexUnchecked(int index) { m_current = index; }

  BYTE IsOwn() const { return m_bOwn; }
  void SetOwn(BYTE on) { m_bOwn = on ? 1 : 0; }
  BYTE IsHidden() const { return m_bHidden; }
  void SetHidden(BYTE on) { m_bHidden = on ? 1 : 0; }
  BYTE IsTransient() const { return m_bTransient; }
  void SetTransient(BYTE on) { m_bTransient = on ? 1 : 0; }
  // Lines or entries of its file that the last load could not take, until
  // the person has been told (PlaylistSaySkipped).
  size_t GetSkipped() const { return m_skipped; }
  void SetSkipped(size_t count) { m_skipped = count; }
  // Cleared with the entries.
  const PlaylistFileImage& GetFileImage() const { return m_image; }
  void SetFileImage(PlaylistFileImage image) { m_image = std::move(image); }

  bool AddEntry(const WCHAR* text);
  bool RemoveEntry(int index);
  void ClearEntries();
  bool MoveEntryEarlier(int index);
  bool MoveEntryLater(int index);
  CMediaClip* GetClipAt(int index) const;
  // The current entry's clip; marks that entry played and now playing.
  CMediaClip* TakeCurrentClip();
  void ClearNowPlaying();
  BYTE IsNowPlaying(int index) const;
  BYTE IsPlayed(int index) const;
  void ClearPlayedMarks();
  // Moves the file to newBase + ".asx" in its folder; false (nothing
  // changed) when the move fails or the name holds a path separator.
  bool Rename(const WCHAR* newBase);

  CPlaylistEntry* GetFirstEntry() const { return m_pFirst; }
  CPlaylistEntry* GetEntryAt(int index) const;

 private:
  ~CPlaylist();
  void SwapWithNext(CPlaylistEntry* entry);

  WCHAR* m_pszPath = nullptr;
  WCHAR* m_pszName = nullptr;
  CPlaylistEntry* m_pFirst = nullptr;
  CPlaylistEntry* m_pLast = nullptr;
  int m_current = -1;
  int m_count = 0;
  BYTE m_bOwn = 0, m_bHidden = 0, m_bTransient = 0;
  size_t m_skipped = 0;
  PlaylistFileImage m_image;
  int m_refs = 1;
};

// The text after the last backslash, ending before the last "." when that
// dot lies after the backslash ("\My Documents\Road.Trip.asx" -> "Road.Trip");
// a new text owned by the caller (delete[]), nullptr for nullptr.
WCHAR* PlaylistDisplayName(const WCHAR* path);

// Writes the player's own ASX file (own and not transient playlists only;
// true when written or nothing to write): in place as PlaylistWriteInPlace,
// its "Last Entry" value with it; whole where there is no file or no image
// of it.
bool PlaylistWriteAsx(CPlaylist* playlist);
// A change the person made, written in place (PlaylistWriteInPlace). When the
// file could not be written, a box over `owner` says so (and why, when
// known); false then.
bool PlaylistSaveOrSay(HWND owner, CPlaylist* playlist);
// Writes the list's order, deletions and additions into its file in place
// (a file the player did not write is never rewritten whole): each entry it read keeps
// its text (titles, other elements), an entry added goes after the entry
// before it, or before the closing tag, in the file's line ends; all else
// (comments, the list's own elements, entries the list could not take,
// line ends, encoding, byte-order mark) stays as it stands. A file not
// there is written in the player's own form; into the player's own file,
// entries are added in that form and the "Last Entry" value is written
// where it stands (or added after the opening tag). False, with the last error
// set, when the file cannot be read or written, is not the one last read
// (kPlaylistChangedElsewhere) or cannot be changed without changing more
// (kPlaylistNotKept, ERROR_INVALID_DATA): nothing is written then.
bool PlaylistWriteInPlace(CPlaylist* playlist);
// Player-defined last errors of PlaylistWriteInPlace.
constexpr DWORD kPlaylistChangedElsewhere = 0x20000001;
constexpr DWORD kPlaylistNotKept = 0x20000002;

// Maps the playlist's file and applies ScanAsxParams: the current index and
// the own flag.
void PlaylistReadAsxParams(CPlaylist* playlist);
// How a playlist's file was read.
enum PlaylistLoadResult {
  PLAYLIST_LOADED,      // read (entries it could not take are counted as skipped)
  PLAYLIST_MISSING,     // no such file: the player's first write makes it
  PLAYLIST_UNREADABLE,  // there, but not readable or no ASX: never written whole
};
// Fills an empty, file-backed playlist from its ASX file through the
// platform's playlist reader; each entry's first source, its title kept.
PlaylistLoadResult PlaylistLoad(CPlaylist* playlist);
// PlaylistLoad gave PLAYLIST_LOADED.
bool PlaylistLoadEntries(CPlaylist* playlist);
// The entries again from the file, in its order (changes not written are
// dropped). The entry that was current (playing, or chosen to play) stays
// current wherever the file lists it, and the played and now-playing marks
// go with their clips: the file's Last Entry only for a clip it no longer
// lists.
bool PlaylistReload(CPlaylist* playlist);
// Once after a load that skipped something: a box over `owner` saying that
// entries of the file are not listed.
void PlaylistSaySkipped(HWND owner, CPlaylist* playlist);

// The next or previous entry (the current index moves, the file is
// written); true when an entry was chosen.
bool PlaylistNextEntry(CPlaylist* playlist, bool shuffle, bool repeat);
bool PlaylistPreviousEntry(CPlaylist* playlist, bool shuffle);
