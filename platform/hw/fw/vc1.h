// The engine model's firmware entries for the four VC-1 images: how a run
// finds the macroblocks it decoded, from the halfwords the codec patched
// into the data image. A picture's or field's first transaction (its slice
// count 0) decodes rows x mb_width; a slice's transaction adds nothing.
#pragma once

#include <cstdint>

#include "platform/hw/hw.h"

namespace kit::hw::fw {

uint32_t vc1_progressive_mbs(bsa_run_t* run);  // slice count at 6804, count at 6810
uint32_t vc1_frame_mbs(bsa_run_t* run);        // 6840, 6846
uint32_t vc1_field_mbs(bsa_run_t* run);        // 6828, 6834
uint32_t vc1_skip_mbs(bsa_run_t* run);         // count at 6786

}  // namespace kit::hw::fw
