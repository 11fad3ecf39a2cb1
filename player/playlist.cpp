// The clip, the playlist's entry list and the choice of the next and
// previous entry.
#include "player/playlist.h"

#include <cstdlib>
#include <cwchar>
#include <new>

#include "platform/wince/files.h"

namespace {

bool exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// ---- CMediaClip

CMediaClip::~CMediaClip() {
  delete[] m_pszName;
  delete[] m_pszPath;
  delete[] m_pszTitle;
}

void CMediaClip::SetTitle(const WCHAR* title) {
  delete[] m_pszTitle;
  m_pszTitle = title && title[0] ? PlayerStrDup(title) : nullptr;
}

bool CMediaClip::Init(const WCHAR* text) {
  if (!text) return false;
  const WCHAR* scheme = wcsstr(text, L"://");
  if (scheme && wcslen(text) > 7 && _wcsnicmp(text, L"FILE", 4) == 0) text = scheme + 3;
  if (wcslen(text) <= 1) return false;

  LONG kind = CLIP_LOCAL;
  if ((text[0] == L'\\' && text[1] == L'\\') || wcsstr(text, L"://")) {
    kind = CLIP_NETWORK;
  } else if (const WCHAR* second = wcschr(text + 1, L'\\')) {
    // The first folder: a removable card's mount folder carries the
    // temporary attribute, and a card that is out leaves no folder at all.
    WCHAR* folder = new (std::nothrow) WCHAR[second - text + 1];
    if (!folder) return false;
    wmemcpy(folder, text, second - text);
    folder[second - text] = 0;
    DWORD attributes = GetFileAttributesW(folder);
    delete[] folder;
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_TEMPORARY)))
      kind = CLIP_CARD;
  }
  if (kind == CLIP_LOCAL && !exists(text)) return false;

  const WCHAR* name = nullptr;
  if (kind == CLIP_NETWORK && text[0] != L'\\') name = wcsrchr(text, L'/');
  else name = wcsrchr(text, L'\\');
  name = name ? name + 1 : text;

  WCHAR* path = PlayerStrDup(text);
  WCHAR* display = PlayerStrDup(name);
  if (!path || !display) {
    delete[] path;
    delete[] display;
    return false;
  }
  delete[] m_pszPath;
  delete[] m_pszName;
  m_pszPath = path;
  m_pszName = display;
  m_kind = kind;
  return true;
}

bool CMediaClip::IsAvailable() const { return m_kind == CLIP_NETWORK || (m_pszPath && exists(m_pszPath)); }

// ---- Display name

WCHAR* PlaylistDisplayName(const WCHAR* path) {
  if (!path) return nullptr;
  const WCHAR* slash = wcsrchr(path, L'\\');
  const WCHAR* start = slash ? slash + 1 : path;
  const WCHAR* dot = wcsrchr(path, L'.');
  const WCHAR* end = dot && dot >= start ? dot : path + wcslen(path);
  WCHAR* name = new (std::nothrow) WCHAR[end - start + 1];
  if (!name) return nullptr;
  wmemcpy(name, start, end - start);
  name[end - start] = 0;
  return name;
}

// ---- CPlaylist

CPlaylist::CPlaylist(const WCHAR* path) {
  if (path) {
    m_pszPath = PlayerStrDup(path);
    m_pszName = PlaylistDisplayName(path);
  }
}

CPlaylist::~CPlaylist() {
  ClearEntries();
  delete[] m_pszPath;
  delete[] m_pszName;
}

void CPlaylist::SetCurrentIndex(int index) {
  if (index >= -1 && index <= m_count) m_current = index;
}

CPlaylistEntry* CPlaylist::GetEntryAt(int index) const {
  if (index < 0 || index >= m_count) return nullptr;
  CPlaylistEntry* e = m_pFirst;
  for (int i = 0; e && i < index; i++) e = e->next;
  return e;
}

