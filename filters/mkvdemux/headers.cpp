// The segment's metadata sections: EBML header, SeekHead, SegmentInfo,
// Tracks, Cues, Attachments, Chapters and Tags.
#include <cstring>

#include "internal.h"

namespace mkv {

void parseEbmlHeader(MatroskaFile* mf, uint64_t size) {
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    uint64_t v;
    switch (id) {
      case 0x4282: {
        char docType[32];
        readString(mf, len, docType, sizeof docType);
        if (strcmp(docType, "matroska") != 0) reportParseError(mf, "Unsupported DocType: %s", docType);
        return true;
      }
      case 0x4285:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 2)
          reportParseError(mf, "File requires version %d Matroska parser", static_cast<int>(v));
        return true;
      case 0x4286:
      case 0x4287: readUInt(mf, static_cast<unsigned>(len)); return true;
      case 0x42F2:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 4)
          reportParseError(mf, "File has identifiers longer than %d", static_cast<int>(v));
        return true;
      case 0x42F3:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 8)
          reportParseError(mf, "File has integers longer than %d", static_cast<int>(v));
        return true;
      case 0x42F7:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 1)
          reportParseError(mf, "File requires version %d EBML parser", static_cast<int>(v));
        return true;
      default: return false;
    }
  });
}

static void parseSeekEntry(MatroskaFile* mf, uint64_t size) {
  uint32_t seekId = 0;
  bool havePosition = false;
  uint64_t position = 0;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id == 0x53AB) {
      if (len > 4) reportParseError(mf, "Invalid ID size in parseSeekEntry: %d\n", static_cast<int>(len));
      seekId = static_cast<uint32_t>(readUInt(mf, static_cast<unsigned>(len)));
      return true;
    }
    if (id == 0x53AC) {
      position = readUInt(mf, static_cast<unsigned>(len));
      havePosition = true;
      return true;
    }
    return false;
  });
  if (size == 0 || !havePosition) reportParseError(mf, "Invalid element position in parseSeekEntry");
  position += mf->pSegment;
  switch (seekId) {
    case formats::kMkvInfo: mf->pSegmentInfo = position; break;
    case formats::kMkvTracks: mf->pTracks = position; break;
    case formats::kMkvCues: mf->pCues = position; break;
    case formats::kMkvAttachments: mf->pAttachments = position; break;
    case formats::kMkvChapters: mf->pChapters = position; break;
    case formats::kMkvTags: mf->pTags = position; break;
    case formats::kMkvCluster:
      if (!mf->pCluster) mf->pCluster = position;
      break;
    case formats::kMkvSeekHead:
      if (mf->pendingSeekHead) reportParseError(mf, "SeekHead contains more than one SeekHead pointer");
      mf->pendingSeekHead = position;
      break;
    default: break;
  }
}

void parseSeekHead(MatroskaFile* mf, uint64_t size) {
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != 0x4DBB) return false;
    parseSeekEntry(mf, len);
    return true;
  });
}

static void readUid(MatroskaFile* mf, uint64_t len, uint8_t* to, const char* message) {
  if (len != 16) reportParseError(mf, message, 16);
  readBytes(mf, to, 16);
}

static void readText(MatroskaFile* mf, uint64_t len, char** to) {
  char* s = readStringAlloc(mf, len);
  if (*to) mf->io->memFree(mf->io, *to);
  *to = s;
}

void parseSegmentInfo(MatroskaFile* mf, uint64_t size) {
  if (mf->sections & SEC_INFO) {
    skipBytes(mf, size);
    return;
  }
  mf->sections |= SEC_INFO;
  mf->TimecodeScale = 1000000;
  fixed32 duration = 0;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    switch (id) {
      case 0x2AD7B1:
        mf->TimecodeScale = readUInt(mf, static_cast<unsigned>(len));
        if (!mf->TimecodeScale) reportParseError(mf, "Segment timecode scale is zero");
        return true;
      case 0x4489: duration = readFloat(mf, static_cast<unsigned>(len)); return true;
      case 0x4461:
        mf->DateUTC = readSInt(mf, static_cast<unsigned>(len));
        mf->DateUTCSet = 1;
        return true;
      case 0x73A4: readUid(mf, len, mf->SegmentUID, "SegmentUID size is not %d bytes"); return true;
      case 0x3CB923: readUid(mf, len, mf->PrevUID, "PrevUID size is not %d bytes"); return true;
      case 0x3EB923: readUid(mf, len, mf->NextUID, "NextUID size is not %d bytes"); return true;
      case 0x7384: readText(mf, len, &mf->SegmentFilename); return true;
      case 0x3C83AB: readText(mf, len, &mf->PrevFilename); return true;
      case 0x3E83BB: readText(mf, len, &mf->NextFilename); return true;
      case 0x7BA9: readText(mf, len, &mf->Title); return true;
      case 0x4D80: readText(mf, len, &mf->MuxingApp); return true;
      case 0x5741: readText(mf, len, &mf->WritingApp); return true;
      default: return false;
    }
  });
  mf->duration = static_cast<int64_t>(mulFixed32(duration, static_cast<int64_t>(mf->TimecodeScale)));
}

