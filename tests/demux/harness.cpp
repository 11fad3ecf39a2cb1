/*
 * Drives a single record through a complete run and copies everything it indexed into plain values
 * that outlive the framework's state. Both entry points share runOnce, which sets up the registry,
 * input and reader, probes, runs the record, collects tracks and samples, then tears all of it
 * down. That state is global, so runs must not overlap. The file variant adds a time limit by
 * working on a second thread; the in-memory variant stays on the caller's.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "common/bitbuffer.h"
#include "memory_reader.h"
#include "reader/reader.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace {

// Runs rec over the file at path, or over memory_reader's bytes (path null).
demux_result_t runOnce(const demux_t& rec, const std::string* path) {
  demux_result_t out{};
  kit_test::reset_asserts();
  demuxInit();
  demux_bitstream_reset();
  demux_set_input(path ? path->c_str() : "input.bin");
  if (!path) {
    reader_install(&memory_reader::record);
  } else if (reader_start(path->c_str()) != 0) {
    out.errors = kit_test::asserts();
    return out;
  }
  bitBuffer_t* probe = nullptr;
  demux_read_chain(0, READER_BLOCK_SIZE, &probe);
  // A missing probe or an empty read scores 0; the score is only reported and does not stop the
  // run.
  out.score = probe && rec.probe ? rec.probe(probe->data, probe->length) : 0;
  if (probe) {  // free the whole chain
    bitBuffer_t* n = probe;
    do {
      bitBuffer_t* next = n->streamNext;
      bitBufferFree(n);
      n = next;
    } while (n != probe);
  }
  void* context = rec.contextSize ? calloc(1, rec.contextSize) : nullptr;
  rec.init(context);
  rec.demux(context);
  rec.close(context);
  free(context);
  demux_raise_deferred();

  for (int i = 0; i < DEMUX_TRACKS; i++) {
    track_t* t = demux_track(i);
    if (!(t->flags & TRACK_IN_USE)) continue;
    track_info_t info{t->streamId, t->format, {}, t->total, {}};
    if (t->codecData) info.codecData.assign(t->codecData, t->codecData + t->codecDataLength);
    uint32_t n = 0;
    // Stops at count as well as at a null link, so linked entries that were never filled are not
    // reported.
    for (sample_t* e = t->first; e && n < t->count; e = e->next, n++) {
      sample_info_t s{e->size, {}, false};
      uint32_t fragments = e->flags & SAMPLE_FRAGMENTS_MASK;
      if (fragments) {
        s.fragmented = true;
        for (uint32_t k = 0; k < fragments; k++) s.pieces.push_back({e->fragments[k].position, e->fragments[k].size});
      } else {
        s.pieces.push_back({e->position, e->size});
      }
      info.samples.push_back(s);
    }
    out.tracks.push_back(info);
  }
  // The tracks were copied above because the calls from here on release them.
  demux_queue_drain();
  demux_free_tracks();
  reader_stop();
  demuxRelease();
  bitBufferPoolTeardown();
  reader_install(nullptr);
  out.errors = kit_test::asserts();
  return out;
}

}  // namespace

demux_result_t run_demux(const demux_t& rec, const std::string& path) {
  auto done = std::async(std::launch::async, [&] { return runOnce(rec, &path); });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "%s hung on %s\n", rec.name, path.c_str());
    fflush(stderr);
    // Leaves at once: returning would destroy the future, whose destructor waits for the hung
    // thread.
    std::_Exit(3);
  }
  return done.get();
}

demux_result_t run_demux_bytes(const demux_t& rec, const uint8_t* bytes, size_t size) {
  memory_reader::bytes.assign(bytes, bytes + size);
  return runOnce(rec, nullptr);
}

std::vector<uint8_t> read_file(const std::string& path) { return kit_test::read_bytes(path); }

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::string data_path(const std::string& name) { return std::string(KIT_DATA) + "/demux/" + name; }

std::string fourcc_text(uint32_t fourcc) {
  std::string s;
  // Most significant byte first, so 0x61766331 gives "avc1".
  for (int i = 3; i >= 0; i--) s += (char)(fourcc >> (8 * i));
  return s;
}
