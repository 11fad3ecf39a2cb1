// The engine model's firmware entries for the MPEG-1 and MPEG-2 images. A
// run decodes every macroblock of the frame, or of the field, that its data
// image describes.
#include "platform/hw/fw/mpeg.h"

#include <cstring>

namespace kit::hw::fw {

namespace {

uint32_t word(const bsa_run_t* run, uint32_t at) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(run->data) + at, 4);
  return v;
}

// mb_width x mb_height at bytes 12 and 16; 0 when the image is too short.
uint32_t frame(const bsa_run_t* run) {
  if (!run->data || run->dataBytes < 20) return 0;
  uint32_t across = word(run, 12), down = word(run, 16);
  if (across > 0xFFFF || down > 0xFFFF) return 0;
  return across * down;
}

}  // namespace

uint32_t mpeg1_mbs(bsa_run_t* run) { return frame(run); }

uint32_t mpeg2_mbs(bsa_run_t* run) {
  uint32_t mbs = frame(run);
  if (mbs == 0 || run->dataBytes < 27) return mbs;
  uint8_t structure = reinterpret_cast<const uint8_t*>(run->data)[26];
  return structure == 1 || structure == 2 ? mbs / 2 : mbs;
}

void register_mpeg_firmware() {
  register_firmware("fwmpeg1", mpeg1_mbs);
  register_firmware("fwmpeg2", mpeg2_mbs);
}

namespace {
const bool registered = (register_mpeg_firmware(), true);
}  // namespace

}  // namespace kit::hw::fw