// ---- Tracks

static void parseVideoSettings(MatroskaFile* mf, uint64_t size, TrackInfo* t) {
  bool displayW = false, displayH = false;
  auto u32 = [&](uint64_t len, const char* message) {
    uint64_t v = readUInt(mf, static_cast<unsigned>(len));
    if (v > 0xFFFFFFFFu) reportParseError(mf, message);
    return static_cast<uint32_t>(v);
  };
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    uint64_t v;
    switch (id) {
      case 0xB0:
        t->Video.PixelWidth = u32(len, "PixelWidth is too large");
        if (!displayW) t->Video.DisplayWidth = t->Video.PixelWidth;
        return true;
      case 0xBA:
        t->Video.PixelHeight = u32(len, "PixelHeight is too large");
        if (!displayH) t->Video.DisplayHeight = t->Video.PixelHeight;
        return true;
      case 0x54B0: t->Video.DisplayWidth = u32(len, "DisplayWidth is too large"), displayW = true; return true;
      case 0x54BA: t->Video.DisplayHeight = u32(len, "DisplayHeight is too large"), displayH = true; return true;
      case 0x54AA: t->Video.CropB = u32(len, "PixelCropBottom is too large"); return true;
      case 0x54BB: t->Video.CropT = u32(len, "PixelCropTop is too large"); return true;
      case 0x54CC: t->Video.CropL = u32(len, "PixelCropLeft is too large"); return true;
      case 0x54DD: t->Video.CropR = u32(len, "PixelCropRight is too large"); return true;
      case 0x53B8:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 3) reportParseError(mf, "Invalid stereo mode");
        t->Video.StereoMode = static_cast<uint8_t>(v);
        return true;
      case 0x54B2:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 2)
          reportParseError(mf, "Invalid DisplayUnit: %d", static_cast<int>(v));
        t->Video.DisplayUnit = static_cast<uint8_t>(v);
        return true;
      case 0x54B3:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 2)
          reportParseError(mf, "Invalid AspectRatioType: %d", static_cast<int>(v));
        t->Video.AspectRatioType = static_cast<uint8_t>(v);
        return true;
      case 0x9A:
        if (readUInt(mf, static_cast<unsigned>(len))) t->Video.Flags |= 1;
        return true;
      case 0x2EB524: {
        // Four bytes whatever the element's size (the rest is skipped).
        uint8_t b[4] = {};
        readBytes(mf, b, static_cast<unsigned>(len < 4 ? len : 4));
        t->Video.ColourSpace = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        return true;
      }
      case 0x2FB523: t->Video.GammaValue = readFloat(mf, static_cast<unsigned>(len)); return true;
      default: return false;
    }
  });
}

static void parseAudioSettings(MatroskaFile* mf, uint64_t size, TrackInfo* t) {
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    switch (id) {
      case 0x9F: {
        uint64_t v = readUInt(mf, static_cast<unsigned>(len));
        if (v < 1 || v > 255) reportParseError(mf, "Invalid Channels value");
        t->Audio.Channels = static_cast<uint8_t>(v);
        return true;
      }
      case 0xB5: t->Audio.SamplingFreq = readFloat(mf, static_cast<unsigned>(len)); return true;
      case 0x78B5: t->Audio.OutputSamplingFreq = readFloat(mf, static_cast<unsigned>(len)); return true;
      case 0x6264: t->Audio.BitDepth = static_cast<uint8_t>(readUInt(mf, static_cast<unsigned>(len))); return true;
      default: return false;
    }
  });
  if (!t->Audio.Channels) t->Audio.Channels = 1;
  if (!t->Audio.SamplingFreq) t->Audio.SamplingFreq = static_cast<fixed32>(8000) << 32;
  if (!t->Audio.OutputSamplingFreq) t->Audio.OutputSamplingFreq = t->Audio.SamplingFreq;
}

