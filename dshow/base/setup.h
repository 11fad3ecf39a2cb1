// Filter registration data and AMovieDllRegisterServer2, which writes it
// (and the COM server keys) for every template of the module.
//
// Registry layout written (and read by the graph manager):
//   HKCR\CLSID\{clsid}                   default = filter name, "Merit" (DWORD)
//   HKCR\CLSID\{clsid}\InprocServer32    default = library path, "ThreadingModel" = "Both"
//   HKCR\CLSID\{clsid}\Pins\<pin name>   "Direction" (0 input, 1 output), "IsRendered",
//                                        "AllowedZero", "AllowedMany" (DWORD),
//                                        "ConnectsToFilter", "ConnectsToPin" (text)
//   HKCR\CLSID\{clsid}\Pins\<pin>\Types\{major}\{minor}   one key per media type
//   HKCR\Filter\{clsid}                  default = filter name (the filter list)
#pragma once

#include "dshow/base/unknown.h"

struct AMOVIESETUP_MEDIATYPE {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

typedef AMOVIESETUP_MEDIATYPE REGPINTYPES;
typedef AMOVIESETUP_PIN REGFILTERPINS;

// Registers (TRUE) or removes (FALSE) every template of g_Templates.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
HRESULT AMovieDllRegisterServer();
HRESULT AMovieDllUnregisterServer();

// Writes or removes one filter's data and COM keys; `path` is the library
// that serves it (nullptr: the library holding this code).
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* filter, BOOL bRegister, const WCHAR* path = nullptr);
