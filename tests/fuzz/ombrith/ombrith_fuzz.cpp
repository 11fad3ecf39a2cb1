// Fuzz target of the lossless decoder filter's library: the LSS_ entry set
// as the filter drives it (format block, samples, a flush half way, end of
// stream), so kind detection, the APE header analysis and decoder, the
// staging and the FLAC front end meet damaged data. Input: byte 0 flags
// (bit 0: announce 8 bits, else 16; bit 1: flush half way; bits 2-7: sample
// size 1 + 256 n), byte 1 the channel count, then the stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acodec/lossless/lss.h"

// The decoder under test.
static CodecInstance* dec = nullptr;

namespace {

void produce_all(std::vector<BYTE>& out) {
  // A produce loop as the filter runs it; bounded like any caller's.
  for (int n = 0; n < 256; n++) {
    CodecBufferDesc2 d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = lossless::LSS_ProduceOutputBuffer(dec, &d);
    if (d.length > d.size) __builtin_trap();
    if (r != 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x674F;
  wfx.nChannels = static_cast<WORD>(data[1] & 7);
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = flags & 1 ? 8 : 16;
  const size_t piece = 1 + 256 * static_cast<size_t>(flags >> 2);
  const size_t at = 2;

  std::vector<BYTE> out(65536);
  lossless::LSS_DecoderInit(&dec, 0);
  lossless::LSS_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  const size_t half = at + (size - at) / 2;
  bool flushed = !(flags & 2);
  for (size_t n = at; n < size; n += piece) {
    if (!flushed && n >= half) {
      lossless::LSS_BeginFlush(dec);
      lossless::LSS_EndFlush(dec);
      flushed = true;
    }
    // Each sample in a buffer of exactly its size, as an allocator's.
    std::vector<BYTE> sample(data + n, data + std::min(size, n + piece));
    CodecBufferDesc2 in{};
    in.data = sample.data();
    in.length = in.size = static_cast<uint32_t>(sample.size());
    in.flags = CODEC_BUF_TIME_VALID | (n == at ? CODEC_BUF_DISCONTINUITY : 0);
    in.time = static_cast<int64_t>(n);
    if (lossless::LSS_ConsumeInputBuffer(dec, &in) != 0) break;  // the filter aborts the stream
    produce_all(out);
  }
  lossless::LSS_EndOfStream(dec);
  produce_all(out);
  lossless::LSS_DecoderClose(&dec);
  return 0;
}