bool CPlaylist::AddEntry(const WCHAR* text) {
  auto* clip = new (std::nothrow) CMediaClip;
  if (!clip) return false;
  if (!clip->Init(text)) {
    delete clip;
    return false;
  }
  auto* entry = new (std::nothrow) CPlaylistEntry;
  if (!entry) {
    delete clip;
    return false;
  }
  entry->clip = clip;
  entry->prev = m_pLast;
  if (m_pLast) m_pLast->next = entry;
  else m_pFirst = entry;
  m_pLast = entry;
  m_count++;
  return true;
}

bool CPlaylist::RemoveEntry(int index) {
  CPlaylistEntry* e = GetEntryAt(index);
  if (!e) return false;
  if (e->prev) e->prev->next = e->next;
  else m_pFirst = e->next;
  if (e->next) e->next->prev = e->prev;
  else m_pLast = e->prev;
  delete e->clip;
  delete e;
  m_count--;
  // The current index stays on its entry: one below moves down; the removed
  // current entry passes to the one that followed, or to the new last.
  if (m_current > index) m_current--;
  else if (m_current == index && m_current > m_count - 1) m_current = m_count - 1;
  return true;
}

void CPlaylist::ClearEntries() {
  CPlaylistEntry* e = m_pFirst;
  while (e) {
    CPlaylistEntry* next = e->next;
    delete e->clip;
    delete e;
    e = next;
  }
  m_pFirst = m_pLast = nullptr;
  m_count = 0;
  m_image = PlaylistFileImage{};
}

void CPlaylist::SwapWithNext(CPlaylistEntry* a) {
  CPlaylistEntry* b = a->next;
  CPlaylistEntry* before = a->prev;
  CPlaylistEntry* after = b->next;
  if (before) before->next = b;
  else m_pFirst = b;
  if (after) after->prev = a;
  else m_pLast = a;
  b->prev = before;
  b->next = a;
  a->prev = b;
  a->next = after;
}

bool CPlaylist::MoveEntryEarlier(int index) {
  if (index <= 0 || index >= m_count) return false;
  SwapWithNext(GetEntryAt(index - 1));
  if (m_current == index) m_current = index - 1;
  else if (m_current == index - 1) m_current = index;
  return true;
}

bool CPlaylist::MoveEntryLater(int index) {
  if (index < 0 || index + 1 >= m_count) return false;
  SwapWithNext(GetEntryAt(index));
  if (m_current == index) m_current = index + 1;
  else if (m_current == index + 1) m_current = index;
  return true;
}

CMediaClip* CPlaylist::GetClipAt(int index) const {
  CPlaylistEntry* e = GetEntryAt(index);
  return e ? e->clip : nullptr;
}

CMediaClip* CPlaylist::TakeCurrentClip() {
  CPlaylistEntry* e = GetEntryAt(m_current);
  if (!e) return nullptr;
  e->played = 1;
  e->nowPlaying = 1;
  return e->clip;
}

void CPlaylist::ClearNowPlaying() {
  if (CPlaylistEntry* e = GetEntryAt(m_current)) e->nowPlaying = 0;
}

BYTE CPlaylist::IsNowPlaying(int index) const {
  CPlaylistEntry* e = GetEntryAt(index);
  return e ? e->nowPlaying : 0;
}

BYTE CPlaylist::IsPlayed(int index) const {
  CPlaylistEntry* e = GetEntryAt(index);
  return e ? e->played : 0;
}

void CPlaylist::ClearPlayedMarks() {
  for (CPlaylistEntry* e = m_pFirst; e; e = e->next) e->played = 0;
}

