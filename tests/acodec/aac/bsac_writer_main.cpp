// bsac_writer: the test writer's frames for the fuzz corpus, and the decode
// time per frame of its stereo case.
//
//   bsac_writer corpus <folder>    writes the BSAC fuzz target's seeds
//   bsac_writer time <frames>      decodes the stereo case's frames, prints
//                                  the time per frame
//   bsac_writer encode [-s] [-b] [-p] [-t] [-f<n>] <in.pcm> <rate>
//       <channels> <top_layer> <sba_mode> <ms_mask_present> <out> [k ...]
//                                  codes 16-bit PCM into a layered stream in
//                                  the fuzz target's form with the full
//                                  AudioSpecificConfig (-s: short windows
//                                  at attacks, -b: a scalefactor a band,
//                                  -p: noise and intensity bands, -t: TNS
//                                  over short windows, -f: base_snf_thr);
//                                  each k also writes
//                                  <out>.cut<k>, every frame cut after the
//                                  base layer and k more
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bsac_writer.h"
#include "acodec/aac/bsac/bsac.h"

namespace {

using bytes = std::vector<uint8_t>;

std::vector<bytes> frames_of(const bsactest::CaseShape& shape, int count) {
  std::vector<bytes> out;
  for (int i = 0; i < count; i++) {
    std::string error;
    bytes f = bsactest::write_element(bsactest::random_case(shape, i & 1, (uint32_t)i + 1), &error);
    if (f.empty()) {
      std::fprintf(stderr, "bsac_writer: %s: %s\n", shape.name, error.c_str());
      std::exit(1);
    }
    out.push_back(f);
  }
  return out;
}

const bsactest::CaseShape stereo = {"stereo", 48000, 2, aac::ONLY_LONG, 0, 0, 8, 0, 12, 1, 40, 0, 0};

// The fuzz target's input: rate index and channels, then 2-byte lengths.
bytes fuzz_input(int index, int channels, const std::vector<bytes>& frames) {
  bytes in{(uint8_t)(index | channels << 4)};
  for (const bytes& f : frames) {
    in.push_back((uint8_t)(f.size() >> 8));
    in.push_back((uint8_t)f.size());
    in.insert(in.end(), f.begin(), f.end());
  }
  return in;
}

bool write_file(const std::string& path, const bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f) std::fclose(f);
  if (!ok) std::fprintf(stderr, "bsac_writer: cannot write %s\n", path.c_str());
  return ok;
}

// The fuzz target's input with the whole AudioSpecificConfig: 0x80, its
// length, its bytes, then the units after 2-byte lengths.
bytes fuzz_input_with_config(const bytes& config, const std::vector<bytes>& frames) {
  bytes in{0x80, (uint8_t)config.size()};
  in.insert(in.end(), config.begin(), config.end());
  for (const bytes& f : frames) {
    in.push_back((uint8_t)(f.size() >> 8));
    in.push_back((uint8_t)f.size());
    in.insert(in.end(), f.begin(), f.end());
  }
  return in;
}

// Options before the source: -s short windows at attacks, -b a scalefactor
// a band, -p noise and intensity bands (ms_mask_present 3), -t TNS over
// short windows, -f<n> base_snf_thr n.
int encode(char** argv, int extra, char** cuts, const bsactest::PcmOptions& options) {
  FILE* f = std::fopen(argv[0], "rb");
  if (!f) {
    std::fprintf(stderr, "bsac_writer: cannot read %s\n", argv[0]);
    return 1;
  }
  std::vector<int16_t> pcm;
  int16_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buffer, buffer + n);
  std::fclose(f);
  bsactest::PcmOptions o = options;
  o.rate = std::atoi(argv[1]);
  o.channels = std::atoi(argv[2]);
  o.top_layer = std::atoi(argv[3]);
  o.sba_mode = std::atoi(argv[4]);
  o.ms_mask_present = std::atoi(argv[5]);
  bsactest::PcmStream stream;
  std::string error;
  if (!bsactest::encode_pcm(pcm, o, &stream, &error)) {
    std::fprintf(stderr, "bsac_writer: %s\n", error.c_str());
    return 1;
  }
  if (o.block_switching) std::printf("%s: %d short frames\n", argv[6], stream.short_frames);
  if (stream.narrowed_frames)
    std::printf("%s: %d frames with fewer bands, as the layers' bits hold no more side information\n", argv[6],
                stream.narrowed_frames);
  if (stream.skipped_layers) std::printf("%s: %d layers without bits\n", argv[6], stream.skipped_layers);
  const std::string out = argv[6];
  if (!write_file(out, fuzz_input_with_config(stream.asc, stream.units))) return 1;
  for (int i = 0; i < extra; i++) {
    const int k = std::atoi(cuts[i]);
    std::vector<bytes> cut;
    for (size_t u = 0; u < stream.units.size(); u++) {
      const std::vector<long>& ends = stream.layer_ends[u];
      size_t last = (size_t)(stream.small_layers[u] + k - 1);
      if (last >= ends.size()) last = ends.size() - 1;
      cut.push_back(bsactest::cut_frame(stream.units[u], ends[last]));
    }
    if (!write_file(out + ".cut" + cuts[i], fuzz_input_with_config(stream.asc, cut))) return 1;
  }
  return 0;
}

