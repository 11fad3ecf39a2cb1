// The bump allocator: alignment choice, rounding, extra alignment, the exact
// end of the region, reset, the failure report and arithmetic near 4 GB.
#include <gtest/gtest.h>

#include <vector>

#include "common/allocator.h"
#include "testhost.h"

namespace {

alignas(4096) uint8_t region[1 << 16];

struct AllocatorTest : kit_test::HostTest {
  allocator_t a;
};

TEST_F(AllocatorTest, AlignmentIsPowerOfTwoFrom4To4096ElseThirtyTwo) {
  struct {
    uint32_t requested, align;
  } cases[] = {{3, 32}, {0, 32}, {8192, 32}, {4, 4}, {4096, 4096}, {2048, 2048}, {48, 32}, {2, 32}};
  for (auto c : cases) {
    allocatorInit(&a, "T", 0x1000000, region, 0x10000, c.requested);
    EXPECT_EQ(a.align, c.align) << c.requested;
    EXPECT_EQ(a.alignMask, c.align - 1) << c.requested;
    EXPECT_EQ(a.requestedAlign, c.requested);
  }
}

TEST_F(AllocatorTest, InitLogsAndStartsAtTheBase) {
  uint8_t level = logLevel[LOG_MISC];
  logLevel[LOG_MISC] = LOG_INFO;
  allocatorInit(&a, "QVXMEM", 0x1000000, region, 0x10000, 32);
  EXPECT_STREQ(a.name, "QVXMEM");
  EXPECT_EQ(a.nextPhys, 0x1000000u);
  EXPECT_EQ(a.nextVirt, region);
  EXPECT_EQ(a.physEnd, 0x1010000u);
  logLevel[LOG_MISC] = level;
  EXPECT_TRUE(debug.contains("ALLOCATOR init QVXMEM phys 01000000"));
  EXPECT_TRUE(debug.contains("size 00010000"));
}

TEST_F(AllocatorTest, OneBytePieceAdvancesByTheAlignment) {
  allocatorInit(&a, "T", 0x1000000, region, 0x10000, 32);
  uint8_t* v;
  uint32_t p;
  allocatorAllocBuffer(&a, &v, &p, 1, 0);
  EXPECT_EQ(p, 0x1000000u);
  EXPECT_EQ(v, region);
  EXPECT_EQ(a.nextPhys, 0x1000020u);
  EXPECT_EQ(a.nextVirt, region + 32);
  allocatorAllocBuffer(&a, &v, &p, 64, 0);  // a multiple stays as it is
  EXPECT_EQ(p, 0x1000020u);
  EXPECT_EQ(a.nextPhys, 0x1000060u);
}

TEST_F(AllocatorTest, ExtraMaskMovesBothAddressesBeforeTheCut) {
  allocatorInit(&a, "T", 0x1000000, region, 0x10000, 32);
  uint8_t* v;
  uint32_t p;
  allocatorAllocBuffer(&a, &v, &p, 0x100, 0);
  ASSERT_EQ(a.nextPhys, 0x1000100u);
  allocatorAllocBuffer(&a, &v, &p, 0x20, 0x7FF);
  EXPECT_EQ(p, 0x1000800u);
  EXPECT_EQ(v, region + 0x800);
  EXPECT_EQ(a.nextPhys, 0x1000820u);
  EXPECT_EQ(a.nextVirt - a.virtBase, static_cast<ptrdiff_t>(a.nextPhys - a.physBase));
}

TEST_F(AllocatorTest, PieceEndingAtTheEndFitsOneByteMoreFails) {
  allocatorInit(&a, "YUV", 0x1000000, region, 0x1000, 32);
  uint8_t* v;
  uint32_t p;
  allocatorAllocBuffer(&a, &v, &p, 0x800, 0);
  allocator_t before = a;
  allocatorAllocBuffer(&a, &v, &p, 0x801, 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(a.nextPhys, before.nextPhys);
  EXPECT_EQ(a.nextVirt, before.nextVirt);
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{AllocFailed});
  // The report: name, next, end, remaining and the rounded size, then the check.
  EXPECT_TRUE(debug.contains("YUV Allocation failure:"));
  EXPECT_TRUE(debug.contains("nextPhysAddr: 0x01000800"));
  EXPECT_TRUE(debug.contains(" endPhysAddr: 0x01001000"));
  EXPECT_TRUE(debug.contains("   remaining: 0x00000800 (2 KB)"));
  EXPECT_TRUE(debug.contains("        size: 0x00000820 (2 KB)"));
  EXPECT_TRUE(debug.contains("alloc [YUV] FAILED"));
  EXPECT_TRUE(debug.contains("ASSERT"));

  allocatorAllocBuffer(&a, &v, &p, 0x800, 0);
  EXPECT_EQ(p, 0x1000800u);
  EXPECT_EQ(a.nextPhys, a.physEnd);
}

TEST_F(AllocatorTest, FailedExtraAlignmentLeavesTheAllocatorAsItWas) {
  allocatorInit(&a, "T", 0x1000000, region, 0x1000, 32);
  uint8_t* v;
  uint32_t p;
  allocatorAllocBuffer(&a, &v, &p, 0x20, 0);
  allocator_t before = a;
  allocatorAllocBuffer(&a, &v, &p, 0x20, 0xFFF);  // next 4 KB boundary is the end
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(a.nextPhys, before.nextPhys);
  EXPECT_EQ(a.nextVirt, before.nextVirt);
}

TEST_F(AllocatorTest, ResetStartsAgainAtTheAlignedBase) {
  allocatorInit(&a, "T", 0x1000010, region + 0x10, 0x1000, 32);
  EXPECT_EQ(a.nextPhys, 0x1000020u);
  EXPECT_EQ(a.nextVirt, region + 0x20);
  EXPECT_LE(a.physEnd, 0x1001010u);  // never past base + size
  uint8_t* v;
  uint32_t p;
  allocatorAllocBuffer(&a, &v, &p, 0x100, 0);
  allocatorReset(&a);
  allocatorAllocBuffer(&a, &v, &p, 0x20, 0);
  EXPECT_EQ(p, 0x1000020u);
  EXPECT_EQ(v, region + 0x20);
}

// Sizes and addresses near the top of the 32-bit space must not wrap into a
// piece that lies outside the region.
TEST_F(AllocatorTest, ArithmeticDoesNotWrap) {
  uint8_t* v;
  uint32_t p;
  allocatorInit(&a, "T", 0x1000000, region, 0x10000, 32);
  allocatorAllocBuffer(&a, &v, &p, 0xFFFFFFF0u, 0);  // rounds past 4 GB
  EXPECT_EQ(p, 0u);
  allocatorAllocBuffer(&a, &v, &p, 0xFFFFFFFFu, 0);
  EXPECT_EQ(p, 0u);
  allocatorAllocBuffer(&a, &v, &p, 0x20, 0xFFFFFFFFu);  // aligning next wraps
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(a.nextPhys, 0x1000000u);

  // A region whose end lies beyond 4 GB is cut at the top of the space.
  allocatorInit(&a, "T", 0xFFFFF000u, region, 0x2000, 32);
  EXPECT_GE(a.physEnd, a.nextPhys);
  allocatorAllocBuffer(&a, &v, &p, 0x1000, 0);
  EXPECT_EQ(p, 0u);
  allocatorAllocBuffer(&a, &v, &p, 0xFE0, 0);
  EXPECT_EQ(p, 0xFFFFF000u);
  allocatorAllocBuffer(&a, &v, &p, 0x20, 0);
  EXPECT_EQ(p, 0u);

  // An unaligned base right below 4 GB leaves nothing usable.
  allocatorInit(&a, "T", 0xFFFFFFF0u, region, 0x10, 32);
  allocatorAllocBuffer(&a, &v, &p, 4, 0);
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(kit_test::asserts().size(), 6u);
}

TEST_F(AllocatorTest, EmptyRegionRefusesEveryPiece) {
  allocatorInit(&a, "QVXMEM", 0, nullptr, 0, 32);  // after a failed memory open
  uint8_t* v = region;
  uint32_t p = 1;
  allocatorAllocBuffer(&a, &v, &p, 32, 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{AllocFailed});
}

}  // namespace
