// The collection of playlists: registry values, the file-system scans,
// titles of namesakes, recent slots, new, renamed and deleted files.
#include "player/playlistmanager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/winuser.h"
#include "platform/wince/files.h"
#include "player/resources.h"

namespace {

CPlaylistManager* g_pManager = nullptr;

constexpr size_t kMaxScanPath = 259;  // characters of a path found by a scan

// Folders a scan never enters (exact paths).
bool skipped_folder(const WCHAR* folder) {
  return wcscmp(folder, L"\\Databases") == 0 || wcscmp(folder, L"\\Release") == 0 || wcscmp(folder, L"\\Recycled") == 0;
}

// The folder's host location with links resolved: each folder is walked
// once, so links that lead back up end, and a root already met inside an
// earlier root is not listed again.
bool first_visit(const std::wstring& folder, std::set<std::string>* visited) {
  std::string host;
  if (!kit::host_path(folder.c_str(), &host)) return false;
  char* real = realpath(host.c_str(), nullptr);
  if (!real) return false;
  bool first = visited->insert(real).second;
  free(real);
  return first;
}

// Walks a folder and its subfolders: `found` gets every file and folder that
// is not hidden, with its full path (hidden folders are still searched).
template <typename Found>
void walk(const WCHAR* folder, std::set<std::string>* visited, const Found& found) {
  if (!folder || skipped_folder(folder)) return;
  std::wstring base, pattern;
  if (folder[0] == L'\\') {
    base = folder;
    pattern = base + (wcscmp(folder, L"\\") == 0 ? L"*" : L"\\*");
  } else {
    base = std::wstring(L"\\") + folder;
    pattern = base + L"\\*";
  }
  if (!first_visit(base, visited)) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring path = base;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += data.cFileName;
    if (path.size() > kMaxScanPath) break;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk(path.c_str(), visited, found);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) continue;
    found(path, data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

const WCHAR* const kScanRoots[] = {L"\\", L"\\Windows\\Desktop", L"\\Windows\\Recent"};

// The value name of recent slot i (string-table entries 131 + i).
void recent_value_name(int slot, WCHAR* out, int size) {
  if (LoadStringW(g_hInstance, IDS_PLAYLIST1 + slot, out, size) <= 0) swprintf(out, size, L"Playlist%d", slot + 1);
}

// A REG_SZ value read into a terminated buffer of `chars` characters.
bool read_text(HKEY key, const WCHAR* name, WCHAR* buffer, DWORD chars) {
  DWORD type = 0, size = (chars - 1) * sizeof(WCHAR);
  buffer[0] = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    buffer[0] = 0;
    return false;
  }
  buffer[size / sizeof(WCHAR) < chars ? size / sizeof(WCHAR) : chars - 1] = 0;
  return true;
}

void write_text(HKEY key, const WCHAR* name, const WCHAR* text) {
  if (!text) text = L"";
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR)));
}

bool file_exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool has_extension(const ExtensionList& list, const WCHAR* extension) {
  for (int i = 0; i < list.count; i++)
    if (list.items[i] && _wcsicmp(list.items[i], extension) == 0) return true;
  return false;
}

}  // namespace

// ---- Life

CPlaylistManager* CPlaylistManager::GetInstance() {
  if (!g_pManager) g_pManager = new (std::nothrow) CPlaylistManager;
  return g_pManager;
}

CPlaylistManager* CPlaylistManager::GetExisting() { return g_pManager; }

void CPlaylistManager::DestroyInstance() {
  delete g_pManager;
  g_pManager = nullptr;
}

