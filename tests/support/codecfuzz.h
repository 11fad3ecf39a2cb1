// The fuzz targets' drive of an audio codec library through its entry set,
// as the audio decoder filter drives it: the format block, the stream in
// pieces (each in a buffer of exactly its size, as an allocator's, timed),
// a flush half way when asked, a bounded produce loop after each piece and
// after the end of the stream. A produced length beyond its buffer traps, as
// does a library still producing after the bound when that is a fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "acodec/codec.h"

namespace kit_fuzz {

struct CodecDrive {
  size_t piece = 1;  // bytes a piece
  bool flush_half_way = false;
  bool first_discontinuity = true;                // the first piece marked a discontinuity
  bool stop_on_refusal = true;                    // a refused piece aborts the stream, as the filter does
  int init_argument = 0;                          // what DecoderInit is given
  int produce_rounds = 64;                        // produce calls at most after each piece
  bool endless_is_fault = false;                  // still producing after them: trap
  size_t output_size = 65536;                     // bytes an output buffer
  void (*after_piece)(CodecInstance*) = nullptr;  // what the filter does once a piece is used
};

template <class Desc>
void drive_codec(const CodecEntrySet<Desc>& codec, const CodecDrive& how, const BYTE* format, int length,
                 const WAVEFORMATEX* received, const uint8_t* stream, size_t size) {
  static CodecInstance* dec = nullptr;
  std::vector<BYTE> out(how.output_size);
  auto produce_all = [&] {
    for (int n = 0; n < how.produce_rounds; n++) {
      Desc d{};
      d.data = out.data();
      d.size = static_cast<uint32_t>(out.size());
      const int r = codec.ProduceOutputBuffer(dec, &d);
      if (d.length > d.size) __builtin_trap();
      if (r != 0) return;
    }
    if (how.endless_is_fault) __builtin_trap();  // the library never stops asking for buffers
  };
  codec.DecoderInit(&dec, how.init_argument);
  codec.SetInput(dec, format, length, received);
  const size_t half = size / 2;
  bool flushed = !how.flush_half_way;
  for (size_t n = 0; n < size; n += how.piece) {
    if (!flushed && n >= half) {
      codec.BeginFlush(dec);
      codec.EndFlush(dec);
      flushed = true;
    }
    std::vector<BYTE> sample(stream + n, stream + std::min(size, n + how.piece));
    Desc in{};
    in.data = sample.data();
    in.length = in.size = static_cast<uint32_t>(sample.size());
    in.flags = CODEC_BUF_TIME_VALID | (how.first_discontinuity && n == 0 ? CODEC_BUF_DISCONTINUITY : 0);
    in.time = static_cast<int64_t>(n);
    if (codec.ConsumeInputBuffer(dec, &in) != 0 && how.stop_on_refusal) break;
    produce_all();
    if (how.after_piece) how.after_piece(dec);
  }
  codec.EndOfStream(dec);
  produce_all();
  codec.DecoderClose(&dec);
}

}  // namespace kit_fuzz
