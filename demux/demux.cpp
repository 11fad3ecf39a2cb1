// Demultiplexer framework: registry and probe, tracks and their sample index,
// the FOURCC map, the demux stream queue and the file-range chains.
#include "demux/demux.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "common/bitbuffer.h"
#include "common/bitstream.h"
#include "common/log.h"
#include "common/queue.h"
#include "reader/reader.h"
#include "vcodec/vcodec.h"

// Turns file ranges into circular chains of nodes that point straight into read-cache blocks, so
// payload reaches the codec without being copied. A run starts with demuxInit, then the probe
// picks a record; its parser seeks demuxBitstream, and each refill takes one node from
// demuxStreamQueue. What the parser finds goes into the tracks' sample index under each track's
// lock, or out as payload nodes through dgb_handle_payload_data or do_send. Everything is
// file-level state, so runs cannot overlap, and the tracks have to be freed before the next
// demuxInit clears them.
queue_t demuxStreamQueue;
bitstream_t demuxBitstream;
HANDLE streamsReady;
HANDLE demuxDone;
HANDLE seekAck;
volatile uint32_t demuxSeekRequest;

namespace {

// Every container, in registration order.
const demux_t* const demuxRecords[] = {
    &demux_vraw, &demux_araw, &demux_mpeg, &demux_mp4, &demux_avi, &demux_asf, &demux_mkv, &demux_rcv,
};

// Indexed directly by record type; slot 0 stays null because demuxRegister refuses type 0.
const demux_t* registry[DEMUX_TYPES];
track_t tracks[DEMUX_TRACKS];
uint32_t trackCount;

// errorKind raised after the feed, 0 none; the demultiplexer and the feeder
// may both defer one.
std::atomic<int> deferredError;

char inputPath[1024];
// Points into inputPath or at an empty literal, so it is valid only until the next demux_set_input
// and must not be freed.
const char* inputExtension = "";

// Reads flags without the lock, because a slot that was never created has no initialised lock to
// enter.
bool valid(const track_t* t) { return t && (t->flags & TRACK_IN_USE); }

// The add-reference operation of nodes that point into a cache block.
void nodeAddRef(bitBuffer_t* node) { reader_block_add_ref(node->releaseArg); }

// The link is read before the node is freed. The loop ends by comparing against the head's pointer
// value only, as the head itself is already gone by then.
void freeChain(bitBuffer_t* chain) {
  if (!chain) return;
  bitBuffer_t* n = chain;
  do {
    bitBuffer_t* next = n->streamNext;
    bitBufferFree(n);
    n = next;
  } while (n != chain);
}

// Appends a one-node chain at the tail of *chain.
void chainAppend(bitBuffer_t** chain, bitBuffer_t* node) {
  if (!*chain) *chain = node;
  else bitBufferChainAppend(*chain, node);
}

// The next entry of the index, linked in as the track's last (lock held).
sample_t* appendEntry(track_t* t) {
  sample_t* e;
  // A new block is needed for the very first sample and after each full one, so sample 1025 opens
  // the second block. On failure the track is left untouched.
  if (!t->last || (t->last->flags & SAMPLE_LAST_OF_BLOCK)) {
    e = alloc_block_of_samples();
    if (!e) return nullptr;
  } else {
    e = t->last + 1;  // entries of a block are consecutive
  }
  // Inside a block this rewrites the link that is already there; it matters at a block boundary,
  // where the last entry's next is the only path to the following block.
  if (t->last) t->last->next = e;
  else t->first = e;
  t->last = e;
  return e;
}

// Called with the track lock held and after the entry is filled, so a thread woken by the event
// finds position and size in place once it gets the lock.
void noteSample(track_t* t, uint32_t size) {
  if (size > t->largest) t->largest = size;
  t->count++;
  SetEvent(t->event);
}

}  // namespace

int demux_empty(void*) { return 0; }

// ---- Registry

void demuxRegister(const demux_t* record) {
  // The range check comes first because the type is used as an array index; type 9 would write
  // past the last slot.
  if (!record || record->type < 1 || record->type >= DEMUX_TYPES) return;
  if (registry[record->type]) {
    LOG_ASSERT(EQ, BadDemux, ">error: demux for type %d already registerd\n", (int)record->type);
    return;
  }
  registry[record->type] = record;
}

void demuxRegistryClear(void) { memset(registry, 0, sizeof registry); }

