#include "formats/ac3.h"

namespace formats {

namespace {

const int kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
const int kAc3Rates[3] = {48000, 44100, 32000};
const int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

}  // namespace

int ac3_kbps(int frmsizecod) { return frmsizecod >= 0 && frmsizecod < 38 ? kAc3Kbps[frmsizecod / 2] : 0; }

int ac3_sample_rate(int fscod) { return fscod >= 0 && fscod < 3 ? kAc3Rates[fscod] : 0; }

int ac3_channels(int acmod) { return kChannels[acmod & 7]; }

// Twice the frame's word count; at 44.1 kHz odd codes carry one word more.
int ac3_frame_bytes(int frmsizecod, int fscod) {
  const int kbps = ac3_kbps(frmsizecod);
  if (kbps == 0 || ac3_sample_rate(fscod) == 0) return 0;
  int words;
  if (fscod == 0) words = kbps * 2;
  else if (fscod == 1) words = kbps * 960 / 441 + (frmsizecod & 1);
  else words = kbps * 3;
  return words * 2;
}

bool ac3_parse(const uint8_t* p, size_t n, Ac3Header* out) {
  bool swapped = false;
  if (!p || n < kAc3HeaderBytes || !ac3_sync(p, &swapped)) return false;
  // Byte 4: fscod, frmsizecod; byte 6 starts with acmod. Swapped, each is
  // the other byte of its word.
  const uint8_t code = p[swapped ? 5 : 4];
  const uint8_t mode = p[swapped ? 7 : 6];
  Ac3Header h{};
  h.byte_swapped = swapped;
  h.fscod = code >> 6;
  h.frmsizecod = code & 0x3F;
  h.acmod = mode >> 5;
  // lfeon follows acmod and the 2-bit fields that acmod brings.
  int fields = 0;
  if ((h.acmod & 1) && h.acmod != 1) fields++;  // cmixlev
  if (h.acmod & 4) fields++;                    // surmixlev
  if (h.acmod == 2) fields++;                   // dsurmod
  h.lfeon = mode >> (4 - 2 * fields) & 1;
  h.sample_rate = ac3_sample_rate(h.fscod);
  h.kbps = ac3_kbps(h.frmsizecod);
  h.channels = ac3_channels(h.acmod);
  h.frame_bytes = ac3_frame_bytes(h.frmsizecod, h.fscod);
  *out = h;
  return true;
}

}  // namespace formats
