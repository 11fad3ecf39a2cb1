// graphrun plays the PCM clips through the file source, the pass-through
// demultiplexer (WAV, AIFF) or the program-stream demultiplexer (DVD
// LPCM) and quorlen to the audio renderer: from the first sample for linear
// PCM, past the start mute for the other formats, every byte equals the
// reference decoder's PCM (ffmpeg; sox for IMA ADPCM), the renderer takes the stream's rate and channels,
// the stream ends with its last sample; 6 and 8 channels come out folded to
// stereo by the weight table.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/acodec/pcm/pcm_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace pcm_test;

class QuorlenGraphrun : public kit_test::HostTest {
 protected:
  // The WAV data graphrun wrote for `clip`; `played` false for a run in
  // which nothing was heard or shown (exit 3).
  bytes_t Play(const std::string& clip, std::string* output = nullptr, bool played = true) {
    const std::string wav = env.path("out.wav");
    const kit_test::ProgramRun run = kit_test::run_program(
        env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, data(clip)}, {"KIT_FILTER_PATH=" KIT_PCM_FILTERS});
    EXPECT_EQ(run.code, played ? 0 : 3) << run.output;
    EXPECT_TRUE(run.has("-> \"Brisolt PCM Decoder Filter\".\"Input\" Audio/")) << run.output;
    EXPECT_TRUE(run.has(played ? "event EC_COMPLETE" : "graphrun: no stream of")) << run.output;
    if (output) *output = run.output;
    return wav_data(kit_test::read_bytes(wav));
  }
};

// The renderer's input type names `rate` and `channels`.
bool renderer_takes(const std::string& output, uint32_t channels, uint32_t rate) {
  return output.find("-> \"Audio Renderer\".\"Audio Input pin (rendered)\" Audio/PCM/WaveFormatEx 18 bytes (tag 1, " +
                     std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, 16 bits)") != std::string::npos;
}

// The output ends where the reference does: no silence after it.
void expect_end(const bytes_t& pcm, size_t length) { EXPECT_EQ(pcm.size(), length); }

TEST_F(QuorlenGraphrun, EqualsTheReferenceDecoderFromTheFirstSampleOrPastTheMute) {
  // `mute`: the most the muted start may take (G.711 and ADPCM mute a
  // quarter of their first buffer's samples); linear PCM has none.
  const struct {
    const char* clip;
    uint32_t channels, rate;
    size_t mute;
  } clips[] = {
      // s24.wav gives its top 16 bits.
      {"u8.wav", 2, 32000, 0},       {"s16.wav", 2, 32000, 0},       {"lowrate.wav", 1, 22050, 0},
      {"s24.wav", 1, 44100, 0},      {"aiff.aif", 1, 44100, 0},      {"rf64.wav", 2, 16000, 0},
      {"alaw.wav", 2, 16000, 16384}, {"mulaw.wav", 2, 16000, 16384}, {"msadpcm.wav", 2, 44100, 32768},
      {"ima.wav", 2, 44100, 32768},
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.clip);
    std::string output;
    const bytes_t pcm = Play(c.clip, &output);
    const Reference ref = reference(c.clip);
    ASSERT_FALSE(ref.crcs.empty());
    EXPECT_TRUE(renderer_takes(output, c.channels, c.rate)) << output;
    size_t start = 0;  // the first sample that is not 0, within the mute
    while (start < c.mute && start + 1 < pcm.size() && pcm[start] == 0 && pcm[start + 1] == 0) start += 2;
    EXPECT_EQ(differing_blocks(pcm, ref, start), std::vector<size_t>{});
    expect_end(pcm, ref.length);
  }
}

// IMA ADPCM: 505 samples per channel from each 512-byte stereo block, the
// header sample included (87 blocks in the clip).
TEST_F(QuorlenGraphrun, ImaAdpcmGives505SamplesPerBlock) {
  const bytes_t file = kit_test::read_bytes(data("ima.wav"));
  ASSERT_EQ(wav_data(file).size(), 87u * 512);
  EXPECT_EQ(reference("ima.wav").length, 87u * 505 * 4);
  const bytes_t pcm = Play("ima.wav");
  size_t end = pcm.size();
  while (end > 0 && pcm[end - 1] == 0) end--;
  EXPECT_GT(end, 87u * 505 * 4 - 64);
  EXPECT_LE(end, 87u * 505 * 4);
}

