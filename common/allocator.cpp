// Bump allocator over one physically contiguous region. Address arithmetic
// is done in 64 bits, so neither the region end nor a rounded piece size can
// wrap past 4 GB and let a piece land outside the region.
#include "allocator.h"

#include <cstring>

#include "common/log.h"

namespace {

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

void allocatorInit(allocator_t* a, const char* name, uint32_t physBase, uint8_t* virtBase, uint32_t size,
                   uint32_t requestedAlign) {
  std::memset(a, 0, sizeof *a);
  std::strncpy(a->name, name ? name : "", sizeof a->name - 1);
  a->requestedAlign = requestedAlign;
  a->physBase = physBase;
  a->size = size;
  a->virtBase = virtBase;
  log_message(LOG_INFO, LOG_MISC, 1, "ALLOCATOR init %s phys %08X virt %08X size %08X\n", a->name, physBase,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(virtBase)), size);
  allocatorReset(a);
}

void allocatorReset(allocator_t* a) {
  uint32_t r = a->requestedAlign;
  a->align = r >= 4 && r <= 4096 && power_of_two(r) ? r : 32;
  a->alignMask = a->align - 1;
  uint64_t mask = a->alignMask;
  uint64_t base = a->physBase;
  // The region may not reach past the top of the 32-bit physical space.
  uint64_t limit = base + a->size;
  if (limit > 0xFFFFFFFFu) limit = 0xFFFFFFFFu;
  uint64_t next = base;
  uintptr_t nextVirt = reinterpret_cast<uintptr_t>(a->virtBase);
  if (base & mask) {
    next = (base + a->align) & ~mask;
    nextVirt = (nextVirt + a->align) & ~static_cast<uintptr_t>(mask);
  }
  if (next > limit) next = limit;  // nothing usable
  a->nextPhys = static_cast<uint32_t>(next);
  a->nextVirt = reinterpret_cast<uint8_t*>(nextVirt);
  // Whole alignment units only, and never past base + size.
  a->physEnd = static_cast<uint32_t>(next + ((limit - next) & ~mask));
}

void allocatorAllocBuffer(allocator_t* a, uint8_t** virt, uint32_t* phys, uint32_t size, uint32_t extraMask) {
  uint64_t next = a->nextPhys;
  uint64_t skip = 0;
  if (extraMask) skip = ((next + extraMask) & ~static_cast<uint64_t>(extraMask)) - next;
  uint64_t rounded = size;
  if (rounded & a->alignMask) rounded = (rounded + a->align) & ~static_cast<uint64_t>(a->alignMask);
  uint64_t start = next + skip;
  if (start + rounded > a->physEnd) {
    uint32_t shownNext = static_cast<uint32_t>(start);
    uint32_t remaining = a->physEnd - shownNext;
    uint32_t shownSize = static_cast<uint32_t>(rounded);
    log_message(LOG_NOTIFY, LOG_MISC, 1, "%s Allocation failure:\n", a->name);
    log_message(LOG_NOTIFY, LOG_MISC, 1, "nextPhysAddr: 0x%08x\n", shownNext);
    log_message(LOG_NOTIFY, LOG_MISC, 1, " endPhysAddr: 0x%08x\n", a->physEnd);
    log_message(LOG_NOTIFY, LOG_MISC, 1, "   remaining: 0x%08x (%d KB)\n", remaining,
                static_cast<int32_t>(remaining) / 1024);
    log_message(LOG_NOTIFY, LOG_MISC, 1, "        size: 0x%08x (%d KB)\n", shownSize,
                static_cast<int32_t>(shownSize >> 10));
    LOG_ASSERT(GT, AllocFailed, ">alloc [%s] FAILED\n", a->name);
    *virt = nullptr;
    *phys = 0;
    return;
  }
  *virt = a->nextVirt + skip;
  *phys = static_cast<uint32_t>(start);
  a->nextVirt += skip + rounded;
  a->nextPhys = static_cast<uint32_t>(start + rounded);
}
