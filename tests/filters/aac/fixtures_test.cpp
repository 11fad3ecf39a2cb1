// Decodes every ADTS fixture and compares it with faad's output (ffmpeg's,
// folded, for 5.1): every frame decodes without error and consumes exactly
// its aac_frame_length; the first frame yields no samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "aac_run.h"
#include "filters/aac/internal.h"

using namespace aactest;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

std::vector<int16_t> read_pcm(const std::string& name)
{
    auto bytes = read_file(data(name));
    // The halved size rounds down, so 7 bytes would give 3 samples and the copy leaves the odd
    // byte out. The bytes are taken in the host's order.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

struct comparison {
    double snr_db;
    int max_difference;
};

// Walks the length of want and indexes got with it, so got must be at least as long; the fixture
// test asserts equal sizes first. The reference is the signal and the sample-by-sample difference
// is the noise.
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
    // An exact match has no noise to divide by and scores a fixed 200 dB. Otherwise, a reference
    // of constant 1000 with every sample off by 1 gives 10 * log10(1000000) = 60 dB.
    return {noise ? 10 * std::log10(signal / noise) : 200.0, worst};
}

// One stream and its limits: floor_db is the lowest SNR accepted, max_difference the largest error
// of any one sample. mono says that the reference holds one channel while the decoder still
// delivers two.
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
    // The loop below indexes both lists with one counter, so a count mismatch has to end the test
    // here.
    ASSERT_EQ(r.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
        EXPECT_EQ(r.frames[i].info.bytesconsumed, frames[i].size()) << "frame " << i;
        EXPECT_EQ(r.frames[i].info.channel_count, 2u);
    }
    EXPECT_EQ(r.frames[0].info.sample_count, 0u);  // the first frame is not delivered

    std::vector<int16_t> got = r.pcm;
    // Both channels of a mono stream must be identical, sample for sample. One of them is then
    // kept, so that 2048 interleaved values become the 1024 that the reference holds.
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
    // The two limits catch different errors: SNR measures error spread over the stream, while a
    // single click barely moves it in a long recording but exceeds max_difference.
    EXPECT_GE(c.snr_db, f.floor_db);
    EXPECT_LE(c.max_difference, f.max_difference);
}

