/*
 * Steps from chunk header to chunk header of a WAVE or AIFF file, keeping its progress in
 * ChunkWalk so that the file can arrive in blocks. After More, the caller supplies a block
 * reaching further from walk.next and calls again with the same state.
 */
#include "formats/chunks.h"

#include <algorithm>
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
uint32_t aiff_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

bool wave_form(const uint8_t* head, size_t length) {
  return length >= kWaveFormBytes && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
         std::memcmp(head + 8, "WAVE", 4) == 0;
}

ChunkWalkStatus chunk_walk(ChunkWalk& walk, const uint8_t* block, uint64_t at, size_t length) {
  const bool wave = walk.form == ChunkForm::Wave;
  const char* formatId = wave ? "fmt " : "COMM";
  const char* soundId = wave ? "data" : "SSND";
  for (;;) {
    // The order matters with unsigned offsets: each test keeps the next subtraction from wrapping.
    // With at 0, length 4096 and next 4090, only 6 bytes remain, so the answer is More.
    if (walk.next < at || walk.next - at > length || length - (walk.next - at) < kRiffHeaderBytes)
      return ChunkWalkStatus::More;
    const uint8_t* h = block + (walk.next - at);
    if (!printable_id(h)) return ChunkWalkStatus::Damaged;
    const uint32_t size = wave ? riff_le32(h + 4) : aiff_be32(h + 4);
    const uint64_t body = walk.next + kRiffHeaderBytes;
    const size_t inBlock = length - (walk.next - at) - kRiffHeaderBytes;
    const uint8_t* b = h + kRiffHeaderBytes;
    // Zero can mean "not met" because a body starts at offset 20 at the earliest.
    if (std::memcmp(h, formatId, 4) == 0 && walk.fmtAt == 0) {
      // The first wins (a second one is no format of the samples).
      if (inBlock < std::min(size, kChunkFormatKeep)) return ChunkWalkStatus::More;
      walk.fmtAt = body;
      walk.fmtSize = size;
    } else if (std::memcmp(h, soundId, 4) == 0 && walk.dataAt == 0) {
      if (wave) {
        walk.dataAt = body;
        // ds64Data still means "to the end" unless a "ds64" chunk was met earlier in the walk.
        walk.dataSize = size == 0xFFFFFFFFu ? walk.ds64Data : size == 0 ? kWaveDataToEnd : size;
      } else {
        // SSND: the offset of the first sample frame and a block size
        // (alignment only), then the samples.
        if (inBlock < 8 && size >= 8) return ChunkWalkStatus::More;
        // Size 100 with a stored offset of 4 skips 12 bytes and leaves 88; a stored 200 gives 208,
        // past the end, so skip is held to 100 and no samples remain.
        const uint64_t offset = size >= 8 ? 8 + static_cast<uint64_t>(aiff_be32(b)) : size;
        walk.soundOffsetPast = offset > size;
        const uint64_t skip = std::min<uint64_t>(offset, size);
        walk.dataAt = body + skip;
        walk.dataSize = size - skip;
      }
      // Sound running to the end of the file leaves no later header to walk to.
      if (walk.fmtAt || walk.dataSize == kWaveDataToEnd) return ChunkWalkStatus::Data;
      // The format comes after the samples: the walk goes on past them.
      walk.next = walk.dataAt + walk.dataSize + (size & 1);
      continue;
    } else if (wave && std::memcmp(h, "ds64", 4) == 0 && size >= 24 && inBlock >= 24) {
      // The RIFF size, then the data size.
      walk.ds64Data = le64(b + 8);
    } else if (wave && std::memcmp(h, "fact", 4) == 0 && size >= 4 && inBlock >= 4) {
      walk.factSamples = riff_le32(b);
    }
    // Odd bodies carry a pad byte: body 20 with size 5 puts the next header at 26.
    walk.next = body + size + (size & 1);
    if (walk.fmtAt && walk.dataAt) return ChunkWalkStatus::Data;
  }
}

}  // namespace formats
