// ape_writer: raw PCM in, APE file out (test media only).
//   ape_writer [-c channels] [-b bits] [-r rate] [-l level] [-v version]
//              [-f blocks per frame] [-w] in.pcm out.ape
// The PCM is 16/24-bit signed little-endian or 8-bit unsigned, interleaved;
// -w stores a WAV header in the file instead of having one created.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "apewriter.h"

int main(int argc, char** argv) {
  apewriter::Options o;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    char c = argv[i][1];
    if (c == 'w') {
      o.store_wav_header = true;
      continue;
    }
    if (i + 1 >= argc) break;
    int v = atoi(argv[++i]);
    switch (c) {
      case 'c': o.channels = v; break;
      case 'b': o.bits = v; break;
      case 'r': o.rate = v; break;
      case 'l': o.level = v; break;
      case 'v': o.version = v; break;
      case 'f': o.blocks_per_frame = v; break;
      default: fprintf(stderr, "unknown option -%c\n", c); return 2;
    }
  }
  if (argc - i != 2 || (o.channels != 1 && o.channels != 2) || (o.bits != 8 && o.bits != 16 && o.bits != 24) ||
      o.level < 1000 || o.level > 5000 || o.level % 1000 || o.version < 3980 || o.blocks_per_frame < 1) {
    fprintf(
        stderr,
        "usage: ape_writer [-c 1|2] [-b 8|16|24] [-r rate] [-l level] [-v version] [-f blocks] [-w] in.pcm out.ape\n");
    return 2;
  }
  std::ifstream in(argv[i], std::ios::binary);
  std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = apewriter::write_ape(o, apewriter::samples_from_pcm(o, pcm));
  std::ofstream out(argv[i + 1], std::ios::binary);
  out.write((const char*)file.data(), (std::streamsize)file.size());
  return out ? 0 : 1;
}
