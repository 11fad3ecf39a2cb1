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
    "null", "Sink pictures (do not display)", 1, noop, null_getBuffer, null_getFormat, null_getSize,
    return_one, return_zero, noop,
};
