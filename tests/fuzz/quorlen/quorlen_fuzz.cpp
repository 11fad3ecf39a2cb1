// Fuzz target of the PCM decoder filter's library: the PCM_ entry set as
// the filter drives it (format block, samples, a flush half way, end of
// stream), so the WAV/AIFF header parse, the embedded-header search, the
// linear, G.711 and ADPCM steps, LPCM packets, the fold to stereo and the
// buffering meet damaged data. Input: byte 0 (bits 0-2: format tag; bit 3:
// flush half way; bits 4-7: sample size 1 + 256 n), byte 1 channels, byte 2
// bits per sample, bytes 3-4 block align, byte 5 (bits 0-1: rate; bit 7:
// 8192-byte output buffers), then the stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acodec/pcm/wrapper.h"

// The decoder under test.
static CodecInstance* dec = nullptr;

namespace {

void produce_all(std::vector<BYTE>& out) {
  // A produce loop as the filter runs it; bounded like any caller's.
  for (int n = 0; n < 1024; n++) {
    CodecBufferDesc d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = pcm::PCM_ProduceOutputBuffer(dec, &d);
    if (d.length > d.size) __builtin_trap();
    if (r != 0) return;
  }
  __builtin_trap();  // the library never stops asking for buffers
}

}  // namespace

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
  const bool flush = data[0] & 8;
  const size_t piece = 1 + 256 * static_cast<size_t>(data[0] >> 4);
  const size_t at = 6;

  std::vector<BYTE> out(data[5] & 0x80 ? 8192 : 65536);
  pcm::PCM_DecoderInit(&dec, 0);
  pcm::PCM_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  const size_t half = at + (size - at) / 2;
  bool flushed = !flush;
  for (size_t n = at; n < size; n += piece) {
    if (!flushed && n >= half) {
      pcm::PCM_BeginFlush(dec);
      pcm::PCM_EndFlush(dec);
      flushed = true;
    }
    // Each sample in a buffer of exactly its size, as an allocator's.
    std::vector<BYTE> sample(data + n, data + std::min(size, n + piece));
    CodecBufferDesc in{};
    in.data = sample.data();
    in.length = in.size = static_cast<uint32_t>(sample.size());
    in.flags = CODEC_BUF_TIME_VALID | (n == at ? CODEC_BUF_DISCONTINUITY : 0);
    in.time = static_cast<int64_t>(n);
    if (pcm::PCM_ConsumeInputBuffer(dec, &in) != 0) break;
    produce_all(out);
    pcm::PCM_DropPendingInput(dec);  // the sample goes back
  }
  pcm::PCM_EndOfStream(dec);
  produce_all(out);
  pcm::PCM_DecoderClose(&dec);
  return 0;
}