const demux_t* demux_registered(uint32_t type) { return type < DEMUX_TYPES ? registry[type] : nullptr; }

void demuxInit(void) {
  queueInit(&demuxStreamQueue, QUEUE_LINK(bitBuffer_t, streamNext));
  // Clearing first lets a later run register the same records again; otherwise each slot would
  // count as taken and raise BadDemux.
  demuxRegistryClear();
  for (const demux_t* r : demuxRecords) demuxRegister(r);
  streamsReady = eventCreate();
  demuxDone = eventCreate();
  seekAck = eventCreate();
  demuxSeekRequest = 0;
  deferredError = 0;
  // This drops pointers without releasing anything. Tracks of an earlier run must have gone
  // through demux_free_tracks, or their blocks, events and locks are lost.
  memset(tracks, 0, sizeof tracks);
  trackCount = 0;
  bitBufferPoolInit();
  reader_init();
}

// Tracks are not torn down here; demux_free_tracks does that separately.
void demuxRelease(void) {
  queueDestroy(&demuxStreamQueue);
  for (HANDLE* e : {&streamsReady, &demuxDone, &seekAck}) {
    if (*e) CloseHandle(*e);
    *e = nullptr;
  }
  reader_destroy();
}

// Tries the records pass by pass, and by ascending type within a pass. The first score above 75
// ends the search, so a 76 in pass 0 beats a 100 in pass 1, and exactly 75 does not win. The
// probes run even when an override is given; an override name that matches no record leaves their
// result standing.
const demux_t* demux_probe(const char* overrideName) {
  bitBuffer_t* chain = nullptr;
  demux_read_chain(0, READER_BLOCK_SIZE, &chain);
  // Only the first node is shown to the probes. Without one they get a null pointer and length 0,
  // which each probe has to accept.
  const uint8_t* data = chain ? chain->data : nullptr;
  uint32_t length = chain ? chain->length : 0;

  uint32_t type = 0;
  for (uint32_t pass = 0; pass < 4 && !type; pass++) {
    for (uint32_t t = 1; t < DEMUX_TYPES; t++) {
      const demux_t* r = registry[t];
      if (!r || (r->probePass & 3) != pass || !r->probe) continue;
      if (r->probe(data, length) > 75) {
        type = t;
        break;
      }
    }
  }
  if (overrideName && overrideName[0]) {
    for (uint32_t t = 1; t < DEMUX_TYPES; t++) {
      if (registry[t] && strcasecmp(registry[t]->name, overrideName) == 0) {
        type = t;
        break;
      }
    }
  }
  // The data pointer refers to a cache block that the chain keeps held, so the chain can be freed
  // only after the last probe.
  freeChain(chain);
  return (type >= 1 && type < DEMUX_TYPES) ? registry[type] : nullptr;
}

void demux_set_input(const char* path) {
  snprintf(inputPath, sizeof inputPath, "%s", path ? path : "");
  inputExtension = "";
  // The text after the last '.', searched down to the second character so
  // that a leading '.' does not count.
  for (size_t i = strlen(inputPath); i > 1; i--) {
    if (inputPath[i - 1] == '.') {
      inputExtension = inputPath + i;
      break;
    }
  }
}

const char* demux_input_extension(void) { return inputExtension; }

void demux_defer_error(int kind) {
  int none = 0;
  // Stores the kind only while the slot still holds 0: deferring 5 and then 7 leaves 5, whichever
  // thread comes second.
  deferredError.compare_exchange_strong(none, kind);
}

void demux_raise_deferred(void) {
  // The slot is cleared before raising, so the error is not pending any more even if do_assert
  // does not return here.
  int kind = deferredError.exchange(0);
  if (kind) do_assert((errorKind)kind);
}

// ---- Tracks

track_t* demux_new_track(uint32_t streamId) {
  if (trackCount >= DEMUX_TRACKS) return nullptr;
  track_t* t = &tracks[trackCount];
  *t = track_t{};
  t->event = eventCreate();
  ResetEvent(t->event);
  InitializeCriticalSection(&t->lock);
  t->number = trackCount++;
  t->streamId = streamId;
  // Set last: until then valid() rejects the slot, so the calls below cannot enter a lock that is
  // not initialised yet.
  t->flags = TRACK_IN_USE | TRACK_FEEDABLE;
  return t;
}

