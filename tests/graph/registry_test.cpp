// graphrun and the filters it cannot create. A registry whose filter
// library is gone: the filter is named with the library it cannot load and
// the run fails as a graph not built (not as a filter held by another
// graph); the next run whose filter path holds the library registers it
// again there and plays. The engine held by another process: the video
// decoder is named as in use, exit 5.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

const std::wstring kAviServer = L"CLSID\\{D24C840C-C469-4368-A363-0913B44AEF5C}\\InprocServer32";

std::string server() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kAviServer.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  WCHAR text[1024] = {};
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  RegQueryValueExW(key, L"", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  char out[4096];
  kit::to_utf8(text, out, sizeof out);
  return out;
}

TEST(GraphrunRegistry, AFilterWhoseLibraryIsGoneIsNamedAndRegisteredAgain) {
  kit_test::TempEnv env;  // its registry file is the one graphrun uses
  // The AVI demultiplexer alone; capture sinks take its streams.
  const std::string filters = env.path("filters"), empty = env.path("none");
  ASSERT_EQ(mkdir(filters.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  const std::string library = std::string(KIT_FILTERS) + "/libtressin.so";
  ASSERT_EQ(symlink(library.c_str(), (filters + "/libtressin.so").c_str()), 0);
  char real[4096];
  ASSERT_NE(realpath(library.c_str(), real), nullptr);
  const std::string clip = std::string(KIT_DATA) + "/avidemux/tiny.avi";
  auto graphrun = [&](const std::string& path) {
    return kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--capture", clip},
                                 {"KIT_FILTER_PATH=" + path, "KIT_REGISTRY=" + env.registry()}, 120);
  };

  kit_test::ProgramRun run = graphrun(filters);
  ASSERT_EQ(run.code, 0) << run.output;
  ASSERT_EQ(server(), real);

  // The library's registered path changed: moved or deleted since.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kAviServer.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const WCHAR gone[] = L"/gone/libtressin.so";
  RegSetValueExW(key, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(gone), sizeof gone);
  RegCloseKey(key);

  // A run whose filter path does not hold it: named, exit 1.
  run = graphrun(empty);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(
      run.has("filter \"Tavrenn AVI Demultiplexor\" could not be created: cannot load its library "
              "/gone/libtressin.so (0x800401F8)\n"))
      << run.output;
  EXPECT_FALSE(run.has("in use by another graph")) << run.output;
  EXPECT_FALSE(run.has("no demultiplexer or other filter takes")) << run.output;

  // The run after, with the library on its path: registered again, played.
  run = graphrun(filters);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  EXPECT_EQ(server(), real);
}

TEST(GraphrunRegistry, TheEngineHeldByAnotherProcessIsAFilterInUse) {
  kit_test::TempEnv env;  // its runtime folder holds the engine's semaphore
  // This process takes the engine as a player decoding on it would.
  HANDLE engine = CreateSemaphoreW(nullptr, 1, 1, L"Vcodec_Access");
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(WaitForSingleObject(engine, 0), WAIT_OBJECT_0);
  const std::string clip = std::string(KIT_DATA) + "/tsdemux/two.ts";
  kit_test::ProgramRun run =
      kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", clip}, {"KIT_REGISTRY=" + env.registry()}, 120);
  EXPECT_EQ(run.code, 5) << run.output;
  EXPECT_TRUE(run.has("filter \"Brisolt video decoder\" could not be created (in use by another graph?)\n"))
      << run.output;
  EXPECT_FALSE(run.has("could not be created (0x")) << run.output;
  ReleaseSemaphore(engine, 1, nullptr);
  CloseHandle(engine);
}

}  // namespace
