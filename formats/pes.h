// PES packets of MPEG program and transport streams: the fixed 6-byte
// start (prefix, stream_id, PES_packet_length), the stream ids that carry
// no header fields, the 33-bit time stamps, the MPEG-2 PES header, the
// header of MPEG-1 system-stream packets, the pack and system headers of
// program streams, and the header of DVD LPCM audio packets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/bytesource.h"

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

// Time stamps count 90 kHz ticks modulo 2^33 (about 26.5 hours).
constexpr int64_t kPesTimestampWrap = int64_t{1} << 33;

// A time stamp (mod 2^33) counted on past wraps of the counter: the value
// nearest `last`, the one so counted before it. With none yet (`last` < 0,
// at the start or after a seek) one more than half the range below the
// stream's `first` has wrapped; one less far below belongs to an earlier
// time base or runs just ahead of the first, and stays below it.
inline int64_t pes_unwrap_timestamp(int64_t pts, int64_t last, int64_t first) {
  pts = (pts % kPesTimestampWrap + kPesTimestampWrap) % kPesTimestampWrap;
  if (last < 0) return first - pts > kPesTimestampWrap / 2 ? pts + kPesTimestampWrap : pts;
  int64_t v = last - last % kPesTimestampWrap + pts;
  if (v - last > kPesTimestampWrap / 2) v -= kPesTimestampWrap;
  else if (last - v > kPesTimestampWrap / 2) v += kPesTimestampWrap;
  return v;
}

// One stream's stamps while playing: a stamp that leaps further than
// `leap` from the last one believed is believed only once the next stamp
// goes on from it (a join of recordings does); a packet that lies plays on
// untimed. Stamps in any unit, `leap` in the same.
class PesLeapGuard {
 public:
  explicit PesLeapGuard(int64_t leap) : m_leap(leap) {}
  bool Believe(int64_t t) {
    const bool near = m_last == kNone || (t - m_last <= m_leap && m_last - t <= m_leap);
    const bool confirms = m_pending != kNone && t - m_pending <= m_leap && m_pending - t <= m_leap;
    if (!near && !confirms) {
      m_pending = t;
      return false;
    }
    m_last = t;
    m_pending = kNone;
    return true;
  }
  void Reset() { m_last = m_pending = kNone; }

 private:
  static constexpr int64_t kNone = INT64_MIN;
  int64_t m_leap;
  int64_t m_last = kNone;
  int64_t m_pending = kNone;
};

// The first time stamp of a program from the streams' first ones, each
// taken in turn (mod 2^33; `start` < 0 before the first): a stamp at most
// `within` ticks before the start so far, counted round the wrap, starts
// it instead. The streams' first stamps can lie on both sides of a wrap:
// one just below 2^33 comes before one just past 0, whichever is met first.
inline int64_t pes_earlier_start(int64_t start, int64_t pts, int64_t within) {
  pts = (pts % kPesTimestampWrap + kPesTimestampWrap) % kPesTimestampWrap;
  if (start < 0) return pts;
  const int64_t before = ((start - pts) % kPesTimestampWrap + kPesTimestampWrap) % kPesTimestampWrap;
  return before > 0 && before <= within ? pts : start;
}

// ---- The MPEG-2 PES header: after PES_packet_length, '10' and the two
// flag bytes, PES_header_data_length, then the optional fields inside the
// header data in the order of their flags.

enum Mpeg2PesStatus {
  kMpeg2PesOk,
  kMpeg2PesTruncated,  // the bytes at hand end inside the three fixed bytes or the header data
  kMpeg2PesBadLength,  // the header data runs past PES_packet_length
  kMpeg2PesBadField,   // a flagged field runs past the header data
};

// The byte after PES_packet_length starts the MPEG-2 form ('10').
inline bool pes_mpeg2_form(uint8_t b) { return (b & 0xC0) == 0x80; }

struct Mpeg2PesHeader {
  uint32_t PES_scrambling_control, PES_priority, data_alignment_indicator, copyright, original_or_copy;
  uint32_t PTS_DTS_flags, ESCR_flag, ES_rate_flag, DSM_trick_mode_flag, additional_copy_info_flag, PES_CRC_flag,
      PES_extension_flag;
  uint32_t PES_header_data_length;
  // Time stamps flagged and whole within the header data and the bytes at
  // hand (PTS_DTS_flags 01, which the syntax forbids, is read as a DTS).
  bool has_pts, has_dts;
  uint64_t pts, dts;
  uint32_t PES_private_data_flag, pack_header_field_flag, program_packet_sequence_counter_flag, P_STD_buffer_flag,
      PES_extension_flag_2, pack_field_length, PES_extension_field_length;
  uint32_t size;  // 3 + PES_header_data_length: the data starts this far after PES_packet_length
};