track_t* demux_track(int i) { return (i >= 0 && i < DEMUX_TRACKS) ? &tracks[i] : nullptr; }

void demux_add_parse_buffer(track_t* track, uint8_t* buffer, uint32_t length) {
  if (!track) {
    LOG_ASSERT(EQ, BadTrack, ">trackHandle must not be NULL\n");
    return;
  }
  if (!valid(track)) {
    free(buffer);
    return;
  }
  EnterCriticalSection(&track->lock);
  // The buffer attached first stays, and the caller keeps ownership of the rejected one.
  if (track->codecData) {
    LeaveCriticalSection(&track->lock);
    LOG_ASSERT(NE, BadTrack, ">codec data buffer already in use\n");
    return;
  }
  track->codecData = buffer;
  track->codecDataLength = length;
  LeaveCriticalSection(&track->lock);
}

void demux_set_track_format(track_t* track, const track_format_t* format) {
  if (!valid(track) || !format) return;
  EnterCriticalSection(&track->lock);
  track->format = *format;
  LeaveCriticalSection(&track->lock);
}

void demux_set_sample_count(track_t* track, uint32_t total) {
  if (!valid(track)) return;
  EnterCriticalSection(&track->lock);
  track->total = total;
  SetEvent(track->event);
  LeaveCriticalSection(&track->lock);
}

void demux_add_sample(track_t* track, uint32_t position, uint32_t size) {
  if (!valid(track)) return;
  EnterCriticalSection(&track->lock);
  if (sample_t* e = appendEntry(track)) {
    e->position = position;
    e->size = size;
    noteSample(track, size);
  }
  LeaveCriticalSection(&track->lock);
}

void demux_set_fragmented_sample(track_t* track, sample_fragment_t* fragments, uint32_t fragmentCount, uint32_t size) {
  if (!valid(track)) {
    free(fragments);
    return;
  }
  // The count shares the flags word with the block markers and has only the low eight bits; 256
  // would spill out of the mask and read back as 0 fragments.
  if (fragmentCount > SAMPLE_MAX_FRAGMENTS) {
    LOG_ASSERT(GT, OutOfBounds, ">numberOfFragments %d exceeds %d\n", (int)fragmentCount, (int)SAMPLE_MAX_FRAGMENTS);
    free(fragments);
    return;
  }
  EnterCriticalSection(&track->lock);
  sample_t* e = appendEntry(track);
  if (e) {
    e->fragments = fragments;
    e->size = size;
    // Or-ed in to keep the block markers: three fragments in the first entry of a block give
    // 0x203, in the last one 0x403.
    e->flags |= fragmentCount;
    noteSample(track, size);
  }
  LeaveCriticalSection(&track->lock);
  // No entry took the list, so it is freed here to keep the promise that the caller never has to.
  if (!e) free(fragments);
}

sample_t* alloc_block_of_samples(void) {
  auto* block = static_cast<sample_t*>(calloc(SAMPLES_PER_BLOCK, sizeof(sample_t)));
  if (!block) {
    LOG_ASSERT(EQ, AllocFailed, ">failed to allocate %d memory for %d samples\n", (int)(SAMPLES_PER_BLOCK * 16),
               SAMPLES_PER_BLOCK);
    return nullptr;
  }
  // The entries are linked before use, so next is also set on entries that hold no sample yet. The
  // track's count, not a null next, tells where the index ends.
  for (int i = 0; i + 1 < SAMPLES_PER_BLOCK; i++) block[i].next = &block[i + 1];
  block[0].flags = SAMPLE_FIRST_OF_BLOCK;
  block[SAMPLES_PER_BLOCK - 1].flags = SAMPLE_LAST_OF_BLOCK;
  return block;
}

void demux_finish_tracks(void) {
  for (track_t& t : tracks) {
    if (!valid(&t)) continue;
    EnterCriticalSection(&t.lock);
    // With 500 declared and 320 indexed, the total becomes 320; with 300 declared and 320 indexed,
    // it stays 300.
    if (t.total == 0 || t.total > t.count) t.total = t.count;
    t.ended = 1;
    SetEvent(t.event);
    LeaveCriticalSection(&t.lock);
  }
}

