// Shared pieces of the renderer and output tests: a scratch folder, pictures
// in simulated physical memory, a bitmap reader and a reference CRC.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/vsample.h"
#include "platform/mempool/mempool.h"
#include "tests/support/files.h"

namespace render_test {

// Runs the test in a fresh folder, so the files it writes are its own.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/render-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    getcwd(old_, sizeof(old_));
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~ScratchDir() {
    if (chdir(old_) != 0) return;
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) return;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  char old_[4096];
};

inline std::vector<uint8_t> readFile(const std::string& name) { return kit_test::read_bytes(name); }

inline bool fileExists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// A Windows bitmap as the writers make it (uncompressed, 16, 24 or 32 bits).
struct Bitmap {
  bool ok = false;
  int32_t width = 0, height = 0;  // height as stored (negative: top-down)
  int bits = 0;
  uint32_t fileSize = 0, dataOffset = 0, rowBytes = 0;
  std::vector<uint8_t> bytes;

  explicit Bitmap(const std::string& name) : bytes(readFile(name)) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return;
    fileSize = le32(&bytes[2]);
    dataOffset = le32(&bytes[10]);
    width = (int32_t)le32(&bytes[18]);
    height = (int32_t)le32(&bytes[22]);
    bits = le16(&bytes[28]);
    rowBytes = ((uint32_t)width * bits / 8 + 3) & ~3u;
    const uint32_t rows = (uint32_t)(height < 0 ? -height : height);
    ok = le32(&bytes[14]) == 40 && le16(&bytes[26]) == 1 && le32(&bytes[30]) == 0 && fileSize == bytes.size() &&
         dataOffset + rows * rowBytes == bytes.size();
  }
  int rows() const { return height < 0 ? -height : height; }
  // Row y counted from the top of the picture.
  const uint8_t* row(int y) const {
    const int r = height < 0 ? y : rows() - 1 - y;
    return &bytes[dataOffset + (size_t)r * rowBytes];
  }
  // Green channel of pixel (x, y) scaled to 0..255.
  int green(int x, int y) const {
    const uint8_t* p = row(y) + (size_t)x * (bits / 8);
    if (bits == 16) return ((le16(p) >> 5) & 31) * 255 / 31;  // RGB555
    return p[1];                                              // BGR(A)
  }
};

// Standard reflected CRC-32 register without the final inversion.
inline uint32_t crcRef(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    crc ^= data[i];
    for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// A block of simulated physical memory.
struct PhysBlock {
  uint8_t* virt = nullptr;
  uint32_t phys = 0;
  PhysBlock(uint32_t kind, uint32_t bytes) { virt = static_cast<uint8_t*>(kit::mempool::alloc(kind, bytes, &phys)); }
  ~PhysBlock() {
    if (virt) kit::mempool::free(phys);
  }
  PhysBlock(const PhysBlock&) = delete;
  PhysBlock& operator=(const PhysBlock&) = delete;
};

// A YUV 4:2:0 picture in YUV memory, planar (yuv_format 0) or with
// interleaved chroma (yuv_format 1), strides a little wider than the picture.
struct SourcePicture {
  VideoSample_t vs = {};
  PhysBlock luma, chroma, chromaV;

  SourcePicture(uint32_t w, uint32_t h, uint32_t yuvFormat)
      : luma(kit::mempool::KIND_YUV, stride(w) * (h + 2)),
        chroma(kit::mempool::KIND_YUV, stride(w) * (h / 2 + 2)),
        chromaV(kit::mempool::KIND_YUV, stride(w) * (h / 2 + 2)) {
    vs.colorSpace = vs.layout.colorSpace = CS_YUV420;
    vs.width = vs.layout.width = w;
    vs.height = vs.layout.height = h;
    vs.layout.yuv_format = yuvFormat;
    vs.layout.cropRight = w - 1;
    vs.layout.cropBottom = h - 1;
    vsamplePlanes_t& p = vs.planes;
    p.yStride = stride(w);
    p.y = luma.virt;
    p.yPhys = luma.phys;
    if (yuvFormat == 1) {
      p.uStride = stride(w);
      p.u = chroma.virt;
      p.uPhys = chroma.phys;
      p.v = chroma.virt + 1;
      p.vPhys = chroma.phys + 1;
      p.vStride = 0;
    } else {
      p.uStride = p.vStride = stride(w) / 2;
      p.u = chroma.virt;
      p.uPhys = chroma.phys;
      p.v = chromaV.virt;
      p.vPhys = chromaV.phys;
    }
    vs.flags = VS_CPU_WRITTEN;
  }
  static uint32_t stride(uint32_t w) { return (w + 63) & ~31u; }

  // Luma: left half `left`, right half `right`; chroma constant (u, v).
  void fill(uint8_t left, uint8_t right, uint8_t u, uint8_t v) {
    vsamplePlanes_t& p = vs.planes;
    for (uint32_t y = 0; y < vs.height; y++)
      for (uint32_t x = 0; x < vs.width; x++) p.y[y * p.yStride + x] = x < vs.width / 2 ? left : right;
    for (uint32_t y = 0; y < (vs.height + 1) / 2; y++)
      for (uint32_t x = 0; x < (vs.width + 1) / 2; x++) {
        if (vs.layout.yuv_format == 1) {
          p.u[y * p.uStride + 2 * x] = u;
          p.u[y * p.uStride + 2 * x + 1] = v;
        } else {
          p.u[y * p.uStride + x] = u;
          p.v[y * p.vStride + x] = v;
        }
      }
  }
};

// An output buffer in LCD memory.
struct OutputPicture {
  VideoSample_t vs = {};
  PhysBlock mem;
  OutputPicture(uint32_t w, uint32_t h, uint32_t colorSpace) : mem(kit::mempool::KIND_LCD, w * h * 4 + 4096) {
    vs.colorSpace = colorSpace;
    vs.width = w;
    vs.height = h;
    vs.planes.pixels = mem.virt;
    vs.planes.pixelsPhys = mem.phys;
  }
};

}  // namespace render_test
