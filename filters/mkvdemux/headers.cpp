// The segment's metadata sections: EBML header, SeekHead, SegmentInfo,
// Tracks, Cues, Attachments, Chapters and Tags.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace mkv {

// A callback given to walkMaster answers true once it has read the element's `len` bytes itself,
// and false to have the element stepped over. A case that reads nothing must therefore not answer
// true. The same contract holds for the walks further down.
void parseEbmlHeader(MatroskaFile* mf, uint64_t size) {
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    uint64_t v;
    switch (id) {
      case formats::kMkvDocType: {
        char docType[32];
        readString(mf, len, docType, sizeof docType);
        // The match is exact, so "webm" is refused here just as an unknown type is.
        if (strcmp(docType, "matroska") != 0) reportParseError(mf, "Unsupported DocType: %s", docType);
        return true;
      }
      case formats::kMkvDocTypeReadVersion:
        // The limit is on the version needed to read the file. The version it was written with is
        // not tested, so a version 4 file that asks only for a version 2 reader passes.
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 2)
          reportParseError(mf, "File requires version %d Matroska parser", static_cast<int>(v));
        return true;
      // Nothing depends on these two values; they are read only to move past their bytes.
      case formats::kMkvEbmlVersion:
      case formats::kMkvDocTypeVersion: readUInt(mf, static_cast<unsigned>(len)); return true;
      // Element identifiers travel through the walks as uint32_t, so four bytes is the longest
      // that fits.
      case formats::kMkvEbmlMaxIdLength:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 4)
          reportParseError(mf, "File has identifiers longer than %d", static_cast<int>(v));
        return true;
      // Eight bytes is what the uint64_t lengths and integers of the parser can hold.
      case formats::kMkvEbmlMaxSizeLength:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 8)
          reportParseError(mf, "File has integers longer than %d", static_cast<int>(v));
        return true;
      case formats::kMkvEbmlReadVersion:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 1)
          reportParseError(mf, "File requires version %d EBML parser", static_cast<int>(v));
        return true;
      default: return false;
    }
  });
}

// Reads one id and position pair and stores the position in the matching field of `mf`. Nothing is
// parsed at the target here; only the address is noted. Id and position may come in either order,
// since both are collected before use.
static void parseSeekEntry(MatroskaFile* mf, uint64_t size) {
  uint32_t seekId = 0;
  bool havePosition = false;
  uint64_t position = 0;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id == formats::kMkvSeekId) {
      // The id is kept in 32 bits, so a longer one would lose its high bytes and could match the
      // wrong section.
      if (len > 4) reportParseError(mf, "Invalid ID size in parseSeekEntry: %d\n", static_cast<int>(len));
      seekId = static_cast<uint32_t>(readUInt(mf, static_cast<unsigned>(len)));
      return true;
    }
    if (id == formats::kMkvSeekPosition) {
      position = readUInt(mf, static_cast<unsigned>(len));
      havePosition = true;
      return true;
    }
    return false;
  });
  // Checked after the walk, because only then is it certain that no position came. A position of 0
  // that is present is accepted, which is why a separate flag is kept.
  if (size == 0 || !havePosition) reportParseError(mf, "Invalid element position in parseSeekEntry");
  // The stored position counts from the start of the segment's data, while the fields hold file
  // offsets. With pSegment at 52, an entry of 4096 becomes 4148.
  position += mf->pSegment;
  switch (seekId) {
    case formats::kMkvInfo: mf->pSegmentInfo = position; break;
    case formats::kMkvTracks: mf->pTracks = position; break;
    case formats::kMkvCues: mf->pCues = position; break;
    case formats::kMkvAttachments: mf->pAttachments = position; break;
    case formats::kMkvChapters: mf->pChapters = position; break;
    case formats::kMkvTags: mf->pTags = position; break;
    case formats::kMkvCluster:
      // The first cluster entry wins, and a position already known is not replaced. For the
      // sections above, the last entry wins.
      if (!mf->pCluster) mf->pCluster = position;
      break;
    case formats::kMkvSeekHead:
      // There is room for one further SeekHead only, and zero means none is waiting. A second
      // pointer met while one is still pending is an error.
      if (mf->pendingSeekHead) reportParseError(mf, "SeekHead contains more than one SeekHead pointer");
      mf->pendingSeekHead = position;
      break;
    default: break;
  }
}

void parseSeekHead(MatroskaFile* mf, uint64_t size) {
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != formats::kMkvSeek) return false;
    parseSeekEntry(mf, len);
    return true;
  });
}

// `to` must have room for 16 bytes. The length is checked before the read, so a wrong size leaves
// the old bytes untouched. `message` is a format string with one %d, which receives the expected
// size.
static void readUid(MatroskaFile* mf, uint64_t len, uint8_t* to, const char* message) {
  if (len != 16) reportParseError(mf, message, 16);
  readBytes(mf, to, 16);
}

