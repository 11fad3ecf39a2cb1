// The platform's playlist source: RenderFile of an ASX file puts it in the
// graph (by the file's first bytes: "<ASX", or a byte-order mark, an XML
// declaration, a comment or a blank line before it); it has no pins and answers
// IAMPlayList with the file's entries, each source's URL resolved against
// the playlist's folder when it is relative.
#pragma once

#include <string>
#include <vector>

#include "dshow/base/filter.h"
#include "host/builtin/asx.h"
#include "dshow/playback.h"

namespace kit::dshow {

class AsxSource : public CBaseFilter, public IFileSourceFilter, public IAMPlayList {
 public:
  AsxSource(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  // IFileSourceFilter: reads and parses the whole file (at most
  // kAsxMaxBytes); VFW_E_INVALID_FILE_FORMAT when it is no ASX document.
  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;

  // IAMPlayList
  HRESULT GetFlags(DWORD* flags) override;
  HRESULT GetItemCount(DWORD* items) override;
  HRESULT GetItem(DWORD index, IAMPlayListItem** item) override;
  HRESULT GetNamedEvent(WCHAR*, DWORD, IAMPlayListItem**, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetRepeatInfo(DWORD* count, DWORD* start, DWORD* end) override;

 private:
  CCritSec m_lock;
  std::wstring m_file;
  std::vector<AsxEntry> m_entries;
};

// Reads and parses a playlist file (at most kAsxMaxBytes), each relative
// source resolved against the file's folder. S_OK;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such file,
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) when it cannot be read,
// VFW_E_INVALID_FILE_FORMAT when it is no ASX document. The one reader of
// ASX files: the source's Load and the player's playlists.
HRESULT AsxLoadFile(LPCWSTR file, std::vector<AsxEntry>* entries, AsxReport* report);

KIT_GUID(CLSID_AsxSource, 0x2b6e0d84, 0x5f31, 0x4a9c, 0x8d, 0x42, 0x71, 0x0e, 0x93, 0xc5, 0x6a, 0x1f);
KIT_GUID(MEDIASUBTYPE_Asx, 0x2b6e0d85, 0x5f31, 0x4a9c, 0x8d, 0x42, 0x71, 0x0e, 0x93, 0xc5, 0x6a, 0x1f);

}  // namespace kit::dshow
