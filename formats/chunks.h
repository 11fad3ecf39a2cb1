// WAVE files (the RIFF form "WAVE", or RF64 with its 64-bit sizes in a
// "ds64" chunk) and AIFF / AIFF-C files (the form "FORM", big-endian
// sizes): the walk over the form's chunks to its format chunk ("fmt ",
// COMM) and its sound data ("data", SSND). Chunks of any size may stand
// before, between and after them (bext, iXML, JUNK, NAME, APPL, "ID3 "),
// in any order: the walk reads the file block by block, says where the next
// chunk header lies, keeps the first format chunk wherever it lies, and
// bounds the samples by the sound chunk's size (SSND's past its offset).
#pragma once
#include <cstddef>
#include <cstdint>

namespace formats {

constexpr uint64_t kWaveFormBytes = 12;  // "RIFF", the size, "WAVE"
// The size of a data chunk that runs to the end of the file: a writer that
// could not go back wrote 0 or 0xFFFFFFFF, or RF64 without "ds64".
constexpr uint64_t kWaveDataToEnd = UINT64_MAX;
// No "fact" chunk was met.
constexpr uint64_t kWaveNoFact = UINT64_MAX;
// The bytes of a format chunk a reader needs: WAVE_FORMAT_EXTENSIBLE's 40
// ("fmt "), AIFF-C's 22 (COMM). The walk takes a format chunk only from a
// block that holds this much of it (or all of a shorter one).
constexpr uint32_t kChunkFormatKeep = 40;

// "RIFF" or "RF64", then "WAVE".
bool wave_form(const uint8_t* head, size_t length);

enum class ChunkForm : uint8_t { Wave, Aiff, Aifc };

struct ChunkWalk {
  ChunkForm form;
  uint64_t next;         // file offset of the next chunk header
  uint64_t fmtAt;        // the first format chunk's data, 0 until met
  uint32_t fmtSize;      // its bytes
  uint64_t dataAt;       // the first sample, 0 until the sound chunk is met
  uint64_t dataSize;     // the bytes of samples
  uint64_t ds64Data;     // RF64: the data size "ds64" gives
  uint64_t factSamples;  // "fact": the samples of each channel, or kWaveNoFact
  bool soundOffsetPast;  // SSND's offset lies past the chunk's end (it holds no samples)
};
// Walks from the first chunk.
constexpr ChunkWalk kWaveWalkStart = {ChunkForm::Wave, kWaveFormBytes, 0,           0,    0,
                                      kWaveDataToEnd,  kWaveDataToEnd, kWaveNoFact, false};
constexpr ChunkWalk chunk_walk_start(ChunkForm form) {
  ChunkWalk w = kWaveWalkStart;
  w.form = form;
  return w;
}

enum class ChunkWalkStatus {
  // The sound chunk and the format chunk met (dataAt and fmtAt hold them;
  // data may come first), or a sound chunk that runs to the end of the
  // file with no format chunk before it (fmtAt 0).
  Data,
  More,     // the next chunk header, at `next`, is not in the block
  Damaged,  // an id of other than four printable characters: a size before it was wrong
};

// Walks the chunk headers that `block` (the file's bytes from offset `at`)
// holds, from walk.next on. The block may start anywhere at or before
// walk.next; one that starts past it answers More. A format chunk, and
// SSND's offset, are taken only from a block that holds them: short of
// that the walk stops at their header (More).
ChunkWalkStatus chunk_walk(ChunkWalk& walk, const uint8_t* block, uint64_t at, size_t length);

}  // namespace formats
