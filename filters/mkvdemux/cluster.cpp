// Opening a file, the cluster reader with its per-track frame queues, and
// reading and seeking.
#include <cstring>

#include "internal.h"

namespace mkv {

namespace {

// A cluster found by scanning (after damage, or to index a file without
// cues) is believed up to this size; read in order, a cluster may have any.
constexpr uint64_t kClusterSizeLimit = 67108864;

// Runs `body` as a protected section: a reported error inside it is
// dropped (flag cleared) instead of ending the entry point.
template <class F>
bool protectedSection(MatroskaFile* mf, F body) {
  // Only the error flag is undone. Whatever the body changed before the throw, such as the file
  // position or a partly filled list, stays as it was left, so callers seek afresh afterwards.
  try {
    body();
    return true;
  } catch (const ParseError&) {
    mf->flags &= ~MKVF_ERROR;
    return false;
  }
}

// ---- Frame records and queues

QueueEntry* newEntry(MatroskaFile* mf) {
  // Entries are carved from chunks of 512 and recycled through QFreeList. They are not freed one
  // by one: each chunk is recorded in QBlocks, and matroskaClose frees them from there.
  if (!mf->QFreeList) {
    QueueEntry* chunk = static_cast<QueueEntry*>(mf->io->memAlloc(mf->io, 512 * sizeof(QueueEntry)));
    if (!chunk) reportParseError(mf, "Ouf of memory");
    try {
      *arrayAppend(mf, mf->QBlocks, mf->nQBlocks, mf->nQBlocksSize) = chunk;
    } catch (const ParseError&) {
      // The chunk is not in QBlocks yet, so nothing else would free it once the error leaves this
      // function.
      mf->io->memFree(mf->io, chunk);
      throw;
    }
    for (unsigned i = 0; i < 511; i++) chunk[i].next = &chunk[i + 1];
    chunk[511].next = nullptr;
    mf->QFreeList = chunk;
  }
  QueueEntry* e = mf->QFreeList;
  mf->QFreeList = e->next;
  e->next = nullptr;
  return e;
}

// The entry must already be out of its queue, because its next pointer is reused here to link the
// free list.
void releaseEntry(MatroskaFile* mf, QueueEntry* e) {
  e->next = mf->QFreeList;
  mf->QFreeList = e;
}

// An empty queue is recognised by its null tail, so head and tail have to become null together.
void enqueue(Queue* q, QueueEntry* e) {
  e->next = nullptr;
  if (q->tail) q->tail->next = e;
  else q->head = e;
  q->tail = e;
}

QueueEntry* dequeue(Queue* q) {
  QueueEntry* e = q->head;
  if (e) {
    q->head = e->next;
    // Without this, the next enqueue would link its entry behind one already handed back, and head
    // would stay null.
    if (!q->head) q->tail = nullptr;
  }
  return e;
}

void emptyQueue(MatroskaFile* mf, unsigned track) {
  Queue* q = &mf->Queues[track];
  while (QueueEntry* e = dequeue(q)) releaseEntry(mf, e);
}

void emptyQueues(MatroskaFile* mf) {
  for (unsigned i = 0; i < mf->nTracks; i++) emptyQueue(mf, i);
}

// Turns the track number written in the file into the index used for Tracks, Queues and the track
// masks. Returns -1 for a number no track entry has.
int findTrack(MatroskaFile* mf, unsigned number) {
  for (unsigned i = 0; i < mf->nTracks; i++)
    if (mf->Tracks[i]->Number == number) return static_cast<int>(i);
  return -1;
}

// ---- Blocks

void parseBlockAdditions(MatroskaFile* mf, uint64_t size, uint64_t start, unsigned track) {
  // An addition becomes an extra entry in the block's own queue, behind the block's frames and
  // with the block's start time. Like a frame, it records where the data lies and does not read
  // it.
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (id != formats::kMkvBlockMore) return false;
    uint64_t addId = 1, position = 0, dataSize = 0;
    unsigned additionals = 0;
    walkMaster(mf, len, [&](uint32_t mid, uint64_t ml) {
      if (mid == formats::kMkvBlockAddId) {
        addId = readUInt(mf, static_cast<unsigned>(ml));
        return true;
      }
      if (mid == formats::kMkvBlockAdditional) {
        additionals++;
        position = filepos(mf);
        dataSize = ml;
        skipBytes(mf, ml);
        return true;
      }
      return false;
    });
    // A BlockMore with no BlockAdditional or with several of them yields no entry, and neither
    // does one whose size does not fit the entry's 32 bits.
    if (additionals == 1 && dataSize <= 0xFFFFFFFFu) {
      QueueEntry* e = newEntry(mf);
      e->size = static_cast<unsigned>(dataSize);
      e->position = position;
      e->start = e->end = start;
      // The low byte of the id travels in the top byte of the flags: id 1, which is also the
      // default, adds 0x01000000.
      e->flags = FRAME_UNKNOWN_START | FRAME_UNKNOWN_END | (static_cast<unsigned>(addId & 0xFF) << 24);
      enqueue(&mf->Queues[track], e);
    }
    return true;
  });
}

// What is gathered about one block while its elements are read, in whatever order they come. Track
// stays -1 until frames are queued, which is how later steps tell that there is something to
// finish. First points into the live queue, so it may be used only before those frames are
// dequeued.
struct BlockState {
  bool haveBlock = false;
  bool haveDuration = false;
  bool key = true;
  uint64_t duration = 0;
  int track = -1;
  uint64_t start = 0;
  QueueEntry* first = nullptr;  // this block's frames in its track's queue
  unsigned count = 0;
};

