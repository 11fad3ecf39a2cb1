// graphrun plays the Ogg Vorbis fixtures from the test Ogg source (as
// packets and as raw pages) and the Matroska fixture's Vorbis track through
// pellarion, through hastrel to the audio renderer: oggdec's (ffmpeg's) PCM
// within 75 dB and 8 LSB from the first sample, and the same PCM in both modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "program.h"
#include "tests/acodec/vorbis/hastrel_support.h"
#include "testhost.h"
#include "tests/support/wavdata.h"

namespace {

using namespace hastrel_test;
using kit_test::wav_data;

class HastrelGraphrun : public kit_test::HostTest {
 protected:
  // The WAV's data after graphrun played `file` with the filters of
  // `filterPath` (and `vars`): exit 0, hastrel's output to the renderer as
  // PCM of `channels` at `rate`.
  bytes_t Play(const std::string& file, const std::string& filterPath, unsigned channels, DWORD rate,
               std::vector<std::string> vars = {}, std::vector<std::string> options = {}) {
    const std::string wav = env.path("out.wav");
    vars.push_back("KIT_FILTER_PATH=" + filterPath);
    options.push_back("--fast");
    options.push_back("--wav=" + wav);
    options.push_back(file);
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, options, vars);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("-> \"Brisolt Vorbis Audio Decoder Filter\".\"Input\" Audio/")) << run.output;
    EXPECT_TRUE(
        run.has("pin \"Output\" out -> \"Audio Renderer\".\"Audio Input pin (rendered)\" "
                "Audio/PCM/WaveFormatEx 18 bytes (tag 1, " +
                std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, 16 bits)"))
        << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    return wav_data(kit_test::read_bytes(wav));
  }
};

// Every fixture in both modes: within 75 dB and 8 LSB of oggdec over the
// common length from the first sample, oggdec's length within
// 2048 samples, and the pages' PCM the packets' (up to where the last
// page's granule position ends the stream).
TEST_F(HastrelGraphrun, OggFilesMatchOggdecAsPacketsAndAsPages) {
  const struct {
    const char* name;
    unsigned channels;
    DWORD rate;
  } fixtures[] = {{"q-1", 2, 44100},    {"q0", 2, 44100},  {"q4", 2, 44100},         {"q10", 2, 44100},
                  {"mono22", 1, 22050}, {"r48", 2, 48000}, {"comment20k", 1, 44100}, {"comments40", 1, 44100}};
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string file = data(std::string("vorbis/") + f.name + ".ogg");
    const std::vector<int16_t> ref = read_flac(data(std::string("vorbis/") + f.name + ".ref.flac"));
    const bytes_t packets = Play(file, KIT_OGG_FILTERS, f.channels, f.rate);
    const bytes_t pages = Play(file, KIT_OGG_FILTERS, f.channels, f.rate, {"KIT_TEST_OGG_MODE=pages"});
    for (const bytes_t* pcm : {&packets, &pages}) {
      const Comparison c = compare(samples(*pcm), ref, f.channels, 0);
      printf("%-11s %-7s %6.1f dB  peak %d LSB  lag %ld  %zu frames (oggdec %zu)\n", f.name,
             pcm == &packets ? "packets" : "pages", c.snr, c.peak, c.lag, pcm->size() / (2 * f.channels),
             ref.size() / f.channels);
      EXPECT_GE(c.snr, kSnrFloor);
      EXPECT_LE(c.peak, kPeakFloor);
      EXPECT_NEAR(static_cast<double>(pcm->size() / (2 * f.channels)), static_cast<double>(ref.size() / f.channels),
                  2048);
    }
    ASSERT_LE(pages.size(), packets.size());
    EXPECT_TRUE(std::equal(pages.begin(), pages.end(), packets.begin()));
  }
}

