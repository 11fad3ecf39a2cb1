// The APE predictor and its adaptive filter stages.
#include "predictor.h"

#include "ape.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ape {

// ---- Adaptive filter

CApeAdaptiveFilter::CApeAdaptiveFilter(int order, int shift, int version)
    : order_(order), shift_(shift), version_(version), weights_(new int16_t[order]()) {
  input_.Create(512, order);
  adapt_.Create(512, order);
  Reset();
}

void CApeAdaptiveFilter::Reset() {
  input_.Flush();
  adapt_.Flush();
  memset(weights_.get(), 0, sizeof(int16_t) * order_);
  running_average_ = 0;
}

namespace {

// The dot product of the history with the weights, and the weights'
// adaptation by the signed adapt history (direction: -1, 0 or +1). Sums wrap
// in 32 bits and weights in 16, in groups of eight taps.
template <int direction>
inline uint32_t dot_and_adapt(const int16_t* __restrict in, const int16_t* __restrict adapt,
                              int16_t* __restrict weights, int order) {
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  // Eight taps at a time, so order must be a multiple of 8; the predictor's constructor admits
  // multiples of 16.
  for (int i = 0; i < order; i += 8) {
    __m128i w = _mm_loadu_si128((const __m128i*)(weights + i));
    // The sum uses the weights as loaded, before their adaptation; the scalar path keeps the same
    // order.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(in + i)), w));
    if (direction) {
      __m128i a = _mm_loadu_si128((const __m128i*)(adapt + i));
      w = direction > 0 ? _mm_add_epi16(w, a) : _mm_sub_epi16(w, a);
      _mm_storeu_si128((__m128i*)(weights + i), w);
    }
  }
  // Folds four partial sums into one: swap the halves and add, then swap neighbours and add.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return (uint32_t)_mm_cvtsi128_si32(sum);
#else
  uint32_t sum = 0;
  for (int i = 0; i < order; i++) {
    sum += (uint32_t)(in[i] * weights[i]);
    if (direction) weights[i] = (int16_t)(weights[i] + direction * adapt[i]);
  }
  return sum;
#endif
}

}  // namespace

// Adds a prediction from the last order_ history values to the residual and moves the weights by
// the residual's sign in the same pass. The histories are written afterwards, so they feed the
// next call.
int32_t CApeAdaptiveFilter::FilterValue(int32_t input) {
  const int16_t* in = input_.current() - order_;
  const int16_t* adapt = adapt_.current() - order_;
  int16_t* w = weights_.get();
  uint32_t dot;
#if defined(__x86_64__)
  static const bool vector = dot_and_adapt_avx2_usable();
  if (vector) {
    dot = dot_and_adapt_avx2(in, adapt, w, order_, input < 0 ? 1 : input > 0 ? -1 : 0);
  } else
#endif
      if (input < 0) {
    dot = dot_and_adapt<1>(in, adapt, w, order_);
  } else if (input > 0) {
    dot = dot_and_adapt<-1>(in, adapt, w, order_);
  } else {
    dot = dot_and_adapt<0>(in, adapt, w, order_);
  }
  // Rounds before the shift: shift 11 and dot 3000 give (3000 + 1024) >> 11 = 1.
  int32_t output = wrap_add(input, (int32_t)(dot + (1u << (shift_ - 1))) >> shift_);

  // The history holds 16 bits, so the value is clamped there while the caller gets the full
  // output.
  int16_t* in_now = input_.current();
  *in_now = (int16_t)(output < -32768 ? -32768 : output > 32767 ? 32767 : output);

  // Widened to 64 bits so that the magnitude of -2^31 fits.
  int64_t m = output < 0 ? -(int64_t)output : output;
  int16_t* ad = adapt_.current();
  int16_t step = 0;
  // Unusually large outputs get a larger step: with an average of 300, above 900 takes 32, above
  // 400 takes 16 and other nonzero values take 8.
  if (m > running_average_ * 3) {
    step = 32;
  } else if (m > running_average_ * 4 / 3) {
    step = 16;
  } else if (m > 0) {
    step = 8;
  }
  // The stored sign is opposite to the output's. Since a positive residual subtracts these
  // entries, a tap whose past output shares the residual's sign gains weight.
  ad[0] = output > 0 ? (int16_t)-step : output < 0 ? step : 0;
  running_average_ += (m - running_average_) / 16;
  // An entry is halved when it is 1, 2 and 8 values old, so 32 fades to 16, 8 and 4.
  ad[-1] >>= 1;
  ad[-2] >>= 1;
  ad[-8] >>= 1;

  input_.Advance();
  adapt_.Advance();
  return output;
}

// ---- Predictor

namespace {

struct StageSpec {
  int order, shift;
};

// The stages of each level, in the order a residual passes them.
const StageSpec kStages[5][3] = {
    {}, {{16, 11}}, {{64, 11}}, {{32, 10}, {256, 13}}, {{16, 11}, {256, 13}, {1280, 15}},
};

inline int32_t sign_adapt(int32_t v) { return v > 0 ? -1 : v < 0 ? 1 : 0; }

}  // namespace

