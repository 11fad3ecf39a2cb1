// Fuzz target of the PES fields and the MPEG-1 packet header parser: byte 0
// picks the policy (bit 0 fields in any order, bit 1 lenient), then a
// system stream is walked packet by packet: every packet's header is parsed
// over its bytes as they are (cut by the input's end), through the buffer
// entry and through the sequential one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/pes.h"

namespace {

void check(const formats::Mpeg1PacketHeader& h, uint32_t length) {
  if (h.size > length || h.stamps_at >= length || h.size != h.stamps_at + formats::mpeg1_stamps_size(h.stamps) ||
      (h.has_std && h.std_at + 2 > h.stamps_at) || h.stuffing > h.stamps_at)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  formats::Mpeg1PacketPolicy policy;
  policy.repeated_fields = data[0] & 1;
  policy.lenient = data[0] >> 1 & 1;
  std::vector<uint8_t> in(data + 1, data + size);
  size_t pos = 0;
  while (pos + formats::kPesStartBytes <= in.size()) {
    const uint8_t* p = in.data() + pos;
    if (p[0] || p[1] || p[2] != 1 || p[3] < 0xBB) {
      pos++;
      continue;
    }
    const uint32_t declared = formats::pes_packet_length(p);
    const size_t here = in.size() - pos - formats::kPesStartBytes;
    const uint32_t length = declared < here ? declared : static_cast<uint32_t>(here);
    if (!formats::pes_without_header_fields(p[3]) && p[3] != 0xBB) {
      formats::Mpeg1PacketFields f;
      if (formats::mpeg1_packet_header(p + 6, length, policy, &f) == formats::kMpeg1PacketOk) {
        check(f.layout, length);
        if (f.has_pts && (formats::pes_timestamp(p + 6 + f.layout.stamps_at) != f.pts || f.pts >> 33)) __builtin_trap();
        if (f.has_dts && f.layout.stamps != formats::kMpeg1PtsDts) __builtin_trap();
      }
      formats::PesByteSource source{p + 6, length};
      formats::Mpeg1PacketHeader h;
      if (formats::mpeg1_packet_layout(source, length, policy, &h) == formats::kMpeg1PacketOk) check(h, length);
    }
    pos += formats::kPesStartBytes + (declared ? declared : 0);
  }
  return 0;
}