// Reads a Block's (or SimpleBlock's) header and laces and queues its
// frames. False when the block is not queued (unknown or masked track, or
// lace sizes that do not fit the block).
bool parseBlockData(MatroskaFile* mf, uint64_t size, BlockState& b, bool simple) {
  uint64_t blockEnd = filepos(mf) + size;
  auto next = [mf] { return readch(mf); };
  // Cut by the end of the data, the header is an error; cut by the
  // block's own end, the block is dropped.
  auto cut = [&](const char* what) {
    if (filepos(mf) < blockEnd) reportParseError(mf, "Unexpected EOF while reading %s", what);
    return false;
  };
  formats::MatroskaBlock blk;
  switch (formats::matroska_block_header(next, size, &blk)) {
    case formats::kMkvBlockOk: break;
    case formats::kMkvBlockBadNumber: reportParseError(mf, "Invalid first byte of EBML integer: 0");
    default: return cut("Block flags");
  }
  if (blk.track > 255) reportParseError(mf, "Invalid track number in Block: %d", static_cast<int>(blk.track));
  int track = findTrack(mf, static_cast<unsigned>(blk.track));
  // Tracks are masked by index, not by file number. The position is left inside the block here,
  // and parseBlock's caller or parseBlock itself moves on to the end.
  if (track < 0 || (mf->trackMask & (1u << track))) return false;
  int flags = blk.flags;
  // A SimpleBlock carries its key-frame state in its flags. In a BlockGroup it follows from the
  // presence of a ReferenceBlock, which parseBlock handles.
  if (simple && !(flags & formats::kMkvBlockKeyframe)) b.key = false;
  TrackInfo* t = mf->Tracks[track];
  // Two's complement arithmetic: a garbage timecode wraps instead of
  // overflowing.
  uint64_t ticks = mf->tcCluster + static_cast<uint64_t>(int64_t{blk.timecode}) - mf->firstTimecode;
  // The start counts from the file's first timecode. With cluster timecode 5000, block timecode
  // 40, first timecode 1000 and a scale of 1000000, ticks is 4040 and the product is 4040000000
  // ns, before the track's own scale is applied.
  uint64_t start = mulFixed32(t->TimecodeScale, static_cast<int64_t>(ticks * mf->TimecodeScale));

  switch (formats::matroska_block_laces(next, size, &blk)) {
    case formats::kMkvBlockOk: break;
    case formats::kMkvBlockTruncated: return cut("lacing data");
    default: return false;  // lace sizes that the block cannot hold: the block is dropped
  }
  const unsigned count = blk.frames;
  const uint64_t* sizes = blk.sizes;
  uint64_t at = filepos(mf);
  // A frame is delivered in as many samples as it fills, but its size is
  // carried in 32 bits: a larger one is queued empty, flagged, and the
  // filter says so.
  for (unsigned i = 0; i < count; i++)
    if (sizes[i] > kMaxFrameBytes) {
      // This single entry stands for the whole block. The check covers the complete lace before
      // anything is queued, so no frame of the block precedes it, and returning false with track
      // still -1 keeps finishBlock and the additions away from it.
      QueueEntry* e = newEntry(mf);
      e->size = 0;
      e->start = e->end = start;
      e->position = sizes[i];  // the size, for the message
      e->flags = FRAME_UNKNOWN_END | FRAME_TOO_LARGE;
      enqueue(&mf->Queues[track], e);
      seekTo(mf, blockEnd);
      return false;
    }

  Queue* q = &mf->Queues[track];
  uint64_t position = at;
  for (unsigned i = 0; i < count; i++) {
    QueueEntry* e = newEntry(mf);
    e->size = static_cast<unsigned>(sizes[i]);
    e->start = e->end = start;
    e->position = position;
    // Only the first frame of a lace has a known start; the others get theirs in finishBlock if a
    // duration allows it. Each frame begins as a key frame, and finishBlock takes that back once
    // the whole group is known.
    e->flags = FRAME_UNKNOWN_END | FRAME_KF | (i ? unsigned{FRAME_UNKNOWN_START} : 0u);
    // The lowest flag bit concerns the block as a whole and is passed on with its last frame.
    if (i + 1 == count && (flags & 1)) e->flags |= FRAME_GAP;
    position += sizes[i];
    enqueue(q, e);
    if (!i) b.first = e;
  }
  // Set only now that the frames are queued: a track of 0 or more tells finishBlock and the
  // additions that first, start and count are valid.
  b.track = track;
  b.start = start;
  b.count = count;
  // Touch the block's data in 16 KB steps (readers behind may prefetch).
  for (uint64_t p = at & ~static_cast<uint64_t>(16383); p < blockEnd; p += 16384) mf->io->read(mf->io, p, nullptr, 0);
  seekTo(mf, blockEnd);
  return true;
}

// Fills in the times and key flag that may depend on elements following the Block in its group. It
// has to run before the frames can be dequeued, as it walks them through the queue's links.
void finishBlock(MatroskaFile* mf, BlockState& b) {
  if (b.track < 0) return;
  TrackInfo* t = mf->Tracks[b.track];
  uint64_t dd = t->DefaultDuration;
  uint64_t d = b.haveDuration ? mulFixed32(t->TimecodeScale, static_cast<int64_t>(b.duration * mf->TimecodeScale)) : 0;
  QueueEntry* e = b.first;
  // The count ends the walk, so an addition queued behind the frames is not touched.
  for (unsigned i = 0; i < b.count && e; i++, e = e->next) {
    // A lace with a BlockDuration: the frames are spaced by the default duration, but the last one
    // ends where the block does. With start 1000, default 20, duration 65 and three frames, the
    // starts are 1000, 1020 and 1040, and the last end is 1065. Only that end is marked as known.
    if (b.count > 1 && b.haveDuration) {
      e->start = b.start + i * dd;
      e->end = e->start + dd;
      if (i + 1 == b.count) {
        e->end = b.start + d;
        e->flags &= ~FRAME_UNKNOWN_END;
      }
    } else if (b.count > 1 && dd) {
      // Without a BlockDuration the default duration decides everything: with start 1000 and a
      // default of 20, the third frame runs from 1040 to 1060 and both of its times count as
      // known.
      e->start = b.start + i * dd;
      e->end = b.start + (i + 1) * dd;
      e->flags &= ~(FRAME_UNKNOWN_START | FRAME_UNKNOWN_END);
    } else if (b.count == 1) {
      // An explicit BlockDuration wins over the track's default. With neither, the end stays equal
      // to the start and FRAME_UNKNOWN_END stays set.
      if (b.haveDuration) e->end = b.start + d, e->flags &= ~FRAME_UNKNOWN_END;
      else if (dd) e->end = b.start + dd, e->flags &= ~FRAME_UNKNOWN_END;
    }
    if (!b.key) e->flags &= ~FRAME_KF;
  }
}

