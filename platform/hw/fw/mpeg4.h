// The engine model's firmware entry for the MPEG-4 Part 2 image: how a run
// finds the macroblocks it decoded, from the words the codec patched into
// the data image. Listed in the model's firmware table
// (firmware.h).
#pragma once

#include <cstdint>

#include "platform/hw/hw.h"

namespace kit::hw::fw {

// fwmpeg4: a run decodes the whole VOP, mb_width x mb_height (data-image
// bytes 12 and 16); 0 when the image is too short to hold them.
uint32_t mpeg4_mbs(bsa_run_t* run);

}  // namespace kit::hw::fw
