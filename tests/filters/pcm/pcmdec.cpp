// pcmdec: decodes a WAV or AIFF file through the PCM_ library as the
// filter drives it (8 KB inputs, 64 KB output buffers) and writes the PCM,
// marker and end padding included, to a file or standard output. For the
// benchmark.
//
//   pcmdec FILE [OUT]     ("-" or no OUT: standard output)
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "filters/pcm/wrapper.h"

namespace {

bool drain(std::vector<BYTE>& out, FILE* to) {
  for (;;) {
    CodecBufferDesc d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = pcm::PCM_ProduceOutputBuffer(&d);
    if (d.length && fwrite(out.data(), 1, d.length, to) != d.length) return false;
    if (r != 0) return true;
  }
}

// The format block a demultiplexer announces: the "fmt " chunk's fields.
WAVEFORMATEX announced(const std::vector<BYTE>& head) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  for (size_t at = 12; at + 24 <= head.size();) {
    uint32_t size;
    memcpy(&size, &head[at + 4], 4);
    if (memcmp(&head[at], "fmt ", 4) == 0) {
      memcpy(&wfx, &head[at + 8], 16);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wfx;
}

}  // namespace

// The host's error hook (the shared runtime's checks report through it).
void do_assert(errorKind kind) { fprintf(stderr, "error %d\n", static_cast<int>(kind)); }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: pcmdec FILE [OUT]\n");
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
  std::vector<BYTE> sample(8192), out(65536);
  size_t n = fread(sample.data(), 1, sample.size(), in);
  const WAVEFORMATEX wfx = announced(std::vector<BYTE>(sample.begin(), sample.begin() + static_cast<long>(n)));
  pcm::PCM_DecoderInit(0);
  pcm::PCM_SetInput(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  bool ok = true;
  while (ok && n > 0) {
    CodecBufferDesc d{};
    d.data = sample.data();
    d.length = d.size = static_cast<uint32_t>(n);
    ok = pcm::PCM_ConsumeInputBuffer(&d) == 0 && drain(out, to);
    n = fread(sample.data(), 1, sample.size(), in);
  }
  pcm::PCM_EndOfStream();
  ok = ok && drain(out, to);
  pcm::PCM_DecoderClose();
  fclose(in);
  if (to != stdout) fclose(to);
  return ok ? 0 : 1;
}
