// PES packets of MPEG program and transport streams: the fixed 6-byte
// start (prefix, stream_id, PES_packet_length), the stream ids that carry
// no header fields, the 33-bit time stamps, and the header of MPEG-1
// system-stream packets.
#pragma once
#include <cstddef>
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

// ---- The MPEG-1 packet header: after packet_length, stuffing bytes (0xFF),
// an optional STD_buffer field (01 + scale + 13-bit size, 2 bytes), then
// PTS (0010, 5 bytes), PTS and DTS (0011, 10 bytes), or 0x0F.

enum Mpeg1PacketStatus {
  kMpeg1PacketOk,
  kMpeg1PacketTruncated,  // a field, or the time-stamp code, lies past the packet or the data
  kMpeg1PacketBadSyntax,  // a byte that starts no field
};

enum Mpeg1Stamps {
  kMpeg1NoStamps,  // the 0x0F byte
  kMpeg1Pts,
  kMpeg1PtsDts,
  kMpeg1Unknown,  // lenient reading only: a byte that starts no field, or a cut stamp field
};

// What callers differ in; the default is the syntax as written.
struct Mpeg1PacketPolicy {
  bool repeated_fields = false;  // stuffing and STD fields in any order and number
  bool lenient = false;          // the byte after them counts as one byte when it starts no whole field
};

struct Mpeg1PacketHeader {
  uint32_t stuffing;  // stuffing bytes
  bool has_std;
  uint32_t std_at;  // offset of the (last) STD_buffer field
  Mpeg1Stamps stamps;
  uint32_t stamps_at;  // offset of the time-stamp code byte
  uint32_t size;       // header bytes: the payload starts here
};

// The byte count of a time-stamp field of this kind.
inline uint32_t mpeg1_stamps_size(Mpeg1Stamps s) { return s == kMpeg1Pts ? 5 : s == kMpeg1PtsDts ? 10 : 1; }

// The header's layout from a sequential byte source: peek() returns the
// next byte (-1 at the end of the data) and skip(n) steps over n bytes, or
// to the end of the data when fewer are left.
// length is the packet's bytes after packet_length. Stuffing and STD bytes
// are skipped; the time-stamp code byte and its field are left to the
// caller, so a stream reader can hand them on in its own way.
template <class Source>
Mpeg1PacketStatus mpeg1_packet_layout(Source& in, uint32_t length, const Mpeg1PacketPolicy& policy,
                                      Mpeg1PacketHeader* h) {
  *h = Mpeg1PacketHeader{};
  uint32_t i = 0;
  int b;
  for (;;) {
    if (i >= length || (b = in.peek()) < 0) return kMpeg1PacketTruncated;
    if (b == 0xFF && (policy.repeated_fields || !h->has_std)) {
      h->stuffing++;
    } else if ((b >> 6) == 1 && (policy.repeated_fields || !h->has_std)) {
      if (!policy.repeated_fields && length - i < 2) return kMpeg1PacketTruncated;
      h->has_std = true;
      h->std_at = i;
      in.skip(2);
      i += 2;
      continue;
    } else if (policy.repeated_fields && (b & 0x80)) {
      return kMpeg1PacketBadSyntax;
    } else {
      break;
    }
    in.skip(1);
    i++;
  }
  h->stamps_at = i;
  if (b >> 4 == 2) h->stamps = kMpeg1Pts;
  else if (b >> 4 == 3) h->stamps = kMpeg1PtsDts;
  else if (b == 0x0F) h->stamps = kMpeg1NoStamps;
  else if (policy.lenient) h->stamps = kMpeg1Unknown;
  else return kMpeg1PacketBadSyntax;
  if (mpeg1_stamps_size(h->stamps) > length - i) {
    if (!policy.lenient) return kMpeg1PacketTruncated;
    h->stamps = kMpeg1Unknown;
  }
  h->size = i + mpeg1_stamps_size(h->stamps);
  return kMpeg1PacketOk;
}

// A packet's bytes in memory as the layout's source: reads stop at their end.
struct PesByteSource {
  const uint8_t* p;
  size_t left;
  int peek() const { return left ? *p : -1; }
  void skip(uint32_t n) {
    n = n < left ? n : static_cast<uint32_t>(left);
    p += n;
    left -= n;
  }
};

// The header with its values, from the packet's bytes after packet_length
// (length of them at p).
struct Mpeg1PacketFields {
  Mpeg1PacketHeader layout;
  uint32_t std_buffer_scale, std_buffer_size;
  bool has_pts, has_dts;
  uint64_t pts, dts;
};
Mpeg1PacketStatus mpeg1_packet_header(const uint8_t* p, size_t length, const Mpeg1PacketPolicy& policy,
                                      Mpeg1PacketFields* out);

}  // namespace formats
