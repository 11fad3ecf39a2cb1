// Runs the MPEG stream demultiplexer as the player does: the framework's
// probe, the feeder pushing the whole input through the demux stream queue,
// and the demultiplexer on its own thread; collects every byte it hands to
// the codec's stream queue, in order, and the error kinds raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/demux.h"

struct mpeg_run_t {
  const demux_t* chosen;         // the record the framework's probe picked
  uint32_t kind;                 // mpegStreamKind after the probe
  track_format_t format;         // of track 0
  std::vector<uint8_t> payload;  // the bytes handed to the codec
  uint32_t nodes;                // nodes they came in
  std::vector<int> errors;
};

// The input is a file (through the "file" reader) or bytes in memory.
mpeg_run_t run_mpeg_file(const std::string& path);
mpeg_run_t run_mpeg_bytes(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> read_bytes(const std::string& path);
// A committed file of tests/data/mpegdemux.
std::string mpeg_data(const std::string& name);
// Start codes 00 00 01 <code> in a byte string.
int count_start_codes(const std::vector<uint8_t>& bytes, uint8_t code);