INSTANTIATE_TEST_SUITE_P(Streams, AacFixture,
                         ::testing::Values(fixture{"lc44s", false, 70, 8}, fixture{"lc48m", true, 70, 8},
                                           fixture{"ltp", true, 70, 8}, fixture{"main", true, 50, 64},
                                           fixture{"ltpdata", true, 70, 8},
                                           fixture{"six", false, 60, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise substitution: the noise differs from faad's, its energy must not.
TEST(AacNoiseSubstitution, EnergyWithinOneDecibel)
{
    auto file = read_file(data("pns.aac"));
    decoder d;
    decode_result r = decode_adts(file, d);
    auto want = read_pcm("pns.pcm");
    // The reference is mono and the output interleaved stereo, hence twice the size and the left
    // channel alone in the sum below.
    ASSERT_EQ(r.pcm.size(), 2 * want.size());
    double got_energy = 0, want_energy = 0;
    for (size_t i = 0; i < want.size(); i++) {
        got_energy += (double)r.pcm[2 * i] * r.pcm[2 * i];
        want_energy += (double)want[i] * want[i];
    }
    ASSERT_GT(want_energy, 0);
    // One decibel either way allows an energy ratio from about 0.79 to 1.26: 1.2 gives 0.79 dB and
    // passes, 1.3 gives 1.14 dB and fails.
    EXPECT_LT(std::fabs(10 * std::log10(got_energy / want_energy)), 1.0);
}

}  // namespace

namespace {

// 3 and 8 channels (3.0, 7.1) fold with the front fold: L = (L + k C) g,
// R = (R + k C) g from the positions C, L, R, checked against the same
// stream decoded without the fold.
TEST(AacFold, FrontFoldOfThreeAndEightChannels)
{
    for (const char* name : {"three.aac", "eight.aac"}) {
        SCOPED_TRACE(name);
        auto file = read_file(data(name));
        decoder folded(1, 1), plain(1, 0);
        decode_result f = decode_adts(file, folded);
        decode_result p = decode_adts(file, plain);
        ASSERT_FALSE(f.frames.empty());
        ASSERT_EQ(f.frames.size(), p.frames.size());
        uint32_t n = p.frames.back().info.channel_count;
        EXPECT_EQ(n, std::string(name) == "three.aac" ? 3u : 8u);
        for (size_t i = 0; i < f.frames.size(); i++) {
            EXPECT_EQ(f.frames[i].info.error_code, 0u);
            EXPECT_EQ(f.frames[i].info.channel_count, 2u);
        }
        // Compares samples per channel: 2048 folded values and 8192 plain ones of 8 channels are
        // both 1024.
        ASSERT_EQ(f.pcm.size() / 2, p.pcm.size() / n);
        ASSERT_FALSE(f.pcm.empty());
        // g is a 31-bit fraction, about 0.3204. With C and L at 1000 and R at 0, the left output
        // is 1707.1 * g = 546.9 and the right 707.1 * g = 226.5.
        const double k = 0.70710678, g = 0x29021F16 / 2147483648.0;
        int worst = 0;
        double energy = 0;
        for (size_t s = 0; s < f.pcm.size() / 2; s++) {
            // n is the stride of the interleaved plain output. With 8 channels the other five
            // positions stay out of the expected value.
            double c = p.pcm[s * n], l = p.pcm[s * n + 1], r = p.pcm[s * n + 2];
            worst = std::max(worst, (int)std::fabs(f.pcm[2 * s] - (l + k * c) * g));
            worst = std::max(worst, (int)std::fabs(f.pcm[2 * s + 1] - (r + k * c) * g));
            energy += (double)f.pcm[2 * s] * f.pcm[2 * s];
        }
        // The expected value comes from samples already rounded to 16 bits, so it can't match
        // exactly. The cast drops the fraction, so any difference below 3 passes.
        EXPECT_LE(worst, 2);
        // Two silent decodes would agree perfectly, so the output must hold some sound.
        EXPECT_GT(energy, 0);
    }
}

// The fixtures carry the tools they stand for.
TEST(AacFixtureContent, ToolsInUse)
{
    struct counts { int frames = 0, short_windows = 0, intensity = 0, tns = 0, ms = 0, prediction = 0, ltp = 0; };
    // Decodes frame by frame and reads the parsed element from the decoder's state after each
    // call. pair selects the channel pair element, otherwise the single one, and has to suit the
    // stream.
    auto count = [](const char* name, bool pair) {
        counts c;
        auto file = read_file(data(name));
        decoder d;
        uint32_t rate;
        uint8_t channels;
        long at = aac::aac_decoder_init(d.lore, file.data(), (uint32_t)file.size(), &rate, &channels, 0);
        for (auto& frame : split_adts(file)) {
            (void)at;
            aac::aac_frame_info info{};
            aac::aac_frame_decode(d.lore, &info, frame.data(), (uint32_t)frame.size());
            const aac::aac_element& e = pair ? d.lore->pair : d.lore->single;
            c.frames++;
            c.short_windows += e.ics[0].window_sequence == aac::EIGHT_SHORT;
            // Intensity is looked up in the second channel of a pair, so a single element never
            // counts.
            c.intensity += pair && e.ics[1].intensity_bands_present;
            c.tns += e.ics[0].tns_data_present;
            c.ms += pair && e.ics[0].ms_mask_present != 0;
            // The flag alone isn't enough: a frame counts as predicted when at least one band is
            // covered too.
            c.prediction += e.ics[0].predictor_data_present && e.ics[0].pred_band_count > 0;
            c.ltp += e.ics[0].ltp[0].ltp_data_present;
        }
        return c;
    };
    counts lc = count("lc44s.aac", true);
    std::printf("lc44s: %d frames, %d short, %d intensity, %d TNS, %d M/S\n", lc.frames, lc.short_windows,
                lc.intensity, lc.tns, lc.ms);
    EXPECT_GT(lc.short_windows, 0);
    EXPECT_GT(lc.intensity, 0);
    EXPECT_GT(lc.tns, 0);
    counts main = count("main.aac", false);
    std::printf("main: %d of %d frames predicted\n", main.prediction, main.frames);
    // Integer division makes this a strict majority: of 101 frames, at least 51.
    EXPECT_GT(main.prediction, main.frames / 2);
    counts ltp = count("ltpdata.aac", false);
    std::printf("ltp: %d of %d frames with LTP data\n", ltp.ltp, ltp.frames);
    EXPECT_GT(ltp.ltp, 0);
}

}  // namespace
