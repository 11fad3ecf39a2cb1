/*
 * Builds a 96-byte marker of 24 little-endian 32-bit words, whatever the host's byte order.
 */
#include "acodec/codec.h"

namespace {

void put_word(BYTE* at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

void InbandFormatMarkerBuild(InbandFormatMarker* marker, uint32_t channels, uint32_t rate, uint32_t second) {
  static const uint32_t kHead[8] = {15, 7, 0xFFFA, 3, 0xFFF4, 0xFFF3, 0xFFFF, 8};
  uint32_t words[24] = {};
  for (int i = 0; i < 8; i++) words[i] = kHead[i];
  words[8] = channels;
  words[9] = 8;
  // One nibble per word, lowest first: 44100 (0xAC44) gives 4, 4, 12, 10, 0, 0; bits above the
  // 24th are dropped.
  for (int i = 0; i < 6; i++) {
    words[10 + i] = (rate >> (4 * i)) & 0xF;
    words[16 + i] = (second >> (4 * i)) & 0xF;
  }
  for (int i = 0; i < 24; i++) put_word(marker->bytes + 4 * i, words[i]);
}
