// Kernel stand-in: the registry and its file.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testhost.h"
#include "tests/support/files.h"

using kit_test::HostTest;

namespace {

// Drives the Reg* calls against a registry kept as a text file, whose path the fixture gives as
// env.registry(). The tests change keys through handles, then check the outcome by querying, by
// loading the file again, or by reading its raw text. Outside a kit::registry_batch a change is
// expected in the file as soon as the call returns, so no test saves explicitly; inside one it is
// expected at the outermost batch's end or at RegFlushKey.
class WinceRegistry : public HostTest {};

std::string file_text(const std::string& path) { return kit_test::read_text(path); }

// RegSetValueExW takes untyped bytes and a length, so the number goes in as the four raw bytes of
// v.
LONG set_dword(HKEY k, const WCHAR* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, (const BYTE*)&v, sizeof v);
}

// The length is in bytes and counts the terminator: "abcdef" is passed as (6 + 1) * sizeof(WCHAR),
// the figure the size query test expects back.
LONG set_sz(HKEY k, const WCHAR* name, const WCHAR* v, DWORD type = REG_SZ) {
  return RegSetValueExW(k, name, 0, type, (const BYTE*)v, (DWORD)((wcslen(v) + 1) * sizeof(WCHAR)));
}

TEST_F(WinceRegistry, ValuesSurviveSaveAndReload) {
  HKEY k;
  DWORD disp = 0;
  // One call makes the missing keys along the path. The disposition is "created" only if the test
  // starts without this key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrenn\\Kestova", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  // The largest DWORD shows that the number is neither narrowed nor treated as signed on its way
  // through the file's text.
  EXPECT_EQ(set_dword(k, L"Volume", 0xFFFFFFFFu), ERROR_SUCCESS);
  // A quote, a backslash, a newline and a non-ASCII letter each need care in a line-based file
  // with quoted strings; a raw newline would split the entry in two.
  EXPECT_EQ(set_sz(k, L"LastFile", L"/media/\"quoted\"\\clip\n\u00e9.avi"), ERROR_SUCCESS);
  EXPECT_EQ(set_sz(k, L"Expand", L"%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);
  // A null name addresses the key's default value, which is read back below with a null name too.
  EXPECT_EQ(set_sz(k, nullptr, L"default"), ERROR_SUCCESS);
  // The compiler adds a terminator after the written one, so the array is "one", "two" and an
  // empty string: 4 + 4 + 1 = 9 WCHARs. The double zero is what ends a REG_MULTI_SZ list, and
  // sizeof includes it.
  const WCHAR multi[] = L"one\0two\0";
  EXPECT_EQ(RegSetValueExW(k, L"List", 0, REG_MULTI_SZ, (const BYTE*)multi, sizeof multi), ERROR_SUCCESS);
  // The leading zero byte shows that the length comes from the size passed in and not from a
  // terminator.
  const BYTE blob[] = {0, 1, 0xfe, 0xff};
  EXPECT_EQ(RegSetValueExW(k, L"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  // Three bytes are no multiple of sizeof(WCHAR), so a file format that only knew whole strings
  // would drop or pad them. Both the type and the exact size have to come back.
  const BYTE odd[] = {'a', 0, 0};  // REG_SZ data that is no whole string
  EXPECT_EQ(RegSetValueExW(k, L"Odd", 0, REG_SZ, odd, sizeof odd), ERROR_SUCCESS);
  HKEY empty;
  // Neither of these two keys holds a value, so they survive the reload only if keys are written
  // for their own sake.
  RegCreateKeyExW(k, L"Empty\\Deeper", 0, nullptr, 0, 0, nullptr, &empty, nullptr);
  RegCloseKey(empty);
  RegCloseKey(k);

  // Everything went to the file at once; load it afresh.
  ASSERT_TRUE(kit::registry_load(env.registry().c_str()));
  // The path is spelled in another case than at creation, because key lookup ignores case; the
  // value name "volume" below does the same.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\TAVRENN\\kestova", 0, KEY_READ, &k), ERROR_SUCCESS);
  // size goes in as the buffer's capacity in bytes and comes out as the bytes stored, so it has to
  // be set again before each query into a larger buffer.
  DWORD type = 0, v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExW(k, L"volume", nullptr, &type, (BYTE*)&v, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  WCHAR text[64];
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(k, L"LastFile", nullptr, &type, (BYTE*)text, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"/media/\"quoted\"\\clip\n\u00e9.avi");
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, &type, (BYTE*)text, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"default");
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(k, L"Expand", nullptr, &type, (BYTE*)text, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  BYTE buf[64];
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(k, L"List", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // This is an assertion because the memcmp below reads size bytes from both arrays.
  ASSERT_EQ(size, sizeof multi);
  EXPECT_EQ(memcmp(buf, multi, size), 0);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(k, L"Blob", nullptr, &type, buf, &size), ERROR_SUCCESS);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(memcmp(buf, blob, 4), 0);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(k, L"Odd", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 3u);
  HKEY deeper;
  EXPECT_EQ(RegOpenKeyExW(k, L"Empty\\Deeper", 0, 0, &deeper), ERROR_SUCCESS);
  RegCloseKey(deeper);
  RegCloseKey(k);
  // Lookup ignores case, but the file keeps the spelling the key was created with.
  EXPECT_NE(file_text(env.registry()).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavrenn\\Kestova]"), std::string::npos);
}

TEST_F(WinceRegistry, QuerySizesMissingValuesAndBadHandles) {
  HKEY k;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Test", 0, nullptr, 0, 0, nullptr, &k, nullptr);
  set_sz(k, L"Name", L"abcdef");
  DWORD size = 0, type = 0;
  // A null buffer asks for the size alone and succeeds: six letters and the terminator.
  EXPECT_EQ(RegQueryValueExW(k, L"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7 * sizeof(WCHAR));
  WCHAR small[3];
  size = sizeof small;
  // Room for 3 WCHARs is too little for 7. The call fails but still reports the size needed, so a
  // caller can allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(k, L"Name", nullptr, &type, (BYTE*)small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7 * sizeof(WCHAR));
  EXPECT_EQ(RegQueryValueExW(k, L"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY none;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Nothing", 0, 0, &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // A closed handle has to be refused the second time, and the next check but one does the same
  // with a number that was never a handle.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW((HKEY)(uintptr_t)0x1234, L"Name", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(WinceRegistry, EnumerationAndDeletion) {
  HKEY k, c;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"A", 0, nullptr, 0, 0, nullptr, &k, nullptr);
  // B comes into being only as the parent of C. A then has two direct subkeys, B and D, and C must
  // not show up when A is enumerated.
  RegCreateKeyExW(k, L"B\\C", 0, nullptr, 0, 0, nullptr, &c, nullptr);
  RegCloseKey(c);
  RegCreateKeyExW(k, L"D", 0, nullptr, 0, 0, nullptr, &c, nullptr);
  RegCloseKey(c);
  set_dword(k, L"x", 1);
  set_dword(k, L"y", 2);
  WCHAR name[8];
  // The count is in characters: it goes in as the capacity with the terminator and comes out as
  // the length without it, here 8 in and 1 out. Hence the reset before each call.
  DWORD chars = 8;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"B");
  EXPECT_EQ(chars, 1u);
  chars = 8;
  EXPECT_EQ(RegEnumKeyExW(k, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"D");
  chars = 8;
  // B is index 0 and D index 1, so 2 is the first index past the end.
  EXPECT_EQ(RegEnumKeyExW(k, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD v, size = 4, type;
  chars = 8;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &chars, nullptr, &type, (BYTE*)&v, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"y");
  EXPECT_EQ(v, 2u);
  // One character has room for the terminator only, while "x" needs two.
  chars = 1;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(RegDeleteValueW(k, L"x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, L"x"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(k, L"B"), ERROR_SUCCESS);  // with C below it
  // Deleting B takes its whole subtree along, where desktop Windows would refuse to delete a key
  // that has subkeys.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A\\B\\C", 0, 0, &c), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
  kit::registry_load(env.registry().c_str());
  std::string text = file_text(env.registry());
  // The search text matches the header of B as well as that of B\C, so neither may be left in the
  // file.
  EXPECT_EQ(text.find("A\\B"), std::string::npos);
  EXPECT_NE(text.find("\"y\"=dword:00000002"), std::string::npos);
}

// The file as a (inode, size, mtime) triple: a save renames a new file in.
std::string file_identity(const std::string& path) {
  struct stat st {};
  // This text equals no triple, so a file that vanished also counts as changed.
  if (stat(path.c_str(), &st) != 0) return "missing";
  // An inode number can be used again once the old file is gone, so size and the time in
  // nanoseconds are compared as well.
  return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// What a filter registration does: delete its keys, then make them again.
void register_like_a_filter(const WCHAR* clsid, DWORD merit) {
  std::wstring base = std::wstring(L"CLSID\\") + clsid;
  // The result is ignored because at a first registration there is no such key yet.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, base.c_str());
  HKEY k;
  // Creating the deepest key also makes the class key that is opened next. A failed assertion here
  // leaves only this helper; the calling test runs on.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + L"\\Pins\\Input").c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  set_dword(k, L"Direction", 0);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, 0, &k), ERROR_SUCCESS);
  set_dword(k, L"Merit", merit);
  set_sz(k, nullptr, L"name");
  RegCloseKey(k);
}

TEST_F(WinceRegistry, BatchesWriteOnceAndOnlyWhatChanged) {
  // {B} is made before {A} so that creation order and name order differ.
  register_like_a_filter(L"{B}", 1);
  register_like_a_filter(L"{A}", 2);
  const std::string first = file_text(env.registry());
  // Subkeys in name order, whatever the order they were made in.
  EXPECT_LT(first.find("CLSID\\{A}]"), first.find("CLSID\\{B}]"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, 0, &k), ERROR_SUCCESS);
  WCHAR name[8];
  DWORD chars = 8;
  // Enumeration has to give the same name order as the file, so index 0 is {A}.
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"{A}");
  RegCloseKey(k);

  // The same registration again in a batch, or the same value set again:
  // the file is not written.
  std::string before = file_identity(env.registry());
  {
    kit::registry_batch batch;
    // Deleting and remaking the key passes through states that differ from the file, but the batch
    // ends with the same tree it began with.
    register_like_a_filter(L"{B}", 1);
  }
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{A}", 0, 0, &k), ERROR_SUCCESS);
  // No batch is open here and Merit is already 2, so the set by itself has to notice that nothing
  // changed.
  set_dword(k, L"Merit", 2);
  RegCloseKey(k);
  EXPECT_EQ(file_identity(env.registry()), before);
  EXPECT_EQ(file_text(env.registry()), first);

  // A batch's changes reach the file at its outermost end, all at once.
  {
    kit::registry_batch outer;
    {
      kit::registry_batch inner;
      // Merit goes from 1 to 7, so this time there is something to write.
      register_like_a_filter(L"{B}", 7);
    }
    // The inner batch has ended but the outer one has not, so the file must still be the old one.
    EXPECT_EQ(file_identity(env.registry()), before);
    register_like_a_filter(L"{C}", 3);
    EXPECT_EQ(file_text(env.registry()), first);
  }
  std::string text = file_text(env.registry());
  EXPECT_NE(text.find("\"Merit\"=dword:00000007"), std::string::npos);
  EXPECT_NE(text.find("CLSID\\{C}]"), std::string::npos);

  // RegFlushKey writes a batch's changes at once.
  {
    kit::registry_batch batch;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{C}", 0, 0, &k), ERROR_SUCCESS);
    set_dword(k, L"Merit", 4);
    // The set alone must not write; otherwise the check after RegFlushKey would prove nothing.
    EXPECT_EQ(file_text(env.registry()).find("\"Merit\"=dword:00000004"), std::string::npos);
    EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
    EXPECT_NE(file_text(env.registry()).find("\"Merit\"=dword:00000004"), std::string::npos);
    RegCloseKey(k);
  }

  // A file removed under us is written again by the next change, even one
  // that leaves the tree's text as it was.
  ASSERT_EQ(unlink(env.registry().c_str()), 0);
  // The check looks for {C}, which this call does not touch: the whole tree has to be written
  // back, and the missing file must not be taken for an empty registry.
  register_like_a_filter(L"{A}", 2);
  EXPECT_NE(file_text(env.registry()).find("CLSID\\{C}]"), std::string::npos);
}

TEST_F(WinceRegistry, ABatchKeepsItsChangesWhenAnotherWriterSaves) {
  // Our batch holds a change; another process then rewrites the file. The
  // batch's tree is kept (not reloaded under it) and written at its end.
  {
    kit::registry_batch batch;
    register_like_a_filter(L"{A}", 5);
    {
      // The text is written beside the file and renamed over it, so the path changes in one step.
      // The inner scope closes the stream first; without that the rename could come before the
      // text is flushed.
      std::ofstream os(env.registry() + ".new");
      os << "[HKEY_LOCAL_MACHINE\\Other]\n\"theirs\"=dword:00000009\n";
    }
    ASSERT_EQ(rename((env.registry() + ".new").c_str(), env.registry().c_str()), 0);
    HKEY k;
    // These calls find the file replaced since the batch's change. Loading it now would lose the
    // Merit of 5, which is not in any file yet.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{A}", 0, 0, &k), ERROR_SUCCESS);
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(k, L"Merit", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 5u);
    RegCloseKey(k);
  }
  EXPECT_NE(file_text(env.registry()).find("\"Merit\"=dword:00000005"), std::string::npos);
}

TEST_F(WinceRegistry, ChangesOfAnotherWriterAreSeen) {
  HKEY k;
  // k stays open while the file is replaced below, so the handle has to lead to the same key in
  // the newly loaded tree.
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Shared", 0, nullptr, 0, 0, nullptr, &k, nullptr);
  set_dword(k, L"mine", 1);
  // Another process rewrites the file.
  {
    std::ofstream os(env.registry() + ".new");
    // The last line fits no syntax; it must not keep the values before it from loading.
    os << "[HKEY_LOCAL_MACHINE\\Shared]\n\"mine\"=dword:00000001\n\"theirs\"=dword:00000009\nbroken line\n";
  }
  ASSERT_EQ(rename((env.registry() + ".new").c_str(), env.registry().c_str()), 0);
  DWORD v = 0, size = 4;
  // There is no load call in between: the query itself has to notice the new file.
  EXPECT_EQ(RegQueryValueExW(k, L"theirs", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 9u);

  // Reads in a batch see the state of its first look; after it, the new file.
  {
    kit::registry_batch snapshot;
    // This is the batch's first look, which fixes the state its later reads see.
    EXPECT_EQ(RegQueryValueExW(k, L"theirs", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
    {
      std::ofstream os(env.registry() + ".new");
      os << "[HKEY_LOCAL_MACHINE\\Shared]\n\"theirs\"=dword:0000000a\n";
    }
    ASSERT_EQ(rename((env.registry() + ".new").c_str(), env.registry().c_str()), 0);
    EXPECT_EQ(RegQueryValueExW(k, L"theirs", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 9u);
  }
  EXPECT_EQ(RegQueryValueExW(k, L"theirs", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
  // The file says 0000000a, which is hex for 10.
  EXPECT_EQ(v, 10u);
  RegCloseKey(k);
}

// A person's comments and lines the reader cannot take outlive every write:
// each where it was, a deleted value's comment at the end of its key.
TEST_F(WinceRegistry, WritesKeepCommentsAndLinesNotUnderstood) {
  {
    std::ofstream os(env.registry());
    // The digits after dword: are hex, so Volume is 50 here. "zz" is no hex number, which makes
    // the Mode line one the reader cannot take.
    os << "; settings of this machine, edited by hand\n"
          "[HKEY_LOCAL_MACHINE\\Player]\n"
          "; the loudness, 0 to 100\n"
          "\"Volume\"=dword:00000032\n"
          "\"Mode\"=dword:zz\n"
          "; the last file played\n"
          "\"Last\"=sz:\"a.avi\"\n"
          "; the end of the player's key\n"
          "[HKEY_USERS\\Other]\n"
          "\"Kept\"=dword:00000001\n";
  }
  ASSERT_TRUE(kit::registry_load(env.registry().c_str()));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Player", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(set_dword(k, L"Volume", 80), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, L"Last"), ERROR_SUCCESS);
  // A new value goes after the key's last remaining value, Volume, and before the lines that
  // belong to no value.
  EXPECT_EQ(set_dword(k, L"New", 1), ERROR_SUCCESS);
  RegCloseKey(k);
  // The writer puts its own first line above the person's heading and lists three roots that the
  // input did not name. 80 appears as hex 50. The comment of the deleted "Last" stays, ahead of
  // the comment that already closed the key.
  const std::string expected =
      "; mediakit registry\n"
      "; settings of this machine, edited by hand\n"
      "[HKEY_CLASSES_ROOT]\n"
      "[HKEY_CURRENT_USER]\n"
      "[HKEY_LOCAL_MACHINE]\n"
      "[HKEY_LOCAL_MACHINE\\Player]\n"
      "; the loudness, 0 to 100\n"
      "\"Volume\"=dword:00000050\n"
      "\"New\"=dword:00000001\n"
      "\"Mode\"=dword:zz\n"
      "; the last file played\n"
      "; the end of the player's key\n"
      "[HKEY_USERS\\Other]\n"
      "\"Kept\"=dword:00000001\n";
  EXPECT_EQ(file_text(env.registry()), expected);
  // Loaded and written again, the text stays as it is.
  ASSERT_TRUE(kit::registry_load(env.registry().c_str()));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Player", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  // Setting 80 at once would change nothing and write nothing. Going through 81 forces writes,
  // which must not double the first line or move a comment.
  EXPECT_EQ(set_dword(k, L"Volume", 81), ERROR_SUCCESS);
  EXPECT_EQ(set_dword(k, L"Volume", 80), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(file_text(env.registry()), expected);
}

// A registry file that is a link (as a dotfile manager makes one) is written
// through it: the file it names gets the values and the link stays.
TEST_F(WinceRegistry, AWriteGoesThroughALink) {
  const std::string real = env.path("dotfiles-registry.txt"), link = env.path("linked-registry.txt");
  { std::ofstream(real) << ""; }
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // The empty file behind the link loads successfully, so an empty registry is no error.
  ASSERT_TRUE(kit::registry_load(link.c_str()));
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Linked", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(set_dword(k, L"Value", 7), ERROR_SUCCESS);
  RegCloseKey(k);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file in either case.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_NE(file_text(real).find("Linked"), std::string::npos);
  kit::registry_load(env.registry().c_str());  // the test's own file again (none yet: false)
}

}  // namespace
