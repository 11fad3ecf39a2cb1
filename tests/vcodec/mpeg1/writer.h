// A small writer of MPEG-1 and MPEG-2 video syntax for fixtures that no
// common encoder writes (field pictures, reserved values, odd sizes, loaded
// matrices): headers from their fields, slices as filler bytes that hold no
// start code.
#pragma once

#include <cstdint>
#include <vector>

namespace mpegw {

// Packs header fields, most significant bit first, into a growing byte vector, so that a test can
// build a stream with any field values, even reserved ones. The header and slice methods begin
// with startCode(), which first pads to a byte boundary, so elements land in the order of the
// calls. Nothing checks that order or the values; the caller has to follow the syntax, for example
// a sequence header, its extension, a picture header, its coding extension, then slices.
class Stream {
 public:
  std::vector<uint8_t> bytes;

  // A zero byte is appended whenever bitCount_ is 0, and then only the ones are set in it: put(5,
  // 3) on an empty stream leaves 0xA0 and bitCount_ 3. bits must not exceed 32.
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (bitCount_ == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> bitCount_);
      bitCount_ = (bitCount_ + 1) & 7;
    }
  }
  void align() {
    while (bitCount_) put(0, 1);
  }
  void startCode(uint32_t code) {
    align();
    put(code, 32);
  }

  struct Sequence {
    uint32_t width = 64, height = 64;
    uint32_t aspect = 1, rate = 3;
    bool constrained = false;
    const uint8_t* intra = nullptr;  // 64 bytes as sent, or none
    const uint8_t* nonIntra = nullptr;
  };
  void sequenceHeader(const Sequence& s) {
    startCode(0x1B3);
    // Only the low 12 bits fit here; the rest belongs in widthExt, so a width of 4100 is sent as 4
    // with widthExt 1.
    put(s.width & 0xFFF, 12);
    put(s.height & 0xFFF, 12);
    put(s.aspect, 4);
    put(s.rate, 4);
    put(0x3FFFF, 18);
    put(1, 1);
    put(20, 10);
    put(s.constrained, 1);
    putMatrix(s.intra);
    putMatrix(s.nonIntra);
  }
  struct SequenceExtension {
    uint32_t progressive = 1, chroma = 1, widthExt = 0, heightExt = 0;
  };
  void sequenceExtension(const SequenceExtension& e) {
    startCode(0x1B5);
    put(1, 4);
    put(0x48, 8);
    put(e.progressive, 1);
    put(e.chroma, 2);
    put(e.widthExt, 2);
    put(e.heightExt, 2);
    put(0, 12);
    put(1, 1);
    put(0, 8);
    put(0, 1);
    put(0, 2);
    put(0, 5);
  }
  void group() {
    startCode(0x1B8);
    put(0, 25);
    put(1, 1);
    put(0, 1);
  }
  struct Picture {
    uint32_t temporalReference = 0, type = 1;
    uint32_t fullPelForward = 0, forwardFCode = 1, fullPelBackward = 0, backwardFCode = 1;
    std::vector<uint8_t> extra;  // extra_information_picture bytes
  };
  void pictureHeader(const Picture& p) {
    startCode(0x100);
    put(p.temporalReference, 10);
    put(p.type, 3);
    put(0xFFFF, 16);
    if (p.type == 2 || p.type == 3) {
      put(p.fullPelForward, 1);
      put(p.forwardFCode, 3);
    }
    if (p.type == 3) {
      put(p.fullPelBackward, 1);
      put(p.backwardFCode, 3);
    }
    // A 1 bit announces each extra byte, and the 0 after the loop ends the list.
    for (uint8_t b : p.extra) {
      put(1, 1);
      put(b, 8);
    }
    put(0, 1);
  }
  struct Coding {
    uint8_t fCode[2][2] = {{1, 1}, {1, 1}};
    uint32_t dcPrecision = 0, structure = 3, topFirst = 0, framePredFrameDct = 1, concealment = 0;
    uint32_t qScaleType = 0, intraVlc = 0, alternateScan = 0, repeatFirst = 0, progressiveFrame = 1;
  };
  void pictureCodingExtension(const Coding& c) {
    startCode(0x1B5);
    put(8, 4);
    for (auto& row : c.fCode)
      for (uint8_t f : row) put(f, 4);
    put(c.dcPrecision, 2);
    put(c.structure, 2);
    put(c.topFirst, 1);
    put(c.framePredFrameDct, 1);
    put(c.concealment, 1);
    put(c.qScaleType, 1);
    put(c.intraVlc, 1);
    put(c.alternateScan, 1);
    put(c.repeatFirst, 1);
    put(0, 1);
    put(c.progressiveFrame, 1);
    put(0, 1);
  }
  // quant_matrix_extension loading the intra matrix only.
  void quantMatrixExtension(const uint8_t* intra) {
    startCode(0x1B5);
    put(3, 4);
    putMatrix(intra);
    put(0, 1);
    put(0, 1);
    put(0, 1);
  }
  // One slice: its start code and `size` filler bytes (never two zeros).
  void slice(uint32_t row, size_t size, uint8_t seed) {
    // row counts from 1, since 0 would give the picture start code.
    startCode(0x100 + row);
    // The top bit is set in each byte, so no zero byte occurs: seed 1 gives 0xA5, 0xB0 and so on.
    for (size_t i = 0; i < size; i++) put((uint8_t)(0x80 | (seed * 37 + i * 11)), 8);
  }
  void sequenceEnd() { startCode(0x1B7); }

 private:
  void putMatrix(const uint8_t* m) {
    put(m != nullptr, 1);
    if (m)
      for (int i = 0; i < 64; i++) put(m[i], 8);
  }
  int bitCount_ = 0;
};

}  // namespace mpegw