// A block of `len` bytes read from the file (at most 16 MB).
static void* readData(MatroskaFile* mf, uint64_t len) {
  if (len > 0x1000000) reportParseError(mf, "Out of memory");
  void* p = mf->io->memAlloc(mf->io, len ? len : 1);
  if (!p) reportParseError(mf, "Out of memory");
  try {
    readBytes(mf, p, static_cast<unsigned>(len));
  } catch (const ParseError&) {
    mf->io->memFree(mf->io, p);
    throw;
  }
  return p;
}

namespace {

// What a TrackEntry gathers before its record is built; the variable
// parts are held in blocks freed on every way out.
struct TrackDraft {
  MatroskaFile* mf;
  TrackInfo t{};
  uint8_t* codecPrivate = nullptr;
  uint8_t* settings = nullptr;
  char* name = nullptr;
  char* codecId = nullptr;
  ~TrackDraft() {
    MatroskaInputStream* io = mf->io;
    io->memFree(io, codecPrivate);
    io->memFree(io, settings);
    io->memFree(io, name);
    io->memFree(io, codecId);
  }
  uint8_t* readBlock(uint64_t len) { return static_cast<uint8_t*>(readData(mf, len)); }
};

}  // namespace

static void parseTrackEntry(MatroskaFile* mf, uint64_t size) {
  if (mf->nTracks >= 32) reportParseError(mf, "Too many tracks.");
  TrackDraft d{mf};
  TrackInfo& t = d.t;
  t.Flags = 0x0F;
  t.TimecodeScale = static_cast<fixed32>(1) << 32;
  memcpy(t.Language, "eng", 4);
  bool drop = false;
  unsigned encodings = 0;
  auto u = [&](uint64_t len) { return readUInt(mf, static_cast<unsigned>(len)); };
  auto flag = [&](uint64_t len, uint32_t bit) {
    if (u(len)) t.Flags |= bit;
    else t.Flags &= ~bit;
  };
  auto parseEncoding = [&](uint64_t len) {
    if (++encodings > 1) drop = true;
    t.Flags |= TRACK_COMPRESSED;
    t.CompMethod = 0;
    uint64_t scope = 1;
    walkMaster(mf, len, [&](uint32_t id, uint64_t l) {
      switch (id) {
        case 0x5031: u(l); return true;
        case 0x5032: scope = u(l); return true;
        case 0x5033:
          if (u(l) != 0) drop = true;
          return true;
        case 0x5034:
          walkMaster(mf, l, [&](uint32_t cid, uint64_t cl) {
            if (cid == 0x4254) {
              uint64_t algo = u(cl);
              if (algo != 0 && algo != 3) drop = true;
              t.CompMethod = static_cast<uint32_t>(algo);
              return true;
            }
            if (cid == 0x4255) {
              if (cl > 256) {
                drop = true;
                return false;
              }
              mf->io->memFree(mf->io, d.settings);
              d.settings = nullptr;
              d.settings = d.readBlock(cl);
              t.CompMethodPrivateSize = static_cast<uint32_t>(cl);
              return true;
            }
            return false;
          });
          return true;
        default: return false;
      }
    });
    if (!(scope & 1)) {
      t.Flags &= ~TRACK_COMPRESSED;
      mf->io->memFree(mf->io, d.settings);
      d.settings = nullptr;
      t.CompMethodPrivateSize = 0;
    }
  };
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    uint64_t v;
    switch (id) {
      case 0xD7:
        if ((v = u(len)) > 255) reportParseError(mf, "Track number is >255 (%d)", static_cast<int>(v));
        t.Number = static_cast<uint8_t>(v);
        return true;
      case 0x83:
        if ((v = u(len)) == 0 || v > 254) reportParseError(mf, "Invalid track type: %d", static_cast<int>(v));
        t.Type = static_cast<uint8_t>(v);
        return true;
      case 0x73C5: t.UID = u(len); return true;
      case 0xB9: flag(len, TRACK_ENABLED); return true;
      case 0x88: flag(len, TRACK_DEFAULT); return true;
      case 0x9C: flag(len, TRACK_LACING); return true;
      case 0xAA: flag(len, TRACK_DECODE_ALL); return true;
      case 0x6DE7:
        if ((t.MinCache = u(len)) > 0xFFFFFFFFu) reportParseError(mf, "MinCache is too large");
        return true;
      case 0x6DF8:
        if ((t.MaxCache = u(len)) > 0xFFFFFFFFu) reportParseError(mf, "MaxCache is too large");
        return true;
      case 0x23E383: t.DefaultDuration = u(len); return true;
      case 0x23314F: t.TimecodeScale = readFloat(mf, static_cast<unsigned>(len)); return true;
      case 0x55EE: t.MaxBlockAdditionID = static_cast<uint32_t>(u(len)); return true;
      case 0x536E:
        if (d.name) reportParseError(mf, "Duplicate Track Name");
        d.name = readStringAlloc(mf, len);
        return true;
      case 0x22B59C: readLanguage(mf, len, t.Language); return true;
      case 0x86:
        if (d.codecId) reportParseError(mf, "Duplicate CodecID");
        d.codecId = readStringAlloc(mf, len);
        return true;
      case 0x63A2:
        if (len > 262144) reportParseError(mf, "CodecPrivate is too large: %d", static_cast<int>(len));
        if (d.codecPrivate) reportParseError(mf, "Duplicate CodecPrivate");
        d.codecPrivate = d.readBlock(len);
        t.CodecPrivateSize = static_cast<uint32_t>(len);
        return true;
      case 0x6FAB:
        if ((v = u(len)) > 255)
          reportParseError(mf, "Track number in TrackOverlay is too large: %d", static_cast<int>(v));
        t.TrackOverlay = static_cast<uint8_t>(v);
        return true;
      case 0xE0: parseVideoSettings(mf, len, &t); return true;
      case 0xE1: parseAudioSettings(mf, len, &t); return true;
      case 0x6D80:
        walkMaster(mf, len, [&](uint32_t eid, uint64_t el) {
          if (eid != 0x6240) return false;
          parseEncoding(el);
          return true;
        });
        return true;
      default: return false;
    }
  });
  if (t.UID)
    for (unsigned i = 0; i < mf->nTracks; i++)
      if (mf->Tracks[i]->UID == t.UID) drop = true;
  if (drop) return;  // compression we cannot name, or a repeated UID: no track, no error
  if (!d.codecId) reportParseError(mf, "Track has no Codec ID");

  size_t nameLength = d.name ? strlen(d.name) + 1 : 0;
  size_t idLength = strlen(d.codecId) + 1;
  size_t total = sizeof(TrackInfo) + t.CodecPrivateSize + t.CompMethodPrivateSize + nameLength + idLength;
  uint8_t* block = static_cast<uint8_t*>(mf->io->memAlloc(mf->io, total));
  if (!block) reportParseError(mf, "Out of memory");
  TrackInfo* record = reinterpret_cast<TrackInfo*>(block);
  *record = t;
  uint8_t* p = block + sizeof(TrackInfo);
  record->CodecPrivate = t.CodecPrivateSize ? p : nullptr;
  if (t.CodecPrivateSize) memcpy(p, d.codecPrivate, t.CodecPrivateSize);
  p += t.CodecPrivateSize;
  record->CompMethodPrivate = t.CompMethodPrivateSize ? p : nullptr;
  if (t.CompMethodPrivateSize) memcpy(p, d.settings, t.CompMethodPrivateSize);
  p += t.CompMethodPrivateSize;
  record->Name = nullptr;
  if (d.name) {
    record->Name = reinterpret_cast<char*>(p);
    memcpy(p, d.name, nameLength);
    p += nameLength;
  }
  record->CodecID = reinterpret_cast<char*>(p);
  memcpy(p, d.codecId, idLength);
  try {
    *arrayAppend(mf, mf->Tracks, mf->nTracks, mf->nTracksSize) = record;
  } catch (const ParseError&) {
    mf->io->memFree(mf->io, block);
    throw;
  }
}

