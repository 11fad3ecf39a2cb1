// audcore_eq: a 16-bit stereo WAV file through the AUDCORE_ library's
// 5-band equaliser as the filter drives it (64 KB inputs into 64 KB
// outputs), for the benchmark. The raw PCM goes to OUT when given.
//
//   audcore_eq IN.wav [OUT.raw]
// Gains on the 125, 500, 1000, 5000 and 8000 Hz bands: +6, -4, +12, -8, +4 dB.
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/audiocore/audcore.h"

using namespace audiocore;

namespace {

// Positions the file at the data chunk; false unless 16-bit stereo PCM.
bool read_header(FILE* f, WAVEFORMATEX* wfx, uint32_t* dataBytes) {
  BYTE riff[12];
  // Bytes 4 to 7 hold the RIFF size, which is not checked.
  if (fread(riff, 1, 12, f) != 12 || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  // Walks the chunks in file order, skipping unknown ones, until the data chunk or a failed read
  // ends the search.
  for (;;) {
    BYTE chunk[8];
    if (fread(chunk, 1, 8, f) != 8) return false;
    uint32_t size;
    memcpy(&size, chunk + 4, 4);
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      BYTE fmt[16];
      // Sixteen bytes are already read, so only the rest is skipped, plus the pad byte that keeps
      // RIFF chunks even: size 18 skips 2, and size 17 skips 1 + 1.
      if (fread(fmt, 1, 16, f) != 16 || fseek(f, size - 16 + (size & 1), SEEK_CUR) != 0) return false;
      memset(wfx, 0, sizeof *wfx);
      memcpy(&wfx->wFormatTag, fmt, 2);
      memcpy(&wfx->nChannels, fmt + 2, 2);
      memcpy(&wfx->nSamplesPerSec, fmt + 4, 4);
      memcpy(&wfx->nAvgBytesPerSec, fmt + 8, 4);
      memcpy(&wfx->nBlockAlign, fmt + 12, 2);
      memcpy(&wfx->wBitsPerSample, fmt + 14, 2);
      haveFormat = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      *dataBytes = size;
      // The file now stands at the first sample. A data chunk that comes before any format chunk
      // is refused, as wfx would not be filled in yet.
      return haveFormat && wfx->nChannels == 2 && wfx->wBitsPerSample == 16;
    } else if (fseek(f, size + (size & 1), SEEK_CUR) != 0) {
      return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: audcore_eq IN.wav [OUT.raw]\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  FILE* out = argc > 2 ? fopen(argv[2], "wb") : nullptr;
  WAVEFORMATEX wfx{};
  uint32_t left = 0;
  if (!in || !read_header(in, &wfx, &left) || (argc > 2 && !out)) {
    fprintf(stderr, "audcore_eq: cannot read 16-bit stereo WAV from %s\n", argv[1]);
    return 1;
  }
  CodecInstance* core = nullptr;
  AUDCORE_Init(&core);
  if (AUDCORE_SetInput(core, AUDCORE_FORMAT_WAVEFORMATEX, &wfx, sizeof wfx) != 0) return 1;
  WAVEFORMATEX described{};
  AUDCORE_GetOutput(core, AUDCORE_FORMAT_WAVEFORMATEX, &described, sizeof described);
  // The band count goes first: gains are checked against it, and bands 3 and 4 do not exist in a
  // three-band layout.
  AUDCORE_SetParameter(core, AUDCORE_PARAM_EQ_BANDS, 5, 4);
  const int32_t gains[5] = {6, -4, 12, -8, 4};
  for (int b = 0; b < 5; b++) AUDCORE_SetParameter(core, AUDCORE_PARAM_EQ_GAIN + b, gains[b], 4);
  std::vector<BYTE> input(65536), output(65536);
  while (left > 0) {
    // Capping the read at what is left keeps chunks after the data out of the audio: 150000 bytes
    // go in as 65536, 65536 and 18928.
    const size_t n = fread(input.data(), 1, left < input.size() ? left : input.size(), in);
    // Ends the run when the file is shorter than its data chunk claims.
    if (n == 0) break;
    left -= static_cast<uint32_t>(n);
    CodecBufferDesc2 desc{};
    desc.data = input.data();
    desc.length = desc.size = static_cast<uint32_t>(n);
    AUDCORE_ConsumeInputBuffer(core, &desc);
    // Drains this input completely before the next is read.
    for (;;) {
      CodecBufferDesc2 o{};
      o.data = output.data();
      o.size = static_cast<uint32_t>(output.size());
      const int r = AUDCORE_ProduceOutputBuffer(core, &o);
      // Written before the result is tested, because the last block can arrive together with the
      // nonzero answer that ends the loop.
      if (out && o.length) fwrite(output.data(), 1, o.length, out);
      if (r != 0) break;
    }
  }
  fclose(in);
  if (out) fclose(out);
  return 0;
}
