// Fuzz target of the AAC decoder filter's own parsing: the AAC_ entry set as
// the filter drives it (format block, samples, a flush half way, end of
// stream), so framing detection, sync search, leftover handling and the
// produce loop meet damaged data. Input: byte 0 flags (bit 0: format tag
// 0x32FF, else 0x00FF; bit 1: the next 2 + n bytes are an AudioSpecificConfig
// in the format block, n the high nibble of byte 2; bits 2-7: piece size
// 1 + 64 n), byte 1 the sample rate index, byte 2's low nibble the channel
// count, then the stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "acodec/aac/wrapper.h"
#include "tests/support/codecfuzz.h"

namespace {

const uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                             16000, 12000, 11025, 8000,  7350,  0,     1,     200000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  size_t at = 3;
  std::vector<BYTE> block(sizeof(WAVEFORMATEX));
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = flags & 1 ? aac::WAVE_FORMAT_AAC_FRAMED : 0x00FF;
  wfx.nSamplesPerSec = kRates[data[1] & 15];
  wfx.nChannels = data[2] & 15;
  wfx.wBitsPerSample = 16;
  const size_t configuration = 2 + (data[2] >> 4);
  if ((flags & 2) && size >= at + configuration) {
    wfx.cbSize = static_cast<WORD>(configuration);
    block.insert(block.end(), data + at, data + at + configuration);
    at += configuration;
  }
  memcpy(block.data(), &wfx, sizeof wfx);
  const kit_fuzz::CodecDrive how{.piece = 1 + 64 * static_cast<size_t>(flags >> 2),
                                 .flush_half_way = true,
                                 .stop_on_refusal = false,
                                 .init_argument = 1};
  kit_fuzz::drive_codec(aac::kAacEntrySet, how, block.data(), static_cast<int>(block.size()), &wfx, data + at,
                        size - at);
  return 0;
}
