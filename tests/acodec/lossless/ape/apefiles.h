// Files, references and CRCs of the APE tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/files.h"

namespace apetest {

// Finds and reads the test data and gives the tests their expected values: a CRC-32 worked bit by
// bit, parsed reference lines and 24-bit PCM cut to 16 bits.
inline std::string data_path(const std::string& name) { return std::string(KIT_DATA) + "/ape/" + name; }

inline std::vector<uint8_t> read_file(const std::string& path) { return kit_test::read_bytes(path); }

// zlib's CRC-32, as the fixture script writes it.
inline uint32_t crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFu;
}

struct Reference {
  std::string format;
  uint32_t crc;
  size_t bytes;
};

inline std::vector<Reference> read_references(const std::string& path) {
  std::vector<Reference> refs;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Reference r;
    s >> r.format >> std::hex >> r.crc >> std::dec >> r.bytes;
    // A blank or malformed line fails the extraction and is dropped; a file that can't be opened
    // gives an empty list.
    if (s) refs.push_back(r);
  }
  return refs;
}

// The top 16 bits of 24-bit little-endian samples.
inline std::vector<uint8_t> top16(const std::vector<uint8_t>& s24) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 3 <= s24.size(); i += 3) {
    out.push_back(s24[i + 1]);
    out.push_back(s24[i + 2]);
  }
  return out;
}

}  // namespace apetest
