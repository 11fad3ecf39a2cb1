// Fuzz target of the lossless decoder filter's library: the LSS_ entry set
// as the filter drives it (format block, samples, a flush half way, end of
// stream), so kind detection, the APE header analysis and decoder, the
// staging and the FLAC front end meet damaged data. Input: byte 0 flags
// (bit 0: announce 8 bits, else 16; bit 1: flush half way; bits 2-7: sample
// size 1 + 256 n), byte 1 the channel count, then the stream.
#include <cstdint>

#include "acodec/lossless/lss.h"
#include "tests/support/codecfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x674F;
  wfx.nChannels = static_cast<WORD>(data[1] & 7);
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = flags & 1 ? 8 : 16;
  const kit_fuzz::CodecDrive how{
      .piece = 1 + 256 * static_cast<size_t>(flags >> 2), .flush_half_way = (flags & 2) != 0, .produce_rounds = 256};
  kit_fuzz::drive_codec(lossless::kLssEntrySet, how, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx, data + 2,
                        size - 2);
  return 0;
}