// Replaces the string in `*to`, which must be null or come from the same stream's allocator. The
// new text is read before the old one is freed: if the read throws, `*to` still points to a live
// block with one owner. For a repeated element the last one stays.
static void readText(MatroskaFile* mf, uint64_t len, char** to) {
  char* s = readStringAlloc(mf, len);
  if (*to) mf->io->memFree(mf->io, *to);
  *to = s;
}

void parseSegmentInfo(MatroskaFile* mf, uint64_t size) {
  // Only the first SegmentInfo counts. A later copy must still be skipped over its whole size, so
  // that the caller goes on at the next element.
  if (mf->sections & SEC_INFO) {
    skipBytes(mf, size);
    return;
  }
  mf->sections |= SEC_INFO;
  // The scale that holds when the element is absent: one tick is 1000000 ns, or 1 ms.
  mf->TimecodeScale = 1000000;
  fixed32 duration = 0;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    switch (id) {
      case formats::kMkvTimecodeScale:
        mf->TimecodeScale = readUInt(mf, static_cast<unsigned>(len));
        // Cue times and the duration are multiplied by the scale, so zero would collapse them all
        // to zero.
        if (!mf->TimecodeScale) reportParseError(mf, "Segment timecode scale is zero");
        return true;
      case formats::kMkvDuration: duration = readFloat(mf, static_cast<unsigned>(len)); return true;
      case formats::kMkvDateUtc:
        mf->DateUTC = readSInt(mf, static_cast<unsigned>(len));
        mf->DateUTCSet = 1;
        return true;
      case formats::kMkvSegmentUid: readUid(mf, len, mf->SegmentUID, "SegmentUID size is not %d bytes"); return true;
      case formats::kMkvPrevUid: readUid(mf, len, mf->PrevUID, "PrevUID size is not %d bytes"); return true;
      case formats::kMkvNextUid: readUid(mf, len, mf->NextUID, "NextUID size is not %d bytes"); return true;
      case formats::kMkvSegmentFilename: readText(mf, len, &mf->SegmentFilename); return true;
      case formats::kMkvPrevFilename: readText(mf, len, &mf->PrevFilename); return true;
      case formats::kMkvNextFilename: readText(mf, len, &mf->NextFilename); return true;
      case formats::kMkvTitle: readText(mf, len, &mf->Title); return true;
      case formats::kMkvMuxingApp: readText(mf, len, &mf->MuxingApp); return true;
      case formats::kMkvWritingApp: readText(mf, len, &mf->WritingApp); return true;
      default: return false;
    }
  });
  // Computed after the walk because Duration may come before TimecodeScale. Duration is in ticks
  // as a 32.32 fixed-point number: 5000.0 ticks at a scale of 1000000 give 5000000000 ns, or 5
  // seconds.
  mf->duration = static_cast<int64_t>(mulFixed32(duration, static_cast<int64_t>(mf->TimecodeScale)));
}

// ---- Tracks

