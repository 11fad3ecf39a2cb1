#include "acodec/lossless/mems.h"

#include <cstdlib>
#include <mutex>

#include "acodec/codec_debug.h"

namespace lossless {

namespace {

constexpr int kMemsEntries = 4096;  // the last entry is never used

struct MemsEntry {
  void* address;
  int count;
};

// One list for the process, as the allocations it follows may be any
// decoder's: its lock lets decoders on two threads use it at once.
MemsEntry g_mems[kMemsEntries];
int g_memsUsed;
std::mutex g_memsLock;

}  // namespace

void mems_track(void* address) {
  std::lock_guard<std::mutex> lock(g_memsLock);
  bool found = false;
  for (int i = 0; i < g_memsUsed; i++) {
    if (g_mems[i].address != address) continue;
    found = true;
    if (++g_mems[i].count > 1)
      codec_debug_print(L"ERROR allocated a previously used address %p not freed, access %d\n", address,
                        g_mems[i].count);
  }
  if (found) return;
  if (g_memsUsed >= kMemsEntries - 1) {
    codec_debug_print(L"mems list exceeded %d\n", kMemsEntries - 1);
    return;
  }
  g_mems[g_memsUsed++] = {address, 1};
}

void mems_untrack(void* address) {
  std::lock_guard<std::mutex> lock(g_memsLock);
  bool found = false;
  for (int i = 0; i < g_memsUsed; i++) {
    if (g_mems[i].address != address) continue;
    found = true;
    g_mems[i].count--;
  }
  if (!found) codec_debug_print(L"ERROR could not find address %p\n", address);
}

void* mems_calloc(size_t count, size_t size) {
  void* p = calloc(count, size);
  if (p) mems_track(p);
  return p;
}

void mems_free(void* address) {
  mems_untrack(address);
  free(address);
}

}  // namespace lossless
