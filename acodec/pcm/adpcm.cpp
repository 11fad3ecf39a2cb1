// The two ADPCM block decoders, for one or two channels.
#include <algorithm>

#include "acodec/pcm/pcmdec.h"

namespace pcm {

namespace {

// Turns one block of ADPCM into interleaved 16-bit samples, in IMA form or in Microsoft form. Each
// block stands alone: its header seeds the per-channel state, which lives on the stack for the
// call, so nothing carries over to the next block. The block functions split bytes into nibbles
// and hand them, in time order, to each channel's next(), which must see every nibble once because
// it adapts its state as it goes. The results count samples over all channels, and 0 means the
// block was turned down.
int16_t le16s(const BYTE* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

constexpr int kImaSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
  int predictor;
  int index;
  // Adds step/8 plus the step, its half and its quarter as bits 2, 1 and 0 ask; bit 3 subtracts
  // the sum instead. With index 0 (step 7), nibble 7 moves the predictor by 0 + 7 + 3 + 1 = 11 and
  // the index to 8. The index clamp keeps the table lookup of the following call in range.
  int16_t next(int nibble) {
    const int step = kImaSteps[index];
    int diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    predictor = std::clamp(nibble & 8 ? predictor - diff : predictor + diff, -32768, 32767);
    index = std::clamp(index + kImaIndex[nibble], 0, 88);
    return static_cast<int16_t>(predictor);
  }
};

// Weights of the last sample and the one before it, in 256ths: {512, -256} continues a straight
// line through both.
constexpr int kMsCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Keeps delta * 768 within 32 bits whatever a damaged stream holds.
constexpr int kMsDeltaMax = 0x7FFFFFFF / 768;

struct MsChannel {
  int c1, c2;
  int delta;
  int s1, s2;
  // The nibble is a signed error, 9 standing for -7, in units of delta. From delta 16, nibble 7
  // adds 112 to the prediction and grows delta to (16 * 614) >> 8 = 38.
  int16_t next(int nibble) {
    const int predictor = (s1 * c1 + s2 * c2) / 256;  // rounded toward zero
    const int signedNibble = (nibble ^ 8) - 8;
    const int sample = std::clamp(predictor + signedNibble * delta, -32768, 32767);
    // A negative header delta ends at the floor of 16 however it rounds.
    delta = std::clamp((delta * kMsAdapt[nibble]) >> 8, 16, kMsDeltaMax);
    s2 = s1;
    s1 = sample;
    return static_cast<int16_t>(sample);
  }
};

}  // namespace

uint32_t decode_ima_adpcm_block(int16_t* output, const BYTE* block, uint32_t channels, uint32_t blockAlign) {
  // The size test also keeps the unsigned subtraction for dataBytes from wrapping.
  if (channels < 1 || channels > 2 || blockAlign < 4 * channels) return 0;
  ImaChannel ch[2];
  for (uint32_t c = 0; c < channels; c++) {
    ch[c].predictor = le16s(block + 4 * c);
    // A header byte can hold up to 255, past the end of the 89 steps.
    ch[c].index = std::min<int>(block[4 * c + 2], 88);
    output[c] = static_cast<int16_t>(ch[c].predictor);  // the header sample is the block's first
  }
  const BYTE* data = block + 4 * channels;
  const uint32_t dataBytes = blockAlign - 4 * channels;
  if (channels == 1) {
    int16_t* out = output + 1;
    for (uint32_t i = 0; i < dataBytes; i++) {
      *out++ = ch[0].next(data[i] & 15);
      *out++ = ch[0].next(data[i] >> 4);
    }
    return 1 + 2 * dataBytes;
  }
  // Stereo: 4 bytes (8 samples) of the left channel, then 4 of the right.
  const uint32_t groups = dataBytes / 8;
  for (uint32_t g = 0; g < groups; g++) {
    for (uint32_t c = 0; c < 2; c++) {
      const BYTE* p = data + 8 * g + 4 * c;
      // Past the header frame and g groups of 8 frames: group 1 of the right channel starts at
      // output[19]. Data bytes short of a whole group are not decoded.
      int16_t* out = output + 2 * (1 + 8 * g) + c;
      for (int i = 0; i < 4; i++) {
        out[4 * i] = ch[c].next(p[i] & 15);
        out[4 * i + 2] = ch[c].next(p[i] >> 4);
      }
    }
  }
  return 2 * (1 + 8 * groups);
}

uint32_t decode_ms_adpcm_block(int16_t* output, const BYTE* block, uint32_t channels, uint32_t blockAlign) {
  if (channels < 1 || channels > 2 || blockAlign < 7 * channels) return 0;
  MsChannel ch[2];
  for (uint32_t c = 0; c < channels; c++) {
    const BYTE predictor = block[c];
    // The first channel's header sample may already be in output here; the count of 0 disowns it.
    if (predictor > 6) return 0;
    ch[c].c1 = kMsCoef[predictor][0];
    ch[c].c2 = kMsCoef[predictor][1];
    // Header fields are grouped by kind, not by channel: in stereo the deltas are at bytes 2 and
    // 4, the newer samples at 6 and 8, the older at 10 and 12.
    ch[c].delta = le16s(block + channels + 2 * c);
    ch[c].s1 = le16s(block + 3 * channels + 2 * c);
    ch[c].s2 = le16s(block + 5 * channels + 2 * c);
    // The two header samples come first, the older one first.
    output[c] = static_cast<int16_t>(ch[c].s2);
    output[channels + c] = static_cast<int16_t>(ch[c].s1);
  }
  int16_t* out = output + 2 * channels;
  const BYTE* data = block + 7 * channels;
  const uint32_t dataBytes = blockAlign - 7 * channels;
  // Local copies: the channels' state stays in registers.
  MsChannel a = ch[0], b = ch[channels - 1];
  // The high nibble comes first here, unlike IMA. With one channel both nibbles step a, and b
  // stays an unused copy.
  if (channels == 2) {
    for (uint32_t i = 0; i < dataBytes; i++) {
      out[2 * i] = a.next(data[i] >> 4);
      out[2 * i + 1] = b.next(data[i] & 15);
    }
  } else {
    for (uint32_t i = 0; i < dataBytes; i++) {
      out[2 * i] = a.next(data[i] >> 4);
      out[2 * i + 1] = a.next(data[i] & 15);
    }
  }
  return 2 * channels + 2 * dataBytes;
}

}  // namespace pcm
