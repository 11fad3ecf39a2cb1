// Bump allocator over one physically contiguous region: hands out aligned
// pieces with both their physical and virtual address and never frees one;
// allocatorReset drops every piece at once.
#pragma once

#include <cstdint>

struct allocator_t {
  char name[32];  // printed in every report
  uint32_t requestedAlign;
  uint32_t physBase;
  uint32_t size;
  uint8_t* virtBase;  // processor address of physBase
  uint32_t physEnd;   // first physical address not handed out
  uint32_t align;     // requestedAlign if a power of two in 4..4096, else 32
  uint32_t alignMask;
  uint32_t nextPhys;
  uint8_t* nextVirt;
};

void allocatorInit(allocator_t* a, const char* name, uint32_t physBase, uint8_t* virtBase, uint32_t size,
                   uint32_t requestedAlign);
void allocatorReset(allocator_t* a);
// The next piece of `size` bytes, first aligned to extraMask + 1 when
// extraMask is not 0 (a mask such as 0x7FF). Both outs are 0 when it does
// not fit, and then nothing advances.
void allocatorAllocBuffer(allocator_t* a, uint8_t** virt, uint32_t* phys, uint32_t size, uint32_t extraMask);