CPlaylistManager::CPlaylistManager() {
  LoadRegistry();
  m_pLocalContent = new (std::nothrow) CPlaylist(PLAYLIST_LOCAL_CONTENT);
  if (m_pLocalContent) m_pLocalContent->SetTransient(1);
  m_pFavorites = new (std::nothrow) CPlaylist(PLAYLIST_FAVORITES);
  if (m_pFavorites) {
    m_pFavorites->SetHidden(1);
    // Not there yet: own, so that the first write creates it. A file that
    // is there but could not be read is never written whole: Add to
    // Favorites adds before its closing tag, or says it cannot.
    if (PlaylistLoad(m_pFavorites) == PLAYLIST_MISSING) m_pFavorites->SetOwn(1);
  }
}

CPlaylistManager::~CPlaylistManager() {
  for (CPlaylist* p : m_playlists) p->Release();
  if (m_pLocalContent) m_pLocalContent->Release();
  if (m_pFavorites) m_pFavorites->Release();
  for (WCHAR*& slot : m_recent) delete[] slot;
  delete[] m_pszMediaShare;
}

// ---- Registry

void CPlaylistManager::LoadRegistry() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return;
  std::wstring buffer(1024, L'\0');
  int used = 0;
  for (int i = 0; i < RECENT_PLAYLISTS; i++) {
    WCHAR name[32];
    recent_value_name(i, name, 32);
    if (read_text(key, name, &buffer[0], 1024) && buffer[0] && file_exists(buffer.c_str())) {
      if (WCHAR* copy = PlayerStrDup(buffer.c_str())) {
        delete[] m_recent[used];
        m_recent[used++] = copy;
      }
    }
  }
  if (disposition == REG_OPENED_EXISTING_KEY) {
    std::wstring share(MAX_PATH, L'\0');
    if (read_text(key, L"MediaShare", &share[0], MAX_PATH) && share[0]) {
      delete[] m_pszMediaShare;
      m_pszMediaShare = PlayerStrDup(share.c_str());
    }
    std::wstring last(2048, L'\0');
    if (read_text(key, L"LastPlaylist", &last[0], 2048) && last[0]) {
      RegCloseKey(key);
      key = nullptr;
      if (file_exists(last.c_str())) SelectPlaylistByPath(last.c_str());
      else SaveRegistry();  // forgets the missing playlist
    }
  }
  if (key) RegCloseKey(key);
}

void CPlaylistManager::SaveRegistry() const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, 0, &key) != ERROR_SUCCESS) return;
  for (int i = 0; i < RECENT_PLAYLISTS; i++) {
    WCHAR name[32];
    recent_value_name(i, name, 32);
    write_text(key, name, m_recent[i]);
  }
  const CPlaylist* current = GetCurrentPlaylist();
  write_text(key, L"LastPlaylist", current ? current->GetPath() : L"");
  write_text(key, L"MediaShare", m_pszMediaShare);
  RegCloseKey(key);
}

// ---- The list

CPlaylist* CPlaylistManager::GetPlaylistAt(int index) const {
  return index >= 0 && index < static_cast<int>(m_playlists.size()) ? m_playlists[index] : nullptr;
}

int CPlaylistManager::GetPlaylistCount() {
  if (!m_bScanned) ScanPlaylists();
  return static_cast<int>(m_playlists.size());
}

bool CPlaylistManager::IsListed(const CPlaylist* playlist) const {
  for (CPlaylist* p : m_playlists)
    if (p == playlist) return true;
  return false;
}

int CPlaylistManager::Find(const WCHAR* path, bool ignoreCase) const {
  for (size_t i = 0; i < m_playlists.size(); i++)
    if ((ignoreCase ? _wcsicmp : wcscmp)(m_playlists[i]->GetPath(), path) == 0) return static_cast<int>(i);
  return -1;
}

int CPlaylistManager::FindOrAddPlaylist(const WCHAR* path, int position) {
  if (!path) return -1;
  int found = Find(path, false);
  if (found >= 0) return found;
  auto* playlist = new (std::nothrow) CPlaylist(path);
  if (!playlist || (path[0] && !playlist->GetPath()[0])) {  // out of memory
    if (playlist) playlist->Release();
    return -1;
  }
  const int count = static_cast<int>(m_playlists.size());
  const int at = position < 0 ? 0 : (position < count ? position : count);
  try {
    m_playlists.insert(m_playlists.begin() + at, playlist);
  } catch (const std::bad_alloc&) {
    playlist->Release();
    return -1;
  }
  if (m_current >= at) m_current++;
  return at;
}

