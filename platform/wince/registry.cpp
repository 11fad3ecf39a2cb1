// The registry: an in-memory tree with the platform's calls, kept in one
// plain-text file (KIT_REGISTRY, default $XDG_CONFIG_HOME/mediakit.reg or
// ~/.config/mediakit.reg). Every change is written at once (inside a batch:
// once, at its end), only when the text differs from the file's, and the file
// is read again when another process changed it, so processes share it.
//
// The file:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Some\Key]
//   "Name"=dword:0000002a
//   "Text"=sz:"with \"escapes\"\n"
//   @=sz:"the key's default value"
//   "List"=multi:"one","two"
//   "Path"=expand:"%HOME%"
//   "Blob"=hex(3):01,02,ff
// Names and strings are UTF-8 with \\ \" \n \r \t escapes; other types and
// data that text would not keep exactly use hex(type). Comment lines (;) and
// lines this reader cannot take are kept and written back where they were:
// before the value they preceded, at the end of their key, at the top, or,
// in a section of no key this registry has, with that section at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "files.h"
#include "kernel.h"

struct kit_hkey {
  int root;  // 0 classes root, 1 current user, 2 local machine
  std::vector<std::wstring> path;
};

namespace kit::kernel {
namespace {

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A line of the file that is no value of the tree, kept in its place.
struct KeptLine {
  std::string text;
  bool beforeValue;  // before the value named `before`, else at the key's end
  std::wstring before;
};

struct Key {
  std::wstring name;
  std::vector<std::unique_ptr<Key>> keys;
  std::vector<Value> values;
  std::vector<KeptLine> kept;
  Key* find(const std::wstring& n) {
    for (auto& k : keys)
      if (_wcsicmp(k->name.c_str(), n.c_str()) == 0) return k.get();
    return nullptr;
  }
  Value* value(const std::wstring& n) {
    for (auto& v : values)
      if (_wcsicmp(v.name.c_str(), n.c_str()) == 0) return &v;
    return nullptr;
  }
};

const wchar_t* const kRootNames[3] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE"};

struct Registry {
  std::recursive_mutex lock;
  Key roots[3];
  std::vector<std::string> head;     // kept lines before the first section
  std::vector<std::string> foreign;  // sections of no key this tree has, as they were
  bool loaded = false;
  std::string path;     // file in use
  struct stat seen {};  // the file as last loaded or written
  bool seenValid = false;
  std::string written;    // the tree's text as last loaded or written
  int batch = 0;          // open registry_batch_begin calls
  bool dirty = false;     // changes held back by a batch
  bool snapshot = false;  // the file was looked at in this batch: not again
  std::set<kit_hkey*> open;
};

Registry& reg() {
  static Registry& r = *new Registry;  // outlives threads still running at exit
  return r;
}

std::string default_path() {
  const char* env = getenv("KIT_REGISTRY");
  if (env && *env) return env;
  std::string dir;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  if (xdg && *xdg) dir = xdg;
  else if (home && *home) dir = std::string(home) + "/.config";
  else return "";
  return dir + "/mediakit.reg";
}

void clear_tree(Registry& r) {
  for (auto& k : r.roots) {
    k.keys.clear();
    k.values.clear();
    k.kept.clear();
  }
  r.head.clear();
  r.foreign.clear();
}

// ---- Text form

std::string quote(const std::wstring& s) {
  std::string u = narrow(s.c_str(), s.size()), out = "\"";
  for (char c : u) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted string at line[i]; false when malformed.
bool unquote(const std::string& line, size_t& i, std::wstring* out) {
  if (i >= line.size() || line[i] != '"') return false;
  std::string u;
  for (i++; i < line.size(); i++) {
    char c = line[i];
    if (c == '"') {
      i++;
      *out = widen(u.c_str(), u.size());
      return true;
    }
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      u += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      u += c;
    }
  }
  return false;
}

std::vector<BYTE> bytes_of(const std::vector<std::wstring>& strings, bool multi) {
  std::vector<BYTE> b;
  auto put = [&](const std::wstring& s) {
    const BYTE* p = (const BYTE*)s.c_str();
    b.insert(b.end(), p, p + (s.size() + 1) * sizeof(WCHAR));
  };
  for (auto& s : strings) put(s);
  if (multi) put(L"");
  return b;
}

// The strings of REG_SZ / REG_MULTI_SZ data, when they give back the bytes exactly.
bool strings_of(const Value& v, std::vector<std::wstring>* out) {
  if (v.data.size() % sizeof(WCHAR)) return false;
  size_t n = v.data.size() / sizeof(WCHAR);
  std::vector<WCHAR> w(n);
  memcpy(w.data(), v.data.data(), v.data.size());
  bool multi = v.type == REG_MULTI_SZ;
  std::vector<std::wstring> parts;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && w[j]) j++;
    if (j == n) return false;
    if (multi && j == i) break;  // the closing empty string
    parts.emplace_back(&w[i], j - i);
    i = j + 1;
    if (!multi) break;
  }
  if (bytes_of(parts, multi) != v.data) return false;
  *out = parts;
  return true;
}

