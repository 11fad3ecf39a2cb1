// Scale factor band layouts by samplingFrequencyIndex and frame length.
#pragma once

#include <cstdint>

namespace aac {

struct band_layout {
  int num_swb;             // 0: no layout for this rate
  const int16_t* offsets;  // num_swb + 1 entries (the last is replaced by the window length)
};

band_layout long_band_layout(int sf_index, int frame_length);  // 1024, 960, 512 or 480
band_layout short_band_layout(int sf_index);

}  // namespace aac
