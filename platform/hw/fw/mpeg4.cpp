/*
 * Multiplies the data-image words at bytes 12 and 16, once 20 bytes are present.
 */
#include "platform/hw/fw/mpeg4.h"

#include "platform/hw/fw/mbs.h"

namespace kit::hw::fw {

uint32_t mpeg4_mbs(bsa_run_t* run) { return data_image_mbs(run, 12, 16); }

}  // namespace kit::hw::fw
