// The engine model's firmware entries for the MPEG-1 and MPEG-2 images: how
// a run of each finds the macroblocks it decoded, from the words the codec
// patched into the data image.
// Listed in the model's firmware table (firmware.h).
#pragma once

#include <cstdint>

#include "platform/hw/hw.h"

namespace kit::hw::fw {

// fwmpeg1: mb_width x mb_height (data-image bytes 12 and 16).
uint32_t mpeg1_mbs(bsa_run_t* run);
// fwmpeg2: the same for a frame picture, half of it for a field picture
// (picture_structure, byte 26, 1 or 2).
uint32_t mpeg2_mbs(bsa_run_t* run);

}  // namespace kit::hw::fw
