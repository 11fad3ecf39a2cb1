// Read cache: eight 256 KB blocks on a free list and an in-use list.
//
// The free list is first-in first-out: blocks are taken from its head and a
// released block joins its tail, so never-used blocks go out in order and
// the block released longest ago is reused first: recent stretches stay
// findable longest. The read lock makes each lookup-and-fill atomic; the
// cache lock guards the lists and the reference counts, and is the only lock
// a releasing thread (the codec) takes.
#include "reader/reader.h"

#include <sys/mman.h>

#include <cstddef>

#include "common/log.h"

namespace {

uint8_t blockData[READER_BLOCKS][READER_BLOCK_SIZE];
reader_block_t blocks[READER_BLOCKS];

// The blocks' memory: their 2 MB on a 2 MB boundary, marked for a large
// page, so that filling the cache takes one page fault instead of 512 (each
// fault costs tens of microseconds in a virtual machine). The static array
// when the mapping fails. Either lives as long as the program.
uint8_t* blockMemory(void) {
  static uint8_t* const memory = [] {
    constexpr size_t bytes = sizeof blockData, align = size_t{2} << 20;
    void* p = mmap(nullptr, bytes + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return &blockData[0][0];
    uint8_t* aligned = static_cast<uint8_t*>(p) + (align - reinterpret_cast<uintptr_t>(p) % align) % align;
    madvise(aligned, bytes, MADV_HUGEPAGE);
    return aligned;
  }();
  return memory;
}

struct cache_t {
  CRITICAL_SECTION lock;      // lists and reference counts
  CRITICAL_SECTION readLock;  // whole lookups
  HANDLE event;               // auto-reset: a block became free
  uint32_t abort;
  int32_t waiters;
  int32_t count;  // blocks on the free list
  reader_block_t* freeHead;
  reader_block_t* inUseHead;
  uint32_t requests;
  uint32_t misses;
  bool initialised;
};
cache_t cache;

const reader_t* installed;

// Circular doubly linked lists on prev/next.
void listAppend(reader_block_t** head, reader_block_t* b) {
  if (!*head) {
    b->prev = b->next = b;
    *head = b;
    return;
  }
  reader_block_t* tail = (*head)->prev;
  b->prev = tail;
  b->next = *head;
  tail->next = b;
  (*head)->prev = b;
}

void listRemove(reader_block_t** head, reader_block_t* b) {
  if (b->next == b) {
    *head = nullptr;
  } else {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    if (*head == b) *head = b->next;
  }
  b->prev = b->next = nullptr;
}

reader_block_t* findIn(reader_block_t* head, uint32_t position) {
  if (!head) return nullptr;
  reader_block_t* b = head;
  do {
    if (b->valid && b->position == position) return b;
    b = b->next;
  } while (b != head);
  return nullptr;
}

}  // namespace

void reader_init(void) {
  if (cache.initialised) reader_destroy();
  InitializeCriticalSection(&cache.lock);
  InitializeCriticalSection(&cache.readLock);
  cache.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  cache.abort = 0;
  cache.waiters = 0;
  cache.count = 0;
  cache.freeHead = nullptr;
  cache.inUseHead = nullptr;
  cache.requests = 0;
  cache.misses = 0;
  for (int i = 0; i < READER_BLOCKS; i++) {
    blocks[i] = reader_block_t{};
    blocks[i].data = blockMemory() + (size_t)i * READER_BLOCK_SIZE;
    listAppend(&cache.freeHead, &blocks[i]);
    cache.count++;
    SetEvent(cache.event);
  }
  cache.initialised = true;
}

void reader_destroy(void) {
  if (!cache.initialised) return;
  CloseHandle(cache.event);
  cache.event = nullptr;
  DeleteCriticalSection(&cache.lock);
  DeleteCriticalSection(&cache.readLock);
  cache.initialised = false;
}

reader_block_t* reader_get_free_block(void) {
  EnterCriticalSection(&cache.lock);
  while (!cache.freeHead) {
    cache.waiters++;
    LeaveCriticalSection(&cache.lock);
    WaitForSingleObject(cache.event, INFINITE);
    EnterCriticalSection(&cache.lock);
    cache.waiters--;
  }
  // The head is the block that has been free longest.
  reader_block_t* b = cache.freeHead;
  listRemove(&cache.freeHead, b);
  cache.count--;
  listAppend(&cache.inUseHead, b);
  b->references = 1;
  b->valid = 0;
  b->bytes = 0;
  b->isShort = 0;
  b->position = 0;
  LeaveCriticalSection(&cache.lock);
  return b;
}

reader_block_t* reader_find_block(uint32_t alignedPosition) {
  EnterCriticalSection(&cache.lock);
  reader_block_t* b = findIn(cache.inUseHead, alignedPosition);
  if (!b) {
    b = findIn(cache.freeHead, alignedPosition);
    if (b) {
      listRemove(&cache.freeHead, b);
      cache.count--;
      listAppend(&cache.inUseHead, b);
    }
  }
  if (b) b->references++;
  LeaveCriticalSection(&cache.lock);
  return b;
}

void reader_block_add_ref(void* block) {
  if (!block) return;
  EnterCriticalSection(&cache.lock);
  static_cast<reader_block_t*>(block)->references++;
  LeaveCriticalSection(&cache.lock);
}

void reader_block_release(void* block) {
  if (!block) return;
  auto* b = static_cast<reader_block_t*>(block);
  EnterCriticalSection(&cache.lock);
  if (b->references > 0 && --b->references == 0) {
    listRemove(&cache.inUseHead, b);
    listAppend(&cache.freeHead, b);
    cache.count++;
    SetEvent(cache.event);
  }
  LeaveCriticalSection(&cache.lock);
}

reader_block_t* reader_read_atfor(uint32_t position) {
  EnterCriticalSection(&cache.readLock);
  cache.requests++;
  uint32_t aligned = position - position % READER_BLOCK_SIZE;
  reader_block_t* b = reader_find_block(aligned);
  if (b) {
    LeaveCriticalSection(&cache.readLock);
    return b;
  }
  cache.misses++;
  b = reader_get_free_block();
  b->position = aligned;
  if (!installed) {
    LOG_ASSERT(EQ, BadContext, ">reader is NULL\n");
    kit::process_exit(-2);
  }
  int isShort = 0;
  uint32_t got = installed->read(aligned, b->data, READER_BLOCK_SIZE, &isShort);
  if (got > READER_BLOCK_SIZE) got = 0;  // a reader never returns more than asked
  b->bytes = got;
  b->isShort = got != READER_BLOCK_SIZE;
  b->valid = 1;
  LeaveCriticalSection(&cache.readLock);
  return b;
}

uint32_t reader_blocks_in_use(void) {
  EnterCriticalSection(&cache.lock);
  uint32_t n = READER_BLOCKS - (uint32_t)cache.count;
  LeaveCriticalSection(&cache.lock);
  return n;
}

BOOL reader_range_too_large(uint32_t position, uint32_t length) {
  if (length == 0) return FALSE;
  uint64_t first = position / READER_BLOCK_SIZE;
  uint64_t last = ((uint64_t)position + length - 1) / READER_BLOCK_SIZE;
  return last - first + 1 > READER_BLOCKS;
}

void reader_stats(uint32_t* requests, uint32_t* misses) {
  if (requests) *requests = cache.requests;
  if (misses) *misses = cache.misses;
}

// ---- Installed reader

void reader_install(const reader_t* reader) { installed = reader; }

const reader_t* reader_installed(void) { return installed; }

BOOL reader_at_end(uint32_t position) { return installed ? installed->atEnd(position) : TRUE; }

int reader_start(const char* path) {
  installed = &file_reader;
  if (installed->open(path) != 0) {
    LOG_ASSERT(NE, FileFailed, ">reader: error opening %s\n", path);
    kit::process_exit(-2);
  }
  return 0;
}

void reader_stop(void) {
  if (!installed) {
    LOG_ASSERT(EQ, BadContext, ">reader is NULL\n");
    kit::process_exit(-2);
  }
  installed->close();
}