// A SimpleBlock is complete in itself, while a BlockGroup spreads the same facts over child
// elements. Both end in finishBlock, which is left out when the block was not queued.
void parseBlock(MatroskaFile* mf, uint64_t size, bool simple) {
  uint64_t end = filepos(mf) + size;
  BlockState b;
  if (simple) {
    if (!parseBlockData(mf, size, b, true)) {
      seekTo(mf, end);
      return;
    }
    finishBlock(mf, b);
    seekTo(mf, end);
    return;
  }
  bool skipped = false;
  walkMaster(mf, size, [&](uint32_t id, uint64_t len) {
    if (skipped) return false;
    switch (id) {
      case formats::kMkvBlockDuration:
        b.duration = readUInt(mf, static_cast<unsigned>(len));
        b.haveDuration = true;
        return true;
      case formats::kMkvReferenceBlock:
        // The value is read just to get past it; that a reference exists is what makes the block a
        // non-key one.
        readSInt(mf, static_cast<unsigned>(len));
        b.key = false;
        return true;
      case formats::kMkvBlockAdditions:
        // An addition takes its queue and start time from the Block, so one that comes before the
        // Block cannot be placed and is passed over.
        if (!b.haveBlock || b.track < 0) return false;
        parseBlockAdditions(mf, len, b.start, static_cast<unsigned>(b.track));
        return true;
      case formats::kMkvBlock:
        // The first Block of a group counts; a second one is not parsed, since BlockState holds
        // the frames of one block.
        if (b.haveBlock) return false;
        b.haveBlock = true;
        if (!parseBlockData(mf, len, b, false)) skipped = true;
        return true;
      default: return false;
    }
  });
  // Tested before the check for a missing Block: a group dropped for a masked or unknown track is
  // no error.
  if (skipped) return;
  if (!b.haveBlock) reportParseError(mf, "Found a BlockGroup without Block");
  finishBlock(mf, b);
}

// Reads clusters from the read position, about half the cache's worth.
// 0 after reading, 1 after a resynchronisation, -1 at the end.
int readClusters(MatroskaFile* mf) {
  // A readLimit of 0 means no limit. It is set by estimateDuration to bound its reading, and
  // compared when a call begins and when scanning for the next cluster.
  const uint64_t top = mf->readLimit && mf->readLimit < mf->pSegmentTop ? mf->readLimit : mf->pSegmentTop;
  if (mf->readPosition >= top) return -1;
  int result = 0;
  int errors = 0;
  for (;;) {
    try {
      unsigned cache = mf->io->getCacheSize(mf->io) / 2;
      // Half the cache, but at most 256 KB: a cache of 65536 bytes gives 32768, one of 1 MB gives
      // 262144. The limit is tested between elements, so an element begun before it is still read
      // to its end.
      uint64_t limit = mf->readPosition + (cache < 262144 ? cache : 262144);
      seekTo(mf, mf->readPosition);
      while (filepos(mf) <= limit && filepos(mf) < mf->pSegmentTop) {
        bool eof = false;
        uint32_t id = readId(mf, &eof);
        if (eof) {
          // Moving to the segment's end makes later calls return -1 at once, until a seek sets a
          // new position.
          mf->readPosition = mf->pSegmentTop;
          return -1;
        }
        uint64_t len = id == formats::kMkvCluster ? readClusterSize(mf) : readElementSize(mf);
        if (id == formats::kMkvCluster) {
          const bool unknown = len == kUnknownSize;
          uint64_t clusterEnd = unknown ? mf->pSegmentTop : filepos(mf) + len;
          bool haveTimecode = false;
          // Children are read here up to and including the first block. The following blocks are
          // then met by the outer loop as elements of their own, so reading can stop between two
          // blocks and resume there. It relies on tcCluster still holding the cluster's timecode,
          // which is why code that moves readPosition sets tcCluster too.
          while (filepos(mf) < clusterEnd) {
            uint64_t childStart = filepos(mf);
            uint32_t cid = readId(mf, &eof);
            if (eof) break;
            if (unknown && formats::matroska_segment_level(cid)) {
              seekTo(mf, childStart);  // an empty cluster: the next element is read at this level
              break;
            }
            uint64_t cl = readElementSize(mf);
            uint64_t childEnd = filepos(mf) + cl;
            if (cid == formats::kMkvTimecode) {
              mf->tcCluster = readUInt(mf, static_cast<unsigned>(cl));
              haveTimecode = true;
            } else if (cid == formats::kMkvPosition || cid == formats::kMkvPrevSize) {
              readUInt(mf, static_cast<unsigned>(cl));
            } else if (cid == formats::kMkvSilentTracks) {
              walkMaster(mf, cl, [&](uint32_t sid, uint64_t sl) {
                if (sid != formats::kMkvSilentTrackNumber) return false;
                readUInt(mf, static_cast<unsigned>(sl));
                return true;
              });
            } else if (cid == formats::kMkvBlockGroup || cid == formats::kMkvSimpleBlock) {
              // A block's time is relative to its cluster's, so without a timecode its frames
              // would get times from the previous cluster.
              if (!haveTimecode) reportParseError(mf, "Found BlockGroup before cluster TimeCode");
              parseBlock(mf, cl, cid == formats::kMkvSimpleBlock);
              // The position is set from the child's declared size, whatever amount parseBlock has
              // consumed.
              seekTo(mf, childEnd);
              break;
            } else {
              skipBytes(mf, cl);
            }
            seekTo(mf, childEnd);
          }
        } else if (id == formats::kMkvBlockGroup || id == formats::kMkvSimpleBlock) {
          // A block of any size is read (its frames are delivered in as
          // many samples as they fill); one cut by the end of the file
          // gives what is there.
          uint64_t end = filepos(mf) + len;
          parseBlock(mf, len, id == formats::kMkvSimpleBlock);
          seekTo(mf, end);
        } else if (filepos(mf) > mf->pSegmentTop || len > mf->pSegmentTop - filepos(mf)) {
          // Another element passing the segment's end is no element: the
          // next cluster is looked for.
          reportParseError(mf, "Element in a cluster passes the segment's end around %llu, %X [%llu]",
                           static_cast<unsigned long long>(filepos(mf)), id, static_cast<unsigned long long>(len));
        } else {
          skipBytes(mf, len);
        }
        // Advances after a complete element, so a failure leaves it at the start of the element
        // that failed.
        mf->readPosition = filepos(mf);
      }
      return result;
    } catch (const ParseError&) {
      // The fourth error within one call gives up. The error flag stays set then, and
      // matroskaReadFrame stops asking for more data once its queues are empty.
      if (++errors >= 4) return -1;
      // Resynchronise on the next cluster.
      uint64_t from = filepos(mf) > mf->readPosition ? filepos(mf) : mf->readPosition + 1;
      // The search begins where parsing failed, or one byte past readPosition when it had not got
      // beyond that. The same damaged cluster is thus not found again and the loop makes progress.
      for (;;) {
        int64_t hit = mf->io->scan(mf->io, from, top, formats::kMkvCluster);
        if (hit < 0 || static_cast<uint64_t>(hit) >= top) {
          mf->readPosition = mf->pSegmentTop;
          return -1;
        }
        bool ok = false;
        try {
          seekTo(mf, static_cast<uint64_t>(hit));
          bool eof = false;
          // The scan matches the bytes of a cluster id, which can also occur inside frame data.
          // The hit counts only if it reads back as an id followed by an unknown or plausible
          // size.
          if (readId(mf, &eof) == formats::kMkvCluster && !eof) {
            uint64_t size = readClusterSize(mf);
            ok = size == kUnknownSize || size < kClusterSizeLimit;
          }
        } catch (const ParseError&) {
          ok = false;
        }
        if (ok) {
          mf->flags &= ~MKVF_ERROR;
          mf->readPosition = static_cast<uint64_t>(hit);
          // Tells the caller that data was skipped. matroskaSeek's loops go on only while the
          // result is 0, whereas estimateDuration accepts 1 as well.
          result = 1;
          break;
        }
        from = static_cast<uint64_t>(hit) + 1;
      }
    }
  }
}

