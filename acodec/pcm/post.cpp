// What happens to every decoded block before it leaves: the fold of 3 to 8
// channels to stereo, the start mute, and the mute and fade-in after a flush
// or a damaged block.
#include <algorithm>
#include <cstring>

#include "acodec/pcm/pcm_internal.h"

namespace pcm {

namespace {

// Weights in Q23, each the weight times 2^23 rounded down.
constexpr int64_t k02 = 0x199999, k03 = 0x266666, k04 = 0x333333, k06 = 0x4CCCCC, k07 = 0x599999;

inline int32_t w(int32_t x, int64_t q) { return static_cast<int32_t>((x * q) >> 23); }
inline int32_t half(int32_t x) { return x >> 1; }
inline int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// One stereo frame from a frame of `channels` samples.
void mix_frame(const int16_t* x, uint32_t channels, int16_t* out) {
  int32_t l, r;
  switch (channels) {
    case 3:
      l = half(x[0]) + half(x[1]);
      r = half(x[1]) + half(x[2]);
      break;
    case 4:
      l = w(x[0], k07) + w(x[2], k04);
      r = w(x[1], k07) + w(x[3], k04);
      break;
    case 5:
      l = half(x[0]) + half(x[1]) + w(x[2], k04);
      r = half(x[1]) + half(x[2]) + w(x[4], k04);
      break;
    case 6:
      l = half(x[0]) + half(x[2]) + w(x[3], k06) - w(x[4], k04);
      r = half(x[1]) + half(x[2]) + w(x[3], k06) - w(x[5], k04);
      break;
    case 7:
      l = half(x[0]) + half(x[1]) + w(x[2], k04) + w(x[5], k02) + w(x[6], k03);
      r = half(x[1]) + half(x[2]) + w(x[4], k04) + w(x[5], k02) + w(x[6], k03);
      break;
    default:  // 8
      l = half(x[0]) + half(x[2]) + w(x[3], k02) - w(x[4], k02) + w(x[6], k03);
      r = half(x[1]) + half(x[2]) + w(x[3], k02) - w(x[5], k02) + w(x[7], k03);
      break;
  }
  // Loud material would wrap around: it saturates.
  out[0] = saturate16(l);
  out[1] = saturate16(r);
}

// Samples gathered from the leftover and the block, a chunk at a time.
constexpr uint32_t kMixChunk = 8192;
int16_t g_mixIn[kDownmixLeftMax + kMixChunk];

}  // namespace

void open_downmix(uint32_t, uint32_t) { g_pcm.downmixLeftCount = 0; }

// Frames are mixed in groups of four; the samples of the rest wait for the
// next block. The stereo output is written over the block's start: it never
// overtakes the samples still to be gathered.
static void downmix_to_stereo(int16_t* samples, uint32_t* length) {
  const uint32_t channels = g_pcm.downmixChannels;
  const uint32_t total = *length / 2;
  uint32_t read = 0, written = 0;
  do {
    const uint32_t take = std::min(kMixChunk, total - read);
    uint32_t have = g_pcm.downmixLeftCount;
    memcpy(g_mixIn, g_pcm.downmixLeft, have * sizeof(int16_t));
    memcpy(g_mixIn + have, samples + read, take * sizeof(int16_t));
    read += take;
    have += take;
    uint32_t frames = have / channels / 4 * 4;
    // The stereo output stays within the samples already gathered from the
    // block: kept samples of earlier blocks must not make it longer.
    frames = std::min(frames, (read - written) / 2 / 4 * 4);
    for (uint32_t f = 0; f < frames; f++) mix_frame(g_mixIn + f * channels, channels, samples + written + 2 * f);
    written += 2 * frames;
    g_pcm.downmixLeftCount = std::min(have - frames * channels, kDownmixLeftMax);
    memcpy(g_pcm.downmixLeft, g_mixIn + have - g_pcm.downmixLeftCount, g_pcm.downmixLeftCount * sizeof(int16_t));
  } while (read < total);
  *length = written * 2;
}

void postprocess_pcm_output(BYTE* buffer, uint32_t* length) {
  if (*length == 0) return;
  auto* samples = reinterpret_cast<int16_t*>(buffer);
  if (g_pcm.downmixChannels > 2) downmix_to_stereo(samples, length);
  const uint32_t count = *length / 2;
  if (g_pcm.startMute == 1) {
    const uint32_t k = is_linear_tag(g_pcm.tag) ? 100 : *length / 4;
    memset(samples, 0, std::min(count, k + 2) * sizeof(int16_t));
    g_pcm.startMute = 0;
  }
  if (g_pcm.fadeLevel == 0) return;
  if (g_pcm.muteSamples > 0) {
    memset(samples, 0, count * sizeof(int16_t));
    g_pcm.muteSamples = std::max<int32_t>(0, g_pcm.muteSamples - static_cast<int32_t>(count));
    return;
  }
  for (uint32_t i = 0; i < count && g_pcm.fadeLevel != 0; i++) {
    const int32_t gain = (0x7FFFFFFF - g_pcm.fadeLevel) >> 16;
    samples[i] = static_cast<int16_t>((gain * samples[i]) >> 15);
    const int64_t level = static_cast<int64_t>(g_pcm.fadeLevel) + g_pcm.fadeStep;
    g_pcm.fadeLevel = level < 0 ? 0 : static_cast<int32_t>(level);
  }
}

void arm_mute_and_fade(uint32_t rate, uint32_t channels, uint32_t lengthFactor, uint32_t muteFactor, bool force) {
  g_pcm.downmixLeftCount = 0;
  if (rate <= 24000 && !force && (g_pcm.tag == 0x0001 || g_pcm.tag == 0xFFFE)) return;
  while (rate > 48000) rate /= 2;
  g_pcm.startMute = 1;
  g_pcm.fadeLevel = 0x7FFFFFFF;
  const uint32_t factor = is_linear_tag(g_pcm.tag) ? lengthFactor : 8 * lengthFactor;
  const uint64_t n = (static_cast<uint64_t>(rate) * channels * factor) >> 2;
  g_pcm.fadeStep = n ? -static_cast<int32_t>(0x7FFFFFFF / std::min<uint64_t>(n, 0x7FFFFFFF))
                     : static_cast<int32_t>(0x7FFFFFFF / (static_cast<int64_t>(factor) * -16000));
  if (muteFactor) g_pcm.muteSamples = static_cast<int32_t>((static_cast<uint64_t>(muteFactor) * channels * rate) >> 4);
}

}  // namespace pcm