void demux_free_tracks(void) {
  for (track_t& t : tracks) {
    if (!valid(&t)) continue;
    CloseHandle(t.event);
    DeleteCriticalSection(&t.lock);
    free(t.codecData);
    // Blocks are chained through the next link of their last entry.
    sample_t* block = t.first;
    while (block) {
      // Read before the block is freed. It is null in the final block, since calloc cleared it and
      // appendEntry links it only when another block follows.
      sample_t* following = block[SAMPLES_PER_BLOCK - 1].next;
      // Unused entries have zeroed flags and are passed over. For a plain sample the union holds a
      // file offset, so only a non-zero fragment count may lead to free.
      for (int i = 0; i < SAMPLES_PER_BLOCK; i++)
        if (block[i].flags & SAMPLE_FRAGMENTS_MASK) free(block[i].fragments);
      free(block);
      block = following;
    }
    t = track_t{};
  }
  trackCount = 0;
}

// ---- FOURCC map

uint32_t demux_video_codecType(uint32_t fourcc) {
  char c[4];
  for (int i = 0; i < 4; i++) {
    unsigned char ch = (unsigned char)(fourcc >> (24 - 8 * i));
    c[i] = isprint(ch) ? (char)ch : '.';
  }
  log_message(LOG_NOTIFY, LOG_DEMUX, 1, "Video FOURCC: %08X : %c%c%c%c\n", fourcc, c[0], c[1], c[2], c[3]);

  uint32_t folded = 0;
  for (int i = 0; i < 4; i++) {
    folded = folded << 8 | (uint8_t)tolower((unsigned char)(fourcc >> (24 - 8 * i)));
    c[i] = (char)tolower((unsigned char)c[i]);
  }
  static const struct {
    char fourcc[5];
    uint32_t type;
  } map[] = {
      {"avc1", VCODEC_H264},      {"h264", VCODEC_H264},      {"x264", VCODEC_H264},  {"div3", VCODEC_MSMPEG4V3},
      {"div4", VCODEC_MSMPEG4V3}, {"mp43", VCODEC_MSMPEG4V3}, {"divx", VCODEC_MPEG4}, {"dx50", VCODEC_MPEG4},
      {"m4s2", VCODEC_MPEG4},     {"mp4s", VCODEC_MPEG4},     {"mp4v", VCODEC_MPEG4}, {"xvid", VCODEC_MPEG4},
      {"fmp4", VCODEC_MPEG4},  // ffmpeg's tag in AVI
      {"3iv2", VCODEC_MPEG4},  // 3ivx D4
      {"h263", VCODEC_H263},      {"i263", VCODEC_H263},      {"m263", VCODEC_H263},  {"t263", VCODEC_H263},
      {"u263", VCODEC_H263},      {"s263", VCODEC_H263},  // 3GP's sample entry
      {"jpeg", VCODEC_JPEG},      {"mp1v", VCODEC_MPEG1},     {"mp2v", VCODEC_MPEG2}, {"mp42", VCODEC_MSMPEG4V2},
      {"mpg4", VCODEC_MSMPEG4V1}, {"wmv1", VCODEC_WMV7},      {"wmv3", VCODEC_WMV9},  {"wmva", VCODEC_VC1},
      {"wvc1", VCODEC_VC1},
  };
  for (const auto& m : map) {
    if (FOURCC(m.fourcc[0], m.fourcc[1], m.fourcc[2], m.fourcc[3]) == folded) return m.type;
  }
  LOG_ASSERT(EQ, BadFourCC, ">Unknown FOURCC: %08X %c%c%c%c\n", folded, c[0], c[1], c[2], c[3]);
  return 0;
}

// ---- Demux stream queue and the bit reader

void demux_bitstream_reset(void) {
  // Forgets any node the reader still holds without releasing it, so drain first if one may be
  // loaded.
  memset(&demuxBitstream, 0, sizeof demuxBitstream);
  demuxBitstream.history = 0xFFFFFFFFu;
  demuxBitstream.refill = demux_refill;
}

void demux_queue_push(bitBuffer_t* chain) {
  if (chain) queuePushChain(&demuxStreamQueue, chain);
}

bitBuffer_t* demux_queue_pop(void) {
  auto* node = static_cast<bitBuffer_t*>(queuePop(&demuxStreamQueue));
  // A lone node must be a circular chain of one, because the chain routines walk until they are
  // back at the start.
  if (node) node->streamNext = node->streamPrev = node;
  return node;
}

