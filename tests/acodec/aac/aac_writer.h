// Writers of AAC fixtures that no encoder here makes: error-resilient raw
// units rewritten from LC and LTP ADTS streams, and frames coded from chosen
// spectra for low-delay (512 and 480 lines) and 960-line streams. Streams go
// to a units file (the AudioSpecificConfig, then each access unit, each with
// a 16-bit big-endian length) and to a Matroska copy for ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aacw {

using bytes = std::vector<uint8_t>;

struct stream {
  bytes asc;
  std::vector<bytes> units;
  int rate = 0;
  int channels = 0;
  int frame_length = 0;
  std::vector<int16_t> reference;  // synthesised LD streams: the standard's decoding in double precision
};

class bit_writer {
 public:
  void put(uint32_t value, int bits);
  void align();
  size_t bit_count() const { return count_; }
  const bytes& data() const { return data_; }

 private:
  bytes data_;
  size_t count_ = 0;
};

// The 2-byte AudioSpecificConfig: object type, rate index, channel
// configuration, frameLengthFlag, no core coder, no extension (epConfig past
// the end reads as 0).
bytes short_asc(int object_type, int sf_index, int channels, int frame_length_flag);

// Rewrites an ADTS stream of single-element, TNS-free frames (LC or LTP) into
// ER LC (17) or ER LTP (19) raw units. Fails with a message on any other
// frame.
bool rewrite_to_er(const bytes& adts, stream* out, std::string* error);

// Frames coded from chosen spectra: object type 23 (ER LD, frame_length 512
// or 480), 2 (LC with 960-line frames) or 4 (LTP, 1024 lines, as ADTS frames
// carrying long-term prediction data); mono, 48000 Hz. LD streams come
// with their decoding by the standard's formulas in double precision
// (dequantisation, inverse MDCT with its 2/N, sine or low-overlap window).
stream synthesise(int object_type, int frame_length, int frames);

bytes units_file(const stream& s);
bool read_units_file(const bytes& file, stream* out);
bytes matroska(const stream& s);

}  // namespace aacw