void CPlaylistManager::Unlist(int index) {
  CPlaylist* playlist = m_playlists[index];
  m_playlists.erase(m_playlists.begin() + index);
  if (m_current == index) m_current = -1;
  else if (m_current > index) m_current--;
  playlist->Release();
}

void CPlaylistManager::ScanPlaylists() {
  // The playlists listed so far (selected or recalled before the scan) are
  // replaced; one found again keeps its object, so pointers that the player
  // and the dialogs hold still name a listed playlist. The others stay
  // alive while referenced.
  std::vector<CPlaylist*> old;
  old.swap(m_playlists);
  CPlaylist* current = m_current >= 0 && m_current < static_cast<int>(old.size()) ? old[m_current] : nullptr;
  m_current = -1;
  std::set<std::string> visited;
  for (const WCHAR* root : kScanRoots)
    walk(root, &visited, [&](const std::wstring& path, const WIN32_FIND_DATAW& data) {
      const size_t n = wcslen(data.cFileName);
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && n > 4 &&
          _wcsicmp(data.cFileName + n - 4, L".asx") == 0)
        FindOrAddPlaylist(path.c_str(), INT_MAX);
    });
  for (CPlaylist*& listed : m_playlists)
    for (CPlaylist*& before : old)
      if (before && wcscmp(before->GetPath(), listed->GetPath()) == 0) {
        listed->Release();
        listed = before;
        before = nullptr;
        break;
      }
  for (size_t i = 0; i < m_playlists.size(); i++)
    if (m_playlists[i] == current) m_current = static_cast<int>(i);
  for (CPlaylist* before : old)
    if (before) before->Release();
  m_bScanned = 1;
}

// ---- Titles

WCHAR* CPlaylistManager::GetTitleAt(int index) const { return GetTitleOf(GetPlaylistAt(index)); }

WCHAR* CPlaylistManager::GetTitleOf(const CPlaylist* playlist) const {
  if (!playlist) return nullptr;
  // The display name has lost its extension already: a dot left in it is
  // part of the name.
  std::wstring title = playlist->GetName();
  if (title.size() > 4 && _wcsicmp(title.c_str() + title.size() - 4, L".asx") == 0) title.resize(title.size() - 4);
  // Namesakes (listed playlists of the same display name) are told apart
  // by the part of their paths after what all of them share.
  std::wstring common;
  int members = 0;
  if (IsListed(playlist))
    for (const CPlaylist* p : m_playlists) {
      if (wcscmp(p->GetName(), playlist->GetName()) != 0) continue;
      if (members++ == 0) {
        common = p->GetPath();
        continue;
      }
      size_t n = 0;
      const WCHAR* path = p->GetPath();
      while (n < common.size() && path[n] == common[n]) n++;
      common.resize(n);
    }
  if (members >= 2) {
    size_t a = 0;  // the last backslash inside the shared beginning
    for (size_t i = 0; i < common.size(); i++)
      if (common[i] == L'\\') a = i;
    std::wstring tail = playlist->GetPath();
    tail = tail.size() > a ? tail.substr(a) : std::wstring();
    std::wstring lead = a > 0 ? L"\u2026" : L"";
    const size_t slash = tail.rfind(L'\\');
    // The backslash stays when it is all that names the shared folder.
    if (slash != std::wstring::npos) tail.resize(slash == 0 ? 1 : slash);
    title += L"  (" + lead + tail + L")";
  }
  return PlayerStrDup(title.c_str());
}

// ---- Rename, delete, new

