// Fuzz target of the RIFF chunk reading: the chunks of the input walked as
// a list is walked, entering RIFF and LIST chunks. Each step moves forward
// and stays within its parent. Then the WAVE or AIFF walk to the format and
// sound chunks over the input in blocks of a size the form size's first
// byte gives: each step moves forward, and a format chunk is taken only
// from a block that holds it.
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "formats/riff.h"
#include "formats/chunks.h"

namespace {

uint32_t fourcc(const char* s) { return formats::riff_le32(reinterpret_cast<const uint8_t*>(s)); }

void walk(const std::vector<uint8_t>& in, uint64_t start, uint64_t end, int depth) {
  uint64_t pos = start;
  while (end - pos >= formats::kRiffHeaderBytes) {
    const formats::RiffChunkHeader c = formats::riff_chunk_header(in.data() + pos);
    const uint64_t data = pos + formats::kRiffHeaderBytes;
    const uint64_t data_end = c.size <= end - data ? data + c.size : end;
    if (depth < 8 && (c.id == fourcc("RIFF") || c.id == fourcc("LIST")) && data_end - data >= 4)
      walk(in, data + 4, data_end, depth + 1);
    const uint64_t next = formats::riff_next_chunk(data, c.size, end);
    if (next <= pos || next > end) __builtin_trap();
    pos = next;
  }
}

void wave(const std::vector<uint8_t>& in) {
  formats::ChunkWalk w = formats::kWaveWalkStart;
  if (in.size() >= 12 && in[0] == 'F' && in[1] == 'O' && in[2] == 'R' && in[3] == 'M')
    w = formats::chunk_walk_start(in[11] == 'C' ? formats::ChunkForm::Aifc : formats::ChunkForm::Aiff);
  else if (in.empty() || !formats::wave_form(in.data(), in.size())) return;
  const size_t block = 8 + in[4] * 4u;  // the form size's first byte
  for (uint64_t at = 0; at < in.size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, in.size() - at));
    const uint64_t before = w.next, fmtBefore = w.fmtAt;
    const formats::ChunkWalkStatus s = formats::chunk_walk(w, in.data() + at, at, n);
    if (s == formats::ChunkWalkStatus::Damaged) return;
    // A format chunk is taken from a block that holds its first bytes.
    if (!fmtBefore && w.fmtAt &&
        (w.fmtAt < at + 8 || w.fmtAt + std::min(w.fmtSize, formats::kChunkFormatKeep) > at + n))
      __builtin_trap();
    if (s == formats::ChunkWalkStatus::Data) {
      if (w.dataAt < 20 || (w.fmtAt == 0 && w.dataSize != formats::kWaveDataToEnd)) __builtin_trap();
      return;
    }
    if (w.next < before) __builtin_trap();
    at = std::max<uint64_t>(w.next, at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  walk(in, 0, in.size(), 0);
  wave(in);
  return 0;
}
