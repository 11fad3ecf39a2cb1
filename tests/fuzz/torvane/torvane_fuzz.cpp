// Fuzz target of the Speex decoder filter's library: the SPX_ entry set as
// the filter drives it (format block, samples, a flush half way, end of
// stream), so the staging, libogg's page and packet handling, the Speex
// header checks and libspeex's wideband decoder meet damaged data. Input:
// byte 0 (bit 0: flush half way; bit 1: 8192-byte output buffers; bits
// 2-7: sample size 1 + 128 n), then the stream.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "acodec/speex/spx.h"

// The decoder under test.
static CodecInstance* dec = nullptr;

namespace {

void produce_all(std::vector<BYTE>& out) {
  // A produce loop as the filter runs it; bounded like any caller's.
  for (int n = 0; n < 4096; n++) {
    CodecBufferDesc2 d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = speex::SPX_ProduceOutputBuffer(dec, &d);
    if (d.length > d.size) __builtin_trap();
    if (r != 0) return;
  }
  __builtin_trap();  // the library never stops asking for buffers
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0xA109;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 16000;
  wfx.wBitsPerSample = 16;
  const size_t piece = 1 + 128 * static_cast<size_t>(flags >> 2);
  const size_t at = 1;

  std::vector<BYTE> out(flags & 2 ? 8192 : 65536);
  speex::SPX_DecoderInit(&dec, 0);
  speex::SPX_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  const size_t half = at + (size - at) / 2;
  bool flushed = !(flags & 1);
  for (size_t n = at; n < size; n += piece) {
    if (!flushed && n >= half) {
      speex::SPX_BeginFlush(dec);
      speex::SPX_EndFlush(dec);
      flushed = true;
    }
    // Each sample in a buffer of exactly its size, as an allocator's.
    std::vector<BYTE> sample(data + n, data + std::min(size, n + piece));
    CodecBufferDesc2 in{};
    in.data = sample.data();
    in.length = in.size = static_cast<uint32_t>(sample.size());
    in.flags = CODEC_BUF_TIME_VALID;
    in.time = static_cast<int64_t>(n);
    if (speex::SPX_ConsumeInputBuffer(dec, &in) != 0) break;  // the filter aborts the stream
    produce_all(out);
  }
  speex::SPX_EndOfStream(dec);
  produce_all(out);
  speex::SPX_DecoderClose(&dec);
  return 0;
}
