// A track's zlib-compressed frames (ContentCompAlgo 0): inflated one at a
// time, within what a frame of the track may hold.
#include <zlib.h>

#include <algorithm>

#include "matroska.h"

namespace mkv {

bool trackInflated(const TrackInfo* t) { return (t->Flags & TRACK_COMPRESSED) && t->CompMethod == 0; }

uint32_t inflatedFrameLimit(const TrackInfo* t) {
  // A frame of sound is far below 1 MB; a picture below four bytes a pixel
  // (with 4 MB for tracks that give no size).
  constexpr uint64_t kAudio = 1u << 20, kVideoLeast = 4u << 20, kVideoMost = 64u << 20;
  if (t->Type != TRACK_VIDEO) return static_cast<uint32_t>(kAudio);
  const uint64_t pixels = static_cast<uint64_t>(t->Video.PixelWidth) * t->Video.PixelHeight;
  return static_cast<uint32_t>(std::clamp<uint64_t>(pixels * 4, kVideoLeast, kVideoMost));
}

InflateStatus inflateFrame(const uint8_t* in, uint32_t size, uint32_t limit, std::vector<uint8_t>* out) {
  out->clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return InflateStatus::kDamaged;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = size;
  int r = Z_OK;
  while (r == Z_OK) {
    if (out->size() >= limit) {
      // One byte past the limit tells a frame that fits from one that does not.
      uint8_t probe;
      z.next_out = &probe;
      z.avail_out = 1;
      r = inflate(&z, Z_NO_FLUSH);
      inflateEnd(&z);
      return z.avail_out == 0    ? InflateStatus::kTooLarge
             : r == Z_STREAM_END ? InflateStatus::kOk
                                 : InflateStatus::kDamaged;
    }
    const size_t have = out->size();
    const size_t grow = std::min<size_t>(std::max<size_t>(have, 65536), limit - have);
    out->resize(have + grow);
    z.next_out = out->data() + have;
    z.avail_out = static_cast<uInt>(grow);
    r = inflate(&z, Z_NO_FLUSH);
    out->resize(out->size() - z.avail_out);
  }
  inflateEnd(&z);
  return r == Z_STREAM_END ? InflateStatus::kOk : InflateStatus::kDamaged;
}

}  // namespace mkv
