#include "filters/tsdemux/packet.h"

#include <cstddef>
#include <cstring>

#include "formats/mpegts.h"
#include "formats/pes.h"

void ParseTsPacket(TsCursor* cursor, TsPacketHeader* h) {
  for (;;) {
    std::memset(h, 0, sizeof *h);
    // A sync byte counts only with a whole packet behind it.
    for (;;) {
      if (cursor->current >= cursor->end || cursor->end - cursor->current < formats::kTsPacketSize) {
        h->ts.PID = formats::kTsNullPid;
        return;
      }
      if (*cursor->current == formats::kTsSyncByte) break;
      cursor->current++;
    }
    const uint8_t* packet = cursor->current;
    formats::TsPacket& t = h->ts;
    const formats::TsStatus status =
        formats::ts_packet_header(packet, formats::kTsPacketSize, formats::TsPacketPolicy{}, &t);
    // Transport errors, null packets that claim more than a payload, and
    // damaged packets: the search resumes behind the four header bytes.
    cursor->current += formats::kTsHeaderSize;
    if (status != formats::kTsOk || t.transport_error_indicator ||
        (t.PID == formats::kTsNullPid && (t.payload_unit_start_indicator || t.adaptation_field_control != 1))) {
      continue;
    }
    if (t.has_adaptation()) formats::ts_adaptation_field(packet + 5, t.adaptation_field_length, &h->adaptation);
    if (t.has_payload()) {
      h->payload = packet + t.payload_offset;
      h->payload_length = static_cast<int32_t>(t.payload_length);
    }
    // Past the payload; without one, past the adaptation field.
    cursor->current = packet + (t.has_payload() ? formats::kTsPacketSize : 5 + t.adaptation_field_length);
    if (t.PID != formats::kTsNullPid) {
      h->valid = true;
      return;
    }
    // A null packet, stepped over whole.
  }
}

void PesReset(PesHeaderState* s) {
  std::memset(s, 0, sizeof *s);
  s->last_continuity_counter = -1;
}

namespace {

// Clears everything before bytes_received: the PES goes idle.
void ClearHeader(PesHeaderState* s) {
  int32_t cc = s->last_continuity_counter;
  std::memset(s, 0, offsetof(PesHeaderState, bytes_received));
  s->last_continuity_counter = cc;
}

// Reads the PES header of a start packet; the offset of its data, or -1
// when the header does not fit the payload.
int32_t ReadHeader(const uint8_t* p, int32_t length, PesHeaderState* s) {
  if (length < 6) return -1;
  s->packet_start_code_prefix = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  s->stream_id = p[3];
  s->PES_packet_length = formats::pes_packet_length(p);
  if (formats::pes_without_header_fields(s->stream_id)) return 6;
  if (length < 9) return -1;
  // Every optional field must lie inside PES_header_data_length and the payload.
  if (formats::mpeg2_pes_header(p + 6, static_cast<size_t>(length - 6), 0, &s->header) != formats::kMpeg2PesOk)
    return -1;
  return 6 + static_cast<int32_t>(s->header.size);
}

}  // namespace

namespace {

// The bytes of the PES header at p of which n are at hand: 6 without the
// optional fields, else 9 and the header data (9 while fewer are at hand).
int32_t HeaderLength(const uint8_t* p, int32_t n) {
  if (n >= 4 && formats::pes_without_header_fields(p[3])) return 6;
  return n < 9 ? 9 : 9 + p[8];
}

bool PrefixSoFar(const uint8_t* p, int32_t n) {
  static const uint8_t kPrefix[3] = {0, 0, 1};
  return std::memcmp(p, kPrefix, static_cast<size_t>(n < 3 ? n : 3)) == 0;
}

}  // namespace

void ParsePesHeader(const TsPacketHeader* packet, PesHeaderState* s) {
  s->payload = nullptr;
  s->payload_length = 0;
  s->starts = false;
  if (!packet->payload || packet->payload_length <= 0) return;
  const uint8_t* p = packet->payload;
  const int32_t n = packet->payload_length;
  const int32_t cc = static_cast<int32_t>(packet->ts.continuity_counter);
  int32_t dataStart = 0;
  if (packet->ts.payload_unit_start_indicator) {
    ClearHeader(s);
    if (PrefixSoFar(p, n) && n < HeaderLength(p, n)) {
      std::memcpy(s->staged, p, static_cast<size_t>(n));  // the header goes on in the next packet
      s->staged_length = n;
      s->last_continuity_counter = cc;
      return;
    }
    dataStart = ReadHeader(p, n, s);
    if (dataStart < 0) {
      ClearHeader(s);  // damaged: nothing of it until the next start
      return;
    }
    s->bytes_received = 0;
    s->starts = true;
  } else if (s->staged_length > 0) {
    if (cc != ((s->last_continuity_counter + 1) & 15)) {
      if (cc != s->last_continuity_counter) ClearHeader(s);  // lost: the header with it
      return;
    }
    s->last_continuity_counter = cc;
    const int32_t had = s->staged_length;
    const int32_t take = n < kPesHeaderMax - had ? n : kPesHeaderMax - had;
    std::memcpy(s->staged + had, p, static_cast<size_t>(take));
    s->staged_length = had + take;
    const int32_t need = HeaderLength(s->staged, s->staged_length);
    if (s->staged_length < need) return;
    const int32_t header = ReadHeader(s->staged, s->staged_length, s);
    if (header < 0 || header < had) {
      ClearHeader(s);
      return;
    }
    s->staged_length = 0;
    dataStart = header - had;
    s->bytes_received = 0;
    s->starts = true;
    if (s->stream_id != 0xBE) {
      int64_t available = n - dataStart;
      if (s->PES_packet_length != 0) {
        int64_t limit = formats::pes_without_header_fields(s->stream_id)
                            ? static_cast<int64_t>(s->PES_packet_length)
                            : static_cast<int64_t>(s->PES_packet_length) - 3 - s->header.PES_header_data_length;
        if (available > limit) available = limit < 0 ? 0 : limit;
      }
      s->bytes_received = static_cast<uint32_t>(available);
      s->payload = p + dataStart;
      s->payload_length = static_cast<int32_t>(available);
    }
    return;
  }
  if (s->packet_start_code_prefix != 0x000001) return;
  if (s->bytes_received != 0 && cc != ((s->last_continuity_counter + 1) & 15)) {
    if (cc != s->last_continuity_counter) ClearHeader(s);  // lost packets: drop the PES
    return;                                                // a duplicate gives nothing
  }
  s->last_continuity_counter = cc;
  int64_t available = n - dataStart;
  if (s->PES_packet_length != 0) {
    int64_t limit = formats::pes_without_header_fields(s->stream_id)
                        ? static_cast<int64_t>(s->PES_packet_length)
                        : static_cast<int64_t>(s->PES_packet_length) - 3 - s->header.PES_header_data_length;
    int64_t left = limit - s->bytes_received;
    if (left < 0) left = 0;
    if (available > left) available = left;
  }
  s->bytes_received += static_cast<uint32_t>(available);
  if (s->stream_id != 0xBE) {
    s->payload = p + dataStart;
    s->payload_length = static_cast<int32_t>(available);
  }
}
