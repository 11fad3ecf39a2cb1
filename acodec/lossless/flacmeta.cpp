#include "acodec/lossless/flacmeta.h"

#include <algorithm>
#include <cstring>

namespace lossless {

namespace {

enum Phase { kMarker, kId3, kBlockHeader, kBody, kFrames };

constexpr int kStreamInfo = 0;
constexpr int kPadding = 1;
constexpr int kCueSheet = 5;
// A cue sheet of 100 tracks of 99 indexes is about 120 KB; a larger one is
// not a cue sheet the front end could use, and is skipped.
constexpr uint32_t kMaxKeptCueSheet = 256 * 1024;
constexpr uint32_t kMaxLeadingBytes = 65536;

// Fills `skip->head` up to `want` bytes; the bytes taken.
size_t take_head(FlacMetadataSkip* skip, const BYTE* in, size_t length, int want) {
  const size_t n = std::min(length, static_cast<size_t>(want - skip->headFill));
  memcpy(skip->head + skip->headFill, in, n);
  skip->headFill += static_cast<int>(n);
  return n;
}

void start_body(FlacMetadataSkip* skip, uint32_t length, bool keep, int next) {
  skip->left = length;
  skip->keep = keep;
  skip->next = next;
  skip->phase = length ? kBody : next;
  skip->headFill = 0;
}

}  // namespace

void flac_skip_reset(FlacMetadataSkip* skip) {
  memset(skip, 0, sizeof *skip);
  skip->phase = kMarker;
}

bool flac_skip_done(const FlacMetadataSkip* skip) { return skip->phase == kFrames; }

size_t flac_skip_filter(FlacMetadataSkip* skip, const BYTE* in, size_t length, BYTE* out) {
  size_t written = 0;
  while (length > 0) {
    size_t used = 0;
    switch (skip->phase) {
      case kMarker:
        // Bytes that begin no marker, tag or frame (what a tag's padding
        // left before the stream) are dropped, up to a bound.
        if (skip->headFill == 0 && in[0] != 'f' && in[0] != 'I' && in[0] != 0xFF && skip->dropped < kMaxLeadingBytes) {
          used = 1;
          skip->dropped++;
          break;
        }
        used = take_head(skip, in, length, 4);
        if (skip->headFill < 3 || (skip->headFill == 3 && memcmp(skip->head, "ID3", 3) != 0)) break;
        if (memcmp(skip->head, "ID3", 3) == 0) {
          skip->phase = kId3;  // the tag's header is being read
        } else if (skip->headFill == 4) {
          memcpy(out + written, skip->head, 4);
          written += 4;
          skip->headFill = 0;
          // Without the marker the data starts at a frame (a restart).
          skip->phase = memcmp(skip->head, "fLaC", 4) == 0 ? kBlockHeader : kFrames;
        }
        break;
      case kId3: {
        used = take_head(skip, in, length, 10);
        if (skip->headFill < 10) break;
        const BYTE* h = skip->head;
        uint32_t size = (h[6] & 0x7Fu) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 | (h[9] & 0x7Fu);
        if (h[5] & 0x10) size += 10;  // footer
        start_body(skip, size, false, kMarker);
        break;
      }
      case kBlockHeader: {
        used = take_head(skip, in, length, 4);
        if (skip->headFill < 4) break;
        const BYTE* h = skip->head;
        const bool last = h[0] & 0x80;
        const int type = h[0] & 0x7F;
        const uint32_t size = static_cast<uint32_t>(h[1]) << 16 | h[2] << 8 | h[3];
        const bool keep = type == kStreamInfo || (type == kCueSheet && size <= kMaxKeptCueSheet);
        if (keep) {
          memcpy(out + written, h, 4);
        } else {
          const BYTE empty[4] = {static_cast<BYTE>((last ? 0x80 : 0) | kPadding), 0, 0, 0};
          memcpy(out + written, empty, 4);
        }
        written += 4;
        start_body(skip, size, keep, last ? kFrames : kBlockHeader);
        break;
      }
      case kBody:
        used = std::min<size_t>(length, skip->left);
        if (skip->keep) {
          memcpy(out + written, in, used);
          written += used;
        }
        skip->left -= static_cast<uint32_t>(used);
        if (skip->left == 0) skip->phase = skip->next;
        break;
      default:  // kFrames
        memcpy(out + written, in, length);
        written += length;
        used = length;
        break;
    }
    in += used;
    length -= used;
  }
  return written;
}

uint32_t flac_frame_bound(uint32_t maxFrame, uint32_t maxBlock, uint32_t channels, uint32_t bits) {
  if (maxFrame) return maxFrame;
  // A block size of 0 is none a stream may name: the largest then.
  const uint64_t samples = maxBlock ? maxBlock : 65535;
  return static_cast<uint32_t>((samples * channels * (bits + 1) + 7) / 8) + 1024;
}

uint32_t flac_frame_bound(const BYTE* si) {
  return flac_frame_bound(static_cast<uint32_t>(si[7]) << 16 | si[8] << 8 | si[9],
                          static_cast<uint32_t>(si[2]) << 8 | si[3], (si[12] >> 1 & 7u) + 1,
                          ((si[12] & 1u) << 4 | si[13] >> 4) + 1);
}

}  // namespace lossless