static void parseVideoSettings(MatroskaFile* mf, uint64_t size, TrackInfo* t) {
  // These record whether the file gave a display size of its own. Until it does, the display size
  // follows the pixel size. PixelWidth 720 alone gives DisplayWidth 720; with DisplayWidth 1024
  // the result is 1024, whichever of the two comes first.
  bool displayW = false, displayH = false;
  // Reads a number that must fit in 32 bits. The test is made on the 64-bit value, before the cast
  // could cut off its high part.
  auto u32 = [&](uint64_t len, const char* message) {
    uint64_t v = readUInt(mf, static_cast<unsigned>(len));
    if (v > 0xFFFFFFFFu) reportParseError(mf, message);
    return static_cast<uint32_t>(v);
  };
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    uint64_t v;
    switch (id) {
      case formats::kMkvPixelWidth:
        t->Video.PixelWidth = u32(len, "PixelWidth is too large");
        if (!displayW) t->Video.DisplayWidth = t->Video.PixelWidth;
        return true;
      case formats::kMkvPixelHeight:
        t->Video.PixelHeight = u32(len, "PixelHeight is too large");
        if (!displayH) t->Video.DisplayHeight = t->Video.PixelHeight;
        return true;
      case formats::kMkvDisplayWidth:
        t->Video.DisplayWidth = u32(len, "DisplayWidth is too large"), displayW = true;
        return true;
      case formats::kMkvDisplayHeight:
        t->Video.DisplayHeight = u32(len, "DisplayHeight is too large"), displayH = true;
        return true;
      case formats::kMkvPixelCropBottom: t->Video.CropB = u32(len, "PixelCropBottom is too large"); return true;
      case formats::kMkvPixelCropTop: t->Video.CropT = u32(len, "PixelCropTop is too large"); return true;
      case formats::kMkvPixelCropLeft: t->Video.CropL = u32(len, "PixelCropLeft is too large"); return true;
      case formats::kMkvPixelCropRight: t->Video.CropR = u32(len, "PixelCropRight is too large"); return true;
      case formats::kMkvStereoMode:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 3) reportParseError(mf, "Invalid stereo mode");
        // The range test comes before the cast to uint8_t, since a value such as 256 would
        // otherwise turn into a valid looking 0.
        t->Video.StereoMode = static_cast<uint8_t>(v);
        return true;
      case formats::kMkvDisplayUnit:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 2)
          reportParseError(mf, "Invalid DisplayUnit: %d", static_cast<int>(v));
        t->Video.DisplayUnit = static_cast<uint8_t>(v);
        return true;
      case formats::kMkvAspectRatioType:
        if ((v = readUInt(mf, static_cast<unsigned>(len))) > 2)
          reportParseError(mf, "Invalid AspectRatioType: %d", static_cast<int>(v));
        t->Video.AspectRatioType = static_cast<uint8_t>(v);
        return true;
      case formats::kMkvFlagInterlaced:
        if (readUInt(mf, static_cast<unsigned>(len))) t->Video.Flags |= 1;
        return true;
      case formats::kMkvColourSpace: {
        // Four bytes whatever the element's size (the rest is skipped).
        uint8_t b[4] = {};
        readBytes(mf, b, static_cast<unsigned>(len < 4 ? len : 4));
        // The first byte in the file becomes the highest: 59 55 59 32 (hex) gives 0x59555932. An
        // element of two bytes, 59 55, gives 0x59550000, because `b` starts zeroed. The first byte
        // is cast because shifting it by 24 as a signed int could reach the sign bit.
        t->Video.ColourSpace = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        return true;
      }
      case formats::kMkvGammaValue: t->Video.GammaValue = readFloat(mf, static_cast<unsigned>(len)); return true;
      default: return false;
    }
  });
}

static void parseAudioSettings(MatroskaFile* mf, uint64_t size, TrackInfo* t) {
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    switch (id) {
      case formats::kMkvChannels: {
        uint64_t v = readUInt(mf, static_cast<unsigned>(len));
        // Zero is refused here, so a zero count after the walk can only mean that the element was
        // absent.
        if (v < 1 || v > 255) reportParseError(mf, "Invalid Channels value");
        t->Audio.Channels = static_cast<uint8_t>(v);
        return true;
      }
      case formats::kMkvSamplingFrequency:
        t->Audio.SamplingFreq = readFloat(mf, static_cast<unsigned>(len));
        return true;
      case formats::kMkvOutputSamplingFrequency:
        t->Audio.OutputSamplingFreq = readFloat(mf, static_cast<unsigned>(len));
        return true;
      case formats::kMkvBitDepth:
        t->Audio.BitDepth = static_cast<uint8_t>(readUInt(mf, static_cast<unsigned>(len)));
        return true;
      default: return false;
    }
  });
  // Defaults are filled in after the walk, when it is known what the file left out. The order
  // matters: the output rate copies the sampling rate, which must have its own default by then.
  // Rates are 32.32 fixed point, so 8000 Hz is 8000 shifted left by 32. A file that gives only
  // 48000 gets 48000 for both.
  if (!t->Audio.Channels) t->Audio.Channels = 1;
  if (!t->Audio.SamplingFreq) t->Audio.SamplingFreq = static_cast<fixed32>(8000) << 32;
  if (!t->Audio.OutputSamplingFreq) t->Audio.OutputSamplingFreq = t->Audio.SamplingFreq;
}

// A block of `len` bytes read from the file (at most 16 MB).
static void* readData(MatroskaFile* mf, uint64_t len) {
  // The bound is tested before the allocation, so a damaged length field cannot ask for a huge
  // block; it also keeps the later cast to unsigned lossless.
  if (len > 0x1000000) reportParseError(mf, "Out of memory");
  // An empty element still gets a one-byte block. The result is then never null, and callers can
  // use the pointer to tell an empty element from an absent one.
  void* p = mf->io->memAlloc(mf->io, len ? len : 1);
  if (!p) reportParseError(mf, "Out of memory");
  try {
    readBytes(mf, p, static_cast<unsigned>(len));
  } catch (const ParseError&) {
    // The caller has no pointer yet, so the block must be freed here before the error goes on.
    mf->io->memFree(mf->io, p);
    throw;
  }
  return p;
}