// The header from p, the bytes after PES_packet_length, n of them at hand.
// packet_length is PES_packet_length (0: unbounded, or not to be checked).
// The fields are read in order as far as the header data and the bytes at
// hand hold them; the status names the first that does not fit.
Mpeg2PesStatus mpeg2_pes_header(const uint8_t* p, size_t n, uint32_t packet_length, Mpeg2PesHeader* out);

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

// ---- Program streams: the pack header and the system header, each from
// its start code (00 00 01 BA, 00 00 01 BB) on.

enum PackKind {
  kPackNone,   // neither form
  kPackMpeg1,  // '0010': 12 bytes
  kPackMpeg2,  // '01': 14 bytes and pack_stuffing_length bytes
};

// The pack header's form from the byte after its start code.
inline PackKind pack_kind(uint8_t b) {
  return (b & 0xC0) == 0x40 ? kPackMpeg2 : (b & 0xF0) == 0x20 ? kPackMpeg1 : kPackNone;
}

enum PackStatus {
  kPackOk,
  kPackTruncated,  // the bytes at hand end inside the header (size is set once the stuffing length is there)
};

struct PackHeader {
  uint64_t system_clock_reference_base;       // 33 bits, 90 kHz
  uint32_t system_clock_reference_extension;  // 9 bits, MPEG-2 only
  uint32_t program_mux_rate;                  // 22 bits, in 50 bytes/s
  uint32_t pack_stuffing_length;
  uint32_t size;  // 12, or 14 + pack_stuffing_length
};

// The pack header at p in the form the caller reads it as (the stream's,
// or pack_kind of p[4]; kPackNone reads as MPEG-1), n bytes at hand.
PackStatus pack_header(const uint8_t* p, size_t n, PackKind kind, PackHeader* out);

enum SystemHeaderStatus {
  kSystemHeaderOk,
  kSystemHeaderTruncated,    // the bytes at hand end inside it (header_length is set once there)
  kSystemHeaderShort,        // header_length below its six fixed bytes
  kSystemHeaderBadMarker,    // a marker bit is 0
  kSystemHeaderBadStreamId,  // an entry names no stream (nor 0xB8 or 0xB9, all audio or video streams)
  kSystemHeaderBadEntries,   // the entries do not fill header_length
};

struct SystemHeader {
  uint32_t header_length;
  uint32_t rate_bound, audio_bound, fixed_flag, CSPS_flag, system_audio_lock_flag, system_video_lock_flag, video_bound,
      packet_rate_restriction_flag;
  uint32_t entries;  // 3-byte stream entries (stream_id, '11', P-STD bound scale and size)
  uint32_t size;     // 6 + header_length
};

// The system header at p, n bytes at hand.
SystemHeaderStatus system_header(const uint8_t* p, size_t n, SystemHeader* out);

// ---- DVD LPCM: the packet's payload (private_stream_1) starts with
// sub_stream_id 0xA0 to 0xA7 and six more header bytes before the samples.

constexpr uint32_t kDvdLpcmHeaderSize = 7;

enum DvdLpcmStatus {
  kDvdLpcmOk,
  kDvdLpcmTruncated,     // fewer than the six bytes through the format byte
  kDvdLpcmBadSubStream,  // sub_stream_id outside 0xA0 to 0xA7
};

struct DvdLpcmHeader {
  uint32_t sub_stream_id, number_of_frame_headers, first_access_unit_pointer;
  uint32_t audio_emphasis_flag, audio_mute_flag, audio_frame_number;
  uint32_t quantization_word_length;  // 0: 16 bits, 1: 20, 2: 24, 3: reserved
  uint32_t sampling_frequency;        // code: 0 48 kHz, 1 96 kHz, 2 44.1 kHz, 3 32 kHz
  uint32_t sample_rate;               // in Hz
  uint32_t channels;                  // 1 to 8
  bool has_dynamic_range;             // the seventh byte is at hand
  uint32_t dynamic_range_control;     // 0x80: none
};

DvdLpcmStatus dvd_lpcm_header(const uint8_t* p, size_t n, DvdLpcmHeader* out);

}  // namespace formats
