// graphrun plays every clip through the file source, the pass-through
// demultiplexer and glandor to the audio renderer: after lag alignment and
// past the muted start, within 4 LSB of the reference and at least 80 dB;
// from the first sample the decoder's own PCM, in the stream's rate and
// channels; the demultiplexer's
// duration taken from glandor's bit rate by the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/com/com.h"
#include "host/host.h"
#include "tests/acodec/mp3/mp3_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wavdata.h"

namespace {

using namespace mp3_test;

std::vector<int16_t> wav_samples(const std::vector<uint8_t>& wav) {
  const std::vector<uint8_t> bytes = kit_test::wav_data(wav);
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class GlandorGraphrun : public kit_test::HostTest {
 protected:
  std::vector<int16_t> Play(const std::string& file, std::string* output) {
    const std::string wav = env.path("out.wav");
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, file},
                                                           {"KIT_FILTER_PATH=" KIT_MP3_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("-> \"Brisolt MP3 Decoder Filter\".\"Input\" Audio/")) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    *output = run.output;
    return wav_samples(kit_test::read_bytes(wav));
  }
};

TEST_F(GlandorGraphrun, EveryClipMatchesItsReference) {
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.file);
    std::string output;
    const auto pcm = Play(data(c.file), &output);
    // The stream's own format in the header; the PCM from its first sample
    // is the decoder's, with nothing written over it.
    const auto wav = kit_test::read_bytes(env.path("out.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav[22] | wav[23] << 8, c.channels);
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16 | wav[27] << 24, c.rate);
    const auto own = decode_file(read_file(data(c.file)));
    ASSERT_GE(pcm.size(), 4096u);
    ASSERT_GE(own.size(), 4096u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 4096, own.begin())) << "the first 4096 values";
    const auto ref = flac_pcm(data(std::string(c.file) + ".ref.flac"));
    const Comparison r = compare(pcm, ref, c.channels, settled(c));
    printf("%-14s lag %5d compared %6zu frames  SNR %.1f dB  peak %d  rms %.3f\n", c.file, r.lag, r.compared, r.snr,
           r.peak, r.rms);
    EXPECT_GT(r.compared, static_cast<size_t>(c.rate / 4));
    EXPECT_GE(r.snr, 80.0);
    EXPECT_LE(r.peak, 4);
  }
}

// MPEG audio in a RIFF WAVE file starts as the bare stream does: 4 muted
// frames, then the fade-in (the RIFF header once reached the decoder as
// garbage before the first frame, which mutes 18).
TEST_F(GlandorGraphrun, MpegAudioInRiffWaveMutesFourFrames) {
  std::string output;
  const auto pcm = Play(data("riff.wav"), &output);
  EXPECT_NE(output.find("WaveFormatEx 18 bytes (tag 85, 44100 Hz, 2 ch"), std::string::npos) << output;
  ASSERT_GT(pcm.size(), 48u);
  size_t silent = 0;
  while (silent < pcm.size() && pcm[silent] == 0) silent++;
  EXPECT_GE(silent / 2, 4u * 1152);
  EXPECT_LT(silent / 2, 5u * 1152);
  const Clip cbr = clips().front();
  const Comparison r = compare(pcm, flac_pcm(data("cbr128.mp3.ref.flac")), 2, settled(cbr));
  EXPECT_GT(r.compared, 44100u / 4);
  EXPECT_GE(r.snr, 80.0);
  EXPECT_LE(r.peak, 4);
}

// The pass-through demultiplexer's duration at the end is the file's data
// over glandor's bit rate: 128 kbit/s for the CBR clip, the mean of all
// frames for the VBR one.
TEST_F(GlandorGraphrun, DurationFollowsTheDecodersBitRate) {
  const struct { const char* file; } files[] = {{"cbr128.mp3"}, {"vbr.mp3"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const auto bytes = read_file(data(f.file));
    int32_t bitrate = 0;
    decode_file(bytes, 8192, nullptr, &bitrate);
    ASSERT_GT(bitrate, 0);
    std::string output;
    Play(data(f.file), &output);
    const double at_end = kit_test::number_after(output, "duration at end ");
    ASSERT_GT(at_end, 0) << output;
    EXPECT_NEAR(at_end, static_cast<double>(bytes.size()) * 8 / bitrate, 0.003) << output;
  }
}

// The decoder allows one instance per machine: while this process holds it,
// graphrun cannot decode the file's only stream. It names the filter in use
// and ends with the in-use exit, not as a file it cannot render.
TEST_F(GlandorGraphrun, OnlyStreamWhoseDecoderIsInUse) {
  const CLSID mp3Decoder = {0xc8f59247, 0x8faa, 0x42d9, {0x93, 0xa6, 0xef, 0x32, 0x96, 0x16, 0x44, 0xb2}};
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(KIT_MP3_FILTERS "/libglandor.so"), S_OK);
  IBaseFilter* held = nullptr;
  ASSERT_EQ(
      CoCreateInstance(mp3Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&held)),
      S_OK);
  kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", data("cbr128.mp3")},
                                                   {"KIT_FILTER_PATH=" KIT_MP3_FILTERS});
  EXPECT_EQ(run.code, 5) << run.output;
  EXPECT_TRUE(run.has("filter \"Brisolt MP3 Decoder Filter\" could not be created")) << run.output;
  held->Release();
  // Released, the next run plays it.
  run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", data("cbr128.mp3")},
                              {"KIT_FILTER_PATH=" KIT_MP3_FILTERS});
  EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