bool CPlaylistManager::RenamePlaylist(int index, const WCHAR* newBase) {
  CPlaylist* playlist = GetPlaylistAt(index);
  if (!playlist) return false;
  WCHAR* oldPath = PlayerStrDup(playlist->GetPath());
  if (!oldPath) return false;
  bool renamed = playlist->Rename(newBase);
  if (renamed)
    for (int i = 0; i < RECENT_PLAYLISTS; i++)
      if (m_recent[i] && wcscmp(m_recent[i], oldPath) == 0) {
        ReplaceRecent(i, playlist->GetPath());
        break;
      }
  delete[] oldPath;
  return renamed;
}

bool CPlaylistManager::DeletePlaylist(int index) {
  CPlaylist* playlist = GetPlaylistAt(index);
  if (!playlist || !DeleteFileW(playlist->GetPath())) return false;
  const bool wasCurrent = m_current == index;
  for (int i = 0; i < RECENT_PLAYLISTS; i++)
    if (m_recent[i] && wcscmp(m_recent[i], playlist->GetPath()) == 0) {
      RemoveRecent(i);
      break;
    }
  Unlist(index);
  if (wasCurrent) SaveRegistry();
  return true;
}

bool CPlaylistManager::NewPlaylistPath(WCHAR* buffer) {
  if (!buffer) return false;
  swprintf(buffer, MAX_PATH, L"%ls\\%ls.%ls", L"\\My Documents", L"Playlist", L"asx");
  for (int n = 2; file_exists(buffer) && n < INT_MAX; n++)
    swprintf(buffer, MAX_PATH, L"%ls\\%ls #%d.%ls", L"\\My Documents", L"Playlist", n, L"asx");
  return true;
}

// ---- Selection and the recent slots

bool CPlaylistManager::SelectPlaylist(int index) {
  if (index != -1 && !GetPlaylistAt(index)) return false;
  m_current = index;
  PushRecent();
  return true;
}

bool CPlaylistManager::SelectPlaylistByPath(const WCHAR* path) {
  if (!path) return false;
  int index = Find(path, true);
  if (index < 0) index = FindOrAddPlaylist(path, INT_MAX);
  if (index < 0) return false;
  m_current = index;
  PushRecent();
  return true;
}

void CPlaylistManager::PushRecent() {
  if (const CPlaylist* current = GetCurrentPlaylist()) {
    bool known = false;
    for (WCHAR* slot : m_recent)
      if (slot && wcscmp(slot, current->GetPath()) == 0) known = true;
    if (!known)
      if (WCHAR* copy = PlayerStrDup(current->GetPath())) {
        delete[] m_recent[RECENT_PLAYLISTS - 1];
        for (int i = RECENT_PLAYLISTS - 1; i > 0; i--) m_recent[i] = m_recent[i - 1];
        m_recent[0] = copy;
      }
  }
  SaveRegistry();
}

int CPlaylistManager::GetRecentCount() const {
  int n = 0;
  while (n < RECENT_PLAYLISTS && m_recent[n]) n++;
  return n;
}

const WCHAR* CPlaylistManager::GetRecentPath(int slot) const {
  return slot >= 0 && slot < RECENT_PLAYLISTS ? m_recent[slot] : nullptr;
}

CPlaylist* CPlaylistManager::GetRecentPlaylist(int slot) {
  const WCHAR* path = GetRecentPath(slot);
  if (!path) return nullptr;
  int index = Find(path, false);
  if (index < 0) index = FindOrAddPlaylist(path, 0);
  return GetPlaylistAt(index);
}

void CPlaylistManager::RemoveRecent(int slot) {
  if (slot < 0 || slot >= RECENT_PLAYLISTS) return;
  delete[] m_recent[slot];
  for (int i = slot; i < RECENT_PLAYLISTS - 1; i++) m_recent[i] = m_recent[i + 1];
  m_recent[RECENT_PLAYLISTS - 1] = nullptr;
  SaveRegistry();
}

