// COM runtime: initialisation count, class objects (built-in, then the
// library the registry names), library registration, GUID text.
#include "platform/com/com.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

typedef HRESULT (*dll_get_class_object_t)(REFCLSID, REFIID, void**);
typedef HRESULT (*dll_can_unload_now_t)();
typedef HRESULT (*dll_register_t)();
typedef BOOL (*dll_main_t)(HINSTANCE, DWORD, LPVOID);

struct Library {
  std::string path;
  void* handle = nullptr;
  dll_get_class_object_t getClassObject = nullptr;
  dll_can_unload_now_t canUnloadNow = nullptr;
  dll_main_t dllMain = nullptr;
};

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct Runtime {
  std::recursive_mutex lock;  // recursive: a library's DllMain may call back
  long initCount = 0;
  std::map<GUID, kit::com::get_class_object_t, GuidLess> builtins;
  std::vector<Library*> libraries;  // never freed while loaded
};

Runtime& runtime() {
  static Runtime* r = new Runtime;  // outlives every static destructor
  return *r;
}

Library* find_loaded(Runtime& r, const std::string& path) {
  for (Library* lib : r.libraries)
    if (lib->path == path) return lib;
  return nullptr;
}

// dlopen of a filter file with its entry points; DllMain is told of the
// attach. nullptr (and a debug line) when the library cannot be loaded.
Library* load_library(const std::string& path) {
  Runtime& r = runtime();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (Library* lib = find_loaded(r, path)) return lib;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    NKDbgPrintfW(L"COM: cannot load %hs: %hs\n", path.c_str(), why ? why : "?");
    return nullptr;
  }
  auto* lib = new Library;
  lib->path = path;
  lib->handle = handle;
  lib->getClassObject = reinterpret_cast<dll_get_class_object_t>(dlsym(handle, "DllGetClassObject"));
  lib->canUnloadNow = reinterpret_cast<dll_can_unload_now_t>(dlsym(handle, "DllCanUnloadNow"));
  lib->dllMain = reinterpret_cast<dll_main_t>(dlsym(handle, "DllMain"));
  if (lib->dllMain && !lib->dllMain(static_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
    NKDbgPrintfW(L"COM: DllMain of %hs refused to attach\n", path.c_str());
    dlclose(handle);
    delete lib;
    return nullptr;
  }
  r.libraries.push_back(lib);
  return lib;
}

std::string reg_string(HKEY root, const std::wstring& key, const WCHAR* value) {
  HKEY k;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  WCHAR buf[1024];
  DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
  LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  buf[size / sizeof(WCHAR)] = 0;
  char out[4096];
  kit::to_utf8(buf, out, sizeof out);
  return out;
}

// Where register_libraries notes each library it registered, with the file's
// size and time and the classes it serves: a library unchanged since, whose
// classes still name it, is not loaded again only to write what the registry
// already holds, so a run loads just the filters it uses.
const WCHAR kStampKey[] = L"SOFTWARE\\Kit\\Registered Filter Libraries";

std::wstring wide(const std::string& text) {
  std::vector<WCHAR> out(text.size() + 1);
  kit::to_wide(text.c_str(), out.data(), out.size());
  return out.data();
}

// "size seconds.nanoseconds" of the file; empty when it cannot be read.
std::string file_stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  char text[80];
  snprintf(text, sizeof text, "%lld %lld.%09ld", static_cast<long long>(st.st_size),
           static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  return text;
}

std::string real_path(const char* path) {
  char real[4096];
  return realpath(path, real) ? real : path;
}

// The library a class names (its InprocServer32); empty when none.
std::string server_of(const std::wstring& clsidText) {
  return reg_string(HKEY_CLASSES_ROOT, L"CLSID\\" + clsidText + L"\\InprocServer32", L"");
}

// " classes {A} {B}": the classes whose server is the library at `path`
// (a real path), as its registration left them.
std::string classes_served_by(const std::string& path) {
  std::string list = " classes";
  HKEY clsid;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid) != ERROR_SUCCESS) return list;
  WCHAR name[64];
  DWORD chars = 64;
  for (DWORD i = 0; RegEnumKeyExW(clsid, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       i++, chars = 64) {
    const std::string server = server_of(name);
    if (server.empty() || real_path(server.c_str()) != path) continue;
    char text[256];
    kit::to_utf8(name, text, sizeof text);
    list += std::string(" ") + text;
  }
  RegCloseKey(clsid);
  return list;
}

// The note of a library matches its file, and each class it served still
// names it: a class whose server was changed or removed since (a library
// gone from where it was registered) makes the scan register it again.
bool stamp_matches(const std::string& path, const std::string& stamp) {
  if (stamp.empty()) return false;
  const std::string noted = reg_string(HKEY_LOCAL_MACHINE, kStampKey, wide(path).c_str());
  const std::string head = stamp + " classes";
  if (noted.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  while (at < noted.size()) {
    const size_t end = std::min(noted.find(' ', at + 1), noted.size());
    const std::string clsid = noted.substr(at + 1, end - at - 1);
    const std::string server = server_of(wide(clsid));
    if (server.empty() || real_path(server.c_str()) != path) return false;
    at = end;
  }
  return true;
}

// Notes the stamp of a registered library; an empty stamp removes the note.
void set_stamp(const std::string& path, const std::string& stamp) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStampKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  std::wstring name = wide(path);
  if (stamp.empty()) {
    RegDeleteValueW(key, name.c_str());
  } else {
    std::wstring data = wide(stamp);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
  }
  RegCloseKey(key);
}

}  // namespace

// ---- GUID text

