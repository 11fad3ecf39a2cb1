// Fuzz target of the AAC decoder's parsers: the first byte chooses ADTS
// (or ADIF) framing or an AudioSpecificConfig of 2 to 5 bytes followed by
// raw units of up to 255 bytes, each preceded by its length byte. Every frame
// is handed over in a buffer of exactly its size.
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
  decoder() {
    aac::aac_configuration c{44100, 2, 1, 16};
    aac::set_aac_configuration(lore, &c);
    aac::aac_buffer_reset(lore);
  }
  ~decoder() {
    aac::aac_destroy(lore);
    aac::aac_filterlore_destroy(filters);
  }
};

void decode(decoder& d, const uint8_t* data, size_t size) {
  std::vector<uint8_t> frame(data, data + size);
  aac::aac_frame_info info{};
  aac::aac_frame_decode(d.lore, &info, frame.data(), (uint32_t)frame.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  decoder d;
  uint32_t rate = 0;
  uint8_t channels = 0;
  if (data[0] & 1) {  // framed: the rest is the stream
    data++, size--;
    std::vector<uint8_t> head(data, data + size);
    long used = aac::aac_decoder_init(d.lore, head.data(), (uint32_t)head.size(), &rate, &channels, 0);
    if (used < 0 || (size_t)used > size) return 0;
    size_t at = (size_t)used;
    for (int frames = 0; at < size && frames < 64; frames++) {
      std::vector<uint8_t> rest(data + at, data + size);
      aac::aac_frame_info info{};
      aac::aac_frame_decode(d.lore, &info, rest.data(), (uint32_t)rest.size());
      at += info.bytesconsumed ? info.bytesconsumed : 1;
    }
    return 0;
  }
  size_t asc_length = 2 + (data[0] >> 1) % 4;
  data++, size--;
  if (size < asc_length) return 0;
  std::vector<uint8_t> asc(data, data + asc_length);
  if (aac::aac_decoder_init(d.lore, asc.data(), (uint32_t)asc.size(), &rate, &channels, (int)asc.size()) != 0) return 0;
  size_t at = asc_length;
  for (int frames = 0; at < size && frames < 64; frames++) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    decode(d, data + at, n);
    at += n;
  }
  return 0;
}