// 6 and 8 channels: the weight table over the source's samples, saturated
// (the clips are loud enough that it must).
TEST_F(QuorlenGraphrun, MultichannelFoldsByTheWeightTable) {
  for (const auto& [clip, channels] : {std::pair{"six.wav", 6}, std::pair{"eight.wav", 8}}) {
    SCOPED_TRACE(clip);
    const bytes_t source = wav_data(kit_test::read_bytes(data(clip)));
    const std::vector<int16_t> x = samples_of(source.data(), source.size());
    std::vector<int16_t> expected;
    bool saturated = false;
    const size_t frames = x.size() / static_cast<size_t>(channels) / 4 * 4;
    for (size_t f = 0; f < frames; f++) {
      int16_t lr[2];
      fold(&x[f * static_cast<size_t>(channels)], channels, lr);
      saturated |= lr[0] == 32767 || lr[0] == -32768 || lr[1] == 32767 || lr[1] == -32768;
      expected.insert(expected.end(), lr, lr + 2);
    }
    EXPECT_TRUE(saturated);
    std::string output;
    const bytes_t pcm = Play(clip, &output);
    EXPECT_NE(output.find("Audio/PCM/WaveFormatEx 18 bytes (tag 1, 8000 Hz, 2 ch, 16 bits)"), std::string::npos)
        << output;
    const std::vector<int16_t> got = samples_of(pcm.data(), pcm.size());
    ASSERT_GE(got.size(), expected.size());
    // WAVE_FORMAT_EXTENSIBLE at 8 kHz: linear PCM, from the first sample.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    expect_end(pcm, expected.size() * 2);
  }
}

// DVD LPCM through the program-stream demultiplexer, which hands over each
// packet as a sample of its own (with or without a time stamp): 16-bit
// equals ffmpeg to the last byte; 24-bit is refused with its reason, once
// (silence, not noise), and the run, whose video plays, completes with the
// audio stream named as not decoded.
TEST_F(QuorlenGraphrun, DvdLpcm) {
  std::string output;
  const bytes_t pcm = Play("lpcm16.vob", &output);
  const Reference ref = reference("lpcm16.vob");
  EXPECT_TRUE(renderer_takes(output, 1, 48000)) << output;
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + 204, [](BYTE b) { return b == 0; }));
  EXPECT_NE(pcm[204] | pcm[205], 0);
  EXPECT_EQ(differing_blocks(pcm, ref, 204), std::vector<size_t>{});
  expect_end(pcm, ref.length);
  // Its video only reaches a capture sink here (no video decoder on this
  // filter path): nothing of the file plays.
  const bytes_t refused = Play("lpcm24.vob", &output, false);
  const std::string said = "refused: DVD LPCM of 24-bit samples is not decoded: 16-bit is\n";
  EXPECT_NE(output.find(said), std::string::npos) << output;
  EXPECT_EQ(output.find(said), output.rfind(said)) << output;
  // The decoder puts nothing out, so the report names the renderer as
  // having got nothing.
  EXPECT_NE(output.find("stream \"Audio\": \"Brisolt PCM Decoder Filter\""), std::string::npos) << output;
  EXPECT_NE(output.find("(the stream was not decoded)"), std::string::npos) << output;
  // Whatever of it reached the renderer is silence: no noise from the
  // refused samples (now nothing reaches it at all).
  EXPECT_TRUE(std::all_of(refused.begin(), refused.end(), [](BYTE b) { return b == 0; }));
}

}  // namespace

