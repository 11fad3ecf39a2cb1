#include "filters/mpeg2demux/pes.h"

#include <cstring>

#include "formats/pes.h"

namespace mpeg2demux {

bool FindStartCode(const uint8_t* data, size_t length, size_t* at) {
  size_t i = *at;
  while (length >= 4 && i <= length - 4) {
    if (data[i + 2] > 1) {
      i += 3;  // no start code can begin at i, i+1 or i+2
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      *at = i;
      return true;
    }
    i++;
  }
  *at = i < length ? i : length;
  return false;
}

uint64_t ReadTimeStamp33(const uint8_t* p) { return formats::pes_timestamp(p); }

namespace {

// DSM-CC and type E packets are read as if they had header fields.
bool HasNoHeader(int id) { return formats::pes_without_header_fields(id) && id != 0xF2 && id != 0xF8; }

}  // namespace

namespace {

PesPacket ReadHeader(const uint8_t* data, size_t available, size_t* whole) {
  PesPacket p;
  p.start = data;
  if (available < 4 || data[0] || data[1] || data[2] != 1) return p;
  if (available <= 6) return p;  // the length field is not all there
  int id = data[3];
  size_t declared = formats::pes_packet_length(data);
  *whole = declared ? declared + 6 : available;
  // The header is read from what is here; a packet not all here is
  // reported incomplete (length 0) at the end.
  size_t length = *whole < available ? *whole : available;
  p.length = static_cast<int>(length);
  if (HasNoHeader(id)) {
    p.payloadOffset = 6;
    p.streamKey = id;
    return p;
  }
  if (id < 0xBD) {  // not a PES stream id: step over the start code
    p.length = 4;
    return p;
  }
  if (length <= 8) {
    p.length = 4;
    return p;
  }
  // Every read below stays inside the packet.
  size_t q = 6;
  while (q < length && data[q] == 0xFF) q++;
  if (q >= length) {
    p.length = 4;
    return p;
  }
  size_t offset;
  if (formats::pes_mpeg2_form(data[q])) {
    if (q + 3 > length) {
      p.length = 4;
      return p;
    }
    // Time stamps only when whole; a header running past the packet fails below.
    formats::Mpeg2PesHeader h;
    formats::mpeg2_pes_header(data + q, length - q, 0, &h);
    offset = q + h.size;
    p.hasPts = h.has_pts;
    p.pts = h.pts;
    p.hasDts = h.has_dts;
    p.dts = h.dts;
  } else {
    // The MPEG-1 form after the stuffing: a byte that starts no whole
    // time-stamp field is stepped over as one.
    formats::Mpeg1PacketPolicy policy;
    policy.lenient = true;
    formats::Mpeg1PacketFields h;
    if (formats::mpeg1_packet_header(data + q, length - q, policy, &h) != formats::kMpeg1PacketOk) {
      p.length = 4;
      return p;
    }
    p.hasPts = h.has_pts;
    p.pts = h.pts;
    p.hasDts = h.has_dts;
    p.dts = h.dts;
    offset = q + h.layout.size;
  }
  if (id == 0xBD) offset += 4;
  if (offset > length) {
    p.length = 4;
    return p;
  }
  p.payloadOffset = static_cast<int>(offset);
  p.streamKey = id;
  if (id == 0xBD) {
    uint8_t sub = data[offset - 4];
    if (sub >= 0x88 || sub < 0x80) {
      p.payloadOffset -= 4;  // the sub-stream header belongs to the payload
      if (sub >= 0xA0 && sub <= 0xA7) p.subStreamId = sub;
    } else {
      p.subStreamId = sub;  // AC-3: its 4 header bytes stay outside
    }
    p.streamKey |= p.subStreamId << 8;
  }
  return p;
}

}  // namespace

PesPacket ReadPesHeader(const uint8_t* data, size_t available) {
  size_t whole = 0;
  PesPacket p = ReadHeader(data, available, &whole);
  if (whole > available) p.length = 0;  // wait for the rest
  return p;
}

}  // namespace mpeg2demux
