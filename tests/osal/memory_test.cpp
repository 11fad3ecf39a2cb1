// The memory pool behind "MEM1:" (requests, translation, sizes, faults) and
// the engine memory open and close of the OS layer on top of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "osal/osal_mem.h"
#include "platform/mempool/mempool.h"
#include "testhost.h"

namespace mp = kit::mempool;

namespace {

// Exercises the memory pool through device requests on "MEM1:" and through direct calls, then the
// engine memory open and close built on it. An allocate request returns a physical address, which
// the pool translates to host memory until the block is freed. The pool is global and takes its
// region sizes from the environment when it is reset, so the fixture clears those variables,
// resets the pool and only then opens the device. The engine tests derive from this fixture and
// use small regions, so that the expected sizes are known.
struct MemoryTest : kit_test::HostTest {
  HANDLE pool = INVALID_HANDLE_VALUE;
  void SetUp() override {
    kit_test::HostTest::SetUp();
    for (const char* v : {"KIT_MEM_ENGINE", "KIT_MEM_YUV", "KIT_MEM_LCD"}) unsetenv(v);
    mp::reset();
    pool =
        CreateFileW(L"MEM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(pool, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(pool);
    mp::reset();
    kit_test::HostTest::TearDown();
  }
  // The defaults describe a well-formed request of 32 bytes without an answer buffer. Tests pass
  // other sizes to provoke refusals.
  BOOL ioctl(DWORD code, memRequest_t* req, void* out = nullptr, DWORD outSize = 0, DWORD inSize = 32) {
    return DeviceIoControl(pool, code, req, inSize, out, outSize, nullptr, nullptr);
  }
  // Returns the free bytes of a region. The start value 0xDEAD shows up in the comparison if the
  // answer is not written.
  DWORD query(uint32_t kind) {
    memRequest_t req{};
    req.kind = kind;
    DWORD avail = 0xDEAD;
    EXPECT_TRUE(ioctl(IOCTL_MEM_QUERY, &req, &avail, 4));
    return avail;
  }
};

TEST_F(MemoryTest, QueryAllocateTranslateAndFreeThroughMem1) {
  ASSERT_TRUE(mp::set_size(MEM_KIND_ENGINE, 0x100000));
  EXPECT_EQ(query(MEM_KIND_ENGINE), 0x100000u);

  memRequest_t req{};
  req.kind = MEM_KIND_ENGINE;
  req.flags = 8;
  // One block takes the whole region, so the next query must give 0 and a further page must fail.
  req.size = 0x100000;
  ASSERT_TRUE(ioctl(IOCTL_MEM_ALLOC, &req));
  EXPECT_EQ(req.phys, mp::ENGINE_BASE);
  uint8_t* virt = memRequestVirt(&req);
  ASSERT_NE(virt, nullptr);
  std::memset(virt, 0x5A, req.size);  // the whole block is host memory
  EXPECT_EQ(mp::phys_to_host(req.phys, req.size), virt);
  EXPECT_EQ(mp::phys_to_host(req.phys + 0x1000, 16), virt + 0x1000);
  EXPECT_EQ(mp::host_to_phys(virt + 0x20), req.phys + 0x20);
  // Ranges that leave the block, or start outside every block, are refused.
  EXPECT_EQ(mp::phys_to_host(req.phys + req.size - 1, 2), nullptr);
  // Even an empty range is refused here, because its start is already one past the block.
  EXPECT_EQ(mp::phys_to_host(req.phys + req.size, 0), nullptr);
  EXPECT_EQ(mp::phys_to_host(req.phys - 4, 8), nullptr);
  EXPECT_EQ(mp::phys_to_host(0, 0), nullptr);
  EXPECT_EQ(mp::phys_to_host(0x14030000u, 4), nullptr);
  // In 32 bits phys + 0xFFFFFFFF wraps to phys - 1, so an end worked out that way would seem to
  // lie before the block. The range must be refused all the same.
  EXPECT_EQ(mp::phys_to_host(req.phys, 0xFFFFFFFFu), nullptr);

  EXPECT_EQ(query(MEM_KIND_ENGINE), 0u);
  memRequest_t more{};
  more.kind = MEM_KIND_ENGINE;
  more.size = 4096;
  EXPECT_FALSE(ioctl(IOCTL_MEM_ALLOC, &more));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  ASSERT_TRUE(ioctl(IOCTL_MEM_FREE, &req));
  EXPECT_EQ(mp::phys_to_host(req.phys, 4), nullptr);  // gone with the block
  EXPECT_EQ(mp::blocks_out(MEM_KIND_ENGINE), 0u);
  EXPECT_FALSE(ioctl(IOCTL_MEM_FREE, &req));  // twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(MemoryTest, MalformedRequestsAreRefused) {
  // Stays allocated through the whole table, so the wrong frees further down have a real block to
  // miss.
  memRequest_t held{};
  held.kind = MEM_KIND_YUV;
  held.size = 8192;
  ASSERT_TRUE(ioctl(IOCTL_MEM_ALLOC, &held));

  // A row spoils one thing: 16 input bytes instead of 32, a kind that does not exist, a zero or
  // huge size, a 2-byte buffer for a 4-byte answer, or an unknown code.
  struct {
    const char* what;
    DWORD code;
    uint32_t kind, size;
    DWORD inSize, outSize;
    DWORD error;
  } cases[] = {
      {"short input", IOCTL_MEM_ALLOC, MEM_KIND_ENGINE, 4096, 16, 0, ERROR_INVALID_PARAMETER},
      {"bad kind", IOCTL_MEM_ALLOC, 3, 4096, 32, 0, ERROR_INVALID_PARAMETER},
      {"zero bytes", IOCTL_MEM_ALLOC, MEM_KIND_ENGINE, 0, 32, 0, ERROR_INVALID_PARAMETER},
      {"more than a region", IOCTL_MEM_ALLOC, MEM_KIND_ENGINE, 0xFFFFFFFFu, 32, 0, ERROR_NOT_ENOUGH_MEMORY},
      {"short answer", IOCTL_MEM_QUERY, MEM_KIND_ENGINE, 0, 32, 2, ERROR_INSUFFICIENT_BUFFER},
      {"unknown code", 0x00220400, MEM_KIND_ENGINE, 0, 32, 4, ERROR_NOT_SUPPORTED},
  };
  for (auto c : cases) {
    memRequest_t req{};
    req.kind = c.kind;
    req.size = c.size;
    DWORD out = 0;
    EXPECT_FALSE(ioctl(c.code, &req, &out, c.outSize, c.inSize)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }

  // A free must name the block as its allocate returned it.
  memRequest_t wrong = held;
  // The copy is restored from held before each change, so size, kind and address are wrong one at
  // a time.
  wrong.size = 4 * 8192;
  EXPECT_FALSE(ioctl(IOCTL_MEM_FREE, &wrong));
  wrong = held;
  wrong.kind = MEM_KIND_LCD;
  EXPECT_FALSE(ioctl(IOCTL_MEM_FREE, &wrong));
  wrong = held;
  // Still inside the 8192-byte block, but not its start.
  wrong.phys += 4096;
  EXPECT_FALSE(ioctl(IOCTL_MEM_FREE, &wrong));
  EXPECT_EQ(mp::blocks_out(MEM_KIND_YUV), 1u);
  EXPECT_TRUE(ioctl(IOCTL_MEM_FREE, &held));
}

TEST_F(MemoryTest, RegionSizesComeFromTheEnvironment) {
  // Sizes may be decimal or hex, with K or M as a suffix, and are rounded up to whole 4096-byte
  // pages: 5000 becomes 8192, while 300K is exactly 75 pages. Text, a negative number and
  // 0x40000000 give the default, but 0 is accepted as an empty region.
  struct {
    const char* value;
    uint32_t size;
  } cases[] = {{"1M", 1u << 20},
               {"0x20000", 0x20000},
               {"300K", 300u << 10},
               {"5000", 8192},
               {"junk", mp::YUV_DEFAULT_SIZE},
               {"-1", mp::YUV_DEFAULT_SIZE},
               {"0x40000000", mp::YUV_DEFAULT_SIZE},
               {"0", 0}};
  for (auto c : cases) {
    setenv("KIT_MEM_YUV", c.value, 1);
    // The pool reads the variable on reset, so a new value needs one.
    mp::reset();
    EXPECT_EQ(mp::region_size(MEM_KIND_YUV), c.size) << c.value;
  }
  unsetenv("KIT_MEM_YUV");
  mp::reset();
  EXPECT_EQ(mp::region_size(MEM_KIND_YUV), mp::YUV_DEFAULT_SIZE);
  EXPECT_EQ(mp::region_size(MEM_KIND_ENGINE), mp::ENGINE_DEFAULT_SIZE);
  EXPECT_EQ(mp::region_size(MEM_KIND_LCD), mp::LCD_DEFAULT_SIZE);

  // set_size is refused while blocks of the kind are out.
  uint32_t phys;
  // A small block is enough to pin the size of its region.
  ASSERT_NE(mp::alloc(MEM_KIND_LCD, 100, &phys), nullptr);
  EXPECT_FALSE(mp::set_size(MEM_KIND_LCD, 1 << 20));
  mp::free(phys);
  EXPECT_TRUE(mp::set_size(MEM_KIND_LCD, 1 << 20));
}

TEST_F(MemoryTest, KindsHaveTheirOwnBasesAndFreedHolesAreReused) {
  uint32_t e, y, l;
  // A one-byte request is the first in its region and so lands on the region's base.
  ASSERT_NE(mp::alloc(MEM_KIND_ENGINE, 1, &e), nullptr);
  ASSERT_NE(mp::alloc(MEM_KIND_YUV, 1, &y), nullptr);
  ASSERT_NE(mp::alloc(MEM_KIND_LCD, 1, &l), nullptr);
  EXPECT_EQ(e, mp::ENGINE_BASE);
  EXPECT_EQ(y, mp::YUV_BASE);
  EXPECT_EQ(l, mp::LCD_BASE);
  // Address 0 stands for no memory after a failed open, so no region may start there.
  EXPECT_NE(mp::ENGINE_BASE, 0u);

  uint32_t a, b, c, d;
  mp::alloc(MEM_KIND_ENGINE, 3 * 4096, &a);
  mp::alloc(MEM_KIND_ENGINE, 4096, &b);
  mp::alloc(MEM_KIND_ENGINE, 4096, &c);
  // The blocks lie back to back: b starts right after the three pages of a.
  EXPECT_EQ(b, a + 3 * 4096);
  EXPECT_TRUE(mp::free(a));
  EXPECT_FALSE(mp::free(a + 4096));  // not the start of a block
  // Two pages fit into the three-page hole left by a, so the new block starts there and not behind
  // c.
  ASSERT_NE(mp::alloc(MEM_KIND_ENGINE, 2 * 4096, &d), nullptr);
  EXPECT_EQ(d, a);
}

TEST_F(MemoryTest, InjectedFailuresHitTheNamedRequestOnly) {
  mp::fail_next(IOCTL_MEM_ALLOC, MEM_KIND_YUV);
  memRequest_t req{};
  // The armed failure is for the YUV kind. This engine request passes and must not use it up.
  req.kind = MEM_KIND_ENGINE;
  req.size = 4096;
  EXPECT_TRUE(ioctl(IOCTL_MEM_ALLOC, &req));
  memRequest_t yuv{};
  yuv.kind = MEM_KIND_YUV;
  yuv.size = 4096;
  EXPECT_FALSE(ioctl(IOCTL_MEM_ALLOC, &yuv));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(ioctl(IOCTL_MEM_ALLOC, &yuv));  // only the next one
}

// ---- Engine memory open and close

struct EngineMemoryTest : MemoryTest {
  qvxmem_t mem;
  void SetUp() override {
    MemoryTest::SetUp();
    // These sizes are 3145728 and 1048576 bytes, the numbers the messages below contain.
    mp::set_size(MEM_KIND_ENGINE, 3u << 20);
    mp::set_size(MEM_KIND_YUV, 1u << 20);
    // Filled with junk so that a field the open forgets to set does not pass as zero.
    std::memset(&mem, 0xA5, sizeof mem);
  }
};

TEST_F(EngineMemoryTest, OpenTakesTheWholeRegionsThePoolReports) {
  ASSERT_EQ(osal_qvxmem_driver_open(&mem), 0);
  EXPECT_EQ(mem.enginePhys, mp::ENGINE_BASE);
  EXPECT_EQ(mem.engineSize, 3u << 20);
  EXPECT_EQ(mem.engineVirt, mp::phys_to_host(mem.enginePhys, mem.engineSize));
  EXPECT_EQ(mem.yuvPhys, mp::YUV_BASE);
  EXPECT_EQ(mem.yuvSize, 1u << 20);
  EXPECT_EQ(mem.yuvVirt, mp::phys_to_host(mem.yuvPhys, mem.yuvSize));
  EXPECT_EQ(mem.clock, 660000000u);
  EXPECT_EQ(mem.engineReq.flags, 8u);
  EXPECT_EQ(mem.yuvReq.flags, 0u);
  EXPECT_EQ(query(MEM_KIND_ENGINE), 0u);
  EXPECT_TRUE(debug.contains("QVX memory va"));
  // The line gives the physical base in hex, then the size in hex and in decimal.
  EXPECT_TRUE(debug.contains("pa 20000000 sz 00300000 3145728"));
  EXPECT_TRUE(debug.contains("YUV memory va"));
  EXPECT_TRUE(kit_test::asserts().empty());

  osal_qvxmem_driver_close(&mem);
  EXPECT_EQ(mp::blocks_out(MEM_KIND_ENGINE), 0u);
  EXPECT_EQ(mp::blocks_out(MEM_KIND_YUV), 0u);
  EXPECT_TRUE(kit_test::asserts().empty());
  osal_qvxmem_driver_close(&mem);  // a second close does nothing
  EXPECT_TRUE(kit_test::asserts().empty());
}

// Whatever step fails, the open reports it, holds nothing and leaves no
// address to go on with.
TEST_F(EngineMemoryTest, FailedQueryOrAllocationFailsTheOpen) {
  // The rows follow the order of the steps in the open. In the two YUV rows the engine block has
  // already been allocated, so the open has to give it back.
  struct {
    DWORD code;
    uint32_t kind;
    const char* message;
  } cases[] = {
      {IOCTL_MEM_QUERY, MEM_KIND_ENGINE, "Cannot query QVX memory: 8"},
      {IOCTL_MEM_ALLOC, MEM_KIND_ENGINE, "Cannot get QVX memory: size:3145728"},
      {IOCTL_MEM_QUERY, MEM_KIND_YUV, "Cannot query YUV memory: 8"},
      {IOCTL_MEM_ALLOC, MEM_KIND_YUV, "Cannot get YUV memory: size:1048576"},
  };
  for (auto c : cases) {
    kit_test::reset_asserts();
    // The search covers all output since the last clear, so an earlier row's assert line would
    // otherwise satisfy this one.
    debug.clear();
    // The injected failure surfaces as error 8, not enough memory, which is the number at the end
    // of the query messages.
    mp::fail_next(c.code, c.kind);
    EXPECT_NE(osal_qvxmem_driver_open(&mem), 0) << c.message;
    EXPECT_TRUE(debug.contains(c.message)) << c.message;
    EXPECT_TRUE(debug.contains("ASSERTEQ in osal_qvxmem_driver_open()")) << c.message;
    EXPECT_EQ(kit_test::asserts(), std::vector<int>{FileFailed}) << c.message;
    // mem is reused from row to row, so the open must clear the addresses itself.
    EXPECT_EQ(mem.engineVirt, nullptr);
    EXPECT_EQ(mem.enginePhys, 0u);
    EXPECT_EQ(mem.yuvVirt, nullptr);
    EXPECT_EQ(mem.yuvPhys, 0u);
    EXPECT_EQ(mp::blocks_out(MEM_KIND_ENGINE), 0u) << c.message;
    EXPECT_EQ(mp::blocks_out(MEM_KIND_YUV), 0u) << c.message;
    osal_qvxmem_driver_close(&mem);  // nothing to free, nothing reported
    EXPECT_EQ(kit_test::asserts().size(), 1u);
  }
}

TEST_F(EngineMemoryTest, EmptyRegionFailsTheOpen) {
  // The query succeeds and reports 0 bytes; it is the allocation of zero bytes that fails.
  mp::set_size(MEM_KIND_ENGINE, 0);
  EXPECT_NE(osal_qvxmem_driver_open(&mem), 0);
  EXPECT_TRUE(debug.contains("Cannot get QVX memory: size:0"));
  EXPECT_EQ(mem.engineSize, 0u);
  EXPECT_EQ(mp::blocks_out(MEM_KIND_YUV), 0u);
}

TEST_F(EngineMemoryTest, CloseReportsAFailedFreeAndGoesOn) {
  ASSERT_EQ(osal_qvxmem_driver_open(&mem), 0);
  ASSERT_TRUE(mp::free(mem.enginePhys));  // taken away behind its back
  osal_qvxmem_driver_close(&mem);
  // 87 is the invalid parameter error, which the pool gives for a block it does not hold.
  EXPECT_TRUE(debug.contains("Cannot free QVX memory: 87"));
  EXPECT_FALSE(debug.contains("Cannot free YUV memory"));
  // One report, for the engine block. The YUV block is still freed after it, as the count below
  // shows.
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{FileFailed});
  EXPECT_EQ(mp::blocks_out(MEM_KIND_YUV), 0u);
}

}  // namespace
