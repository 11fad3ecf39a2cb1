/*
 * Decodes FLAC frame headers and two kinds of metadata body from bytes in memory, and computes the
 * checksums frames carry. The frame parser moves one running offset left to right, since the coded
 * number and the optional size and rate fields shift whatever follows them, and it ends by
 * checking the header's CRC-8. The metadata readers take big-endian fields at fixed places
 * instead. Nothing is kept between calls but a constant CRC table built on first use.
 */
#include "formats/flac.h"

#include <array>
#include <vector>

namespace formats {

namespace {

// Block size codes 2-5 and 8-15; 6 and 7 take the size from the header's end.
uint32_t coded_block_size(int code) {
  if (code == 1) return 192;
  // Codes 2 to 5 give 576, 1152, 2304 and 4608; codes 8 to 15 double from 256 to 32768.
  if (code >= 2 && code <= 5) return 576u << (code - 2);
  if (code >= 8) return 256u << (code - 8);
  return 0;
}

constexpr uint32_t kFlacRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
constexpr int kBits[8] = {0, 8, 12, -1, 16, 20, 24, 32};  // -1: reserved

uint64_t be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
  return v;
}

}  // namespace

uint8_t flac_crc8(const uint8_t* p, size_t n) {
  unsigned crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = crc & 0x80 ? (crc << 1 ^ 0x07) & 0xFF : crc << 1 & 0xFF;
  }
  return static_cast<uint8_t>(crc);
}

uint16_t flac_crc16(uint16_t crc, const uint8_t* p, size_t n) {
  // A byte at a time: the probe runs it over whole frames.
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; b++) {
      unsigned c = b << 8;
      for (int k = 0; k < 8; k++) c = c & 0x8000 ? (c << 1 ^ 0x8005) & 0xFFFF : c << 1 & 0xFFFF;
      t[b] = static_cast<uint16_t>(c);
    }
    return t;
  }();
  // The running value's high byte, mixed with the next input byte, picks the table entry; passing
  // an earlier result as crc continues the sum over split data.
  for (size_t i = 0; i < n; i++) crc = static_cast<uint16_t>(crc << 8 ^ table[(crc >> 8 ^ p[i]) & 0xFF]);
  return crc;
}

bool flac_frame_header(const uint8_t* p, size_t n, FlacFrameHeader* out) {
  if (!p || n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  FlacFrameHeader h{};
  h.variable = p[1] & 1;
  const int sizeCode = p[2] >> 4, rateCode = p[2] & 0x0F, channelCode = p[3] >> 4, bitsCode = p[3] >> 1 & 7;
  if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || kBits[bitsCode] < 0 || (p[3] & 1)) return false;
  // Codes 8 to 10 are stereo pairs stored with a side channel, so they still mean two channels.
  h.channels = channelCode < 8 ? channelCode + 1 : 2;
  h.bits = kBits[bitsCode];
  // The coded number, in the form UTF-8 gives a character: up to 31 bits
  // (6 bytes) for a frame number, 36 (7 bytes) for a sample number.
  size_t at = 4;
  const uint8_t lead = p[at++];
  int more = 0;
  uint64_t value = lead;
  if (lead >= 0x80) {
    if (lead < 0xC0 || lead == 0xFF) return false;
    while (lead << (more + 1) & 0x80) more++;
    // The ones after the lead byte's first count the bytes to follow: 0xC3 gives more = 1, mask
    // 0x1F and a starting value of 3.
    value = lead & (0x3F >> more);
  }
  if (more > (h.variable ? 6 : 5)) return false;
  for (int k = 0; k < more; k++) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return false;
    value = value << 6 | (p[at++] & 0x3F);
  }
  h.number = value;
  if (sizeCode == 6 || sizeCode == 7) {
    const size_t bytes = sizeCode == 6 ? 1 : 2;
    if (at + bytes > n) return false;
    // The size is stored less one, so 0xFFFF gives 65536.
    h.blockSize = (bytes == 1 ? p[at] : static_cast<uint32_t>(p[at] << 8 | p[at + 1])) + 1u;
    at += bytes;
  } else {
    h.blockSize = coded_block_size(sizeCode);
  }
  if (rateCode >= 12) {
    const size_t bytes = rateCode == 12 ? 1 : 2;
    if (at + bytes > n) return false;
    const uint32_t v = bytes == 1 ? p[at] : static_cast<uint32_t>(p[at] << 8 | p[at + 1]);
    h.rate = rateCode == 12 ? v * 1000 : rateCode == 13 ? v : v * 10;
    at += bytes;
    if (h.rate == 0) return false;
  } else {
    h.rate = kFlacRates[rateCode];
  }
  // The CRC-8 covers every header byte before its own; out is written only once it matches.
  if (at >= n || flac_crc8(p, at) != p[at]) return false;
  h.length = at + 1;
  *out = h;
  return true;
}

bool flac_stream_info(const uint8_t* body, size_t n, FlacStreamInfo* out) {
  if (n < 34) return false;
  const uint64_t packed = be(body + 10, 8);  // rate 20, channels-1 3, bits-1 5, samples 36
  *out = FlacStreamInfo{.minBlock = static_cast<uint32_t>(be(body, 2)),
                        .maxBlock = static_cast<uint32_t>(be(body + 2, 2)),
                        .rate = static_cast<uint32_t>(packed >> 44),
                        .channels = static_cast<int>((packed >> 41) & 7) + 1,
                        .bits = static_cast<int>((packed >> 36) & 31) + 1,
                        .samples = packed & 0xFFFFFFFFFull};
  // With a rate of 0 the result is false, though out is already filled.
  return out->rate > 0;
}

void flac_seek_table(const uint8_t* body, size_t n, std::vector<FlacSeekPoint>* out) {
  out->clear();
  // Of each 18-byte point the last two bytes, the target frame's sample count, are not read; a
  // partial point at the end is ignored.
  for (size_t i = 0; i + 18 <= n; i += 18) {
    const uint64_t sample = be(body + i, 8);
    if (sample == ~0ull) continue;  // a placeholder
    if (!out->empty() && sample <= out->back().sample) continue;
    out->push_back(FlacSeekPoint{.sample = sample, .offset = be(body + i + 8, 8)});
  }
}

}  // namespace formats
