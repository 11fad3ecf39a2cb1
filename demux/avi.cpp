// RIFF AVI demultiplexer. Reads the 'hdrl' list (main header, one 'strl'
// list per stream), makes a track of each video stream and indexes the video
// chunks by scanning the first 'movi' list in file order; 'idx1' and the
// OpenDML indexes are not used. Every chunk size is checked against its
// enclosing list and the file before it is used.
#include "demux/avi.h"

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "demux/demux.h"
#include "demux/field.h"
#include "formats/avi.h"

#define AVI_MAX_STREAMS 12

// FOURCCs are read as little-endian words (first character lowest), as
// formats/avi.h names them; a track's FOURCC is this reader's own form
// (first character highest).
using namespace formats;

namespace {

struct strl_t {
  uint32_t number;
  track_t* track;
  uint32_t chunks;
  AviStreamHeader strh;
  AviBitmapInfo bmi;  // 'strf' of 'vids'
  AviWaveFormat wfx;  // 'strf' of 'auds'
};

struct avi_context_t {
  field_t f;
  AviMainHeader avih;
  uint32_t dmlhTotalFrames;
  uint32_t vprp[9];
  uint32_t vprpFields[2][8];
  strl_t* strl[AVI_MAX_STREAMS];
  uint32_t streams;  // records created from the main header
  uint32_t nextStrl;
  uint32_t videoStreams, audioStreams;
  uint32_t moviPosition;
  uint8_t furtherRiff;  // a further RIFF form was met (and reported)
};

const char* fourccText(uint32_t fourcc, char t[5]) { return field_fourcc_text(__builtin_bswap32(fourcc), t); }

// The n bytes of a record at the reader, within the current chunk (a
// shorter chunk fails the read).
bool readRecord(field_t* f, uint8_t* bytes, uint32_t n) { return field_bytes(f, bytes, n) && !f->failed; }

// A chunk header at the reader: its FOURCC and size, and where the chunk ends
// (without the pad byte). False when the chunk runs past its parent's end.
bool chunkHeader(avi_context_t* c, uint32_t parentEnd, uint32_t* fourcc, uint32_t* size, uint32_t* end) {
  uint32_t at = field_pos(&c->f);
  *fourcc = field_u32(&c->f);
  *size = field_u32(&c->f);
  if (c->f.failed) return false;
  uint64_t e = (uint64_t)at + 8 + *size;
  if (e > parentEnd) {
    char t[5];
    LOG_ASSERT(GT, OutOfBounds, ">chunk %s at %u of %u bytes exceeds its list (end %u)\n", fourccText(*fourcc, t), at,
               *size, parentEnd);
    return false;
  }
  *end = (uint32_t)e;
  return true;
}

// Past what the parser left of a chunk, and its pad byte when the size is odd.
void chunkEnd(avi_context_t* c, uint32_t end, uint32_t size, uint32_t parentEnd) {
  field_skip_to(&c->f, (uint32_t)formats::riff_next_chunk(end - size, size, parentEnd));
}

void hdrl_avih_end(avi_context_t* c) {
  uint32_t n = c->avih.streams;
  if (n > AVI_MAX_STREAMS) {
    LOG_ASSERT(GT, OutOfBounds, ">too many streams %d\n", (int)n);
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    if (c->strl[i]) continue;  // a second 'avih' keeps the records
    c->strl[i] = (strl_t*)calloc(1, sizeof(strl_t));
    if (!c->strl[i]) {
      LOG_ASSERT(EQ, AllocFailed, ">Unable to allocate strl_t\n");
      return;
    }
  }
  if (n > c->streams) c->streams = n;
}

void parse_HDRL_LIST_STRF(avi_context_t* c, strl_t* s, uint32_t size) {
  field_t* f = &c->f;
  if (s->strh.fcc_type == kAviVids) {
    uint8_t bytes[kAviBitmapInfoBytes];
    if (size < kAviBitmapInfoBytes) {
      LOG_ASSERT(LT, OutOfBounds, ">strf of %u bytes is shorter than its BITMAPINFOHEADER\n", size);
      return;
    }
    if (!readRecord(f, bytes, sizeof bytes)) return;
    avi_bitmap_info(bytes, sizeof bytes, &s->bmi);
    uint32_t extra = size - kAviBitmapInfoBytes;
    if (extra == 0 || f->failed) return;
    uint8_t* data = field_copy(f, extra);
    if (!data) {
      if (!f->failed) LOG_ASSERT(EQ, AllocFailed, ">codecSpecificData buffer is NULL\n");
      return;
    }
    attach_codec_data(s->track, data, extra);
  } else if (s->strh.fcc_type == kAviAuds) {
    uint8_t bytes[16];  // PCMWAVEFORMAT: cbSize is not read
    if (size < sizeof bytes || !readRecord(f, bytes, sizeof bytes)) return;
    avi_wave_format(bytes, sizeof bytes, &s->wfx);
  }
}

void parse_HDRL_LIST_VPRP(avi_context_t* c, uint32_t size) {
  if (size < 36) {
    LOG_ASSERT(LT, OutOfBounds, ">vprp of %u bytes is too short\n", size);
    return;
  }
  for (auto& w : c->vprp) w = field_u32(&c->f);
  uint32_t fields = c->vprp[8];  // nbFieldPerFrame
  if (fields > 2) {
    LOG_ASSERT(GT, OutOfBounds, ">nbFieldPerFrame too large %d\n", (int)fields);
    return;
  }
  for (uint32_t i = 0; i < fields; i++)
    for (auto& w : c->vprpFields[i]) w = field_u32(&c->f);
}

void parse_strh(avi_context_t* c, strl_t* s) {
  uint8_t bytes[kAviStreamHeaderBytes];
  if (!readRecord(&c->f, bytes, sizeof bytes)) return;
  avi_stream_header(bytes, sizeof bytes, &s->strh);
  s->number = c->nextStrl;
  if (s->strh.fcc_type == kAviVids) {
    if (!s->track) s->track = demux_new_track(s->number);
    c->videoStreams++;
  } else if (s->strh.fcc_type == kAviAuds) {
    c->audioStreams++;
  }
}

// One 'LIST' inside 'hdrl' (a 'strl', 'odml', ...): body from the list type.
void parse_HDRL_LIST(avi_context_t* c, uint32_t end) {
  field_t* f = &c->f;
  uint32_t outer = field_enter(f, end);
  uint32_t listType = field_u32(f);
  strl_t* s = nullptr;
  if (listType == kAviStrl) {
    if (c->nextStrl < c->streams) s = c->strl[c->nextStrl];
    else LOG_ASSERT(GE, OutOfBounds, ">strl %u beyond the %u streams of the main header\n", c->nextStrl, c->streams);
  }
  while (!f->failed && field_left(f) >= 8) {
    uint32_t fourcc, size, chunkEndPos;
    if (!chunkHeader(c, end, &fourcc, &size, &chunkEndPos)) break;
    uint32_t inner = field_enter(f, chunkEndPos);
    switch (fourcc) {
      case kAviJunk:
      case kAviStrd:
      case kAviStrn:
      case kAviIndx: break;
      case kAviDmlh: c->dmlhTotalFrames = field_u32(f); break;
      case kAviStrh:
        if (s) parse_strh(c, s);
        break;
      case kAviStrf:
        if (s) parse_HDRL_LIST_STRF(c, s, size);
        break;
      case kAviVprp: parse_HDRL_LIST_VPRP(c, size); break;
      default: {
        char t[5];
        log_message(3, LOG_DEMUX, 1, "%s\n", fourccText(fourcc, t));
        LOG_ASSERT(EQ, NotImpl, ">not impl yet\n");
      }
    }
    field_leave(f, inner);
    if (f->failed) break;
    chunkEnd(c, chunkEndPos, size, end);
  }
  field_leave(f, outer);
  if (listType != kAviStrl || c->nextStrl >= c->streams) return;
  // The total comes after the 'movi' scan: the main header's frame count can
  // be smaller than the chunks (the feeder would stop early) or larger.
  if (s && s->strh.fcc_type == kAviVids && s->track) {
    track_format_t format = {__builtin_bswap32(s->strh.fcc_handler), c->avih.width, c->avih.height, {0, 0}, 0};
    demux_set_track_format(s->track, &format);
  }
  c->nextStrl++;
}

void parseHDRL(avi_context_t* c, uint32_t end) {
  field_t* f = &c->f;
  uint32_t outer = field_enter(f, end);
  while (!f->failed && field_left(f) >= 8) {
    uint32_t fourcc, size, chunkEndPos;
    if (!chunkHeader(c, end, &fourcc, &size, &chunkEndPos)) break;
    if (fourcc == kAviList) {
      if (size < 4) {
        LOG_ASSERT(LT, OutOfBounds, ">LIST of %u bytes has no list type\n", size);
        break;
      }
      parse_HDRL_LIST(c, chunkEndPos);
    } else if (fourcc == kAviAvih) {
      uint32_t inner = field_enter(f, chunkEndPos);
      uint8_t bytes[56];  // the fields and the four reserved words
      if (readRecord(f, bytes, sizeof bytes)) avi_main_header(bytes, sizeof bytes, &c->avih);
      field_leave(f, inner);
      if (!f->failed) hdrl_avih_end(c);
    } else if (fourcc != kAviJunk) {
      char t[5];
      log_message(3, LOG_DEMUX, 1, "%s\n", fourccText(fourcc, t));
      LOG_ASSERT(EQ, NotImpl, ">not impl yet\n");
    }
    if (f->failed) break;
    chunkEnd(c, chunkEndPos, size, end);
  }
  field_leave(f, outer);
}

// The chunks of the 'movi' list [start, end), and of its 'rec ' lists: one
// sample per chunk of a video stream. In a file cut inside the list (cut, end at the end of the file) the
// chunk that the cut splits ends the scan without a further report.
void scanMovi(avi_context_t* c, uint32_t start, uint32_t end, bool cut, bool inRec = false) {
  field_t* f = &c->f;
  uint32_t outer = field_enter(f, end);
  uint32_t offset = start;
  while (!f->failed && offset < end) {
    if (end - offset < 8) {
      if (!cut) LOG_ASSERT(LT, OutOfBounds, ">%u bytes at %u are too few for a chunk header\n", end - offset, offset);
      break;
    }
    field_seek(f, offset, 8);
    uint32_t fourcc, size, chunkEndPos;
    if (cut) {
      fourcc = field_u32(f);
      size = field_u32(f);
      if (f->failed || (uint64_t)offset + 8 + size > end) break;
      chunkEndPos = offset + 8 + size;
    } else if (!chunkHeader(c, end, &fourcc, &size, &chunkEndPos)) {
      break;
    }
    // Chunks grouped in a 'rec ' list (interleaved writers) are indexed as
    // if they stood in the 'movi' list itself.
    if (fourcc == kAviList && size >= 4 && !inRec) {
      field_seek(f, offset + 8, 4);
      if (field_u32(f) == kAviRec && !f->failed) {
        scanMovi(c, offset + 12, chunkEndPos, cut, true);
        if (f->failed) break;
      }
    }
    int index = avi_chunk_stream(fourcc);
    if (index >= 0 && index < AVI_MAX_STREAMS && (uint32_t)index < c->streams && c->strl[index]) {
      strl_t* s = c->strl[index];
      s->chunks++;
      if (s->track) demux_add_sample(s->track, offset + 8, size);
    }
    offset = (uint32_t)formats::riff_next_chunk(offset + 8, size, end);
  }
  field_leave(f, outer);
}

void freeStreams(avi_context_t* c) {
  for (auto& s : c->strl) {
    free(s);
    s = nullptr;
  }
}

}  // namespace