// path: the key's full name, already in UTF-8 (narrowed a name at a time).
void write_key(std::string& out, const Key& k, const std::string& path) {
  out += "[";
  out += path;
  out += "]\n";
  // A kept line goes before its value, or at the end once that is gone.
  auto hasValue = [&](const KeptLine& line) {
    if (!line.beforeValue) return false;
    for (auto& v : k.values)
      if (_wcsicmp(v.name.c_str(), line.before.c_str()) == 0) return true;
    return false;
  };
  for (auto& v : k.values) {
    for (auto& line : k.kept)
      if (line.beforeValue && _wcsicmp(line.before.c_str(), v.name.c_str()) == 0) out += line.text + "\n";
    out += v.name.empty() ? "@" : quote(v.name);
    out += "=";
    std::vector<std::wstring> strings;
    char hex[16];
    if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD d;
      memcpy(&d, v.data.data(), 4);
      snprintf(hex, sizeof hex, "%08x", d);
      out += "dword:";
      out += hex;
    } else if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && strings_of(v, &strings) && strings.size() == 1) {
      out += v.type == REG_SZ ? "sz:" : "expand:";
      out += quote(strings[0]);
    } else if (v.type == REG_MULTI_SZ && strings_of(v, &strings)) {
      out += "multi:";
      for (size_t i = 0; i < strings.size(); i++) {
        if (i) out += ",";
        out += quote(strings[i]);
      }
    } else {
      out += "hex(" + std::to_string(v.type) + "):";
      for (size_t i = 0; i < v.data.size(); i++) {
        snprintf(hex, sizeof hex, "%s%02x", i ? "," : "", v.data[i]);
        out += hex;
      }
    }
    out += "\n";
  }
  for (auto& line : k.kept)
    if (!hasValue(line)) out += line.text + "\n";
  for (auto& c : k.keys) write_key(out, *c, path + "\\" + narrow(c->name.c_str(), c->name.size()));
}

Key* walk(Registry& r, int root, const std::vector<std::wstring>& path, bool create, bool* created = nullptr) {
  Key* k = &r.roots[root];
  for (auto& part : path) {
    Key* c = k->find(part);
    if (!c) {
      if (!create) return nullptr;
      // Subkeys stay in name order, as the platform enumerates them; a key
      // deleted and made again then keeps its place in the file.
      auto at = k->keys.begin();
      while (at != k->keys.end() && _wcsicmp((*at)->name.c_str(), part.c_str()) < 0) ++at;
      c = k->keys.insert(at, std::make_unique<Key>())->get();
      c->name = part;
      if (created) *created = true;
    }
    k = c;
  }
  return k;
}

// Sets the value a line names; *name is that name.
bool parse_value(const std::string& line, Key* k, std::wstring* name) {
  size_t i = 0;
  Value v;
  if (line[0] == '@') {
    i = 1;
  } else if (!unquote(line, i, &v.name)) {
    return false;
  }
  if (line.compare(i, 1, "=") != 0) return false;
  i++;
  std::string rest = line.substr(i);
  std::vector<std::wstring> strings;
  auto read_strings = [&](size_t at, bool many) {
    size_t j = at;
    for (;;) {
      std::wstring s;
      if (!unquote(rest, j, &s)) return false;
      strings.push_back(s);
      if (!many || j >= rest.size()) return j == rest.size();
      if (rest[j++] != ',') return false;
    }
  };
  if (rest.rfind("dword:", 0) == 0) {
    char* end;
    unsigned long d = strtoul(rest.c_str() + 6, &end, 16);
    if (*end || d > 0xFFFFFFFFul) return false;
    DWORD w = (DWORD)d;
    v.type = REG_DWORD;
    v.data.assign((BYTE*)&w, (BYTE*)&w + 4);
  } else if (rest.rfind("sz:", 0) == 0 || rest.rfind("expand:", 0) == 0) {
    bool sz = rest[0] == 's';
    if (!read_strings(sz ? 3 : 7, false)) return false;
    v.type = sz ? REG_SZ : REG_EXPAND_SZ;
    v.data = bytes_of(strings, false);
  } else if (rest.rfind("multi:", 0) == 0) {
    if (rest.size() > 6 && !read_strings(6, true)) return false;
    v.type = REG_MULTI_SZ;
    v.data = bytes_of(strings, true);
  } else if (rest.rfind("hex(", 0) == 0) {
    char* end;
    unsigned long t = strtoul(rest.c_str() + 4, &end, 10);
    if (end[0] != ')' || end[1] != ':' || t > 0xFFFFFFFFul) return false;
    v.type = (DWORD)t;
    const char* p = end + 2;
    while (*p) {
      char* e;
      unsigned long b = strtoul(p, &e, 16);
      if (e == p || b > 255) return false;
      v.data.push_back((BYTE)b);
      p = *e == ',' ? e + 1 : e;
      if (*e && *e != ',') return false;
    }
  } else {
    return false;
  }
  *name = v.name;
  if (Value* old = k->value(v.name)) *old = std::move(v);
  else k->values.push_back(std::move(v));
  return true;
}

