// ffprobe's packet list of a committed clip (<clip>.packets, made by
// tests/data/make-avidemux.sh): one compact line per packet, key=value
// fields split by '|'.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace avitest {

struct Packet {
  int stream;
  long long pts;  // in frames for video (an empty chunk, left out of the list, takes one)
  uint64_t pos;   // of the chunk's data
  long size;
  bool key;
  uint32_t crc;
};

// The packets of `stream` (all of them when -1), in file order.
inline std::vector<Packet> packets(const std::string& file, int stream = -1) {
  std::ifstream in(file + ".packets");
  std::vector<Packet> out;
  std::string line;
  while (std::getline(in, line)) {
    std::map<std::string, std::string> f;
    std::stringstream ss(line);
    std::string kv;
    while (std::getline(ss, kv, '|')) {
      size_t eq = kv.find('=');
      if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (!f.count("stream_index") || (stream >= 0 && std::stoi(f["stream_index"]) != stream)) continue;
    out.push_back({std::stoi(f["stream_index"]), std::stoll(f["pts"]), std::stoull(f["pos"]), std::stol(f["size"]),
                   f["flags"].find('K') != std::string::npos,
                   static_cast<uint32_t>(std::stoul(f["data_hash"].substr(6), nullptr, 16))});
  }
  return out;
}

}  // namespace avitest
