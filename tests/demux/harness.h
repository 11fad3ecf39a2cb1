// Runs one demultiplexer record over a file through the real read cache and
// "file" reader, as the player's demux thread does (probe, init, demux,
// close), and collects what it hands on: tracks, FOURCC, size, codec data,
// and each sample's size and file ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/demux.h"

struct range_t {
  uint32_t position, size;
};

struct sample_info_t {
  uint32_t size;
  std::vector<range_t> pieces;  // one for a plain sample; the fragments otherwise
  bool fragmented;
};

struct track_info_t {
  uint32_t streamId;
  track_format_t format;
  std::vector<uint8_t> codecData;
  uint32_t total;
  std::vector<sample_info_t> samples;
};

struct demux_result_t {
  int score;  // the record's probe of the file's first stretch
  std::vector<track_info_t> tracks;
  std::vector<int> errors;  // error kinds raised, in order
};

// Runs rec over the file at path; ends the test program if the run hangs.
demux_result_t run_demux(const demux_t& rec, const std::string& path);

// Runs rec over bytes in memory, on this thread (a fuzz target's time-out
// guards it).
demux_result_t run_demux_bytes(const demux_t& rec, const uint8_t* bytes, size_t size);

// A file of the test data folder read whole, and one written for a test.
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string data_path(const std::string& name);

std::string fourcc_text(uint32_t fourcc);