// The whole file; false when it cannot be read.
bool read_file(const std::string& path, std::string* text) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The parts of a key path between backslashes, empty parts left out.
std::vector<std::wstring> path_parts(const std::wstring& p) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start < p.size()) {
    size_t end = p.find(L'\\', start);
    if (end == std::wstring::npos) end = p.size();
    if (end > start) parts.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

constexpr char kFileHeader[] = "; mediakit registry";

bool load_file(Registry& r, const std::string& path) {
  std::string text;
  if (!read_file(path, &text)) return false;
  Key* k = nullptr;
  bool foreign = false;           // inside a section of no key of the tree
  std::vector<std::string> kept;  // lines waiting for the value they precede
  auto keep_pending = [&]() {
    if (k)
      for (auto& line : kept) k->kept.push_back(KeptLine{line, false, L""});
    kept.clear();
  };
  bool first = true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool header = first && line == kFileHeader;  // written anew each time
    first = false;
    if (line.empty() || header) continue;
    if (line[0] == '[' && line.back() == ']') {
      keep_pending();
      std::vector<std::wstring> parts = path_parts(widen(line.c_str() + 1, line.size() - 2));
      k = nullptr;
      for (int root = 0; root < 3 && !k && !parts.empty(); root++) {
        if (_wcsicmp(parts[0].c_str(), kRootNames[root]) == 0) {
          parts.erase(parts.begin());
          k = walk(r, root, parts, true);
        }
      }
      foreign = !k;
      if (foreign) r.foreign.push_back(line);
      continue;
    }
    if (foreign) r.foreign.push_back(line);
    else if (!k) r.head.push_back(line);
    else {
      std::wstring name;
      if (line[0] == ';' || !parse_value(line, k, &name)) {
        kept.push_back(line);
        continue;
      }
      // The lines kept since the last value go before this one.
      for (auto& l : kept) k->kept.push_back(KeptLine{l, true, name});
      kept.clear();
    }
  }
  keep_pending();
  return true;
}

std::string text_of(Registry& r) {
  std::string out = std::string(kFileHeader) + "\n";
  for (auto& line : r.head) out += line + "\n";
  for (int root = 0; root < 3; root++) write_key(out, r.roots[root], narrow(kRootNames[root]));
  for (auto& line : r.foreign) out += line + "\n";
  return out;
}

