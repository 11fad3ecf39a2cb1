// Builds program-stream pieces in memory for the parser and engine tests:
// pack headers, PES packets with and without time stamps (both MPEG-1 and
// MPEG-2 forms), system headers and program stream maps.
#pragma once

#include <cstdint>
#include <vector>

namespace psbuild {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// The 5-byte time stamp field with its 4-bit prefix.
inline Bytes pts_field(uint64_t pts, uint8_t prefix = 2) {
  return {static_cast<uint8_t>((prefix << 4) | (((pts >> 30) & 7) << 1) | 1), static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

// MPEG-2 pack header, no stuffing (14 bytes).
inline Bytes pack2() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8}; }
// MPEG-1 pack header (12 bytes).
inline Bytes pack1() { return {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91}; }

inline Bytes with_length(uint8_t id, const Bytes& body) {
  Bytes p = {0, 0, 1, id, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  append(p, body);
  return p;
}

// MPEG-2 PES packet; pts < 0: none.
inline Bytes pes2(uint8_t id, const Bytes& payload, int64_t pts = -1) {
  Bytes body = {0x81, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0), static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0) append(body, pts_field(static_cast<uint64_t>(pts)));
  append(body, payload);
  return with_length(id, body);
}

// MPEG-1 packet: one stuffing byte, an STD buffer field, then 0x0F or a PTS.
inline Bytes pes1(uint8_t id, const Bytes& payload, int64_t pts = -1) {
  Bytes body = {0xFF, 0x40 | 0x20, 0x2E};
  if (pts >= 0) append(body, pts_field(static_cast<uint64_t>(pts)));
  else body.push_back(0x0F);
  append(body, payload);
  return with_length(id, body);
}

// A system header with one entry per stream id.
inline Bytes system_header(const Bytes& ids) {
  Bytes body = {0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF};
  for (uint8_t id : ids) append(body, {id, 0xE0, 0x20});
  return with_length(0xBB, body);
}

// A program stream map listing (stream_type, elementary_stream_id) pairs.
inline Bytes psm(const std::vector<std::pair<uint8_t, uint8_t>>& streams, bool current = true) {
  Bytes entries;
  for (auto [type, id] : streams) append(entries, {type, id, 0, 0});
  Bytes body = {static_cast<uint8_t>(current ? 0x80 : 0x00), 0x01, 0, 0, static_cast<uint8_t>(entries.size() >> 8),
                static_cast<uint8_t>(entries.size())};
  append(body, entries);
  append(body, {0, 0, 0, 0});  // CRC_32, not checked
  return with_length(0xBC, body);
}

// A payload of n bytes counting up from `first`.
inline Bytes counting(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

}  // namespace psbuild
