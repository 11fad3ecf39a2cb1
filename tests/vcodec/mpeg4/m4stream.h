// Writes small MPEG-4 Part 2 streams bit by bit for the decoder's tests:
// headers with chosen fields, and VOPs whose coded data is a fixed filler
// (the engine model does not decode it).
#pragma once

#include <cstdint>
#include <vector>

namespace m4 {

class Bits {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      cur_ = (uint8_t)(cur_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) flush_byte();
    }
  }
  bool aligned() const { return n_ == 0; }
  // Stuffing that ends a header: a 0, then 1s to the byte boundary (a whole
  // 0x7F byte when already aligned).
  void stuff() {
    put(0, 1);
    while (n_) put(1, 1);
  }
  void start_code(uint32_t code) {
    if (!aligned()) stuff();
    put(code, 32);
  }
  void bytes(const std::vector<uint8_t>& b) {
    for (uint8_t v : b) put(v, 8);
  }
  const std::vector<uint8_t>& data() const { return out_; }

 private:
  void flush_byte() {
    out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

struct Layer {
  int verid = 1;  // 1: version 1 syntax; 2: version 2
  int width = 176, height = 144;
  uint32_t resolution = 25;  // vop_time_increment_resolution
  int fixedRate = 0;
  uint32_t fixedIncrement = 0;
  int interlaced = 0;
  int quarterSample = 0;  // version 2 only
  int spriteEnable = 0;
  int dataPartitioned = 0;
  int quantType = 0;
  std::vector<uint8_t> intraList, nonIntraList;  // loaded when not empty (0 ends a short list)
  int not8bit = 0, quantPrecision = 5, bitsPerPixel = 8;
  int aspect = 1, parWidth = 0, parHeight = 0;
  int chromaFormat = -1;   // vol_control_parameters with this chroma_format; none when < 0
  bool badMarker = false;  // the marker after the resolution is 0
};

inline int resolution_bits(uint32_t r) {
  int n = 1;
  while (n < 16 && (1u << n) < r) n++;
  return n;
}

// A rectangular video object layer header, with its trailing stuffing.
inline void layer(Bits& b, const Layer& l) {
  b.start_code(0x00000120);
  b.put(0, 1);  // random_accessible_vol
  b.put(1, 8);  // video_object_type_indication: simple
  if (l.verid != 1) {
    b.put(1, 1);
    b.put((uint32_t)l.verid, 4);
    b.put(1, 3);
  } else {
    b.put(0, 1);
  }
  b.put((uint32_t)l.aspect, 4);
  if (l.aspect == 15) {
    b.put((uint32_t)l.parWidth, 8);
    b.put((uint32_t)l.parHeight, 8);
  }
  b.put(l.chromaFormat >= 0 ? 1 : 0, 1);  // vol_control_parameters
  if (l.chromaFormat >= 0) {
    b.put((uint32_t)l.chromaFormat, 2);
    b.put(0, 1);  // low_delay
    b.put(0, 1);  // vbv_parameters
  }
  b.put(0, 2);  // rectangular
  b.put(1, 1);
  b.put(l.resolution, 16);
  b.put(l.badMarker ? 0 : 1, 1);
  b.put((uint32_t)l.fixedRate, 1);
  if (l.fixedRate) b.put(l.fixedIncrement, resolution_bits(l.resolution));
  b.put(1, 1);
  b.put((uint32_t)l.width, 13);
  b.put(1, 1);
  b.put((uint32_t)l.height, 13);
  b.put(1, 1);
  b.put((uint32_t)l.interlaced, 1);
  b.put(1, 1);  // obmc_disable
  b.put((uint32_t)l.spriteEnable, l.verid != 1 ? 2 : 1);
  if (l.spriteEnable == 1) {
    for (int i = 0; i < 4; i++) {
      b.put(0, 13);
      b.put(1, 1);
    }
  }
  if (l.spriteEnable) {
    b.put(0, 6);
    b.put(0, 2);
    b.put(0, 1);
    if (l.spriteEnable != 2) b.put(0, 1);
  }
  b.put((uint32_t)l.not8bit, 1);
  if (l.not8bit) {
    b.put((uint32_t)l.quantPrecision, 4);
    b.put((uint32_t)l.bitsPerPixel, 4);
  }
  b.put((uint32_t)l.quantType, 1);
  if (l.quantType) {
    for (const auto* list : {&l.intraList, &l.nonIntraList}) {
      b.put(list->empty() ? 0 : 1, 1);
      for (uint8_t v : *list) b.put(v, 8);
    }
  }
  if (l.verid != 1) b.put((uint32_t)l.quarterSample, 1);
  b.put(1, 1);  // complexity_estimation_disable
  b.put(1, 1);  // resync_marker_disable
  b.put((uint32_t)l.dataPartitioned, 1);
  if (l.dataPartitioned) b.put(0, 1);
  if (l.verid != 1) {
    b.put(0, 1);  // newpred_enable
    b.put(0, 1);  // reduced_resolution_vop_enable
  }
  b.put(0, 1);  // scalability
  b.stuff();
}

// A visual object sequence and a video visual object, up to the video
// object start code that the layer follows.
inline void sequence(Bits& b, uint8_t profile = 0x01) {
  b.start_code(0x000001B0);
  b.put(profile, 8);
  b.start_code(0x000001B5);
  b.put(0, 1);  // is_visual_object_identifier
  b.put(1, 4);  // video
  b.put(0, 1);  // video_signal_type
  b.stuff();
  b.start_code(0x00000100);
}

struct Vop {
  int type = 0;     // 0 I, 1 P, 2 B
  int seconds = 0;  // modulo_time_base ones
  uint32_t increment = 0;
  int coded = 1;
  int payload = 40;  // filler bytes after vop_coded
};

inline void vop(Bits& b, const Layer& l, const Vop& v) {
  b.start_code(0x000001B6);
  b.put((uint32_t)v.type, 2);
  for (int i = 0; i < v.seconds; i++) b.put(1, 1);
  b.put(0, 1);
  b.put(1, 1);
  b.put(v.increment, resolution_bits(l.resolution));
  b.put(1, 1);
  b.put((uint32_t)v.coded, 1);
  for (int i = 0; i < (v.coded ? v.payload : 0); i++) b.put(0x5A ^ (uint32_t)(i * 7), 8);
  b.stuff();
}

}  // namespace m4