void remember(Registry& r) { r.seenValid = !r.path.empty() && stat(r.path.c_str(), &r.seen) == 0; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// After a load: the file as it is now, and its text as this tree writes it.
void loaded_text(Registry& r) {
  remember(r);
  r.written = r.seenValid ? text_of(r) : std::string();
  r.dirty = false;
}

// Loads on first use, and again when the file changed under us.
void refresh(Registry& r) {
  if (!r.loaded) {
    r.loaded = true;
    r.path = default_path();
    clear_tree(r);
    if (!r.path.empty()) load_file(r, r.path);
    loaded_text(r);
    return;
  }
  if (r.path.empty() || r.dirty || r.snapshot) return;  // a batch's changes are not thrown away
  r.snapshot = r.batch > 0;
  struct stat st;
  bool exists = stat(r.path.c_str(), &st) == 0;
  if (exists && (!r.seenValid || !same_file(st, r.seen))) {
    clear_tree(r);
    load_file(r, r.path);
    loaded_text(r);
  }
}

// Writes text to path atomically: a reader sees the old file or the new one
// (a link is followed, as a dotfile manager makes one).
bool save_file(const std::string& text, const std::string& path) {
  if (path.empty()) return false;
  std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (!dir.empty()) mkdir(dir.c_str(), 0700);  // the configuration folder may be new
  // Written at each registration: not synced to the disk, as before.
  return replace_file(path, text, false);
}

// Writes the tree when it differs from the file's text. A registration
// deletes and sets again the same keys: it then writes nothing.
void flush(Registry& r) {
  r.dirty = false;
  std::string text = text_of(r);
  struct stat st;
  bool unchanged = r.seenValid && stat(r.path.c_str(), &st) == 0 && same_file(st, r.seen);
  if (unchanged && text == r.written) return;
  if (save_file(text, r.path)) {
    r.written = std::move(text);
    remember(r);
  }
}

void changed(Registry& r) {
  if (r.batch > 0) r.dirty = true;
  else flush(r);
}

std::vector<std::wstring> split(LPCWSTR sub) {
  std::vector<std::wstring> parts;
  if (!sub) return parts;
  std::wstring cur;
  for (const WCHAR* p = sub;; p++) {
    if (*p == L'\\' || !*p) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return parts;
}

// The key behind a handle (root index and path); false for a bad handle.
bool resolve(Registry& r, HKEY key, int* root, std::vector<std::wstring>* path) {
  uintptr_t v = (uintptr_t)key;
  if (v >= 0x80000000u && v <= 0x80000002u) {
    *root = (int)(v - 0x80000000u);
    path->clear();
    return true;
  }
  if (!r.open.count(key)) return false;
  *root = key->root;
  *path = key->path;
  return true;
}

// Resolves handle + subkey to a live key, or an error code.
LONG locate(Registry& r, HKEY key, LPCWSTR sub, Key** out) {
  int root;
  std::vector<std::wstring> path;
  if (!resolve(r, key, &root, &path)) return ERROR_INVALID_HANDLE;
  for (auto& p : split(sub)) path.push_back(p);
  *out = walk(r, root, path, false);
  return *out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

HKEY new_handle(Registry& r, int root, std::vector<std::wstring> path) {
  auto* h = new kit_hkey{root, std::move(path)};
  r.open.insert(h);
  return h;
}

// Copies a name out with the platform's in/out character count.
LONG put_name(const std::wstring& name, LPWSTR out, DWORD* chars) {
  if (!chars) return ERROR_INVALID_PARAMETER;
  if (!out || *chars <= name.size()) {
    *chars = (DWORD)name.size() + 1;
    return ERROR_MORE_DATA;
  }
  wmemcpy(out, name.c_str(), name.size() + 1);
  *chars = (DWORD)name.size();
  return ERROR_SUCCESS;
}

LONG put_data(const Value& v, DWORD* type, LPBYTE data, DWORD* size) {
  if (type) *type = v.type;
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = (DWORD)v.data.size();
  if (data && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (data && need) memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

bool bad_key_name(const std::wstring& n) {
  for (WCHAR c : n)
    if (c < 0x20 || c == L']') return true;  // keeps the file's key lines readable
  return false;
}

}  // namespace
}  // namespace kit::kernel

using namespace kit::kernel;

#define REGISTRY_CALL()                                \
  Registry& r = reg();                                 \
  std::lock_guard<std::recursive_mutex> guard(r.lock); \
  refresh(r)

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  REGISTRY_CALL();
  int root;
  std::vector<std::wstring> path;
  if (!resolve(r, key, &root, &path)) return ERROR_INVALID_HANDLE;
  for (auto& p : split(subKey)) path.push_back(p);
  if (!walk(r, root, path, false)) return ERROR_FILE_NOT_FOUND;
  *result = new_handle(r, root, path);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, PHKEY result,
                     DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  REGISTRY_CALL();
  int root;
  std::vector<std::wstring> path;
  if (!resolve(r, key, &root, &path)) return ERROR_INVALID_HANDLE;
  for (auto& p : split(subKey)) {
    if (bad_key_name(p)) return ERROR_INVALID_PARAMETER;
    path.push_back(p);
  }
  bool created = false;
  walk(r, root, path, true, &created);
  if (created) changed(r);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_handle(r, root, path);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  uintptr_t v = (uintptr_t)key;
  if (v >= 0x80000000u && v <= 0x80000002u) return ERROR_SUCCESS;
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (!r.open.erase(key)) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, LPBYTE data, DWORD* dataSize) {
  REGISTRY_CALL();
  Key* k;
  LONG e = locate(r, key, nullptr, &k);
  if (e) return e;
  Value* v = k->value(name ? name : L"");
  if (!v) return ERROR_FILE_NOT_FOUND;
  return put_data(*v, type, data, dataSize);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  REGISTRY_CALL();
  Key* k;
  LONG e = locate(r, key, nullptr, &k);
  if (e) return e;
  std::wstring n = name ? name : L"";
  Value* v = k->value(n);
  if (v && v->type == type && v->data.size() == dataSize && (!dataSize || memcmp(v->data.data(), data, dataSize) == 0))
    return ERROR_SUCCESS;  // the same value again (a repeated registration): the file stays as it is
  if (!v) {
    k->values.push_back(Value{});
    v = &k->values.back();
    v->name = n;
  }
  v->type = type;
  v->data.assign(data, data + dataSize);
  changed(r);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  REGISTRY_CALL();
  Key* k;
  LONG e = locate(r, key, nullptr, &k);
  if (e) return e;
  std::wstring n = name ? name : L"";
  for (size_t i = 0; i < k->values.size(); i++) {
    if (_wcsicmp(k->values[i].name.c_str(), n.c_str()) == 0) {
      k->values.erase(k->values.begin() + (long)i);
      changed(r);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  REGISTRY_CALL();
  int root;
  std::vector<std::wstring> path;
  if (!resolve(r, key, &root, &path)) return ERROR_INVALID_HANDLE;
  auto parts = split(subKey);
  if (parts.empty()) return ERROR_INVALID_PARAMETER;  // a key does not delete itself
  for (auto& p : parts) path.push_back(p);
  std::wstring last = path.back();
  path.pop_back();
  Key* parent = walk(r, root, path, false);
  if (!parent) return ERROR_FILE_NOT_FOUND;
  for (size_t i = 0; i < parent->keys.size(); i++) {
    if (_wcsicmp(parent->keys[i]->name.c_str(), last.c_str()) == 0) {
      parent->keys.erase(parent->keys.begin() + (long)i);  // with everything below it
      changed(r);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD*, LPWSTR cls, DWORD* clsChars, void*) {
  REGISTRY_CALL();
  Key* k;
  LONG e = locate(r, key, nullptr, &k);
  if (e) return e;
  if (index >= k->keys.size()) return ERROR_NO_MORE_ITEMS;
  if (cls && clsChars && *clsChars) cls[0] = 0;
  if (clsChars) *clsChars = 0;
  return put_name(k->keys[index]->name, name, nameChars);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD*, DWORD* type, LPBYTE data,
                   DWORD* dataSize) {
  REGISTRY_CALL();
  Key* k;
  LONG e = locate(r, key, nullptr, &k);
  if (e) return e;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[index];
  e = put_name(v.name, name, nameChars);
  if (e) return e;
  return put_data(v, type, data, dataSize);
}

LONG RegFlushKey(HKEY key) {
  REGISTRY_CALL();
  int root;
  std::vector<std::wstring> path;
  if (!resolve(r, key, &root, &path)) return ERROR_INVALID_HANDLE;
  if (r.dirty) flush(r);  // outside a batch every change is on disk already
  return ERROR_SUCCESS;
}

bool kit::registry_load(const char* path) {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  r.loaded = true;
  r.path = path ? path : default_path();
  clear_tree(r);
  bool ok = !r.path.empty() && load_file(r, r.path);
  loaded_text(r);
  return ok;
}

bool kit::registry_save(const char* path) {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (!r.loaded) refresh(r);
  std::string target = path ? path : r.path;
  std::string text = text_of(r);
  if (!save_file(text, target)) return false;
  if (target == r.path) {
    r.written = std::move(text);
    r.dirty = false;
    remember(r);
  }
  return true;
}

void kit::registry_clear() {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  clear_tree(r);
  r.loaded = false;
  r.seenValid = false;
  r.written.clear();
  r.dirty = false;
  r.path.clear();
}

void kit::registry_batch_begin() {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (r.batch++ == 0) r.snapshot = false;
}

void kit::registry_batch_end() {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (r.batch > 0 && --r.batch == 0) {
    r.snapshot = false;
    if (r.dirty) flush(r);
  }
}

const char* kit::registry_path() {
  Registry& r = reg();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (!r.loaded) refresh(r);
  return r.path.c_str();
}
