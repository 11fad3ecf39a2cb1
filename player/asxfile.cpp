// The playlist's ASX file: the player's own writer, its two parameters
// read over a mapped view, and the entries loaded through the platform's
// playlist reader (the one the playlist source uses).
#include "player/playlist.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/builtin/asxsource.h"
#include "platform/wince/files.h"

// ---- Writing

namespace {

constexpr size_t kMaxHref = 259;             // bytes of one href
constexpr DWORD kMaxAppendedFile = 1 << 24;  // a playlist file read to add to it

// The href of a clip in the ANSI code page: a URL as it is, a local path
// after "file://"; nothing escaped; cut at kMaxHref bytes, never inside a
// character.
std::string href_of(const CMediaClip* clip) {
  char converted[4 * MAX_PATH * 2];
  kit::to_utf8(clip->GetPath(), converted, sizeof converted);
  std::string href = clip->GetKind() == CLIP_NETWORK ? std::string(converted) : "file://" + std::string(converted);
  if (href.size() > kMaxHref) {
    size_t n = kMaxHref;
    while (n > 0 && (static_cast<unsigned char>(href[n]) & 0xC0) == 0x80) n--;
    href.resize(n);
  }
  return href;
}

std::string entry_text(const CMediaClip* clip, const char* eol) {
  return std::string("    <ENTRY>") + eol + "        <REF href=\"" + href_of(clip) + "\"/>" + eol + "    </ENTRY>" +
         eol;
}

// The last "</ASX" of the text, in any case; npos when there is none.
size_t closing_tag(const std::string& text) {
  for (size_t at = text.size(); at >= 5; at--) {
    const size_t i = at - 5;
    if (text[i] == '<' && text[i + 1] == '/' && strncasecmp(text.c_str() + i + 2, "ASX", 3) == 0) return i;
  }
  return std::string::npos;
}

bool read_whole(const WCHAR* path, std::string* out) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(file, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxAppendedFile;
  if (ok) {
    out->resize(size);
    DWORD got = 0;
    ok = size == 0 || (ReadFile(file, out->data(), size, &got, nullptr) && got == size);
  } else {
    SetLastError(ERROR_INVALID_DATA);
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

}  // namespace

// The new text replaces the playlist's file in one step (through a link to
// the file it names): a full device or a crash mid-write leaves the old
// playlist whole.
bool PlaylistWriteAsx(CPlaylist* playlist) {
  if (!playlist || !playlist->IsOwn() || playlist->IsTransient()) return true;
  std::string text = "<ASX version = \"3.0\">\n";
  char line[96];
  snprintf(line, sizeof line, "    <PARAM name = \"Last Entry\" value = \"%d\"/>\n", playlist->GetCurrentIndex());
  text += line;
  text += "    <PARAM name = \"Generator\" value = \"kestova\"/>\n";
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) text += entry_text(e->clip, "\n");
  text += "</ASX>\n";
  if (!kit::replace_file(playlist->GetPath(), text)) return false;
  // The hidden mark is the file's name's: set when it differs.
  const DWORD wanted = playlist->IsHidden() ? FILE_ATTRIBUTE_HIDDEN : 0;
  const DWORD now = GetFileAttributesW(playlist->GetPath());
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_HIDDEN) != wanted)
    SetFileAttributesW(playlist->GetPath(), wanted ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL);
  return true;
}

bool PlaylistAppendAsxEntry(CPlaylist* playlist) {
  if (!playlist || playlist->IsTransient() || playlist->GetCount() == 0) return true;
  std::string text;
  if (!read_whole(playlist->GetPath(), &text)) return false;
  const size_t tag = closing_tag(text);
  if (tag == std::string::npos) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // In the file's own line ends, on a line of its own before the tag.
  const char* eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  size_t at = tag;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) at--;
  std::string added = entry_text(playlist->GetClipAt(playlist->GetCount() - 1), eol);
  if (at > 0 && text[at - 1] != '\n') {
    added = eol + added;
    at = tag;
  }
  text.insert(at, added);
  return kit::replace_file(playlist->GetPath(), text);
}

namespace {

bool say_not_saved(HWND owner, CPlaylist* playlist) {
  const DWORD error = GetLastError();
  WCHAR text[600];
  swprintf(text, 600, L"The playlist %ls could not be saved%ls.", playlist->GetPath(),
           error == 112                   ? L": the device is full"
           : error == ERROR_ACCESS_DENIED ? L": it cannot be written"
           : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? L": the folder it is kept in, or the file it links to, does not exist"
           : error == ERROR_INVALID_DATA ? L": it is not a playlist this player can add to"
                                         : L"");
  MessageBoxW(owner, text, nullptr, MB_ICONERROR);
  return false;
}

}  // namespace