namespace {

// Cut mid-block and with bytes damaged, every kind still plays to its end.
TEST_F(QuorlenGraphrun, CutAndDamagedFilesPlayToTheirEnd) {
  for (const char* clip : {"msadpcm.wav", "ima.wav", "s24.wav", "aiff.aif", "alaw.wav"}) {
    SCOPED_TRACE(clip);
    bytes_t file = kit_test::read_bytes(data(clip));
    uint32_t seed = 7;
    for (size_t at = 300; at < file.size(); at += 997) {
      seed = seed * 1103515245 + 12345;
      file[at] = static_cast<BYTE>(seed >> 16);
    }
    file.resize(file.size() * 2 / 3 + 3);
    const std::string path = env.path(std::string("damaged-") + clip);
    kit_test::write_bytes(path, file);
    const std::string wav = env.path("out.wav");
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, path},
                                                           {"KIT_FILTER_PATH=" KIT_PCM_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  }
}

// 24-bit stereo WAV and AIFF of 200 KB: the pass-through filter's samples
// (32 KB of WAV, 16 KB of AIFF) end inside 6-byte frames, and every frame
// still comes out whole, the top 16 bits of each sample from the first to
// the last.
TEST_F(QuorlenGraphrun, FramesThatSamplesCutPlayWhole) {
  bytes_t le, be;
  std::vector<int16_t> expected;
  for (uint32_t i = 0; i < 34000 * 2; i++) {
    const int32_t v = static_cast<int32_t>(i * 2654435761u >> 8) - 0x800000;  // any 24-bit value
    const BYTE b[3] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16)};
    le.insert(le.end(), {b[0], b[1], b[2]});
    be.insert(be.end(), {b[2], b[1], b[0]});
    expected.push_back(static_cast<int16_t>(v >> 8));
  }
  // AIFF: COMM (2 channels, 34000 frames, 24 bits, 48000 Hz as an 80-bit
  // extended number), then SSND with offset and block size 0.
  bytes_t aiff = {'F',  'O',  'R',  'M',  0, 0,  0, 0, 'A', 'I', 'F',  'F',  'C', 'O',
                  'M',  'M',  0,    0,    0, 18, 0, 2, 0,   0,   0x84, 0xD0, 0,   24,
                  0x40, 0x0E, 0xBB, 0x80, 0, 0,  0, 0, 0,   0,   'S',  'S',  'N', 'D'};
  const uint32_t ssnd = static_cast<uint32_t>(8 + be.size());
  aiff.insert(aiff.end(), {static_cast<BYTE>(ssnd >> 24), static_cast<BYTE>(ssnd >> 16), static_cast<BYTE>(ssnd >> 8),
                           static_cast<BYTE>(ssnd), 0, 0, 0, 0, 0, 0, 0, 0});
  aiff.insert(aiff.end(), be.begin(), be.end());
  const uint32_t form = static_cast<uint32_t>(aiff.size() - 8);
  for (int k = 0; k < 4; k++) aiff[4 + k] = static_cast<BYTE>(form >> (24 - 8 * k));
  const std::pair<const char*, bytes_t> files[] = {{"s24.wav", wav_file(wave_format(1, 2, 48000, 24), le)},
                                                   {"s24.aiff", aiff}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = env.path(name), wav = env.path("out.wav");
    kit_test::write_bytes(path, bytes);
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, path},
                                                           {"KIT_FILTER_PATH=" KIT_PCM_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(renderer_takes(run.output, 2, 48000)) << run.output;
    EXPECT_TRUE(wav_data(kit_test::read_bytes(wav)) == s16(expected));
  }
}

// Every sample layout a WAV header can state (tests/data/wavlayouts.py
// writes them at test time, with the samples each must give): 8, 16, 20 in
// 24, 24, 24 and 16 in 32-bit containers, under a plain WAVEFORMAT, a
// WAVEFORMATEX and a WAVE_FORMAT_EXTENSIBLE with its valid bits; the top
// 16 bits of each sample from the first to the last, or a refusal by name.
// (24 bits in 32-bit containers played wrong samples and a third too many
// from a plain header, and were refused as 32-bit samples from an
// extensible one.)
TEST_F(QuorlenGraphrun, EveryWavSampleLayoutPlaysItsSamplesOrIsRefused) {
  ASSERT_EQ(system(("python3 " KIT_DATA "/wavlayouts.py " + env.dir()).c_str()), 0);
  std::ifstream list(env.path("expected.txt"));
  int files = 0;
  for (std::string name, expected; list >> name >> expected; files++) {
    SCOPED_TRACE(name);
    const std::string wav = env.path("out.wav");
    remove(wav.c_str());
    const kit_test::ProgramRun run = kit_test::run_program(
        env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, env.path(name)}, {"KIT_FILTER_PATH=" KIT_PCM_FILTERS});
    if (expected == "refused" || expected == "refused-block") {
      EXPECT_EQ(run.code, 3) << run.output;
      EXPECT_TRUE(run.has(expected == "refused"
                              ? "refused: 32-bit samples are not decoded: 1 to 24 bits are"
                              : "refused: WAV blocks of 10 bytes for 2 channels of 24-bit samples are not decoded: 4 "
                                "bytes a sample at most are"))
          << run.output;
      continue;
    }
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(renderer_takes(run.output, 2, 8000)) << run.output;
    EXPECT_TRUE(wav_data(kit_test::read_bytes(wav)) == kit_test::read_bytes(env.path(expected + ".raw")));
  }
  EXPECT_EQ(files, 15);
}

}  // namespace
