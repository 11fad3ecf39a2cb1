// Engine and YUV memory from the memory-pool driver "MEM1:".
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

#define IOCTL_MEM_ALLOC 0x00220404u
#define IOCTL_MEM_FREE 0x00220408u
#define IOCTL_MEM_QUERY 0x0022040Cu

#define QVX_ENGINE_CLOCK 660000000u

enum memKind { MEM_KIND_ENGINE = 0, MEM_KIND_YUV = 1, MEM_KIND_LCD = 2 };

// The pool's 32-byte request. On a 64-bit host the driver returns the high
// half of the block's virtual address in word 6.
struct memRequest_t {
  uint32_t zero;      // 0
  uint32_t virt;      // 1: virtual address (low half), written on allocate
  uint32_t phys;      // 2: physical address, written on allocate
  uint32_t size;      // 3: bytes; kept for the free
  uint32_t flags;     // 4: 8 for engine memory, else 0
  uint32_t kind;      // 5: memKind
  uint32_t virtHigh;  // 6: virtual address (high half), written on allocate
  uint32_t reserved;  // 7: 0
};
static_assert(sizeof(memRequest_t) == 32, "the pool reads 32 bytes");

uint8_t* memRequestVirt(const memRequest_t* req);

// One per process: the engine region and the YUV region.
struct qvxmem_t {
  uint32_t enginePhys;
  uint32_t engineSize;
  uint8_t* engineVirt;
  uint32_t yuvPhys;
  uint32_t yuvSize;
  uint8_t* yuvVirt;
  uint32_t clock;
  HANDLE handle;  // MEM1:
  memRequest_t engineReq;
  memRequest_t yuvReq;
};

// Takes the whole engine and the whole YUV region. Returns 0 on success;
// non-zero after a reported failure, with nothing held and the record's
// addresses and sizes 0.
int osal_qvxmem_driver_open(qvxmem_t* mem);
// Frees both regions and closes MEM1:.
void osal_qvxmem_driver_close(qvxmem_t* mem);
