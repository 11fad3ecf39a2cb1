// Layer I and II tables, for the tests.
#pragma once

#include <cstdint>

namespace mp3 {

// The layer II allocation table in use, named by its sblimit (27, 30, 8 or
// 12; 30 for LSF streams), from the bit rate per channel in kbit/s.
int layer2_table(int lsf, int rate, int kbit_per_channel);
// M[a][f] of the ungrouped samples (a = 1..16) and G[class][f] of the
// grouped ones (class 0, 1, 2 for 3, 5 and 9 levels), Q23.
int32_t layer1_multiplier(int a, int f);
int32_t layer2_grouped_multiplier(int cls, int f);

}  // namespace mp3
