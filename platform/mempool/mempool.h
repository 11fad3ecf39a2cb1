// The "MEM1:" memory-pool driver and the simulated physical address space.
//
// Three regions of physically contiguous memory, one per kind, sit at fixed
// non-zero physical bases and are backed by host memory. Blocks are handed
// out from a region first-fit, 4096-aligned, so a block's physical and host
// addresses share their offset within any alignment up to 4096.
//
// Region sizes come from the environment when a region is first used:
// KIT_MEM_ENGINE, KIT_MEM_YUV, KIT_MEM_LCD (bytes, decimal or 0x hex, with
// an optional K or M suffix; at most REGION_MAX). set_size() overrides them.
//
// The engine model and the display reach memory only through phys_to_host(),
// which refuses any range that is not wholly inside one allocated block.
// The pool is a shared library, so a driver library and the program that
// loads it see one and the same address space.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

namespace kit::mempool {

enum kind_t : uint32_t { KIND_ENGINE = 0, KIND_YUV = 1, KIND_LCD = 2, KIND_COUNT = 3 };

constexpr uint32_t ENGINE_BASE = 0x20000000u;
constexpr uint32_t YUV_BASE = 0x40000000u;
constexpr uint32_t LCD_BASE = 0x60000000u;
constexpr uint32_t REGION_MAX = 0x20000000u;  // a region never reaches the next base
constexpr uint32_t BLOCK_ALIGN = 4096u;

constexpr uint32_t ENGINE_DEFAULT_SIZE = 192u << 20;
constexpr uint32_t YUV_DEFAULT_SIZE = 64u << 20;
constexpr uint32_t LCD_DEFAULT_SIZE = 8u << 20;

// I/O control codes of "MEM1:". Each takes the 32-byte request below as its
// input buffer.
constexpr DWORD IOCTL_ALLOC = 0x00220404u;
constexpr DWORD IOCTL_FREE = 0x00220408u;
constexpr DWORD IOCTL_QUERY = 0x0022040Cu;  // output: 4 bytes, bytes available

// Words of the 32-byte request (eight little-endian 32-bit words).
enum request_word {
  REQ_ZERO = 0,
  REQ_VIRT = 1,     // allocate writes the low 32 bits of the host address
  REQ_PHYS = 2,     // allocate writes the physical address
  REQ_SIZE = 3,     // bytes to allocate; kept for the free
  REQ_FLAGS = 4,    // caller's flags word, not interpreted
  REQ_KIND = 5,     // kind_t
  REQ_VIRT_HI = 6,  // allocate writes the high 32 bits of the host address
  REQ_7 = 7,
  REQ_WORDS = 8
};
constexpr DWORD REQUEST_BYTES = 32;

// The host address an allocate returned in words 1 and 6.
inline void* request_virt(const uint32_t* req) {
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>((static_cast<uint64_t>(req[REQ_VIRT_HI]) << 32) | req[REQ_VIRT]));
}

// ---- Translation
// Host address of [phys, phys + bytes), or nullptr unless that range lies
// wholly inside one allocated block. bytes 0 checks phys alone.
void* phys_to_host(uint32_t phys, uint32_t bytes);
// Physical address of a host address inside an allocated block, else 0.
uint32_t host_to_phys(const void* host);

// ---- Direct calls (the MEM1: driver is built on them)
// Largest block that an allocate of this kind would get now; 0 for a bad kind.
uint32_t available(uint32_t kind);
// A block of at least `bytes` (rounded up to BLOCK_ALIGN) or nullptr.
void* alloc(uint32_t kind, uint32_t bytes, uint32_t* phys);
// Returns the block that starts at phys; false when no block starts there.
bool free(uint32_t phys);

// ---- "MEM1:" as the device manager serves it. On failure *error receives
// the system error code (the pool itself never touches the caller's last
// error, so it can live in a shared library of its own).
BOOL mem1_ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, DWORD* error);

// ---- Controls for tests and hosts
// Sets a region's size; refused (false) while blocks of that kind are out.
bool set_size(uint32_t kind, uint32_t bytes);
uint32_t region_size(uint32_t kind);
uint32_t region_base(uint32_t kind);
uint32_t blocks_out(uint32_t kind);

// Makes the next `count` MEM1: requests of this code and kind fail
// (ERROR_NOT_ENOUGH_MEMORY); code is one of the IOCTL_ codes above.
void fail_next(DWORD code, uint32_t kind, int count = 1);

// Returns every block, clears injected faults and drops the regions, so the
// next use reads the environment again.
void reset();

}  // namespace kit::mempool
