// COM runtime: registration of a filter library, activation through the
// registry, the failures of a missing or broken library, GUID text, task
// memory, BSTR/VARIANT, type libraries and MulDiv.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
#include <fstream>

#include "host/host.h"
#include "dshow/streams.h"
#include "testhost.h"
#include "tests/dshow/support.h"

KIT_GUID(CLSID_TestWavParser, 0x8e0f4c1a, 0x2b6d, 0x4e7f, 0x9a, 0x10, 0x3c, 0x5d, 0x7e, 0x9f, 0x1b, 0x21);

namespace {

using kit_test::HostTest;

std::wstring reg_string(const std::wstring& key, const WCHAR* value) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<no key>";
  WCHAR buf[1024];
  DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
  LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return L"<no value>";
  buf[size / sizeof(WCHAR)] = 0;
  return buf;
}

DWORD reg_dword(const std::wstring& key, const WCHAR* value) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xDEADBEEF;
  DWORD v = 0, size = sizeof v;
  LONG rc = RegQueryValueExW(k, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? v : 0xDEADBEEF;
}

bool key_exists(const std::wstring& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::wstring wide(const std::string& s) {
  std::vector<WCHAR> w(s.size() + 1);
  kit::to_wide(s.c_str(), w.data(), w.size());
  return w.data();
}

const std::wstring kParserKey = L"CLSID\\{8E0F4C1A-2B6D-4E7F-9A10-3C5D7E9F1B21}";

TEST_F(HostTest, FilterLibraryRegistersAndIsCreatedThroughTheRegistry) {
  std::string lib = dstest::filter_library("dstest_wavparser");
  char real[4096];
  ASSERT_NE(realpath(lib.c_str(), real), nullptr);
  ASSERT_EQ(kit::com::register_library(real), S_OK);

  // Name, merit, server path, pins with direction and types.
  EXPECT_EQ(reg_string(kParserKey, L""), L"Test WAV Parser");
  EXPECT_EQ(reg_dword(kParserKey, L"Merit"), MERIT_NORMAL);
  EXPECT_EQ(reg_string(kParserKey + L"\\InprocServer32", L""), wide(real));
  EXPECT_EQ(reg_dword(kParserKey + L"\\Pins\\Input", L"Direction"), 0u);
  EXPECT_EQ(reg_dword(kParserKey + L"\\Pins\\Output", L"Direction"), 1u);
  EXPECT_TRUE(key_exists(kParserKey + L"\\Pins\\Input\\Types\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\"
                                      L"{E436EB8B-524F-11CE-9F53-0020AF0BA770}"));
  EXPECT_TRUE(key_exists(kParserKey + L"\\Pins\\Output\\Types\\{73647561-0000-0010-8000-00AA00389B71}\\"
                                      L"{00000001-0000-0010-8000-00AA00389B71}"));
  EXPECT_TRUE(key_exists(L"Filter\\{8E0F4C1A-2B6D-4E7F-9A10-3C5D7E9F1B21}"));

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWavParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TestWavParser);
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(L"Output", &pin), S_OK);
  PIN_DIRECTION dir;
  pin->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  pin->Release();
  // Only IUnknown may be asked for by an aggregating object.
  IUnknown* inner = nullptr;
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestWavParser, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(filter, IID_IBaseFilter, reinterpret_cast<void**>(&inner)), E_NOINTERFACE);
  factory->Release();
  EXPECT_EQ(filter->Release(), 0u);

  // Unregistered: the keys go and activation fails.
  ASSERT_EQ(kit::com::unregister_library(real), S_OK);
  EXPECT_FALSE(key_exists(kParserKey));
  EXPECT_FALSE(key_exists(L"Filter\\{8E0F4C1A-2B6D-4E7F-9A10-3C5D7E9F1B21}"));
  EXPECT_EQ(CoCreateInstance(CLSID_TestWavParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(filter, nullptr);
}

TEST_F(HostTest, MissingOrBrokenLibrariesFailWithTheirHresult) {
  // A server path that does not exist.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (kParserKey + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const WCHAR path[] = L"/nonexistent/libnothing.so";
  RegSetValueExW(key, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
  RegCloseKey(key);
  IUnknown* unk = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestWavParser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unk)),
            CO_E_DLLNOTFOUND);
  EXPECT_TRUE(debug.contains("cannot load /nonexistent/libnothing.so"));
  // Out of process is not served.
  EXPECT_EQ(
      CoCreateInstance(CLSID_TestWavParser, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk)),
      REGDB_E_CLASSNOTREG);

  // A folder scan skips a file that is not a library, with a debug line,
  // and registers the filters beside it.
  std::string dir = env.path("filters");
  mkdir(dir.c_str(), 0700);
  FILE* f = fopen((dir + "/libbroken.so").c_str(), "w");
  fputs("not a library", f);
  fclose(f);
  symlink(dstest::filter_library("dstest_accept").c_str(), (dir + "/libdstest_accept.so").c_str());
  EXPECT_EQ(kit::com::register_libraries(dir.c_str()), 1);
  EXPECT_TRUE(debug.contains("skipping " + dir + "/libbroken.so"));
  EXPECT_TRUE(key_exists(L"Filter\\{5A1C7E31-9D42-4B8A-B6E1-0F2C4D6E8A13}"));
}

