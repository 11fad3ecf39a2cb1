// Fuzz target of the AVI header and index readers: the input walked as
// RIFF chunks (lists entered), each 'avih', 'strh', 'strf', 'idx1', 'indx'
// and 'ix##' read with the shared readers. A reader never touches bytes
// past the chunk, and says a chunk is short exactly when it is.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/avi.h"

namespace {

using namespace formats;

void chunk(uint32_t id, const uint8_t* p, size_t n) {
  // A copy of just the chunk, so that a read past it is a read past the
  // allocation (which the sanitizers see).
  const std::vector<uint8_t> data(p, p + n);
  const uint8_t* d = data.empty() ? nullptr : data.data();
  if (id == kAviAvih) {
    AviMainHeader h;
    if ((avi_main_header(d, n, &h) == kAviOk) != (n >= kAviMainHeaderBytes)) __builtin_trap();
  } else if (id == kAviStrh) {
    AviStreamHeader h;
    if ((avi_stream_header(d, n, &h) == kAviOk) != (n >= kAviStreamHeaderBytes)) __builtin_trap();
  } else if (id == kAviStrf) {
    AviBitmapInfo b;
    AviWaveFormat w;
    if ((avi_bitmap_info(d, n, &b) == kAviOk) != (n >= kAviBitmapInfoBytes)) __builtin_trap();
    if ((avi_wave_format(d, n, &w) == kAviOk) != (n >= kAviWaveFormatBytes)) __builtin_trap();
    if (n <= 16 && w.cb_size) __builtin_trap();  // no byte of cbSize in the chunk
  } else if (id == kAviIdx1) {
    for (size_t at = 0; at + kAviOldIndexEntryBytes <= n; at += kAviOldIndexEntryBytes) {
      const int s = avi_chunk_stream(avi_old_index_entry(d + at).chunk_id);
      if (s < -1 || s > 99) __builtin_trap();
    }
  } else if (id == kAviIndx || (id & 0xFFFF) == ('i' | 'x' << 8)) {
    AviIndexHeader h;
    if (avi_index_header(d, n, &h) != kAviOk) return;
    const size_t entry = h.type == kAviIndexOfIndexes ? kAviSuperIndexEntryBytes : kAviStdIndexEntryBytes;
    size_t count = (n - kAviIndexHeaderBytes) / entry;
    if (h.entries_in_use < count) count = h.entries_in_use;
    for (size_t i = 0; i < count; i++) {
      const uint8_t* e = d + kAviIndexHeaderBytes + i * entry;
      if (h.type == kAviIndexOfIndexes) {
        avi_super_index_entry(e);
      } else if (avi_std_index_entry(e).size & kAviStdIndexDelta) {
        __builtin_trap();
      }
    }
  }
}

// The chunks of [p, p + n); lists are entered.
void walk(const uint8_t* p, size_t n, int depth) {
  size_t at = 0;
  while (n - at >= kRiffHeaderBytes) {
    const RiffChunkHeader h = riff_chunk_header(p + at);
    const size_t data = at + kRiffHeaderBytes;
    const size_t size = h.size < n - data ? h.size : n - data;
    if ((h.id == kAviRiff || h.id == kAviList) && size >= 4 && depth < 8) walk(p + data + 4, size - 4, depth + 1);
    else chunk(h.id, p + data, size);
    at = static_cast<size_t>(riff_next_chunk(data, static_cast<uint32_t>(size), n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  walk(data, size, 0);
  return 0;
}
