// The playlist's ASX file: the player's own writer, its two parameters
// read over a mapped view, and the entries loaded through the platform's
// playlist reader (the one the playlist source uses).
#include "player/playlist.h"

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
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

namespace {

// The hidden mark is the file's name's: set when it differs.
void mark_hidden(CPlaylist* playlist) {
  const DWORD wanted = playlist->IsHidden() ? FILE_ATTRIBUTE_HIDDEN : 0;
  const DWORD now = GetFileAttributesW(playlist->GetPath());
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_HIDDEN) != wanted)
    SetFileAttributesW(playlist->GetPath(), wanted ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL);
}

std::string last_entry_param(int index) {
  char line[64];
  snprintf(line, sizeof line, "<PARAM name = \"Last Entry\" value = \"%d\"/>", index);
  return line;
}

// The player's own form, written whole where there is no file to write
// into (or no image of it): the new text replaces the file in one step
// (through a link to the file it names), so a full device or a crash
// mid-write leaves the old playlist whole. Later changes go into these
// bytes.
bool write_whole(CPlaylist* playlist) {
  std::string text = "<ASX version = \"3.0\">\n    " + last_entry_param(playlist->GetCurrentIndex()) + "\n";
  text += "    <PARAM name = \"Generator\" value = \"kestova\"/>\n";
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) text += entry_text(e->clip, "\n");
  text += "</ASX>\n";
  if (!kit::replace_file(playlist->GetPath(), text)) return false;
  mark_hidden(playlist);
  std::vector<kit::dshow::AsxEntry> now;
  PlaylistFileImage image;
  image.known =
      kit::dshow::asx_parse(text.data(), text.size(), &now) && now.size() == static_cast<size_t>(playlist->GetCount());
  image.bytes = text;
  image.listed.assign(now.size(), 1);
  int i = 0;
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) e->source = image.known ? i++ : -1;
  playlist->SetFileImage(image.known ? std::move(image) : PlaylistFileImage{});
  return true;
}

}  // namespace

bool PlaylistWriteAsx(CPlaylist* playlist) {
  if (!playlist || !playlist->IsOwn() || playlist->IsTransient()) return true;
  return PlaylistWriteInPlace(playlist);
}

namespace {

// ---- Writing in place

enum class Encoding { plain, utf8_mark, utf16le, utf16be };

Encoding encoding_of(const std::string& bytes) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return Encoding::utf8_mark;
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) return Encoding::utf16le;
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) return Encoding::utf16be;
  return Encoding::plain;
}

