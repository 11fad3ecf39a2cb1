// The engine model's firmware entries for the MS-MPEG4, WMV7 and H.263
// images. A run decodes every macroblock of the picture its data image
// describes. The placeholder firmware reports no result bytes: the v2 and v3
// images leave the "results valid" byte 4 of their data image at 0.
#include "platform/hw/fw/msmpeg4.h"

#include <cstring>

namespace kit::hw::fw {

namespace {

// mb_width and mb_height as 32-bit words at byte offsets w and h.
uint32_t product(const bsa_run_t* run, uint32_t w, uint32_t h) {
  if (!run->data || run->dataBytes < h + 4) return 0;
  uint32_t across, down;
  memcpy(&across, reinterpret_cast<const uint8_t*>(run->data) + w, 4);
  memcpy(&down, reinterpret_cast<const uint8_t*>(run->data) + h, 4);
  if (across > 0xFFFF || down > 0xFFFF) return 0;
  return across * down;
}

}  // namespace

uint32_t msmpeg4v1_mbs(bsa_run_t* run) { return product(run, 12, 16); }
uint32_t msmpeg4v2_mbs(bsa_run_t* run) { return product(run, 20, 24); }
uint32_t msmpeg4v3_mbs(bsa_run_t* run) { return product(run, 24, 28); }
uint32_t wmv7_mbs(bsa_run_t* run) { return product(run, 12, 16); }
uint32_t h263_mbs(bsa_run_t* run) { return product(run, 8, 12); }

void register_msmpeg4_firmware() {
  register_firmware("fwmsmpeg4v1", msmpeg4v1_mbs);
  register_firmware("fwmsmpeg4v2", msmpeg4v2_mbs);
  register_firmware("fwmsmpeg4v3", msmpeg4v3_mbs);
  register_firmware("fwwmv7", wmv7_mbs);
  register_firmware("fwh263", h263_mbs);
}

namespace {
const bool registered = (register_msmpeg4_firmware(), true);
}

}  // namespace kit::hw::fw