std::unique_ptr<CApePredictor3950> CApePredictor3950::Create(int level, int version) {
  if (level < 1000 || level > 5000 || level % 1000) return nullptr;
  return std::make_unique<CApePredictor3950>(level, version);
}

CApePredictor3950::CApePredictor3950(int level, int version) : version_(version) {
  int row = level / 1000 - 1;
  for (const StageSpec& s : kStages[row]) {
    // Levels with fewer than three stages leave zero orders in their row, which are skipped here.
    if (s.order < 16 || s.order % 16) continue;
    // The highest level's stages behave as version 3990's for every file.
    int stage_version = level == COMPRESSION_LEVEL_INSANE ? 3990 : version;
    stages_[stage_count_++] = std::make_unique<CApeAdaptiveFilter>(s.order, s.shift, stage_version);
  }
  ResetPredictor();
}

void CApePredictor3950::ResetPredictor() {
  for (int i = 0; i < stage_count_; i++) stages_[i]->Reset();
  static const int32_t kMa[4] = {360, 317, -109, 98};
  memcpy(ma_, kMa, sizeof ma_);
  memset(mb_, 0, sizeof mb_);
  memset(prediction_a_, 0, sizeof prediction_a_);
  memset(prediction_b_, 0, sizeof prediction_b_);
  memset(adapt_a_, 0, sizeof adapt_a_);
  memset(adapt_b_, 0, sizeof adapt_b_);
  memory_a_ = memory_b_ = last_a_ = 0;
  index_ = 0;
}

int32_t CApePredictor3950::PredictValue(int32_t a, int32_t b) {
  // When the window is used up, the last kHistory entries move to the front, so that offsets such
  // as pb[-4] stay valid.
  if (index_ == kWindow) {
    memcpy(prediction_a_, prediction_a_ + kWindow, kHistory * sizeof(int32_t));
    memcpy(prediction_b_, prediction_b_ + kWindow, kHistory * sizeof(int32_t));
    memcpy(adapt_a_, adapt_a_ + kWindow, kHistory * sizeof(int32_t));
    memcpy(adapt_b_, adapt_b_ + kWindow, kHistory * sizeof(int32_t));
    index_ = 0;
  }
  for (int i = 0; i < stage_count_; i++) a = stages_[i]->FilterValue(a);

  int p = kHistory + index_;
  int32_t* pa = prediction_a_ + p;
  int32_t* pb = prediction_b_ + p;
  int32_t* aa = adapt_a_ + p;
  int32_t* ab = adapt_b_ + p;

  pa[0] = last_a_;
  // pa[-1] held the previous call's raw value and now becomes a difference: 50 after 40 leaves 10.
  pa[-1] = wrap_sub(pa[0], pa[-1]);
  // Subtracts 31/32 of the previous b: 100 after 64 gives 100 - 62 = 38. memory_b_ must be
  // replaced after this use.
  pb[0] = wrap_sub(b, wrap_mul(memory_b_, 31) >> 5);
  memory_b_ = b;
  pb[-1] = wrap_sub(pb[0], pb[-1]);

  uint32_t predicted_a = (uint32_t)pa[0] * (uint32_t)ma_[0] + (uint32_t)pa[-1] * (uint32_t)ma_[1] +
                         (uint32_t)pa[-2] * (uint32_t)ma_[2] + (uint32_t)pa[-3] * (uint32_t)ma_[3];
  uint32_t predicted_b = (uint32_t)pb[0] * (uint32_t)mb_[0] + (uint32_t)pb[-1] * (uint32_t)mb_[1] +
                         (uint32_t)pb[-2] * (uint32_t)mb_[2] + (uint32_t)pb[-3] * (uint32_t)mb_[3] +
                         (uint32_t)pb[-4] * (uint32_t)mb_[4];
  // The other channel counts half: sums of 20480 and 2048 give (20480 + 1024) >> 10 = 21.
  int32_t current_a = wrap_add(a, (int32_t)(predicted_a + (uint32_t)((int32_t)predicted_b >> 1)) >> 10);

  aa[0] = sign_adapt(pa[0]);
  aa[-1] = sign_adapt(pa[-1]);
  ab[0] = sign_adapt(pb[0]);
  ab[-1] = sign_adapt(pb[-1]);

  // The sign of a, as it left the filter stages, steers the weights by 1. The adapt signs are
  // inverted, so subtracting them raises the weight of a positive input; a of 0 changes nothing.
  if (a > 0) {
    for (int i = 0; i < 4; i++) ma_[i] = wrap_sub(ma_[i], aa[-i]);
    for (int i = 0; i < 5; i++) mb_[i] = wrap_sub(mb_[i], ab[-i]);
  } else if (a < 0) {
    for (int i = 0; i < 4; i++) ma_[i] = wrap_add(ma_[i], aa[-i]);
    for (int i = 0; i < 5; i++) mb_[i] = wrap_add(mb_[i], ab[-i]);
  }

  // Adds back 31/32 of the previous result, the reverse of the step applied to b: 38 after 64
  // gives 38 + 62 = 100.
  int32_t result = wrap_add(current_a, wrap_mul(memory_a_, 31) >> 5);
  memory_a_ = result;
  last_a_ = current_a;
  index_++;
  return result;
}

}  // namespace ape
