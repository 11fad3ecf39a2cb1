// apedec: decodes an APE file with the decompressor alone, as the lossless
// library drives it (the header from the first input of 32768 bytes, then
// the stream in inputs of 32768 bytes and requests of 9216 blocks), and
// writes the PCM to a file (for the benchmark: /dev/null).
//   apedec in.ape out.pcm
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "acodec/lossless/ape/ape.h"

namespace {

struct Input {
  FILE* file;
  std::vector<uint8_t> slot = std::vector<uint8_t>(32768);
  size_t at = 0, held = 0;
};

// One 32768-byte input at a time, as the library's ring slots hold them.
int read_input(void* context, uint8_t* buffer, int length) {
  Input* in = (Input*)context;
  int copied = 0;
  while (copied < length) {
    if (in->at == in->held) {
      in->held = fread(in->slot.data(), 1, in->slot.size(), in->file);
      in->at = 0;
      if (in->held == 0) break;
    }
    size_t n = std::min(in->held - in->at, (size_t)(length - copied));
    std::copy(in->slot.begin() + (long)in->at, in->slot.begin() + (long)(in->at + n), buffer + copied);
    in->at += n;
    copied += (int)n;
  }
  return copied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: apedec in.ape out.pcm\n");
    return 2;
  }
  Input in{fopen(argv[1], "rb")};
  FILE* out = fopen(argv[2], "wb");
  if (!in.file || !out) return 1;
  in.held = fread(in.slot.data(), 1, in.slot.size(), in.file);
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  int header = ape::ape_analyze_header(in.slot.data(), in.held, &store, &info);
  if (header < 0) return 1;
  in.at = (size_t)header;
  int error = 0;
  std::unique_ptr<ape::IApeDecompress> d(ape::CreateApeDecompress(&info, read_input, &in, &error));
  if (!d) return 1;
  int align = info.block_align, left = info.total_blocks, failed = 0;
  std::vector<char> blocks((size_t)9216 * align);
  while (left > 0) {
    int got = 0;
    if (d->ReadBlocks(blocks.data(), 9216, &got)) failed++;
    if (got <= 0) break;
    fwrite(blocks.data(), (size_t)align, (size_t)got, out);
    left -= got;
  }
  fclose(out);
  fclose(in.file);
  if (failed) fprintf(stderr, "%d requests met a bad frame\n", failed);
  return left == 0 && !failed ? 0 : 1;
}
