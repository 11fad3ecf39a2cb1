// The filter data that registration wrote (see base/setup.h for the
// layout), and the "Media Type" check bytes that name a file's subtype.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dshow/strmif.h"

namespace kit::dshow {

struct RegisteredPin {
  std::wstring name;
  bool output = false;
  bool rendered = false;
  std::vector<std::pair<GUID, GUID>> types;  // major, minor
};

struct RegisteredFilter {
  CLSID clsid;
  std::wstring name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// Every filter listed under HKCR\Filter.
std::vector<RegisteredFilter> registered_filters();
// The registered name of a class ("" when unknown).
std::wstring registered_name(REFCLSID clsid);

// Reads `length` bytes at `offset` from the start of the file (negative:
// from its end); false when they are not all there.
typedef std::function<bool(LONGLONG offset, LONG length, BYTE* out)> byte_reader_t;

// Looks the file's first bytes up under HKCR\Media Type\{major}\{subtype}:
// each numbered value holds "offset,cb,mask,val" groups that must all
// match; the first value that matches names the type and, with its
// "Source Filter" value, the source. False when none matches.
bool match_check_bytes(const byte_reader_t& read, GUID* major, GUID* subtype, CLSID* source);

// The source filter for a file: its check bytes' "Source Filter", else
// the asynchronous file source.
CLSID source_filter_for(LPCWSTR file);

}  // namespace kit::dshow
