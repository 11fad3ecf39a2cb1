// ISO base media file demultiplexer. Walks the top-level boxes, parses the
// 'moov' box down to each track's sample table and expands the sample sizes,
// sample-to-chunk runs and chunk offsets of every video track into the
// track's index. Every box size is checked against its parent and the file,
// every entry count against the bytes of its box, and every sample against
// the end of the file.
#include "demux/mp4.h"

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "demux/demux.h"
#include "demux/field.h"

#define MP4_MAX_TRAKS 10
#define MP4_MAX_STSD 10

#define BOX(a, b, c, d) FOURCC(a, b, c, d)

namespace {

struct sample_loc_t {
  uint32_t offset;
  uint32_t size;
};

struct box_t {
  uint32_t start, size, type, header, end;
};

struct mp4_trak_t {
  // 'tkhd'
  uint32_t tkVersion, tkFlags, trackId, layer, alternateGroup, volume, width, height;
  uint64_t tkCreation, tkModification, tkDuration;
  uint32_t matrix[9];
  // 'mdhd' and 'hdlr'
  uint32_t mdVersion, mdFlags, timescale, language;
  uint64_t mdCreation, mdModification, mdDuration;
  uint32_t handlerType;
  bool hasHandler;
  // 'stsd'
  uint32_t stsdCount;
  box_t entry[MP4_MAX_STSD];
  uint32_t dataReferenceIndex, entryWidth, entryHeight, hres, vres, frameCount, depth;
  uint8_t compressorName[32];
  uint32_t btrt[3];
  uint32_t channelCount, sampleSize, sampleRate;
  uint32_t objectType;  // of the 'esds' DecoderConfigDescriptor, 0 when none
  // sample tables (video only) while the track is parsed
  uint32_t sttsCount, cttsCount, stscCount, stcoCount;
  uint32_t* stts;
  uint32_t* ctts;
  uint32_t* stsc;  // triples
  uint32_t* stco;
  uint32_t stszSampleSize, stszCount;
  sample_loc_t* samples;
  uint32_t validSamples;  // samples whose offsets the expansion found
  track_t* track;
};

struct mp4_context_t {
  field_t f;
  // 'mvhd'
  uint32_t mvVersion, mvFlags, mvTimescale, rate, mvVolume, nextTrackId;
  uint64_t mvCreation, mvModification, mvDuration;
  uint32_t mvMatrix[9];
  uint32_t traks;
  bool moov;
  bool cut;  // the file ends inside a box or a sample (reported once)
  mp4_trak_t trak[MP4_MAX_TRAKS];
};

const char* boxText(uint32_t type, char t[5]) { return field_fourcc_text(type, t); }

// A box header at the reader; false when it is malformed or runs past parentEnd.
bool parseBox(mp4_context_t* c, uint32_t parentEnd, box_t* b, bool topLevel = false) {
  field_t* f = &c->f;
  b->start = field_pos(f);
  b->size = field_u32(f);
  b->type = field_u32(f);
  b->header = 8;
  uint64_t size = b->size;
  if (b->size == 1) {
    uint64_t large = field_u64(f);
    b->header += 8;
    LOG_ASSERT(EQ, NotImpl, ">fix!!! all the code examines box.size\n");
    size = large;
  }
  if (b->type == BOX('u', 'u', 'i', 'd')) {
    field_skip(f, 16);
    b->header += 16;
  }
  if (f->failed) return false;
  char t[5];
  if (size == 0) {
    // Only the last top-level box may reach to the end of the file this way.
    if (!topLevel) {
      LOG_ASSERT(EQ, OutOfBounds, ">box %s at %u has size 0\n", boxText(b->type, t), b->start);
      f->failed = 1;
      return false;
    }
    size = parentEnd - b->start;
  }
  if (size < b->header) {
    LOG_ASSERT(LT, OutOfBounds, ">box %s at %u: size %u is smaller than its header\n", boxText(b->type, t), b->start,
               (uint32_t)size);
    f->failed = 1;
    return false;
  }
  if (b->start > parentEnd || size > parentEnd - b->start) {  // a 64-bit size may wrap start + size
    if (topLevel) {
      // A cut file: the samples indexed before the cut still play; the
      // error kind is raised after the feed.
      if (!c->cut)
        LOG_FAIL(GT, ">box %s at %u of %llu bytes exceeds its parent (end %u)\n", boxText(b->type, t), b->start,
                 (unsigned long long)size, parentEnd);
      c->cut = true;
      demux_defer_error(OutOfBounds);
    } else {
      LOG_ASSERT(GT, OutOfBounds, ">box %s at %u of %llu bytes exceeds its parent (end %u)\n", boxText(b->type, t),
                 b->start, (unsigned long long)size, parentEnd);
    }
    f->failed = 1;
    return false;
  }
  b->size = (uint32_t)size;
  b->end = b->start + b->size;
  return true;
}

// Calls handle(box) for each child box of [reader position, end). handle
// returns true when it entered the box: the walk then goes on after the box
// header, meeting the box's children as siblings.
template <class Handler>
void children(mp4_context_t* c, uint32_t end, Handler&& handle) {
  field_t* f = &c->f;
  while (!f->failed && field_pos(f) + 8 <= end) {
    box_t b;
    if (!parseBox(c, end, &b)) break;
    uint32_t outer = field_enter(f, b.end);
    bool entered = handle(b);
    field_leave(f, outer);
    if (f->failed) break;
    if (!entered) field_skip_to(f, b.end);
  }
}

void versionFlags(field_t* f, uint32_t* version, uint32_t* flags) {
  *version = field_u8(f);
  *flags = field_bits(f, 24);
}

uint64_t timeField(field_t* f, uint32_t version) { return version == 1 ? field_u64(f) : field_u32(f); }

void parseMVHD(mp4_context_t* c) {
  field_t* f = &c->f;
  versionFlags(f, &c->mvVersion, &c->mvFlags);
  c->mvCreation = timeField(f, c->mvVersion);
  c->mvModification = timeField(f, c->mvVersion);
  c->mvTimescale = field_u32(f);
  c->mvDuration = timeField(f, c->mvVersion);
  c->rate = field_u32(f);
  c->mvVolume = field_u16(f);
  field_skip(f, 10);
  for (auto& m : c->mvMatrix) m = field_u32(f);
  field_skip(f, 24);
  c->nextTrackId = field_u32(f);
}

void parseTKHD(mp4_context_t* c, mp4_trak_t* t) {
  field_t* f = &c->f;
  versionFlags(f, &t->tkVersion, &t->tkFlags);
  t->tkCreation = timeField(f, t->tkVersion);
  t->tkModification = timeField(f, t->tkVersion);
  t->trackId = field_u32(f);
  field_u32(f);
  t->tkDuration = timeField(f, t->tkVersion);
  field_skip(f, 8);
  t->layer = field_u16(f);
  t->alternateGroup = field_u16(f);
  t->volume = field_u16(f);
  field_u16(f);
  for (auto& m : t->matrix) m = field_u32(f);
  t->width = field_u32(f);
  t->height = field_u32(f);
}

bool isVideo(const mp4_trak_t* t) {
  if (t->hasHandler) return t->handlerType == BOX('v', 'i', 'd', 'e');
  return t->width != 0 && t->volume == 0;
}

// Entry count of a full box whose entries are entryBytes each; 0 with
// OutOfBounds when they would not fit in what is left of the box.
bool entryCount(mp4_context_t* c, uint32_t entryBytes, uint32_t* count, const char* box) {
  field_t* f = &c->f;
  uint32_t version, flags;
  versionFlags(f, &version, &flags);
  *count = field_u32(f);
  if (f->failed) return false;
  if ((uint64_t)*count * entryBytes > field_left(f)) {
    LOG_ASSERT(GT, OutOfBounds, ">%s entry_count %u exceeds its box\n", box, *count);
    f->failed = 1;
    return false;
  }
  return true;
}

// Reads count groups of `words` 32-bit values into a new table; failure
// says `failure` (a format with the count).
uint32_t* readTable(mp4_context_t* c, uint32_t count, uint32_t words, const char* failure) {
  uint32_t* table = (uint32_t*)malloc((size_t)count * words * sizeof(uint32_t) + 1);
  if (!table) {
    LOG_FAIL(EQ, failure, (int)count);
    do_assert(AllocFailed);
    return nullptr;
  }
  for (uint64_t i = 0; i < (uint64_t)count * words; i++) table[i] = field_u32(&c->f);
  return table;
}

void parseTable(mp4_context_t* c, mp4_trak_t* t, uint32_t words, uint32_t** table, uint32_t* count, const char* box,
                const char* failure) {
  uint32_t n;
  if (!entryCount(c, words * 4, &n, box) || !isVideo(t)) return;
  free(*table);
  *table = readTable(c, n, words, failure);
  *count = *table ? n : 0;
}

void parseSTSZ(mp4_context_t* c, mp4_trak_t* t) {
  field_t* f = &c->f;
  uint32_t version, flags;
  versionFlags(f, &version, &flags);
  t->stszSampleSize = field_u32(f);
  uint32_t n = field_u32(f);
  if (f->failed || t->stszSampleSize != 0 || !isVideo(t)) return;  // one size: no per-sample table
  if ((uint64_t)n * 4 > field_left(f)) {
    LOG_ASSERT(GT, OutOfBounds, ">stsz sample_count %u exceeds its box\n", n);
    f->failed = 1;
    return;
  }
  free(t->samples);
  t->samples = (sample_loc_t*)calloc((size_t)n + 1, sizeof(sample_loc_t));
  t->stszCount = 0;
  if (!t->samples) {
    LOG_ASSERT(EQ, AllocFailed, ">unable to allocate %d SampleLocation_t\n", (int)n);
    return;
  }
  for (uint32_t i = 0; i < n; i++) t->samples[i].size = field_u32(f);
  t->stszCount = n;
}

// Size in the expandable form of the systems descriptors.
uint32_t descriptorSize(field_t* f) {
  uint32_t size = 0;
  for (int i = 0; i < 4; i++) {
    uint32_t b = field_u8(f);
    size = size << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return size;
}

// End of a descriptor of size bytes at the reader, or 0 (OutOfBounds) when it
// runs past end.
uint32_t descriptorEnd(field_t* f, uint32_t size, uint32_t end) {
  if (f->failed) return 0;
  if ((uint64_t)field_pos(f) + size > end) {
    LOG_ASSERT(GT, OutOfBounds, ">descriptor of %u bytes at %u exceeds its box\n", size, field_pos(f));
    f->failed = 1;
    return 0;
  }
  return field_pos(f) + size;
}

void parseESDescriptor(mp4_context_t* c, mp4_trak_t* t, uint32_t end) {
  field_t* f = &c->f;
  uint32_t tag = field_u8(f);
  uint32_t esEnd = descriptorEnd(f, descriptorSize(f), end);
  if (!esEnd) return;
  if (tag != 3) {
    LOG_ASSERT(NE, OutOfBounds, ">%02X not an ES_DescrTag\n", tag);
    return;
  }
  uint32_t outer = field_enter(f, esEnd);
  field_u16(f);  // ES_ID
  uint32_t dependence = field_bits(f, 1), url = field_bits(f, 1), ocr = field_bits(f, 1);
  field_bits(f, 5);  // streamPriority
  if (dependence) field_u16(f);
  if (url) field_skip(f, field_u8(f));
  if (ocr) field_u16(f);
  while (!f->failed && field_left(f) >= 2) {
    uint32_t subTag = field_u8(f);
    uint32_t subEnd = descriptorEnd(f, descriptorSize(f), esEnd);
    if (!subEnd) break;
    uint32_t inner = field_enter(f, subEnd);
    if (subTag == 4) {  // DecoderConfigDescriptor
      t->objectType = field_u8(f);
      field_bits(f, 8);                                   // streamType, upStream, reserved
      field_bits(f, 24);                                  // bufferSizeDB
      field_u32(f);                                       // maxBitrate
      field_u32(f);                                       // avgBitrate
      if (field_left(f) >= 2 && field_bits(f, 8) == 5) {  // DecoderSpecificInfo
        uint32_t size = descriptorSize(f);
        if (descriptorEnd(f, size, subEnd)) {
          uint8_t* data = field_copy(f, size);
          if (data) attach_codec_data(t->track, data, size);
        }
      }
    }
    field_leave(f, inner);
    if (f->failed) break;
    field_skip_to(f, subEnd);
  }
  field_leave(f, outer);
}

void parseVisualSampleEntry(mp4_context_t* c, mp4_trak_t* t, const box_t& entry) {
  field_t* f = &c->f;
  field_skip(f, 6);
  t->dataReferenceIndex = field_u16(f);
  field_skip(f, 16);
  t->entryWidth = field_u16(f);
  t->entryHeight = field_u16(f);
  t->hres = field_u32(f);
  t->vres = field_u32(f);
  field_u32(f);
  t->frameCount = field_u16(f);
  field_bytes(f, t->compressorName, 32);
  t->depth = field_u16(f);
  field_u16(f);
  children(c, entry.end, [&](const box_t& b) {
    switch (b.type) {
      case BOX('a', 'v', 'c', 'C'): {
        uint32_t n = b.size - b.header;
        uint8_t* data = field_copy(f, n);
        if (data) attach_codec_data(t->track, data, n);
        break;
      }
      case BOX('b', 't', 'r', 't'):
        for (auto& w : t->btrt) w = field_u32(f);
        break;
      case BOX('e', 's', 'd', 's'): {
        uint32_t version, flags;
        versionFlags(f, &version, &flags);
        parseESDescriptor(c, t, b.end);
        break;
      }
    }
    return false;
  });
}

void parseSTSD(mp4_context_t* c, mp4_trak_t* t, uint32_t end) {
  field_t* f = &c->f;
  uint32_t version, flags;
  versionFlags(f, &version, &flags);
  t->stsdCount = field_u32(f);
  for (uint32_t i = 0; i < t->stsdCount && !f->failed; i++) {
    if (i == MP4_MAX_STSD) {
      LOG_ASSERT(EQ, OutOfBounds, ">too many STSD boxes %d\n", (int)t->stsdCount);
      break;
    }
    box_t& e = t->entry[i];
    if (!parseBox(c, end, &e)) break;
    uint32_t outer = field_enter(f, e.end);
    // Only the first entry makes the track: a second one would make a second
    // track that the samples never reach.
    if (isVideo(t) && i == 0) {
      t->track = demux_new_track(uint32_t(t - c->trak));
      parseVisualSampleEntry(c, t, e);
    } else if (!isVideo(t) && i == 0 && t->hasHandler && t->handlerType == BOX('s', 'o', 'u', 'n')) {
      field_skip(f, 16);
      t->channelCount = field_u16(f);
      t->sampleSize = field_u16(f);
      field_skip(f, 4);
      t->sampleRate = field_u32(f);
    }
    field_leave(f, outer);
    if (f->failed) break;
    field_skip_to(f, e.end);
  }
}

// One {offset, size} per sample from the chunk offsets and sample-to-chunk runs.
void expandSamples(mp4_context_t* c, mp4_trak_t* t) {
  t->validSamples = 0;
  if (t->stszCount == 0) return;
  if (!t->stsc || !t->stco || t->stscCount == 0 || t->stcoCount == 0) {
    LOG_ASSERT(EQ, NotImpl, ">video track %u has no stsc or stco table\n", t->trackId);
    return;
  }
  uint32_t entry = 0, chunk = 0, inChunk = 0;
  uint32_t perChunk = t->stsc[1];
  uint64_t offset = t->stco[0];
  for (uint32_t i = 0; i < t->stszCount; i++) {
    while (inChunk >= perChunk) {  // next chunk, and next run when it begins there
      chunk++;
      inChunk = 0;
      while (entry + 1 < t->stscCount && chunk + 1 >= t->stsc[3 * (entry + 1)]) {
        entry++;
        perChunk = t->stsc[3 * entry + 1];
      }
      if (chunk >= t->stcoCount) {
        LOG_ASSERT(GE, OutOfBounds, ">sample %u needs chunk %u of %u\n", i, chunk + 1, t->stcoCount);
        return;
      }
      offset = t->stco[chunk];
    }
    uint32_t size = t->samples[i].size;
    if (offset + size > c->f.fileSize) {
      // A cut file: the samples before this one play (see parseBox).
      if (!c->cut)
        LOG_FAIL(GT, ">sample %u at %llu of %u bytes lies past the end of the file\n", i, (unsigned long long)offset,
                 size);
      c->cut = true;
      demux_defer_error(OutOfBounds);
      return;
    }
    t->samples[i].offset = (uint32_t)offset;
    offset += size;
    inChunk++;
    t->validSamples = i + 1;
  }
}

void freeTables(mp4_trak_t* t) {
  free(t->stts);
  free(t->ctts);
  free(t->stsc);
  free(t->stco);
  t->stts = t->ctts = t->stsc = t->stco = nullptr;
  t->sttsCount = t->cttsCount = t->stscCount = t->stcoCount = 0;
}

void parseSTBL(mp4_context_t* c, mp4_trak_t* t, uint32_t end) {
  children(c, end, [&](const box_t& b) {
    switch (b.type) {
      case BOX('s', 't', 's', 'd'): parseSTSD(c, t, b.end); break;
      case BOX('s', 't', 't', 's'):
        parseTable(c, t, 2, &t->stts, &t->sttsCount, "stts", ">unable to allocate %d timeToSampleBoxEntry_t\n");
        break;
      case BOX('c', 't', 't', 's'):
        parseTable(c, t, 2, &t->ctts, &t->cttsCount, "ctts", ">unable to allocate %d compositionOffsetBoxEntry_t\n");
        break;
      case BOX('s', 't', 's', 'z'): parseSTSZ(c, t); break;
      case BOX('s', 't', 's', 'c'):
        parseTable(c, t, 3, &t->stsc, &t->stscCount, "stsc", ">unable to allocate %d sampleToChunkBoxEntry_t\n");
        break;
      case BOX('s', 't', 'c', 'o'):
        parseTable(c, t, 1, &t->stco, &t->stcoCount, "stco", ">unable to allocate %d uimsbf32_t\n");
        break;
    }
    return false;
  });
  if (isVideo(t) && !c->f.failed && t->stts) {
    uint64_t timed = 0;  // samples the decoding times cover
    for (uint32_t i = 0; i < t->sttsCount; i++) timed += t->stts[2 * i];
    if (timed != t->stszCount) {
      LOG_ASSERT(NE, BadSample, ">stsz has %u samples, stts %llu\n", t->stszCount, (unsigned long long)timed);
      t->stszCount = 0;
    }
  }
  if (isVideo(t) && !c->f.failed) expandSamples(c, t);
  freeTables(t);
}

void parseMDIA(mp4_context_t* c, mp4_trak_t* t, uint32_t end) {
  field_t* f = &c->f;
  children(c, end, [&](const box_t& b) {
    switch (b.type) {
      case BOX('h', 'd', 'l', 'r'): {
        uint32_t version, flags;
        versionFlags(f, &version, &flags);
        field_u32(f);
        t->handlerType = field_u32(f);
        t->hasHandler = !f->failed;
        break;
      }
      case BOX('m', 'd', 'h', 'd'):
        versionFlags(f, &t->mdVersion, &t->mdFlags);
        t->mdCreation = timeField(f, t->mdVersion);
        t->mdModification = timeField(f, t->mdVersion);
        t->timescale = field_u32(f);
        t->mdDuration = timeField(f, t->mdVersion);
        t->language = field_u16(f);
        break;
      case BOX('m', 'i', 'n', 'f'):
        children(c, b.end, [&](const box_t& m) {
          if (m.type == BOX('s', 't', 'b', 'l')) parseSTBL(c, t, m.end);
          return false;  // 'dinf' and the media headers are passed over
        });
        break;
    }
    return false;
  });
}

void trak_end(mp4_context_t* c, mp4_trak_t* t) {
  c->traks++;
  if (isVideo(t) && t->track) {
    uint32_t fourcc = t->stsdCount ? t->entry[0].type : 0;
    // 'mp4v' also carries MPEG-1 and MPEG-2 video: the object type tells.
    if (fourcc == BOX('m', 'p', '4', 'v')) {
      if (t->objectType >= 0x60 && t->objectType <= 0x65) fourcc = BOX('m', 'p', '2', 'v');
      if (t->objectType == 0x6A) fourcc = BOX('m', 'p', '1', 'v');
    }
    track_format_t format = {fourcc, t->entryWidth, t->entryHeight, {0, 0}, 0};
    demux_set_track_format(t->track, &format);
    for (uint32_t i = 0; i < t->validSamples; i++) demux_add_sample(t->track, t->samples[i].offset, t->samples[i].size);
    demux_set_sample_count(t->track, t->validSamples);
  }
  free(t->samples);
  t->samples = nullptr;
  freeTables(t);
}

void parseMOOV(mp4_context_t* c, uint32_t end) {
  field_t* f = &c->f;
  children(c, end, [&](const box_t& b) {
    switch (b.type) {
      case BOX('m', 'v', 'e', 'x'):
        LOG_ASSERT(EQ, NotImpl, ">not yet impl\n");
        return true;  // its children are met here and passed over
      case BOX('m', 'v', 'h', 'd'): parseMVHD(c); break;
      case BOX('t', 'r', 'a', 'k'): {
        if (c->traks >= MP4_MAX_TRAKS) {
          LOG_ASSERT(GT, OutOfBounds, ">too many traks %d\n", (int)c->traks + 1);
          break;
        }
        mp4_trak_t* t = &c->trak[c->traks];
        children(c, b.end, [&](const box_t& k) {
          if (k.type == BOX('t', 'k', 'h', 'd')) parseTKHD(c, t);
          if (k.type == BOX('m', 'd', 'i', 'a')) parseMDIA(c, t, k.end);
          return false;
        });
        trak_end(c, t);
        break;
      }
    }
    return false;
  });
  (void)f;
}

}  // namespace

int mp4_probe(const uint8_t* data, uint32_t length) {
  if (length < 8) return 0;
  static const char types[][5] = {"free", "ftyp", "mdat", "meta", "mfra", "moof", "moov", "skip", "uuid", "wide"};
  for (const char* t : types)
    if (memcmp(data + 4, t, 4) == 0) return 100;
  return 0;
}

int mp4_init(void* context) {
  ((mp4_context_t*)context)->f.bits = 0;
  return 0;
}

int mp4_demux(void* context) {
  mp4_context_t* c = (mp4_context_t*)context;
  field_t* f = &c->f;
  field_init(f, 0);
  uint32_t offset = 0;
  while (!f->failed && offset < f->fileSize) {
    field_seek(f, offset, 40);
    box_t b;
    if (!parseBox(c, f->fileSize, &b, true)) break;
    switch (b.type) {
      case BOX('f', 'r', 'e', 'e'):
      case BOX('m', 'd', 'a', 't'):
      case BOX('m', 'e', 't', 'a'):
      case BOX('m', 'f', 'r', 'a'):
      case BOX('m', 'o', 'o', 'f'):
      case BOX('s', 'k', 'i', 'p'):
      case BOX('u', 'd', 't', 'a'):
      case BOX('u', 'u', 'i', 'd'):
      case BOX('w', 'i', 'd', 'e'):
      case BOX('f', 't', 'y', 'p'): break;
      case BOX('m', 'o', 'o', 'v'): {
        field_seek(f, offset, b.size);
        field_skip(f, b.header);
        uint32_t outer = field_enter(f, b.end);
        parseMOOV(c, b.end);
        c->moov = true;
        field_leave(f, outer);
        SetEvent(streamsReady);
        break;
      }
      default: {
        char t[5];
        LOG_ASSERT(EQ, NotImpl, ">bad box %s\n", boxText(b.type, t));
      }
    }
    offset = b.end;
  }
  if (!c->moov && !f->failed) LOG_ASSERT(EQ, NullParam, ">no moov box\n");
  for (mp4_trak_t& t : c->trak) {  // what a failed parse left behind
    free(t.samples);
    freeTables(&t);
  }
  demux_queue_drain();
  return 1;
}

extern const demux_t demux_mp4 = {
    .name = "mp4",
    .description = "ISO 14496-12 ISO Media (.mp4) Demuxer",
    .type = DEMUX_MP4,
    .probePass = 0,
    .contextSize = sizeof(mp4_context_t),
    .probe = mp4_probe,
    .init = mp4_init,
    .demux = mp4_demux,
    .close = demux_empty,
};
