// Demultiplexer framework of the stand-alone player.
//
// The contract between the player's threads and the container demultiplexers:
// the registry of demux_t records and the probe, the two track records with
// their sample index, the FOURCC-to-codec map, the demux stream queue with the
// demultiplexers' shared bit reader, and the routines that turn file ranges
// into chains of bitBuffer_t nodes pointing into read-cache blocks.
//
// A demultiplexer is one file exporting one const demux_t record, named
// demux_<name> (demux_asf, demux_mp4, ...), registered by demuxInit.
// It reads the file through demuxBitstream: demux_seek(position, length)
// queues the range, and the inline bit-reader operations read it. Reading past
// the range does not block: the range is followed by an end-of-stream marker,
// and demux_stream_ended() tells that a read ran past the data.
//
// All state is static: one file is played at a time; demuxInit resets it.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

struct bitBuffer_t;
struct bitstream_t;
struct queue_t;

// ---- Registration record

enum demuxType {
  DEMUX_VRAW = 1,
  DEMUX_ARAW = 2,
  DEMUX_MPEG = 3,
  DEMUX_MP4 = 4,
  DEMUX_AVI = 5,
  DEMUX_ASF = 6,
  DEMUX_MKV = 7,
  DEMUX_RCV = 8,
};
#define DEMUX_TYPES 9  // registry slots, indexed by type; slot 0 stays empty

struct demux_t {
  const char* name;         // matched case-insensitively against the demux option
  const char* description;  // printed when the record is chosen
  uint32_t type;            // demuxType, 1 to 8: the record's registry slot
  uint32_t probePass;       // 0 to 3 (low two bits count)
  uint32_t contextSize;     // bytes of zeroed context per run; 0 = none (null context)
  // Score 0 to 100 for the first bytes of the file (at most 256 KB, or the
  // whole file when shorter); above 75 wins. A null slot scores 0.
  int (*probe)(const uint8_t* data, uint32_t length);
  // Called in this order on the demux thread; unused slots point to demux_empty.
  int (*init)(void* context);
  int (*demux)(void* context);
  int (*close)(void* context);
};

// The records; each container file defines its own.
extern const demux_t demux_vraw, demux_araw, demux_mpeg, demux_mp4, demux_avi, demux_asf, demux_mkv, demux_rcv;

// The empty operation for record slots a container does not need; returns 0.
int demux_empty(void* context);

// ---- Tracks and the sample index

#define TRACK_FORMAT_STREAMING 0x1  // no sample index: the file is fed as a byte stream
#define TRACK_FORMAT_VIA_DEMUX 0x2  // the byte stream goes through the demux stream queue

// Set whole by demux_set_track_format; six 32-bit words.
struct track_format_t {
  uint32_t fourcc;  // first character in the most significant byte ('avc1' = 0x61766331)
  uint32_t width;   // pixels, 0 when unknown
  uint32_t height;  // pixels, 0 when unknown
  uint32_t reserved[2];
  uint32_t flags;  // TRACK_FORMAT_*
};

#define FOURCC(a, b, c, d)                                                                           \
  (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | \
   (uint32_t)(uint8_t)(d))

// One piece of a fragmented sample: a file range.
struct sample_fragment_t {
  uint32_t position;
  uint32_t size;
};

#define SAMPLE_FRAGMENTS_MASK 0xFFu   // fragment count, 0 for a plain sample
#define SAMPLE_FIRST_OF_BLOCK 0x200u  // first entry of its block
#define SAMPLE_LAST_OF_BLOCK 0x400u   // last entry of its block
#define SAMPLE_MAX_FRAGMENTS 255u

// One entry of the sample index.
struct sample_t {
  sample_t* next;  // following entry, or null
  uint32_t flags;  // SAMPLE_*
  uint32_t size;   // bytes
  union {
    uint32_t position;             // file offset (fragment count 0)
    sample_fragment_t* fragments;  // fragment list (fragment count > 0), owned by the track
  };
};

#define SAMPLES_PER_BLOCK 1024  // the index grows by blocks of this many entries

#define TRACK_IN_USE 0x1  // set at creation; a track without it is not valid
#define TRACK_FEEDABLE 0x2

// A track. Every field is guarded by lock; event is signalled (auto-reset)
// whenever a sample or the total is added. Demultiplexers use the calls below.
struct track_t {
  track_format_t format;
  uint32_t number;    // order of creation within the run, 0 first
  uint32_t streamId;  // the container's own stream number
  uint32_t flags;     // TRACK_IN_USE | TRACK_FEEDABLE once created
  uint32_t count;     // samples in the index so far
  uint32_t total;     // total samples once known, 0 while unknown
  uint32_t ended;     // the demultiplexer has returned: count is final
  uint32_t largest;   // largest sample size seen
  sample_t* first;
  sample_t* last;
  sample_t* cursorEntry;  // the feeder's last lookup and its sample number
  uint32_t cursorIndex;
  uint8_t* codecData;  // malloc'ed; owned by the track once attached
  uint32_t codecDataLength;
  CRITICAL_SECTION lock;
  HANDLE event;
};

#define DEMUX_TRACKS 2

