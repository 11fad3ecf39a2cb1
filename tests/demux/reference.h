// The committed container files with what ffprobe listed for each
// (<file>.ref, made by make-demux.sh), and how a demultiplexer's output
// relates to that listing.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

struct reference_t {
  std::string fourcc;
  std::vector<uint8_t> extradata;
  std::vector<range_t> packets;  // ffprobe's pos and size, in file order
};

reference_t read_reference(const std::string& path);

// How a sample's position relates to ffprobe's pos for the container.
enum where_t {
  AT_POS,       // the same offset (AVI chunk data, MP4 sample)
  AFTER_BLOCK,  // ffprobe gives the Matroska block header: frames start 4 bytes later
  IN_PACKET,    // ffprobe gives the ASF data packet where the object starts
};

struct case_t {
  const char* file;
  const demux_t* rec;
  const char* fourcc;  // what the demultiplexer reports
  where_t where;
  uint32_t packetSize;  // ASF
  bool inBand;          // the container stores no codec data: it travels in the stream
};
inline void PrintTo(const case_t& c, std::ostream* os) { *os << c.file; }

extern const std::vector<case_t> reference_cases;

// Checks a sample's first file position against ffprobe's pos (gtest expectations).
void expect_position(const case_t& c, uint32_t position, uint32_t ffprobePos);
// The codec data that the container itself stores (ffprobe also shows the
// in-band MPEG-1/2 sequence header as extradata).
std::vector<uint8_t> stored_codec_data(const case_t& c, const reference_t& ref);
// A test name from a file name.
std::string case_name(const std::string& file);
