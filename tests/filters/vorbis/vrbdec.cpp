// vrbdec: decodes an Ogg Vorbis file through the VRB_ library as the
// filter drives it with raw pages (2048-byte inputs, 65536-byte output
// buffers drained from the output callback) and writes the PCM, marker
// included, to a file or standard output. For the benchmark.
//
//   vrbdec FILE [OUT]     ("-" or no OUT: standard output)
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "filters/vorbis/vrb.h"

namespace {

FILE* g_to = nullptr;
bool g_ok = true;

HRESULT drain() {
  static std::vector<BYTE> out(65536);
  for (;;) {
    CodecBufferDesc2 d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = vorbis::VRB_ProduceOutputBuffer(&d);
    if (d.length && fwrite(out.data(), 1, d.length, g_to) != d.length) g_ok = false;
    if (r != 0) return S_OK;
  }
}

}  // namespace

// The host's error hook (the shared runtime's checks report through it).
void do_assert(errorKind kind) { fprintf(stderr, "error %d\n", static_cast<int>(kind)); }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: vrbdec FILE [OUT]\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  g_to = argc > 2 && std::string_view(argv[2]) != "-" ? fopen(argv[2], "wb") : stdout;
  if (!g_to) {
    perror(argv[2]);
    return 1;
  }
  // The library reports each page-mode input on the debug output.
  kit::set_debug_sink([](const char*, void*) {}, nullptr);
  // The format block a demultiplexer would give; the marker reads it.
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x674F;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  vorbis::VRB_DecoderInit(0);
  vorbis::VRB_SetInput(vorbis::VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  std::vector<BYTE> sample(2048);
  for (size_t n; g_ok && (n = fread(sample.data(), 1, sample.size(), in)) > 0;) {
    CodecBufferDesc2 d{};
    d.data = sample.data();
    d.length = d.size = static_cast<uint32_t>(n);
    if (vorbis::VRB_ConsumeInputBuffer(&d, drain) != 0) g_ok = false;
  }
  vorbis::VRB_EndOfStream();
  drain();
  vorbis::VRB_DecoderClose();
  fclose(in);
  if (g_to != stdout) fclose(g_to);
  return g_ok ? 0 : 1;
}
