#include "formats/pes.h"

namespace formats {

Mpeg1PacketStatus mpeg1_packet_header(const uint8_t* p, size_t length, const Mpeg1PacketPolicy& policy,
                                      Mpeg1PacketFields* out) {
  *out = Mpeg1PacketFields{};
  PesByteSource in{p, length};
  // Lengths past 32 bits cannot be a packet's: the header lies in the first bytes anyway.
  const uint32_t bounded = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  const Mpeg1PacketStatus status = mpeg1_packet_layout(in, bounded, policy, &out->layout);
  if (status != kMpeg1PacketOk) return status;
  const Mpeg1PacketHeader& h = out->layout;
  if (h.has_std) {
    const uint8_t* f = p + h.std_at;
    out->std_buffer_scale = f[0] >> 5 & 1;
    out->std_buffer_size = static_cast<uint32_t>(f[0] & 0x1F) << 8 | f[1];
  }
  const uint8_t* stamps = p + h.stamps_at;
  if (h.stamps == kMpeg1Pts || h.stamps == kMpeg1PtsDts) {
    out->has_pts = true;
    out->pts = pes_timestamp(stamps);
  }
  if (h.stamps == kMpeg1PtsDts) {
    out->has_dts = true;
    out->dts = pes_timestamp(stamps + 5);
  }
  return kMpeg1PacketOk;
}

}  // namespace formats