// The reader's text (UTF-8 for a file in UTF-16) back in the file's
// encoding; false for text that is not UTF-8 where UTF-16 is wanted.
bool encode(const std::string& text, Encoding encoding, std::string* out) {
  if (encoding == Encoding::plain || encoding == Encoding::utf8_mark) {
    *out = encoding == Encoding::plain ? text : "\xEF\xBB\xBF" + text;
    return true;
  }
  const bool le = encoding == Encoding::utf16le;
  *out = le ? "\xFF\xFE" : "\xFE\xFF";
  auto put = [&](uint32_t unit) {
    const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
    out->push_back(le ? lo : hi);
    out->push_back(le ? hi : lo);
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80                ? 0
                      : c >= 0xC2 && c < 0xE0 ? 1
                      : c >= 0xE0 && c < 0xF0 ? 2
                      : c >= 0xF0 && c < 0xF5 ? 3
                                              : -1;
    if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) return false;
    uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
      const auto d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      v = v << 6 | (d & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (v >= 0x10000) {
      put(0xD800 + ((v - 0x10000) >> 10));
      put(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      put(v);
    }
  }
  return true;
}

// An added entry's href with the characters markup gives a meaning escaped
// (the reader takes them back).
std::string escaped(const std::string& href) {
  std::string out;
  for (char c : href) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string added_entry_text(const CMediaClip* clip, const char* eol) {
  return std::string("    <ENTRY>") + eol + "        <REF href=\"" + escaped(href_of(clip)) + "\"/>" + eol +
         "    </ENTRY>" + eol;
}

// The bytes an entry takes when it moves or goes: its whole lines when it
// has them to itself (indent and line end with it), else its element.
struct Slot {
  size_t from, to;
};

Slot slot_of(const std::string& text, const kit::dshow::AsxEntry& entry) {
  size_t from = entry.begin, to = entry.end;
  while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t')) from--;
  while (to < text.size() && (text[to] == ' ' || text[to] == '\t')) to++;
  const bool lineStart = from == 0 || text[from - 1] == '\n';
  const bool crlf = to + 1 < text.size() && text[to] == '\r' && text[to + 1] == '\n';
  const bool lineEnd = to == text.size() || text[to] == '\n' || crlf;
  if (!lineStart || !lineEnd) return {entry.begin, entry.end};
  return {from, to == text.size() ? to : to + (crlf ? 2 : 1)};
}

// The entries of the list by the file's entry each follows: a kept entry
// with those added after it; the first group's `kept` is null when entries
// were added before every kept one.
struct Group {
  CPlaylistEntry* kept = nullptr;
  std::vector<CPlaylistEntry*> added;
};

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Where an added entry goes when no kept entry is left: on a line of its
// own before the closing tag. npos when there is no closing tag.
size_t insertion_point(const std::string& text, bool* needsEol) {
  const size_t tag = closing_tag(text);
  if (tag == std::string::npos) return tag;
  size_t at = tag;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) at--;
  *needsEol = at > 0 && text[at - 1] != '\n';
  return *needsEol ? tag : at;
}

// Where the opening <ASX> tag ends (past its ">"), after the comments and
// declarations before it; npos when the first element is another.
size_t opening_tag_end(const std::string& text) {
  size_t at = text.find('<');
  while (at != std::string::npos) {
    const char* p = text.c_str() + at;
    if (strncmp(p, "<!--", 4) == 0 || strncmp(p, "<?", 2) == 0) {
      const size_t close = text.find(p[1] == '!' ? "-->" : "?>", at + 2);
      if (close == std::string::npos) return close;
      at = text.find('<', close);
      continue;
    }
    if (strncasecmp(p, "<ASX", 4) != 0 || isalnum(static_cast<unsigned char>(p[4]))) return std::string::npos;
    char quote = 0;
    for (size_t i = at + 4; i < text.size(); i++) {
      if (quote) {
        if (text[i] == quote) quote = 0;
      } else if (text[i] == '"' || text[i] == '\'') {
        quote = text[i];
      } else if (text[i] == '>') {
        return i + 1;
      }
    }
    return std::string::npos;
  }
  return std::string::npos;
}

// The list's index in its own file: the "Last Entry" value the scan reads,
// changed where it stands, or the parameter in the player's form after the
// opening tag (on a line of its own when the tag ends its line).
bool put_last_entry(std::string* text, int index, const char* eol) {
  const AsxParams params = ScanAsxParams(text->data(), text->size());
  if (params.hasIndex && params.indexEnd > params.indexBegin) {
    text->replace(params.indexBegin, params.indexEnd - params.indexBegin, std::to_string(index));
    return true;
  }
  const size_t open = opening_tag_end(*text);
  if (open == std::string::npos) return false;
  const size_t n = strlen(eol);
  if (text->compare(open, n, eol) == 0) text->insert(open + n, "    " + last_entry_param(index) + eol);
  else text->insert(open, last_entry_param(index));
  return true;
}

}  // namespace

