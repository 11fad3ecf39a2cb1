// Transport packets and PES headers: a cursor over one window of input, the
// 188-byte packet parser with resynchronisation on 0x47, and the PES state
// that follows one elementary stream across its packets. Everything works
// in place on the window; payloads are pointers into it.
#pragma once

#include <cstdint>

#include "formats/mpegts.h"
#include "formats/pes.h"

struct TsCursor {
  const uint8_t* current;
  const uint8_t* end;  // one past the last byte
  const uint8_t* start;
};

inline TsCursor TsCursorOver(const uint8_t* data, long length) { return {data, data + length, data}; }

// One packet as formats reads it; `adaptation` is all zero without the
// field, and payload null without a payload.
struct TsPacketHeader {
  bool valid;
  formats::TsPacket ts;
  formats::TsAdaptationField adaptation;
  int32_t payload_length;
  const uint8_t* payload;
};

// Parses the next whole packet at or after the cursor and leaves the cursor
// behind it. PID 0x1FFF: no further whole packet in the window (the cursor
// stays where the sync search stopped). Damaged packets (transport error,
// an adaptation field longer than the packet) are skipped.
void ParseTsPacket(TsCursor* cursor, TsPacketHeader* header);

// The longest PES header: 9 bytes and 255 of header data.
constexpr int32_t kPesHeaderMax = 264;

struct PesHeaderState {
  uint32_t stream_id;
  uint32_t PES_packet_length;
  uint32_t packet_start_code_prefix;
  int32_t last_continuity_counter;
  formats::Mpeg2PesHeader header;  // the optional fields of the last start packet
  // A header split over packets (stuffing in the start packet's adaptation
  // field): its bytes so far, completed from the PID's next packets.
  uint8_t staged[kPesHeaderMax];
  int32_t staged_length;
  // The packet just parsed begins a PES packet's data: its header (and time
  // stamps) are whole, in this packet or in those before it.
  bool starts;
  uint32_t bytes_received;  // of this PES packet's data so far
  // The elementary-stream bytes of the packet just parsed.
  const uint8_t* payload;
  int32_t payload_length;
};

// Clears a state to idle (also its continuity counter).
void PesReset(PesHeaderState* state);
// Updates the state of one PID from one of its packets. A PES header that
// does not fit its packet goes on in the PID's next packets; one that is
// damaged, or lost with a packet, leaves the state idle until the next start.
void ParsePesHeader(const TsPacketHeader* packet, PesHeaderState* state);
// The 33-bit PTS as a signed 64-bit value; HasPts: the PES header had one.
inline int64_t PesPts(const PesHeaderState* s) { return static_cast<int64_t>(s->header.pts & 0x1FFFFFFFFull); }
inline bool PesHasPts(const PesHeaderState* s) { return (s->header.PTS_DTS_flags & 2) != 0; }
