// A small Matroska writer for fixtures no common muxer makes: blocks with
// each kind of lacing, unusual sizes and damaged lace headers. It knows
// where every frame lands in the file, so tests compare against exact
// positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkvw {

using bytes = std::vector<uint8_t>;

inline void append(bytes& to, const bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

inline bytes id(uint32_t v) {
  bytes b;
  for (int s = 24; s >= 0; s -= 8)
    if ((v >> s) || !b.empty()) b.push_back((uint8_t)(v >> s));
  return b;
}

// A size in length bytes (0: the shortest that holds it).
inline bytes vint(uint64_t v, int length = 0) {
  if (!length)
    for (length = 1; length < 8 && v >= (1ull << (7 * length)) - 1; length++) {
    }
  bytes b((size_t)length);
  for (int i = length - 1; i >= 0; i--, v >>= 8) b[(size_t)i] = (uint8_t)v;
  b[0] |= (uint8_t)(0x80 >> (length - 1));
  return b;
}

// An unknown size: all value bits set.
inline bytes unknownSize() { return {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }

inline bytes element(uint32_t elementId, const bytes& data, int sizeLength = 0) {
  bytes b = id(elementId);
  append(b, vint(data.size(), sizeLength));
  append(b, data);
  return b;
}

inline bytes unum(uint32_t elementId, uint64_t v) {
  bytes d;
  do {
    d.insert(d.begin(), (uint8_t)v);
    v >>= 8;
  } while (v);
  return element(elementId, d);
}

inline bytes str(uint32_t elementId, const std::string& s) { return element(elementId, bytes(s.begin(), s.end())); }

inline bytes ebmlHeader(uint64_t readVersion = 2) {
  bytes d;
  append(d, unum(0x4286, 1));  // EBMLVersion
  append(d, unum(0x42F7, 1));  // EBMLReadVersion
  append(d, unum(0x42F2, 4));  // EBMLMaxIDLength
  append(d, unum(0x42F3, 8));  // EBMLMaxSizeLength
  append(d, str(0x4282, "matroska"));
  append(d, unum(0x4287, 4));
  append(d, unum(0x4285, readVersion));
  return element(0x1A45DFA3, d);
}

// A video TrackEntry with its CodecPrivate after Video, as common writers
// place it, and an audio TrackEntry.
inline bytes videoTrack(uint64_t number, const std::string& codecId, const bytes& codecPrivate) {
  bytes video;
  append(video, unum(0xB0, 176));
  append(video, unum(0xBA, 144));
  append(video, element(0x55B0, unum(0x55B9, 1)));  // Colour: stepped over
  bytes d;
  append(d, unum(0xD7, number));
  append(d, unum(0x73C5, 1000 + number));
  append(d, unum(0x83, 1));
  append(d, str(0x86, codecId));
  append(d, element(0xE0, video));
  append(d, unum(0x56AA, 0));  // CodecDelay: stepped over
  if (!codecPrivate.empty()) append(d, element(0x63A2, codecPrivate));
  return element(0xAE, d);
}

inline bytes audioTrack(uint64_t number) {
  bytes d;
  append(d, unum(0xD7, number));
  append(d, unum(0x83, 2));
  append(d, str(0x86, "A_VORBIS"));
  append(d, element(0xE1, unum(0x9F, 2)));
  return element(0xAE, d);
}

enum lacing_t { NONE = 0, XIPH = 2, FIXED = 4, EBML = 6 };

struct frame_t {
  uint32_t position, size;
};

// Cluster contents; frames of the tracks the test watches are recorded
// with positions relative to the cluster's data.
struct cluster_t {
  bytes data;
  std::vector<frame_t> frames;

  // Block data: track number, timecode, flags, lace header, frames. With
  // badLaces the lace header claims more bytes than the block holds.
  static bytes blockData(uint64_t track, lacing_t lacing, const std::vector<uint32_t>& sizes, bool key,
                         size_t* framesAt, bool badLaces = false) {
    bytes b = vint(track);
    b.push_back(0);
    b.push_back(0);
    b.push_back((uint8_t)((key ? 0x80 : 0) | lacing));
    size_t n = sizes.size();
    if (lacing != NONE) b.push_back((uint8_t)(n - 1));
    if (lacing == XIPH) {
      for (size_t i = 0; i + 1 < n; i++) {
        uint32_t s = sizes[i] + (badLaces ? 100000 : 0);
        for (; s >= 255; s -= 255) b.push_back(255);
        b.push_back((uint8_t)s);
      }
    } else if (lacing == EBML && n > 1) {
      append(b, vint(sizes[0] + (badLaces ? 100000 : 0)));
      for (size_t i = 1; i + 1 < n; i++) {
        int64_t diff = (int64_t)sizes[i] - (int64_t)sizes[i - 1];
        int k = 1;
        while (k < 8 && (diff > (1ll << (7 * k - 1)) - 2 || diff < -((1ll << (7 * k - 1)) - 1))) k++;
        append(b, vint((uint64_t)(diff + ((1ll << (7 * k - 1)) - 1)), k));
      }
    }
    *framesAt = b.size();
    uint8_t fill = 1;
    for (uint32_t s : sizes)
      for (uint32_t i = 0; i < s; i++) b.push_back(fill++);
    return b;
  }

  void add(const bytes& header, const bytes& block, size_t framesAt, const std::vector<uint32_t>& sizes, bool watched) {
    size_t at = data.size() + header.size() + framesAt;
    append(data, header);
    append(data, block);
    if (!watched) return;
    for (uint32_t s : sizes) {
      frames.push_back({(uint32_t)at, s});
      at += s;
    }
  }

  void simpleBlock(uint64_t track, lacing_t lacing, const std::vector<uint32_t>& sizes, bool watched,
                   bool badLaces = false) {
    size_t framesAt;
    bytes block = blockData(track, lacing, sizes, true, &framesAt, badLaces);
    bytes header = id(0xA3);
    append(header, vint(block.size(), 4));
    add(header, block, framesAt, sizes, watched && !badLaces);
  }

  // A BlockGroup holding a Block, then a BlockDuration and a ReferenceBlock.
  void blockGroup(uint64_t track, lacing_t lacing, const std::vector<uint32_t>& sizes, bool watched) {
    size_t framesAt;
    bytes block = blockData(track, lacing, sizes, false, &framesAt);
    bytes tail = unum(0x9B, 40);
    append(tail, element(0xFB, {0xD8}));
    bytes inner = id(0xA1);
    append(inner, vint(block.size(), 4));
    bytes header = id(0xA0);
    append(header, vint(inner.size() + block.size() + tail.size(), 8));
    append(header, inner);
    add(header, block, framesAt, sizes, watched);
    append(data, tail);
  }
};

// A whole file: header, segment with info, tracks and the clusters. Frame
// positions come back absolute. Sizes of the segment and clusters may be
// left unknown.
struct file_t {
  bytes bytesOut;
  std::vector<frame_t> frames;
};

inline file_t file(const bytes& header, const bytes& tracks, const std::vector<cluster_t>& clusters,
                   bool unknownSizes = false, const bytes& beforeClusters = {}) {
  bytes info = element(0x1549A966, unum(0x2AD7B1, 1000000));
  bytes body = info;
  append(body, element(0x1654AE6B, tracks));
  append(body, beforeClusters);
  std::vector<frame_t> frames;
  for (const cluster_t& c : clusters) {
    bytes clusterData = unum(0xE7, 0);
    size_t base = body.size() + 4 + 8 + clusterData.size();
    append(clusterData, c.data);
    bytes h = id(0x1F43B675);
    append(h, unknownSizes ? unknownSize() : vint(clusterData.size(), 8));
    append(body, h);
    append(body, clusterData);
    for (const frame_t& f : c.frames) frames.push_back({(uint32_t)(base + f.position), f.size});
  }
  file_t out;
  out.bytesOut = header;
  append(out.bytesOut, id(0x18538067));
  append(out.bytesOut, unknownSizes ? unknownSize() : vint(body.size(), 8));
  uint32_t segmentData = (uint32_t)out.bytesOut.size();
  append(out.bytesOut, body);
  for (frame_t& f : frames) f.position += segmentData;
  out.frames = frames;
  return out;
}

}  // namespace mkvw
