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
  // header_length counts the fixed fields (6 bytes) and the stream entries
  // (3 bytes each, while the next bit is 1); all are read past.
  uint32_t left = bsGetBits(bs, 16);
  if (left < 6) {
    LOG_ASSERT(LT, OutOfBounds, ">system header_length %u is shorter than its fields\n", left);
    skip(left, "system header");
    return;
  }
  skip(6, "system header");
  left -= 6;
  while (left >= 3 && !atEnd() && bsShowBits(bs, 1) == 1) {
    skip(3, "system header");  // stream_id, '11', P-STD buffer bound scale and size
    left -= 3;
  }
  skip(left, "system header");  // reserved bytes a later syntax may add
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
// next pack, so a run of junk is reported once, not every few bytes.
bool PES_packet(void) {
  uint32_t prefix = bsGetBits(bs, 24);
  if (prefix != 1) {
    LOG_ASSERT(NE, BadStartCode, ">bad pes->packet_start_code_prefix %08X\n", prefix);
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
    bsGetBits(bs, 16);  // the two flag bytes; the optional fields lie within the header data
    uint32_t dataLength = u8();
    if (3 + dataLength > length) {
      LOG_ASSERT(GT, OutOfBounds, ">PES_header_data_length %u exceeds PES_packet_length %u\n", dataLength, length);
      skip(length - 3, "PES packet");
      return true;
    }
    skip(dataLength, "PES header");
    header = 3 + dataLength;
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
  uint32_t have;  // bytes gathered
  uint32_t need;  // 3 + section_length once known, else 0
  bool open;      // a section is being gathered
};
section_t patSection, pmtSection;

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

// Skips n bytes of an in-memory section reader.
void sectionSkip(bitstream_t* r, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) bsGetBits(r, 8);
}

void program_association_section(const uint8_t* data, uint32_t size) {
  bitstream_t r;
  bitstreamInitBuffer(&r, data, size);
  bsGetBits(&r, 8);  // table_id
  bsGetBits(&r, 4);  // section_syntax_indicator, '0', reserved
  uint32_t sectionLength = bsGetBits(&r, 12);
  bsGetBits(&r, 16);  // transport_stream_id
  bsGetBits(&r, 8);   // reserved, version_number, current_next_indicator
  bsGetBits(&r, 16);  // section_number, last_section_number
  uint32_t entries = sectionLength > 8 ? (sectionLength - 9) / 4 : 0;
  for (uint32_t i = 0; i < entries; i++) {
    uint32_t programNumber = bsGetBits(&r, 16);
    bsGetBits(&r, 3);
    uint32_t pid = bsGetBits(&r, 13);
    // 0 names the network PID; of several programs the last listed plays.
    if (programNumber != 0) mpegProgramMapPid = (uint16_t)pid;
  }
  bsGetBitsLong(&r, 32);  // CRC_32, not checked
}

void TS_program_map_section(const uint8_t* data, uint32_t size) {
  bitstream_t r;
  bitstreamInitBuffer(&r, data, size);
  bsGetBits(&r, 8);  // table_id
  bsGetBits(&r, 4);
  uint32_t sectionLength = bsGetBits(&r, 12);
  bsGetBits(&r, 16);  // program_number
  bsGetBits(&r, 8);   // reserved, version_number, current_next_indicator
  bsGetBits(&r, 16);  // section_number, last_section_number
  bsGetBits(&r, 3);
  bsGetBits(&r, 13);  // PCR_PID
  bsGetBits(&r, 4);
  uint32_t programInfoLength = bsGetBits(&r, 12);
  if (programInfoLength > sectionLength - PMT_MIN_LENGTH) {
    LOG_ASSERT(GT, OutOfBounds, ">program_info_length %u exceeds section_length %u\n", programInfoLength,
               sectionLength);
    return;
  }
  sectionSkip(&r, programInfoLength);  // program descriptors
  uint32_t left = sectionLength - PMT_MIN_LENGTH - programInfoLength;
  bool videoFound = false;  // of several MPEG-2 video streams the first plays
  while (left >= 5) {
    uint32_t streamType = bsGetBits(&r, 8);
    bsGetBits(&r, 3);
    uint32_t pid = bsGetBits(&r, 13);
    bsGetBits(&r, 4);
    uint32_t infoLength = bsGetBits(&r, 12);
    left -= 5;
    if (infoLength > left) {
      LOG_ASSERT(GT, OutOfBounds, ">ES_info_length %u exceeds the %u bytes left in the section\n", infoLength, left);
      return;
    }
    sectionSkip(&r, infoLength);  // elementary stream descriptors
    left -= infoLength;
    if (streamType == STREAM_TYPE_MPEG2_VIDEO && !videoFound) {
      mpegVideoPid = (uint16_t)pid;
      videoFound = true;
    }
  }
  if (left != 0) LOG_ASSERT(NE, OutOfBounds, ">%u bytes of a stream entry at the end of the PMT\n", left);
  // CRC_32 follows, not checked.
}

