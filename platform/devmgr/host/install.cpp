// Compiled into every program that links the device manager: puts it in
// place at program start, as the platform's device manager is before any
// program runs.
#include "platform/devmgr/devmgr.h"

namespace {
[[maybe_unused]] const bool installed = (kit::devmgr::install(), true);
}  // namespace