// Reads until a track outside `mask` has a frame queued.
int fillQueues(MatroskaFile* mf, unsigned mask) {
  // Gives 0 when a frame is ready, 1 when the last read had to resynchronise, and -1 at the end
  // with nothing queued. The mask only names tracks that are not waited for; unlike trackMask, it
  // does not keep their frames from being queued.
  for (;;) {
    for (unsigned i = 0; i < mf->nTracks; i++)
      if (!(mask & (1u << i)) && mf->Queues[i].head) return 0;
    int r = readClusters(mf);
    // Frames read before the end of the data count too.
    for (unsigned i = 0; i < mf->nTracks; i++)
      if (!(mask & (1u << i)) && mf->Queues[i].head) return r < 0 ? 0 : r;
    if (r < 0) return -1;
  }
}

// ---- Opening

void parseFirstTimecodeImpl(MatroskaFile* mf, uint64_t size) {
  // Set before parsing, so the section counts as done even if the cluster turns out to be damaged.
  mf->sections |= SEC_FIRST_TIMECODE;
  mf->firstTimecode = 0;
  uint64_t end = filepos(mf) + size;
  while (filepos(mf) < end) {
    bool eof = false;
    uint64_t at = filepos(mf);
    uint32_t id = readId(mf, &eof);
    if (eof) reportParseError(mf, "Unexpected EOF while reading EBML container");
    // The cluster's end is not known in this case, so an element of segment level is what ends it.
    // The position goes back to that element's id.
    if (formats::matroska_segment_level(id)) {  // a cluster of unknown size without a block
      seekTo(mf, at);
      return;
    }
    uint64_t len = readElementSize(mf);
    uint64_t childEnd = filepos(mf) + len;
    if (id == formats::kMkvTimecode) {
      mf->firstTimecode = readUInt(mf, static_cast<unsigned>(len));
    } else if (id == formats::kMkvBlockGroup || id == formats::kMkvSimpleBlock) {
      if (id == formats::kMkvBlockGroup) {
        // Children up to the Block are skipped.
        for (;;) {
          uint32_t bid = readId(mf, &eof);
          if (eof) reportParseError(mf, "Unexpected EOF while reading EBML container");
          uint64_t bl = readElementSize(mf);
          // Leaves the position at the Block's contents, where the header is read below.
          if (bid == formats::kMkvBlock) break;
          skipBytes(mf, bl);
          // The group ends without a Block; the cluster's own timecode is kept as the first one.
          if (filepos(mf) >= childEnd) {
            seekTo(mf, end);
            return;
          }
        }
      }
      formats::MatroskaBlock blk;
      // Only the block's header matters here, so no size is imposed on it.
      switch (formats::matroska_block_header([mf] { return readch(mf); }, ~uint64_t{0}, &blk)) {
        case formats::kMkvBlockOk: break;
        case formats::kMkvBlockBadNumber: reportParseError(mf, "Invalid first byte of EBML integer: 0");
        default: reportParseError(mf, "Unexpected EOF while reading Block flags");
      }
      // The block's timecode is signed: a cluster at 1000 whose first block has -20 gives 980.
      // This value is then subtracted from block times, so playback begins at 0.
      mf->firstTimecode = static_cast<uint64_t>(static_cast<int64_t>(mf->firstTimecode) + blk.timecode);
      seekTo(mf, end);
      return;
    } else {
      skipBytes(mf, len);
    }
    seekTo(mf, childEnd);
  }
}

// Expects the position at an element's id, as recorded in the positions that parseDeferredSections
// passes on. An id it does not know is ignored.
void parseContainer(MatroskaFile* mf) {
  bool eof = false;
  uint32_t id = readId(mf, &eof);
  if (eof) reportParseError(mf, "Unexpected EOF in parseContainer");
  uint64_t len = id == formats::kMkvCluster ? readClusterSize(mf) : readElementSize(mf);
  if (len == kUnknownSize) len = mf->pSegmentTop - filepos(mf);
  switch (id) {
    case formats::kMkvInfo: parseSegmentInfo(mf, len); break;
    case formats::kMkvTracks: parseTrackList(mf, len); break;
    case formats::kMkvCues: parseCueList(mf, len); break;
    case formats::kMkvAttachments: parseAttachmentList(mf, len); break;
    case formats::kMkvChapters: parseChapterList(mf, len); break;
    case formats::kMkvTags: parseTagList(mf, len); break;
    case formats::kMkvCluster: parseFirstTimecodeImpl(mf, len); break;
    default: break;
  }
}