int StringFromGUID2(REFGUID g, LPWSTR out, int chars) {
  if (!out || chars < 39) return 0;
  char text[39];
  kit::com::guid_to_text(g, text);
  for (int i = 0; i < 39; i++) out[i] = static_cast<WCHAR>(text[i]);
  return 39;
}

void kit::com::guid_to_text(REFGUID g, char out[39]) {
  snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

HRESULT CLSIDFromString(LPCWSTR text, LPCLSID out) {
  if (!text || !out) return E_INVALIDARG;
  // Accepts the braced form only, as the registry stores it.
  static const char shape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  uint8_t nibbles[32];
  int n = 0;
  for (int i = 0; i < 38; i++) {
    WCHAR c = text[i];
    if (shape[i] != 'X') {
      if (c != static_cast<WCHAR>(shape[i])) return CO_E_CLASSSTRING;
      continue;
    }
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) return CO_E_CLASSSTRING;
    nibbles[n++] = static_cast<uint8_t>(v);
  }
  if (text[38] != 0) return CO_E_CLASSSTRING;
  auto take = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) v = (v << 4) | nibbles[from + i];
    return v;
  };
  out->Data1 = take(0, 8);
  out->Data2 = static_cast<uint16_t>(take(8, 4));
  out->Data3 = static_cast<uint16_t>(take(12, 4));
  for (int i = 0; i < 8; i++) out->Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  return S_OK;
}

// ---- Initialisation

HRESULT CoInitializeEx(void*, DWORD) {
  Runtime& r = runtime();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  return r.initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  Runtime& r = runtime();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  if (r.initCount > 0) r.initCount--;
}

// ---- Activation

void kit::com::register_builtin(REFCLSID clsid, get_class_object_t fn) {
  Runtime& r = runtime();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  r.builtins[clsid] = fn;
}

void kit::com::unregister_builtin(REFCLSID clsid) {
  Runtime& r = runtime();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  r.builtins.erase(clsid);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;  // in-process only
  kit::com::get_class_object_t builtin = nullptr;
  {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    auto it = r.builtins.find(clsid);
    if (it != r.builtins.end()) builtin = it->second;
  }
  if (builtin) return builtin(clsid, riid, ppv);

  const std::string path = kit::com::server_library(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  Library* lib = load_library(path);
  if (!lib) return CO_E_DLLNOTFOUND;
  if (!lib->getClassObject) return CO_E_ERRORINDLL;
  return lib->getClassObject(clsid, riid, ppv);
}

std::string kit::com::server_library(REFCLSID clsid) {
  WCHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return server_of(text);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  Runtime& r = runtime();
  std::lock_guard<std::recursive_mutex> guard(r.lock);
  for (auto it = r.libraries.begin(); it != r.libraries.end();) {
    Library* lib = *it;
    if (lib->canUnloadNow && lib->canUnloadNow() == S_OK) {
      if (lib->dllMain) lib->dllMain(static_cast<HINSTANCE>(lib->handle), DLL_PROCESS_DETACH, nullptr);
      dlclose(lib->handle);
      delete lib;
      it = r.libraries.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Registration of libraries

static HRESULT call_registration(const char* path, const char* entry) {
  Library* lib = load_library(path);
  if (!lib) return CO_E_DLLNOTFOUND;
  auto fn = reinterpret_cast<dll_register_t>(dlsym(lib->handle, entry));
  if (!fn) {
    NKDbgPrintfW(L"COM: %hs has no %hs\n", path, entry);
    return CO_E_ERRORINDLL;
  }
  kit::registry_batch batch;  // one write of the registry file for the whole registration
  return fn();
}

HRESULT kit::com::register_library(const char* path) { return call_registration(path, "DllRegisterServer"); }

HRESULT kit::com::unregister_library(const char* path) {
  kit::registry_batch batch;
  set_stamp(real_path(path), "");  // the next register_libraries registers it again
  return call_registration(path, "DllUnregisterServer");
}

int kit::com::register_libraries(const char* folders) {
  kit::registry_batch batch;
  int count = 0;
  std::string list = folders ? folders : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0)
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
      std::string path = real_path((dir + "/" + name).c_str());
      std::string stamp = file_stamp(path);
      if (stamp_matches(path, stamp)) {
        count++;
        continue;
      }
      // Only filter files: a library without the registration exports is
      // not ours to initialise.
      void* probe = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (!probe) {
        const char* why = dlerror();
        NKDbgPrintfW(L"COM: skipping %hs: %hs\n", path.c_str(), why ? why : "?");
        continue;
      }
      bool isFilter = dlsym(probe, "DllRegisterServer") && dlsym(probe, "DllGetClassObject");
      // The probe's handle is kept until the registration loaded the
      // library too: it is then mapped and initialised once, not twice.
      if (isFilter && SUCCEEDED(register_library(path.c_str()))) {
        count++;
        set_stamp(path, stamp + classes_served_by(path));
      }
      dlclose(probe);
    }
  }
  return count;
}

// ---- Module paths and arithmetic

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD chars) {
  if (!out || chars == 0) return 0;
  std::string path;
  if (!module) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return 0;
    path.assign(buf, static_cast<size_t>(n));
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
    path = map->l_name;
  }
  std::vector<WCHAR> wide(path.size() + 1);
  kit::to_wide(path.c_str(), wide.data(), wide.size());
  DWORD n = 0;
  while (wide[n] && n + 1 < chars) {
    out[n] = wide[n];
    n++;
  }
  out[n] = 0;
  return n;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t p = static_cast<int64_t>(a) * b;
  // rounded half away from zero
  bool negative = (p < 0) != (c < 0);
  int64_t mp = p < 0 ? -p : p, mc = c < 0 ? -static_cast<int64_t>(c) : c;
  int64_t q = (mp + mc / 2) / mc;
  if (negative) q = -q;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}
