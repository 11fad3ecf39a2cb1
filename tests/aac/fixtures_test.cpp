// Decodes every ADTS fixture and compares it with faad's output (ffmpeg's,
// folded, for 5.1): every frame decodes without error and consumes exactly
// its aac_frame_length; the first frame yields no samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "aac_run.h"

using namespace aactest;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

std::vector<int16_t> read_pcm(const std::string& name)
{
    // Reads the raw bytes as 16-bit samples in the host's byte order. The halved size rounds down,
    // so an odd last byte is dropped.
    auto bytes = read_file(data(name));
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

struct comparison {
    double snr_db;
    int max_difference;
};

// Walks the length of `want` and indexes `got` alongside it, so `got` must be at least as long;
// the fixture test asserts equal sizes first.
comparison compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want)
{
    double signal = 0, noise = 0;
    int worst = 0;
    for (size_t i = 0; i < want.size(); i++) {
        double d = (double)got[i] - want[i];
        signal += (double)want[i] * want[i];
        noise += d * d;
        worst = std::max(worst, (int)std::fabs(d));
    }
    // Identical signals leave no noise to divide by, so 200 dB stands in, above every floor in the
    // table. Otherwise a signal energy ten million times the noise energy gives 70 dB.
    return {noise ? 10 * std::log10(signal / noise) : 200.0, worst};
}

// One row of the table below: the least SNR and the largest single-sample difference that still
// pass. `mono` marks a stream whose reference holds one channel.
struct fixture {
    const char* name;
    bool mono;
    double floor_db;
    int max_difference;
};

class AacFixture : public ::testing::TestWithParam<fixture> {};

TEST_P(AacFixture, MatchesIndependentDecoder)
{
    const fixture& f = GetParam();
    auto file = read_file(data(std::string(f.name) + ".aac"));
    ASSERT_FALSE(file.empty());
    decoder d;
    decode_result r = decode_adts(file, d);
    ASSERT_EQ(r.init, 0);
    auto frames = split_adts(file);
    // Fatal on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(r.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
        EXPECT_EQ(r.frames[i].info.bytesconsumed, frames[i].size()) << "frame " << i;
        EXPECT_EQ(r.frames[i].info.channel_count, 2u);
    }
    EXPECT_EQ(r.frames[0].info.sample_count, 0u);  // the first frame is not delivered

    std::vector<int16_t> got = r.pcm;
    // The decoder reports two channels even here, so both must match before one is kept: 5 5 7 7
    // becomes 5 7, the layout of the reference.
    if (f.mono) {
        std::vector<int16_t> left;
        for (size_t i = 0; i + 1 < got.size(); i += 2) {
            ASSERT_EQ(got[i], got[i + 1]) << "sample " << i / 2;
            left.push_back(got[i]);
        }
        got = left;
    }
    auto want = read_pcm(std::string(f.name) + ".pcm");
    ASSERT_EQ(got.size(), want.size());
    comparison c = compare(got, want);
    std::printf("%s: SNR %.1f dB, max difference %d\n", f.name, c.snr_db, c.max_difference);
    EXPECT_GE(c.snr_db, f.floor_db);
    EXPECT_LE(c.max_difference, f.max_difference);
}

INSTANTIATE_TEST_SUITE_P(Streams, AacFixture,
                         ::testing::Values(fixture{"lc44s", false, 70, 8}, fixture{"lc48m", true, 70, 8},
                                           fixture{"ltp", true, 70, 8}, fixture{"main", true, 50, 64},
                                           fixture{"six", false, 60, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise substitution: the noise differs from faad's, its energy must not.
TEST(AacNoiseSubstitution, EnergyWithinOneDecibel)
{
    auto file = read_file(data("pns.aac"));
    decoder d;
    decode_result r = decode_adts(file, d);
    auto want = read_pcm("pns.pcm");
    // The output is interleaved stereo against a mono reference, so the loop reads only the left
    // sample, at 2 * i.
    ASSERT_EQ(r.pcm.size(), 2 * want.size());
    double got_energy = 0, want_energy = 0;
    for (size_t i = 0; i < want.size(); i++) {
        got_energy += (double)r.pcm[2 * i] * r.pcm[2 * i];
        want_energy += (double)want[i] * want[i];
    }
    ASSERT_GT(want_energy, 0);
    // The absolute value bounds the error both ways: an energy ratio from about 0.79 to 1.26
    // passes. Silent output gives an infinite value and fails.
    EXPECT_LT(std::fabs(10 * std::log10(got_energy / want_energy)), 1.0);
}

}  // namespace
