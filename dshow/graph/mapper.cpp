/*
 * Reads filter registrations and check-byte patterns out of HKEY_CLASSES_ROOT. Two small readers
 * turn a failed lookup into false or a fallback value, and the key lister turns it into an empty
 * list, so the nested walks skip missing data instead of stopping with an error. Choosing a source
 * opens the file, wraps it in a reader callback and passes that to the pattern search, which pulls
 * just the byte ranges the patterns name. CLSID_AsyncReader is the answer wherever nothing better
 * is found.
 */
#include "dshow/graph/mapper.h"

#include <cstdio>
#include <cstdlib>

#include "platform/wince/files.h"

namespace kit::dshow {

namespace {

// A key that cannot be opened gives an empty list, so callers can loop over the result without a
// check.
std::vector<std::wstring> subkeys(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> names;
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; i++) {
    WCHAR name[256];
    // The call takes the buffer's capacity here and overwrites it with the name's length, so it
    // must be set afresh for each key.
    DWORD chars = 256;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

// Leaves *out untouched on failure, so a caller's default stays in place. Only REG_SZ is accepted.
bool read_string(HKEY root, const std::wstring& path, const WCHAR* value, std::wstring* out) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  WCHAR buf[1024];
  // One character is held back from the size offered, because stored data may lack a terminator:
  // even a full read leaves index 1023 free for the zero written below.
  DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
  LONG rc = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  buf[size / sizeof(WCHAR)] = 0;
  *out = buf;
  return true;
}

// A missing key, a missing value and a value of another type all give the fallback.
DWORD read_dword(HKEY root, const std::wstring& path, const WCHAR* value, DWORD fallback) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  DWORD v = 0, size = sizeof v, type = 0;
  LONG rc = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(key);
  return (rc == ERROR_SUCCESS && type == REG_DWORD) ? v : fallback;
}

bool parse_guid(const std::wstring& text, GUID* out) { return SUCCEEDED(CLSIDFromString(text.c_str(), out)); }

int hex_value(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits into bytes; false on an odd count or a bad digit.
bool parse_hex(const std::wstring& text, std::vector<BYTE>* out) {
  // Empty text succeeds with no bytes, which is how an omitted mask gets through. After a failure
  // *out may hold the bytes decoded so far.
  out->clear();
  std::wstring digits;
  for (WCHAR c : text)
    if (c != ' ') digits.push_back(c);
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "4D" this is 4 * 16 + 13 = 77.
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

// One value: groups of offset,cb,mask,val. A malformed value never matches.
bool value_matches(const std::wstring& value, const byte_reader_t& read) {
  std::vector<std::wstring> fields;
  std::wstring field;
  for (WCHAR c : value) {
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  // The last field has no comma after it. An empty value thus yields one empty field and fails the
  // count check below.
  fields.push_back(field);
  if (fields.size() % 4 != 0) return false;
  for (size_t i = 0; i < fields.size(); i += 4) {
    wchar_t* end = nullptr;
    long long offset = wcstoll(fields[i].c_str(), &end, 10);
    if (end == fields[i].c_str()) return false;
    long cb = wcstol(fields[i + 1].c_str(), &end, 10);
    // The upper bound also limits the buffer allocated for a length that comes from the registry.
    if (end == fields[i + 1].c_str() || cb <= 0 || cb > 4096) return false;
    std::vector<BYTE> mask, val;
    if (!parse_hex(fields[i + 2], &mask) || !parse_hex(fields[i + 3], &val)) return false;
    if (val.size() != static_cast<size_t>(cb)) return false;
    // The mask may be left out, but one that is given must cover all cb bytes: "0,2,,4D5A"
    // compares two whole bytes at offset 0.
    if (!mask.empty() && mask.size() != static_cast<size_t>(cb)) return false;
    std::vector<BYTE> bytes(static_cast<size_t>(cb));
    if (!read(offset, cb, bytes.data())) return false;
    for (long j = 0; j < cb; j++) {
      BYTE m = mask.empty() ? 0xFF : mask[static_cast<size_t>(j)];
      // Both sides are masked, so bits of val outside the mask do not count: with mask F0, a byte
      // 4A matches val 47, as both give 40.
      if ((bytes[static_cast<size_t>(j)] & m) != (val[static_cast<size_t>(j)] & m)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<RegisteredFilter> registered_filters() {
  kit::registry_batch snapshot;  // one state of the registry for the whole list
  std::vector<RegisteredFilter> list;
  for (const std::wstring& text : subkeys(HKEY_CLASSES_ROOT, L"Filter")) {
    RegisteredFilter f;
    // A subkey whose name is not a GUID is passed over.
    if (!parse_guid(text, &f.clsid)) continue;
    std::wstring base = L"CLSID\\" + text;
    read_string(HKEY_CLASSES_ROOT, base, L"", &f.name);
    f.merit = read_dword(HKEY_CLASSES_ROOT, base, L"Merit", MERIT_NORMAL);
    for (const std::wstring& pinName : subkeys(HKEY_CLASSES_ROOT, base + L"\\Pins")) {
      RegisteredPin p;
      p.name = pinName;
      std::wstring pinKey = base + L"\\Pins\\" + pinName;
      // A pin without a Direction value counts as an input.
      p.output = read_dword(HKEY_CLASSES_ROOT, pinKey, L"Direction", 0) == 1;
      p.rendered = read_dword(HKEY_CLASSES_ROOT, pinKey, L"IsRendered", 0) != 0;
      for (const std::wstring& major : subkeys(HKEY_CLASSES_ROOT, pinKey + L"\\Types")) {
        GUID mj;
        if (!parse_guid(major, &mj)) continue;
        for (const std::wstring& minor : subkeys(HKEY_CLASSES_ROOT, pinKey + L"\\Types\\" + major)) {
          GUID mn;
          if (parse_guid(minor, &mn)) p.types.emplace_back(mj, mn);
        }
      }
      // The pin is kept even when it lists no types.
      f.pins.push_back(std::move(p));
    }
    list.push_back(std::move(f));
  }
  return list;
}

std::wstring registered_name(REFCLSID clsid) {
  // A GUID in braces takes 38 characters, and the terminator makes 39.
  WCHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::wstring name;
  read_string(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + text, L"", &name);
  return name;
}

// The outputs are written only on a match, and each may be null. When several patterns fit,
// registry enumeration order decides.
bool match_check_bytes(const byte_reader_t& read, GUID* major, GUID* subtype, CLSID* source) {
  kit::registry_batch snapshot;
  for (const std::wstring& majorText : subkeys(HKEY_CLASSES_ROOT, L"Media Type")) {
    GUID mj;
    if (!parse_guid(majorText, &mj)) continue;
    for (const std::wstring& minorText : subkeys(HKEY_CLASSES_ROOT, L"Media Type\\" + majorText)) {
      GUID mn;
      if (!parse_guid(minorText, &mn)) continue;
      std::wstring key = L"Media Type\\" + majorText + L"\\" + minorText;
      for (int n = 0; n < 100; n++) {
        WCHAR name[8];
        swprintf(name, 8, L"%d", n);
        std::wstring value;
        // Values must be numbered from 0 without gaps: with 0, 1 and 3 present, 3 is not reached.
        // A value that merely fails to match moves on to the next number.
        if (!read_string(HKEY_CLASSES_ROOT, key, name, &value)) break;
        if (!value_matches(value, read)) continue;
        if (major) *major = mj;
        if (subtype) *subtype = mn;
        if (source) {
          std::wstring text;
          // A type with no readable Source Filter still matches, with the default source.
          if (!read_string(HKEY_CLASSES_ROOT, key, L"Source Filter", &text) || !parse_guid(text, source))
            *source = CLSID_AsyncReader;
        }
        return true;
      }
    }
  }
  return false;
}

CLSID source_filter_for(LPCWSTR file) {
  CLSID source = CLSID_AsyncReader;
  std::string path;
  if (!kit::host_path(file, &path)) return source;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return source;
  // The callback borrows f, so the file must stay open until the search returns.
  byte_reader_t read = [f](LONGLONG offset, LONG length, BYTE* out) {
    // A negative offset counts back from the end: -128 lands 128 bytes before it.
    if (fseeko(f, offset, offset < 0 ? SEEK_END : SEEK_SET) != 0) return false;
    // Seeking past the end can succeed, so the short read is what reports missing bytes.
    return fread(out, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
  };
  CLSID found;
  // A failed search leaves found unset, hence the assignment.
  if (!match_check_bytes(read, nullptr, nullptr, &found)) found = CLSID_AsyncReader;
  fclose(f);
  return found;
}

}  // namespace kit::dshow