void parseTrackList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_TRACKS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != 0xAE) return false;
    parseTrackEntry(mf, len);
    return true;
  });
}

// ---- Cues

void parseCueList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_CUES;
  uint64_t block = 0;
  unsigned track = 0;
  try {
    walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
      if (id != 0xBB) return false;
      uint64_t time = 0, position = 0;
      walkMaster(mf, len, [&](uint32_t pid, uint64_t pl) {
        if (pid == 0xB3) {
          time = readUInt(mf, static_cast<unsigned>(pl));
          return true;
        }
        if (pid != 0xB7) return false;
        walkMaster(mf, pl, [&](uint32_t tid, uint64_t tl) {
          uint64_t v;
          switch (tid) {
            case 0xF7:
              if ((v = readUInt(mf, static_cast<unsigned>(tl))) > 255)
                reportParseError(mf, "CueTrack points to an invalid track: %d", static_cast<int>(v));
              track = static_cast<unsigned>(v);
              return true;
            case 0xF1: position = readUInt(mf, static_cast<unsigned>(tl)); return true;
            case 0x5378: block = readUInt(mf, static_cast<unsigned>(tl)); return true;
            case 0xEA: readUInt(mf, static_cast<unsigned>(tl)); return true;
            default: return false;  // CueReference and the rest: stepped over
          }
        });
        return true;
      });
      uint64_t firstCluster = mf->pCluster - mf->pSegment;
      if (mf->nCues == 0 && position != firstCluster) {
        Cue* c = arrayAppend(mf, mf->Cues, mf->nCues, mf->nCuesSize);
        *c = Cue{mf->firstTimecode, firstCluster, 0, 0};
      }
      Cue* c = arrayAppend(mf, mf->Cues, mf->nCues, mf->nCuesSize);
      *c = Cue{time, position, block, static_cast<uint8_t>(track)};
      return true;
    });
  } catch (const ParseError&) {
    // A damaged index is dropped: the file opens and seeking scans instead.
    mf->nCues = 0;
    mf->sections &= ~SEC_CUES;
    mf->flags &= ~MKVF_ERROR;
    return;
  }
  shrinkArray(mf, reinterpret_cast<void**>(&mf->Cues), mf->nCues, &mf->nCuesSize, sizeof(Cue));
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (unsigned i = 1; i < mf->nCues; i++)
      if (mf->Cues[i - 1].Time > mf->Cues[i].Time) {
        Cue c = mf->Cues[i - 1];
        mf->Cues[i - 1] = mf->Cues[i];
        mf->Cues[i] = c;
        swapped = true;
      }
  }
}

