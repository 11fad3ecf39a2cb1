// lssdec: decodes a FLAC, Ogg FLAC or APE file through the LSS_ library as
// the filter drives it (32 KB inputs, 64 KB output buffers) and writes the
// PCM, marker included, to a file or standard output. For the benchmark.
//
//   lssdec FILE [OUT]     (16-bit output; "-" or no OUT: standard output)
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "filters/lossless/lss.h"

namespace {

bool drain(std::vector<BYTE>& out, FILE* to) {
  for (;;) {
    CodecBufferDesc2 d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = lossless::LSS_ProduceOutputBuffer(&d);
    if (d.length && fwrite(out.data(), 1, d.length, to) != d.length) return false;
    if (r != 0) return true;
  }
}

}  // namespace

// The host's error hook (the shared runtime's checks report through it).
void do_assert(errorKind kind) { fprintf(stderr, "error %d\n", static_cast<int>(kind)); }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: lssdec FILE [OUT]\n");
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
  wfx.wFormatTag = 0x674F;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  lossless::LSS_DecoderInit(0);
  lossless::LSS_SetInput(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  std::vector<BYTE> sample(32768), out(65536);
  bool ok = true;
  for (size_t n; ok && (n = fread(sample.data(), 1, sample.size(), in)) > 0;) {
    CodecBufferDesc2 d{};
    d.data = sample.data();
    d.length = d.size = static_cast<uint32_t>(n);
    ok = lossless::LSS_ConsumeInputBuffer(&d) == 0 && drain(out, to);
  }
  lossless::LSS_EndOfStream();
  ok = ok && drain(out, to);
  lossless::LSS_DecoderClose();
  fclose(in);
  if (to != stdout) fclose(to);
  return ok ? 0 : 1;
}
