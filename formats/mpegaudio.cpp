#include "formats/mpegaudio.h"

namespace formats {

namespace {

const int16_t kKbps[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int kRates[3] = {44100, 48000, 32000};

}  // namespace

int mpeg_audio_kbps(int lsf, int layer, int bitrate_index) {
  if (lsf < 0 || lsf > 1 || layer < 1 || layer > 3 || bitrate_index < 0 || bitrate_index > 14) return 0;
  return kKbps[lsf][layer - 1][bitrate_index];
}

int mpeg_audio_frame_bytes(int layer, int lsf, int kbps, int sample_rate, int padding) {
  if (kbps <= 0 || sample_rate <= 0) return 0;
  if (layer == 1) return (12000 * kbps / sample_rate + padding) * 4;
  if (layer == 2) return 144000 * kbps / sample_rate + padding;
  // Layer III at the half rates carries half the slots of a frame.
  return 144000 * kbps / (sample_rate << lsf) + padding;
}

bool mpeg_audio_parse(uint32_t h, MpegAudioHeader* out, unsigned flags) {
  const int version_bits = h >> 19 & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layer_bits = h >> 17 & 3;
  const int index = h >> 12 & 15;
  const int sampling = h >> 10 & 3;
  if ((h >> 21) != 0x7FF || layer_bits == 0 || index == 15 || sampling == 3) return false;
  if (version_bits == 1 && !(flags & kMpegAudioReservedVersionAs25)) return false;
  MpegAudioHeader f{};
  f.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  f.lsf = f.version == 1 ? 0 : 1;
  f.layer = 4 - layer_bits;
  f.protection = !(h >> 16 & 1);
  f.bitrate_index = index;
  f.sampling_index = sampling;
  f.kbps = kKbps[f.lsf][f.layer - 1][index];
  f.sample_rate = kRates[sampling] >> (f.version == 1 ? 0 : f.version == 2 ? 1 : 2);
  f.padding = h >> 9 & 1;
  f.mode = h >> 6 & 3;
  f.mode_ext = h >> 4 & 3;
  f.channels = f.mode == 3 ? 1 : 2;
  f.frame_bytes = mpeg_audio_frame_bytes(f.layer, f.lsf, f.kbps, f.sample_rate, f.padding);
  *out = f;
  return true;
}

}  // namespace formats
