// PES packets of MPEG program and transport streams: the fixed 6-byte
// start (prefix, stream_id, PES_packet_length), the stream ids that carry
// no header fields, and the 33-bit time stamps.
#pragma once
#include <cstdint>

namespace formats {

constexpr uint32_t kPesStartBytes = 6;

// PES_packet_length of a packet at p (six bytes): the bytes after it; 0
// means unbounded (video in a transport stream).
inline uint32_t pes_packet_length(const uint8_t* p) { return static_cast<uint32_t>(p[4]) << 8 | p[5]; }

// The stream ids whose packets hold data right after PES_packet_length:
// program_stream_map, padding, private_stream_2, ECM, EMM, DSM-CC, type E
// and program_stream_directory.
inline bool pes_without_header_fields(uint32_t id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF;
}

// The 33-bit time stamp of the 5-byte field at p (a PTS, DTS, or the MPEG-1
// form), marker bits ignored.
inline uint64_t pes_timestamp(const uint8_t* p) {
  return static_cast<uint64_t>(p[0] >> 1 & 7) << 30 | static_cast<uint64_t>(p[1]) << 22 |
         static_cast<uint64_t>(p[2] >> 1) << 15 | static_cast<uint64_t>(p[3]) << 7 | static_cast<uint64_t>(p[4] >> 1);
}

}  // namespace formats