int avi_probe(const uint8_t* data, uint32_t length) {
  if (length < 12) return 0;
  return memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "AVI ", 4) == 0 ? 100 : 0;
}

int avi_demux(void* context) {
  avi_context_t* c = (avi_context_t*)context;
  field_t* f = &c->f;
  field_init(f, 1);
  field_seek(f, 0, 12);
  uint32_t riff = field_u32(f);
  field_u32(f);
  uint32_t form = field_u32(f);
  if (f->failed) return 1;
  if (riff != kAviRiff) {
    LOG_ASSERT(NE, OutOfBounds, ">Not a RIFF file\n");
    return 1;
  }
  if (form != kAviForm) {
    LOG_ASSERT(NE, OutOfBounds, ">Not an AVI file\n");
    return 1;
  }
  uint32_t offset = 12;
  while (!f->failed && offset < f->fileSize) {
    if (f->fileSize - offset < 8) {
      LOG_ASSERT(LT, OutOfBounds, ">%u bytes at %u are too few for a chunk header\n", f->fileSize - offset, offset);
      break;
    }
    field_seek(f, offset, 12);
    uint32_t fourcc = field_u32(f), size = field_u32(f);
    uint32_t listType = ((fourcc == kAviList || fourcc == kAviRiff) && size >= 4) ? field_u32(f) : 0;
    if (f->failed) break;
    if (fourcc == kAviRiff && !c->furtherRiff) {
      // OpenDML: further RIFF forms ('AVIX') continue the file; they are
      // passed over, only the first form's 'movi' list is indexed. Say so once.
      char t[5];
      c->furtherRiff = 1;
      log_message(LOG_NOTIFY, LOG_DEMUX, 1, "RIFF %s at %u: this part of the file and the rest are not indexed\n",
                  fourccText(listType, t), offset);
    }
    if ((uint64_t)offset + 8 + size > f->fileSize) {
      char t[5];
      if (listType == kAviMovi) {
        // A cut file: what lies wholly inside it still plays.
        LOG_FAIL(EQ, ">movi chunk offset+size exceeds filesize\n");
        demux_defer_error(OutOfBounds);
        c->moviPosition = offset;
        scanMovi(c, offset + 12, f->fileSize, true);
      } else {
        LOG_ASSERT(GT, OutOfBounds, ">chunk %s at %u of %u bytes exceeds filesize %u\n", fourccText(fourcc, t), offset,
                   size, f->fileSize);
      }
      break;
    }
    uint32_t end = offset + 8 + size;
    if (fourcc == kAviList) {
      if (size < 4) {
        LOG_ASSERT(LT, OutOfBounds, ">LIST of %u bytes has no list type\n", size);
        break;
      }
      if (listType == kAviHdrl) {
        field_seek(f, offset + 12, size - 4);
        parseHDRL(c, end);
        SetEvent(streamsReady);
      } else if (listType == kAviMovi) {
        c->moviPosition = offset;
        scanMovi(c, offset + 12, end, false);
      }
    }
    offset = end + (size & 1);
  }
  // Each video track's total is the number of chunks actually indexed.
  for (uint32_t i = 0; i < c->streams; i++) {
    strl_t* s = c->strl[i];
    if (s && s->track) demux_set_sample_count(s->track, s->chunks);
  }
  freeStreams(c);
  demux_queue_drain();
  return 1;
}

extern const demux_t demux_avi = {
    .name = "avi",
    .description = "RIFF AVI (.avi) Demuxer",
    .type = DEMUX_AVI,
    .probePass = 0,
    .contextSize = sizeof(avi_context_t),
    .probe = avi_probe,
    .init = demux_empty,
    .demux = avi_demux,
    .close = demux_empty,
};
