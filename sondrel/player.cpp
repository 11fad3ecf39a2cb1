// Playback of one file: the demux thread picks and runs a demultiplexer, the
// video feeder configures the codec core from the first track and feeds its
// samples, and the optional seek test posts random seeks.
#include "sondrel/player.h"

#include <cstdlib>
#include <cstring>

#include "common/bitbuffer.h"
#include "common/log.h"
#include "common/queue.h"
#include "demux/demux.h"
#include "platform/hw/hw.h"
#include "reader/reader.h"
#include "vcodec/vcodec.h"
#include "vrender/vrender.h"

namespace {

threadRecord_t demuxThread;
threadRecord_t feederThread;
threadRecord_t seekThread;
// Whether the picture pipeline ran (vrenderStop then closed the renderer).
bool pipelineRan;
// Ends the seek test early: the feeder sets it before it joins the thread.
HANDLE seekStop;

// Feeder statistics.
uint32_t samplesFed, sizeSum, sizeMax;

// The seek test's generator words.
uint32_t rz = 0xABCDF012u, rw = 0x12345678u;

bitBuffer_t* markerNode(uint32_t flags) {
  bitBuffer_t* node = bitBufferAlloc();
  if (node) node->flags = flags;
  return node;
}

// Cache blocks a sample needs at once: every node of its chain holds one.
uint32_t sampleBlocks(const sample_t* e) {
  uint32_t seen[READER_BLOCKS + 1];
  uint32_t n = 0;
  uint32_t fragments = e->flags & SAMPLE_FRAGMENTS_MASK;
  sample_fragment_t plain = {e->position, e->size};
  const sample_fragment_t* list = fragments ? e->fragments : &plain;
  for (uint32_t f = 0; f < (fragments ? fragments : 1u); f++) {
    if (list[f].size == 0) continue;
    uint64_t first = list[f].position / READER_BLOCK_SIZE;
    uint64_t last = ((uint64_t)list[f].position + list[f].size - 1) / READER_BLOCK_SIZE;
    for (uint64_t b = first; b <= last; b++) {
      bool known = false;
      for (uint32_t i = 0; i < n; i++) known = known || seen[i] == b;
      if (known) continue;
      if (n == READER_BLOCKS) return READER_BLOCKS + 1;
      seen[n++] = (uint32_t)b;
    }
  }
  return n;
}

// Tells a demultiplexer that reads through the feeder that nothing comes.
void endDemuxStream(void) { demux_queue_push(markerNode(BB_END_OF_STREAM)); }

void stopSeekTest(void) {
  if (!seekThread.handle) return;
  SetEvent(seekStop);
  threadJoin(&seekThread);
}

// A seek the feeder carries out: flush the codec, then acknowledge.
void carryOutSeek(void) {
  vcodecAsyncFlushStart();
  EnterCriticalSection(&videoStreamQueue.lock);
  int accepting = vcAccepting;
  LeaveCriticalSection(&videoStreamQueue.lock);
  if (accepting) WaitForSingleObject(vcFlushDoneEvent, INFINITE);
  demuxSeekRequest = 0;
  SetEvent(seekAck);
}

void feedSample(const sample_t* e) {
  if (seekTest) Sleep(playerRandom() % 50);
  if (e->size != 0) {
    bitBuffer_t* chain = nullptr;
    if (sampleBlocks(e) > READER_BLOCKS) {
      LOG_ASSERT(GT, OutOfBounds, ">sample of %u bytes needs more than the %d cache blocks\n", e->size, READER_BLOCKS);
    } else if (uint32_t fragments = e->flags & SAMPLE_FRAGMENTS_MASK) {
      for (uint32_t f = 0; f < fragments; f++) demux_read_chain(e->fragments[f].position, e->fragments[f].size, &chain);
    } else {
      demux_read_chain(e->position, e->size, &chain);
    }
    if (chain) {
      demux_mark_sample(chain, e->size);
      vcodecStreamPush(chain);
    }
  } else {
    // An empty sample still stands for a picture (a skipped frame): one
    // node without data.
    vcodecStreamPush(markerNode(BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST));
  }
  sizeSum += e->size;
  if (e->size > sizeMax) sizeMax = e->size;
  samplesFed++;
}

void feedSamples(track_t* track) {
  uint32_t j = 0;
  WaitForSingleObject(track->event, INFINITE);
  for (;;) {
    EnterCriticalSection(&track->lock);
    uint32_t request = demuxSeekRequest;
    if (request) j = request - 1;
    bool finished = (track->total != 0 && j >= track->total) || (track->ended && j >= track->count);
    sample_t* entry = nullptr;
    bool badLookup = false;
    if (!finished && j < track->count) {
      uint32_t index = 0;
      entry = track->first;
      if (track->cursorEntry && j >= track->cursorIndex) {
        entry = track->cursorEntry;
        index = track->cursorIndex;
      }
      while (entry && index < j) {
        entry = entry->next;
        index++;
      }
      if (entry) {
        track->cursorEntry = entry;
        track->cursorIndex = j;
      } else {
        badLookup = true;
      }
    }
    LeaveCriticalSection(&track->lock);
    if (badLookup) {
      LOG_ASSERT(EQ, BadSample, ">bad sample lookup\n");
      break;  // the index is broken: waiting could never end
    }
    if (finished) break;
    if (request && entry) carryOutSeek();
    if (!entry) {
      WaitForSingleObject(track->event, INFINITE);
      continue;
    }
    feedSample(entry);
    j++;
  }
  uint32_t n = samplesFed ? samplesFed : 1;
  log_message(LOG_NOTIFY, LOG_MISC, 1, "Video bitRate per Sample: max %dkb, avg %dkb\n", (int)(sizeMax * 8 / 1024),
              (int)((sizeSum / n) * 8 / 1024));
}

void feed(track_t* track) {
  uint32_t flags = track->format.flags;
  if ((flags & TRACK_FORMAT_STREAMING) && (flags & TRACK_FORMAT_VIA_DEMUX)) {
    // The whole file to the demux stream queue, then the end of the stream:
    // the demultiplexer forwards the video payload.
    stream_reader(1);
    endDemuxStream();
  } else if (flags & TRACK_FORMAT_STREAMING) stream_reader(2);
  else feedSamples(track);
}

// The end of the feed: a discontinuity that the codec drains before the
// pipeline stops.
void drainAndStop(void) {
  WaitForSingleObject(demuxDone, INFINITE);
  ResetEvent(vcDiscontinuityEvent);
  vcodecStreamPush(markerNode(BB_DISCONTINUITY));
  // A codec thread that has ended can no longer consume the marker.
  HANDLE waits[2] = {vcDiscontinuityEvent, vcodecThread.handle};
  WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
  vrenderStop();
}

}  // namespace

