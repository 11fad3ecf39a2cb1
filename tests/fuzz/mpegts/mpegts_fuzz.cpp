// Fuzz target of the transport-stream primitives: byte 0 picks the policies
// (bit 0 empty payloads, bit 1 one section a start packet with CRC and
// continuity checks, bit 2 cut PMT descriptors), then the input is walked
// in 188-byte packets, resynchronising on 0x47: each header and adaptation
// field is parsed, PID 0 and the PIDs the PAT names are gathered into
// sections, and each whole section is read as a PAT and as a PMT.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "formats/mpegts.h"

namespace {

struct Sections {
  formats::PsiGatherPolicy gather;
  formats::PmtPolicy pmt;
  std::vector<uint32_t> pmtPids;

  void section(const uint8_t* p, uint32_t n) {
    if (n < 3 || n != 3 + ((p[1] & 0x0Fu) << 8 | p[2]) || n > 3 + gather.max_length) __builtin_trap();
    formats::PsiSectionHeader h;
    formats::psi_section_header(p, n, &h);
    formats::psi_pat_entries(p, n, [&](const formats::TsPatEntry& e) {
      if (e.program_map_PID > 0x1FFF) __builtin_trap();
      if (pmtPids.size() < 16) pmtPids.push_back(e.program_map_PID);
    });
    formats::TsPmt pmt;
    formats::psi_pmt(p, n, this->pmt, &pmt, [&](const formats::TsPmtEntry& e) {
      if (e.descriptors < p + 17 || e.descriptors > p + n) __builtin_trap();
      // The descriptors lie in the section unless cut ones are asked for.
      if (!this->pmt.cut_descriptors && e.descriptors + e.ES_info_length > p + n) __builtin_trap();
    });
    if (pmt.program_descriptors && pmt.program_descriptors + pmt.program_info_length > p + n) __builtin_trap();
  }
  void fault(formats::PsiStatus, const formats::PsiGatherer& g) {
    if (g.have > 3 + gather.max_length) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  formats::TsPacketPolicy packetPolicy;
  packetPolicy.empty_payload = data[0] & 1;
  Sections sink;
  if (data[0] & 2) {
    sink.gather =
        formats::PsiGatherPolicy{.max_length = 0x0FFF, .check_crc = true, .continuity = true, .first_only = true};
  } else {
    sink.gather = formats::PsiGatherPolicy{.min_length = 9};
  }
  sink.pmt.cut_descriptors = data[0] >> 2 & 1;
  // Exact sizes, so that a read past the input is a read past the buffer.
  std::vector<uint8_t> in(data + 1, data + size);
  std::map<uint32_t, std::vector<uint8_t>> buffers;
  std::map<uint32_t, formats::PsiGatherer> gatherers;
  size_t pos = 0;
  while (pos < in.size()) {
    if (in[pos] != formats::kTsSyncByte) {
      pos++;
      continue;
    }
    const size_t here = in.size() - pos;
    const uint8_t* p = in.data() + pos;
    formats::TsPacket t;
    const formats::TsStatus status = formats::ts_packet_header(p, here < 5 ? here : 5, packetPolicy, &t);
    if (status == formats::kTsTruncated) break;
    if (here < formats::kTsPacketSize) {
      // A cut packet: the header only, over exactly what is left.
      std::vector<uint8_t> cut(p, p + here);
      formats::ts_packet_header(cut.data(), cut.size(), packetPolicy, &t);
      break;
    }
    if (t.payload_offset > formats::kTsPacketSize || t.payload_offset + t.payload_length > formats::kTsPacketSize)
      __builtin_trap();
    if (status == formats::kTsOk && t.has_adaptation()) {
      std::vector<uint8_t> field(p + 5, p + 5 + t.adaptation_field_length);
      formats::TsAdaptationField f;
      formats::ts_adaptation_field(field.data(), field.size(), &f);
      if (f.pcr_base >> 33 || f.pcr_extension >> 9) __builtin_trap();
    }
    bool wanted = t.PID == 0;
    for (uint32_t pid : sink.pmtPids) wanted = wanted || pid == t.PID;
    if (status == formats::kTsOk && t.payload_length && wanted) {
      std::vector<uint8_t>& buffer = buffers[t.PID];
      if (buffer.empty()) {
        buffer.resize(3 + sink.gather.max_length);
        gatherers[t.PID] = formats::psi_gatherer(buffer.data());
      }
      std::vector<uint8_t> payload(p + t.payload_offset, p + t.payload_offset + t.payload_length);
      formats::ByteSource source{payload.data(), payload.size()};
      const uint32_t left = formats::psi_gather(&gatherers[t.PID], sink.gather, source, t.payload_length,
                                                t.payload_unit_start_indicator, t.continuity_counter, sink);
      if (left > t.payload_length) __builtin_trap();
    }
    pos += formats::kTsPacketSize;
  }
  return 0;
}