namespace {

// What a TrackEntry gathers before its record is built; the variable
// parts are held in blocks freed on every way out.
struct TrackDraft {
  // Must stay the first member: the draft is built as TrackDraft d{mf}, which fills members in
  // order of declaration.
  MatroskaFile* mf;
  TrackInfo t{};
  uint8_t* codecPrivate = nullptr;
  uint8_t* settings = nullptr;
  char* name = nullptr;
  char* codecId = nullptr;
  // Parts that were never read are handed to memFree as null, so the stream's memFree has to
  // accept that.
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

// Gathers a TrackEntry in a draft, then packs it into one block and appends that to mf->Tracks.
// Nothing in `mf` changes until the final append, so an entry that fails or is dropped leaves the
// track list as it was.
static void parseTrackEntry(MatroskaFile* mf, uint64_t size) {
  if (mf->nTracks >= 32) reportParseError(mf, "Too many tracks.");
  TrackDraft d{mf};
  TrackInfo& t = d.t;
  // Values that hold for elements the file leaves out: the low four flag bits set, a track
  // timecode scale of 1.0 (32.32 fixed point), and the language "eng" with its terminating zero.
  t.Flags = 0x0F;
  t.TimecodeScale = static_cast<fixed32>(1) << 32;
  memcpy(t.Language, "eng", 4);
  bool drop = false;
  unsigned encodings = 0;
  auto u = [&](uint64_t len) { return readUInt(mf, static_cast<unsigned>(len)); };
  // Sets or clears `bit`. Clearing is needed because the flags do not start from zero.
  auto flag = [&](uint64_t len, uint32_t bit) {
    if (u(len)) t.Flags |= bit;
    else t.Flags &= ~bit;
  };
  // An encoding the filter does not undo keeps its track, which the filter
  // then refuses by name.
  auto parseEncoding = [&](uint64_t len) {
    // The counter lives outside the lambda, so a second ContentEncoding in the same track counts
    // as a chain. The local flag is also raised below by settings that are too long.
    bool chained = ++encodings > 1;
    t.Flags |= TRACK_COMPRESSED;
    t.CompMethod = 0;
    // The scope that holds when the element is absent: bit 0 set, so the encoding applies to the
    // frames.
    uint64_t scope = 1;
    walkMaster(mf, len, [&](uint32_t id, uint64_t l) {
      switch (id) {
        case formats::kMkvContentEncodingOrder: u(l); return true;
        case formats::kMkvContentEncodingScope: scope = u(l); return true;
        case formats::kMkvContentEncodingType:
          if (u(l) != 0) t.Flags |= TRACK_ENCRYPTED;
          return true;
        case formats::kMkvContentCompression:
          walkMaster(mf, l, [&](uint32_t cid, uint64_t cl) {
            if (cid == formats::kMkvContentCompAlgo) {
              // The value is clamped while still 64 bits wide. A plain cast would turn 0x100000000
              // into method 0. The clamp also stops a number in the file from matching
              // COMP_CHAINED, which is set only below.
              t.CompMethod = static_cast<uint32_t>(std::min<uint64_t>(u(cl), COMP_CHAINED - 1));
              return true;
            }
            if (cid == formats::kMkvContentCompSettings) {
              if (cl > 256) {
                chained = true;  // no stripped header is that long: not undone
                return false;
              }
              mf->io->memFree(mf->io, d.settings);
              // The pointer must be null before the next read. If readBlock throws, the draft's
              // destructor frees `settings`, and the old block would be freed twice.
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
    // Set after the walk, because a ContentCompAlgo element would otherwise overwrite the mark.
    if (chained) t.CompMethod = COMP_CHAINED;
    // With bit 0 clear the encoding does not touch the frames, so the compression mark and its
    // settings are withdrawn. The size must go to zero together with the block, since the packing
    // below relies on the size to decide what to copy.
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
      case formats::kMkvTrackNumber:
        // The number is kept in one byte, as is the track number of a cue, so the test comes
        // before the cast.
        if ((v = u(len)) > 255) reportParseError(mf, "Track number is >255 (%d)", static_cast<int>(v));
        t.Number = static_cast<uint8_t>(v);
        return true;
      case formats::kMkvTrackType:
        if ((v = u(len)) == 0 || v > 254) reportParseError(mf, "Invalid track type: %d", static_cast<int>(v));
        t.Type = static_cast<uint8_t>(v);
        return true;
      case formats::kMkvTrackUid: t.UID = u(len); return true;
      case formats::kMkvFlagEnabled: flag(len, TRACK_ENABLED); return true;
      case formats::kMkvFlagDefault: flag(len, TRACK_DEFAULT); return true;
      case formats::kMkvFlagLacing: flag(len, TRACK_LACING); return true;
      case formats::kMkvCodecDecodeAll: flag(len, TRACK_DECODE_ALL); return true;
      case formats::kMkvMinCache:
        if ((t.MinCache = u(len)) > 0xFFFFFFFFu) reportParseError(mf, "MinCache is too large");
        return true;
      case formats::kMkvMaxCache:
        if ((t.MaxCache = u(len)) > 0xFFFFFFFFu) reportParseError(mf, "MaxCache is too large");
        return true;
      case formats::kMkvDefaultDuration: t.DefaultDuration = u(len); return true;
      case formats::kMkvTrackTimecodeScale: t.TimecodeScale = readFloat(mf, static_cast<unsigned>(len)); return true;
      case formats::kMkvMaxBlockAdditionId: t.MaxBlockAdditionID = static_cast<uint32_t>(u(len)); return true;
      case formats::kMkvName:
        // A repeated text or private block is an error, not a replacement: the draft has one
        // pointer for each, and overwriting it would lose the first block.
        if (d.name) reportParseError(mf, "Duplicate Track Name");
        d.name = readStringAlloc(mf, len);
        return true;
      case formats::kMkvLanguage: readLanguage(mf, len, t.Language); return true;
      case formats::kMkvCodecId:
        if (d.codecId) reportParseError(mf, "Duplicate CodecID");
        d.codecId = readStringAlloc(mf, len);
        return true;
      case formats::kMkvCodecPrivate:
        // A Vorbis comment header may carry a cover picture.
        if (len > kMaxCodecPrivate)
          reportParseError(mf, "CodecPrivate is too large: %llu", static_cast<unsigned long long>(len));
        if (d.codecPrivate) reportParseError(mf, "Duplicate CodecPrivate");
        // The pointer is stored before the size, so a read that throws never leaves a size without
        // its data.
        d.codecPrivate = d.readBlock(len);
        t.CodecPrivateSize = static_cast<uint32_t>(len);
        return true;
      case formats::kMkvTrackOverlay:
        if ((v = u(len)) > 255)
          reportParseError(mf, "Track number in TrackOverlay is too large: %d", static_cast<int>(v));
        t.TrackOverlay = static_cast<uint8_t>(v);
        return true;
      case formats::kMkvVideo: parseVideoSettings(mf, len, &t); return true;
      case formats::kMkvAudio: parseAudioSettings(mf, len, &t); return true;
      case formats::kMkvContentEncodings:
        walkMaster(mf, len, [&](uint32_t eid, uint64_t el) {
          if (eid != formats::kMkvContentEncoding) return false;
          parseEncoding(el);
          return true;
        });
        return true;
      default: return false;
    }
  });
  // A UID of zero counts as not given and is not compared, so several tracks without a UID can
  // stand side by side.
  if (t.UID)
    for (unsigned i = 0; i < mf->nTracks; i++)
      if (mf->Tracks[i]->UID == t.UID) drop = true;
  // This comes before the codec test, so a repeated entry is passed over even when it has no
  // CodecID.
  if (drop) return;  // a repeated UID: no track, no error
  if (!d.codecId) reportParseError(mf, "Track has no Codec ID");

  size_t nameLength = d.name ? strlen(d.name) + 1 : 0;
  size_t idLength = strlen(d.codecId) + 1;
  // The record and its variable parts share one block, so a single memFree of the record releases
  // them all. After the struct come CodecPrivate, the compression settings, the name and the codec
  // id. With 30 private bytes, no settings, the name "Main" (5 with its zero) and
  // "V_MPEG4/ISO/AVC" (16), the block is sizeof(TrackInfo) plus 51.
  size_t total = sizeof(TrackInfo) + t.CodecPrivateSize + t.CompMethodPrivateSize + nameLength + idLength;
  uint8_t* block = static_cast<uint8_t*>(mf->io->memAlloc(mf->io, total));
  if (!block) reportParseError(mf, "Out of memory");
  TrackInfo* record = reinterpret_cast<TrackInfo*>(block);
  *record = t;
  uint8_t* p = block + sizeof(TrackInfo);
  // The struct copy brought over sizes but no usable pointers, so each one is set here to its
  // place inside the block, or to null when the part is empty. `p` moves on by the same lengths
  // that went into `total`; a new part must be added in both places.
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
  // Until the append succeeds nobody else owns the block, so it is freed here if the table cannot
  // grow. The table holds pointers, so a record keeps its address when the table is enlarged
  // later.
  try {
    *arrayAppend(mf, mf->Tracks, mf->nTracks, mf->nTracksSize) = record;
  } catch (const ParseError&) {
    mf->io->memFree(mf->io, block);
    throw;
  }
}

// SEC_TRACKS is set but not tested here, so another list would add to the table; parseTrackEntry
// then drops the entries with a repeated UID.
void parseTrackList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_TRACKS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != formats::kMkvTrackEntry) return false;
    parseTrackEntry(mf, len);
    return true;
  });
}

// ---- Cues

void parseCueList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_CUES;
  uint64_t block = 0;
  unsigned track = 0;
  // Unlike the other sections, errors stop here: an index is only an aid to seeking, and a file
  // without one still plays.
  try {
    walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
      if (id != formats::kMkvCuePoint) return false;
      uint64_t time = 0, position = 0;
      walkMaster(mf, len, [&](uint32_t pid, uint64_t pl) {
        if (pid == formats::kMkvCueTime) {
          time = readUInt(mf, static_cast<unsigned>(pl));
          return true;
        }
        if (pid != formats::kMkvCueTrackPositions) return false;
        walkMaster(mf, pl, [&](uint32_t tid, uint64_t tl) {
          uint64_t v;
          switch (tid) {
            case formats::kMkvCueTrack:
              if ((v = readUInt(mf, static_cast<unsigned>(tl))) > 255)
                reportParseError(mf, "CueTrack points to an invalid track: %d", static_cast<int>(v));
              track = static_cast<unsigned>(v);
              return true;
            case formats::kMkvCueClusterPosition: position = readUInt(mf, static_cast<unsigned>(tl)); return true;
            case formats::kMkvCueBlockNumber: block = readUInt(mf, static_cast<unsigned>(tl)); return true;
            case formats::kMkvCueCodecState: readUInt(mf, static_cast<unsigned>(tl)); return true;
            default: return false;  // CueReference and the rest: stepped over
          }
        });
        return true;
      });
      // Cue positions count from the segment's start while pCluster is a file offset. With
      // pSegment 52 and pCluster 4148 the first cluster is at 4096. Both fields, and firstTimecode
      // below, must be set before the cues are parsed.
      uint64_t firstCluster = mf->pCluster - mf->pSegment;
      // If the first cue does not point to the first cluster, an entry for that cluster is put in
      // front. A seek to a time before the file's first cue then still finds an entry.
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
    // The error is undone as well as caught: with the section bit and MKVF_ERROR cleared, the file
    // looks like one that has no index. Only the count is reset; the array itself stays allocated.
    mf->sections &= ~SEC_CUES;
    mf->flags &= ~MKVF_ERROR;
    return;
  }
  shrinkArray(mf, reinterpret_cast<void**>(&mf->Cues), mf->nCues, &mf->nCuesSize, sizeof(Cue));
  // Bubble sort by time, repeated until a pass makes no swap. Cues normally come in order, so one
  // pass is usually enough. Equal times keep their file order because the comparison is strict.
  // Starting at 1 also covers an empty list.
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

// Turns cue times from ticks into nanoseconds counted from the first timecode. With a scale of
// 1000000 and a first timecode of 40, a cue at 1040 becomes 1000000000. The times are changed in
// place, so this must run only once, and after TimecodeScale and firstTimecode are final.
void rebaseCueTimes(MatroskaFile* mf) {
  uint64_t base = mf->firstTimecode * mf->TimecodeScale;
  for (unsigned i = 0; i < mf->nCues; i++) mf->Cues[i].Time = mf->Cues[i].Time * mf->TimecodeScale - base;
}

// ---- Attachments

void parseAttachmentList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_ATTACHMENTS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != formats::kMkvAttachedFile) return false;
    Attachment a{};
    char *mime = nullptr, *name = nullptr, *description = nullptr;
    // The three texts belong to this function throughout; the record gets its own copies. They are
    // therefore freed both on error and on success.
    auto freeTexts = [&] {
      mf->io->memFree(mf->io, mime);
      mf->io->memFree(mf->io, name);
      mf->io->memFree(mf->io, description);
    };
    try {
      walkMaster(mf, len, [&](uint32_t aid, uint64_t al) {
        switch (aid) {
          case formats::kMkvFileData:
            // Attached data is not loaded, only located. The position must be taken before
            // skipBytes moves past the data.
            a.Position = filepos(mf);
            a.Length = al;
            skipBytes(mf, al);
            return true;
          case formats::kMkvFileMimeType: readText(mf, al, &mime); return true;
          case formats::kMkvFileName: readText(mf, al, &name); return true;
          case formats::kMkvFileDescription: readText(mf, al, &description); return true;
          case formats::kMkvFileUid: a.UID = readUInt(mf, static_cast<unsigned>(al)); return true;
          default: return false;
        }
      });
      // No attachment data can lie at file offset 0, so a zero position means there was no
      // FileData, and the attachment is left out.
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

// Frees everything the chapter owns, nested chapters included, but not `ch` itself, which is an
// element of its parent's array. Strings and blocks inside an array must go before the array that
// holds their pointers.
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

// Declared ahead because chapters nest: parseChapterAtom reaches itself again through
// parseChapterChildren.
static void parseChapterAtom(MatroskaFile* mf, uint64_t size, Chapter* parent);

static void parseChapterProcess(MatroskaFile* mf, uint64_t size, Chapter* ch) {
  // The record is filled in place in the array. `p` stays valid during the walk because nothing
  // there appends to ch->Process, and growing that array could move it.
  ChapterProcess* p = arrayAppend(mf, ch->Process, ch->nProcess, ch->nProcessSize);
  // The tests below read a null pointer as "not seen yet", so the new slot must be zeroed first.
  memset(p, 0, sizeof *p);
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id == formats::kMkvChapProcessCodecId) {
      p->CodecID = static_cast<uint32_t>(readUInt(mf, static_cast<unsigned>(len)));
      return true;
    }
    if (id == formats::kMkvChapProcessPrivate) {
      // The first private block is kept; answering false steps over a later one without reading
      // it.
      if (p->CodecPrivate) return false;
      p->CodecPrivate = readData(mf, len);
      p->CodecPrivateLength = static_cast<uint32_t>(len);
      return true;
    }
    if (id != formats::kMkvChapProcessCommand) return false;
    ChapterCommand* c = arrayAppend(mf, p->Commands, p->nCommands, p->nCommandsSize);
    memset(c, 0, sizeof *c);
    walkMaster(mf, len, [&](uint32_t cid, uint64_t cl) {
      if (cid == formats::kMkvChapProcessTime) {
        c->Time = static_cast<uint32_t>(readUInt(mf, static_cast<unsigned>(cl)));
        return true;
      }
      if (cid == formats::kMkvChapProcessData && !c->Command) {
        c->Command = readData(mf, cl);
        c->CommandLength = static_cast<uint32_t>(cl);
        return true;
      }
      return false;
    });
    // Lowering the count is enough, as a command without data owns no memory. An empty data
    // element still counts as data, since readData never returns null.
    if (!c->Command) p->nCommands--;  // a command without data is dropped
    return true;
  });
  // Commands can be allocated even with a count of zero, when each command read was dropped again,
  // so it is freed along with the private data.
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
  // The chapter is linked into its parent before it is read, so after an error freeChapter on the
  // parent reaches the partly filled record. Nested atoms go into ch->Children and not into the
  // parent's array, so `ch` does not move during the walk.
  Chapter* ch = arrayAppend(mf, parent->Children, parent->nChildren, parent->nChildrenSize);
  memset(ch, 0, sizeof *ch);
  // Bit 2 is the enabled flag and bit 1 the hidden flag: a chapter that says nothing is enabled
  // and visible.
  ch->Flags = 2;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    auto u = [&] { return readUInt(mf, static_cast<unsigned>(len)); };
    switch (id) {
      case formats::kMkvChapterUid: ch->UID = u(); return true;
      case formats::kMkvChapterTimeStart: ch->Start = u(); return true;
      case formats::kMkvChapterTimeEnd: ch->End = u(); return true;
      case formats::kMkvChapterFlagHidden:
        if (u()) ch->Flags |= 1;
        else ch->Flags &= ~1u;
        return true;
      case formats::kMkvChapterFlagEnabled:
        if (u()) ch->Flags |= 2;
        else ch->Flags &= ~2u;
        return true;
      case formats::kMkvChapterSegmentUid:
        // A wrong size is stepped over here, where the UIDs of SegmentInfo raise an error.
        if (len != 16) return false;
        readBytes(mf, ch->SegmentUID, 16);
        return true;
      case formats::kMkvChapterTracks:
        walkMaster(mf, len, [&](uint32_t tid, uint64_t tl) {
          if (tid != formats::kMkvChapterTrackNumber) return false;
          *arrayAppend(mf, ch->Tracks, ch->nTracks, ch->nTracksSize) = readUInt(mf, static_cast<unsigned>(tl));
          return true;
        });
        return true;
      case formats::kMkvChapterDisplay: {
        ChapterDisplay* d = arrayAppend(mf, ch->Display, ch->nDisplay, ch->nDisplaySize);
        memset(d, 0, sizeof *d);
        walkMaster(mf, len, [&](uint32_t did, uint64_t dl) {
          // Only the first text of a display is read; a second falls through to the final false
          // and is stepped over.
          if (did == formats::kMkvChapString && !d->String) {
            d->String = readStringAlloc(mf, dl);
            return true;
          }
          if (did == formats::kMkvChapLanguage) readLanguage(mf, dl, d->Language);
          else if (did == formats::kMkvChapCountry) readLanguage(mf, dl, d->Country);
          else return false;
          return true;
        });
        // The text is the only allocated part of a display, so there is nothing to free. The slot
        // is zeroed again when the next display takes it.
        if (!d->String) ch->nDisplay--;  // a display without text is dropped
        return true;
      }
      case formats::kMkvChapProcess: parseChapterProcess(mf, len, ch); return true;
      case formats::kMkvChapterAtom: parseChapterChildren(mf, id, len, ch); return true;
      default: return false;
    }
  });
  // Trims the arrays to what was used, once no more elements can be added. Any pointer into them
  // taken earlier may be stale after this.
  shrinkArray(mf, reinterpret_cast<void**>(&ch->Tracks), ch->nTracks, &ch->nTracksSize, sizeof(uint64_t));
  shrinkArray(mf, reinterpret_cast<void**>(&ch->Display), ch->nDisplay, &ch->nDisplaySize, sizeof(ChapterDisplay));
  shrinkArray(mf, reinterpret_cast<void**>(&ch->Children), ch->nChildren, &ch->nChildrenSize, sizeof(Chapter));
}

