// spxdec: decodes a Speex file (Ogg) through the SPX_ library as
// the filter drives it (2 KB inputs, 64 KB output buffers) and writes the
// PCM, marker included, to a file or standard output. For the benchmark.
//
//   spxdec FILE [OUT]     (16-bit output; "-" or no OUT: standard output)
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "filters/speex/spx.h"

namespace {

bool drain(std::vector<BYTE>& out, FILE* to) {
  for (;;) {
    CodecBufferDesc2 d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = speex::SPX_ProduceOutputBuffer(&d);
    if (d.length && fwrite(out.data(), 1, d.length, to) != d.length) return false;
    if (r != 0) return true;
  }
}

}  // namespace

// The host's error hook (the shared runtime's checks report through it).
void do_assert(errorKind kind) { fprintf(stderr, "error %d\n", static_cast<int>(kind)); }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: spxdec FILE [OUT]\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  FILE* to = argc > 2 && std::string_view(argv[2]) != "-" ? fopen(argv[2], "wb") : stdout;
  if (!to) {
    perror(argv[2]);
    return 1;
  }
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0xA109;  // the format block carries no more than a shape
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  speex::SPX_DecoderInit(0);
  speex::SPX_SetInput(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  std::vector<BYTE> sample(2048), out(65536);
  bool ok = true;
  for (size_t n; ok && (n = fread(sample.data(), 1, sample.size(), in)) > 0;) {
    CodecBufferDesc2 d{};
    d.data = sample.data();
    d.length = d.size = static_cast<uint32_t>(n);
    ok = speex::SPX_ConsumeInputBuffer(&d) == 0 && drain(out, to);
  }
  speex::SPX_EndOfStream();
  ok = ok && drain(out, to);
  speex::SPX_DecoderClose();
  fclose(in);
  if (to != stdout) fclose(to);
  return ok ? 0 : 1;
}
