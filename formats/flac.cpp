#include "formats/flac.h"

namespace formats {
namespace {

uint8_t crc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int b = 0; b < 8; b++) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint64_t be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
  return v;
}

}  // namespace

bool flac_frame_header(const uint8_t* p, size_t n, FlacFrameHeader* out) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  const int blockCode = p[2] >> 4, rateCode = p[2] & 15, channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
  if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (p[3] & 1)) return false;
  // The coded number: a UTF-8-like run of up to 7 bytes (36 bits).
  size_t at = 4;
  int extra = 0;
  uint64_t number = p[at];
  if (number >= 0x80) {
    uint8_t mask = 0x40;
    while (number & mask) {
      extra++;
      mask >>= 1;
    }
    if (extra == 0 || extra > 6) return false;
    number &= mask - 1u;
  }
  at++;
  if (at + extra > n) return false;
  for (int i = 0; i < extra; i++, at++) {
    if ((p[at] & 0xC0) != 0x80) return false;
    number = number << 6 | (p[at] & 0x3F);
  }
  const bool variable = p[1] & 1;
  if (!variable && extra > 5) return false;  // a frame number has 31 bits at most
  uint32_t block = 0;
  if (blockCode == 1) block = 192;
  else if (blockCode <= 5) block = 576u << (blockCode - 2);
  else if (blockCode >= 8) block = 256u << (blockCode - 8);
  const int blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
  const int rateBytes = rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0;
  if (at + blockBytes + rateBytes + 1 > n) return false;
  if (blockBytes) block = static_cast<uint32_t>(be(p + at, blockBytes)) + 1;
  at += blockBytes;
  static const uint32_t kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
  uint32_t rate = rateCode < 12 ? kRates[rateCode] : 0;
  if (rateCode == 12) rate = static_cast<uint32_t>(p[at]) * 1000;
  else if (rateCode == 13) rate = static_cast<uint32_t>(be(p + at, 2));
  else if (rateCode == 14) rate = static_cast<uint32_t>(be(p + at, 2)) * 10;
  at += rateBytes;
  if (crc8(p, at) != p[at]) return false;
  *out = FlacFrameHeader{.variable = variable,
                         .number = number,
                         .blockSize = block,
                         .rate = rate,
                         .channels = channelCode < 8 ? channelCode + 1 : 2,
                         .bytes = static_cast<int>(at + 1)};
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
  return out->rate > 0;
}

void flac_seek_table(const uint8_t* body, size_t n, std::vector<FlacSeekPoint>* out) {
  out->clear();
  for (size_t i = 0; i + 18 <= n; i += 18) {
    const uint64_t sample = be(body + i, 8);
    if (sample == ~0ull) continue;  // a placeholder
    if (!out->empty() && sample <= out->back().sample) continue;
    out->push_back(FlacSeekPoint{.sample = sample, .offset = be(body + i + 8, 8)});
  }
}

}  // namespace formats
