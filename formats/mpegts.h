// MPEG-2 transport streams: the 188-byte packet header and its adaptation
// field, PSI sections (gathered across packets, with their CRC-32) and the
// entries of the program association and program map tables. The parsers
// read the caller's bytes only; each host keeps its own buffering, errors
// and choices, and says in a small policy record where it departs from the
// plain syntax.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/bytesource.h"

namespace formats {

constexpr uint32_t kTsPacketSize = 188;
constexpr uint32_t kTsHeaderSize = 4;
constexpr uint8_t kTsSyncByte = 0x47;
constexpr uint32_t kTsNullPid = 0x1FFF;

enum TsStatus {
  kTsOk,
  kTsTruncated,        // fewer bytes than the header (or a flagged clock) needs
  kTsNoSync,           // the first byte is not 0x47
  kTsReservedControl,  // adaptation_field_control 0: neither field nor payload
  kTsBadAdaptation,    // adaptation_field_length runs past the packet
};

// What callers differ in; the default is the syntax as written.
struct TsPacketPolicy {
  // adaptation_field_length 183 beside a flagged payload is an empty
  // payload, not a damaged packet.
  bool empty_payload = false;
};

struct TsPacket {
  bool transport_error_indicator, payload_unit_start_indicator, transport_priority;
  uint32_t PID, transport_scrambling_control, adaptation_field_control, continuity_counter;
  uint32_t adaptation_field_length;  // 0 without the field
  uint32_t payload_offset;           // from the sync byte; 188 without payload
  uint32_t payload_length;
  bool has_adaptation() const { return adaptation_field_control & 2; }
  bool has_payload() const { return adaptation_field_control & 1; }
};

// The header of the packet at p, n bytes of it at hand: the four header
// bytes, and adaptation_field_length after them when the field is flagged.
// The fields are filled whenever the four bytes are there and start with
// the sync byte; transport_error_indicator is the caller's to weigh. On
// kTsBadAdaptation the payload is empty and adaptation_field_length is as
// read.
TsStatus ts_packet_header(const uint8_t* p, size_t n, const TsPacketPolicy& policy, TsPacket* out);

// The adaptation field after adaptation_field_length: its flags and the two
// clocks (33-bit base in 90 kHz units, 9-bit extension).
struct TsAdaptationField {
  bool discontinuity_indicator, random_access_indicator, elementary_stream_priority_indicator, PCR_flag, OPCR_flag,
      splicing_point_flag, transport_private_data_flag, adaptation_field_extension_flag;
  bool has_pcr, has_opcr;  // flagged and whole within the field
  uint64_t pcr_base, opcr_base;
  uint32_t pcr_extension, opcr_extension;
};

// length bytes of the field at p (0: no flags). kTsTruncated when a flagged
// clock does not fit: the clocks before it are kept.
TsStatus ts_adaptation_field(const uint8_t* p, size_t length, TsAdaptationField* out);

// ---- PSI sections

enum PsiStatus {
  kPsiOk,
  kPsiTruncated,       // the bytes at hand end inside the section (what they hold is given)
  kPsiBadLength,       // section_length outside the policy's range, or below the table's fields
  kPsiBadPointer,      // pointer_field runs past the packet
  kPsiBadCrc,          // CRC_32 does not leave 0
  kPsiDiscontinuity,   // continuity_counter skipped inside a section: it is dropped
  kPsiCut,             // a new section began before the open one was whole
  kPsiBadProgramInfo,  // program_info_length runs past the section
  kPsiBadEsInfo,       // an ES_info_length runs past the section
  kPsiTrailingBytes,   // bytes after the last stream entry that hold no entry
};

constexpr uint32_t kPsiMaxSectionLength = 1021;  // of a PAT or PMT
constexpr uint32_t kPsiSectionHeader = 8;        // table_id to last_section_number

struct PsiSectionHeader {
  uint32_t table_id, section_syntax_indicator, section_length;
  uint32_t table_id_extension;  // transport_stream_id, program_number
  uint32_t version_number, current_next_indicator, section_number, last_section_number;
};

// The long-form section header at p (n >= 8 bytes; with fewer, the fields
// that fit and kPsiTruncated).
PsiStatus psi_section_header(const uint8_t* p, size_t n, PsiSectionHeader* out);

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, register 0xFFFFFFFF, no final
// inversion) of n bytes: 0 over a whole section with its CRC_32.
uint32_t psi_crc32(const uint8_t* p, size_t n);

// What the gatherers of one table's sections differ in.
struct PsiGatherPolicy {
  uint32_t min_length = 0;                     // section_length below: a bad section
  uint32_t max_length = kPsiMaxSectionLength;  // above: a bad section (the buffer holds 3 + max_length)
  bool check_crc = false;                      // a section whose CRC fails is not given
  bool continuity = false;                     // a skipped continuity_counter drops the open section
  // Only the section that pointer_field points at is read, and its header
  // through current_next_indicator must lie in the start packet; otherwise
  // the bytes before pointer_field end the open section and every section
  // of the packet up to the stuffing is read.
  bool first_only = false;
};

// One PID's section being gathered into the caller's buffer.
struct PsiGatherer {
  uint8_t* buffer;         // at least 3 + the policy's max_length bytes
  uint32_t have;           // bytes gathered
  uint32_t need;           // 3 + section_length once known, else 0
  bool open;               // a section is being gathered
  int32_t last_cc;         // -1 before the first packet
  uint32_t pointer_field;  // of the last start packet
};

inline PsiGatherer psi_gatherer(uint8_t* buffer) { return PsiGatherer{buffer, 0, 0, false, -1, 0}; }

namespace detail {

// Up to n bytes of in to the open section; hands it on when whole. The
// bytes used; a bad section_length closes the section.
template <class Source, class Sink>
uint32_t psi_fill(PsiGatherer* g, const PsiGatherPolicy& policy, Source& in, uint32_t n, Sink& sink) {
  uint32_t used = 0;
  while (g->open && used < n) {
    if (g->need == 0) {
      g->buffer[g->have++] = static_cast<uint8_t>(in.next());
      used++;
      if (g->have < 3) continue;
      const uint32_t length = (g->buffer[1] & 0x0Fu) << 8 | g->buffer[2];
      if (length > policy.max_length || length < policy.min_length) {
        g->open = false;
        sink.fault(kPsiBadLength, *g);
        break;
      }
      g->need = 3 + length;
      continue;
    }
    const uint32_t k = g->need - g->have < n - used ? g->need - g->have : n - used;
    for (uint32_t i = 0; i < k; i++) g->buffer[g->have++] = static_cast<uint8_t>(in.next());
    used += k;
    if (g->have == g->need) {
      g->open = false;
      if (policy.check_crc && psi_crc32(g->buffer, g->have) != 0) sink.fault(kPsiBadCrc, *g);
      else sink.section(g->buffer, g->have);
    }
  }
  return used;
}

}  // namespace detail

// Feeds count payload bytes of one packet of the table's PID, read from in
// (next() a byte, peek() the next or -1 at the end, skip(n); ByteSource
// over a span). The sink gets section(data, size) for each whole section
// and fault(status, gatherer) for each fault. Returns the payload bytes it
// left unread (stuffing, or what follows a fault), for the caller to step
// over.
template <class Source, class Sink>
uint32_t psi_gather(PsiGatherer* g, const PsiGatherPolicy& policy, Source& in, uint32_t count, bool unit_start,
                    uint32_t continuity_counter, Sink& sink) {
  if (!unit_start) {
    if (!g->open) return count;
    if (policy.continuity && g->last_cc >= 0 && continuity_counter != ((static_cast<uint32_t>(g->last_cc) + 1) & 15)) {
      g->open = false;
      sink.fault(kPsiDiscontinuity, *g);
      return count;
    }
    g->last_cc = static_cast<int32_t>(continuity_counter);
    return count - detail::psi_fill(g, policy, in, count, sink);
  }
  if (count == 0) return 0;
  const uint32_t pointer = static_cast<uint32_t>(in.next());
  g->pointer_field = pointer;
  count--;
  const uint32_t least = policy.first_only ? 6 : 0;
  if (pointer > count || count - pointer < least) {
    g->open = false;
    sink.fault(pointer > count ? kPsiBadPointer : kPsiTruncated, *g);
    return count;
  }
  // The bytes before the pointer end the section begun in earlier packets.
  uint32_t used = 0;
  if (g->open && !policy.first_only) used = detail::psi_fill(g, policy, in, pointer, sink);
  if (g->open) {
    g->open = false;
    if (!policy.first_only) sink.fault(kPsiCut, *g);
  }
  in.skip(pointer - used);
  count -= pointer;
  g->last_cc = static_cast<int32_t>(continuity_counter);
  // Sections that start in this packet, up to the stuffing (0xFF).
  while (count > 0 && in.peek() != 0xFF && in.peek() >= 0) {
    g->have = g->need = 0;
    g->open = true;
    count -= detail::psi_fill(g, policy, in, count, sink);
    if (policy.first_only || g->open || g->need == 0) break;  // one wanted, continued, or a bad length
  }
  return count;
}

// ---- Tables

struct TsPatEntry {
  uint32_t program_number, program_map_PID;
};

// The program entries of the PAT section at p, size bytes of it at hand:
// each(entry) in section order, program_number 0 (the network PID)
// included. The entries count (section_length - 9) / 4; on kPsiTruncated
// only those wholly at hand were given.
template <class Each>
PsiStatus psi_pat_entries(const uint8_t* p, size_t size, Each&& each) {
  if (size < kPsiSectionHeader) return kPsiTruncated;
  const uint32_t length = (p[1] & 0x0Fu) << 8 | p[2];
  if (length < 9) return kPsiBadLength;
  const size_t count = (length - 9) / 4;
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = p + kPsiSectionHeader + 4 * i;
    if (kPsiSectionHeader + 4 * i + 4 > size) return kPsiTruncated;
    each(TsPatEntry{static_cast<uint32_t>(e[0]) << 8 | e[1], static_cast<uint32_t>(e[2] & 0x1F) << 8 | e[3]});
  }
  return kPsiOk;
}

