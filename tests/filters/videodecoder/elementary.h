// Samples of the two stream files that have no index: an MPEG video
// elementary stream (cut into pieces) and an RCV file (one frame each).
#pragma once

#include <cstdint>
#include <vector>

namespace marvask_test {

using bytes_t = std::vector<uint8_t>;

inline uint32_t le32(const bytes_t& b, size_t at) {
  return at + 4 <= b.size() ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24 : 0;
}

inline std::vector<bytes_t> split_pieces(const bytes_t& file, size_t piece) {
  std::vector<bytes_t> out;
  for (size_t at = 0; at < file.size(); at += piece)
    out.emplace_back(file.begin() + at, file.begin() + std::min(file.size(), at + piece));
  return out;
}

struct RcvFile {
  bytes_t structC;  // the codec data
  uint32_t width = 0, height = 0;
  std::vector<bytes_t> frames;
};

// Header: frame count with 0xC5, 4, STRUCT_C, height, width, 12, STRUCT_B;
// then per frame its size (key flag in the top byte), a time and the data.
inline bool split_rcv(const bytes_t& file, RcvFile* out) {
  if (file.size() < 36 || file[3] != 0xC5 || le32(file, 4) != 4) return false;
  out->structC.assign(file.begin() + 8, file.begin() + 12);
  out->height = le32(file, 12);
  out->width = le32(file, 16);
  for (size_t at = 36; at + 8 <= file.size();) {
    uint32_t size = le32(file, at) & 0x00FFFFFF;
    at += 8;
    if (size > file.size() - at) return false;
    out->frames.emplace_back(file.begin() + at, file.begin() + at + size);
    at += size;
  }
  return true;
}

// MPEG video: picture size from the sequence header, MPEG-2 when a sequence
// extension follows it.
struct MpegVideoInfo {
  bool mpeg2 = false;
  uint32_t width = 0, height = 0;
};

inline bool mpeg_video_info(const bytes_t& es, MpegVideoInfo* out) {
  if (es.size() < 12 || es[0] != 0 || es[1] != 0 || es[2] != 1 || es[3] != 0xB3) return false;
  out->width = static_cast<uint32_t>(es[4]) << 4 | es[5] >> 4;
  out->height = static_cast<uint32_t>(es[5] & 0x0F) << 8 | es[6];
  for (size_t i = 4; i + 3 < es.size() && i < 1024; i++)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      out->mpeg2 = es[i + 3] == 0xB5;
      break;
    }
  return true;
}

// JPEG: the picture size from the first SOFn segment; false without one.
inline bool jpeg_size(const bytes_t& file, uint32_t* width, uint32_t* height) {
  for (size_t at = 2; at + 9 < file.size();) {
    if (file[at] != 0xFF) return false;
    const uint8_t marker = file[at + 1];
    const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      *height = static_cast<uint32_t>(file[at + 5]) << 8 | file[at + 6];
      *width = static_cast<uint32_t>(file[at + 7]) << 8 | file[at + 8];
      return true;
    }
    if (marker == 0xDA || length < 2) return false;
    at += 2 + length;
  }
  return false;
}

}  // namespace marvask_test