bool PlaylistSaveOrSay(HWND owner, CPlaylist* playlist) {
  return PlaylistWriteAsx(playlist) || say_not_saved(owner, playlist);
}

bool PlaylistSaveAddedOrSay(HWND owner, CPlaylist* playlist) {
  if (!playlist || playlist->IsOwn()) return PlaylistSaveOrSay(owner, playlist);
  return PlaylistAppendAsxEntry(playlist) || say_not_saved(owner, playlist);
}

void PlaylistReadAsxParams(CPlaylist* playlist) {
  if (!playlist) return;
  const DWORD attributes = playlist->IsHidden() ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  HANDLE file = CreateFileForMappingW(playlist->GetPath(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const DWORD size = GetFileSize(file, nullptr);
  HANDLE mapping = nullptr;
  const void* view = nullptr;
  if (size != INVALID_FILE_SIZE && size > 0) {
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  }
  if (view) {
    AsxParams params = ScanAsxParams(static_cast<const char*>(view), size);
    if (params.hasIndex) playlist->SetCurrentIndexUnchecked(params.index);
    if (params.own) playlist->SetOwn(1);
    UnmapViewOfFile(view);
  }
  if (mapping) CloseHandle(mapping);
  CloseHandle(file);
}

// ---- Entries through the platform's reader

PlaylistLoadResult PlaylistLoad(CPlaylist* playlist) {
  if (!playlist) return PLAYLIST_UNREADABLE;
  if (playlist->GetCount() > 0 || playlist->IsTransient()) return PLAYLIST_LOADED;
  std::vector<kit::dshow::AsxEntry> entries;
  kit::dshow::AsxReport report;
  const HRESULT hr = kit::dshow::AsxLoadFile(playlist->GetPath(), &entries, &report);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return PLAYLIST_MISSING;
  if (FAILED(hr)) return PLAYLIST_UNREADABLE;
  PlaylistReadAsxParams(playlist);
  for (const kit::dshow::AsxEntry& e : entries) {
    // Refused sources (a local file that is not there) are left out.
    if (e.refs.empty() || !playlist->AddEntry(e.refs[0].c_str())) continue;
    if (!e.title.empty()) playlist->GetClipAt(playlist->GetCount() - 1)->SetTitle(e.title.c_str());
  }
  playlist->SetSkipped(report.skipped);
  // Rewritten whole, a file that was not read whole would lose what was
  // skipped: entries are only ever added to it.
  if (report.skipped > 0) playlist->SetOwn(0);
  return PLAYLIST_LOADED;
}

bool PlaylistLoadEntries(CPlaylist* playlist) { return PlaylistLoad(playlist) == PLAYLIST_LOADED; }

bool PlaylistReload(CPlaylist* playlist) {
  if (!playlist) return false;
  // Each entry by its clip's path and how many times that path came before
  // it, so that a clip listed twice keeps its marks on the same copy.
  struct Marks {
    std::wstring path;
    int repeat;
    BYTE played, nowPlaying, current;
  };
  auto key_of = [](const CPlaylist* list, const CPlaylistEntry* entry) {
    int repeat = 0;
    for (const CPlaylistEntry* e = list->GetFirstEntry(); e != entry; e = e->next)
      if (wcscmp(e->clip->GetPath(), entry->clip->GetPath()) == 0) repeat++;
    return repeat;
  };
  std::vector<Marks> kept;
  int index = 0;
  for (const CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next, index++) {
    const BYTE current = index == playlist->GetCurrentIndex();
    if (e->played || e->nowPlaying || current)
      kept.push_back({e->clip->GetPath(), key_of(playlist, e), e->played, e->nowPlaying, current});
  }
  playlist->ClearEntries();
  const bool loaded = PlaylistLoadEntries(playlist);
  index = 0;
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next, index++) {
    const int repeat = key_of(playlist, e);
    for (const Marks& m : kept) {
      if (m.repeat != repeat || m.path != e->clip->GetPath()) continue;
      e->played = m.played;
      e->nowPlaying = m.nowPlaying;
      if (m.current) playlist->SetCurrentIndex(index);
    }
  }
  return loaded;
}

void PlaylistSaySkipped(HWND owner, CPlaylist* playlist) {
  if (!playlist || playlist->GetSkipped() == 0) return;
  playlist->SetSkipped(0);
  WCHAR text[600];
  swprintf(text, 600, L"Some entries of the playlist %ls could not be read and are not listed.", playlist->GetPath());
  MessageBoxW(owner, text, nullptr, MB_ICONWARNING);
}
