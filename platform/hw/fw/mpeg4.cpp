#include "platform/hw/fw/mpeg4.h"

#include <cstring>

namespace kit::hw::fw {

uint32_t mpeg4_mbs(bsa_run_t* run) {
  if (!run->data || run->dataBytes < 20) return 0;
  uint32_t across, down;
  memcpy(&across, reinterpret_cast<const uint8_t*>(run->data) + 12, 4);
  memcpy(&down, reinterpret_cast<const uint8_t*>(run->data) + 16, 4);
  if (across > 0xFFFF || down > 0xFFFF) return 0;
  return across * down;
}

void register_mpeg4_firmware() { register_firmware("fwmpeg4", mpeg4_mbs); }

namespace {
const bool registered = (register_mpeg4_firmware(), true);
}

}  // namespace kit::hw::fw