uint32_t playerRandom(void) {
  rz = 36969u * (rz & 0xFFFF) + (rz >> 16);
  rw = 18000u * (rw & 0xFFFF) + (rw >> 16);
  return (rz << 16) + rw;
}

DWORD seek_test_thread(LPVOID) {
  for (uint32_t i = 0; i < seekCount; i++) {
    if (WaitForSingleObject(seekStop, 2000) == WAIT_OBJECT_0) return 0;
    uint32_t target = playerRandom() % 1000;
    log_message(LOG_NOTIFY, LOG_MISC, 1, "+SEEK %d\n", (int)target);
    ResetEvent(seekAck);
    demuxSeekRequest = target + 1;
    HANDLE waits[2] = {seekAck, seekStop};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    log_message(LOG_NOTIFY, LOG_MISC, 1, "-SEEK %d\n", (int)target);
  }
  return 0;
}

DWORD video_driver_thread(LPVOID) {
  samplesFed = sizeSum = sizeMax = 0;
  WaitForSingleObject(streamsReady, INFINITE);
  track_t* track = demux_track(0);
  if (!track || (track->flags & (TRACK_IN_USE | TRACK_FEEDABLE)) != (TRACK_IN_USE | TRACK_FEEDABLE) ||
      track->number != 0)
    track = nullptr;

  if (seekTest) threadStart(&seekThread, seek_test_thread, PRIO_PLAYER);

  track_format_t format{};
  if (track) {
    EnterCriticalSection(&track->lock);
    format = track->format;
    LeaveCriticalSection(&track->lock);
  }
  bool started = false;
  if (!track || format.fourcc == 0) {
    // Nothing of the file can be shown (audio only, or a video codec the
    // container does not map): said at once, raised once the demultiplexer
    // has read the file, so a run that plays nothing never ends as success.
    LOG_FAIL(EQ, ">no playable video track found\n");
    demux_defer_error(BadTrack);
  } else {
    vcodecConfig.type = demux_video_codecType(format.fourcc);
    vcodecConfig.streaming = format.flags & TRACK_FORMAT_STREAMING;
    vcodecConfig.width = format.width;
    vcodecConfig.height = format.height;
    EnterCriticalSection(&track->lock);
    vcodecConfig.codecData = track->codecData;
    vcodecConfig.codecDataLength = track->codecDataLength;
    LeaveCriticalSection(&track->lock);
    if (!vcodecConfigValid()) {
      LOG_ASSERT(EQ, BadTrack, ">Unsupported media\n");
    } else {
      // The engine model's stand-in picture content is written only where
      // something will read it.
      kit::hw::mpe_pattern(vrenderReadsPictures());
      vrenderStart();
      started = true;
      pipelineRan = true;
      feed(track);
      drainAndStop();
      // A track indexed by sample that gave the codec none (its chunks lie
      // where the demultiplexer does not look, or there are none) played
      // nothing, which is no success.
      if (!(format.flags & TRACK_FORMAT_STREAMING) && samplesFed == 0) {
        LOG_FAIL(EQ, ">the video track holds no sample\n");
        demux_defer_error(BadTrack);
      }
    }
  }
  // Only a demultiplexer that reads the file through the feeder waits for
  // it; the others read the demux stream queue themselves, and a marker
  // pushed among their ranges would end their reading at a random point.
  if (!started && (format.flags & TRACK_FORMAT_VIA_DEMUX)) endDemuxStream();
  stopSeekTest();
  return 0;
}

