// Compiled into every program that loads the driver libraries: fills the
// engine model's firmware table at program start, as the engine's firmware
// is in place before any program runs.
#include "platform/hw/fw/firmware.h"

namespace {
[[maybe_unused]] const bool registered = (kit::hw::fw::register_all(), true);
}  // namespace
