// WAVE files (the RIFF form "WAVE", or RF64 with its 64-bit sizes in a
// "ds64" chunk): the walk over the form's chunks to "fmt " and "data".
// Chunks of any size may stand between them (bext, iXML, JUNK, a
// recorder's own) and others may follow the data (LIST, "id3 ", levl): the
// walk reads the file block by block and says where the next chunk header
// lies, and the data chunk's size bounds the samples.
#pragma once
#include <cstddef>
#include <cstdint>

namespace formats {

constexpr uint64_t kWaveFormBytes = 12;  // "RIFF", the size, "WAVE"
// The size of a data chunk that runs to the end of the file: a writer that
// could not go back wrote 0 or 0xFFFFFFFF, or RF64 without "ds64".
constexpr uint64_t kWaveDataToEnd = UINT64_MAX;

// "RIFF" or "RF64", then "WAVE".
bool wave_form(const uint8_t* head, size_t length);

struct WaveWalk {
  uint64_t next;   // file offset of the next chunk header
  uint64_t fmtAt;  // the "fmt " chunk's data, 0 until met
  uint32_t fmtSize;
  uint64_t dataAt;    // the "data" chunk's data, 0 until met
  uint64_t dataSize;  // its bytes
  uint64_t ds64Data;  // RF64: the data size "ds64" gives
};
// A walk from the first chunk.
constexpr WaveWalk kWaveWalkStart = {kWaveFormBytes, 0, 0, 0, kWaveDataToEnd, kWaveDataToEnd};

enum class WaveWalkStatus {
  Data,     // "data" met: dataAt and dataSize hold it
  More,     // the next chunk header, at `next`, is not in the block
  Damaged,  // an id of other than four printable characters: a size before it was wrong
};

// Walks the chunk headers that `block` (the file's bytes from offset `at`)
// holds, from walk.next on. The block may start anywhere at or before
// walk.next; one that starts past it answers More.
WaveWalkStatus wave_walk(WaveWalk& walk, const uint8_t* block, uint64_t at, size_t length);

}  // namespace formats
