// The playlist's ASX file: the player's own writer, its two parameters
// read over a mapped view, and the entries loaded through the platform's
// playlist parser in a private graph.
#include "player/playlist.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dshow/playback.h"
#include "dshow/strmif.h"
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
  for (CPlaylistEntry* e = playlist->GetFirstEntry(); e; e = e->next) {
    text += "    <ENTRY>\n";
    text += "        <REF href=\"" + href_of(e->clip) + "\"/>\n";
    text += "    </ENTRY>\n";
  }
  text += "</ASX>\n";
  if (!kit::replace_file(playlist->GetPath(), text)) return false;
  // The hidden mark is the file's name's: set when it differs.
  const DWORD wanted = playlist->IsHidden() ? FILE_ATTRIBUTE_HIDDEN : 0;
  const DWORD now = GetFileAttributesW(playlist->GetPath());
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_HIDDEN) != wanted)
    SetFileAttributesW(playlist->GetPath(), wanted ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL);
  return true;
}

bool PlaylistSaveOrSay(HWND owner, CPlaylist* playlist) {
  if (PlaylistWriteAsx(playlist)) return true;
  const DWORD error = GetLastError();
  WCHAR text[600];
  swprintf(text, 600, L"The playlist %ls could not be saved%ls.", playlist->GetPath(),
           error == 112                   ? L": the device is full"
           : error == ERROR_ACCESS_DENIED ? L": it cannot be written"
                                          : L"");
  MessageBoxW(owner, text, nullptr, MB_ICONERROR);
  return false;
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
