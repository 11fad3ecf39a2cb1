// The content encodings of a track's frames: which the filter undoes
// (header stripping, zlib), the sentence for the others, and the inflating
// of a zlib frame within a bound.
#include <zlib.h>

#include <algorithm>
#include <cwchar>

#include "filters/mkvdemux/filter.h"

namespace mkv {

bool EncodingRefusal(const TrackInfo* t, WCHAR* sentence, size_t length) {
  const int n = static_cast<int>(t->Number);
  if (t->Flags & TRACK_ENCRYPTED) {
    swprintf(sentence, length, L"Matroska track %d is encrypted: encrypted tracks are not played", n);
    return true;
  }
  if (!(t->Flags & TRACK_COMPRESSED) || t->CompMethod == 0 || t->CompMethod == 3) return false;
  if (t->CompMethod == COMP_CHAINED) {
    swprintf(sentence, length,
             L"Matroska track %d: its frames went through several content encodings, which are not undone", n);
    return true;
  }
  const WCHAR* name = t->CompMethod == 1 ? L"bzlib" : t->CompMethod == 2 ? L"lzo" : L"an unknown method";
  swprintf(sentence, length,
           L"Matroska track %d is compressed with %ls (ContentCompAlgo %u): only zlib and header stripping are "
           L"undone",
           n, name, static_cast<unsigned>(t->CompMethod));
  return true;
}

bool Inflated(const TrackInfo* t) { return (t->Flags & TRACK_COMPRESSED) && t->CompMethod == 0; }

uint32_t InflatedFrameLimit(const TrackInfo* t) {
  // A frame of sound is far below 1 MB; a picture below four bytes a pixel
  // (with 4 MB for tracks that give no size).
  constexpr uint64_t kAudio = 1u << 20, kVideoLeast = 4u << 20, kVideoMost = 64u << 20;
  if (t->Type != TRACK_VIDEO) return static_cast<uint32_t>(kAudio);
  const uint64_t pixels = static_cast<uint64_t>(t->Video.PixelWidth) * t->Video.PixelHeight;
  return static_cast<uint32_t>(std::clamp<uint64_t>(pixels * 4, kVideoLeast, kVideoMost));
}

InflateStatus InflateFrame(const uint8_t* in, uint32_t size, uint32_t limit, std::vector<uint8_t>* out) {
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