DWORD demux_thread(LPVOID arg) {
  const char* path = static_cast<const char*>(arg);
  demux_bitstream_reset();

  demux_set_input(path);
  reader_start(path);
  const demux_t* record = demux_probe(optDemux);
  if (!record) {
    LOG_ASSERT(EQ, BadDemux, ">No demuxer available\n");
    reader_stop();
    return 0;
  }
  log_message(LOG_NOTIFY, LOG_DEMUX, 1, "DEMUX: %s\n", record->description);
  void* context = nullptr;
  if (record->contextSize) {
    context = calloc(1, record->contextSize);
    if (!context) {
      LOG_ASSERT(EQ, AllocFailed, ">unable to alloc demux storage %d bytes\n", (int)record->contextSize);
      reader_stop();
      return 0;
    }
  }
  threadStart(&feederThread, video_driver_thread, PRIO_PLAYER);

  record->init(context);
  record->demux(context);
  record->close(context);
  free(context);
  // The feeder's end condition is each track's total: a demultiplexer that
  // stopped early (bad data) has its real count declared here.
  demux_finish_tracks();
  demux_queue_drain();

  SetEvent(demuxDone);
  SetEvent(streamsReady);
  threadJoin(&feederThread);
  // A truncated file's error comes after what it holds was played.
  demux_raise_deferred();
  // Whatever the feeder left on the demux stream queue holds cache blocks.
  demux_queue_drain();
  reader_stop();
  demux_free_tracks();
  log_message(LOG_NOTIFY, LOG_MISC, 1, "Shutting down...\n");
  return 0;
}

void playerStart(const char* path) {
  vrenderRegister();
  bitBufferPoolInit();
  memset(vcodecs, 0, sizeof vcodecs);
  for (int i = 0; i < playerCodecCount; i++) vcodecRegister(playerCodecs[i]);
  pipelineRan = false;
  demuxInit();
  seekStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  threadStart(&demuxThread, demux_thread, PRIO_PLAYER, const_cast<char*>(path));
}

void playerWaitEnd(void) {
  threadJoin(&demuxThread);
  // vrenderRegister opened the renderer for this file; without a pipeline
  // nothing has closed it yet.
  if (!pipelineRan) vrenderClose();
  uint32_t requests = 0, misses = 0;
  reader_stats(&requests, &misses);
  demuxRelease();
  bitBufferPoolTeardown();
  CloseHandle(seekStop);
  seekStop = nullptr;
  uint32_t hits = requests - misses;
  log_message(LOG_NOTIFY, LOG_MISC, 1, "byteStreamBuffer: %d requests, %d hits (%d%%)\n", (int)requests, (int)hits,
              requests ? (int)(hits * 100 / requests) : 0);
}