BOOL demux_read_chain(uint32_t position, uint32_t length, bitBuffer_t** chain) {
  // Every node holds its block until freed, so a range over more blocks than
  // the cache has could never be built: refuse it rather than wait for ever.
  if (reader_range_too_large(position, length)) {
    LOG_ASSERT(GT, OutOfBounds, ">range of %u bytes at %u exceeds the %d cache blocks\n", length, position,
               READER_BLOCKS);
    return TRUE;
  }
  uint32_t remaining = length;
  for (;;) {
    // The block comes back held. That hold passes to the node, whose release operation gives it
    // up, or is given up at once when there is no node to take it.
    reader_block_t* block = reader_read_atfor(position);
    bitBuffer_t* node = bitBufferAlloc();
    if (!node) {
      reader_block_release(block);
      return TRUE;
    }
    uint32_t offset = position - block->position;
    uint32_t available = block->bytes > offset ? block->bytes - offset : 0;
    // For 80 bytes at 120, a block that starts at 100 and holds 50 bytes gives offset 20 and 30
    // available. The first node takes 30, and the loop goes on at 150 with 50 remaining.
    uint32_t n = available < remaining ? available : remaining;
    if ((uint64_t)position + n > 0xFFFFFFFFu) n = 0xFFFFFFFFu - position;  // positions are 32-bit
    node->data = block->data + offset;
    node->length = n;
    node->filePosition = position;
    // Each node carries the length of the whole requested range, not its own; demux_mark_sample
    // can replace it later.
    node->packetLength = length;
    node->addRef = nodeAddRef;
    node->release = reader_block_release;
    node->releaseArg = block;
    chainAppend(chain, node);
    position += n;
    if (reader_at_end(position)) return TRUE;
    // No byte where the file claims to have some (a failed read): the range
    // ends here rather than loop.
    if (n == 0 && remaining > 0) return TRUE;
    remaining -= n;
    if (remaining == 0) return FALSE;
  }
}

// Payload nodes held back by dgb_handle_payload_data (demultiplexer thread
// only): one queue operation, and at most one wake of the codec, per batch
// instead of per transport packet.
namespace {
constexpr int kPayloadBatch = 32;
bitBuffer_t* payloadChain = nullptr;
int payloadNodes = 0;
}  // namespace

void dgb_flush_payload(void) {
  // The statics are reset before the push, since the nodes belong to the codec's queue from then
  // on.
  bitBuffer_t* chain = payloadChain;
  payloadChain = nullptr;
  payloadNodes = 0;
  if (chain) vcodecStreamPush(chain);
}

bitBuffer_t* demux_refill(bitstream_t* bs) {
  dgb_flush_payload();
  // The finished node is freed before the wait in demux_queue_pop, so this thread does not sit on
  // a cache block and a pool node while it waits. After the end of the stream no wait happens at
  // all.
  bitstreamFreeNode(bs);
  if (bs->endOfStream) return nullptr;
  bitBuffer_t* node = demux_queue_pop();
  if (node) vcodecNoteInput();
  return node;
}

// Held-back payload is sent to the codec, not dropped; only what the parser has not consumed is
// thrown away.
void demux_queue_drain(void) {
  dgb_flush_payload();
  bitstreamFreeNode(&demuxBitstream);
  while (auto* node = static_cast<bitBuffer_t*>(queueTryPop(&demuxStreamQueue))) bitBufferFree(node);
}

void demux_mark_sample(bitBuffer_t* chain, uint32_t packetLength) {
  if (!chain) return;
  bitBuffer_t* n = chain;
  do {
    n->flags |= BB_PACKET;
    n->packetLength = packetLength;
    n = n->streamNext;
  } while (n != chain);
  chain->flags |= BB_PACKET_FIRST;
  // In a circular chain the head's streamPrev is the tail. A chain of one node gets both the first
  // and the last flag.
  chain->streamPrev->flags |= BB_PACKET_LAST;
}

void demux_seek(uint32_t position, uint32_t length) {
  demux_queue_drain();
  // Bits cached from the old range would otherwise be read as the start of the new one. The refill
  // pointer is not set here, so demux_bitstream_reset must have run before the first seek.
  demuxBitstream.bitCount = 0;
  demuxBitstream.cache = 0;
  demuxBitstream.flags = 0;
  demuxBitstream.byteCount = 0;
  demuxBitstream.endOfStream = 0;
  demuxBitstream.discontinuity = 0;

  bitBuffer_t* chain = nullptr;
  demux_read_chain(position, length, &chain);
  demux_mark_sample(chain, 0);
  // The range ends with an end-of-stream marker, so a read past it (a size
  // field pointing beyond the data, a truncated file) stops instead of
  // waiting for data that never comes.
  if (bitBuffer_t* eos = bitBufferAlloc()) {
    eos->flags = BB_END_OF_STREAM;
    chainAppend(&chain, eos);
  }
  demux_queue_push(chain);
}

