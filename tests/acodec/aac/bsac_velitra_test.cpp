// BSAC through the AAC decoder filter from a push source: raw units of the
// test writer with a 2-byte AudioSpecificConfig of object type 22 in the
// format, against the decoder library run on the same units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/adts.h"
#include "tests/acodec/aac/aac_run.h"
#include "tests/acodec/aac/bsac_writer.h"
#include "tests/acodec/aac/velitra_graph.h"
#include "tests/support/testhost.h"

namespace {

using namespace velitra_test;

class VelitraBsac : public kit_test::HostTest {};

// Object type 22, the rate's index, the channel configuration; epConfig
// then reads as 0.
bytes_t bsac_config(int index, int channels) {
  // With index 3 and 2 channels the bytes are 0xB1 0x90: 22 in the top five bits, the index's
  // upper three bits, then its lowest bit at the top of the second byte and the channels in the
  // four bits after it. The three bits left over stay 0.
  return {static_cast<BYTE>(22 << 3 | index >> 1), static_cast<BYTE>((index & 1) << 7 | channels << 3)};
}

// Six distinct frames of the shape, repeated to `count` units.
std::vector<bytes_t> units(const bsactest::CaseShape& shape, size_t count) {
  std::vector<bytes_t> distinct;
  // The seed fixes each frame's content, so every run writes the same units, and its low bit
  // alternates the window shape: 1, 0, 1, 0, 1, 0.
  for (uint32_t seed = 1; seed <= 6; seed++) {
    std::string error;
    distinct.push_back(bsactest::write_element(bsactest::random_case(shape, (int)seed & 1, seed), &error));
    EXPECT_FALSE(distinct.back().empty()) << error;
  }
  std::vector<bytes_t> out;
  // For 40 units the list runs through six times and then gives its first four again. The sequence
  // has an even length, so the window shapes keep alternating across the seam.
  for (size_t i = 0; i < count; i++) out.push_back(distinct[i % distinct.size()]);
  return out;
}

bytes_t through_velitra(const bytes_t& config, int channels, const std::vector<bytes_t>& samples, DWORD rate = 48000) {
  Graph g(aac_type(0xFF, rate, static_cast<WORD>(channels), config));
  EXPECT_EQ(g.Connect(), S_OK);
  // The sink's type must say two channels whatever count the input format signals: the callers
  // pass 1, 2 and 5.
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(g.sink->Pin()->CurrentMediaType().Format())->nChannels, 2);
  g.control->Run();
  EXPECT_EQ(g.Feed(samples), S_OK);
  // The bytes are read only after the end has arrived, so that the comparison sees the whole
  // output.
  EXPECT_TRUE(g.sink->wait_end(20000));
  return g.Bytes();
}

bytes_t through_library(const bytes_t& config, const std::vector<bytes_t>& samples) {
  aactest::decoder d;
  aactest::decode_result r = aactest::decode_raw(config, samples, d);
  EXPECT_EQ(r.init, 0);
  // Two bytes for each PCM value, copied in memory order, which lets the result be compared with
  // the filter's bytes directly.
  bytes_t out(r.pcm.size() * 2);
  std::memcpy(out.data(), r.pcm.data(), out.size());
  return out;
}

// The filter's bytes from the first to its end against the library's.
void expect_same_pcm(const bytes_t& filter, const bytes_t& library) {
  EXPECT_EQ(filter.size(), library.size());
  // The shorter length bounds the comparison, so a size mismatch is reported above without reading
  // past either buffer.
  const size_t n = std::min(filter.size(), library.size());
  ASSERT_GT(n, 65536u);
  EXPECT_EQ(std::memcmp(filter.data(), library.data(), n), 0);
  double energy = 0;
  // Samples are put together low byte first. The sum is divided by bytes, not samples, so the
  // limit of 10 asks for a mean magnitude above 20.
  for (size_t i = 0; i + 1 < n; i += 2) energy += std::abs(static_cast<int16_t>(library[i] | library[i + 1] << 8));
  EXPECT_GT(energy / static_cast<double>(n), 10.0);  // real audio, not silence
}

// The 48000 Hz of both shapes has to agree with rate index 3 in the tests' configs and with the
// default rate of through_velitra.
const bsactest::CaseShape stereo = {"stereo", 48000, 2, aac::ONLY_LONG, 0, 0, 6, 0, 12, 1, 40, 0, 0};
const bsactest::CaseShape mono = {"mono", 48000, 1, aac::ONLY_LONG, 0, 1, 4, 0, 10, 0, 40, 0, 0};

TEST_F(VelitraBsac, StereoUnitsGiveTheLibrarysPcm) {
  const std::vector<bytes_t> samples = units(stereo, 40);
  const bytes_t config = bsac_config(3, 2);
  expect_same_pcm(through_velitra(config, 2, samples), through_library(config, samples));
}