// Parses sections whose position is known but which were not parsed in the walk. A position of 0
// means the section was not found. SegmentInfo, the first cluster and Tracks are needed, so their
// errors go on to the caller.
void parseDeferredSections(MatroskaFile* mf) {
  auto deferred = [&](uint64_t position, uint32_t flag) {
    if (position && !(mf->sections & flag)) {
      seekTo(mf, position);
      parseContainer(mf);
    }
  };
  deferred(mf->pSegmentInfo, SEC_INFO);
  deferred(mf->pCluster, SEC_FIRST_TIMECODE);
  deferred(mf->pTracks, SEC_TRACKS);
  // The four optional sections share one protected section: an error in one of them ends the
  // remaining ones too, but not the opening of the file.
  protectedSection(mf, [&] {
    deferred(mf->pCues, SEC_CUES);
    deferred(mf->pAttachments, SEC_ATTACHMENTS);
    deferred(mf->pChapters, SEC_CHAPTERS);
    deferred(mf->pTags, SEC_TAGS);
  });
}

void parseSegment(MatroskaFile* mf) {
  // A section that fails here counts as unparsed, so that its deferred
  // parse reports the error (SegmentInfo and Tracks end the open then).
  uint32_t current = 0;
  bool ok = protectedSection(mf, [&] {
    while (filepos(mf) < mf->pSegmentTop) {
      // The walk stops once the places of the three needed sections are known, even if one is not
      // parsed yet; parseDeferredSections sees to that. It saves walking the whole file.
      if (mf->pSegmentInfo && mf->pTracks && mf->pCluster) break;
      bool eof = false;
      uint64_t at = filepos(mf);
      uint32_t id = readId(mf, &eof);
      if (eof) reportParseError(mf, "Unexpected EOF while reading EBML container");
      uint64_t len = id == formats::kMkvCluster ? readClusterSize(mf) : readElementSize(mf);
      // The walk goes on inside a cluster of unknown size: its children
      // are stepped over one by one up to the next section.
      uint64_t end = len == kUnknownSize ? filepos(mf) : filepos(mf) + len;
      if (len == kUnknownSize) len = mf->pSegmentTop - filepos(mf);
      switch (id) {
        case formats::kMkvInfo:
          mf->pSegmentInfo = at;
          // Zero when an earlier SegmentInfo was already parsed, so that a failure in a repeated
          // one does not cancel the good result. Tracks is handled the same way.
          current = (mf->sections & SEC_INFO) ? 0u : uint32_t{SEC_INFO};
          parseSegmentInfo(mf, len);
          break;
        case formats::kMkvTracks:
          mf->pTracks = at;
          current = (mf->sections & SEC_TRACKS) ? 0u : uint32_t{SEC_TRACKS};
          parseTrackList(mf, len);
          break;
        case formats::kMkvCues:
          mf->pCues = at;
          parseCueList(mf, len);
          break;
        case formats::kMkvAttachments:
          mf->pAttachments = at;
          parseAttachmentList(mf, len);
          break;
        case formats::kMkvChapters:
          mf->pChapters = at;
          parseChapterList(mf, len);
          break;
        case formats::kMkvTags:
          mf->pTags = at;
          parseTagList(mf, len);
          break;
        case formats::kMkvSeekHead:
          if (mf->flags & MKVF_NOSEEK) break;
          {
            uint64_t size = len;
            // A SeekHead may point to another one. Following at most ten ends a chain that runs in
            // a circle. The seeks do not disturb the walk, because the end of the first SeekHead
            // was computed before.
            for (int chain = 0; chain < 10; chain++) {
              mf->pendingSeekHead = 0;
              parseSeekHead(mf, size);
              if (!mf->pendingSeekHead) break;
              seekTo(mf, mf->pendingSeekHead);
              if (readId(mf, &eof) != formats::kMkvSeekHead || eof) break;
              size = readElementSize(mf);
            }
            mf->pendingSeekHead = 0;
          }
          break;
        case formats::kMkvCluster:
          if (!mf->pCluster) mf->pCluster = at;
          if (!(mf->sections & SEC_FIRST_TIMECODE)) parseFirstTimecodeImpl(mf, len);
          break;
        default: break;
      }
      current = 0;
      seekTo(mf, end);
    }
  });
  if (!ok) mf->sections &= ~current;
  parseDeferredSections(mf);
}

// Finds the segment, has it parsed, then makes the adjustments that need both TimecodeScale and
// the first timecode, and last allocates the queues. Frames can be read only after that.
void parseHeaders(MatroskaFile* mf) {
  bool eof = false;
  uint32_t id = readId(mf, &eof);
  if (eof) reportParseError(mf, "Unexpected EOF at start of file");
  if (id != formats::kMkvEbml) reportParseError(mf, "First element in file is not EBML");
  parseEbmlHeader(mf, readElementSize(mf));
  for (;;) {
    id = readId(mf, &eof);
    if (eof) reportParseError(mf, "No segments found in the file");
    unsigned n = 0;
    uint64_t len = readVarUInt(mf, &n);
    if (id == formats::kMkvSegment) {
      mf->pSegment = filepos(mf);
      // A segment of unknown size extends to the end of the file, or without limit if the input
      // cannot tell its size.
      if (isUnknownSize(len, n)) {
        int64_t fileSize = mf->io->getFileSize(mf->io);
        mf->pSegmentTop = fileSize > 0 ? static_cast<uint64_t>(fileSize) : UINT64_MAX;
      } else {
        // A size so large that the sum wraps is treated as no limit.
        mf->pSegmentTop = mf->pSegment + len < mf->pSegment ? UINT64_MAX : mf->pSegment + len;
      }
      break;
    }
    if (isUnknownSize(len, n)) reportParseError(mf, "Unspecified element size is not supported here.");
    skipBytes(mf, len);
  }
  parseSegment(mf);
  if (!(mf->sections & SEC_INFO)) reportParseError(mf, "Couldn't find SegmentInfo");
  // No cluster was found, so reading is made to start at the end and reports the end of data at
  // once.
  if (!(mf->sections & SEC_FIRST_TIMECODE)) mf->pCluster = mf->pSegmentTop;
  uint64_t offset = mf->firstTimecode * mf->TimecodeScale;
  for (unsigned i = 0; i < mf->nChapters; i++) rebaseChapterTimes(offset, &mf->Chapters[i]);
  rebaseCueTimes(mf);
  shrinkArray(mf, reinterpret_cast<void**>(&mf->Tracks), mf->nTracks, &mf->nTracksSize, sizeof(TrackInfo*));
  // Room for at least one queue, so that a file without tracks does not request zero bytes.
  mf->Queues = static_cast<Queue*>(mf->io->memAlloc(mf->io, (mf->nTracks ? mf->nTracks : 1) * sizeof(Queue)));
  if (!mf->Queues) reportParseError(mf, "Ouf of memory");
  memset(mf->Queues, 0, (mf->nTracks ? mf->nTracks : 1) * sizeof(Queue));
}

