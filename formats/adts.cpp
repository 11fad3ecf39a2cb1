#include "formats/adts.h"

namespace formats {

bool adts_parse(const uint8_t* p, size_t n, AdtsHeader* out) {
  if (!p || n < kAdtsHeaderBytes || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  AdtsHeader h{};
  h.id = p[1] >> 3 & 1;
  h.layer = p[1] >> 1 & 3;
  h.protection_absent = p[1] & 1;
  h.profile = p[2] >> 6;
  h.sampling_index = p[2] >> 2 & 0x0F;
  h.private_bit = p[2] >> 1 & 1;
  h.channel_config = (p[2] & 1) << 2 | p[3] >> 6;
  h.frame_length = adts_frame_length(p);
  h.buffer_fullness = (p[5] & 0x1F) << 6 | p[6] >> 2;
  h.raw_blocks = p[6] & 3;
  *out = h;
  return true;
}

}  // namespace formats
