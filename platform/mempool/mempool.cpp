// The memory pool: three host-backed regions at fixed physical bases, cut
// first-fit into 4096-aligned blocks, and the "MEM1:" requests on top.
#include "mempool.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace kit::mempool {
namespace {

// Blocks do not overlap and are sorted by offset. Free space is not stored but found as the gaps
// between them, so freed neighbours join without extra work.
struct region_t {
  const char* env;
  uint32_t base;
  uint32_t defaultSize;
  bool sized;  // size decided (environment read or set_size)
  uint32_t size;
  uint8_t* host;                        // mapping of `size` bytes, or nullptr
  std::map<uint32_t, uint32_t> blocks;  // offset -> bytes, allocated blocks
  int fail[3];                          // injected failures per code: query, alloc, free
};

// Guards all regions. The helpers in this namespace expect it to be held, and the public functions
// must not call each other while holding it.
std::mutex lock;
// Indexed by kind, so the rows must follow the KIND_ values.
region_t regions[KIND_COUNT] = {
    {"KIT_MEM_ENGINE", ENGINE_BASE, ENGINE_DEFAULT_SIZE, false, 0, nullptr, {}, {}},
    {"KIT_MEM_YUV", YUV_BASE, YUV_DEFAULT_SIZE, false, 0, nullptr, {}, {}},
    {"KIT_MEM_LCD", LCD_BASE, LCD_DEFAULT_SIZE, false, 0, nullptr, {}, {}},
};

// Rounds up to whole blocks: 1 and 4096 give 4096, 4097 gives 8192, and 0 stays 0. The sum is
// 64-bit so that it cannot wrap, and the result is capped at REGION_MAX.
uint32_t round_block(uint64_t bytes) {
  uint64_t r = (bytes + BLOCK_ALIGN - 1) & ~uint64_t(BLOCK_ALIGN - 1);
  return r > REGION_MAX ? REGION_MAX : static_cast<uint32_t>(r);
}

// "1048576", "0x100000", "1024K", "1M"; false for anything else.
bool parse_size(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal.
  unsigned long long v = std::strtoull(text, &end, 0);
  // strtoull accepts a minus sign and returns the wrapped value, so the sign is refused here.
  if (end == text || errno != 0 || text[0] == '-') return false;
  if (*end == 'k' || *end == 'K') {
    v <<= 10;
    end++;
  } else if (*end == 'm' || *end == 'M') {
    v <<= 20;
    end++;
  }
  // Text after the suffix, as in "1MB", makes the whole size invalid.
  if (*end != 0 || v > REGION_MAX) return false;
  *out = v;
  return true;
}

// Reads the environment once, on first need. A size from set_size comes before it, and unusable
// text leaves the default. A size of 0 is valid and makes allocations in that region fail.
void decide_size(region_t& r) {
  if (r.sized) return;
  r.size = r.defaultSize;
  if (const char* text = std::getenv(r.env)) {
    uint64_t v;
    if (parse_size(text, &v)) r.size = round_block(v);
    else std::fprintf(stderr, "mempool: ignoring %s=%s (bytes up to 0x%X expected)\n", r.env, text, REGION_MAX);
  }
  r.sized = true;
}

// The host memory behind a region; reserved lazily, pages appear when touched.
bool map_region(region_t& r) {
  decide_size(r);
  // An existing mapping is reused. An empty region counts as a failure, since mmap rejects a
  // length of 0.
  if (r.host || r.size == 0) return r.host != nullptr;
  void* p = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "mempool: cannot reserve %u bytes for %s\n", r.size, r.env);
    return false;
  }
  // Pictures are written whole, a plane at a time: large pages take one
  // fault for what would be hundreds (a hint; nothing changes without them).
  if (&r == &regions[KIND_YUV]) madvise(p, r.size, MADV_HUGEPAGE);
  r.host = static_cast<uint8_t*>(p);
  return true;
}

// munmap needs the size the region was mapped with, so this must run before r.size changes.
void unmap_region(region_t& r) {
  if (r.host) munmap(r.host, r.size);
  r.host = nullptr;
}

region_t* region_of(uint32_t kind) { return kind < KIND_COUNT ? &regions[kind] : nullptr; }

// The region whose physical span holds phys, or nullptr.
region_t* region_at(uint32_t phys) {
  // A region whose size is not yet decided has size 0 and matches no address. Subtracting the base
  // avoids a sum that could pass 32 bits.
  for (region_t& r : regions)
    if (phys >= r.base && phys - r.base < r.size) return &r;
  return nullptr;
}