constexpr uint64_t kDurationScanBytes = 16 << 20;

// Finds the latest frame end of the first video track by reading the tail of the file. Gives -1
// without a video track or without frames, and matroskaOpen then keeps the duration it has. It
// moves the read position, which matroskaOpen sets again afterwards.
int64_t estimateDuration(MatroskaFile* mf) {
  int reference = -1;
  for (unsigned i = 0; i < mf->nTracks; i++)
    if (mf->Tracks[i]->Type == TRACK_VIDEO) {
      reference = static_cast<int>(i);
      break;
    }
  if (reference < 0) return -1;
  emptyQueues(mf);
  if (mf->nCues) {
    mf->readPosition = mf->Cues[mf->nCues - 1].Position + mf->pSegment;
    mf->tcCluster = mf->Cues[mf->nCues - 1].Time / mf->TimecodeScale;
  } else {
    // Without cues, reading starts 13000000 bytes before the segment's end but not before the
    // first cluster: a segment ending at 20000000 starts at 7000000. That place usually lies
    // inside an element, and readClusters finds the next cluster from there.
    uint64_t tail = mf->pSegmentTop > 13000000 ? mf->pSegmentTop - 13000000 : 0;
    mf->readPosition = mf->pCluster > tail ? mf->pCluster : tail;
    mf->tcCluster = 0;
  }
  // Blocks of the other tracks are not queued at all: with reference 0 the mask is 0xFFFFFFFE.
  mf->trackMask = ~(1u << reference);
  // A bounded amount of data, whatever the segment claims (a damaged size,
  // a file of zeros behind the last cue): what lies further is not read.
  mf->readLimit = mf->readPosition + kDurationScanBytes;
  uint64_t maximum = 0;
  // A result of 1 is expected here, since a start in the middle of an element leads to a
  // resynchronisation.
  while (fillQueues(mf, 0) != -1) {
    while (QueueEntry* e = dequeue(&mf->Queues[reference])) {
      // A frame with no known end counts with its start.
      uint64_t t = (e->flags & FRAME_UNKNOWN_END) ? e->start : e->end;
      if (t > maximum) maximum = t;
      releaseEntry(mf, e);
    }
  }
  // Limit and mask are restored before normal reading; left set, they would end playback early and
  // silence the other tracks. The error flag goes too, as reading up to a damaged end may have set
  // it.
  mf->readLimit = 0;
  mf->trackMask = 0;
  emptyQueues(mf);
  mf->flags &= ~MKVF_ERROR;
  return maximum ? static_cast<int64_t>(maximum) : -1;
}

// Builds a coarse index for a file without cues by looking for cluster ids at intervals and noting
// each cluster's timecode.
void scanForCues(MatroskaFile* mf) {
  if (mf->pCluster >= mf->pSegmentTop) return;
  uint64_t span = mf->pSegmentTop - mf->pCluster;
  // About ten probes for a segment of up to 100 MB, one per 10 MB beyond that: a span of 50000000
  // gives steps of 5000000.
  uint64_t step = span > 104857600 ? 10485760 : span / 10;
  if (!step) step = 1;
  mf->nCues = 0;
  uint64_t p = mf->pCluster;
  int attempts = 0;
  while (p < mf->pSegmentTop) {
    // The input's progress callback can end the scan; the cues found so far are kept.
    if (!mf->io->progress(mf->io, p, mf->pSegmentTop)) break;
    // After 50 hits in a row that were no clusters, the scan jumps a whole step ahead instead of
    // trying each match in a bad stretch.
    if (++attempts > 50) {
      p += step;
      attempts = 0;
      continue;
    }
    int64_t hit = mf->io->scan(mf->io, p, mf->pSegmentTop, formats::kMkvCluster);
    if (hit < 0 || static_cast<uint64_t>(hit) >= mf->pSegmentTop) break;
    uint64_t h = static_cast<uint64_t>(hit);
    bool found = protectedSection(mf, [&] {
      seekTo(mf, h);
      bool eof = false;
      if (readId(mf, &eof) != formats::kMkvCluster || eof) reportParseError(mf, "no cluster");
      uint64_t s = readClusterSize(mf);
      if (s != kUnknownSize && (s < 1024 || s >= kClusterSizeLimit)) reportParseError(mf, "no cluster");
      // With an unknown size, the start stands in for the end, so the step alone decides where the
      // next probe goes.
      uint64_t clusterEnd = s == kUnknownSize ? h : filepos(mf) + s;
      bool haveTimecode = false;
      uint64_t timecode = 0;
      // The timecode is expected near the start of a cluster; looking no further than 1024 bytes
      // keeps a false hit cheap.
      while (filepos(mf) < h + 1024) {
        uint32_t id = readId(mf, &eof);
        if (eof) break;
        uint64_t len = readElementSize(mf);
        if (id == formats::kMkvTimecode) {
          timecode = readUInt(mf, static_cast<unsigned>(len));
          haveTimecode = true;
          break;
        }
        skipBytes(mf, len);
      }
      if (!haveTimecode) reportParseError(mf, "no cluster");
      seekTo(mf, h);
      if (readId(mf, &eof) != formats::kMkvCluster) reportParseError(mf, "no cluster");
      *arrayAppend(mf, mf->Cues, mf->nCues, mf->nCuesSize) = Cue{timecode, h - mf->pSegment, 0, 0};
      // The next probe is a step further on, or behind this cluster if it is longer than a step.
      p = h + step > clusterEnd ? h + step : clusterEnd;
      attempts = 0;
    });
    // Skips the four bytes of the id that was rejected, so the same hit is not found again.
    if (!found) p = h + 4;
  }
  rebaseCueTimes(mf);
  // At least one entry, for the first cluster, gives matroskaSeek a place to start and spares it
  // another scan.
  if (!mf->nCues) *arrayAppend(mf, mf->Cues, mf->nCues, mf->nCuesSize) = Cue{0, mf->pCluster - mf->pSegment, 0, 0};
  mf->io->progress(mf->io, 0, 0);
}

}  // namespace

