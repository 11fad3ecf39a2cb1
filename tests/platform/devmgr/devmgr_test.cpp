// The device manager: a registered driver's entry points behind
// CreateFileW/DeviceIoControl/CloseHandle, driver libraries found through
// KIT_DRIVER_PATH, and the OS layer's engine-device opens and submits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "osal/osal_qvx.h"
#include "platform/devmgr/devmgr.h"
#include "testhost.h"

namespace dm = kit::devmgr;

namespace {

// ---- A driver linked into the test, for each of the three prefixes.
struct fake_t {
  // Call counts per entry point. They rise on failing calls as well, so a test can see that a call
  // was tried.
  int init, deinit, open, close, ioctl, powerUp, powerDown;
  // These stay in force until a test clears them, so repeated calls keep failing.
  bool failInit, failOpen, failIoctl;
  DWORD lastCode, lastInSize, lastOutSize;
  void* lastIn;
  // The device value last handed to Deinit, PowerUp or PowerDown. Open and IOControl do not record
  // theirs.
  ULONG_PTR lastDevice;
};
// Index 0 stands for BSA, 1 for MPE and 2 for ITE, as register_all and the tests pair them.
fake_t fake[3];
int records[3];  // the device record each fake hands out

// The entry points are plain functions without a context to tell them apart, so the number N gives
// each fake its own set, working on its own slot of the arrays.
template <int N>
struct Fake {
  // Returns the address of a record as a nonzero device value; 0 tells the device manager that
  // Init failed.
  static ULONG_PTR Init(ULONG_PTR) {
    fake[N].init++;
    return fake[N].failInit ? 0 : reinterpret_cast<ULONG_PTR>(&records[N]);
  }
  static BOOL Deinit(ULONG_PTR d) {
    fake[N].deinit++;
    fake[N].lastDevice = d;
    return TRUE;
  }
  // Hands the device value back as the open value, so all handles of a fake share it. 0 means the
  // open failed.
  static ULONG_PTR Open(ULONG_PTR d, DWORD, DWORD) {
    fake[N].open++;
    return fake[N].failOpen ? 0 : d;
  }
  static BOOL Close(ULONG_PTR) {
    fake[N].close++;
    return TRUE;
  }
  // Keeps the raw input pointer, which lets a test check that the caller's own buffer reached the
  // driver. The caller may pass no place for the count, hence the test before writing it.
  static BOOL IOControl(ULONG_PTR, DWORD code, BYTE* in, DWORD inSize, BYTE*, DWORD outSize, DWORD* returned) {
    fake[N].ioctl++;
    fake[N].lastCode = code;
    fake[N].lastIn = in;
    fake[N].lastInSize = inSize;
    fake[N].lastOutSize = outSize;
    if (returned) *returned = 0;
    return fake[N].failIoctl ? FALSE : TRUE;
  }
  static void PowerUp(ULONG_PTR d) {
    fake[N].powerUp++;
    fake[N].lastDevice = d;
  }
  static void PowerDown(ULONG_PTR d) {
    fake[N].powerDown++;
    fake[N].lastDevice = d;
  }
  // Filled by position, so the order here must match the fields of stream_driver_t.
  static dm::stream_driver_t record() { return {Init, Deinit, Open, Close, IOControl, PowerUp, PowerDown}; }
};

// Asks for no sharing, yet the devices accept a second open while the first handle is still out.
HANDLE open(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct DevmgrTest : kit_test::HostTest {
  void SetUp() override {
    kit_test::HostTest::SetUp();
    // The array outlives a test, so counts and failure flags must be cleared here.
    for (fake_t& f : fake) f = fake_t{};
    // Only what a test registers or points at: no driver from the build.
    setenv("KIT_DRIVER_PATH", env.dir().c_str(), 1);
  }
  void TearDown() override {
    // Loaded drivers go first and their registrations after them, so the next test finds neither.
    dm::unload_all();
    for (const char* p : {"BSA", "MPE", "ITE"}) dm::unregister_driver(p);
    unsetenv("KIT_DRIVER_PATH");
    kit_test::HostTest::TearDown();
  }
  // A failed assert leaves only this helper; the calling test goes on.
  void register_all() {
    ASSERT_TRUE(dm::register_driver("BSA", Fake<0>::record()));
    ASSERT_TRUE(dm::register_driver("MPE", Fake<1>::record()));
    ASSERT_TRUE(dm::register_driver("ITE", Fake<2>::record()));
  }
};

TEST_F(DevmgrTest, EntryPointsFollowTheHandles) {
  register_all();
  // Registering alone does not load a driver; the first open does, and that is when Init runs.
  EXPECT_FALSE(dm::loaded("BSA1:"));
  HANDLE a = open(L"BSA1:");
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  HANDLE b = open(L"bsa1:");  // names are matched without regard to case
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake[0].init, 1);  // Init once, Open per handle
  EXPECT_EQ(fake[0].open, 2);
  EXPECT_TRUE(dm::loaded("BSA1:"));
  // A registered driver gives an empty path, a library its file name, and a device that is not
  // loaded a null pointer.
  EXPECT_STREQ(dm::loaded_from("BSA"), "");

  // 36 words of four bytes are the 144 bytes checked below.
  uint32_t request[36] = {0x03210090u};
  // Starts at 99 so that the 0 written by the fake can be seen.
  DWORD returned = 99;
  EXPECT_TRUE(DeviceIoControl(a, 0x0023200C, request, sizeof request, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(fake[0].lastCode, 0x0023200Cu);
  EXPECT_EQ(fake[0].lastIn, request);
  EXPECT_EQ(fake[0].lastInSize, 144u);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(fake[1].ioctl + fake[2].ioctl, 0);

  EXPECT_TRUE(dm::power_down("BSA1:"));
  // The bare prefix names the same device as "BSA1:".
  EXPECT_TRUE(dm::power_up("BSA"));
  EXPECT_EQ(fake[0].powerDown, 1);
  EXPECT_EQ(fake[0].powerUp, 1);
  EXPECT_EQ(fake[0].lastDevice, reinterpret_cast<ULONG_PTR>(&records[0]));
  EXPECT_FALSE(dm::power_up("MPE1:"));  // not loaded: nothing runs
  EXPECT_EQ(fake[1].powerUp, 0);

  EXPECT_FALSE(dm::unload("BSA1:"));  // still open
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(fake[0].close, 1);
  // Closing a is not enough. The unload is refused until b, the last handle, is closed too.
  EXPECT_FALSE(dm::unload("BSA1:"));
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_TRUE(dm::unload("BSA1:"));
  EXPECT_EQ(fake[0].deinit, 1);
  EXPECT_EQ(fake[0].lastDevice, reinterpret_cast<ULONG_PTR>(&records[0]));
  EXPECT_FALSE(dm::loaded("BSA1:"));

  HANDLE c = open(L"BSA1:");  // a registered driver stays: Init runs again
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake[0].init, 2);
  CloseHandle(c);
}

TEST_F(DevmgrTest, BadNamesAndMissingDriversDoNotOpen) {
  register_all();
  // Well-formed names without a device behind them: the index must be 1 and the prefix must be
  // known.
  for (const wchar_t* name : {L"BSA2:", L"XYZ1:", L"BSA0:"}) {
    // Cleared so that an error left by the previous name cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(open(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  }
  for (const wchar_t* name : {L"BS1:", L"BSA1", L"BSA1:x", L"", L"B5A1:"})  // not device names at all
    EXPECT_EQ(open(name), INVALID_HANDLE_VALUE);
  // A refused name must not load a driver on the way.
  EXPECT_EQ(fake[0].init + fake[1].init + fake[2].init, 0);
  EXPECT_TRUE(debug.contains("XYZ1: no such device"));
  EXPECT_FALSE(dm::register_driver("MEM", Fake<0>::record()));  // built in
  // A record with even one entry point missing is refused.
  dm::stream_driver_t partial = Fake<0>::record();
  partial.powerDown = nullptr;
  EXPECT_FALSE(dm::register_driver("BSA", partial));
}

// A program that ends normally has its drivers unloaded: each Init is
// matched by a Deinit, so nothing a driver holds is left behind (the
// drivers' device records and locks were leaked before).
BOOL DeinitAtExit(ULONG_PTR) {
  // Written to standard error because that is the stream the exit test matches its text against.
  fprintf(stderr, "BSA_Deinit ran\n");
  return TRUE;
}

TEST_F(DevmgrTest, DriversAreUnloadedWhenTheProgramEnds) {
  // This style runs the test program afresh for the child, so the child does not inherit the state
  // or threads of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dm::stream_driver_t driver = Fake<0>::record();
        driver.deinit = DeinitAtExit;
        dm::register_driver("BSA", driver);
        HANDLE h = open(L"BSA1:");
        if (h == INVALID_HANDLE_VALUE) std::exit(3);
        CloseHandle(h);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "BSA_Deinit ran");
}

TEST_F(DevmgrTest, FailingInitOpenOrIOControlIsReported) {
  register_all();
  fake[1].failInit = true;
  EXPECT_EQ(open(L"MPE1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_FALSE(dm::loaded("MPE"));
  fake[1].failInit = false;
  HANDLE h = open(L"MPE1:");  // Init is tried again
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Two Inits: the one that failed and the retry. A failed load is not remembered.
  EXPECT_EQ(fake[1].init, 2);

  fake[1].failIoctl = true;
  uint32_t request[20] = {};
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, 0x00232010, request, sizeof request, nullptr, 0, nullptr, nullptr));
  // The fake sets no error of its own, so the general failure code comes from the device manager.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  CloseHandle(h);

  // Init succeeds here and only Open fails, so the driver is loaded but has no handle. The unload
  // below must therefore work and run Deinit once.
  fake[2].failOpen = true;
  EXPECT_EQ(open(L"ITE1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(dm::unload("ITE1:"));  // the failed open left no handle counted
  EXPECT_EQ(fake[2].deinit, 1);
}

// The BSA and MPE submission threads call their drivers at the same time:
// a call that blocks in one driver must not hold up the other device.
HANDLE handoff;
// Succeeds only if the other driver's call sets the event within two seconds. Were one lock held
// across all driver calls, that call could not get in, and this wait would time out and return
// FALSE.
BOOL WaitingIOControl(ULONG_PTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD*) {
  return WaitForSingleObject(handoff, 2000) == WAIT_OBJECT_0;
}
BOOL SignallingIOControl(ULONG_PTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD*) { return SetEvent(handoff); }

// The thread's exit code carries the result of the call back to the test.
DWORD submit_thread(LPVOID h) {
  uint32_t request[36] = {};
  return DeviceIoControl(static_cast<HANDLE>(h), 1, request, sizeof request, nullptr, 0, nullptr, nullptr);
}

TEST_F(DevmgrTest, CallsIntoDifferentDevicesRunAtTheSameTime) {
  // Resets itself after one wait and starts unset. A signal that comes early stays until the wait
  // takes it.
  handoff = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  dm::stream_driver_t waiting = Fake<0>::record(), signalling = Fake<1>::record();
  // Only the control call is replaced. Init, Open and the rest remain those of the fakes, so the
  // devices open as usual.
  waiting.iocontrol = WaitingIOControl;
  signalling.iocontrol = SignallingIOControl;
  ASSERT_TRUE(dm::register_driver("BSA", waiting));
  ASSERT_TRUE(dm::register_driver("MPE", signalling));
  HANDLE bsa = open(L"BSA1:"), mpe = open(L"MPE1:");
  HANDLE t = CreateThread(nullptr, 0, submit_thread, bsa, 0, nullptr);
  // Gives the overlap a chance to happen. If the thread is slower than this the test still passes,
  // as the event stays set for it.
  Sleep(20);  // let the BSA call block first
  uint32_t request[20] = {};
  EXPECT_TRUE(DeviceIoControl(mpe, 1, request, sizeof request, nullptr, 0, nullptr, nullptr));
  // Longer than the two seconds the blocked call may take, so a time-out there shows up as a FALSE
  // result and not as a hanging thread.
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD result = 0;
  GetExitCodeThread(t, &result);
  EXPECT_EQ(result, static_cast<DWORD>(TRUE));
  for (HANDLE h : {t, bsa, mpe, handoff}) CloseHandle(h);
}

// ---- Driver libraries

struct Counters {
  // The library fills this block in answer to code 0xFA4E, so the fields must keep the library's
  // order and size: nine 32-bit counts, 36 bytes.
  uint32_t attach, detach, init, deinit, open, close, ioctl, powerUp, powerDown;
};

TEST_F(DevmgrTest, LoadsDriverLibrariesFromTheDriverPath) {
  // The path is a list separated by colons. The library is found in its second entry, after the
  // test's own directory.
  setenv("KIT_DRIVER_PATH", (env.dir() + ":" + FAKE_DRIVER_DIR).c_str(), 1);
  // The file looked for is the name with "lib" in front and ".so" behind it.
  EXPECT_STREQ(dm::library_name("BSA"), "tindrel");
  EXPECT_STREQ(dm::library_name("MPE"), "sarnoth");
  EXPECT_STREQ(dm::library_name("ITE"), "yvrelle");

  HANDLE h = open(L"BSA1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(dm::loaded_from("BSA1:")), std::string(FAKE_DRIVER_DIR) + "/libtindrel.so");
  // The second handle must neither load the library nor run Init again, so the counts below are
  // one attach, one Init and two opens.
  HANDLE h2 = open(L"BSA1:");
  Counters c{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 0xFA4E, nullptr, 0, &c, sizeof c, &returned, nullptr));
  EXPECT_EQ(returned, sizeof c);
  EXPECT_EQ(c.attach, 1u);
  EXPECT_EQ(c.init, 1u);
  EXPECT_EQ(c.open, 2u);
  EXPECT_TRUE(dm::power_down("BSA1:"));
  CloseHandle(h2);
  // Asked again through the handle that is still open, after one close and one power-down.
  ASSERT_TRUE(DeviceIoControl(h, 0xFA4E, nullptr, 0, &c, sizeof c, &returned, nullptr));
  EXPECT_EQ(c.close, 1u);
  EXPECT_EQ(c.powerDown, 1u);
  CloseHandle(h);
  EXPECT_TRUE(dm::unload("BSA1:"));
  EXPECT_EQ(dm::loaded_from("BSA1:"), nullptr);

  // A library without the stream entry points, and one that is not there.
  EXPECT_EQ(open(L"MPE1:"), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(debug.contains("libsarnoth.so lacks the MPE_ stream entry points"));
  EXPECT_EQ(open(L"ITE1:"), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(debug.contains("no driver libyvrelle.so"));

  // A registered driver takes the place of the library.
  h = open(L"BSA1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(dm::register_driver("BSA", Fake<0>::record()));  // not while open
  CloseHandle(h);
  // With the last handle closed the registration is accepted, without a call to unload the library
  // first.
  ASSERT_TRUE(dm::register_driver("BSA", Fake<0>::record()));
  h = open(L"BSA1:");
  // The fake's Open has run, so the registered driver answers now and not the library.
  EXPECT_EQ(fake[0].open, 1);
  CloseHandle(h);
}

// ---- The OS layer's engine devices

TEST_F(DevmgrTest, EngineDevicesOpenAndSubmitOneRequestEach) {
  register_all();
  qvxdev_t bsa{}, mpe{}, ite{};
  ASSERT_EQ(osal_qvxbsa_driver_open(&bsa), 0);
  ASSERT_EQ(osal_qvxmpe_driver_open(&mpe), 0);
  ASSERT_EQ(osal_qvxbe_driver_open(&ite), 0);
  for (qvxdev_t* d : {&bsa, &mpe, &ite}) EXPECT_EQ(d->clock, 660000000u);

  // 232 words are 928 bytes, the largest of the three requests. The shorter ones use the front of
  // the same buffer.
  uint32_t request[232] = {};
  // A row pairs a submit function with the fake that must receive it and the code and byte count
  // it must send: 144 bytes for BSA, 80 for MPE and 928 for ITE.
  struct {
    int (*submit)(qvxdev_t*, void*);
    qvxdev_t* dev;
    int fake;
    DWORD code, bytes;
  } cases[] = {{osal_qvxbsa_driver_submit, &bsa, 0, 0x0023200C, 144},
               {osal_qvxmpe_driver_submit, &mpe, 1, 0x00232010, 80},
               {osal_qvxbe_driver_submit, &ite, 2, 0x00232008, 928}};
  for (auto c : cases) {
    EXPECT_EQ(c.submit(c.dev, request), 0);
    EXPECT_EQ(fake[c.fake].lastCode, c.code);
    EXPECT_EQ(fake[c.fake].lastInSize, c.bytes);
    // The caller's buffer reaches the driver itself, not a copy of it.
    EXPECT_EQ(fake[c.fake].lastIn, request);
    EXPECT_EQ(fake[c.fake].lastOutSize, 0u);
  }
  EXPECT_TRUE(kit_test::asserts().empty());

  fake[0].failIoctl = true;
  EXPECT_NE(osal_qvxbsa_driver_submit(&bsa, request), 0);
  // 31 is the general failure code the device manager sets when a driver's control call returns
  // FALSE.
  EXPECT_TRUE(debug.contains("BSA Failed!: 31"));
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{FileFailed});
  for (qvxdev_t* d : {&bsa, &mpe, &ite}) CloseHandle(d->handle);
  EXPECT_EQ(fake[0].close + fake[1].close + fake[2].close, 3);
}

TEST_F(DevmgrTest, EngineDeviceWithoutDriverFailsItsOpen) {
  // Nothing is registered, and the driver path set in SetUp points at the test's own directory, so
  // no device is found. The messages end in 55, the error for a device that does not exist.
  struct {
    int (*open)(qvxdev_t*);
    const char* message;
  } cases[] = {{osal_qvxbsa_driver_open, "Cannot open BSA: 55"},
               {osal_qvxmpe_driver_open, "Cannot open MPE: 55"},
               {osal_qvxbe_driver_open, "Cannot open BE/ITE: 55"}};
  for (auto c : cases) {
    qvxdev_t dev{};
    EXPECT_NE(c.open(&dev), 0);
    // The handle started as zero, so this shows that the open stored the invalid value itself.
    EXPECT_EQ(dev.handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(debug.contains(c.message)) << c.message;
  }
  // One report for each of the three failed opens, as nothing clears the list between rows.
  EXPECT_EQ(kit_test::asserts(), (std::vector<int>{FileFailed, FileFailed, FileFailed}));
}

}  // namespace