// Largest free gap of a region, and where the first gap of `need` bytes is.
uint32_t largest_gap(const region_t& r) {
  // at is the end of the previous block. With size 0x10000 and blocks of 0x1000 at 0x2000 and
  // 0x5000, the gaps are 0x2000, 0x2000 and 0xA000, so the result is 0xA000.
  uint32_t best = 0, at = 0;
  for (const auto& [off, len] : r.blocks) {
    if (off - at > best) best = off - at;
    at = off + len;
  }
  if (r.size - at > best) best = r.size - at;
  return best;
}

// Takes the lowest gap that fits. With blocks of 0x1000 at 0x2000 and 0x5000, a need of 0x1000
// lands at 0 and one of 0x3000 at 0x6000, after the last block. The final test covers that tail.
bool find_gap(const region_t& r, uint32_t need, uint32_t* where) {
  uint32_t at = 0;
  for (const auto& [off, len] : r.blocks) {
    if (off - at >= need) break;
    at = off + len;
  }
  if (r.size - at < need) return false;
  *where = at;
  return true;
}

// The block of region r that holds [off, off + bytes), or blocks.end().
std::map<uint32_t, uint32_t>::const_iterator block_holding(const region_t& r, uint64_t off, uint64_t bytes) {
  // upper_bound finds the first block starting after off, so the one before it is the only block
  // that can hold off.
  auto it = r.blocks.upper_bound(static_cast<uint32_t>(off));
  if (it == r.blocks.begin()) return r.blocks.end();
  --it;
  uint64_t len = it->second;
  uint64_t start = it->first;
  // The first test matters when bytes is 0: an offset exactly at a block's end would pass the
  // second test, yet belongs to no part of the block.
  if (off - start >= len || off + bytes > start + len) return r.blocks.end();
  return it;
}

// Also decides which codes mem1_ioctl supports: -1 means an unknown one.
int fault_slot(DWORD code) {
  switch (code) {
    case IOCTL_QUERY: return 0;
    case IOCTL_ALLOC: return 1;
    case IOCTL_FREE: return 2;
  }
  return -1;
}

// Consumes one injected failure of this code and kind, if any.
bool take_fault(DWORD code, uint32_t kind) {
  region_t* r = region_of(kind);
  int slot = fault_slot(code);
  if (!r || slot < 0 || r->fail[slot] <= 0) return false;
  r->fail[slot]--;
  return true;
}

void* alloc_locked(uint32_t kind, uint32_t bytes, uint32_t* phys) {
  region_t* r = region_of(kind);
  // The size is checked before rounding, because round_block would cut an oversized request down
  // to REGION_MAX and let it through.
  if (!r || bytes == 0 || bytes > REGION_MAX || !map_region(*r)) return nullptr;
  uint32_t need = round_block(bytes), off;
  if (!find_gap(*r, need, &off)) return nullptr;
  // The memory is not cleared, so a reused block still holds its former contents.
  r->blocks[off] = need;
  if (phys) *phys = r->base + off;
  return r->host + off;
}

bool free_locked(uint32_t phys) {
  region_t* r = region_at(phys);
  if (!r) return false;
  // Only the exact start of a block matches, so an address inside one, or a second free of the
  // same block, returns false.
  auto it = r->blocks.find(phys - r->base);
  if (it == r->blocks.end()) return false;
  r->blocks.erase(it);
  return true;
}

}  // namespace

// The whole range must lie in one allocated block; two adjacent blocks do not count as one. The
// pointer is used after the lock is released and stays mapped until reset() or a later set_size().
void* phys_to_host(uint32_t phys, uint32_t bytes) {
  std::lock_guard<std::mutex> g(lock);
  region_t* r = region_at(phys);
  if (!r || !r->host) return nullptr;
  uint64_t off = phys - r->base;
  if (block_holding(*r, off, bytes) == r->blocks.end()) return nullptr;
  return r->host + off;
}

// Returns 0 for memory outside the regions and for parts of a region that are not allocated.
uint32_t host_to_phys(const void* host) {
  std::lock_guard<std::mutex> g(lock);
  auto p = reinterpret_cast<uintptr_t>(host);
  for (region_t& r : regions) {
    auto h = reinterpret_cast<uintptr_t>(r.host);
    if (!r.host || p < h || p - h >= r.size) continue;
    uint64_t off = p - h;
    return block_holding(r, off, 0) == r.blocks.end() ? 0 : r.base + static_cast<uint32_t>(off);
  }
  return 0;
}

// The largest single block that would fit, not the total free space. Asking decides the size but
// maps nothing.
uint32_t available(uint32_t kind) {
  std::lock_guard<std::mutex> g(lock);
  region_t* r = region_of(kind);
  if (!r) return 0;
  decide_size(*r);
  return largest_gap(*r);
}