struct TsPmtEntry {
  uint32_t stream_type, elementary_PID, ES_info_length;
  const uint8_t* descriptors;  // ES_info_length bytes, or fewer on a cut entry
};

struct TsPmt {
  uint32_t section_length, program_number, PCR_PID, program_info_length;
  const uint8_t* program_descriptors;  // nullptr when program_info_length is 0
  uint32_t left;  // on kPsiBadEsInfo: the loop's bytes after the entry's five; on kPsiTrailingBytes: the bytes
  uint32_t ES_info_length;  // on kPsiBadEsInfo: the entry's
};

struct PmtPolicy {
  // An entry whose descriptors run past the bytes at hand is given anyway
  // (and ends the loop); otherwise it ends the parse with kPsiBadEsInfo.
  bool cut_descriptors = false;
};

// The PMT section at p, size bytes of it at hand (12 at least for the
// header): its header fields, then each(entry) for the stream loop in
// section order, which ends before CRC_32 or at the end of the bytes at
// hand, whichever comes first.
template <class Each>
PsiStatus psi_pmt(const uint8_t* p, size_t size, const PmtPolicy& policy, TsPmt* out, Each&& each) {
  *out = TsPmt{};
  if (size < 12) return kPsiTruncated;
  out->section_length = (p[1] & 0x0Fu) << 8 | p[2];
  out->program_number = static_cast<uint32_t>(p[3]) << 8 | p[4];
  out->PCR_PID = (p[8] & 0x1Fu) << 8 | p[9];
  out->program_info_length = (p[10] & 0x0Fu) << 8 | p[11];
  if (out->section_length < 13) return kPsiBadLength;
  const size_t loop_end = 3 + static_cast<size_t>(out->section_length) - 4;  // CRC_32 follows
  const size_t end = loop_end < size ? loop_end : size;
  size_t at = 12 + static_cast<size_t>(out->program_info_length);
  if (at > loop_end) return kPsiBadProgramInfo;
  if (at > end) return kPsiTruncated;
  out->program_descriptors = out->program_info_length ? p + 12 : nullptr;
  while (at + 5 <= end) {
    const uint8_t* e = p + at;
    const TsPmtEntry entry{e[0], (e[1] & 0x1Fu) << 8 | e[2], (e[3] & 0x0Fu) << 8 | e[4], e + 5};
    if (at + 5 + entry.ES_info_length > end && !policy.cut_descriptors) {
      out->left = static_cast<uint32_t>(end - at - 5);
      out->ES_info_length = entry.ES_info_length;
      return end < loop_end ? kPsiTruncated : kPsiBadEsInfo;
    }
    each(entry);
    at += 5 + entry.ES_info_length;
  }
  if (end < loop_end) return kPsiTruncated;
  if (at < end) {
    out->left = static_cast<uint32_t>(end - at);
    return kPsiTrailingBytes;
  }
  return at == end ? kPsiOk : kPsiBadEsInfo;
}

