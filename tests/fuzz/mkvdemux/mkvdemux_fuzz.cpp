// Fuzz target of the Matroska demultiplexer filter's parser: open the
// input, read every frame (inflating those of zlib tracks, as the filter
// does), seek into the middle (building the scanned index when there are
// no cues) and back to the start, read again, close. The input ends the
// parser's reads like the end of a file.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/filters/mkvdemux/memstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mkvtest::MemStream stream(std::vector<uint8_t>(data, data + size));
  char error[256];
  mkv::MatroskaFile* mf = mkv::matroskaOpen(&stream.io, error);
  if (!mf) return 0;
  unsigned track, bytes, flags;
  uint64_t start, end, position;
  std::vector<uint8_t> inflated;
  auto drain = [&] {
    for (int n = 0; n < 100000 && mkv::matroskaReadFrame(mf, &track, &start, &end, &position, &bytes, &flags) == 0;
         n++) {
      if (position + bytes < position) __builtin_trap();  // a frame never wraps the file
      const mkv::TrackInfo* t = mkv::matroskaTrackInfo(mf, track);
      if (!mkv::trackInflated(t) || position >= size) continue;
      // What the input holds of the frame; the limit kept small to stay fast.
      const uint32_t have = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - position));
      const uint32_t limit = std::min<uint32_t>(mkv::inflatedFrameLimit(t), 1u << 16);
      if (mkv::inflateFrame(data + position, have, limit, &inflated) == mkv::InflateStatus::kOk &&
          inflated.size() > limit)
        __builtin_trap();
    }
  };
  mkv::setTrackMask(mf, 0);
  drain();
  mkv::matroskaSeek(mf, static_cast<uint64_t>(mkv::matroskaDuration(mf)) / 2 + 1, 1);
  drain();
  mkv::setTrackMask(mf, 1);
  mkv::matroskaSeek(mf, 0, 1);
  drain();
  mkv::matroskaClose(mf);
  return 0;
}
