// Byte-level readers the program- and transport-stream parsers share:
// start-code search, the PES header (MPEG-2 and MPEG-1 forms) and 33-bit
// time stamps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpeg2demux {

// One PES header as read; offsets count from the 00 00 01 prefix.
struct PesPacket {
  const uint8_t* start = nullptr;
  int length = 0;         // whole packet; 0 when incomplete
  int payloadOffset = 0;  // 4 or less: no usable header
  bool hasPts = false;
  bool hasDts = false;
  uint64_t pts = 0;  // 90 kHz, 33 bits
  uint64_t dts = 0;
  int streamKey = 0;  // stream_id, with a kept sub-stream id in bits 8-15
  uint8_t subStreamId = 0;

  bool HasHeader() const { return payloadOffset > 4; }
  uint8_t StreamId() const { return start[3]; }
  const uint8_t* Payload() const { return start + payloadOffset; }
  int PayloadLength() const { return length > payloadOffset ? length - payloadOffset : 0; }
};

// Moves *at to the next 00 00 01 with at least 4 bytes from it; false when
// fewer than 4 bytes remain (then *at is where the search stopped).
bool FindStartCode(const uint8_t* data, size_t length, size_t* at);

PesPacket ReadPesHeader(const uint8_t* data, size_t length);

uint64_t ReadTimeStamp33(const uint8_t* p);

inline bool IsVideoStreamId(int id) { return id >= 0xE0 && id <= 0xEF; }
inline bool IsAudioStreamId(int id) { return (id >= 0xC0 && id <= 0xDF) || id == 0xBD; }

}  // namespace mpeg2demux

namespace mpeg2demux {
// 00 00 01 at data[at] (bounds checked).
inline bool StartCodeFollows(const uint8_t* data, size_t length, size_t at) {
  return at + 3 <= length && !data[at] && !data[at + 1] && data[at + 2] == 1;
}
}  // namespace mpeg2demux
