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
    {"q-1", 2, 44100},    {"q0", 2, 44100},  {"q4", 2, 44100},         {"q10", 2, 44100},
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

INSTANTIATE_TEST_SUITE_P(Fixtures, IvorbisDecode, ::testing::ValuesIn(kFixtures), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '-') ch = 'm';
  return n;
});

}  // namespace

namespace {

// Damaged audio packets (bits flipped past the packet header, packets cut
// short) in the first half of a stream: every packet is decoded or refused,
// and from two packets after the last damaged one the PCM is exactly that
// of the clean stream.
TEST(IvorbisDamage, DecodingGoesOnAfterDamagedPackets) {
  for (const char* name : {"q4", "q-1", "mono22"}) {
    std::vector<Packet> clean = ogg_packets(media(std::string(name) + ".ogg"));
    const Decoded reference = decode(clean);
    ASSERT_EQ(reference.bad_packets, 0);
    std::vector<Packet> damaged = clean;
    const size_t half = damaged.size() / 2;
    uint32_t seed = 7;
    size_t last = 0;
    for (size_t i = 3; i < half; i++) {
      Packet& p = damaged[i];
      if (p.data.size() < 4) continue;
      seed = seed * 1103515245u + 12345u;
      if (i % 3 == 0) {
        p.data.resize(1 + (seed >> 8) % (p.data.size() - 1));  // keeps the mode bits
      } else {
        for (int k = 0; k < 4; k++) {
          seed = seed * 1103515245u + 12345u;
          const size_t at = 1 + (seed >> 8) % (p.data.size() - 1);
          p.data[at] ^= static_cast<unsigned char>(1 << ((seed >> 4) & 7));
        }
      }
      last = i;
    }
    const Decoded d = decode(damaged);
    EXPECT_EQ(d.bad_packets, 0) << name;  // damage past the header only ever ends a floor or residue early
    ASSERT_EQ(d.pcm.size(), reference.pcm.size()) << name;
    // Where the clean packets' PCM starts: count what the packets up to
    // last + 1 yield in the clean stream.
    std::vector<Packet> head(clean.begin(), clean.begin() + static_cast<long>(last) + 2);
    const size_t from = decode(head).pcm.size();
    ASSERT_LT(from, d.pcm.size());
    EXPECT_TRUE(std::equal(d.pcm.begin() + static_cast<long>(from), d.pcm.end(),
                           reference.pcm.begin() + static_cast<long>(from)))
        << name;
  }
}

}  // namespace