void rebaseCueTimes(MatroskaFile* mf) {
  uint64_t base = mf->firstTimecode * mf->TimecodeScale;
  for (unsigned i = 0; i < mf->nCues; i++) mf->Cues[i].Time = mf->Cues[i].Time * mf->TimecodeScale - base;
}

// ---- Attachments

void parseAttachmentList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_ATTACHMENTS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != 0x61A7) return false;
    Attachment a{};
    char *mime = nullptr, *name = nullptr, *description = nullptr;
    auto freeTexts = [&] {
      mf->io->memFree(mf->io, mime);
      mf->io->memFree(mf->io, name);
      mf->io->memFree(mf->io, description);
    };
    try {
      walkMaster(mf, len, [&](uint32_t aid, uint64_t al) {
        switch (aid) {
          case 0x465C:
            a.Position = filepos(mf);
            a.Length = al;
            skipBytes(mf, al);
            return true;
          case 0x4660: readText(mf, al, &mime); return true;
          case 0x466E: readText(mf, al, &name); return true;
          case 0x467E: readText(mf, al, &description); return true;
          case 0x46AE: a.UID = readUInt(mf, static_cast<unsigned>(al)); return true;
          default: return false;
        }
      });
      if (a.Position) {
        Attachment* out = arrayAppend(mf, mf->Attachments, mf->nAttachments, mf->nAttachmentsSize);
        *out = a;
        out->Name = dupString(mf->io, name);
        out->Description = dupString(mf->io, description);
        out->MimeType = dupString(mf->io, mime);
      }
    } catch (const ParseError&) {
      freeTexts();
      throw;
    }
    freeTexts();
    return true;
  });
}

// ---- Chapters

template <class T>
static void freeArray(MatroskaFile* mf, T*& array, unsigned& count, unsigned& capacity) {
  mf->io->memFree(mf->io, array);
  array = nullptr;
  count = capacity = 0;
}

