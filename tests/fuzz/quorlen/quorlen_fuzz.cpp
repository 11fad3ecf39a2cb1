// Fuzz target of the PCM decoder filter's library: the PCM_ entry set as
// the filter drives it (format block, samples, a flush half way, end of
// stream), so the WAV/AIFF header parse, the embedded-header search, the
// linear, G.711 and ADPCM steps, LPCM packets, the fold to stereo and the
// buffering meet damaged data. Input: byte 0 (bits 0-2: format tag; bit 3:
// flush half way; bits 4-7: sample size 1 + 256 n), byte 1 channels, byte 2
// bits per sample, bytes 3-4 block align, byte 5 (bits 0-1: rate; bit 7:
// 8192-byte output buffers), then the stream.
#include <cstdint>

#include "acodec/pcm/wrapper.h"
#include "tests/support/codecfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const WORD kTags[8] = {0x0001, 0x0002, 0x0006, 0x0007, 0x0011, 0x1523, 0xA5A6, 0xFFFE};
  static const DWORD kRates[4] = {8000, 22050, 44100, 48000};
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = kTags[data[0] & 7];
  wfx.nChannels = data[1];
  wfx.wBitsPerSample = data[2];
  wfx.nBlockAlign = static_cast<WORD>(data[3] | data[4] << 8);
  wfx.nSamplesPerSec = kRates[data[5] & 3];
  const kit_fuzz::CodecDrive how{
      .piece = 1 + 256 * static_cast<size_t>(data[0] >> 4),
      .flush_half_way = (data[0] & 8) != 0,
      .produce_rounds = 1024,
      .endless_is_fault = true,
      .output_size = data[5] & 0x80 ? 8192u : 65536u,
      .after_piece = [](CodecInstance* dec) { pcm::PCM_DropPendingInput(dec); }};  // the sample goes back
  kit_fuzz::drive_codec(pcm::kPcmEntrySet, how, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx, data + 6,
                        size - 6);
  return 0;
}
