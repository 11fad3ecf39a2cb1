// bsac_writer: the test writer's frames for the fuzz corpus, and the decode
// time per frame of its stereo case.
//
//   bsac_writer corpus <folder>    writes the BSAC fuzz target's seeds
//   bsac_writer time <frames>      decodes the stereo case's frames, prints
//                                  the time per frame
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

const bsactest::CaseShape stereo = {"stereo", 48000, 2, aac::ONLY_LONG, 0, 0, 8, 0, 12, 1, 40, 0};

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

int corpus(const std::string& folder) {
  struct seed {
    const char* file;
    int index;
    bsactest::CaseShape shape;
  };
  const seed seeds[] = {
      {"mono-long", 3, {"mono-long", 48000, 1, aac::ONLY_LONG, 0, 0, 2, 0, 10, 0, 30, 0}},
      {"stereo-ms", 3, {"stereo-ms", 48000, 2, aac::ONLY_LONG, 0, 0, 3, 1, 11, 1, 30, 0}},
      {"stereo-short-sba", 5, {"stereo-short-sba", 32000, 2, aac::EIGHT_SHORT, 0x36, 1, 6, 0, 8, 2, 12, 1}},
      {"mono-sba-tns", 4, {"mono-sba-tns", 44100, 1, aac::ONLY_LONG, 0, 1, 5, 2, 12, 0, 36, 1}},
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
  std::fprintf(stderr, "usage: bsac_writer corpus <folder> | time <frames>\n");
  return 2;
}
