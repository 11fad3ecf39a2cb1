// Builders of transport-stream bytes for the tests: packets with or without
// an adaptation field, PES headers, PSI sections with their CRC-32, PATs
// and PMTs.
#pragma once

#include <cstdint>
#include <vector>

namespace tstest {

using Bytes = std::vector<uint8_t>;

inline uint32_t crc32_mpeg(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int b = 0; b < 8; b++) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// One 188-byte packet; the payload is padded with stuffing in the
// adaptation field (or 0xFF bytes after it when `pad_payload`).
inline Bytes packet(uint32_t pid, bool start, uint32_t cc, const Bytes& payload, int afc = 1, int adaptationLength = -1,
                    uint8_t adaptationFlags = 0) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8 & 0x1F));
  p[2] = static_cast<uint8_t>(pid);
  size_t room = 184;
  if (afc == 1 && payload.size() < 184) afc = 3;  // stuffing needs a field
  size_t at = 4;
  if (afc & 2) {
    size_t len =
        adaptationLength >= 0 ? static_cast<size_t>(adaptationLength) : (afc == 2 ? 183 : 183 - payload.size());
    p[4] = static_cast<uint8_t>(len);
    if (len > 0) p[5] = adaptationFlags;
    at = 5 + (len > 183 ? 183 : len);
    room = 188 - at;
  }
  p[3] = static_cast<uint8_t>(afc << 4 | (cc & 15));
  if (afc & 1)
    for (size_t i = 0; i < payload.size() && i < room; i++) p[at + i] = payload[i];
  return p;
}

inline Bytes timestamp(int prefix, int64_t t) {
  return {static_cast<uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1), static_cast<uint8_t>(t >> 22),
          static_cast<uint8_t>(((t >> 14) & 0xFE) | 1), static_cast<uint8_t>(t >> 7),
          static_cast<uint8_t>((t << 1) | 1)};
}

// A PES header (with PTS when pts >= 0) followed by data.
inline Bytes pes(uint8_t streamId, int64_t pts, const Bytes& data, uint16_t packetLength = 0) {
  Bytes b = {0,
             0,
             1,
             streamId,
             static_cast<uint8_t>(packetLength >> 8),
             static_cast<uint8_t>(packetLength),
             0x80,
             static_cast<uint8_t>(pts >= 0 ? 0x80 : 0),
             static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0) {
    Bytes t = timestamp(2, pts);
    b.insert(b.end(), t.begin(), t.end());
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A section (table_id .. CRC) from its body after the 3-byte header.
inline Bytes section(uint8_t tableId, const Bytes& body) {
  Bytes s = {tableId, static_cast<uint8_t>(0xB0 | ((body.size() + 4) >> 8 & 0x0F)),
             static_cast<uint8_t>(body.size() + 4)};
  s.insert(s.end(), body.begin(), body.end());
  uint32_t crc = crc32_mpeg(s.data(), s.size());
  for (int i = 3; i >= 0; i--) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return s;
}

// PAT with {program_number, pmt_pid} entries.
inline Bytes pat(const std::vector<std::pair<uint16_t, uint16_t>>& programs, int version = 0) {
  Bytes body = {0, 1, static_cast<uint8_t>(0xC1 | version << 1), 0, 0};
  for (auto& e : programs) {
    body.push_back(static_cast<uint8_t>(e.first >> 8));
    body.push_back(static_cast<uint8_t>(e.first));
    body.push_back(static_cast<uint8_t>(0xE0 | e.second >> 8));
    body.push_back(static_cast<uint8_t>(e.second));
  }
  return section(0x00, body);
}

struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

inline Bytes pmt(uint16_t program, uint16_t pcrPid, const std::vector<Es>& streams, int version = 0) {
  Bytes body = {static_cast<uint8_t>(program >> 8),
                static_cast<uint8_t>(program),
                static_cast<uint8_t>(0xC1 | version << 1),
                0,
                0,
                static_cast<uint8_t>(0xE0 | pcrPid >> 8),
                static_cast<uint8_t>(pcrPid),
                0xF0,
                0};
  for (const Es& e : streams) {
    body.push_back(e.type);
    body.push_back(static_cast<uint8_t>(0xE0 | e.pid >> 8));
    body.push_back(static_cast<uint8_t>(e.pid));
    body.push_back(static_cast<uint8_t>(0xF0 | e.descriptors.size() >> 8));
    body.push_back(static_cast<uint8_t>(e.descriptors.size()));
    body.insert(body.end(), e.descriptors.begin(), e.descriptors.end());
  }
  return section(0x02, body);
}

// A section as a start packet's payload (pointer_field 0).
inline Bytes psi_payload(const Bytes& sec) {
  Bytes b = {0};
  b.insert(b.end(), sec.begin(), sec.end());
  return b;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace tstest