// Adds up to n bytes of the packet to a section; parses it once complete.
// Returns the bytes used; closes the section when its length is bad.
uint32_t gather(section_t* s, uint32_t n, bool pat) {
  uint32_t used = 0;
  while (s->open && used < n) {
    if (s->need == 0) {
      s->data[s->have++] = (uint8_t)u8();
      used++;
      if (s->have < 3) continue;
      uint32_t sectionLength = (s->data[1] & 0x0Fu) << 8 | s->data[2];
      uint32_t least = pat ? PAT_MIN_LENGTH : PMT_MIN_LENGTH;
      if (sectionLength > SECTION_MAX_LENGTH || sectionLength < least) {
        LOG_ASSERT(NE, OutOfBounds, ">%s section_length %u outside %u to %u\n", pat ? "PAT" : "PMT", sectionLength,
                   least, SECTION_MAX_LENGTH);
        s->open = false;
        break;
      }
      s->need = 3 + sectionLength;
      continue;
    }
    uint32_t k = s->need - s->have < n - used ? s->need - s->have : n - used;
    for (uint32_t i = 0; i < k; i++) s->data[s->have++] = (uint8_t)u8();
    used += k;
    if (s->have == s->need) {
      s->open = false;
      if (pat) program_association_section(s->data, s->have);
      else TS_program_map_section(s->data, s->have);
    }
  }
  return used;
}

// The payload bytes of a PAT or PMT packet; returns the bytes not used.
uint32_t sectionData(section_t* s, bool unitStart, uint32_t count, bool pat) {
  if (!unitStart) return count - (s->open ? gather(s, count, pat) : 0);
  if (count == 0) return 0;
  uint32_t pointer = u8();
  count--;
  if (pointer > count) {
    LOG_ASSERT(GT, OutOfBounds, ">pointer_field %u exceeds the %u bytes left in the packet\n", pointer, count);
    s->open = false;
    return count;
  }
  // The bytes before the pointer end the section begun in earlier packets.
  uint32_t used = s->open ? gather(s, pointer, pat) : 0;
  if (s->open) {
    LOG_ASSERT(LT, OutOfBounds, ">%s section ends %u bytes short of its length\n", pat ? "PAT" : "PMT",
               s->need ? s->need - s->have : 3 - s->have);
    s->open = false;
  }
  skip(pointer - used, "section");
  count -= pointer;
  // Sections that start in this packet, up to the stuffing (0xFF).
  while (count > 0 && peek8() != 0xFF && !atEnd()) {
    *s = section_t{};
    s->open = true;
    uint32_t n = gather(s, count, pat);
    count -= n;
    if (s->open || s->need == 0) break;  // continues in the next packet, or a bad length
  }
  return count;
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
          uint32_t dataLength = pes.head[8];
          if (length != 0 && 3 + dataLength > length) {
            LOG_ASSERT(GT, OutOfBounds, ">PES_header_data_length %u exceeds PES_packet_length %u\n", dataLength,
                       length);
            pes.state = PES_NONE;
            break;
          }
          pes.state = PES_SKIP;
          pes.skip = dataLength;
          pes.bounded = length != 0;
          pes.remaining = length ? length - 3 - dataLength : 0;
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
  uint32_t sync = u8();
  if (sync != TS_SYNC_BYTE) {
    LOG_ASSERT(NE, OutOfBounds, ">bad sync_byte %02X\n", sync);
    return;
  }
  bsGetBits(bs, 1);  // transport_error_indicator
  bool unitStart = bsGetBits(bs, 1) != 0;
  bsGetBits(bs, 1);  // transport_priority
  uint32_t pid = bsGetBits(bs, 13);
  bsGetBits(bs, 2);  // transport_scrambling_control
  uint32_t adaptationFieldControl = bsGetBits(bs, 2);
  bsGetBits(bs, 4);              // continuity_counter
  if (bs->bitCount < 0) return;  // the stream ended inside the header
  uint32_t left = TS_PACKET_BYTES - TS_HEADER_BYTES;
  if (adaptationFieldControl & 2) {  // adaptation_field: its fields are read past
    uint32_t length = u8();
    left--;
    if (length > left) {
      LOG_ASSERT(GT, OutOfBounds, ">adaptation_field_length %u exceeds the %u bytes left in the packet\n", length,
                 left);
      skip(left, "transport packet");
      return;
    }
    skip(length, "adaptation field");
    left -= length;
  }
  if (adaptationFieldControl & 1) transport_payload(pid, unitStart, left);
  else skip(left, "transport packet");  // no payload
}

void transport_stream(void) {
  patSection = section_t{};
  pmtSection = section_t{};
  pes = pes_t{};
  while (!atEnd()) {
    while (!atEnd() && peek8() != TS_SYNC_BYTE) bsSkipBits(bs, 8);
    while (!atEnd() && peek8() == TS_SYNC_BYTE) transport_packet();
    if (!atEnd()) log_message(LOG_NOTIFY, LOG_DEMUX, 1, "possible loss of SYNC nextbits(8): %02X\n", peek8());
  }
  log_message(LOG_INFO, LOG_DEMUX, 1, "nextbits(8): %02X\n", peek8());
  if (truncatedReported) return;
  if (patSection.open || pmtSection.open) {
    LOG_FAIL(LT, ">stream ends inside a %s section\n", patSection.open ? "PAT" : "PMT");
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
      if ((data[4] >> 6) == 1) kind = MPEG_KIND_PROGRAM;
      else if ((data[4] >> 4) == 2) kind = MPEG_KIND_SYSTEM;
    }
  }
  // Transport packets of 192 bytes (a time code before each, as in .m2ts)
  // are not read: said here, so that the refusal that follows has a reason.
  if (!kind && data && length >= 4 + 3 * M2TS_PACKET_BYTES + 1 && data[4] == TS_SYNC_BYTE &&
      data[4 + M2TS_PACKET_BYTES] == TS_SYNC_BYTE && data[4 + 2 * M2TS_PACKET_BYTES] == TS_SYNC_BYTE &&
      data[4 + 3 * M2TS_PACKET_BYTES] == TS_SYNC_BYTE)
    log_message(LOG_NOTIFY, LOG_DEMUX, 1, "MPEG: transport packets of 192 bytes (.m2ts) are not supported\n");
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
