// MPEG-1 system streams, MPEG-2 program streams and MPEG-2 transport streams.
//
// The feeder pushes the whole file through the demux stream queue; the parse
// below reads it from demuxBitstream and hands the video elementary stream's
// bytes (the PES payloads) to the codec's stream queue by reference. Every
// length read from the stream is checked against the structure that holds it
// before it is used: a bad one raises OutOfBounds and the parse resumes at the
// end of that structure, or resynchronises on the next pack start code or
// sync byte.
#include "demux/mpeg.h"

#include <cstdlib>
#include <cstring>

#include "common/bitbuffer.h"
#include "common/bitstream.h"
#include "common/log.h"
#include "demux/demux.h"
#include "formats/mpegts.h"
#include "formats/pes.h"
#include "vcodec/vcodec.h"

uint32_t mpegStreamKind;
uint16_t mpegProgramMapPid = MPEG_PID_NONE;
uint16_t mpegVideoPid = MPEG_PID_NONE;

namespace {

#define PACK_START_CODE 0x000001BAu
#define SYSTEM_HEADER_START_CODE 0x000001BBu
#define TS_PACKET_BYTES 188u
#define M2TS_PACKET_BYTES 192u  // a 4-byte time code, then a transport packet
#define DVB_PACKET_BYTES 204u   // a transport packet, then 16 parity bytes
#define TS_HEADER_BYTES 4u
#define TS_SYNC_BYTE 0x47u
#define TS_PROBE_SPAN 1880u       // the probe looks for a sync byte in the first ten packets
#define SECTION_MAX_LENGTH 1021u  // largest section_length of a PAT or PMT
#define PAT_MIN_LENGTH 9u         // section_length of a PAT without entries (fields and CRC)
#define PMT_MIN_LENGTH 13u        // section_length of a PMT without descriptors or entries
#define PES_FIXED_HEADER 9u       // start code prefix to PES_header_data_length
#define STREAM_TYPE_MPEG2_VIDEO 2u

bitstream_t* const bs = &demuxBitstream;

// Set once a structure was found to run past the end of the stream, so the
// end of the parse reports it once.
bool truncatedReported;
// Bytes of video payload handed to the codec: none at the end means the
// stream has no video this player reads (MPEG-4 in TS, audio only).
uint32_t videoBytes;

// ---- Reading demuxBitstream (byte-aligned throughout)

uint32_t u8(void) { return bsGetBits(bs, 8); }
uint32_t peek8(void) { return bsShowBits(bs, 8); }
uint32_t peek24(void) { return bsShowBits(bs, 24); }
// The next 32 bits; zeros beyond the end of the stream.
uint32_t peek32(void) {
  bsLoad(bs);
  return bs->bitCount > 0 ? bs->cache : 0;
}

// No byte is left: the reader has met the feeder's discontinuity or the end
// of the stream and its cache is empty, or a read ran past the data.
bool atEnd(void) {
  bsLoad(bs);
  if (bs->bitCount < 0) return true;
  return bs->bitCount == 0 && (bs->discontinuity || bs->endOfStream || !bs->node);
}

// Bytes of the stream consumed so far.
uint32_t consumed(void) { return bs->byteCount - (bs->bitCount > 0 ? (uint32_t)bs->bitCount / 8 : 0); }

// Hands on a copy of bytes that no longer lie in a read-cache block; the
// node owns the copy.
void pushCopy(const uint8_t* bytes, uint32_t n) {
  dgb_flush_payload();  // after the payload held back, before a wait for a node
  auto* copy = static_cast<uint8_t*>(malloc(n));
  if (!copy) {
    LOG_ASSERT(EQ, AllocFailed, ">unable to alloc %u bytes of payload\n", n);
    return;
  }
  memcpy(copy, bytes, n);
  bitBuffer_t* node = bitBufferAlloc();
  if (!node) {
    free(copy);
    return;
  }
  node->data = copy;
  node->length = n;
  node->release = free;
  node->releaseArg = copy;
  vcodecStreamPush(node);
}

// Hands the next length bytes to the codec (keep) or skips them; returns the
// bytes the stream still had.
uint32_t payload(uint32_t length, int keep) {
  if (length == 0 || atEnd()) return 0;
  uint32_t done = 0;
  // Bytes the reader cached from the node before the current one: that node
  // is gone, so they go on as a copy (at most four bytes, where a payload
  // starts just before a block boundary).
  uint32_t cached = (uint32_t)bs->bitCount / 8;
  uint32_t inNode = bs->node ? bs->position : 0;
  if (cached > inNode) {
    uint8_t bytes[4];
    uint32_t n = cached - inNode < length ? cached - inNode : length;
    for (uint32_t i = 0; i < n; i++) bytes[i] = (uint8_t)u8();
    if (keep) pushCopy(bytes, n);
    done = n;
    length -= n;
  }
  if (length > 0 && bs->node && !bs->discontinuity && !bs->endOfStream) {
    uint32_t before = consumed();
    dgb_handle_payload_data(length, keep);
    done += consumed() - before;
  }
  return done;
}

// A stream cut inside a structure: said at once, raised once the pictures
// of what was handed on have been shown (the codec still holds some when
// the parse reaches the end).
void truncated(void) {
  truncatedReported = true;
  demux_defer_error(OutOfBounds);
}

// Skips or hands on bytes a structure says it holds; a stream that ends
// first is reported once.
void take(uint32_t length, int keep, const char* what) {
  uint32_t done = payload(length, keep);
  if (keep) videoBytes += done;
  if (done < length && !truncatedReported) {
    LOG_FAIL(LT, ">%s ends %u bytes short at the end of the stream\n", what, length - done);
    truncated();
  }
}

void skip(uint32_t length, const char* what) { take(length, 0, what); }

bool isVideo(uint32_t streamId) { return streamId >= 0xE0 && streamId <= 0xEF; }

// ---- Program streams

void system_header(void) {
  uint32_t code = bsGetBits32(bs);
  if (code != SYSTEM_HEADER_START_CODE) {
    LOG_ASSERT(NE, BadStartCode, ">bad system_header_start_code %08X\n", code);
    return;
  }
  // header_length counts the fixed fields (6 bytes) and the stream entries;
  // all are read past.
  uint8_t head[6] = {0, 0, 1, 0xBB};
  head[4] = (uint8_t)u8();
  head[5] = (uint8_t)u8();
  formats::SystemHeader h;
  if (formats::system_header(head, sizeof head, &h) == formats::kSystemHeaderShort)
    LOG_ASSERT(LT, OutOfBounds, ">system header_length %u is shorter than its fields\n", h.header_length);
  skip(h.header_length, "system header");
}

void pack_header(void) {
  uint32_t code = bsGetBits32(bs);
  if (code != PACK_START_CODE) {
    LOG_ASSERT(NE, BadStartCode, ">bad pack start code %08X\n", code);
    return;
  }
  // The MPEG-1 or MPEG-2 pack fields and stuffing, up to the next start code.
  while (!atEnd() && peek24() != 0x000001) bsSkipBits(bs, 8);
  if (peek32() == SYSTEM_HEADER_START_CODE) system_header();
}

// The stream as the packet-header parser's byte source.
struct StreamBytes {
  int peek() const { return atEnd() ? -1 : (int)peek8(); }
  void skip(uint32_t n) { bsSkipBits(bs, 8 * n); }
};

// The ISO 11172-1 packet header after packet_length: stuffing bytes, the
// STD buffer fields and the time stamps. Returns its size in bytes, or more
// than length when it does not fit the packet or breaks the syntax.
uint32_t mpeg1PacketHeader(uint32_t length) {
  StreamBytes in;
  formats::Mpeg1PacketHeader h;
  if (formats::mpeg1_packet_layout(in, length, formats::Mpeg1PacketPolicy{}, &h) != formats::kMpeg1PacketOk)
    return length + 1;
  skip(h.size - h.stamps_at, "packet header");
  return h.size;
}

// False when no packet starts here: the caller then resynchronises on the
// next pack, so a run of junk is reported once, not every few bytes. A copy
// cut inside a pack and joined to another stream lands here too (the cut
// packet's length runs into the next stream): what follows still plays, and
// the error kind is raised at the end, as for a stream cut short.
bool PES_packet(void) {
  uint32_t prefix = bsGetBits(bs, 24);
  if (prefix != 1) {
    LOG_FAIL(NE, ">bad pes->packet_start_code_prefix %08X\n", prefix);
    demux_defer_error(BadStartCode);
    return false;
  }
  uint32_t streamId = u8();
  uint32_t length = bsGetBits(bs, 16);
  // Only video payloads are used: every other packet (with a PES header or
  // without) is skipped whole.
  if (!isVideo(streamId)) {
    skip(length, "PES packet");
    return true;
  }
  uint32_t header;
  if (mpegStreamKind == MPEG_KIND_SYSTEM) {
    header = mpeg1PacketHeader(length);
    if (header > length) {
      LOG_ASSERT(GT, OutOfBounds, ">packet header of stream %02X does not fit its %u bytes\n", streamId, length);
      return true;  // resynchronises on the next start code
    }
  } else {
    if (length < 3) {
      LOG_ASSERT(LT, OutOfBounds, ">PES_packet_length %u of stream %02X is shorter than its header\n", length,
                 streamId);
      skip(length, "PES packet");
      return true;
    }
    // The two flag bytes and PES_header_data_length; the optional fields
    // lie within the header data and are read past.
    uint8_t fixed[3];
    for (uint8_t& b : fixed) b = (uint8_t)u8();
    formats::Mpeg2PesHeader h;
    if (formats::mpeg2_pes_header(fixed, sizeof fixed, length, &h) == formats::kMpeg2PesBadLength) {
      LOG_ASSERT(GT, OutOfBounds, ">PES_header_data_length %u exceeds PES_packet_length %u\n", h.PES_header_data_length,
                 length);
      skip(length - 3, "PES packet");
      return true;
    }
    skip(h.PES_header_data_length, "PES header");
    header = h.size;
  }
  take(length - header, 1, "PES packet");
  return true;
}

void program_stream(void) {
  while (!atEnd()) {
    if (peek32() != PACK_START_CODE) {
      bsSkipBits(bs, 8);  // resynchronise byte by byte
      continue;
    }
    do {
      pack_header();
      while (!atEnd() && peek32() > SYSTEM_HEADER_START_CODE)
        if (!PES_packet()) break;
    } while (!atEnd() && peek32() == PACK_START_CODE);
    if (!atEnd()) bsGetBits32(bs);  // the end code, or whatever follows
  }
}

// ---- Transport streams

// A PSI section gathered from the payloads of one PID (a section may span
// packets).
struct section_t {
  uint8_t data[3 + SECTION_MAX_LENGTH];
  formats::PsiGatherer gather;
};
section_t patSection, pmtSection;

void resetSection(section_t* s) { s->gather = formats::psi_gatherer(s->data); }

// The PES packet being read from the video PID's payloads.
enum pesState { PES_NONE, PES_HEAD, PES_SKIP, PES_DATA, PES_DONE };
struct pes_t {
  pesState state;
  uint8_t head[PES_FIXED_HEADER];
  uint32_t have;       // header bytes gathered
  uint32_t skip;       // header data bytes still to skip
  uint32_t remaining;  // payload bytes still to come (bounded packets)
  bool bounded;        // PES_packet_length was not 0
  bool keep;           // a video stream: the payload goes to the codec
};
pes_t pes;

void program_association_section(const uint8_t* data, uint32_t size) {
  // 0 names the network PID; of several programs the last listed plays.
  formats::psi_pat_entries(data, size, [](const formats::TsPatEntry& e) {
    if (e.program_number != 0) mpegProgramMapPid = (uint16_t)e.program_map_PID;
  });
  // CRC_32 follows, not checked.
}

void TS_program_map_section(const uint8_t* data, uint32_t size) {
  bool videoFound = false;  // of several MPEG-2 video streams the first plays
  formats::TsPmt pmt;
  formats::PsiStatus status =
      formats::psi_pmt(data, size, formats::PmtPolicy{}, &pmt, [&videoFound](const formats::TsPmtEntry& e) {
        if (e.stream_type == STREAM_TYPE_MPEG2_VIDEO && !videoFound) {
          mpegVideoPid = (uint16_t)e.elementary_PID;
          videoFound = true;
        }
      });
  if (status == formats::kPsiBadProgramInfo)
    LOG_ASSERT(GT, OutOfBounds, ">program_info_length %u exceeds section_length %u\n", pmt.program_info_length,
               pmt.section_length);
  else if (status == formats::kPsiBadEsInfo)
    LOG_ASSERT(GT, OutOfBounds, ">ES_info_length %u exceeds the %u bytes left in the section\n", pmt.ES_info_length,
               pmt.left);
  else if (status == formats::kPsiTrailingBytes)
    LOG_ASSERT(NE, OutOfBounds, ">%u bytes of a stream entry at the end of the PMT\n", pmt.left);
  // CRC_32 follows, not checked.
}

// The stream as the section gatherer's byte source.
struct SectionBytes {
  int next() const { return (int)u8(); }
  int peek() const { return atEnd() ? -1 : (int)peek8(); }
  void skip(uint32_t n) { ::skip(n, "section"); }
};

// The payload bytes of a PAT or PMT packet; returns the bytes not used.
uint32_t sectionData(section_t* s, bool unitStart, uint32_t count, bool pat) {
  struct Sink {
    bool pat;
    uint32_t count;  // payload bytes after pointer_field
    void section(const uint8_t* data, uint32_t size) {
      if (pat) program_association_section(data, size);
      else TS_program_map_section(data, size);
    }
    void fault(formats::PsiStatus status, const formats::PsiGatherer& g) {
      const char* table = pat ? "PAT" : "PMT";
      if (status == formats::kPsiBadPointer) {
        LOG_ASSERT(GT, OutOfBounds, ">pointer_field %u exceeds the %u bytes left in the packet\n", g.pointer_field,
                   count);
      } else if (status == formats::kPsiCut) {
        LOG_ASSERT(LT, OutOfBounds, ">%s section ends %u bytes short of its length\n", table,
                   g.need ? g.need - g.have : 3 - g.have);
      } else if (status == formats::kPsiBadLength) {
        LOG_ASSERT(NE, OutOfBounds, ">%s section_length %u outside %u to %u\n", table,
                   (g.buffer[1] & 0x0Fu) << 8 | g.buffer[2], pat ? PAT_MIN_LENGTH : PMT_MIN_LENGTH, SECTION_MAX_LENGTH);
      }
    }
  } sink{pat, count ? count - 1 : 0};
  // Whole sections only, of a PAT or PMT's lengths, as many as a packet
  // holds; no continuity or CRC check.
  const formats::PsiGatherPolicy policy = {.min_length = pat ? PAT_MIN_LENGTH : PMT_MIN_LENGTH,
                                           .max_length = SECTION_MAX_LENGTH};
  SectionBytes in;
  return formats::psi_gather(&s->gather, policy, in, count, unitStart, 0, sink);
}

// The payload bytes of a video PID packet: PES headers are read past and the
// payload goes to the codec. Returns the bytes not used.
uint32_t videoData(bool unitStart, uint32_t count) {
  if (unitStart) {
    if (pes.state == PES_HEAD || pes.state == PES_SKIP || (pes.state == PES_DATA && pes.bounded && pes.remaining))
      LOG_ASSERT(LT, OutOfBounds, ">PES packet ends before its length\n");
    pes = pes_t{};
    pes.state = PES_HEAD;
  }
  while (count > 0) {
    switch (pes.state) {
      case PES_NONE:  // no PES packet started (or it was bad): wait for the next
        return count;
      case PES_HEAD: {
        pes.head[pes.have++] = (uint8_t)u8();
        count--;
        uint32_t length = formats::pes_packet_length(pes.head);
        if (pes.have == 3 && (pes.head[0] || pes.head[1] || pes.head[2] != 1)) {
          LOG_ASSERT(NE, BadStartCode, ">bad pes->packet_start_code_prefix %08X\n",
                     (uint32_t)pes.head[0] << 16 | pes.head[1] << 8 | pes.head[2]);
          pes.state = PES_NONE;
        } else if (pes.have == 6 && formats::pes_without_header_fields(pes.head[3])) {
          pes.state = PES_DATA;
          pes.bounded = length != 0;
          pes.remaining = length;
        } else if (pes.have == PES_FIXED_HEADER) {
          formats::Mpeg2PesHeader h;
          if (formats::mpeg2_pes_header(pes.head + formats::kPesStartBytes, 3, length, &h) ==
              formats::kMpeg2PesBadLength) {
            LOG_ASSERT(GT, OutOfBounds, ">PES_header_data_length %u exceeds PES_packet_length %u\n",
                       h.PES_header_data_length, length);
            pes.state = PES_NONE;
            break;
          }
          pes.state = PES_SKIP;
          pes.skip = h.PES_header_data_length;
          pes.bounded = length != 0;
          pes.remaining = length ? length - h.size : 0;
          pes.keep = isVideo(pes.head[3]);
        }
        break;
      }
      case PES_SKIP: {
        uint32_t n = pes.skip < count ? pes.skip : count;
        skip(n, "PES header");
        pes.skip -= n;
        count -= n;
        if (pes.skip == 0) pes.state = PES_DATA;
        break;
      }
      case PES_DATA: {
        uint32_t n = pes.bounded && pes.remaining < count ? pes.remaining : count;
        take(n, pes.keep, "transport packet");
        count -= n;
        if (pes.bounded) {
          pes.remaining -= n;
          if (pes.remaining == 0) pes.state = PES_DONE;
        }
        break;
      }
      case PES_DONE:
        LOG_ASSERT(GT, OutOfBounds, ">%u bytes follow the end of the PES packet\n", count);
        pes.state = PES_NONE;
        break;
    }
  }
  return 0;
}

void transport_payload(uint32_t pid, bool unitStart, uint32_t count) {
  if (pid == 0) count = sectionData(&patSection, unitStart, count, true);
  else if (pid == mpegProgramMapPid) count = sectionData(&pmtSection, unitStart, count, false);
  else if (pid == mpegVideoPid) count = videoData(unitStart, count);
  skip(count, "transport packet");
}

void transport_packet(void) {
  // The header, and adaptation_field_length when the field is flagged.
  uint8_t head[formats::kTsHeaderSize + 1];
  uint32_t n = 0;
  head[n++] = (uint8_t)u8();
  if (head[0] != formats::kTsSyncByte) {
    LOG_ASSERT(NE, OutOfBounds, ">bad sync_byte %02X\n", head[0]);
    return;
  }
  while (n < formats::kTsHeaderSize) head[n++] = (uint8_t)u8();
  if (bs->bitCount < 0) return;  // the stream ended inside the header
  if (head[3] & 0x20) head[n++] = (uint8_t)u8();
  // transport_error_indicator is not weighed: the packet is read as it is.
  formats::TsPacket t;
  formats::TsStatus status = formats::ts_packet_header(head, n, formats::TsPacketPolicy{.empty_payload = true}, &t);
  uint32_t left = formats::kTsPacketSize - n;
  if (status == formats::kTsBadAdaptation) {
    LOG_ASSERT(GT, OutOfBounds, ">adaptation_field_length %u exceeds the %u bytes left in the packet\n",
               t.adaptation_field_length, left);
    skip(left, "transport packet");
    return;
  }
  if (t.has_adaptation()) {  // its fields are read past
    skip(t.adaptation_field_length, "adaptation field");
    left -= t.adaptation_field_length;
  }
  if (status == formats::kTsOk && t.has_payload()) transport_payload(t.PID, t.payload_unit_start_indicator, left);
  else skip(left, "transport packet");  // no payload
}

void transport_stream(void) {
  resetSection(&patSection);
  resetSection(&pmtSection);
  pes = pes_t{};
  while (!atEnd()) {
    while (!atEnd() && peek8() != TS_SYNC_BYTE) bsSkipBits(bs, 8);
    while (!atEnd() && peek8() == TS_SYNC_BYTE) transport_packet();
    if (!atEnd()) log_message(LOG_NOTIFY, LOG_DEMUX, 1, "possible loss of SYNC nextbits(8): %02X\n", peek8());
  }
  log_message(LOG_INFO, LOG_DEMUX, 1, "nextbits(8): %02X\n", peek8());
  if (truncatedReported) return;
  if (patSection.gather.open || pmtSection.gather.open) {
    LOG_FAIL(LT, ">stream ends inside a %s section\n", patSection.gather.open ? "PAT" : "PMT");
    truncated();
  } else if (pes.state == PES_HEAD || pes.state == PES_SKIP || (pes.state == PES_DATA && pes.bounded)) {
    LOG_FAIL(LT, ">stream ends inside a PES packet\n");
    truncated();
  }
}

}  // namespace