void freeChapter(MatroskaFile* mf, Chapter* ch) {
  MatroskaInputStream* io = mf->io;
  for (unsigned i = 0; i < ch->nDisplay; i++) io->memFree(io, ch->Display[i].String);
  freeArray(mf, ch->Display, ch->nDisplay, ch->nDisplaySize);
  freeArray(mf, ch->Tracks, ch->nTracks, ch->nTracksSize);
  for (unsigned i = 0; i < ch->nProcess; i++) {
    ChapterProcess& p = ch->Process[i];
    for (unsigned j = 0; j < p.nCommands; j++) io->memFree(io, p.Commands[j].Command);
    io->memFree(io, p.Commands);
    io->memFree(io, p.CodecPrivate);
  }
  freeArray(mf, ch->Process, ch->nProcess, ch->nProcessSize);
  for (unsigned i = 0; i < ch->nChildren; i++) freeChapter(mf, &ch->Children[i]);
  freeArray(mf, ch->Children, ch->nChildren, ch->nChildrenSize);
}

static void parseChapterAtom(MatroskaFile* mf, uint64_t size, Chapter* parent);

static void parseChapterProcess(MatroskaFile* mf, uint64_t size, Chapter* ch) {
  ChapterProcess* p = arrayAppend(mf, ch->Process, ch->nProcess, ch->nProcessSize);
  memset(p, 0, sizeof *p);
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id == 0x6955) {
      p->CodecID = static_cast<uint32_t>(readUInt(mf, static_cast<unsigned>(len)));
      return true;
    }
    if (id == 0x450D) {
      if (p->CodecPrivate) return false;
      p->CodecPrivate = readData(mf, len);
      p->CodecPrivateLength = static_cast<uint32_t>(len);
      return true;
    }
    if (id != 0x6911) return false;
    ChapterCommand* c = arrayAppend(mf, p->Commands, p->nCommands, p->nCommandsSize);
    memset(c, 0, sizeof *c);
    walkMaster(mf, len, [&](uint32_t cid, uint64_t cl) {
      if (cid == 0x6922) {
        c->Time = static_cast<uint32_t>(readUInt(mf, static_cast<unsigned>(cl)));
        return true;
      }
      if (cid == 0x6933 && !c->Command) {
        c->Command = readData(mf, cl);
        c->CommandLength = static_cast<uint32_t>(cl);
        return true;
      }
      return false;
    });
    if (!c->Command) p->nCommands--;  // a command without data is dropped
    return true;
  });
  if (p->nCommands == 0) {  // a process without commands is dropped
    mf->io->memFree(mf->io, p->Commands);
    mf->io->memFree(mf->io, p->CodecPrivate);
    ch->nProcess--;
  }
}

static void parseChapterChildren(MatroskaFile* mf, uint32_t id, uint64_t len, Chapter* ch) {
  (void)id;
  parseChapterAtom(mf, len, ch);
}

static void parseChapterAtom(MatroskaFile* mf, uint64_t size, Chapter* parent) {
  Chapter* ch = arrayAppend(mf, parent->Children, parent->nChildren, parent->nChildrenSize);
  memset(ch, 0, sizeof *ch);
  ch->Flags = 2;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    auto u = [&] { return readUInt(mf, static_cast<unsigned>(len)); };
    switch (id) {
      case 0x73C4: ch->UID = u(); return true;
      case 0x91: ch->Start = u(); return true;
      case 0x92: ch->End = u(); return true;
      case 0x98:
        if (u()) ch->Flags |= 1;
        else ch->Flags &= ~1u;
        return true;
      case 0x4598:
        if (u()) ch->Flags |= 2;
        else ch->Flags &= ~2u;
        return true;
      case 0x6E67:
        if (len != 16) return false;
        readBytes(mf, ch->SegmentUID, 16);
        return true;
      case 0x8F:
        walkMaster(mf, len, [&](uint32_t tid, uint64_t tl) {
          if (tid != 0x89) return false;
          *arrayAppend(mf, ch->Tracks, ch->nTracks, ch->nTracksSize) = readUInt(mf, static_cast<unsigned>(tl));
          return true;
        });
        return true;
      case 0x80: {
        ChapterDisplay* d = arrayAppend(mf, ch->Display, ch->nDisplay, ch->nDisplaySize);
        memset(d, 0, sizeof *d);
        walkMaster(mf, len, [&](uint32_t did, uint64_t dl) {
          if (did == 0x85 && !d->String) {
            d->String = readStringAlloc(mf, dl);
            return true;
          }
          if (did == 0x437C) readLanguage(mf, dl, d->Language);
          else if (did == 0x437E) readLanguage(mf, dl, d->Country);
          else return false;
          return true;
        });
        if (!d->String) ch->nDisplay--;  // a display without text is dropped
        return true;
      }
      case 0x6944: parseChapterProcess(mf, len, ch); return true;
      case 0xB6: parseChapterChildren(mf, id, len, ch); return true;
      default: return false;
    }
  });
  shrinkArray(mf, reinterpret_cast<void**>(&ch->Tracks), ch->nTracks, &ch->nTracksSize, sizeof(uint64_t));
  shrinkArray(mf, reinterpret_cast<void**>(&ch->Display), ch->nDisplay, &ch->nDisplaySize, sizeof(ChapterDisplay));
  shrinkArray(mf, reinterpret_cast<void**>(&ch->Children), ch->nChildren, &ch->nChildrenSize, sizeof(Chapter));
}

