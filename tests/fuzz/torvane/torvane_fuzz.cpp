// Fuzz target of the Speex decoder filter's library: the SPX_ entry set as
// the filter drives it (format block, samples, a flush half way, end of
// stream), so the staging, libogg's page and packet handling, the Speex
// header checks and libspeex's wideband decoder meet damaged data. Input:
// byte 0 (bit 0: flush half way; bit 1: 8192-byte output buffers; bits
// 2-7: sample size 1 + 128 n), then the stream.
#include <cstdint>

#include "acodec/speex/spx.h"
#include "tests/support/codecfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0xA109;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 16000;
  wfx.wBitsPerSample = 16;
  const kit_fuzz::CodecDrive how{.piece = 1 + 128 * static_cast<size_t>(flags >> 2),
                                 .flush_half_way = (flags & 1) != 0,
                                 .first_discontinuity = false,
                                 .produce_rounds = 4096,
                                 .endless_is_fault = true,
                                 .output_size = flags & 2 ? 8192u : 65536u};
  kit_fuzz::drive_codec(speex::kSpxEntrySet, how, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx, data + 1,
                        size - 1);
  return 0;
}
