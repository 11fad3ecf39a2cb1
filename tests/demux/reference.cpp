/*
 * Turns the text listings into reference_t values and holds the table of files that parameterised
 * tests run over. A test takes a case_t, reads its listing, and uses the helpers here to allow for
 * how that container gives positions and stores codec data.
 */
#include "reference.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

reference_t read_reference(const std::string& path) {
  reference_t r;
  std::ifstream in(path);
  std::string line;
  // A file that can't be opened yields no lines, so the caller gets an empty reference_t. Lines
  // with other keys are skipped.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "fourcc") {
      words >> r.fourcc;
    } else if (key == "extradata") {
      std::string hex;
      words >> hex;
      // Two digits make one byte, so 01b3 gives 0x01, 0xB3. A lone "-" adds nothing.
      for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        r.extradata.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    } else if (key == "packet") {
      range_t p;
      words >> p.position >> p.size;
      r.packets.push_back(p);
    }
  }
  return r;
}

const std::vector<case_t> reference_cases = {
    {"mpeg1.avi", &demux_avi, "mp1v", AT_POS, 0, true},
    {"mpeg2.avi", &demux_avi, "mp2v", AT_POS, 0, true},
    {"mpeg4.avi", &demux_avi, "XVID", AT_POS, 0, false},
    // 'mp4v' also carries MPEG-1 and MPEG-2: the object type tells.
    {"mpeg1.mp4", &demux_mp4, "mp1v", AT_POS, 0, true},
    {"mpeg2.mp4", &demux_mp4, "mp2v", AT_POS, 0, true},
    {"mpeg4.mp4", &demux_mp4, "mp4v", AT_POS, 0, false},
    {"h264.mp4", &demux_mp4, "avc1", AT_POS, 0, false},
    {"wmv1.asf", &demux_asf, "WMV1", IN_PACKET, 3200, false},
    {"split.asf", &demux_asf, "MP4S", IN_PACKET, 400, false},
    {"mpeg4.mkv", &demux_mkv, "mp4v", AFTER_BLOCK, 0, false},
    {"mpeg2.mkv", &demux_mkv, "mp2v", AFTER_BLOCK, 0, false},
    {"mkvmerge.mkv", &demux_mkv, "mp4v", AFTER_BLOCK, 0, false},
    {"blockgroup.mkv", &demux_mkv, "mp4v", AFTER_BLOCK, 0, false},
};

void expect_position(const case_t& c, uint32_t at, uint32_t pos) {
  switch (c.where) {
    case AT_POS: EXPECT_EQ(at, pos); break;
    case AFTER_BLOCK: EXPECT_EQ(at, pos + 4); break;
    case IN_PACKET:
      EXPECT_GE(at, pos);
      EXPECT_LT(at, pos + c.packetSize);
      break;
  }
}

std::vector<uint8_t> stored_codec_data(const case_t& c, const reference_t& ref) {
  return c.inBand ? std::vector<uint8_t>() : ref.extradata;
}

std::string case_name(const std::string& file) {
  std::string n = file;
  // The cast matters because isalnum is undefined for negative char values. mpeg1.avi becomes
  // mpeg1_avi; names must stay distinct within a gtest suite.
  for (char& ch : n)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return n;
}