void* alloc(uint32_t kind, uint32_t bytes, uint32_t* phys) {
  std::lock_guard<std::mutex> g(lock);
  return alloc_locked(kind, bytes, phys);
}

bool free(uint32_t phys) {
  std::lock_guard<std::mutex> g(lock);
  return free_locked(phys);
}

BOOL mem1_ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, DWORD* error) {
  DWORD dummy;
  // Gives the code below a place to write, so it need not test for null each time.
  if (!error) error = &dummy;
  *error = ERROR_SUCCESS;
  if (returned) *returned = 0;
  if (fault_slot(code) < 0) {
    *error = ERROR_NOT_SUPPORTED;
    return FALSE;
  }
  if (!in || inSize < REQUEST_BYTES) {
    *error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // Works on a copy; the caller's request is changed only when an allocation succeeds.
  uint32_t req[REQ_WORDS];
  std::memcpy(req, in, sizeof req);
  std::lock_guard<std::mutex> g(lock);
  if (!region_of(req[REQ_KIND])) {
    *error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // Comes after the request checks, so a malformed request does not use up an injected failure.
  if (take_fault(code, req[REQ_KIND])) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
  }
  region_t& r = regions[req[REQ_KIND]];
  switch (code) {
    case IOCTL_QUERY: {
      if (!out || outSize < 4) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
      }
      decide_size(r);
      uint32_t avail = largest_gap(r);
      std::memcpy(out, &avail, 4);
      if (returned) *returned = 4;
      return TRUE;
    }
    case IOCTL_ALLOC: {
      uint32_t phys = 0;
      void* host = alloc_locked(req[REQ_KIND], req[REQ_SIZE], &phys);
      if (!host) {
        *error = req[REQ_SIZE] == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
        return FALSE;
      }
      // The host pointer is split over two request words: 0x7F1234560000 becomes 0x34560000 and
      // 0x7F12.
      auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(host));
      req[REQ_VIRT] = static_cast<uint32_t>(v);
      req[REQ_VIRT_HI] = static_cast<uint32_t>(v >> 32);
      req[REQ_PHYS] = phys;
      std::memcpy(in, req, sizeof req);
      return TRUE;
    }
    default: {  // IOCTL_FREE: the block this request allocated, of its kind and size
      uint32_t phys = req[REQ_PHYS];
      // The comparison comes first because the subtraction would wrap for an address below the
      // base.
      auto it = phys >= r.base ? r.blocks.find(phys - r.base) : r.blocks.end();
      // Start, size and host pointer must all agree. The size is rounded as in the allocation, so
      // a request of 5000 bytes matches its block of 8192.
      if (it == r.blocks.end() || it->second != round_block(req[REQ_SIZE]) || request_virt(req) != r.host + it->first) {
        *error = ERROR_INVALID_PARAMETER;
        return FALSE;
      }
      r.blocks.erase(it);
      return TRUE;
    }
  }
}

// Refused while blocks are out, because their pointers lead into the mapping removed here. The
// next allocation maps the region at its new size.
bool set_size(uint32_t kind, uint32_t bytes) {
  std::lock_guard<std::mutex> g(lock);
  region_t* r = region_of(kind);
  if (!r || !r->blocks.empty() || bytes > REGION_MAX) return false;
  unmap_region(*r);
  r->size = round_block(bytes);
  r->sized = true;
  return true;
}

uint32_t region_size(uint32_t kind) {
  std::lock_guard<std::mutex> g(lock);
  region_t* r = region_of(kind);
  if (!r) return 0;
  decide_size(*r);
  return r->size;
}

// Needs no lock, since the bases do not change after initialisation.
uint32_t region_base(uint32_t kind) {
  region_t* r = region_of(kind);
  return r ? r->base : 0;
}

uint32_t blocks_out(uint32_t kind) {
  std::lock_guard<std::mutex> g(lock);
  region_t* r = region_of(kind);
  return r ? static_cast<uint32_t>(r->blocks.size()) : 0;
}

// Sets the number of failures rather than adding to it, so 0 cancels those still due.
void fail_next(DWORD code, uint32_t kind, int count) {
  std::lock_guard<std::mutex> g(lock);
  region_t* r = region_of(kind);
  int slot = fault_slot(code);
  if (r && slot >= 0) r->fail[slot] = count;
}

// Every pointer and block handed out becomes invalid. Sizes are decided anew on next use, so the
// environment is read again and an earlier set_size is forgotten.
void reset() {
  std::lock_guard<std::mutex> g(lock);
  for (region_t& r : regions) {
    r.blocks.clear();
    unmap_region(r);
    r.sized = false;
    r.size = 0;
    for (int& f : r.fail) f = 0;
  }
}

}  // namespace kit::mempool