void parseFirstTimecode(MatroskaFile* mf, uint64_t size) { parseFirstTimecodeImpl(mf, size); }

// Returns null on failure, with the reason in err, which must have room for 256 bytes. The input
// stream stays the caller's and must outlive the returned object.
MatroskaFile* matroskaOpen(MatroskaInputStream* io, char* err) {
  MatroskaFile* mf = static_cast<MatroskaFile*>(io->memAlloc(io, sizeof(MatroskaFile)));
  if (!mf) {
    strcpy(err, "Out of memory");
    return nullptr;
  }
  memset(mf, 0, sizeof *mf);
  mf->io = io;
  // The default of one millisecond per tick, in nanoseconds, for a file that does not state its
  // own.
  mf->TimecodeScale = 1000000;
  io->progress(io, 0, 0);
  try {
    seekTo(mf, 0);
    parseHeaders(mf);
    if (!(mf->flags & MKVF_NOSEEK)) {
      int64_t d = estimateDuration(mf);
      if (d > 0) mf->duration = d;
    }
    // Needed after estimateDuration, which leaves the position near the end of the file.
    mf->readPosition = mf->pCluster;
    mf->tcCluster = mf->firstTimecode;
  } catch (const ParseError&) {
    // The message lies inside mf, so it is copied before matroskaClose frees it.
    strncpy(err, mf->errmsg, 255);
    err[255] = 0;
    matroskaClose(mf);
    return nullptr;
  }
  return mf;
}

// Also used for a file whose opening failed halfway. That works because matroskaOpen zeroes the
// structure, so lists not yet filled have a count of 0.
void matroskaClose(MatroskaFile* mf) {
  if (!mf) return;
  MatroskaInputStream* io = mf->io;
  for (unsigned i = 0; i < mf->nTracks; i++) io->memFree(io, mf->Tracks[i]);
  io->memFree(io, mf->Tracks);
  // Frees the frame records chunk by chunk, whether they are queued or on the free list.
  for (unsigned i = 0; i < mf->nQBlocks; i++) io->memFree(io, mf->QBlocks[i]);
  io->memFree(io, mf->QBlocks);
  io->memFree(io, mf->Queues);
  io->memFree(io, mf->Title);
  io->memFree(io, mf->MuxingApp);
  io->memFree(io, mf->WritingApp);
  io->memFree(io, mf->SegmentFilename);
  io->memFree(io, mf->NextFilename);
  io->memFree(io, mf->PrevFilename);
  io->memFree(io, mf->Cues);
  for (unsigned i = 0; i < mf->nAttachments; i++) {
    io->memFree(io, mf->Attachments[i].Name);
    io->memFree(io, mf->Attachments[i].Description);
    io->memFree(io, mf->Attachments[i].MimeType);
  }
  io->memFree(io, mf->Attachments);
  for (unsigned i = 0; i < mf->nChapters; i++) freeChapter(mf, &mf->Chapters[i]);
  io->memFree(io, mf->Chapters);
  freeTags(mf);
  io->memFree(io, mf);
}

// Merges the tracks by start time: with heads at 40 on track 0 and 20 on track 1, track 1 goes
// first, and equal starts go to the lower index. The comparison covers just what is queued. The
// result is the frame's place and size; the caller reads the data itself.
int matroskaReadFrame(MatroskaFile* mf, unsigned* track, uint64_t* start, uint64_t* end, uint64_t* position,
                      unsigned* size, unsigned* flags) {
  try {
    for (;;) {
      int best = -1;
      for (unsigned i = 0; i < mf->nTracks; i++) {
        QueueEntry* h = mf->Queues[i].head;
        if (h && (best < 0 || h->start < mf->Queues[best].head->start)) best = static_cast<int>(i);
      }
      if (best >= 0) {
        QueueEntry* e = dequeue(&mf->Queues[best]);
        *track = static_cast<unsigned>(best);
        *start = e->start;
        *end = e->end;
        *position = e->position;
        *size = e->size;
        *flags = e->flags;
        releaseEntry(mf, e);
        return 0;
      }
      // Checked after the queues, so frames read before an error are still delivered.
      if (mf->flags & MKVF_ERROR) return -1;
      if (fillQueues(mf, 0) < 0) return -1;
    }
  } catch (const ParseError&) {
    return -1;
  }
}

// Bit i switches off the track with index i and discards its queued frames. Switching a track on
// again does not bring back blocks that were already read past; they return with a seek.
void setTrackMask(MatroskaFile* mf, unsigned mask) {
  if (mf->flags & MKVF_ERROR) return;
  mf->trackMask = mask;
  for (unsigned i = 0; i < mf->nTracks; i++)
    if (mask & (1u << i)) emptyQueue(mf, i);
}

