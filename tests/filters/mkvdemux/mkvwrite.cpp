// mkvwrite OUT.mkv: the lacing clip no common muxer makes, from
// tests/demux/mkv_writer.h: on an 8 kHz PCM track a Xiph-, a fixed- and an
// EBML-laced block, and on a second PCM track with a DefaultDuration of
// 10 ms a Xiph-laced block whose laces get their times from it.
#include <cstdio>

#include "tests/demux/mkv_writer.h"

using namespace mkvw;

static bytes pcmTrack(uint64_t number, uint64_t defaultDuration) {
  bytes audio = element(0xB5, {0x45, 0xFA, 0x00, 0x00});  // 8000.0
  append(audio, unum(0x9F, 1));
  append(audio, unum(0x6264, 8));
  bytes d = unum(0xD7, number);
  append(d, unum(0x73C5, number));
  append(d, unum(0x83, 2));
  append(d, str(0x86, "A_PCM/INT/LIT"));
  if (defaultDuration) append(d, unum(0x23E383, defaultDuration));
  append(d, element(0xE1, audio));
  return element(0xAE, d);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mkvwrite OUT.mkv\n");
    return 2;
  }
  bytes tracks = pcmTrack(1, 0);
  append(tracks, pcmTrack(2, 10000000));
  cluster_t c;
  c.simpleBlock(1, XIPH, {300, 10, 77}, true);
  c.simpleBlock(1, FIXED, {40, 40, 40}, true);
  c.simpleBlock(1, EBML, {20, 25, 500, 7}, true);
  c.simpleBlock(2, XIPH, {80, 80, 80, 80}, true);
  file_t f = file(ebmlHeader(), tracks, {c});
  FILE* out = fopen(argv[1], "wb");
  if (!out || fwrite(f.bytesOut.data(), 1, f.bytesOut.size(), out) != f.bytesOut.size()) return 1;
  return fclose(out) == 0 ? 0 : 1;
}
