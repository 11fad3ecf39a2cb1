/*
 * Unpacks the bit fields of an MPEG sequence header and works out its length with any quantiser
 * matrices.
 */
#include "formats/es.h"

namespace formats {

EsStatus mpeg_sequence_header(const uint8_t* h, size_t n, MpegSequenceHeader* out) {
  if (!h || n < kMpegSequenceBytes) return kEsTruncated;
  MpegSequenceHeader s{};
  // Bytes 2D 01 E0 give 720 by 480.
  s.width = static_cast<uint32_t>(h[4] << 4 | h[5] >> 4);
  s.height = static_cast<uint32_t>((h[5] & 0x0F) << 8 | h[6]);
  s.aspect_code = h[7] >> 4;
  s.rate_code = h[7] & 0x0F;
  s.bit_rate = static_cast<uint32_t>(h[8]) << 10 | static_cast<uint32_t>(h[9]) << 2 | h[10] >> 6;
  s.marker = h[10] & 0x20;
  s.vbv_buffer_size = static_cast<uint32_t>(h[10] & 0x1F) << 5 | h[11] >> 3;
  s.constrained = h[11] & 0x04;
  // load_intra_quantiser_matrix: 64 bytes, the non-intra flag after them.
  s.header_bytes = 12;
  EsStatus status = kEsOk;
  // The intra matrix starts at h[11]'s last bit, so its 64 bytes end one bit short of h[75]'s end,
  // leaving the non-intra flag there.
  if (h[11] & 0x02) {
    if (n < 76) status = kEsTruncated;
    else s.header_bytes = h[75] & 0x01 ? 140 : 76;
  } else if (h[11] & 0x01) {
    s.header_bytes = 76;
  }
  if (n < s.header_bytes) status = kEsTruncated;
  *out = s;
  return status;
}

}  // namespace formats
