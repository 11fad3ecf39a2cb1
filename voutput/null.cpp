// The "null" output: pictures are decoded and converted for nothing; it
// refuses every picture, so the renderer counts each as not rendered.
#include "common/log.h"
#include "voutput/voutput.h"

namespace {

int null_getBuffer(void** virt, uint32_t* phys) {
  *virt = nullptr;
  *phys = 0;
  return 0;
}

uint32_t null_getFormat(void) { return 9; }

void null_getSize(uint32_t* width, uint32_t* height) { *width = *height = 0; }

int return_one(VideoSample_t*, VideoSample_t*) { return 1; }

int return_zero(VideoSample_t*) { return 0; }

}  // namespace

const voutput_t voutputNull = {
    .name = "null",
    .description = "Sink pictures (do not display)",
    .type = 1,
    .open = noop,
    .getBuffer = null_getBuffer,
    .getFormat = null_getFormat,
    .getSize = null_getSize,
    .initOutputVideoSample = return_one,
    .outputVideoSample = return_zero,
    .close = noop,
};
