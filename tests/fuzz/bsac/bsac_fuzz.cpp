// Fuzz target of the BSAC frame decoder through the AAC decoder: byte 0
// holds the sampling-frequency index (low 4 bits) and the channel
// configuration (next 3), which make a 2-byte AudioSpecificConfig of object
// type 22; or byte 0 is 0x80 and a whole AudioSpecificConfig follows after
// its 1-byte length. Then raw units, each after a 2-byte big-endian length,
// every one handed over in a buffer of exactly its size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "acodec/aac/aac.h"

namespace {

struct decoder {
  std::vector<uint8_t> vars = std::vector<uint8_t>(aac::aac_frame_vars_size());
  std::vector<int16_t> samples = std::vector<int16_t>(aac::SAMPLE_BUFFER_BYTES / 2);
  aac::filterlore* filters = aac::aac_filterlore_create();
  aac::aac_lore* lore = aac::aac_create(1, vars.data(), filters, samples.data());
  ~decoder() {
    aac::aac_destroy(lore);
    aac::aac_filterlore_destroy(filters);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int index = data[0] & 15, channels = data[0] >> 4 & 7;
  std::vector<uint8_t> config = {(uint8_t)(22 << 3 | index >> 1), (uint8_t)((index & 1) << 7 | channels << 3)};
  size_t at = 1;
  if (data[0] & 0x80) {
    if (size < 2 || size - 2 < data[1]) return 0;
    config.assign(data + 2, data + 2 + data[1]);
    at = 2 + (size_t)data[1];
  }
  decoder d;
  uint32_t rate = 0;
  uint8_t out_channels = 0;
  if (aac::aac_decoder_init(d.lore, config.data(), (uint32_t)config.size(), &rate, &out_channels, 2) != 0) return 0;
  for (int units = 0; at + 2 <= size && units < 32; units++) {
    size_t n = (size_t)data[at] << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> unit(data + at, data + at + n);
    at += n;
    aac::aac_frame_info info{};
    aac::aac_frame_decode(d.lore, &info, unit.empty() ? nullptr : unit.data(), (uint32_t)unit.size());
  }
  return 0;
}
