// The engine model's firmware entries for the MPEG-1 and MPEG-2 images. A
// run decodes every macroblock of the frame, or of the field, that its data
// image describes.
#include "platform/hw/fw/mpeg.h"

#include "platform/hw/fw/mbs.h"

namespace kit::hw::fw {

uint32_t mpeg1_mbs(bsa_run_t* run) { return data_image_mbs(run, 12, 16); }

uint32_t mpeg2_mbs(bsa_run_t* run) {
  uint32_t mbs = data_image_mbs(run, 12, 16);
  if (mbs == 0 || run->dataBytes < 27) return mbs;
  uint8_t structure = reinterpret_cast<const uint8_t*>(run->data)[26];
  return structure == 1 || structure == 2 ? mbs / 2 : mbs;
}

}  // namespace kit::hw::fw
