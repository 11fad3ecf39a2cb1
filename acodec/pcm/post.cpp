// What happens to every decoded block before it leaves: the fold of 3 to 8
// channels to stereo, the start mute, and the mute and fade-in after a flush
// or a damaged block.
#include <algorithm>
#include <cstring>

#include "acodec/pcm/pcm_internal.h"

namespace pcm {

namespace {

// Weights in Q23, each the weight times 2^23 rounded down.
constexpr int64_t k02 = 0x199999, k03 = 0x266666, k04 = 0x333333, k05 = 0x400000, k06 = 0x4CCCCC, k07 = 0x599999;

inline int32_t w(int32_t x, int64_t q) { return static_cast<int32_t>((x * q) >> 23); }
inline int32_t half(int32_t x) { return x >> 1; }
inline int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The most samples (of all channels) the start mute of G.711 and ADPCM
// takes at 44.1 kHz.
constexpr uint32_t kStartMuteMax = 4096;

// The weights (left, right) of a speaker a WAVE_FORMAT_EXTENSIBLE channel
// mask names, by its bit: front 0.7 to its side, centre 0.5 to both, LFE
// and back centre 0.3 to both, back and side 0.4 to their side (as the
// quad fold), any other 0.3 to both.
struct SpeakerWeights {
  int64_t left, right;
};
SpeakerWeights speaker_weights(int bit) {
  switch (1u << bit) {
    case 0x001:  // front left
    case 0x040:  // front left of centre
      return {k07, 0};
    case 0x002:  // front right
    case 0x080:  // front right of centre
      return {0, k07};
    case 0x004: return {k05, k05};  // front centre
    case 0x010:                     // back left
    case 0x200:                     // side left
      return {k04, 0};
    case 0x020:  // back right
    case 0x400:  // side right
      return {0, k04};
    default: return {k03, k03};  // LFE, back centre, top
  }
}

// One stereo frame from a frame of `channels` samples.
void mix_frame(const PcmLibraryState& lib, const int16_t* x, uint32_t channels, int16_t* out) {
  int32_t l = 0, r = 0;
  if (lib.speakerFold) {
    for (uint32_t c = 0; c < channels; c++) {
      l += w(x[c], lib.speakerWeights[c][0]);
      r += w(x[c], lib.speakerWeights[c][1]);
    }
    out[0] = saturate16(l);
    out[1] = saturate16(r);
    return;
  }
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

}  // namespace

void open_downmix(PcmLibraryState& lib, uint32_t, uint32_t) { lib.downmixLeftCount = 0; }

void set_speaker_fold(PcmLibraryState& lib) {
  // Four channels whose mask names four speakers fold by those speakers
  // (L R C LFE, L R C back-C); other counts keep their layouts' folds.
  lib.speakerFold = lib.downmixChannels == 4 && __builtin_popcount(lib.channelMask) == 4;
  if (!lib.speakerFold) return;
  uint32_t c = 0;
  for (int bit = 0; bit < 32 && c < 4; bit++) {
    if (!(lib.channelMask >> bit & 1)) continue;
    const SpeakerWeights s = speaker_weights(bit);
    lib.speakerWeights[c][0] = s.left;
    lib.speakerWeights[c][1] = s.right;
    c++;
  }
}

// Frames are mixed in groups of four; the samples of the rest wait for the
// next block. The stereo output is written over the block's start: it never
// overtakes the samples still to be gathered.
static void downmix_to_stereo(PcmLibraryState& lib, int16_t* samples, uint32_t* length) {
  const uint32_t channels = lib.downmixChannels;
  const uint32_t total = *length / 2;
  uint32_t read = 0, written = 0;
  do {
    const uint32_t take = std::min(kMixChunk, total - read);
    uint32_t have = lib.downmixLeftCount;
    memcpy(lib.mixIn, lib.downmixLeft, have * sizeof(int16_t));
    memcpy(lib.mixIn + have, samples + read, take * sizeof(int16_t));
    read += take;
    have += take;
    uint32_t frames = have / channels / 4 * 4;
    // The stereo output stays within the samples already gathered from the
    // block: kept samples of earlier blocks must not make it longer.
    frames = std::min(frames, (read - written) / 2 / 4 * 4);
    for (uint32_t f = 0; f < frames; f++) mix_frame(lib, lib.mixIn + f * channels, channels, samples + written + 2 * f);
    written += 2 * frames;
    lib.downmixLeftCount = std::min(have - frames * channels, kDownmixLeftMax);
    memcpy(lib.downmixLeft, lib.mixIn + have - lib.downmixLeftCount, lib.downmixLeftCount * sizeof(int16_t));
  } while (read < total);
  *length = written * 2;
}

void postprocess_pcm_output(PcmLibraryState& lib, BYTE* buffer, uint32_t* length) {
  if (*length == 0) return;
  auto* samples = reinterpret_cast<int16_t*>(buffer);
  if (lib.downmixChannels > 2) downmix_to_stereo(lib, samples, length);
  const uint32_t count = *length / 2;
  if (lib.startMute == 1) {
    // A quarter of the first block, and no more than a quarter of 16 KB
    // however large the first block came (24 KB and more of ADPCM or
    // AIFF-C mu-law): 93 ms of mono at 44.1 kHz.
    uint32_t k = is_linear_tag(lib.tag) ? 100 : std::min(*length / 4, kStartMuteMax);
    // A quarter of the first block lasts longer the lower the rate: the
    // mute keeps to what it lasts at 44.1 kHz (a second of 8 kHz speech
    // would be lost otherwise).
    if (!is_linear_tag(lib.tag) && lib.rate < 44100)
      k = static_cast<uint32_t>(static_cast<uint64_t>(k) * lib.rate / 44100);
    memset(samples, 0, std::min(count, k + 2) * sizeof(int16_t));
    lib.startMute = 0;
  }
  if (lib.fadeLevel == 0) return;
  // The mute takes its own count of samples and the fade starts right after
  // it, within the block: the silence lasts what was armed whatever the size
  // of the blocks (a 64 KB block is nearly a second of 8 kHz stereo).
  uint32_t i = 0;
  if (lib.muteSamples > 0) {
    i = std::min(count, static_cast<uint32_t>(lib.muteSamples));
    memset(samples, 0, i * sizeof(int16_t));
    lib.muteSamples -= static_cast<int32_t>(i);
  }
  for (; i < count && lib.fadeLevel != 0; i++) {
    const int32_t gain = (0x7FFFFFFF - lib.fadeLevel) >> 16;
    samples[i] = static_cast<int16_t>((gain * samples[i]) >> 15);
    const int64_t level = static_cast<int64_t>(lib.fadeLevel) + lib.fadeStep;
    lib.fadeLevel = level < 0 ? 0 : static_cast<int32_t>(level);
  }
}

void arm_mute_and_fade(PcmLibraryState& lib, uint32_t rate, uint32_t channels, uint32_t lengthFactor,
                       uint32_t muteFactor, bool force) {
  lib.downmixLeftCount = 0;
  if (rate <= 24000 && !force && (lib.tag == 0x0001 || lib.tag == 0xFFFE)) return;
  while (rate > 48000) rate /= 2;
  lib.startMute = 1;
  lib.fadeLevel = 0x7FFFFFFF;
  const uint32_t factor = is_linear_tag(lib.tag) ? lengthFactor : 8 * lengthFactor;
  const uint64_t n = (static_cast<uint64_t>(rate) * channels * factor) >> 2;
  lib.fadeStep = n ? -static_cast<int32_t>(0x7FFFFFFF / std::min<uint64_t>(n, 0x7FFFFFFF))
                   : static_cast<int32_t>(0x7FFFFFFF / (static_cast<int64_t>(factor) * -16000));
  if (muteFactor) lib.muteSamples = static_cast<int32_t>((static_cast<uint64_t>(muteFactor) * channels * rate) >> 4);
}

}  // namespace pcm