void parseChapterList(MatroskaFile* mf, uint64_t size) {
  mf->sections |= SEC_CHAPTERS;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != formats::kMkvEditionEntry) return false;
    // An edition uses the same Chapter record as an atom, with the top-level atoms as its
    // Children. This lets parseChapterAtom and freeChapter treat both alike.
    Chapter* ed = arrayAppend(mf, mf->Chapters, mf->nChapters, mf->nChaptersSize);
    memset(ed, 0, sizeof *ed);
    walkMaster(mf, len, [&](uint32_t eid, uint64_t el) {
      // Edition flags start at zero, so an absent element means the flag is off: hidden is 1,
      // default 4 and ordered 8. An ordered default edition ends up with 12.
      auto bit = [&](uint32_t b) {
        if (readUInt(mf, static_cast<unsigned>(el))) ed->Flags |= b;
        else ed->Flags &= ~b;
      };
      switch (eid) {
        case formats::kMkvEditionUid: ed->UID = readUInt(mf, static_cast<unsigned>(el)); return true;
        case formats::kMkvEditionFlagHidden: bit(1); return true;
        case formats::kMkvEditionFlagDefault: bit(4); return true;
        case formats::kMkvEditionFlagOrdered: bit(8); return true;
        case formats::kMkvChapterAtom: parseChapterAtom(mf, el, ed); return true;
        default: return false;
      }
    });
    return true;
  });
}

