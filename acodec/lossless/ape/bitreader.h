// The bit reader of the APE frames and its range decoder: the frame data is
// a run of 32-bit little-endian words whose bits are read from the most
// significant end (the buffer holds each word byte-swapped, so the shared
// bit reader and the range decoder read it in order); the residuals are
// range coded with an adaptive k.
#pragma once

#include <cstdint>

#include "ape.h"
#include "formats/bitreader.h"

namespace ape {

// Per channel state of the residual model.
struct ApeResidualState {
  int k;
  uint32_t kSum;
};

// The range decoder's registers.
struct ApeRangeCoder {
  uint32_t low;
  uint32_t range;
  uint32_t buffer;
};

class CApeBitReaderBase {
 public:
  virtual ~CApeBitReaderBase() = default;
  virtual int RefillWords() = 0;
  virtual int RefillAt(int64_t byte_position, int bit_index) = 0;
  virtual void DecodeRun() {}
  virtual uint32_t ReadValue(int) { return 0; }
  virtual void AlignToByte() = 0;
  virtual int DecodeResidual(ApeResidualState*) { return 0; }
  virtual void ResetModel(ApeResidualState*) {}
  virtual void StartRangeDecoder() {}
  virtual void EndRangeDecoder() {}
  virtual void SetUpBuffer() = 0;
  virtual uint32_t ReadBits(int bits) = 0;
};

class CApeBitReader final : public CApeBitReaderBase {
 public:
  static constexpr int kWords = 4096;
  static constexpr int kBytes = kWords * 4;
  static constexpr uint32_t kBits = kBytes * 8;

  CApeBitReader(CStdLibFileIO* io, int version);

  // Moves the unread words to the front and reads new ones behind them.
  int RefillWords() override;
  // Restarts at a byte position of the stream (counted from the first
  // frame's word), with bit_index bits of its first word already taken.
  // The input only moves forward: a position behind what was read starts
  // with the next unread bytes instead.
  int RefillAt(int64_t byte_position, int bit_index) override;
  uint32_t ReadValue(int method) override { return method == 0 ? ReadBits(32) : 0; }
  void AlignToByte() override { bit_ = (bit_ + 7) & ~7u; }
  int DecodeResidual(ApeResidualState* state) override;
  void ResetModel(ApeResidualState* state) override {
    state->k = 10;
    state->kSum = 16384;
  }
  void StartRangeDecoder() override;
  void EndRangeDecoder() override;
  void SetUpBuffer() override {}
  uint32_t ReadBits(int bits) override;

  // Whether unread bytes from the input remain (refilling first when the
  // buffer's are used up).
  bool HasData() {
    if (bit_ > refill_threshold_) RefillWords();
    return bit_ / 8 < (uint32_t)valid_;
  }

  // Whether the values have run past the end of the input's bytes.
  bool Exhausted() const { return dry_ && bit_ / 8 > (uint32_t)valid_; }

  // Bytes of the stream read so far (counted from the first frame).
  int64_t Position() const { return position_ + bit_ / 8; }
  // Refills keep the bytes from this stream position on (the next frame,
  // which a corrupt frame may have read into).
  void KeepFrom(int64_t position) { keep_ = position; }

  // Set when corrupt data drove the model past its table; cleared by the
  // caller at each frame.
  bool corrupt = false;
  // The last read error (ERROR_IO_READ), or 0.
  int error = 0;

 private:
  uint32_t NextByte() {
    uint32_t b = bytes_[bit_ >> 3];
    bit_ += 8;
    return b;
  }
  void Normalise() {
    while (rc_.range <= (1u << 23)) {
      rc_.buffer = (rc_.buffer << 8) | NextByte();
      rc_.low = (rc_.low << 8) | ((rc_.buffer >> 1) & 0xFF);
      rc_.range <<= 8;
    }
  }
  uint32_t RangeRead(int shift) {
    Normalise();
    rc_.range >>= shift;
    return rc_.low / rc_.range;
  }
  uint32_t RangeReadConsume(int shift) {
    uint32_t q = RangeRead(shift);
    rc_.low -= rc_.range * q;
    return q;
  }
  int Fill(int offset);

