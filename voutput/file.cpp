// The "file" output: each picture is converted to RGB555 at 300 x 200 (the
// output's size) in LCD memory and written as image1.bmp, image2.bmp, ...
#include <cstdio>
#include <cstring>

#include "common/allocator.h"
#include "common/bmp.h"
#include "common/log.h"
#include "common/vsample.h"
#include "osal/osal_lcd.h"
#include "voutput/voutput.h"

namespace {

// Buffers are carved out of the LCD driver's memory: open maps that memory and sets up the
// allocator over it, getBuffer hands out pieces, and each finished picture is then saved under the
// next number.
constexpr uint32_t kWidth = 300, kHeight = 200;
// Two bytes per RGB555 pixel: 300 * 200 * 2 = 120000 bytes.
constexpr uint32_t kBufferBytes = kWidth * kHeight * 2;

struct fileState_t {
  int bmpMode;
  int count;  // pictures written
  allocator_t alloc;
} state;
qvxlcd_t lcd;

void file_open(void) {
  // Clears the count too, so numbering starts again at image1.bmp on each open.
  memset(&state, 0, sizeof(state));
  state.bmpMode = 1;
  // Must come before allocatorInit, which takes the address and size of the memory from lcd.
  osal_qvxlcd_driver_open(&lcd);
  allocatorInit(&state.alloc, "QVXLCD", lcd.phys, lcd.virt, lcd.size, 1024);
}

// Returns 0 on success, or 1 with *virt null when the allocator yields no buffer.
int file_getBuffer(void** virt, uint32_t* phys) {
  uint8_t* v = nullptr;
  allocatorAllocBuffer(&state.alloc, &v, phys, kBufferBytes, 0);
  *virt = v;
  return v ? 0 : 1;
}

uint32_t file_getFormat(void) { return CS_RGB555; }

void file_getSize(uint32_t* width, uint32_t* height) {
  *width = kWidth;
  *height = kHeight;
}

// Every picture is scaled to the output's size, which is what its buffers hold.
int file_initOutputVideoSample(VideoSample_t*, VideoSample_t* out) {
  out->width = kWidth;
  out->height = kHeight;
  return 0;
}

int file_outputVideoSample(VideoSample_t* out) {
  // Checked before the count goes up, so a picture without pixels uses no file number.
  if (!out->planes.pixels) {
    log_check_line(chkEQ, "outputVideoSample", __FILE__, __LINE__);
    log_message(LOG_NOTIFY, LOG_MISC, 1, ">Output picture has NULL virt pointer\n");
    do_assert(BadPicture);
    return 1;
  }
  state.count++;
  char text[64], name[32];
  snprintf(text, sizeof(text), "Output #%d, %d x %d", state.count, (int)out->width, (int)out->height);
  // The longest int still fits: 5 + 10 + 4 characters and the terminator make 20 of 32.
  snprintf(name, sizeof(name), "image%d.bmp", state.count);
  vsample_to_bmp(out, name);
  log_message(LOG_NOTIFY, LOG_VOUTPUT, 1, "%s => %s\n", text, name);
  return 0;
}

void file_close(void) { osal_qvxlcd_driver_close(&lcd); }

}  // namespace

const voutput_t voutputFile = {
    .name = "file",
    .description = "Write pictures to file",
    .type = 2,
    .open = file_open,
    .getBuffer = file_getBuffer,
    .getFormat = file_getFormat,
    .getSize = file_getSize,
    .initOutputVideoSample = file_initOutputVideoSample,
    .outputVideoSample = file_outputVideoSample,
    .close = file_close,
};