// Shifts the times of a chapter and all those below it by `offset`, which must be in the chapters'
// own unit. Zero is left alone: it stands for the beginning or for a time not given. With an
// offset of 40000000, a start of 1040000000 becomes 1000000000. Each call shifts again, so one
// call per tree is enough.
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
    if (id != formats::kMkvTag) return false;
    // The tag joins the list before it is read and is zeroed at once, so after an error freeTags
    // finds only null or owned pointers.
    Tag* tag = arrayAppend(mf, mf->Tags, mf->nTags, mf->nTagsSize);
    memset(tag, 0, sizeof *tag);
    walkMaster(mf, len, [&](uint32_t tid, uint64_t tl) {
      if (tid == formats::kMkvTargets) {
        walkMaster(mf, tl, [&](uint32_t gid, uint64_t gl) {
          // Tells which sort of UID the target holds: 0 track, 1 chapter, 2 attachment, 3 edition.
          // Other elements return before the append, so they leave no empty target behind.
          uint32_t kind;
          switch (gid) {
            case formats::kMkvTagTrackUid: kind = 0; break;
            case formats::kMkvTagChapterUid: kind = 1; break;
            case formats::kMkvTagAttachmentUid: kind = 2; break;
            case formats::kMkvTagEditionUid: kind = 3; break;
            default: return false;
          }
          Target* t = arrayAppend(mf, tag->Targets, tag->nTargets, tag->nTargetsSize);
          *t = Target{readUInt(mf, static_cast<unsigned>(gl)), kind};
          return true;
        });
        return true;
      }
      if (tid != formats::kMkvSimpleTag) return false;
      SimpleTag* st = arrayAppend(mf, tag->SimpleTags, tag->nSimpleTags, tag->nSimpleTagsSize);
      memset(st, 0, sizeof *st);
      // The language that holds when the element is absent; four bytes, to include the terminating
      // zero.
      memcpy(st->Language, "und", 4);
      // A SimpleTag nested inside another is not among the cases, so it is stepped over with all
      // its contents.
      walkMaster(mf, tl, [&](uint32_t sid, uint64_t sl) {
        switch (sid) {
          case formats::kMkvTagName: readText(mf, sl, &st->Name); return true;
          case formats::kMkvTagString: readText(mf, sl, &st->Value); return true;
          case formats::kMkvTagLanguage: readLanguage(mf, sl, st->Language); return true;
          case formats::kMkvTagDefault:
            if (readUInt(mf, static_cast<unsigned>(sl))) st->Flags |= 1;
            return true;
          default: return false;
        }
      });
      // Either text may have been read without the other, so both are freed before the slot is
      // given back. The tag itself stays in the list even if it ends up with no simple tags.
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
