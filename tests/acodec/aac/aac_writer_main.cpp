// aac_writer: makes the AAC fixtures that no encoder here writes.
//   aac_writer er SRC.aac OUT.units OUT.mkv     ER LC or ER LTP from an ADTS stream
//   aac_writer ld512|ld480|lc960 OUT.units OUT.mkv [OUT.pcm]   frames coded from chosen spectra
//   (OUT.pcm: for LD, the decoding by the standard's formulas in double precision)
//   aac_writer ltp OUT.aac     ADTS frames with long-term prediction data
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "aac_run.h"
#include "aac_writer.h"

static bool write(const std::string& path, const aacw::bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
  return (bool)out;
}

int main(int argc, char** argv) {
  if (argc < 3 || (argc < 4 && std::string(argv[1]) != "ltp")) {
    std::fprintf(stderr,
                 "usage: aac_writer er SRC.aac OUT.units OUT.mkv | ld512|ld480|lc960 OUT.units OUT.mkv [OUT.pcm] | ltp "
                 "OUT.aac\n");
    return 2;
  }
  std::string what = argv[1];
  aacw::stream s;
  int next = 2;
  if (what == "er") {
    if (argc < 5) return 2;
    std::string error;
    if (!aacw::rewrite_to_er(aactest::read_file(argv[2]), &s, &error)) {
      std::fprintf(stderr, "aac_writer: %s\n", error.c_str());
      return 1;
    }
    next = 3;
  } else if (what == "ld512") {
    s = aacw::synthesise(23, 512, 40);
  } else if (what == "ld480") {
    s = aacw::synthesise(23, 480, 40);
  } else if (what == "lc960") {
    s = aacw::synthesise(2, 960, 40);
  } else if (what == "ltp") {
    // An ADTS stream of LTP frames with long-term prediction data.
    s = aacw::synthesise(4, 1024, 40);
    aacw::bytes adts;
    for (const auto& u : s.units) adts.insert(adts.end(), u.begin(), u.end());
    return write(argv[2], adts) ? 0 : 1;
  } else {
    std::fprintf(stderr, "aac_writer: unknown stream %s\n", what.c_str());
    return 2;
  }
  if (!s.reference.empty() && argc > next + 2) {
    aacw::bytes pcm(s.reference.size() * 2);
    std::memcpy(pcm.data(), s.reference.data(), pcm.size());
    if (!write(argv[next + 2], pcm)) return 1;
  }
  return write(argv[next], aacw::units_file(s)) && write(argv[next + 1], aacw::matroska(s)) ? 0 : 1;
}
