// The device manager with the real driver libraries of the build: found next
// to the build, hosted by this program's platform (their debug output, power
// requests and register accesses are this program's), opened and driven
// through the OS layer, powered on request and unloaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "osal/osal_qvx.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/hw.h"
#include "testhost.h"

namespace dm = kit::devmgr;
namespace hw = kit::hw;

namespace {

struct DriversTest : kit_test::HostTest {
  void SetUp() override {
    kit_test::HostTest::SetUp();
    unsetenv("KIT_DRIVER_PATH");
    hw::reset();
    hw::trace_keep(true);
  }
  void TearDown() override {
    dm::unload_all();
    hw::reset();
    kit_test::HostTest::TearDown();
  }
};

TEST_F(DriversTest, BsaLibraryIsFoundHostedPoweredAndUnloaded) {
  qvxdev_t bsa{};
  ASSERT_EQ(osal_qvxbsa_driver_open(&bsa), 0);
  ASSERT_NE(dm::loaded_from("BSA1:"), nullptr);
  EXPECT_EQ(std::string(dm::loaded_from("BSA1:")), std::string(KIT_BIN) + "/drivers/libtindrel.so");
  EXPECT_TRUE(hw::powered(hw::BLOCK_BSA));
  EXPECT_FALSE(hw::in_reset(hw::BLOCK_BSA));

  // A request without IFIFO entries is refused by the driver, in this
  // program's debug output, and the OS layer reports the failed call.
  uint32_t request[36] = {0x03210090u};
  for (int w : {9, 11, 13, 15, 16, 18, 19, 21, 22}) request[w] = 0x20000000u + 0x100u * static_cast<uint32_t>(w);
  request[23] = 0;
  hw::trace_clear();
  EXPECT_NE(osal_qvxbsa_driver_submit(&bsa, request), 0);
  EXPECT_TRUE(debug.contains("Problem with BSA request"));
  EXPECT_TRUE(debug.contains("BSA Failed!"));
  EXPECT_TRUE(hw::writes(hw::BLOCK_BSA).empty());
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{FileFailed});

  request[23] = 1;
  EXPECT_FALSE(DeviceIoControl(bsa.handle, 0x00232010, request, 144, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(debug.contains("BAD BSA_IOControl request 00232010"));

  EXPECT_TRUE(dm::power_down("BSA1:"));
  EXPECT_FALSE(hw::powered(hw::BLOCK_BSA));
  EXPECT_TRUE(hw::in_reset(hw::BLOCK_BSA));
  EXPECT_TRUE(dm::power_up("BSA1:"));
  EXPECT_TRUE(hw::powered(hw::BLOCK_BSA));

  EXPECT_FALSE(dm::unload("BSA1:"));
  CloseHandle(bsa.handle);
  EXPECT_FALSE(hw::powered(hw::BLOCK_BSA));  // the last close switches it off
  EXPECT_TRUE(dm::unload("BSA1:"));
  EXPECT_FALSE(dm::loaded("BSA1:"));
}

TEST_F(DriversTest, AllThreeDevicesOpenTogetherAndTheSecondOpenOnlyCounts) {
  qvxdev_t bsa{}, mpe{}, ite{}, again{};
  ASSERT_EQ(osal_qvxbsa_driver_open(&bsa), 0);
  ASSERT_EQ(osal_qvxmpe_driver_open(&mpe), 0);
  ASSERT_EQ(osal_qvxbe_driver_open(&ite), 0);
  EXPECT_TRUE(debug.contains("BSA: Driver, v1.2"));
  EXPECT_TRUE(debug.contains("MPE: Driver, v1.2"));
  EXPECT_TRUE(debug.contains("ITE: Driver, v1.0"));
  for (const char* d : {"BSA1:", "MPE1:", "ITE1:"}) EXPECT_TRUE(dm::loaded(d)) << d;

  hw::trace_clear();
  ASSERT_EQ(osal_qvxmpe_driver_open(&again), 0);
  EXPECT_TRUE(hw::trace().empty());  // nothing reaches the hardware
  CloseHandle(again.handle);
  EXPECT_TRUE(hw::powered(hw::BLOCK_MPE));

  uint32_t bad[232] = {0x12345678u};
  EXPECT_NE(osal_qvxbe_driver_submit(&ite, bad), 0);
  EXPECT_TRUE(debug.contains("qvxbe: bad magic 12345678"));
  for (qvxdev_t* d : {&bsa, &mpe, &ite}) CloseHandle(d->handle);
  EXPECT_FALSE(hw::powered(hw::BLOCK_MPE));
}

}  // namespace