TEST_F(VelitraBsac, MonoComesOutAsTwoEqualChannels) {
  const std::vector<bytes_t> samples = units(mono, 40);
  const bytes_t config = bsac_config(3, 1);
  const bytes_t pcm = through_velitra(config, 1, samples);
  expect_same_pcm(pcm, through_library(config, samples));
  // Four bytes make one left and right pair, so the sample at i must equal the one at i + 2.
  for (size_t i = 0; i + 3 < pcm.size(); i += 4) ASSERT_EQ(std::memcmp(&pcm[i], &pcm[i + 2], 2), 0) << i;
}

TEST_F(VelitraBsac, FiveChannelsSignalledDecodeAsTwo) {
  const std::vector<bytes_t> samples = units(stereo, 40);
  // Both the config and the format say 5 while the units are written with two channels; the
  // reference gets a config of 2 for the same units.
  const bytes_t five = through_velitra(bsac_config(3, 5), 5, samples);
  expect_same_pcm(five, through_library(bsac_config(3, 2), samples));
}

// A fixture stream (tests/data/bsac: the whole AudioSpecificConfig, then
// the units), played over and over to 72 units at least so that the output
// fills more than one 64 KB buffer.
struct fixture {
  // Stays empty when read_fixture rejects the file, which the test checks for.
  bytes_t config;
  std::vector<bytes_t> units;
};

// The file is 0x80, a config length byte, the config, then units each led by a 16-bit big-endian
// length. With a 2-byte config the first length is at offset 4. Repeats are whole passes, so 30
// units become 90.
fixture read_fixture(const char* name) {
  const std::vector<uint8_t> file = aactest::read_file(std::string(KIT_DATA) + "/bsac/" + name);
  fixture f;
  if (file.size() < 2 || file[0] != 0x80 || file.size() < 2u + file[1]) return f;
  f.config.assign(file.begin() + 2, file.begin() + 2 + file[1]);
  std::vector<bytes_t> once;
  for (size_t at = 2 + (size_t)file[1]; at + 2 <= file.size();) {
    const size_t n = (size_t)file[at] << 8 | file[at + 1];
    at += 2;
    // A unit whose length runs past the file's end is dropped and those before it are kept. The
    // loop condition keeps the offset within the file, so the subtraction cannot wrap.
    if (n > file.size() - at) break;
    once.emplace_back(file.begin() + (long)at, file.begin() + (long)(at + n));
    at += n;
  }
  while (f.units.size() < 72) f.units.insert(f.units.end(), once.begin(), once.end());
  return f;
}

// Every stream file of tests/data/bsac, the cut ones included.
const char* const kFixtures[] = {"s48-l0.bsac",
                                 "s48-l8.bsac",
                                 "s48-l24.bsac",
                                 "s48-l48.bsac",
                                 "s48-l48.bsac.cut1",
                                 "s48-l48.bsac.cut4",
                                 "s48-l48.bsac.cut16",
                                 "s48-l48-sba.bsac",
                                 "s48-l48-sba.bsac.cut1",
                                 "s48-l48-sba.bsac.cut4",
                                 "s48-l48-sba.bsac.cut16",
                                 "m44-l16-sba.bsac",
                                 "s32-l16.bsac",
                                 "m16-l8.bsac",
                                 "m8-l4-sba.bsac",
                                 "t48-l0.bsac",
                                 "t48-l16.bsac",
                                 "t48-l48.bsac",
                                 "t48-l48.bsac.cut1",
                                 "t48-l48.bsac.cut4",
                                 "t48-l48.bsac.cut16",
                                 "t32-l0-sba.bsac",
                                 "t32-l12-sba.bsac",
                                 "t32-l40-sba.bsac",
                                 "s48-l16-ms1.bsac",
                                 "s48-l16-ms3-pns.bsac",
                                 "m11-l8.bsac",
                                 "s22-l16-sba.bsac",
                                 "s64-l24.bsac",
                                 "t48-l16-tns.bsac",
                                 "m44-l16-sba-f2.bsac"};

TEST_F(VelitraBsac, FixturesGiveTheLibrarysPcm) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const fixture f = read_fixture(name);
    ASSERT_GE(f.config.size(), 2u);
    // The AudioSpecificConfig: object type (5 bits), rate index (4),
    // channel configuration (4).
    const int index = (f.config[0] & 7) << 1 | f.config[1] >> 7, channels = f.config[1] >> 3 & 15;
    // The index selects an entry of the rate table below, and AAC gives rates to 0 to 12 only. For
    // example, 0xB2 0x10 gives index 4 and 2 channels.
    ASSERT_LT(index, 13);
    expect_same_pcm(through_velitra(f.config, channels, f.units, (DWORD)formats::kAacSampleRates[index]),
                    through_library(f.config, f.units));
  }
}

}  // namespace
