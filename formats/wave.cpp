/*
 * Recognises a WAVE file and steps through its chunk headers until the sample data is found. The
 * caller keeps the WaveWalk between calls and, on More, supplies a block that holds the header at
 * walk.next.
 */
#include "formats/wave.h"

#include <cstring>

#include "formats/riff.h"

namespace formats {

namespace {

bool printable_id(const uint8_t* id) {
  for (int i = 0; i < 4; i++)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

uint64_t le64(const uint8_t* p) { return riff_le32(p) | static_cast<uint64_t>(riff_le32(p + 4)) << 32; }

}  // namespace

bool wave_form(const uint8_t* head, size_t length) {
  return length >= kWaveFormBytes && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
         std::memcmp(head + 8, "WAVE", 4) == 0;
}

WaveWalkStatus wave_walk(WaveWalk& walk, const uint8_t* block, uint64_t at, size_t length) {
  for (;;) {
    // Testing next < at first keeps the unsigned subtractions from wrapping.
    if (walk.next < at || walk.next - at > length || length - (walk.next - at) < kRiffHeaderBytes)
      return WaveWalkStatus::More;
    const uint8_t* h = block + (walk.next - at);
    if (!printable_id(h)) return WaveWalkStatus::Damaged;
    const uint32_t size = riff_le32(h + 4);
    const uint64_t body = walk.next + kRiffHeaderBytes;
    const size_t inBlock = length - (walk.next - at) - kRiffHeaderBytes;
    if (std::memcmp(h, "ds64", 4) == 0 && size >= 24 && inBlock >= 24) {
      // The RIFF size, then the data size.
      walk.ds64Data = le64(h + kRiffHeaderBytes + 8);
    } else if (std::memcmp(h, "fmt ", 4) == 0) {
      walk.fmtAt = body;
      walk.fmtSize = size;
    } else if (std::memcmp(h, "data", 4) == 0) {
      walk.dataAt = body;
      // The ds64 size counts only if that chunk came earlier; otherwise ds64Data still means to
      // the end.
      walk.dataSize = size == 0xFFFFFFFFu ? walk.ds64Data : size == 0 ? kWaveDataToEnd : size;
      return WaveWalkStatus::Data;
    }
    // May land beyond the block, which the next pass answers with More. A 16-byte "fmt " at 12
    // leads to 36.
    walk.next = body + size + (size & 1);
  }
}

}  // namespace formats
