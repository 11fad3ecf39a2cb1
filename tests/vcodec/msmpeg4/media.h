// Test media helpers: files, the video chunks of an AVI, a minimal AVI
// writer, picture start codes of a raw H.263 stream, and bit access for
// reading headers and patching fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace msm_test {

using bytes_t = std::vector<uint8_t>;

bytes_t read_file(const std::string& path);
void write_file(const std::string& path, const bytes_t& bytes);
std::string data_path(const std::string& name);  // tests/data/msmpeg4/<name>

// The '00dc'/'00db' chunks of the first 'movi' list, in file order, and the
// offset of each chunk's data.
struct chunk_t {
  size_t offset;
  bytes_t bytes;
};
std::vector<chunk_t> avi_frames(const bytes_t& avi);
// Byte offset of the main header's dwWidth (dwHeight follows).
size_t avi_width_offset(const bytes_t& avi);

// A minimal AVI of one video stream (hdrl, movi, idx1).
bytes_t make_avi(const char fourcc[4], uint32_t width, uint32_t height, const std::vector<bytes_t>& frames);

// Offsets of the picture start codes (0x000020 in 22 bits at a byte
// boundary) of a raw H.263 stream.
std::vector<size_t> psc_offsets(const bytes_t& raw);

// MSB-first bits of a byte string; bits past the end read as 0.
struct bits_t {
  const bytes_t& b;
  size_t at = 0;  // bit position
  explicit bits_t(const bytes_t& bytes, size_t bitPos = 0) : b(bytes), at(bitPos) {}
  uint32_t get(int n);
};
void set_bit(bytes_t& b, size_t bitPos, int value);

// An MSB-first bit writer.
struct bitwriter_t {
  bytes_t out;
  int used = 0;  // bits used in the last byte
  void put(uint32_t value, int n);
  void bytes(const bytes_t& more);  // whole bytes after aligning
};

}  // namespace msm_test