int corpus(const std::string& folder) {
  struct seed {
    const char* file;
    int index;
    bsactest::CaseShape shape;
  };
  const seed seeds[] = {
      {"mono-long", 3, {"mono-long", 48000, 1, aac::ONLY_LONG, 0, 0, 2, 0, 10, 0, 30, 0, 0}},
      {"stereo-ms", 3, {"stereo-ms", 48000, 2, aac::ONLY_LONG, 0, 0, 3, 1, 11, 1, 30, 0, 0}},
      {"stereo-short-sba", 5, {"stereo-short-sba", 32000, 2, aac::EIGHT_SHORT, 0x36, 1, 8, 0, 8, 2, 12, 1, 0}},
      {"mono-sba-tns", 4, {"mono-sba-tns", 44100, 1, aac::ONLY_LONG, 0, 1, 5, 2, 12, 0, 36, 1, 0}},
      {"stereo-intensity-noise", 3, {"stereo-intensity-noise", 48000, 2, aac::ONLY_LONG, 0, 0, 4, 0, 10, 3, 30, 2, 1}},
  };
  for (const seed& s : seeds) {
    bytes in = fuzz_input(s.index, s.shape.channels, frames_of(s.shape, 2));
    std::string path = folder + "/" + s.file;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(in.data(), 1, in.size(), f) != in.size()) {
      std::fprintf(stderr, "bsac_writer: cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}

int time_frames(int count) {
  std::vector<bytes> frames = frames_of(stereo, 6);
  aac::BsacDecoder* decoder = aac::bsac_decoder_create();
  aac::init_bsac_decoder(decoder, 48000, 12800);
  auto start = std::chrono::steady_clock::now();
  long check = 0;
  for (int i = 0; i < count; i++) {
    const bytes& f = frames[(size_t)i % frames.size()];
    aac::aac_bitreader br;
    aac::bitreader_init(&br, f.data(), (uint32_t)f.size());
    int32_t *c0, *c1;
    int channels = 2, samples = 0;
    aac::bsac_frame_decode(decoder, &br, &c0, &c1, &channels, &samples);
    check += c0[i % 1024] >> 20;  // keeps the decode from being optimised away
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  aac::bsac_decoder_destroy(decoder);
  size_t bytes_total = 0;
  for (const bytes& f : frames) bytes_total += f.size();
  std::printf("%d stereo frames of 1024 samples at 48000 Hz (about %zu bytes each): %.1f us per frame (%ld)\n", count,
              bytes_total / frames.size(), us / count, check);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "corpus") == 0) return corpus(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "time") == 0) return time_frames(std::atoi(argv[2]));
  if (argc >= 3 && std::strcmp(argv[1], "encode") == 0) {
    bsactest::PcmOptions o;
    int at = 2;
    for (; at < argc && argv[at][0] == '-' && argv[at][1]; at++) {
      const char* flag = argv[at];
      if (std::strcmp(flag, "-s") == 0) o.block_switching = 1;
      else if (std::strcmp(flag, "-b") == 0) o.band_scalefactors = 1;
      else if (std::strcmp(flag, "-p") == 0) o.noise = 1;
      else if (std::strcmp(flag, "-t") == 0) o.short_tns = 1;
      else if (std::strncmp(flag, "-f", 2) == 0) o.base_snf_thr = std::atoi(flag + 2) & 3;
      else break;
    }
    if (argc - at >= 7) return encode(argv + at, argc - at - 7, argv + at + 7, o);
  }
  std::fprintf(stderr,
               "usage: bsac_writer corpus <folder> | time <frames> |\n"
               "       encode [-s] [-b] [-p] [-t] [-f<n>] <in.pcm> <rate> <channels> <top_layer> <sba_mode>\n"
               "              <ms_mask_present> <out> [k ...]\n");
  return 2;
}