BOOL demux_stream_ended(void) { return demuxBitstream.bitCount < 0; }

// Works on whole bytes and goes node by node, so one call may span several nodes. It returns
// early, with the rest of the length unhandled, when the stream ends or a discontinuity turns up.
void dgb_handle_payload_data(uint32_t length, int keep) {
  bitstream_t* bs = &demuxBitstream;
  while (length > 0) {
    // Bytes the reader has loaded but not consumed, rounded up so that a partly read byte counts
    // whole: 12 unread bits give 2.
    uint32_t cached = (uint32_t)(bs->bitCount > 0 ? (bs->bitCount + 7) / 8 : 0);
    // Payload can be taken only from the current node; cached bytes that reach back before its
    // start belong to a node that is already released.
    if (!bs->node || cached > bs->position) {
      LOG_ASSERT(LT, NotImpl, ">uh oh, need previous bitBuffer!\n");
      return;
    }
    // Backs up over the cached bytes. With position 100 and 16 unread bits, start is 98; a chunk
    // of 50 then ends at 148.
    uint32_t start = bs->position - cached;
    uint32_t inNode = bs->length - start;
    uint32_t chunk = length < inNode ? length : inNode;
    if (keep && chunk > 0) {
      // A pool that is empty fills again only from what the codec frees:
      // it gets the held-back nodes before this thread waits.
      bitBuffer_t* node = bitBufferTryAlloc();
      if (!node) {
        dgb_flush_payload();
        node = bitBufferAlloc();
      }
      if (!node) return;
      // The new node shares the block with the reader's node, and each releases it on its own;
      // without this extra reference the block could be reused while the codec still reads it.
      reader_block_add_ref(bs->node->releaseArg);
      node->data = bs->data + start;
      node->length = chunk;
      node->filePosition = bs->filePosition + start;
      node->addRef = bs->node->addRef;
      node->release = bs->node->release;
      node->releaseArg = bs->node->releaseArg;
      chainAppend(&payloadChain, node);
      if (++payloadNodes >= kPayloadBatch) dgb_flush_payload();
    }
    bs->cache = 0;
    bs->bitCount = 0;
    // The cached bytes are already in the count, so only the advance of position is added: in the
    // example above 148 - 100 = 48, not 50.
    bs->byteCount += start + chunk - bs->position;
    bs->position = start + chunk;
    length -= chunk;
    if (bs->position >= bs->length) {
      bsLoad(bs);  // takes the next node through the refill
      if (!bs->node || bs->discontinuity || bs->endOfStream) return;
    }
  }
}

// Takes ownership of the chain whatever the queue number; a number other than 1 or 2 frees it.
void do_send(bitBuffer_t* chain, int queue) {
  if (queue == 2) dgb_flush_payload();  // keeps the order of the codec's bytes
  if (queue == 1) {
    demux_queue_push(chain);
  } else if (queue == 2) {
    vcodecStreamPush(chain);
  } else {
    LOG_ASSERT(EQ, OutOfBounds, ">bad stream queue %d\n", queue);
    freeChain(chain);
  }
}

void stream_reader(int queue) {
  uint32_t position = 0;
  for (;;) {
    bitBuffer_t* chain = nullptr;
    BOOL end = demux_read_chain(position, READER_BLOCK_SIZE, &chain);
    do_send(chain, queue);
    // Stops where adding another block would wrap the 32-bit position round to the start of the
    // file.
    if (end || position > 0xFFFFFFFFu - READER_BLOCK_SIZE) break;
    position += READER_BLOCK_SIZE;
    if (reader_at_end(position)) break;
  }
  // The marker follows the data through the same queue, so the consumer meets it only after all
  // the bytes before it.
  if (bitBuffer_t* marker = bitBufferAlloc()) {
    marker->flags = BB_DISCONTINUITY | BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST;
    do_send(marker, queue);
  }
}
