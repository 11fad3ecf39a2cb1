/*
 * Loads an ASX playlist from disk and serves its entries through the DirectShow playlist
 * interfaces. Load hands the path to AsxLoadFile, which reads and parses the file and resolves
 * relative sources; the result replaces m_entries under m_lock. Callers then ask for the item
 * count and fetch items by index, each a separately reference-counted object with its own copy of
 * the entry. An item therefore stays valid after another Load or after the filter is gone.
 */
#include "host/builtin/asxsource.h"

#include <cerrno>
#include <cstdio>

#include "platform/wince/files.h"
#include "platform/wince/wince.h"

namespace kit::dshow {

namespace {

// One entry's sources.
class PlayListItem : public IAMPlayListItem {
 public:
  explicit PlayListItem(AsxEntry entry) : m_entry(std::move(entry)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAMPlayListItem) {
      *ppv = static_cast<IAMPlayListItem*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG Release() override {
    // The count is kept in a local because m_refs no longer exists after the delete.
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT GetFlags(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }
  HRESULT GetSourceCount(DWORD* sources) override {
    if (!sources) return E_POINTER;
    *sources = static_cast<DWORD>(m_entry.refs.size());
    return S_OK;
  }
  // The caller owns the returned string and frees it with SysFreeString. On failure the pointer is
  // left null.
  HRESULT GetSourceURL(DWORD source, BSTR* url) override {
    if (!url) return E_POINTER;
    *url = nullptr;
    if (source >= m_entry.refs.size()) return E_INVALIDARG;
    *url = SysAllocString(m_entry.refs[source].c_str());
    return *url ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetSourceStart(DWORD source, REFERENCE_TIME* start) override { return Zero(source, start); }
  HRESULT GetSourceDuration(DWORD source, REFERENCE_TIME* duration) override { return Zero(source, duration); }
  HRESULT GetSourceStartMarker(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSourceEndMarker(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSourceStartMarkerName(DWORD, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetSourceEndMarkerName(DWORD, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetLinkURL(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetScanDuration(DWORD source, REFERENCE_TIME* duration) override { return Zero(source, duration); }

 private:
  // Private, so outside code cannot delete an item directly or put one on the stack; Release is
  // the way to end it.
  virtual ~PlayListItem() = default;
  // No start, duration or scan limits: the whole clip plays.
  HRESULT Zero(DWORD source, REFERENCE_TIME* out) {
    if (!out) return E_POINTER;
    if (source >= m_entry.refs.size()) return E_INVALIDARG;
    *out = 0;
    return S_OK;
  }
  AsxEntry m_entry;
  // Starts at 1: that reference belongs to whoever created the item.
  LONG m_refs = 1;
};

// "clips\a.mp3" counts as relative; anything with "://" or a leading slash of either kind does
// not, nor does an empty string.
bool is_relative(const std::wstring& url) {
  return url.find(L"://") == std::wstring::npos && !url.empty() && url[0] != L'\\' && url[0] != L'/';
}

}  // namespace

AsxSource::AsxSource(LPUNKNOWN outer, HRESULT*)
    : CBaseFilter(L"ASX Playlist Source", outer, &m_lock, CLSID_AsxSource) {}

CUnknown* AsxSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new AsxSource(outer, phr); }

HRESULT AsxSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  if (riid == IID_IAMPlayList) return GetInterface(static_cast<IAMPlayList*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Takes no lock and touches only its arguments, so it works without a filter. Entries are cleared
// first, so a file that cannot be opened or read leaves the list empty.
HRESULT AsxLoadFile(LPCWSTR file, std::vector<AsxEntry>* entries, AsxReport* report) {
  entries->clear();
  std::string path;
  if (!file || !kit::host_path(file, &path)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  // Reading stops at the parser's own size limit; a longer file is cut there, not refused.
  std::vector<char> data(kAsxMaxBytes);
  size_t got = fread(data.data(), 1, data.size(), f);
  // Must be asked before fclose, after which the stream may not be used. A short read alone is no
  // error, as most playlists are smaller than the buffer.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (!asx_parse(data.data(), got, entries, report)) return VFW_E_INVALID_FILE_FORMAT;
  // Relative sources lie beside the playlist.
  std::wstring name = file;
  size_t slash = name.find_last_of(L"\\/");
  // The slash is kept, so "\Music\list.asx" and "a.mp3" join to "\Music\a.mp3". A name without a
  // slash gives an empty folder and leaves the sources unchanged.
  std::wstring folder = slash == std::wstring::npos ? L"" : name.substr(0, slash + 1);
  for (AsxEntry& e : *entries)
    for (std::wstring& url : e.refs)
      if (is_relative(url)) url = folder + url;
  return S_OK;
}

HRESULT AsxSource::Load(LPCOLESTR file, const AM_MEDIA_TYPE*) {
  if (!file) return E_POINTER;
  CAutoLock lock(&m_lock);
  // Parsed into a local list, so a failed load keeps the previous file name and entries together.
  std::vector<AsxEntry> entries;
  const HRESULT hr = AsxLoadFile(file, &entries, nullptr);
  if (FAILED(hr)) return hr;
  m_file = file;
  m_entries = std::move(entries);
  return S_OK;
}

// Fails with E_FAIL until a Load has succeeded. The name is a copy that the caller frees with
// CoTaskMemFree; mt is optional.
HRESULT AsxSource::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock lock(&m_lock);
  *file = nullptr;
  if (m_file.empty()) return E_FAIL;
  // One more character for the terminator, which the copy from c_str() includes.
  size_t bytes = (m_file.size() + 1) * sizeof(WCHAR);
  *file = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*file) return E_OUTOFMEMORY;
  std::memcpy(*file, m_file.c_str(), bytes);
  if (mt) {
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = MEDIASUBTYPE_Asx;
  }
  return S_OK;
}

HRESULT AsxSource::GetFlags(DWORD* flags) {
  if (!flags) return E_POINTER;
  *flags = 0;
  return S_OK;
}

HRESULT AsxSource::GetItemCount(DWORD* items) {
  if (!items) return E_POINTER;
  CAutoLock lock(&m_lock);
  *items = static_cast<DWORD>(m_entries.size());
  return S_OK;
}

// The index counts from zero. The new item's first reference passes to the caller, so there is no
// AddRef here.
HRESULT AsxSource::GetItem(DWORD index, IAMPlayListItem** item) {
  if (!item) return E_POINTER;
  CAutoLock lock(&m_lock);
  *item = nullptr;
  if (index >= m_entries.size()) return E_INVALIDARG;
  *item = new (std::nothrow) PlayListItem(m_entries[index]);
  return *item ? S_OK : E_OUTOFMEMORY;
}

// The end is an inclusive index: three entries give 0 to 2. An empty list reports 0, since size()
// - 1 would wrap around.
HRESULT AsxSource::GetRepeatInfo(DWORD* count, DWORD* start, DWORD* end) {
  if (!count || !start || !end) return E_POINTER;
  CAutoLock lock(&m_lock);
  // The list plays once, from the first entry to the last.
  *count = 1;
  *start = 0;
  *end = m_entries.empty() ? 0 : static_cast<DWORD>(m_entries.size() - 1);
  return S_OK;
}

}  // namespace kit::dshow
