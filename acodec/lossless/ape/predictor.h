// The APE predictor of one channel: cascaded sign-adaptive filters, then an
// adaptive first-order and cross-channel prediction (the 3950 predictor).
// Every sum wraps in 32 bits, as in the encoder, so corrupt data cannot
// overflow.
#pragma once

#include <cstdint>
#include <memory>

namespace ape {

inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t wrap_mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// A window of values with history behind the current position: values are
// written at the current position and read behind it; once per window the
// history is copied back to the start.
template <class T>
class CRollBuffer {
 public:
  void Create(int window, int history) {
    window_ = window;
    history_ = history;
    data_.reset(new T[(size_t)window + history]());
    Flush();
  }
  void Flush() {
    for (int i = 0; i <= history_; i++) data_[i] = 0;
    current_ = data_.get() + history_;
  }
  T* current() { return current_; }
  void Advance() {
    if (++current_ == data_.get() + window_ + history_) {
      for (int i = 0; i < history_; i++) data_[i] = current_[i - history_];
      current_ = data_.get() + history_;
    }
  }

 private:
  std::unique_ptr<T[]> data_;
  T* current_ = nullptr;
  int window_ = 0, history_ = 0;
};

// The dot product of a filter stage's history with its weights, and the
// weights' adaptation (direction -1, 0 or +1), with AVX2 (predictor_x86.cpp,
// x86-64 only); the same sums as the plain form.
uint32_t dot_and_adapt_avx2(const int16_t* in, const int16_t* adapt, int16_t* weights, int order, int direction);
bool dot_and_adapt_avx2_usable();

// One sign-adaptive filter stage (order a multiple of 16).
class CApeAdaptiveFilter {
 public:
  CApeAdaptiveFilter(int order, int shift, int version);
  int32_t FilterValue(int32_t input);
  void Reset();
  int order() const { return order_; }
  int version() const { return version_; }

 private:
  int order_, shift_, version_;
  int64_t running_average_ = 0;
  CRollBuffer<int16_t> input_;
  CRollBuffer<int16_t> adapt_;
  std::unique_ptr<int16_t[]> weights_;
};

class IApePredictor {
 public:
  virtual ~IApePredictor() = default;
  virtual int32_t PredictValue(int32_t a, int32_t b) = 0;
  virtual void ResetPredictor() = 0;
};

class CApePredictor3950 final : public IApePredictor {
 public:
  static constexpr int kWindow = 512;
  static constexpr int kHistory = 8;

  // level: 1000 to 5000; other levels make no predictor (see Create).
  CApePredictor3950(int level, int version);
  int32_t PredictValue(int32_t a, int32_t b) override;
  void ResetPredictor() override;

  // A predictor for a compression level, or null for a level that cannot
  // be decoded.
  static std::unique_ptr<CApePredictor3950> Create(int level, int version);
  int version() const { return version_; }

 private:
  int32_t ma_[4];
  int32_t mb_[5];
  int32_t prediction_a_[kWindow + kHistory];
  int32_t prediction_b_[kWindow + kHistory];
  int32_t adapt_a_[kWindow + kHistory];
  int32_t adapt_b_[kWindow + kHistory];
  int32_t memory_a_ = 0, memory_b_ = 0;
  int32_t last_a_ = 0;
  int index_ = 0;
  std::unique_ptr<CApeAdaptiveFilter> stages_[3];
  int stage_count_ = 0;
  int version_;
};

}  // namespace ape
