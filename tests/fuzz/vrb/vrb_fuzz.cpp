// Fuzz target of the Vorbis decoder filter's library: the VRB_ entries as
// the filter drives them, with the output callback draining every chunk.
// A stream that begins with "OggS" is read as raw pages cut into pieces of
// any size; anything else as packets. Input: byte 0 flags (bit 0: the
// private format block, else a WAVEFORMATEX; bit 1: flush half way; bits
// 2-7: piece size 1 + 97 n), byte 1 the channel count, then the stream. In
// packet mode each piece is one packet.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acodec/vorbis/vrb.h"

// The decoder under test.
static CodecInstance* dec = nullptr;

namespace {

HRESULT drain(void* = nullptr) {
  static std::vector<BYTE> out(65536);
  // A produce loop as the filter runs it; bounded like any caller's.
  for (int n = 0; n < 256; n++) {
    CodecBufferDesc2 d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = vorbis::VRB_ProduceOutputBuffer(dec, &d);
    if (d.length > d.size) __builtin_trap();
    if (r != 0) break;
  }
  return S_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t piece = 1 + 97 * static_cast<size_t>(flags >> 2);
  const size_t at = 2;

  vorbis::VRB_DecoderInit(&dec, 0);
  if (flags & 1) {
    BYTE block[24] = {static_cast<BYTE>(data[1] & 15), 0, 0, 0, 0x44, 0xAC};  // 44100 Hz
    vorbis::VRB_SetInput(dec, vorbis::VRB_INPUT_PRIVATE, block, sizeof block);
  } else {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0x674F;
    wfx.nChannels = static_cast<WORD>(data[1] & 15);
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    vorbis::VRB_SetInput(dec, vorbis::VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  }
  WAVEFORMATEX out{};
  vorbis::VRB_GetOutput(dec, &out, sizeof out);
  const size_t half = at + (size - at) / 2;
  bool flushed = !(flags & 2);
  for (size_t n = at; n < size; n += piece) {
    if (!flushed && n >= half) {
      vorbis::VRB_BeginFlush(dec);
      vorbis::VRB_EndFlush(dec);
      flushed = true;
    }
    // Each input in a buffer of exactly its size, as an allocator's.
    std::vector<BYTE> sample(data + n, data + std::min(size, n + piece));
    CodecBufferDesc2 in{};
    in.data = sample.data();
    in.length = in.size = static_cast<uint32_t>(sample.size());
    in.flags = CODEC_BUF_TIME_VALID | (n == at ? CODEC_BUF_DISCONTINUITY : 0);
    in.time = static_cast<int64_t>(n);
    if (vorbis::VRB_ConsumeInputBuffer(dec, &in, drain, nullptr) != 0) break;  // the filter aborts the stream
  }
  vorbis::VRB_EndOfStream(dec);
  drain();
  vorbis::VRB_DecoderClose(&dec);
  return 0;
}
