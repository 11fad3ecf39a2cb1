// The engine model's entry for the fwmpeg4 firmware image: a run decodes
// every macroblock of the VOP, mb_width x mb_height from the patched
// data-image words at byte offsets 12 and 16.
#pragma once

#include <cstdint>

#include "platform/hw/hw.h"

uint32_t fwmpeg4_macroblocks(kit::hw::bsa_run_t* run);
