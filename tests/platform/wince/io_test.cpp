// Kernel stand-in: files, devices, text conversion and debug output.
#include <thread>

#include "testhost.h"

using kit_test::HostTest;

namespace {

// Checks file, device, text conversion, formatting and debug output calls by what a caller sees:
// return values, output parameters and GetLastError. Files are made under the fixture's `env` by
// way of wpath, device names are routed to fake operations that the test installs and removes, and
// `debug` collects the printed lines. GetLastError is read straight after the call it belongs to,
// since a later call may change it.
class WinceIo : public HostTest {
 protected:
  std::wstring wpath(const std::string& name) {
    WCHAR w[512];
    kit::to_wide(env.path(name).c_str(), w, 512);
    return w;
  }
};

TEST_F(WinceIo, FileWriteSeekReadAndSize) {
  std::wstring name = wpath("a.bin");
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const char text[] = "0123456789";
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, text, 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Starts at 1 so that the check for 0 shows GetFileSize wrote it.
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // Zeroed, because the read fills six bytes (10 - 4) and adds no terminator for EXPECT_STREQ.
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(n, 6u) << "a read past the end returns what is there";
  EXPECT_STREQ(buf, "456789");
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(n, 0u) << "at the end a read succeeds with nothing";
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  // `hi` is the upper half of the offset, going in and coming out. The position lies far past the
  // ten-byte end, and the seek still succeeds.
  LONG hi = 1;  // 4 GiB + 2: beyond 32 bits
  EXPECT_EQ(SetFilePointer(h, 2, &hi, FILE_BEGIN), 2u);
  EXPECT_EQ(hi, 1);
  CloseHandle(h);

  // CREATE_ALWAYS on an existing file truncates it and says it existed.
  h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_FALSE(DeleteFileW(name.c_str()));
}

TEST_F(WinceIo, MissingFilesAndBadHandlesAreReported) {
  EXPECT_EQ(CreateFileW(wpath("none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(wpath("").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
      << "a folder is no file";
  char b[4];
  // 99 shows that a failing read still sets the count to 0.
  DWORD n = 99;
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, b, 4, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(nullptr, b, 4, &n, nullptr));
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(ReadFile(e, b, 4, &n, nullptr)) << "an event is no file";
  CloseHandle(e);
  // A read-only handle cannot write.
  std::wstring name = wpath("ro");
  // CREATE_ALWAYS makes the file even with read access alone, so the write fails on the handle's
  // access, not on a missing file.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  CloseHandle(h);
}

struct FakeDevice {
  std::string opened;
  DWORD lastCode = 0;
  int closes = 0;
};
// dev_open hands out this object's address as the context, and dev_ioctl and dev_close get it
// back; the test reads here what they recorded.
FakeDevice dev;

void* dev_open(const char* name, DWORD, DWORD) {
  // The error set here must come through CreateFileW unchanged, as the XYZ1: case checks.
  if (std::string(name) != "BSA1:") {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return nullptr;
  }
  dev.opened = name;
  return &dev;
}

// Echoes the input to the output. An output smaller than the input is refused before the copy, and
// `returned` may be null.
BOOL dev_ioctl(void* ctx, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  auto* d = static_cast<FakeDevice*>(ctx);
  d->lastCode = code;
  if (outSize < inSize) return FALSE;
  memcpy(out, in, inSize);
  if (returned) *returned = inSize;
  return TRUE;
}

BOOL dev_close(void* ctx) {
  static_cast<FakeDevice*>(ctx)->closes++;
  return TRUE;
}

const kit::device_ops_t fakeOps = {dev_open, dev_ioctl, dev_close};

TEST_F(WinceIo, DeviceNamesGoToTheDeviceOperations) {
  dev = FakeDevice{};
  kit::set_device_ops(nullptr);
  EXPECT_EQ(CreateFileW(L"BSA1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  kit::set_device_ops(&fakeOps);
  HANDLE h = CreateFileW(L"BSA1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(dev.opened, "BSA1:");
  uint32_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD got = 0;
  EXPECT_TRUE(DeviceIoControl(h, 0x0023200C, in, sizeof in, out, sizeof out, &got, nullptr));
  EXPECT_EQ(dev.lastCode, 0x0023200Cu);
  EXPECT_EQ(got, sizeof in);
  EXPECT_EQ(out[3], 4u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dev.closes, 1);
  // dev_ioctl would accept the sizes 0 and 0, so the failure comes from the closed handle.
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(CreateFileW(L"XYZ1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
  kit::set_device_ops(nullptr);
}

TEST_F(WinceIo, TextConversionRoundTripsAndChecksSpace) {
  const char* utf8 = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac";  // "Grüß €"
  // A null buffer of size 0 asks for the size needed; length -1 means up to and including the
  // terminator. CP_ACP reads the bytes as UTF-8 too.
  int need = MultiByteToWideChar(CP_ACP, 0, utf8, -1, nullptr, 0);
  EXPECT_EQ(need, 7);  // six characters and the terminator
  WCHAR w[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, 8), 7);
  EXPECT_EQ(w[2], L'\u00fc');
  EXPECT_EQ(w[5], L'\u20ac');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  char back[16];
  // Ten bytes plus the terminator: ü and ß take two each, € three. The failed call above must have
  // left the text in w intact.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, w, -1, back, 16, nullptr, nullptr), (int)strlen(utf8) + 1);
  EXPECT_STREQ(back, utf8);
  // A stray byte is kept as a character of its own.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xff", 2, w, 8), 2);
  EXPECT_EQ(w[1], (WCHAR)0xff);
  // Bounded helpers cut and terminate, never inside a character.
  char small[5];
  // The text needs 2 + 3 bytes and a terminator, one more than the 5 available, so the whole € is
  // dropped.
  kit::to_utf8(L"ab\u20ac", small, 5);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(_wcsicmp(L"Vcodec", L"VCODEC"), 0);
  EXPECT_LT(_wcsicmp(L"abc", L"abd"), 0);
  EXPECT_EQ(_wcsnicmp(L"ABCx", L"abcy", 3), 0);
}

int format_into(WCHAR* out, size_t size, const WCHAR* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = kit_vswprintf(out, size, fmt, ap);
  va_end(ap);
  return n;
}

std::string wide_format(const WCHAR* fmt, ...) {
  WCHAR out[256];
  va_list ap;
  va_start(ap, fmt);
  kit_vswprintf(out, 256, fmt, ap);
  va_end(ap);
  char u[512];
  kit::to_utf8(out, u, sizeof u);
  return u;
}

TEST_F(WinceIo, WideFormatFollowsThePlatformRules) {
  // %s and %ls take wide text, %hs and %S narrow. %hd keeps the low 16 bits: 70000 - 65536 = 4464.
  // 2.25 is exact in binary, so the tie rounds to the even digit and gives 2.2.
  struct Case {
    std::string got, want;
  } cases[] = {
      {wide_format(L"%s|%hs|%ls|%S", L"wide", "narrow", L"long", "cap"), "wide|narrow|long|cap"},
      {wide_format(L"%c%hc%lc", (int)L'\u00e9', 'n', (int)L'w'), "\xc3\xa9nw"},
      {wide_format(L"[%5s][%-4hs][%.2s]", L"ab", "cd", L"xyz"), "[   ab][cd  ][xy]"},
      {wide_format(L"%d %u %x %08X %ld", -5, 7u, 255u, 0xBEEFu, (LONG)-1), "-5 7 ff 0000BEEF -1"},
      {wide_format(L"%I64d %lld %hd", (long long)1 << 40, -2LL, 70000), "1099511627776 -2 4464"},
      {wide_format(L"%s %hs 100%%", (const WCHAR*)nullptr, (const char*)nullptr), "(null) (null) 100%"},
      {wide_format(L"%.1f %5.2f", 2.25, 3.14159), "2.2  3.14"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
  WCHAR tiny[4];
  EXPECT_EQ(wsprintfW(tiny, L"%d", 5), 1);
  WCHAR cut[4];
  // Size 4 counts the terminator, so three characters fit; the result is the number stored, not
  // the six of the full text.
  EXPECT_EQ(format_into(cut, 4, L"ab%s", L"cdef"), 3);
  EXPECT_EQ(std::wstring(cut), L"abc");
}

DWORD print_from_thread(LPVOID) {
  NKDbgPrintfW(L"thread %hs ", "part");  // no line feed: finished when the thread ends
  return 0;
}

TEST_F(WinceIo, DebugOutputIsOneLinePerLineFeed) {
  NKDbgPrintfW(L"value %d and %s\r\n", 3, L"text");
  OutputDebugStringW(L"first ");
  OutputDebugStringW(L"second\n");
  NKDbgPrintfW(L"%hs", "two\nlines\n");
  HANDLE t = CreateThread(nullptr, 0, print_from_thread, nullptr, 0, nullptr);
  // Wait before reading the lines: the thread's unfinished line is added only when it ends.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  auto lines = debug.lines();
  std::vector<std::string> want = {"value 3 and text", "first second", "two", "lines", "thread part "};
  EXPECT_EQ(lines, want);
}

}  // namespace
