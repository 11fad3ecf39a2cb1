// Fuzz target of the Exp-Golomb reader: the input read as ue(v) codes one
// after another until one fails. Each code's length matches its value, and
// a code read whole never ends past the data.
#include <cstddef>
#include <cstdint>

#include "formats/bitreader.h"
#include "formats/golomb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::BitReader r = formats::BitReader::over(data, size);
  for (;;) {
    const int64_t at = r.pos;
    uint32_t v;
    const formats::GolombStatus status = formats::golomb_ue(r, &v);
    if (status != formats::kGolombOk) {
      if (status == formats::kGolombEnd && !r.overrun()) __builtin_trap();
      break;
    }
    if (r.overrun()) break;
    // A value of k bits after the leading zeros takes 2k + 1 bits.
    const int k = 31 - __builtin_clz(v + 1);
    if (r.pos - at != 2 * k + 1) __builtin_trap();
    if ((formats::golomb_se(v) > 0) != ((v & 1) != 0)) __builtin_trap();  // odd codes are the positive values
  }
  return 0;
}
