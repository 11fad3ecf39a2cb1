/*
 * Plays one input through the demultiplexer and gathers what comes out. runOnce sets up the global
 * demux and codec queues and probes the input; then a feeder thread reads it, the calling thread
 * demultiplexes and a codec thread collects the payload, with an end-of-stream marker closing each
 * queue. guarded puts a time limit around that. The queues, the installed reader and memoryBytes
 * are global, so runs must follow one another and never overlap.
 */
#include "runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "common/bitbuffer.h"
#include "common/queue.h"
#include "demux/mpeg.h"
#include "reader/reader.h"
#include "testhost.h"
#include "vcodec/vcodec.h"
#include "tests/support/files.h"

namespace {

std::vector<uint8_t> memoryBytes;

// Reads past the end are cut, not refused: with 100 bytes held, 20 asked for at position 90 gives
// 10 and sets isShort; at position 100 it gives 0.
uint32_t memoryRead(uint32_t position, uint8_t* buffer, uint32_t length, int* isShort) {
  uint32_t got = 0;
  if (position < memoryBytes.size()) got = (uint32_t)std::min<size_t>(length, memoryBytes.size() - position);
  if (got) memcpy(buffer, memoryBytes.data() + position, got);
  *isShort = got != length;
  return got;
}

const reader_t memoryReader = {
    "memory",   "bytes in memory",
    99,         [](const char*) { return 0; },
    memoryRead, [](uint32_t position) -> BOOL { return position >= memoryBytes.size(); },
    [] {},
};

bitBuffer_t* marker(uint32_t flags) {
  bitBuffer_t* node = bitBufferAlloc();
  node->flags = flags;
  return node;
}

// A null path selects the bytes in memoryBytes, which must be filled beforehand.
mpeg_run_t runOnce(const std::string* path) {
  mpeg_run_t out{};
  kit_test::reset_asserts();
  demuxInit();
  demux_bitstream_reset();
  queueInit(&videoStreamQueue, QUEUE_LINK(bitBuffer_t, streamNext));
  vcAccepting = 1;
  if (path) {
    demux_set_input(path->c_str());
    if (reader_start(path->c_str()) != 0) abort();
  } else {
    demux_set_input("memory.bin");
    reader_install(&memoryReader);
  }
  out.chosen = demux_probe("");
  out.kind = mpegStreamKind;
  bool run = out.chosen == &demux_mpeg;

  // The codec side: every node handed on, until the end-of-stream marker.
  std::thread codec([&out] {
    for (;;) {
      auto* node = static_cast<bitBuffer_t*>(queuePop(&videoStreamQueue));
      if (!node) break;
      bool last = node->flags & BB_END_OF_STREAM;
      if (!last) {
        out.payload.insert(out.payload.end(), node->data, node->data + node->length);
        out.nodes++;
      }
      // Links the popped node to itself, so it no longer points at queue neighbours when it is
      // freed.
      node->streamNext = node->streamPrev = node;
      bitBufferFree(node);
      if (last) break;
    }
  });
  // The feeder: the whole input, then the end of the stream.
  std::thread feeder([run] {
    if (!run) return;
    stream_reader(1);
    demux_queue_push(marker(BB_END_OF_STREAM));
  });
  // If the probe picked another demuxer, this and the feeder do nothing, but the marker below is
  // still pushed; without it the codec thread would wait forever in join.
  if (run) demux_mpeg.demux(nullptr);
  vcodecStreamPush(marker(BB_END_OF_STREAM));
  codec.join();
  feeder.join();
  demux_raise_deferred();  // as the player does once the feed has played

  // Taken before the tracks are freed below.
  if (track_t* t = demux_track(0); t && (t->flags & TRACK_IN_USE)) out.format = t->format;
  demux_finish_tracks();
  demux_queue_drain();
  demux_free_tracks();
  reader_stop();
  demuxRelease();
  vcAccepting = 0;
  queueDestroy(&videoStreamQueue);
  bitBufferPoolTeardown();
  reader_install(nullptr);
  out.errors = kit_test::asserts();
  return out;
}

mpeg_run_t guarded(const std::string* path) {
  auto done = std::async(std::launch::async, [path] { return runOnce(path); });
  // A hung run cannot be abandoned by returning, since the future's destructor would wait for it;
  // ending the process is the way out.
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "the MPEG demultiplexer hung\n");
    fflush(stderr);
    std::_Exit(3);
  }
  return done.get();
}

}  // namespace

mpeg_run_t run_mpeg_file(const std::string& path) { return guarded(&path); }

mpeg_run_t run_mpeg_bytes(const std::vector<uint8_t>& bytes) {
  memoryBytes = bytes;
  return guarded(nullptr);
}

std::vector<uint8_t> read_bytes(const std::string& path) { return kit_test::read_bytes(path); }

std::string mpeg_data(const std::string& name) { return std::string(KIT_DATA) + "/mpegdemux/" + name; }

int count_start_codes(const std::vector<uint8_t>& bytes, uint8_t code) {
  int n = 0;
  for (size_t i = 0; i + 3 < bytes.size(); i++)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) n++;
  return n;
}
