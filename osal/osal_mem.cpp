// Engine and YUV memory: each region is the whole block of its kind that the
// memory pool reports available.
#include "osal_mem.h"

#include <cstring>

#include "common/log.h"

// Joins the two 32-bit halves of the address: virtHigh 1 and virt 0x2000 give 0x100002000. The
// widening cast must come before the shift, as shifting a 32-bit value by 32 is undefined. Where
// pointers have 32 bits the high half is dropped.
uint8_t* memRequestVirt(const memRequest_t* req) {
  uint64_t v = static_cast<uint64_t>(req->virtHigh) << 32 | req->virt;
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(v));
}

namespace {

// A failed check of the open, reported under the open's name.
void open_failed(const char* message, int value) {
  log_check_line(chkEQ, "osal_qvxmem_driver_open", __FILE__, __LINE__);
  log_message(LOG_NOTIFY, LOG_MISC, 1, message, value);
  do_assert(FileFailed);
}

// Queries the size available for the kind and allocates all of it; a
// failure is reported with the caller's message (last error or asked size).
bool take_region(HANDLE pool, memRequest_t* req, uint32_t kind, uint32_t flags, const char* queryFailed,
                 const char* getFailed) {
  // The query goes out with only the kind filled in; size and flags are added for the allocation.
  // If 0x1000000 bytes are available, exactly that many are requested.
  std::memset(req, 0, sizeof *req);
  req->kind = kind;
  DWORD avail = 0;
  if (!DeviceIoControl(pool, IOCTL_MEM_QUERY, req, sizeof *req, &avail, sizeof avail, nullptr, nullptr)) {
    // The last error is read as an argument, before the logging inside open_failed can disturb it.
    open_failed(queryFailed, static_cast<int>(GetLastError()));
    return false;
  }
  req->size = avail;
  req->flags = flags;
  if (!DeviceIoControl(pool, IOCTL_MEM_ALLOC, req, sizeof *req, nullptr, 0, nullptr, nullptr)) {
    open_failed(getFailed, static_cast<int>(req->size));
    return false;
  }
  return true;
}

// Needs the request as the allocation left it, and the pool handle still open.
bool free_region(HANDLE pool, memRequest_t* req) {
  return DeviceIoControl(pool, IOCTL_MEM_FREE, req, sizeof *req, nullptr, 0, nullptr, nullptr) != FALSE;
}

// Regions already taken must be freed before this call, because it closes the pool handle and
// wipes the requests that describe them. The zeroed handle makes a later osal_qvxmem_driver_close
// return at once.
void fail_open(qvxmem_t* mem) {
  CloseHandle(mem->handle);
  std::memset(mem, 0, sizeof *mem);
}

}  // namespace

int osal_qvxmem_driver_open(qvxmem_t* mem) {
  std::memset(mem, 0, sizeof *mem);
  mem->handle =
      CreateFileW(L"MEM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mem->handle == INVALID_HANDLE_VALUE) {
    LOG_ASSERT(EQ, FileFailed, ">Cannot open QVX MEMPOOL: %d\r\n", static_cast<int>(GetLastError()));
    return 1;
  }

  // A region the pool could not give fails the open: nothing may go on with
  // address 0.
  if (!take_region(mem->handle, &mem->engineReq, MEM_KIND_ENGINE, 8, ">Cannot query QVX memory: %d\r\n",
                   ">Cannot get QVX memory: size:%d\r\n")) {
    fail_open(mem);
    return 1;
  }
  mem->enginePhys = mem->engineReq.phys;
  mem->engineSize = mem->engineReq.size;
  mem->engineVirt = memRequestVirt(&mem->engineReq);
  log_message(LOG_NOTIFY, LOG_MISC, 1, "QVX memory va %p pa %08X sz %08X %d\r\n", mem->engineVirt, mem->enginePhys,
              mem->engineSize, static_cast<int>(mem->engineSize));

  if (!take_region(mem->handle, &mem->yuvReq, MEM_KIND_YUV, 0, ">Cannot query YUV memory: %d\r\n",
                   ">Cannot get YUV memory: size:%d\r\n")) {
    // Only the engine region is held here, so it alone is given back, and its result is ignored
    // because the open fails anyway.
    free_region(mem->handle, &mem->engineReq);
    fail_open(mem);
    return 1;
  }
  mem->yuvPhys = mem->yuvReq.phys;
  mem->yuvSize = mem->yuvReq.size;
  mem->yuvVirt = memRequestVirt(&mem->yuvReq);
  log_message(LOG_NOTIFY, LOG_MISC, 1, "YUV memory va %p pa %08X sz %08X %d\r\n", mem->yuvVirt, mem->yuvPhys,
              mem->yuvSize, static_cast<int>(mem->yuvSize));

  int failed = 0;
  // An allocation call can succeed and still yield a zero address or size, which counts as a
  // failure here. Both regions are checked before leaving, so that one attempt reports both
  // problems.
  if (!mem->engineVirt || !mem->enginePhys || !mem->engineSize) {
    LOG_ASSERT(EQ, AllocFailed, ">QVXMEM mem buffer not provided\n");
    failed = 1;
  }
  if (!mem->yuvVirt || !mem->yuvPhys || !mem->yuvSize) {
    LOG_ASSERT(EQ, AllocFailed, ">QVXMEM YUV buffer not provided\n");
    failed = 1;
  }
  if (failed) {
    // Both allocation calls succeeded by this point, so both regions go back even if just one was
    // unusable.
    free_region(mem->handle, &mem->engineReq);
    free_region(mem->handle, &mem->yuvReq);
    fail_open(mem);
    return 1;
  }
  // Set last, so a failed open leaves the clock at 0.
  mem->clock = QVX_ENGINE_CLOCK;
  return 0;
}

void osal_qvxmem_driver_close(qvxmem_t* mem) {
  // The handle is null after a failure past the pool open, and invalid after a failed pool open or
  // an earlier close. In each case nothing is held, so a second close does nothing.
  if (!mem->handle || mem->handle == INVALID_HANDLE_VALUE) return;
  // A failed free is reported without returning, so the other region is still tried. The handle is
  // closed last because both frees go through it.
  if (!free_region(mem->handle, &mem->engineReq))
    LOG_ASSERT(EQ, FileFailed, ">Cannot free QVX memory: %d\r\n", static_cast<int>(GetLastError()));
  if (!free_region(mem->handle, &mem->yuvReq))
    LOG_ASSERT(EQ, FileFailed, ">Cannot free YUV memory: %d\r\n", static_cast<int>(GetLastError()));
  CloseHandle(mem->handle);
  mem->handle = INVALID_HANDLE_VALUE;
}