// Whether the descriptor loop at d (length bytes) holds a descriptor of
// `tag`; a descriptor that runs past the loop ends the search.
bool ts_has_descriptor(const uint8_t* d, size_t length, uint8_t tag);

// Following the playing audio across new versions of its programme's PMT,
// as a receiver does at a programme boundary; both transport-stream
// demultiplexers follow it so.
//
// The kind of audio a stream_type carries, as far as a playing stream can
// go on with it: MPEG-1 and MPEG-2 audio (3, 4) are one kind, AC-3 as ATSC
// (0x81) and DVB (0x06, private data) send it another, and any other type
// is a kind of its own.
uint32_t ts_audio_kind(uint32_t stream_type);

// The PMT entries that are audio tracks: track number N is the Nth entry of
// these types in table order, in both demultiplexers. MPEG-1 and MPEG-2
// audio (0x03, 0x04), AAC in ADTS and in LATM (0x0F, 0x11), AC-3 as ATSC
// (0x81) and DVB (0x06, private data) carry it, and LPCM as Blu-ray
// recordings carry it (0x80). 0x09 (H.222.1) is not audio. A filter that
// does not play one of these types still counts it, so that the same
// number names the same entry in either filter.
bool ts_is_audio_type(uint32_t stream_type);

struct TsAudioEntry {
  uint32_t stream_type, pid;
};

enum class TsAudioStep {
  kKeep,   // the playing PID is listed, with audio of its kind
  kMove,   // the audio goes on from `pid`: a new segment (a discontinuity)
  kPause,  // nothing of its kind is listed: the audio pauses, its stream held
           // open (not ended), since a later version may bring it back
};

struct TsAudioFollow {
  TsAudioStep step;
  uint32_t pid;  // kMove: the PID to follow; else the playing one
};

// `audio`: the new table's audio entries in table order; `playing`: the
// PID played (kTsNullPid while paused), chosen as track number `track`
// (its index among the audio entries) of type `stream_type`. The audio
// moves to the entry of its kind with the same track number where that
// one is of its kind, else to the first of its kind.
TsAudioFollow ts_follow_audio(const TsAudioEntry* audio, size_t count, uint32_t playing, uint32_t stream_type,
                              size_t track);

// The sentence a demultiplexer says when ts_follow_audio pauses the audio,
// a wide format of one %u: the new table's version_number.
extern const wchar_t kTsAudioPauseSentence[];

}  // namespace formats