// A damaged page mid-file (a byte of its body flipped: its checksum fails)
// is skipped as Ogg readers skip it; the audio after it still plays, as
// oggdec's end (the source used to stop at the damage: no audio after it).
TEST_F(HastrelGraphrun, AudioGoesOnAfterADamagedPage) {
  bytes_t file = kit_test::read_bytes(data("vorbis/q4.ogg"));
  std::vector<size_t> pages;  // where each page starts
  for (size_t at = 0; at + 27 <= file.size() && memcmp(file.data() + at, "OggS", 4) == 0;) {
    pages.push_back(at);
    size_t body = 0;
    for (int s = 0; s < file[at + 26]; s++) body += file[at + 27 + static_cast<size_t>(s)];
    at += 27 + file[at + 26] + body;
  }
  ASSERT_GT(pages.size(), 8u);
  const size_t damaged = pages[pages.size() / 2];
  file[damaged + 27 + file[damaged + 26] + 10] ^= 0x55;
  const std::string path = env.path("damaged.ogg");
  kit_test::write_bytes(path, file);
  const std::vector<int16_t> ref = read_flac(data("vorbis/q4.ref.flac"));
  const bytes_t pcm = Play(path, KIT_OGG_FILTERS, 2, 44100);
  const std::vector<int16_t> got = samples(pcm);
  // The last second against oggdec's last second.
  const size_t tail = 44100 * 2;
  ASSERT_GT(got.size(), tail + 8192);
  ASSERT_GT(ref.size(), tail + 8192);
  const std::vector<int16_t> gotTail(got.end() - static_cast<long>(tail + 8192), got.end());
  const std::vector<int16_t> refTail(ref.end() - static_cast<long>(tail), ref.end());
  const Comparison c = compare(gotTail, refTail, 2, 0);
  EXPECT_GE(c.snr, kSnrFloor);
  EXPECT_LE(c.peak, kPeakFloor);
  EXPECT_GE(c.frames, 44100u - 4096);
  // Less than what a page or two hold went missing.
  EXPECT_GT(got.size(), ref.size() - 2 * 44100 / 2);
}

// The private format block gives the same PCM as the WAVEFORMATEX.
TEST_F(HastrelGraphrun, PrivateFormatBlockPlaysTheSame) {
  const std::string file = data("vorbis/q0.ogg");
  const bytes_t wave = Play(file, KIT_OGG_FILTERS, 2, 44100);
  EXPECT_GT(wave.size(), 80000u * 4);
  EXPECT_EQ(Play(file, KIT_OGG_FILTERS, 2, 44100, {"KIT_TEST_OGG_FORMAT=private"}), wave);
}

// Matroska Vorbis tracks through pellarion (which hands the three headers
// over first) against ffmpeg's decode of them; the video goes to a capture
// sink. loud.mkv meets the floor. h264_vorbis.mkv, the Matroska filter's fixture, is a quiet
// tone (-21 dB at most): every sample is within 1 LSB of ffmpeg, but the
// conversion to 16 bits truncates (>> 12) where ffmpeg rounds, and on so
// quiet a signal that half-LSB offset alone keeps it near 69 dB (85 dB
// with rounding), so it is held to 69 dB and 1 LSB.
TEST_F(HastrelGraphrun, MatroskaVorbisThroughPellarion) {
  const struct {
    const char* file;
    const char* ref;
    double snr;
    int peak;
  } files[] = {{"vorbisfilter/loud.mkv", "vorbisfilter/loud.ref.flac", kSnrFloor, kPeakFloor},
               {"mkvdemux/h264_vorbis.mkv", "vorbisfilter/h264_vorbis.ref.flac", 69.0, 1}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const bytes_t pcm = Play(data(f.file), KIT_MKV_FILTERS, 2, 44100, {}, {"--capture"});
    const std::vector<int16_t> ref = read_flac(data(f.ref));
    const Comparison c = compare(samples(pcm), ref, 2, 0);
    printf("%s: %.1f dB  peak %d LSB  lag %ld  %zu frames (ffmpeg %zu)\n", f.file, c.snr, c.peak, c.lag, pcm.size() / 4,
           ref.size() / 2);
    EXPECT_GE(c.snr, f.snr);
    EXPECT_LE(c.peak, f.peak);
    EXPECT_NEAR(static_cast<double>(pcm.size() / 4), static_cast<double>(ref.size() / 2), 2048);
  }
}

}  // namespace
