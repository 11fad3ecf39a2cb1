// File helpers of the OS layer: open by a narrow path, read the player's
// input file at absolute positions, report failed writes.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

// One open file, owned by its user.
struct osal_file_t {
  int open;  // the handle is valid
  HANDLE handle;
  uint32_t size;  // bytes, taken at open
};

#define OSAL_FILE_READ 1
#define OSAL_FILE_WRITE 2
#define OSAL_FILE_CREATE 4  // create or truncate; otherwise the file must exist

// Opens path (at most 255 characters) for the flags above, without sharing.
// 0 on success, 1 on failure (the open flag stays clear).
int osal_file_open(osal_file_t* f, const char* path, int flags);
// Closes the file when it is open and clears the record.
void osal_file_close(osal_file_t* f);

// The input file of the "file" reader, which osal_file_read reads.
extern osal_file_t osalInputFile;

// Reads bytes at the absolute position of the input file into buffer;
// returns the bytes read (0 when the file is not open). A failed seek or read
// is printed on the standard output and the read returns what it got.
uint32_t osal_file_read(void* ignored, uint32_t position, void* buffer, uint32_t bytes);
// Prints a failed write on the standard output; returns bytes written.
uint32_t osal_file_write_error(uint32_t asked, uint32_t written);