// A folder scan notes each library it registered; one unchanged since is
// not loaded again (the registry already holds what it would write), one
// changed or unregistered since is registered again.
TEST_F(HostTest, FolderScanRegistersALibraryAgainOnlyWhenItChanged) {
  const std::wstring filterKey = L"Filter\\{5A1C7E31-9D42-4B8A-B6E1-0F2C4D6E8A13}";
  std::string dir = env.path("stamped");
  mkdir(dir.c_str(), 0700);
  std::string copy = dir + "/libdstest_accept.so";
  {
    std::ifstream in(dstest::filter_library("dstest_accept"), std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  auto set_time = [&](time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  };
  set_time(1000000000);
  ASSERT_EQ(kit::com::register_libraries(dir.c_str()), 1);
  ASSERT_TRUE(key_exists(filterKey));

  // Unchanged: counted, but its registration is not run again, so a key
  // removed behind its back stays removed.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, filterKey.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(kit::com::register_libraries(dir.c_str()), 1);
  EXPECT_FALSE(key_exists(filterKey));

  // A new file time: registered again.
  set_time(1000000001);
  EXPECT_EQ(kit::com::register_libraries(dir.c_str()), 1);
  EXPECT_TRUE(key_exists(filterKey));

  // Unregistered by hand: the next scan registers it again.
  ASSERT_EQ(kit::com::unregister_library(copy.c_str()), S_OK);
  EXPECT_FALSE(key_exists(filterKey));
  EXPECT_EQ(kit::com::register_libraries(dir.c_str()), 1);
  EXPECT_TRUE(key_exists(filterKey));

  // Its class now names a library that is gone (registered from a folder
  // since removed), or names none: the next scan registers it again, and the
  // class names the library found.
  const std::wstring server = L"CLSID\\{5A1C7E31-9D42-4B8A-B6E1-0F2C4D6E8A13}\\InprocServer32";
  ASSERT_EQ(reg_string(server, L""), wide(copy));
  for (bool remove : {false, true}) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const WCHAR gone[] = L"/gone/libdstest_accept.so";
    if (remove) RegDeleteValueW(key, L"");
    else RegSetValueExW(key, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(gone), sizeof gone);
    RegCloseKey(key);
    EXPECT_EQ(kit::com::register_libraries(dir.c_str()), 1);
    EXPECT_EQ(reg_string(server, L""), wide(copy)) << "removed " << remove;
  }
  // Repaired, it is skipped again.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, filterKey.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(kit::com::register_libraries(dir.c_str()), 1);
  EXPECT_FALSE(key_exists(filterKey));
}

TEST(ComRuntime, GuidText) {
  WCHAR text[39];
  ASSERT_EQ(StringFromGUID2(CLSID_AsyncReader, text, 39), 39);
  EXPECT_STREQ(text, L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
  EXPECT_EQ(StringFromGUID2(CLSID_AsyncReader, text, 38), 0);
  GUID g{};
  EXPECT_EQ(CLSIDFromString(L"{e436ebb5-524f-11ce-9f53-0020af0ba770}", &g), S_OK);
  EXPECT_TRUE(g == CLSID_AsyncReader);
  for (const WCHAR* bad : {L"", L"E436EBB5-524F-11CE-9F53-0020AF0BA770", L"{E436EBB5-524F-11CE-9F53-0020AF0BA77}",
                           L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}x", L"{G436EBB5-524F-11CE-9F53-0020AF0BA770}"})
    EXPECT_EQ(CLSIDFromString(bad, &g), CO_E_CLASSSTRING) << bad;
}

TEST(ComRuntime, TaskMemoryBstrAndVariant) {
  long before = kit::com::task_mem_outstanding();
  void* p = CoTaskMemAlloc(10);
  p = CoTaskMemRealloc(p, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kit::com::task_mem_outstanding(), before + 1);
  CoTaskMemFree(p);
  EXPECT_EQ(kit::com::task_mem_outstanding(), before);

  BSTR s = SysAllocString(L"speed");
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 5 * sizeof(OLECHAR));
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = s;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.bstrVal, a.bstrVal);  // a copy of its own
  EXPECT_STREQ(b.bstrVal, L"speed");
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(ComRuntime, NoTypeLibrarySoDispatchFails) {
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadTypeLib(L"control.tlb", &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  CBaseDispatch dispatch;
  UINT count = 0;
  EXPECT_EQ(dispatch.GetTypeInfoCount(&count), S_OK);
  ITypeInfo* info = nullptr;
  EXPECT_TRUE(FAILED(dispatch.GetTypeInfo(IID_IMediaPosition, 0, 0, &info)));
  EXPECT_EQ(info, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(L"Run");
  DISPID id = 0;
  EXPECT_TRUE(FAILED(dispatch.GetIDsOfNames(IID_NULL, &name, 1, 0, &id)));
}

TEST(ComRuntime, MulDivRoundsAndRefusesOverflow) {
  struct Case {
    int a, b, c, want;
  } cases[] = {{10, 3, 4, 8},
               {-10, 3, 4, -8},
               {7, 1, 2, 4},
               {-7, 1, 2, -4},
               {6, 1, -4, -2},
               {1, 1, 0, -1},
               {0x7FFFFFFF, 2, 1, -1},
               {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
               {44100, 10000000, 44100, 10000000}};
  for (auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(ComRuntime, InitialisationIsCounted) {
  // S_OK on the thread's first initialisation, S_FALSE while it holds one
  // (a test before this one in the program may have left one held).
  const HRESULT first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(first == S_OK || first == S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), first);
  CoUninitialize();
}

TEST(ComRuntime, ModulePathOfTheProgram) {
  WCHAR path[1024];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, 1024), 0u);
  EXPECT_NE(std::wstring(path).find(L"test_dshow"), std::wstring::npos);
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 0), 0u);
}

}  // namespace