int mpeg_probe(const uint8_t* data, uint32_t length) {
  uint32_t kind = MPEG_KIND_NONE;
  if (data) {
    uint32_t span = length < TS_PROBE_SPAN ? length : TS_PROBE_SPAN;
    for (uint32_t i = 0; i + TS_PACKET_BYTES < span && i + 3 * TS_PACKET_BYTES < length; i++) {
      if (data[i] == TS_SYNC_BYTE && data[i + TS_PACKET_BYTES] == TS_SYNC_BYTE &&
          data[i + 2 * TS_PACKET_BYTES] == TS_SYNC_BYTE && data[i + 3 * TS_PACKET_BYTES] == TS_SYNC_BYTE) {
        kind = MPEG_KIND_TRANSPORT;
        break;
      }
    }
    if (!kind && length >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] >= 0xBA) {
      if (formats::pack_kind(data[4]) == formats::kPackMpeg2) kind = MPEG_KIND_PROGRAM;
      else if (formats::pack_kind(data[4]) == formats::kPackMpeg1) kind = MPEG_KIND_SYSTEM;
    }
  }
  // Transport packets of 192 bytes (a time code before each, as in .m2ts)
  // and of 204 (16 parity bytes after each, as DVB captures write) are not
  // read: said here, so that the refusal that follows has a reason.
  auto packets = [&](uint32_t first, uint32_t size) {
    if (length < first + 3 * size + 1) return false;
    for (uint32_t k = 0; k < 4; k++)
      if (data[first + k * size] != TS_SYNC_BYTE) return false;
    return true;
  };
  if (!kind && data && packets(4, M2TS_PACKET_BYTES))
    log_message(LOG_NOTIFY, LOG_DEMUX, 1, "MPEG: transport packets of 192 bytes (.m2ts) are not supported\n");
  if (!kind && data && packets(0, DVB_PACKET_BYTES))
    log_message(LOG_NOTIFY, LOG_DEMUX, 1,
                "MPEG: transport packets of 204 bytes (188 and 16 parity bytes) are not supported\n");
  mpegStreamKind = kind;
  return kind ? 100 : 0;
}