void CPlaylistManager::ReplaceRecent(int slot, const WCHAR* text) {
  if (slot < 0 || slot >= RECENT_PLAYLISTS || !text) return;
  WCHAR* copy = PlayerStrDup(text);
  if (!copy) return;
  delete[] m_recent[slot];
  m_recent[slot] = copy;
  SaveRegistry();
}

// ---- Local Content

CPlaylist* CPlaylistManager::GetLocalContent() {
  if (!m_pLocalContent || m_pLocalContent->GetCount() == 0) BuildLocalContent();
  return m_pLocalContent;
}

CPlaylist* CPlaylistManager::BuildLocalContent() {
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  if (m_pLocalContent) {
    m_pLocalContent->ClearEntries();
  } else if ((m_pLocalContent = new (std::nothrow) CPlaylist(PLAYLIST_LOCAL_CONTENT))) {
    m_pLocalContent->SetTransient(1);
  }
  if (m_pLocalContent) {
    // Each folder is walked once and each path listed once: the roots
    // inside "\" and the Favorites' own files are not listed again.
    std::set<std::string> visited;
    std::set<std::wstring> listed;
    std::vector<std::wstring> found;
    auto add = [&](const WCHAR* path) {
      if (listed.insert(path).second) found.emplace_back(path);
    };
    auto media = [&](const std::wstring& path, const WIN32_FIND_DATAW& data) {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsMediaFile(data.cFileName)) add(path.c_str());
    };
    for (const WCHAR* root : kScanRoots) walk(root, &visited, media);
    if (m_pszMediaShare && m_pszMediaShare[0] && !IsShareLocked()) walk(m_pszMediaShare, &visited, media);
    if (m_pFavorites)
      for (CPlaylistEntry* e = m_pFavorites->GetFirstEntry(); e; e = e->next) add(e->clip->GetPath());
    // By name as a person reads (the Open box's order), namesakes by folder.
    auto name_of = [](const std::wstring& path) {
      const size_t slash = path.find_last_of(L"\\/");
      return slash == std::wstring::npos ? path.c_str() : path.c_str() + slash + 1;
    };
    std::stable_sort(found.begin(), found.end(), [&](const std::wstring& a, const std::wstring& b) {
      const int byName = lstrcmpiW(name_of(a), name_of(b));
      return byName != 0 ? byName < 0 : lstrcmpiW(a.c_str(), b.c_str()) < 0;
    });
    for (const std::wstring& path : found) m_pLocalContent->AddEntry(path.c_str());
  }
  SetCursor(previous);
  return m_pLocalContent;
}

bool CPlaylistManager::IsMediaFile(const WCHAR* name) {
  const WCHAR* dot = name ? wcsrchr(name, L'.') : nullptr;
  return dot && (has_extension(g_AudioExtensions, dot) || has_extension(g_VideoExtensions, dot));
}

// ---- Media share

void CPlaylistManager::GetMediaShare(WCHAR* buffer, int size) const {
  if (!buffer || size <= 0) return;
  wcsncpy(buffer, m_pszMediaShare ? m_pszMediaShare : L"", size - 1);
  buffer[size - 1] = 0;
}

void CPlaylistManager::SetMediaShare(const WCHAR* text) {
  WCHAR* copy = PlayerStrDup(text ? text : L"");
  if (!copy) return;
  delete[] m_pszMediaShare;
  m_pszMediaShare = copy;
  SaveRegistry();
}

bool CPlaylistManager::IsShareLocked() {
  HMODULE core = LoadLibraryW(L"coredll.dll");
  if (!core) return false;  // no such query here: the share stays in use
  auto query = reinterpret_cast<DWORD (*)(DWORD, DWORD)>(GetProcAddressW(core, MAKEINTRESOURCEW(2562)));
  bool locked = query && query(82, 0) != 0;
  FreeLibrary(core);
  return locked;
}