bool CPlaylist::Rename(const WCHAR* newBase) {
  if (!m_pszPath || !newBase || !*newBase || wcspbrk(newBase, L"\\/")) return false;
  const WCHAR* slash = wcsrchr(m_pszPath, L'\\');
  const size_t folder = slash ? static_cast<size_t>(slash - m_pszPath) + 1 : 0;
  const size_t length = folder + wcslen(newBase) + 4;
  WCHAR* path = new (std::nothrow) WCHAR[length + 1];
  if (!path) return false;
  wmemcpy(path, m_pszPath, folder);
  swprintf(path + folder, length + 1 - folder, L"%ls.asx", newBase);
  WCHAR* name = PlaylistDisplayName(path);
  if (!name || !MoveFileW(m_pszPath, path)) {
    delete[] path;
    delete[] name;
    return false;
  }
  delete[] m_pszPath;
  delete[] m_pszName;
  m_pszPath = path;
  m_pszName = name;
  return true;
}

// ---- Next and previous

namespace {

bool available(const CPlaylist* p, int index) {
  const CMediaClip* clip = p->GetClipAt(index);
  return clip && clip->IsAvailable();
}

bool all_played(const CPlaylist* p) {
  for (CPlaylistEntry* e = p->GetFirstEntry(); e; e = e->next)
    if (!e->played) return false;
  return true;
}

bool any_played(const CPlaylist* p) {
  for (CPlaylistEntry* e = p->GetFirstEntry(); e; e = e->next)
    if (e->played) return true;
  return false;
}

// A draw of the shuffle: rand() modulo count, again while it hits the
// current entry (unless that is the only one).
int draw(int count, int cur) {
  int n = rand() % count;
  while (n == cur && count > 1) n = rand() % count;
  return n;
}

// With repeat a shuffle could draw for ever when no entry is both unmarked
// and available: it gives up after this many draws.
int repeat_draw_limit(int count) { return count < 4 ? 64 : 16 * count; }

// The index moves to the last candidate also when none was chosen, and the
// file's Last Entry follows.
bool finish(CPlaylist* p, int n, bool found) {
  p->SetCurrentIndex(n);
  PlaylistWriteAsx(p);
  return found;
}

}  // namespace

bool PlaylistNextEntry(CPlaylist* p, bool shuffle, bool repeat) {
  if (!p) return false;
  const int count = p->GetCount();
  if (count == 0) return false;
  if (repeat && all_played(p)) p->ClearPlayedMarks();
  const int cur = p->GetCurrentIndex();
  int n = cur;
  bool found = false;
  if (!shuffle) {
    for (int visited = 0; visited < count; visited++) {
      // The index read from a file may lie outside the list.
      n = n < 0 ? 0 : (n >= count ? count : n + 1);
      if (n >= count) {
        n = 0;
        if (!repeat) break;
      }
      if (n == cur) break;
      if (available(p, n)) {
        found = true;
        break;
      }
    }
  } else {
    const int limit = repeat ? repeat_draw_limit(count) : count - 1;
    for (int draws = 1;; draws++) {
      n = draw(count, cur);
      if (draws > limit) break;  // without repeat: the count-th draw ends it
      if (!p->IsPlayed(n) && available(p, n)) {
        found = true;
        break;
      }
    }
  }
  return finish(p, n, found);
}

bool PlaylistPreviousEntry(CPlaylist* p, bool shuffle) {
  if (!p) return false;
  const int count = p->GetCount();
  if (count == 0) return false;
  const int cur = p->GetCurrentIndex();
  int n = cur;
  bool found = false;
  if (!shuffle) {
    for (int visited = 0; visited < count; visited++) {
      n = n - 1;
      if (n < 0 || n >= count) n = count - 1;  // wraps below 0; an index past the list starts at the end
      if (n == cur) break;
      if (available(p, n)) {
        found = true;
        break;
      }
    }
  } else {
    // Back goes to some entry already played, when there is one.
    const bool onlyPlayed = any_played(p);
    for (int draws = 1;; draws++) {
      n = draw(count, cur);
      if (draws >= count) break;
      if ((!onlyPlayed || p->IsPlayed(n)) && available(p, n)) {
        found = true;
        break;
      }
    }
  }
  return finish(p, n, found);
}
