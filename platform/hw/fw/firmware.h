// The engine model's firmware table: one entry per firmware image that a
// codec of the kit loads, naming how a run of it finds the macroblocks it
// decoded. Programs and test hosts that load the model register them
// (register_all); codec libraries never link them.
#pragma once

#include "platform/hw/hw.h"

namespace kit::hw::fw {

struct entry_t {
  const char* tag;       // the image's model tag ("fwmpeg2")
  bsa_mb_count_t count;  // its macroblocks per run
};

// Every entry of the table, in the order registered.
const entry_t* entries(size_t* count);

// Registers (or puts back) every entry of the table in the model.
void register_all();

}  // namespace kit::hw::fw