bool PlaylistWriteInPlace(CPlaylist* playlist) {
  if (!playlist || playlist->IsTransient()) return true;
  const bool own = playlist->IsOwn();
  const PlaylistFileImage& image = playlist->GetFileImage();
  std::string bytes;
  if (!read_whole(playlist->GetPath(), &bytes)) {
    // Not there (any more): the list is all there is of it.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    playlist->SetOwn(1);
    return write_whole(playlist);
  }
  // A list of the player's own never read from its file (or read while it
  // changed) is the file, as it always was.
  if (!image.known) return own ? write_whole(playlist) : fail(ERROR_INVALID_DATA);
  if (bytes != image.bytes) return fail(kPlaylistChangedElsewhere);
  const Encoding encoding = encoding_of(bytes);
  std::string text = kit::dshow::asx_text(bytes.data(), bytes.size());
  std::string check;
  if (!encode(text, encoding, &check) || check != bytes) return fail(kPlaylistNotKept);
  const char* eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (own && !put_last_entry(&text, playlist->GetCurrentIndex(), eol)) return fail(ERROR_INVALID_DATA);
  std::vector<kit::dshow::AsxEntry> parsed;
  if (!kit::dshow::asx_parse(text.data(), text.size(), &parsed)) return fail(ERROR_INVALID_DATA);
  if (parsed.size() != image.listed.size()) return fail(kPlaylistChangedElsewhere);

  std::vector<Group> groups(1);
  std::vector<BYTE> kept(parsed.size());
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) {
    if (e->source < 0) {
      groups.back().added.push_back(e);
      continue;
    }
    const auto k = static_cast<size_t>(e->source);
    if (k >= parsed.size() || !image.listed[k] || kept[k]) return fail(kPlaylistNotKept);
    kept[k] = 1;
    if (groups.back().kept || !groups.back().added.empty()) groups.emplace_back();
    groups.back().kept = e;
  }
  // An entry the list took, kept or deleted, must be one that can move on
  // its own.
  for (size_t k = 0; k < parsed.size(); k++)
    if (image.listed[k] && parsed[k].end == 0) return fail(kPlaylistNotKept);

  std::string out;
  // Where each entry element of the new text begins, and the list's entry
  // it is (null for the file's entries the list does not hold).
  std::vector<std::pair<size_t, CPlaylistEntry*>> marks;
  auto put_added = [&](std::string* into, size_t at, CPlaylistEntry* e) {
    // The player's own files hold its own form, as written whole.
    std::string added = own ? entry_text(e->clip, eol) : added_entry_text(e->clip, eol);
    if (at > 0 && (*into)[at - 1] != '\n') added = eol + added;
    marks.emplace_back(at + added.find('<'), e);
    into->insert(at, added);
    return added.size();
  };
  auto put_slot = [&](size_t k, CPlaylistEntry* e) {
    const Slot slot = slot_of(text, parsed[k]);
    marks.emplace_back(out.size() + (parsed[k].begin - slot.from), e);
    out.append(text, slot.from, slot.to - slot.from);
  };
  size_t pos = 0, group = groups[0].kept ? 0 : 1;
  for (size_t k = 0; k < parsed.size(); k++) {
    if (parsed[k].end == 0) continue;  // stays in the text around
    const Slot slot = slot_of(text, parsed[k]);
    out.append(text, pos, slot.from - pos);
    pos = slot.to;
    if (!image.listed[k]) {
      put_slot(k, nullptr);
    } else if (kept[k]) {
      if (group == 1 && !groups[0].kept)  // those added before every kept entry
        for (CPlaylistEntry* e : groups[0].added) put_added(&out, out.size(), e);
      const Group& g = groups[group++];
      put_slot(static_cast<size_t>(g.kept->source), g.kept);
      for (CPlaylistEntry* e : g.added) put_added(&out, out.size(), e);
    }
  }
  out.append(text, pos, std::string::npos);
  if (group <= 1 && !groups[0].added.empty() && !groups[0].kept) {
    bool needsEol = false;
    size_t at = insertion_point(out, &needsEol);
    if (at == std::string::npos) return fail(ERROR_INVALID_DATA);
    for (CPlaylistEntry* e : groups[0].added) at += put_added(&out, at, e);
  }

  std::string written;
  if (!encode(out, encoding, &written)) return fail(kPlaylistNotKept);
  if (written != bytes && !kit::replace_file(playlist->GetPath(), written)) return false;
  if (own) mark_hidden(playlist);
  if (written == bytes) return true;
  // The new image: each entry of the new text is the list's entry that
  // was put there.
  std::vector<kit::dshow::AsxEntry> now;
  PlaylistFileImage next;
  next.known = kit::dshow::asx_parse(out.data(), out.size(), &now);
  next.bytes = written;
  next.listed.assign(now.size(), 0);
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) e->source = -1;
  size_t matched = 0;
  for (size_t i = 0; i < now.size(); i++) {
    for (const auto& [at, entry] : marks) {
      if (at != now[i].begin || !entry) continue;
      entry->source = static_cast<int>(i);
      next.listed[i] = 1;
      matched++;
    }
  }
  if (matched != static_cast<size_t>(playlist->GetCount())) next.known = false;
  playlist->SetFileImage(std::move(next));
  return true;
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
           : error == ERROR_INVALID_DATA        ? L": it is not a playlist this player can change"
           : error == kPlaylistChangedElsewhere ? L": another program changed it since it was read"
           : error == kPlaylistNotKept          ? L": it cannot be changed without losing part of what it holds"
                                                : L"");
  MessageBoxW(owner, text, nullptr, MB_ICONERROR);
  return false;
}

}  // namespace

bool PlaylistSaveOrSay(HWND owner, CPlaylist* playlist) {
  return PlaylistWriteInPlace(playlist) || say_not_saved(owner, playlist);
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
  // The bytes the entries came from, for changes written into them: the
  // same parse must find the same entries (else the file changed between
  // the two reads and nothing will be written to it).
  PlaylistFileImage image;
  std::vector<kit::dshow::AsxEntry> spans;
  if (read_whole(playlist->GetPath(), &image.bytes)) {
    const std::string text = kit::dshow::asx_text(image.bytes.data(), image.bytes.size());
    image.known = kit::dshow::asx_parse(text.data(), text.size(), &spans) && spans.size() == entries.size();
    for (size_t i = 0; image.known && i < spans.size(); i++) image.known = spans[i].title == entries[i].title;
  }
  image.listed.assign(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); i++) {
    const kit::dshow::AsxEntry& e = entries[i];
    // Refused sources (a local file that is not there) are left out.
    if (e.refs.empty() || !playlist->AddEntry(e.refs[0].c_str())) continue;
    CPlaylistEntry* added = playlist->GetEntryAt(playlist->GetCount() - 1);
    if (!e.title.empty()) added->clip->SetTitle(e.title.c_str());
    added->source = static_cast<int>(i);
    image.listed[i] = 1;
  }
  if (!image.known) image = PlaylistFileImage{};
  playlist->SetFileImage(std::move(image));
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