int mpeg_demux(void*) {
  track_t* track = demux_new_track(0);
  uint32_t fourcc = mpegStreamKind == MPEG_KIND_SYSTEM ? FOURCC('m', 'p', '1', 'v')
                    : mpegStreamKind != MPEG_KIND_NONE ? FOURCC('m', 'p', '2', 'v')
                                                       : 0;
  track_format_t format = {fourcc, 0, 0, {0, 0}, TRACK_FORMAT_STREAMING | TRACK_FORMAT_VIA_DEMUX};
  demux_set_track_format(track, &format);
  SetEvent(streamsReady);

  truncatedReported = false;
  videoBytes = 0;
  if (mpegStreamKind == MPEG_KIND_SYSTEM || mpegStreamKind == MPEG_KIND_PROGRAM) {
    program_stream();
  } else if (mpegStreamKind == MPEG_KIND_TRANSPORT) {
    transport_stream();
  }
  dgb_flush_payload();
  if (bs->bitCount < 0 && !truncatedReported) {
    LOG_FAIL(LT, ">stream ends inside a %s\n", mpegStreamKind == MPEG_KIND_TRANSPORT ? "packet" : "pack");
    truncated();
  }
  if (videoBytes == 0) LOG_ASSERT(EQ, BadTrack, ">no playable video track found\n");
  mpegStreamKind = MPEG_KIND_NONE;
  return 1;
}

const demux_t demux_mpeg = {
    .name = "mpeg",
    .description = "ISO 13818-1 MPEG Transport (.ts) and Program (.mpg) Stream Demuxer",
    .type = DEMUX_MPEG,
    .probePass = 1,
    .contextSize = 0,
    .probe = mpeg_probe,
    .init = demux_empty,
    .demux = mpeg_demux,
    .close = demux_empty,
};
