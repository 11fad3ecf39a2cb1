// The playlist's ASX file: the player's own writer, the scan of its two
// parameters over a mapped view, and the entries loaded through the
// platform's playlist parser in a private graph.
#include "player/playlist.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dshow/playback.h"
#include "platform/dshow/strmif.h"
#include "platform/wince/files.h"

// ---- Writing

namespace {

constexpr size_t kMaxHref = 259;  // bytes of one href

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

}  // namespace

bool PlaylistWriteAsx(CPlaylist* playlist) {
  if (!playlist || !playlist->IsOwn() || playlist->IsTransient()) return true;
  const DWORD attributes = playlist->IsHidden() ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  HANDLE file = CreateFileW(playlist->GetPath(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The stand-in's CreateFileW takes no attributes: set them on the new file.
  SetFileAttributesW(playlist->GetPath(), attributes);

  std::string text = "<ASX version = \"3.0\">\n";
  char line[96];
  snprintf(line, sizeof line, "    <PARAM name = \"Last Entry\" value = \"%d\"/>\n", playlist->GetCurrentIndex());
  text += line;
  text += "    <PARAM name = \"Generator\" value = \"kestova\"/>\n";
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) {
    text += "    <ENTRY>\n";
    text += "        <REF href=\"" + href_of(e->clip) + "\"/>\n";
    text += "    </ENTRY>\n";
  }
  text += "</ASX>\n";

  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  CloseHandle(file);
  return ok;
}

// ---- The parameter scan

namespace {

// A bounded cursor over the mapped bytes.
struct Cursor {
  const char* p;
  const char* end;
  bool at_end() const { return p >= end; }
  bool is_space() const {
    return !at_end() && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f');
  }
  void skip_space() {
    while (is_space()) p++;
  }
  // Steps over `word` (any case) when it follows; true when it did.
  bool skip_word(const char* word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(end - p) < n || strncasecmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }
  void skip_quote() {
    if (!at_end() && *p == '"') p++;
  }
};

// The first occurrence of `word` (any case), or nullptr.
const char* find_word(const char* data, const char* end, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = data; static_cast<size_t>(end - p) >= n; p++)
    if (strncasecmp(p, word, n) == 0) return p;
  return nullptr;
}

enum class Step { ok, end, refused };

// After a keyword: a quote, white space, an optional VALUE, white space, the
// "=" and white space, and one optional quote.
Step skip_to_value(Cursor& c) {
  c.skip_quote();
  c.skip_space();
  c.skip_word("VALUE");
  c.skip_space();
  if (c.at_end()) return Step::end;
  if (*c.p != '=') return Step::refused;
  c.p++;
  c.skip_space();
  c.skip_quote();
  return Step::ok;
}

}  // namespace

AsxParams ScanAsxParams(const char* data, size_t size) {
  AsxParams out;
  if (!data) return out;
  const char* end = data + size;
  const char* last = find_word(data, end, "LAST ENTRY");
  if (!last) return out;
  Cursor c{last + strlen("LAST ENTRY"), end};
  Step step = skip_to_value(c);
  if (step == Step::refused) return out;
  if (step == Step::ok) {
    c.skip_space();
    bool negative = false;
    if (!c.at_end() && (*c.p == '-' || *c.p == '+')) negative = *c.p++ == '-';
    if (c.at_end()) {
      step = Step::end;
    } else if (*c.p >= '0' && *c.p <= '9') {
      // Stored unchecked, but held within 32 bits.
      long long value = 0;
      while (!c.at_end() && *c.p >= '0' && *c.p <= '9') {
        if (value < 0x80000000LL) value = value * 10 + (*c.p - '0');
        c.p++;
      }
      if (negative) value = -value;
      if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
      if (value < -0x80000000LL) value = -0x80000000LL;
      out.hasIndex = true;
      out.index = static_cast<int>(value);
      if (c.at_end()) step = Step::end;
    }
  }
  if (step == Step::end) {
    if (!out.hasIndex) {
      out.hasIndex = true;  // the file ends before its number
      out.index = -1;
    }
    return out;
  }
  const char* generator = find_word(data, end, "GENERATOR");
  if (!generator) return out;
  Cursor g{generator + strlen("GENERATOR"), end};
  if (skip_to_value(g) != Step::ok) return out;
  out.own = g.skip_word("KESTOVA");
  return out;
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

// ---- Entries through the platform's parser

bool PlaylistLoadEntries(CPlaylist* playlist) {
  if (!playlist) return false;
  if (playlist->GetCount() > 0 || playlist->IsTransient()) return true;
  PlaylistReadAsxParams(playlist);

  IGraphBuilder* graph = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))) ||
      !graph)
    return false;
  bool ok = false;
  IAMPlayList* list = nullptr;
  if (SUCCEEDED(graph->RenderFile(playlist->GetPath(), nullptr))) {
    IEnumFilters* filters = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&filters)) && filters) {
      IBaseFilter* filter = nullptr;
      ULONG got = 0;
      while (!list && filters->Next(1, &filter, &got) == S_OK) {
        if (FAILED(filter->QueryInterface(IID_IAMPlayList, reinterpret_cast<void**>(&list)))) list = nullptr;
        filter->Release();
      }
      filters->Release();
    }
  }
  if (list) {
    DWORD count = 0;
    HRESULT hr = list->GetItemCount(&count);
    // A failed item is skipped; the load fails on the count or the last item.
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; i++) {
      IAMPlayListItem* item = nullptr;
      HRESULT itemResult = list->GetItem(i, &item);
      if (SUCCEEDED(itemResult) && item) {
        BSTR url = nullptr;
        itemResult = item->GetSourceURL(0, &url);
        if (SUCCEEDED(itemResult) && url) playlist->AddEntry(url);  // refused URLs are skipped
        if (url) SysFreeString(url);
        item->Release();
      }
      if (i + 1 == count) hr = itemResult;
    }
    ok = SUCCEEDED(hr);
    list->Release();
  }
  graph->Release();
  return ok;
}