// The next free track (stream id as the container numbers it), or null once
// both are in use: the caller then adds nothing for that stream.
track_t* demux_new_track(uint32_t streamId);
// Attaches codec private data (allocated with malloc; the track frees it).
// BadTrack for a null track or a track that has codec data already (then the
// buffer is not taken); a track that is not valid frees the buffer at once.
void demux_add_parse_buffer(track_t* track, uint8_t* buffer, uint32_t length);
void demux_set_track_format(track_t* track, const track_format_t* format);
// Declares the total number of samples and wakes the feeder.
void demux_set_sample_count(track_t* track, uint32_t total);
// Appends one plain sample at a file offset.
void demux_add_sample(track_t* track, uint32_t position, uint32_t size);
// Appends one sample made of fragmentCount file ranges; size is their sum.
// The track takes the list (allocated with malloc) in every case: a count
// above 255 raises OutOfBounds, adds nothing and frees the list.
void demux_set_fragmented_sample(track_t* track, sample_fragment_t* fragments, uint32_t fragmentCount, uint32_t size);
// One zeroed block of SAMPLES_PER_BLOCK pre-chained entries (16 KB); null and
// AllocFailed when memory is short.
sample_t* alloc_block_of_samples(void);
// Track slot i (0 or 1), whether created or not.
track_t* demux_track(int i);

// ---- Codec type of a video FOURCC (vcodec_t type); BadFourCC and 0 for an
// unknown FOURCC. Case does not matter ('AVC1' maps like 'avc1').
uint32_t demux_video_codecType(uint32_t fourcc);

// ---- Demux stream queue and the demultiplexers' bit reader

extern queue_t demuxStreamQueue;
extern bitstream_t demuxBitstream;

// Clears demuxBitstream for a run: no node, counts 0, history 0xFFFFFFFF,
// refill demux_refill.
void demux_bitstream_reset(void);
// Appends every node of a circular chain (null is ignored) and signals.
void demux_queue_push(bitBuffer_t* chain);
// One node, unlinked; waits while the queue is empty; null when aborted.
bitBuffer_t* demux_queue_pop(void);
// Builds nodes for [position, position + length) from read-cache blocks and
// appends them to the circular *chain (which may be null). Returns the
// reader's end-of-file answer for the position after the last node. A range
// that the cache can never hold at once raises OutOfBounds, builds nothing
// and returns TRUE.
BOOL demux_read_chain(uint32_t position, uint32_t length, bitBuffer_t** chain);
// Marks a chain as one sample: every node part of a sample with the given
// packet length, the first node first and the last node last.
void demux_mark_sample(bitBuffer_t* chain, uint32_t packetLength);
// Refill operation of demuxBitstream.
bitBuffer_t* demux_refill(bitstream_t* bs);
// Releases the bit reader's node and every node still queued.
void demux_queue_drain(void);
// Positions demuxBitstream at the file range [position, position + length);
// the range is followed by an end-of-stream marker.
void demux_seek(uint32_t position, uint32_t length);
// True when a read of demuxBitstream ran past the data it was given (the end
// of the range, or the end of the file).
BOOL demux_stream_ended(void);
// Hands the next length bytes at the bit reader's position to the codec's
// stream queue without copying (keep != 0), or skips them (keep == 0).
// The nodes are handed on in batches: dgb_flush_payload sends what is held
// back. Every refill of demuxBitstream flushes first, so the codec never
// waits for bytes that the demultiplexer holds while it waits itself.
void dgb_handle_payload_data(uint32_t length, int keep);
void dgb_flush_payload(void);
// Sends a chain to queue 1 (demuxStreamQueue) or 2 (videoStreamQueue).
void do_send(bitBuffer_t* chain, int queue);
// The whole file from offset 0 in 256 KB chains to a queue, then one
// discontinuity node (flags 0x72).
void stream_reader(int queue);

// ---- Player interplay

// Set (auto-reset) by a demultiplexer once its track format is set; the feeder
// waits for it. Created by demuxInit.
extern HANDLE streamsReady;
extern HANDLE demuxDone;
extern HANDLE seekAck;

// The extension of the run's file (text after the last '.', empty when none),
// which the raw-video probe reads; set by the demux thread before the probe.
void demux_set_input(const char* path);
const char* demux_input_extension(void);

// ---- Registry and probe

// Prepares one run: stream queue, registry with every record, events, seek
// request, tracks, bit-buffer pool and read cache.
void demuxInit(void);
// Releases what demuxInit created: the stream queue, the events, the cache.
void demuxRelease(void);
// Registers a record in the slot of its type; null or a type outside 1 to 8
// is ignored; a taken slot raises BadDemux and keeps the first record.
void demuxRegister(const demux_t* record);
// Empties the registry (demuxInit fills it again).
void demuxRegistryClear(void);
// The registered record of a type, or null.
const demux_t* demux_registered(uint32_t type);
// Probes the first stretch of the installed reader's file: passes 0 to 3, the
// first score above 75 wins; a non-empty override name forces the registered
// record of that name. Returns the chosen record or null.
const demux_t* demux_probe(const char* overrideName);
// Tears the tracks down: events, locks, codec data, sample blocks and
// fragment lists.
void demux_free_tracks(void);
// After the demultiplexer has returned: a track whose total is unknown or
// larger than what was indexed gets its real count, so the feeder ends.
void demux_finish_tracks(void);

// ---- Truncated files
// A file that ends inside a structure: the demultiplexer prints the check
// line and message at once (LOG_FAIL), indexes every sample that lies wholly
// inside the file, and defers the error kind (the first one is kept), which
// the player raises once the feed has played what was indexed. The feeder
// defers BadTrack the same way for a file without a video track it plays.
void demux_defer_error(int kind);
// Raises the deferred error kind, if any (do_assert), and clears it.
void demux_raise_deferred(void);

// Seek request posted by the seek test: 0 none, else sample number + 1.
extern volatile uint32_t demuxSeekRequest;
