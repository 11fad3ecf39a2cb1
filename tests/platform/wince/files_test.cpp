// Device paths under KIT_DEVICE_ROOT: listing, attributes, moves, copies,
// mapping, and paths that would leave the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/wince/files.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace {

// Every umask() of the process, counted (the C library's does the work).
std::atomic<int> umask_calls{0};

}  // namespace

extern "C" mode_t umask(mode_t mask) {
  umask_calls++;
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace {

class DeviceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = env.path("device");
    mkdir(root.c_str(), 0777);
    setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  }
  void TearDown() override { unsetenv("KIT_DEVICE_ROOT"); }
  void write(LPCWSTR name, const char* text) {
    HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    CloseHandle(h);
  }
  std::set<std::wstring> list(LPCWSTR pattern) {
    std::set<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.insert(fd.cFileName);
    while (FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return out;
  }
  kit_test::TempEnv env;
  std::string root;
};

TEST_F(DeviceFiles, BackslashPathsLieUnderTheRoot) {
  ASSERT_TRUE(CreateDirectoryW(L"\\My Documents", nullptr));
  write(L"\\My Documents\\Favorites.asx", "<asx>");
  write(L"\\My Documents\\clip.MP3", "x");
  struct stat st;
  EXPECT_EQ(stat((root + "/My Documents/Favorites.asx").c_str(), &st), 0);
  EXPECT_EQ(list(L"\\My Documents\\*.asx"), std::set<std::wstring>{L"Favorites.asx"});
  EXPECT_EQ(list(L"\\My Documents\\*.mp3"), std::set<std::wstring>{L"clip.MP3"});  // case-insensitive
  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileW(L"\\My Documents\\*.wma", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFileW(L"\\Nowhere\\*", &fd), INVALID_HANDLE_VALUE);
  // "." and ".." inside the root are fine.
  EXPECT_NE(GetFileAttributesW(L"\\My Documents\\.\\..\\My Documents\\clip.MP3"), INVALID_FILE_ATTRIBUTES);
}

// A fresh root gets the folders a device has, so a program can write its
// documents at once; made again it keeps what is there.
TEST_F(DeviceFiles, AFreshRootGetsMyDocuments) {
  std::string fresh = root + "/new/device";
  setenv("KIT_DEVICE_ROOT", fresh.c_str(), 1);
  EXPECT_EQ(GetFileAttributesW(L"\\My Documents"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(kit::make_device_folders());
  EXPECT_EQ(GetFileAttributesW(L"\\My Documents") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  write(L"\\My Documents\\Playlist.asx", "<asx>");
  ASSERT_TRUE(kit::make_device_folders());
  EXPECT_EQ(list(L"\\My Documents\\*"), std::set<std::wstring>{L"Playlist.asx"});
  // A root that cannot be made (its parent is a file) says so.
  setenv("KIT_DEVICE_ROOT", (fresh + "/My Documents/Playlist.asx/x").c_str(), 1);
  EXPECT_FALSE(kit::make_device_folders());
}

TEST_F(DeviceFiles, HiddenAndTemporaryAttributes) {
  CreateDirectoryW(L"\\My Documents", nullptr);
  CreateDirectoryW(L"\\Storage Card", nullptr);
  write(L"\\My Documents\\a.asx", "a");
  write(L"\\My Documents\\b.asx", "b");
  EXPECT_EQ(GetFileAttributesW(L"\\My Documents\\a.asx") & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(SetFileAttributesW(L"\\My Documents\\a.asx", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_NE(GetFileAttributesW(L"\\My Documents\\a.asx") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(GetFileAttributesW(L"\\My Documents\\b.asx") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(list(L"\\My Documents\\*"), (std::set<std::wstring>{L"a.asx", L"b.asx"}));  // the sidecar is not listed
  // The mark follows a move.
  ASSERT_TRUE(MoveFileW(L"\\My Documents\\a.asx", L"\\My Documents\\c.asx"));
  EXPECT_NE(GetFileAttributesW(L"\\My Documents\\c.asx") & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(SetFileAttributesW(L"\\My Documents\\c.asx", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"\\My Documents\\c.asx") & FILE_ATTRIBUTE_HIDDEN, 0u);
  DWORD card = GetFileAttributesW(L"\\Storage Card");
  EXPECT_NE(card & FILE_ATTRIBUTE_TEMPORARY, 0u);
  EXPECT_NE(card & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(L"\\My Documents") & FILE_ATTRIBUTE_TEMPORARY, 0u);
  EXPECT_EQ(GetFileAttributesW(L"\\missing"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DeviceFiles, MoveCopyAndMapping) {
  write(L"\\a.txt", "hello");
  write(L"\\b.txt", "other");
  EXPECT_FALSE(MoveFileW(L"\\a.txt", L"\\b.txt"));  // the target exists
  EXPECT_FALSE(CopyFileW(L"\\a.txt", L"\\b.txt", TRUE));
  ASSERT_TRUE(CopyFileW(L"\\a.txt", L"\\b.txt", FALSE));
  HANDLE f = CreateFileForMappingW(L"\\b.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  auto* p = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 5), "hello");
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 6), nullptr);  // past the end
  EXPECT_TRUE(UnmapViewOfFile(p));
  EXPECT_FALSE(UnmapViewOfFile(p));
  DWORD n;
  char c;
  EXPECT_FALSE(ReadFile(m, &c, 1, &n, nullptr));  // a mapping is not a file
  CloseHandle(m);
  CloseHandle(f);
}

// A file's new content in one step: through a link to the file it names, the
// file's permissions kept, a name of the user's (x.tmp) untouched and no
// temporary left; a link to nothing and a missing folder fail, making nothing.
TEST_F(DeviceFiles, ReplacingAFile) {
  const std::string docs = root + "/My Documents", elsewhere = root + "/elsewhere";
  mkdir(docs.c_str(), 0777);
  mkdir(elsewhere.c_str(), 0777);
  write(L"\\elsewhere\\list.asx", "old");
  chmod((elsewhere + "/list.asx").c_str(), 0640);
  ASSERT_EQ(symlink((elsewhere + "/list.asx").c_str(), (docs + "/list.asx").c_str()), 0);
  write(L"\\My Documents\\list.asx.tmp", "mine");
  ASSERT_TRUE(kit::replace_file(L"\\My Documents\\list.asx", "new"));
  struct stat st {};
  ASSERT_EQ(lstat((docs + "/list.asx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kit_test::read_text(elsewhere + "/list.asx"), "new");
  ASSERT_EQ(stat((elsewhere + "/list.asx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(kit_test::read_text(docs + "/list.asx.tmp"), "mine");
  EXPECT_EQ(list(L"\\elsewhere\\*"), (std::set<std::wstring>{L"list.asx"}));
  // A new file.
  ASSERT_TRUE(kit::replace_file(L"\\My Documents\\new.asx", "made"));
  EXPECT_EQ(kit_test::read_text(docs + "/new.asx"), "made");

  ASSERT_EQ(symlink((root + "/gone/x.asx").c_str(), (docs + "/dangling.asx").c_str()), 0);
  EXPECT_FALSE(kit::replace_file(L"\\My Documents\\dangling.asx", "x"));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(kit::replace_file(L"\\No Folder\\x.asx", "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  struct stat none {};
  EXPECT_NE(lstat((root + "/gone").c_str(), &none), 0);
  EXPECT_NE(lstat((root + "/No Folder").c_str(), &none), 0);
}

// A file the device reports read-only (its mode, here where the tests run
// as root and could write it anyway) is not replaced, also through a link;
// the refusal says so.
TEST_F(DeviceFiles, AReadOnlyFileIsNotReplaced) {
  const std::string docs = root + "/My Documents";
  mkdir(docs.c_str(), 0777);
  write(L"\\My Documents\\kept.asx", "old");
  chmod((docs + "/kept.asx").c_str(), 0444);
  ASSERT_EQ(symlink((docs + "/kept.asx").c_str(), (docs + "/link.asx").c_str()), 0);
  ASSERT_NE(GetFileAttributesW(L"\\My Documents\\kept.asx") & FILE_ATTRIBUTE_READONLY, 0u);
  for (LPCWSTR name : {L"\\My Documents\\kept.asx", L"\\My Documents\\link.asx"}) {
    SetLastError(0);
    EXPECT_FALSE(kit::replace_file(name, "new"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(kit_test::read_text(docs + "/kept.asx"), "old");
  struct stat st {};
  ASSERT_EQ(lstat((docs + "/link.asx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(list(L"\\My Documents\\*"), (std::set<std::wstring>{L"kept.asx", L"link.asx"}));
}

// A new file's mode follows the process's creation mask, which is read
// without being set: setting it, even for an instant, changes it under every
// other thread that makes a file meanwhile.
TEST_F(DeviceFiles, NewFilesFollowTheCreationMaskWithoutSettingIt) {
  const std::string docs = root + "/My Documents";
  mkdir(docs.c_str(), 0777);
  const mode_t mask = umask(0);
  umask(mask);
  umask_calls = 0;
  for (int i = 0; i < 3; i++) {
    const std::wstring name = L"\\My Documents\\new" + std::to_wstring(i) + L".asx";
    ASSERT_TRUE(kit::replace_file(name.c_str(), "x", false));
    struct stat st {};
    ASSERT_EQ(stat((docs + "/new" + std::to_string(i) + ".asx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  }
  EXPECT_EQ(umask_calls, 0);
}

TEST_F(DeviceFiles, PathsThatLeaveTheRootAreRefused) {
  write(L"\\inside.txt", "x");
  std::string outside = env.path("outside.txt");
  for (LPCWSTR bad :
       {L"\\..\\outside.txt", L"\\a\\..\\..\\outside.txt", L"\\..", L"\\My Documents\\..\\..\\..\\etc\\passwd"}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(bad, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << bad;
    EXPECT_EQ(GetFileAttributesW(bad), INVALID_FILE_ATTRIBUTES) << bad;
    EXPECT_FALSE(DeleteFileW(bad));
    EXPECT_FALSE(CopyFileW(L"\\inside.txt", bad, FALSE)) << bad;
    EXPECT_FALSE(MoveFileW(L"\\inside.txt", bad)) << bad;
  }
  struct stat st;
  EXPECT_NE(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(GetFileAttributesW(L"\\inside.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
