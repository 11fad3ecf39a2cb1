// Small program and transport streams built byte by byte, for the cases the
// committed media do not show (block boundaries, split headers and sections).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

using bytes_t = std::vector<uint8_t>;

inline void append(bytes_t& out, const bytes_t& more) { out.insert(out.end(), more.begin(), more.end()); }

// n bytes of a pattern without start codes (no zero bytes).
inline bytes_t pattern(size_t n, uint32_t seed) {
  bytes_t out(n);
  for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(1 + (i * 31 + seed) % 251);
  return out;
}

// ---- Program streams

inline bytes_t packHeader(bool mpeg2) {
  if (mpeg2) return {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  return {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
}

// An MPEG-2 PES packet with a PTS and headerExtra stuffing bytes in its header.
inline bytes_t pes2(uint8_t id, const bytes_t& payload, uint8_t headerExtra = 0) {
  size_t length = 3 + 5 + headerExtra + payload.size();
  bytes_t out = {
      0,    0,    1,    id,  (uint8_t)(length >> 8), (uint8_t)length, 0x80, 0x80, (uint8_t)(5 + headerExtra), 0x21,
      0x00, 0x01, 0x00, 0x01};
  out.insert(out.end(), headerExtra, 0xFF);
  append(out, payload);
  return out;
}

// A packet without a PES header (padding, private stream 2).
inline bytes_t plainPacket(uint8_t id, size_t n) {
  bytes_t out = {0, 0, 1, id, (uint8_t)(n >> 8), (uint8_t)n};
  out.insert(out.end(), n, 0xFF);
  return out;
}

// An MPEG-1 packet: stuffing, optionally the STD buffer fields, then the
// time stamps ("pts", "ptsdts" or "none").
inline bytes_t pes1(uint8_t id, const bytes_t& payload, int stuffing, bool std, const char* stamps) {
  bytes_t head(stuffing, 0xFF);
  if (std) append(head, {0x60, 0x2E});
  if (stamps[0] == 'n') head.push_back(0x0F);
  else if (stamps[3] == 'd') append(head, {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01});
  else append(head, {0x21, 0x00, 0x01, 0x00, 0x01});
  size_t length = head.size() + payload.size();
  bytes_t out = {0, 0, 1, id, (uint8_t)(length >> 8), (uint8_t)length};
  append(out, head);
  append(out, payload);
  return out;
}

inline const bytes_t endCode = {0, 0, 1, 0xB9};

// ---- Transport streams

// One 188-byte packet. adaptation < 0: no adaptation field; otherwise an
// adaptation field of that length (flags 0, then stuffing). The payload is
// cut or padded (0xFF) to the room left; no payload at all (adaptation field
// control 2) when withPayload is false.
inline bytes_t tsPacket(uint16_t pid, bool unitStart, const bytes_t& payload, int adaptation = -1,
                        bool withPayload = true) {
  uint8_t afc = (adaptation >= 0 ? 2 : 0) | (withPayload ? 1 : 0);
  bytes_t out = {0x47, (uint8_t)((unitStart ? 0x40 : 0) | (pid >> 8)), (uint8_t)pid, (uint8_t)(afc << 4)};
  if (adaptation >= 0) {
    out.push_back((uint8_t)adaptation);
    if (adaptation > 0) out.push_back(0x00);
    for (int i = 1; i < adaptation; i++) out.push_back(0xFF);
  }
  for (size_t i = 0; out.size() < 188; i++) out.push_back(withPayload && i < payload.size() ? payload[i] : 0xFF);
  out.resize(188);
  return out;
}

// Room for payload in a packet with an adaptation field of that length.
inline size_t tsRoom(int adaptation) { return 184 - (adaptation >= 0 ? 1 + adaptation : 0); }

// A section in packets of one PID: pointer_field 0, the section, stuffing.
inline bytes_t sectionPackets(uint16_t pid, const bytes_t& section) {
  bytes_t data = {0};
  append(data, section);
  bytes_t out;
  for (size_t at = 0; at < data.size(); at += 184)
    append(out, tsPacket(pid, at == 0, bytes_t(data.begin() + at, data.begin() + std::min(data.size(), at + 184))));
  return out;
}

inline bytes_t patSection(uint16_t pmtPid) {
  return {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, (uint8_t)(0xE0 | pmtPid >> 8), (uint8_t)pmtPid,
          0,    0,    0,  0};
}

// A PMT of one video stream (stream type 2: MPEG-2 video) with programInfo
// bytes of descriptors.
inline bytes_t pmtSection(uint16_t videoPid, size_t programInfo = 0, uint8_t streamType = 2) {
  size_t length = 9 + programInfo + 5 + 4;
  bytes_t out = {0x02,
                 (uint8_t)(0xB0 | length >> 8),
                 (uint8_t)length,
                 0x00,
                 0x01,
                 0xC1,
                 0x00,
                 0x00,
                 (uint8_t)(0xE0 | videoPid >> 8),
                 (uint8_t)videoPid,
                 (uint8_t)(0xF0 | programInfo >> 8),
                 (uint8_t)programInfo};
  for (size_t left = programInfo; left > 0;) {  // descriptors of tag 5, as long as they fit
    size_t n = std::min<size_t>(left, 257);
    out.push_back(5);
    out.push_back((uint8_t)(n - 2));
    out.insert(out.end(), n - 2, 0x41);
    left -= n;
  }
  append(out, {streamType, (uint8_t)(0xE0 | videoPid >> 8), (uint8_t)videoPid, 0xF0, 0x00, 0, 0, 0, 0});
  return out;
}

// A video PES in packets; adaptation[i] is packet i's adaptation field
// length (-1 none). The last packet is padded with adaptation stuffing.
// Unbounded (PES_packet_length 0, as transport streams carry video) unless
// bounded is set.
inline bytes_t videoPackets(uint16_t pid, const bytes_t& payload, const std::vector<int>& adaptation = {},
                            bool bounded = false) {
  size_t length = bounded ? 3 + 5 + payload.size() : 0;
  bytes_t pes = {0, 0, 1, 0xE0, (uint8_t)(length >> 8), (uint8_t)length, 0x80, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x01};
  append(pes, payload);
  bytes_t out;
  size_t at = 0;
  for (size_t i = 0; at < pes.size(); i++) {
    int af = i < adaptation.size() ? adaptation[i] : -1;
    size_t left = pes.size() - at;
    if (left < tsRoom(af)) af = (int)(183 - left);
    size_t n = std::min(tsRoom(af), left);
    append(out, tsPacket(pid, i == 0, bytes_t(pes.begin() + at, pes.begin() + at + n), af));
    at += n;
  }
  return out;
}
