// The engine model's firmware entries for the MS-MPEG4, WMV7 and H.263
// images: how a run of each finds the macroblocks it decoded, from the words
// the codec patched into the data image. Listed in the model's
// firmware table (firmware.h).
#pragma once

#include <cstdint>

#include "platform/hw/hw.h"

namespace kit::hw::fw {

// Macroblocks of one run: mb_width x mb_height of the data image (0 when the
// image is too short to hold them).
uint32_t msmpeg4v1_mbs(bsa_run_t* run);
uint32_t msmpeg4v2_mbs(bsa_run_t* run);
uint32_t msmpeg4v3_mbs(bsa_run_t* run);
uint32_t wmv7_mbs(bsa_run_t* run);
uint32_t h263_mbs(bsa_run_t* run);

}  // namespace kit::hw::fw
