// File helpers of the OS layer.
#include "osal_file.h"

#include <cstdio>

osal_file_t osalInputFile;

#define OSAL_PATH_MAX 255  // characters of a path

int osal_file_open(osal_file_t* f, const char* path, int flags) {
  // Clearing the record first leaves it closed on each failing return. The record must not hold an
  // open file on entry, since its handle is overwritten without being closed.
  f->open = 0;
  f->handle = INVALID_HANDLE_VALUE;
  f->size = 0;
  WCHAR wide[OSAL_PATH_MAX + 1];
  // A path that does not fit fails rather than opening a shortened name.
  if (!path || MultiByteToWideChar(CP_ACP, 0, path, -1, wide, OSAL_PATH_MAX + 1) == 0) return 1;
  DWORD access = ((flags & OSAL_FILE_READ) ? GENERIC_READ : 0) | ((flags & OSAL_FILE_WRITE) ? GENERIC_WRITE : 0);
  DWORD disposition = (flags & OSAL_FILE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(wide, access, 0, nullptr, disposition, FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  f->handle = h;
  f->open = 1;
  f->size = GetFileSize(h, nullptr);
  return 0;
}

void osal_file_close(osal_file_t* f) {
  if (f->open) CloseHandle(f->handle);
  f->open = 0;
  f->handle = INVALID_HANDLE_VALUE;
  f->size = 0;
}

// The first argument is ignored: the read goes to osalInputFile, which must have been opened
// before. Reaching the end of the file is no error and simply gives a short count.
uint32_t osal_file_read(void*, uint32_t position, void* buffer, uint32_t bytes) {
  if (!osalInputFile.open) return 0;
  LONG high = 0;  // positions are unsigned 32-bit: up to 4 GB
  // With the high word passed, the low word counts as unsigned, so 0x80000000 seeks to 2 GB and
  // not backwards. 0xFFFFFFFF is both the failure value and a possible position, hence the second
  // test through GetLastError.
  if (SetFilePointer(osalInputFile.handle, (LONG)position, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    printf("SEEK @ %d Last Error: %d\r\n", (int)position, (int)GetLastError());
    fflush(stdout);
    return 0;
  }
  DWORD got = 0;
  if (!ReadFile(osalInputFile.handle, buffer, bytes, &got, nullptr)) {
    printf("READ @ %d Last Error: %d (sz %d numRead %d)\r\n", (int)position, (int)GetLastError(), (int)bytes, (int)got);
    fflush(stdout);
  }
  return got;
}

// Call it straight after the failed write, because another system call in between may replace the
// last error it prints.
uint32_t osal_file_write_error(uint32_t asked, uint32_t written) {
  printf("WRITE Last Error: %d (sz %d numRead %d)\r\n", (int)GetLastError(), (int)asked, (int)written);
  fflush(stdout);
  return written;
}