void parseChapterList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_CHAPTERS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != 0x45B9) return false;
    Chapter* ed = arrayAppend(mf, mf->Chapters, mf->nChapters, mf->nChaptersSize);
    memset(ed, 0, sizeof *ed);
    walkMaster(mf, len, [&](uint32_t eid, uint64_t el) {
      auto bit = [&](uint32_t b) {
        if (readUInt(mf, static_cast<unsigned>(el))) ed->Flags |= b;
        else ed->Flags &= ~b;
      };
      switch (eid) {
        case 0x45BC: ed->UID = readUInt(mf, static_cast<unsigned>(el)); return true;
        case 0x45BD: bit(1); return true;
        case 0x45DB: bit(4); return true;
        case 0x45DD: bit(8); return true;
        case 0xB6: parseChapterAtom(mf, el, ed); return true;
        default: return false;
      }
    });
    return true;
  });
}

void rebaseChapterTimes(uint64_t offset, Chapter* ch) {
  if (ch->Start) ch->Start -= offset;
  if (ch->End) ch->End -= offset;
  for (unsigned i = 0; i < ch->nChildren; i++) rebaseChapterTimes(offset, &ch->Children[i]);
}

// ---- Tags

void freeTags(MatroskaFile* mf) {
  MatroskaInputStream* io = mf->io;
  for (unsigned i = 0; i < mf->nTags; i++) {
    Tag& t = mf->Tags[i];
    for (unsigned j = 0; j < t.nSimpleTags; j++) {
      io->memFree(io, t.SimpleTags[j].Name);
      io->memFree(io, t.SimpleTags[j].Value);
    }
    io->memFree(io, t.SimpleTags);
    io->memFree(io, t.Targets);
  }
  io->memFree(io, mf->Tags);
  mf->Tags = nullptr;
  mf->nTags = mf->nTagsSize = 0;
}

void parseTagList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_TAGS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != 0x7373) return false;
    Tag* tag = arrayAppend(mf, mf->Tags, mf->nTags, mf->nTagsSize);
    memset(tag, 0, sizeof *tag);
    walkMaster(mf, len, [&](uint32_t tid, uint64_t tl) {
      if (tid == 0x63C0) {
        walkMaster(mf, tl, [&](uint32_t gid, uint64_t gl) {
          uint32_t kind;
          switch (gid) {
            case 0x63C5: kind = 0; break;
            case 0x63C4: kind = 1; break;
            case 0x63C6: kind = 2; break;
            case 0x63C9: kind = 3; break;
            default: return false;
          }
          Target* t = arrayAppend(mf, tag->Targets, tag->nTargets, tag->nTargetsSize);
          *t = Target{readUInt(mf, static_cast<unsigned>(gl)), kind};
          return true;
        });
        return true;
      }
      if (tid != 0x67C8) return false;
      SimpleTag* st = arrayAppend(mf, tag->SimpleTags, tag->nSimpleTags, tag->nSimpleTagsSize);
      memset(st, 0, sizeof *st);
      memcpy(st->Language, "und", 4);
      walkMaster(mf, tl, [&](uint32_t sid, uint64_t sl) {
        switch (sid) {
          case 0x45A3: readText(mf, sl, &st->Name); return true;
          case 0x4487: readText(mf, sl, &st->Value); return true;
          case 0x447A: readLanguage(mf, sl, st->Language); return true;
          case 0x4484:
            if (readUInt(mf, static_cast<unsigned>(sl))) st->Flags |= 1;
            return true;
          default: return false;
        }
      });
      if (!st->Name || !st->Value) {  // incomplete: freed and removed again
        mf->io->memFree(mf->io, st->Name);
        mf->io->memFree(mf->io, st->Value);
        tag->nSimpleTags--;
      }
      return true;
    });
    return true;
  });
}

}  // namespace mkv
