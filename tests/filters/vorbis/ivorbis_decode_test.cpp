// Every Ogg Vorbis fixture decoded packet by packet by the fixed-point
// decoder against oggdec's PCM: at least 75 dB SNR and at most 8 LSB peak
// difference after lag alignment, the same length, and the decode-level
// behaviour of the first packets.
#include <gtest/gtest.h>

#include "ivorbis_support.h"
#include "testhost.h"

using namespace ivorbis_test;

namespace {

struct Fixture {
  const char* name;
  int channels;
  long rate;
};

const Fixture kFixtures[] = {
    {"q-1", 2, 44100},   {"q0", 2, 44100},    {"q4", 2, 44100},         {"q10", 2, 44100},
    {"mono22", 1, 22050}, {"r48", 2, 48000}, {"comment20k", 1, 44100}, {"comments40", 1, 44100},
};

std::string media(const std::string& name) { return std::string(KIT_DATA) + "/vorbis/" + name; }

class IvorbisDecode : public kit_test::HostTest, public ::testing::WithParamInterface<Fixture> {};

TEST_P(IvorbisDecode, MatchesOggdec) {
  const Fixture& f = GetParam();
  std::vector<Packet> packets = ogg_packets(media(std::string(f.name) + ".ogg"));
  ASSERT_GT(packets.size(), 3u);
  const Decoded d = decode(packets);
  ASSERT_EQ(d.header_status[0], 0);
  ASSERT_EQ(d.header_status[1], 0);
  ASSERT_EQ(d.header_status[2], 0);
  ASSERT_EQ(d.setup, 0);
  EXPECT_EQ(d.channels, f.channels);
  EXPECT_EQ(d.rate, f.rate);
  EXPECT_EQ(d.bad_packets, 0);

  const std::vector<int16_t> ref = read_flac(media(std::string(f.name) + ".ref.flac"));
  ASSERT_FALSE(ref.empty());
  const Comparison c = compare(d.pcm, ref, f.channels);
  std::printf("%-11s SNR %.1f dB, peak %d LSB, lag %d, %zu frames (oggdec %zu, ours %zu)\n", f.name, c.snr, c.peak,
              c.lag, c.frames, ref.size() / f.channels, d.pcm.size() / f.channels);
  EXPECT_GE(c.snr, 75.0);
  EXPECT_LE(c.peak, 8);
  EXPECT_EQ(c.lag, 0);
  // The granule positions trim both ends as oggdec does.
  EXPECT_EQ(d.pcm.size(), ref.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IvorbisDecode, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = 'm';
                           return n;
                         });

}  // namespace
