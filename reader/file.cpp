// The "file" reader: the player's input file through the OS layer's helpers.
#include "common/log.h"
#include "osal/osal_file.h"
#include "reader/reader.h"

namespace {

// Supplies the functions behind the file_reader record: open replaces whatever osalInputFile held
// and logs the new size, and atEnd and close then work on that same shared file, so open has to
// succeed before the others are useful.
int file_reader_open(const char* path) {
  osal_file_close(&osalInputFile);
  if (osal_file_open(&osalInputFile, path, OSAL_FILE_READ) != 0) return 1;
  log_message(LOG_NOTIFY, LOG_READER, 1, "file size: %ld\n", (long)osalInputFile.size);
  return 0;
}

uint32_t file_reader_read(uint32_t position, uint8_t* buffer, uint32_t length, int* isShort) {
  uint32_t got = osal_file_read(nullptr, position, buffer, length);
  if (isShort) *isShort = got != length;
  return got;
}

// With a size of 1000, position 999 is inside and 1000 is the end.
BOOL file_reader_at_end(uint32_t position) { return position >= osalInputFile.size; }

void file_reader_close(void) {
  if (osalInputFile.open) osal_file_close(&osalInputFile);
}

}  // namespace

const reader_t file_reader = {
    .name = "file",
    .description = "Regular file reader",
    .type = 1,
    .open = file_reader_open,
    .read = file_reader_read,
    .atEnd = file_reader_at_end,
    .close = file_reader_close,
};