  CStdLibFileIO* io_;
  int version_;
  uint32_t bit_ = 0;
  // Behind the words: a guard of zeros, so that the last value before a
  // refill may read past the end of the words harmlessly.
  alignas(4) uint8_t bytes_[kBytes + 64] = {};
  ApeRangeCoder rc_{};
  uint32_t refill_threshold_ = kBits - 512;
  // Stream position of bytes_[0] and the bytes of the buffer read so far.
  int64_t position_ = 0;
  int valid_ = 0;
  // Bytes taken from the input so far.
  int64_t taken_ = 0;
  int64_t keep_ = INT64_MAX;
  bool dry_ = false;  // the last read gave nothing
};

// Cumulative totals of the overflow models (65 entries, ending at 65536).
extern const uint32_t kOverflowTotals3980[65];
extern const uint32_t kOverflowTotals3990[65];
// The k bounds: kSum below kBound[k] lowers k, at or above kBound[k + 1]
// raises it.
extern const uint32_t kBound[32];

inline int CApeBitReader::DecodeResidual(ApeResidualState* state) {
  if (bit_ > refill_threshold_) RefillWords();
  uint32_t value;
  if (version_ >= 3990) {
    uint32_t pivot = state->kSum >> 5;
    if (pivot == 0) pivot = 1;
    uint32_t t = RangeRead(16);
    uint32_t overflow = 0;
    if (t >= 65536) {  // only corrupt data gets here
      corrupt = true;
      overflow = 63;
    } else {
      while (t >= kOverflowTotals3990[overflow + 1]) overflow++;
    }
    rc_.low -= rc_.range * kOverflowTotals3990[overflow];
    rc_.range *= kOverflowTotals3990[overflow + 1] - kOverflowTotals3990[overflow];
    if (overflow == 63) {
      uint32_t high = RangeReadConsume(16);
      overflow = (high << 16) | RangeReadConsume(16);
    }
    uint32_t base;
    if (pivot < 65536) {
      Normalise();
      rc_.range /= pivot;
      base = rc_.low / rc_.range;
      rc_.low -= rc_.range * base;
    } else {
      int bits = 32 - __builtin_clz(pivot);
      uint32_t split = 1u << (bits - 16);
      uint32_t pivot_a = pivot / split + 1;
      Normalise();
      rc_.range /= pivot_a;
      uint32_t base_a = rc_.low / rc_.range;
      rc_.low -= rc_.range * base_a;
      Normalise();
      rc_.range /= split;
      uint32_t base_b = rc_.low / rc_.range;
      rc_.low -= rc_.range * base_b;
      base = base_a * split + base_b;
    }
    value = overflow * pivot + base;
  } else {
    uint32_t t = RangeRead(16);
    uint32_t overflow = 0;
    if (t >= 65536) {
      corrupt = true;
      overflow = 63;
    } else {
      while (t >= kOverflowTotals3980[overflow + 1]) overflow++;
    }
    rc_.low -= rc_.range * kOverflowTotals3980[overflow];
    rc_.range *= kOverflowTotals3980[overflow + 1] - kOverflowTotals3980[overflow];
    int temp_k;
    if (overflow == 63) {
      uint32_t q = RangeReadConsume(5);
      if (q > 31) {  // only corrupt data gets here
        corrupt = true;
        q = 31;
      }
      temp_k = (int)q;
      overflow = 0;
    } else {
      temp_k = state->k < 1 ? 0 : state->k - 1;
    }
    if (temp_k <= 16) {
      value = RangeReadConsume(temp_k);
    } else {
      uint32_t low16 = RangeReadConsume(16);
      value = low16 | (RangeReadConsume(temp_k - 16) << 16);
    }
    value += overflow << temp_k;
  }
  // kSum += (value + 1) / 2 - ((kSum + 16) >> 5), in 32 bits.
  state->kSum += ((value >> 1) + (value & 1)) - ((state->kSum + 16) >> 5);
  if (state->kSum < kBound[state->k]) {
    state->k--;
  } else if (state->kSum >= kBound[state->k + 1]) {
    // Past 2^31 only corrupt data goes; the bounds table ends at k = 27.
    if (state->k >= 27) {
      corrupt = true;
    } else {
      state->k++;
    }
  }
  return (value & 1) ? (int)((value >> 1) + 1) : -(int)(value >> 1);
}

}  // namespace ape
