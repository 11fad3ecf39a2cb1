// The engine model's firmware entries for the H.264 slice images (fwcabac,
// fwcavlc): how a run finds the macroblocks it decoded, from the words the
// codec patched into the slice parameter block. Listed in the model's
// firmware table (firmware.h).
#pragma once

#include <cstdint>

#include "platform/hw/hw.h"

namespace kit::hw::fw {

// A picture's first slice (byte 0x0C = 1) decodes from first_mb_in_slice
// (0x1E) to the end of the picture, PicSizeInMbs (0x32), its first
// macroblock counted in pairs for an MBAFF frame (0x24); later slices count
// 0, so a picture that lost its first slice fails the count as on hardware.
uint32_t h264_mbs(bsa_run_t* run);

}  // namespace kit::hw::fw
