// Fuzz target of the PES fields and the program-stream headers: byte 0
// picks the MPEG-1 policy (bit 0 fields in any order, bit 1 lenient), then
// the stream is walked start code by start code: every packet's MPEG-1
// header (through the buffer entry and the sequential one), its MPEG-2
// header and a DVD LPCM header after it, and every pack and system header,
// each parsed over its bytes as they are (cut by the input's end).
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
    if (p[0] || p[1] || p[2] != 1 || p[3] < 0xBA) {
      pos++;
      continue;
    }
    const size_t rest = in.size() - pos;
    if (p[3] == 0xBA) {
      // Both forms over a copy of exactly what is left.
      const std::vector<uint8_t> pack(p, p + rest);
      for (formats::PackKind kind : {formats::kPackMpeg1, formats::kPackMpeg2}) {
        formats::PackHeader h;
        if (formats::pack_header(pack.data(), pack.size(), kind, &h) == formats::kPackOk &&
            (h.size > pack.size() || h.size > 21 || h.system_clock_reference_base >> 33))
          __builtin_trap();
      }
      pos += 4;
      continue;
    }
    if (p[3] == 0xBB) {
      const std::vector<uint8_t> header(p, p + rest);
      formats::SystemHeader h;
      if (formats::system_header(header.data(), header.size(), &h) == formats::kSystemHeaderOk &&
          (h.size > header.size() || 12 + 3 * h.entries != h.size))
        __builtin_trap();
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
      const std::vector<uint8_t> body(p + 6, p + 6 + length);
      formats::Mpeg2PesHeader m;
      const formats::Mpeg2PesStatus status = formats::mpeg2_pes_header(body.data(), body.size(), declared, &m);
      if (status == formats::kMpeg2PesOk && (m.size > body.size() || (declared && m.size > declared))) __builtin_trap();
      if (m.has_pts && (m.pts >> 33 || !(m.PTS_DTS_flags & 2))) __builtin_trap();
      if (status == formats::kMpeg2PesOk && m.size < body.size()) {
        const std::vector<uint8_t> lpcm(body.begin() + m.size, body.end());
        formats::DvdLpcmHeader l;
        if (formats::dvd_lpcm_header(lpcm.data(), lpcm.size(), &l) != formats::kDvdLpcmTruncated &&
            (l.channels < 1 || l.channels > 8 || !l.sample_rate))
          __builtin_trap();
      }
      formats::ByteSource source{p + 6, length};
      formats::Mpeg1PacketHeader h;
      if (formats::mpeg1_packet_layout(source, length, policy, &h) == formats::kMpeg1PacketOk) check(h, length);
    }
    pos += formats::kPesStartBytes + (declared ? declared : 0);
  }
  return 0;
}
