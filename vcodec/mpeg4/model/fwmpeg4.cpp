/*
 * Registers at start-up a handler giving a run's macroblock count, both sides capped at 0xFFFF so
 * the product fits 32 bits; unusable data gives 0.
 */
#include "vcodec/mpeg4/model/fwmpeg4.h"

uint32_t fwmpeg4_macroblocks(kit::hw::bsa_run_t* run) {
  if (!run->data || run->dataBytes < 20) return 0;
  uint32_t across = run->data[3], down = run->data[4];
  return across <= 0xFFFF && down <= 0xFFFF ? across * down : 0;
}

namespace {
// Registered when the program starts.
struct registrar_t {
  registrar_t() { kit::hw::register_firmware("fwmpeg4", fwmpeg4_macroblocks); }
} registrar;
}  // namespace