// Works in two passes from a cue: the first finds, for each track, the start of the block to
// resume at, the second reads again from the cue and drops what lies before it. If a track has no
// usable start there, the first pass is repeated from the cue before.
void matroskaSeek(MatroskaFile* mf, uint64_t time, unsigned flags) {
  (void)flags;  // key-frame alignment is the only behaviour
  if (mf->flags & MKVF_NOSEEK) return;
  // The beginning is known without cues, so this also avoids the scan.
  if (time == 0) {
    emptyQueues(mf);
    mf->readPosition = mf->pCluster;
    mf->tcCluster = mf->firstTimecode;
    mf->flags &= ~MKVF_ERROR;
    return;
  }
  try {
    if (!mf->nCues) scanForCues(mf);
  } catch (const ParseError&) {
    mf->flags &= ~MKVF_ERROR;
  }
  if (!mf->nCues) return;
  mf->flags &= ~MKVF_ERROR;
  unsigned lo = 0, hi = mf->nCues;  // the last cue with Time <= time
  // Halves the range while cue lo is the candidate: with cues at 0, 5 and 10 s and a time of 7 s,
  // it ends at the cue of 5 s. If even the first cue is later, the first one is taken.
  while (hi - lo > 1) {
    unsigned mid = (lo + hi) / 2;
    if (mf->Cues[mid].Time <= time) lo = mid;
    else hi = mid;
  }
  unsigned i = mf->Cues[lo].Time <= time ? lo : 0;
  const uint64_t none = ~0ull;
  // Per track index, the start of the latest key block found so far; none means not found.
  uint64_t key[32];
  // An audio track's block before the one that holds the time: a decoder
  // of overlapped transforms needs it to put out the holding block's sound
  // whole (AAC's also keeps back its first frame), and the renderer cuts it
  // with the rest before the time. Not for Vorbis: its decoder starts its
  // time at the first block, of which it puts out nothing.
  uint64_t before[32];
  auto preroll = [&](unsigned t) {
    const TrackInfo* ti = mf->Tracks[t];
    return ti->Type == TRACK_AUDIO && !(ti->CodecID && std::strcmp(ti->CodecID, "A_VORBIS") == 0);
  };
  bool sawNonKey[32];
  try {
    for (unsigned t = 0; t < mf->nTracks; t++)
      if (mf->trackMask & (1u << t)) emptyQueue(mf, t);
    // The old queues must go, as their frames belong to another place. The timecode from the cue
    // serves until the cluster's own is read.
    auto restartAt = [&](unsigned cue) {
      emptyQueues(mf);
      mf->readPosition = mf->Cues[cue].Position + mf->pSegment;
      mf->tcCluster = mf->Cues[cue].Time / mf->TimecodeScale + mf->firstTimecode;
    };
    for (;;) {
      for (unsigned t = 0; t < 32; t++) key[t] = before[t] = none, sawNonKey[t] = false;
      restartAt(i);
      // Starts of 0, 20 and 40 leave key at 40 and before at 20. A block is often noted twice, as
      // the queue's head and again when dequeued, and frames of a lace may share a start; the
      // comparison keeps such repeats from overwriting before.
      auto keyAt = [&](unsigned t, uint64_t start) {
        if (key[t] != start) before[t] = key[t];
        key[t] = start;
      };
      // A laced frame without a known start is no place to resume at, so it counts like a non-key
      // frame.
      auto note = [&](unsigned t, QueueEntry* e) {
        if ((e->flags & FRAME_KF) && !(e->flags & FRAME_UNKNOWN_START)) keyAt(t, e->start);
        else sawNonKey[t] = true;
      };
      bool noted[32] = {};
      bool reached = false;
      while (!reached && fillQueues(mf, 0) == 0) {
        for (unsigned t = 0; t < mf->nTracks; t++) {
          Queue* q = &mf->Queues[t];
          if (!q->head) continue;
          // The first head of a track is noted even when it lies past the time, so that a track
          // starting with a non-key frame behind the cue is recognised and an earlier cue tried.
          if (q->head->start < time || !noted[t]) note(t, q->head), noted[t] = true;
          while (q->head && q->head->start < time) {
            QueueEntry* e = dequeue(q);
            note(t, e);
            releaseEntry(mf, e);
          }
          if (q->head) {
            // An audio block starting after the time is not where to resume, since the one before
            // it covers the time. A block starting exactly at the time is accepted.
            bool audioPast = mf->Tracks[t]->Type == TRACK_AUDIO && q->head->start > time;
            if (!audioPast && (q->head->flags & FRAME_KF) && !(q->head->flags & FRAME_UNKNOWN_START))
              keyAt(t, q->head->start);
            reached = true;
          }
        }
      }
      bool retry = false;
      for (unsigned t = 0; t < mf->nTracks; t++) {
        // A masked track has no frames queued and must not force an earlier cue.
        if (mf->trackMask & (1u << t)) continue;
        if (key[t] == none && sawNonKey[t] && i > 0) retry = true;
        // The block before an audio track's first here lies behind the cue.
        if (preroll(t) && key[t] != none && before[t] == none && i > 0) retry = true;
      }
      if (!retry) break;
      i--;
    }
    for (unsigned t = 0; t < mf->nTracks; t++)
      if (preroll(t) && before[t] != none) key[t] = before[t];
    restartAt(i);
    // Bit per track that has reached its resume point. Passing it to fillQueues makes reading go
    // on until the remaining tracks have frames, while those already done keep theirs.
    unsigned done = 0;
    while (fillQueues(mf, done) == 0) {
      for (unsigned t = 0; t < mf->nTracks; t++) {
        if (done & (1u << t)) continue;
        Queue* q = &mf->Queues[t];
        while (q->head && (key[t] == none || q->head->start < key[t])) releaseEntry(mf, dequeue(q));
        // A track without a start to resume at is done at once, so that it does not hold up the
        // others to the end of the file.
        if (key[t] == none || q->head) done |= 1u << t;
      }
      // Shifting a 32-bit value by 32 is undefined, hence the separate case; three tracks give 7.
      unsigned all = mf->nTracks >= 32 ? ~0u : (1u << mf->nTracks) - 1;
      if ((done & all) == all) break;
    }
  } catch (const ParseError&) {
    // The parser stays at its end of data until the next seek.
  }
}

unsigned matroskaTrackCount(MatroskaFile* mf) { return mf->nTracks; }
TrackInfo* matroskaTrackInfo(MatroskaFile* mf, unsigned track) {
  // Takes the index that matroskaReadFrame reports, not the number in the file.
  return track < mf->nTracks ? mf->Tracks[track] : nullptr;
}
int64_t matroskaDuration(MatroskaFile* mf) { return mf->duration; }
uint64_t matroskaTimecodeScale(MatroskaFile* mf) { return mf->TimecodeScale; }
const char* matroskaError(MatroskaFile* mf) { return mf->errmsg; }
// Hands out the parser's own array, which ends with matroskaClose. For a file without cues a seek
// may build the list, so fetch it again after seeking.
void matroskaCues(MatroskaFile* mf, Cue** cues, unsigned* count) {
  *cues = mf->Cues;
  *count = mf->nCues;
}
void matroskaAttachments(MatroskaFile* mf, Attachment** list, unsigned* count) {
  *list = mf->Attachments;
  *count = mf->nAttachments;
}
void matroskaChapters(MatroskaFile* mf, Chapter** list, unsigned* count) {
  *list = mf->Chapters;
  *count = mf->nChapters;
}
void matroskaTags(MatroskaFile* mf, Tag** list, unsigned* count) {
  *list = mf->Tags;
  *count = mf->nTags;
}

}  // namespace mkv
