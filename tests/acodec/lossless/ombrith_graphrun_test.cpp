// graphrun plays the FLAC, Ogg FLAC and APE files through the file source,
// the pass-through demultiplexer and ombrith to the audio renderer: PCM
// equal to flac -d's (APE: to the decompressor's, itself equal to
// ffmpeg's) from the first sample, in the stream's own rate and channels,
// and seeks that resume at a whole frame as flac -d decodes it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/acodec/lossless/ape/apedecode.h"
#include "tests/acodec/lossless/ape/apefiles.h"
#include "tests/acodec/lossless/lossless_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace lossless_test;

class OmbrithGraphrun : public kit_test::HostTest {
 protected:
  // The WAV's data after graphrun played `file` (options before it).
  bytes_t Play(const std::string& file, std::vector<std::string> options, std::string* output = nullptr) {
    const std::string wav = env.path("out.wav");
    options.push_back("--wav=" + wav);
    options.push_back(file.find('/') == std::string::npos ? data(file) : file);
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, options, {"KIT_FILTER_PATH=" KIT_LOSSLESS_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Brisolt Lossless Audio Decoder Filter\".\"Input\" Audio/"))
        << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    if (output) *output = run.output;
    return wav_data(kit_test::read_bytes(wav));
  }

  // `file` played fast gives the PCM its reference names, in `rate` and
  // `channels`; graphrun's output.
  std::string PlaysAsItsReference(const Reference& ref, const std::string& file, uint32_t channels, uint32_t rate) {
    std::string output;
    const bytes_t pcm = Play(file, {"--fast"}, &output);
    EXPECT_EQ(pcm.size(), ref.length);
    EXPECT_EQ(crc_of(pcm), ref.crc);
    const std::string type = "Audio/PCM/WaveFormatEx 18 bytes (tag 1, " + std::to_string(rate) + " Hz, " +
                             std::to_string(channels) + " ch, 16 bits)";
    EXPECT_NE(output.find("-> \"Audio Renderer\".\"Audio Input pin (rendered)\" " + type), std::string::npos) << output;
    return output;
  }
};

TEST_F(OmbrithGraphrun, FlacAndOggFlacMatchFlacDecode) {
  const auto refs = references();
  const struct {
    const char* file;
    uint32_t channels, rate;
  } files[] = {{"s16.flac", 2, 44100},  {"mono.flac", 1, 44100}, {"u8.flac", 1, 44100},  {"s24.flac", 1, 44100},
               {"r48.flac", 1, 48000},  {"ogg.oga", 2, 44100},   {"six.flac", 6, 22050}, {"ffmpeg.flac", 1, 44100},
               {"meta.flac", 2, 44100}, {"pages.oga", 2, 44100}, {"w12.flac", 2, 44100}, {"w20.flac", 2, 44100},
               {"w15.flac", 2, 44100},  {"w4.flac", 1, 44100},   {"w23.flac", 1, 44100}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    PlaysAsItsReference(refs.at(std::string(f.file) + " s16"), f.file, f.channels, f.rate);
  }
}

// Native FLAC that starts at a frame (metadata and first frames cut off,
// bytes that are not FLAC in front, frames numbered by 36-bit sample
// numbers): ffmpeg's PCM from the first sample (flac -d's where ffmpeg reads
// no such numbers), in the rate and channels the frame headers give, for the
// play time the first and the last frame's numbers span.
TEST_F(OmbrithGraphrun, StreamsThatStartAtAFrameMatchFfmpeg) {
  const auto refs = references("frames.txt");
  const struct {
    const char* file;
    uint32_t channels, rate;
    const char* duration;
  } files[] = {{"frames.flac", 2, 44100, "1.7210"},
               {"frames-junk.flac", 2, 44100, "1.7210"},
               {"frames-high.flac", 1, 8000, "2.8000"},
               {"frames-odd.flac", 1, 11025, "0.5460"},
               {"frames-variable.flac", 2, 44100, "1.7210"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string output = PlaysAsItsReference(refs.at(std::string(f.file) + " s16"), f.file, f.channels, f.rate);
    EXPECT_NE(output.find(std::string("\nduration ") + f.duration + " s\n"), std::string::npos) << output;
  }
  // Frames that leave their sample size to the stream header (4 bits has no
  // code of its own) cannot play without it: refused with that reason.
  const bytes_t w4 = kit_test::read_bytes(data("w4.flac"));
  size_t at = 4;
  for (bool last = false; !last && at + 4 <= w4.size(); at += 4 + (w4[at + 1] << 16 | w4[at + 2] << 8 | w4[at + 3]))
    last = w4[at] & 0x80;
  ASSERT_LT(at, w4.size());
  const std::string cut = env.path("w4-frames.flac");
  kit_test::write_bytes(cut, bytes_t(w4.begin() + static_cast<long>(at), w4.end()));
  const kit_test::ProgramRun run =
      kit_test::run_program(env.dir(), KIT_GRAPHRUN, {cut}, {"KIT_FILTER_PATH=" KIT_LOSSLESS_FILTERS});
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_TRUE(
      run.has("refused: FLAC frames without the stream's header (\"fLaC\") are not played when they leave "
              "their sample size to it\n"))
      << run.output;
}

// What the filter puts out for an APE stream's decoded PCM: 16-bit samples
// as they are, the top 16 bits of 24-bit ones, unsigned 8-bit ones widened
// to 16 bits (the pass-through demultiplexer announces 16 bits).
bytes_t as_output(const bytes_t& pcm, uint32_t bits) {
  if (bits == 24) return apetest::top16(pcm);
  if (bits != 8) return pcm;
  bytes_t out;
  for (uint8_t b : pcm) {
    const uint16_t v = static_cast<uint16_t>((b - 128) * 256);
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

TEST_F(OmbrithGraphrun, ApeMatchesTheDecompressor) {
  for (const char* name :
       {"s16s-l1000.ape", "s16s-l2000.ape", "s16s-l3000.ape", "s16s-l4000.ape", "s16s-l5000.ape",
        "s16s-v3980-l3000.ape", "s16m-l2000-wav.ape", "u8s-l2000.ape", "u8m-l1000.ape", "s24s-l3000.ape"}) {
    SCOPED_TRACE(name);
    const bytes_t file = apetest::read_file(apetest::data_path(name));
    const apetest::Decoded decoded = apetest::decode(file);
    ASSERT_TRUE(decoded.opened);
    // The decompressor's PCM is ffmpeg's (the fixture's first reference).
    const auto refs = apetest::read_references(apetest::data_path(std::string(name) + ".ref"));
    ASSERT_FALSE(refs.empty());
    EXPECT_EQ(apetest::crc32(decoded.pcm), refs[0].crc);
    const uint32_t channels = static_cast<uint32_t>(decoded.info.channels);
    const uint32_t rate = static_cast<uint32_t>(decoded.info.sample_rate);
    const bytes_t expected = as_output(decoded.pcm, static_cast<uint32_t>(decoded.info.bits_per_sample));
    std::string output;
    const bytes_t pcm = Play(apetest::data_path(name), {"--fast"}, &output);
    ASSERT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(pcm == expected);
    const std::string type = "(tag 1, " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, 16 bits)";
    EXPECT_NE(
        output.find("-> \"Audio Renderer\".\"Audio Input pin (rendered)\" Audio/PCM/WaveFormatEx 18 bytes " + type),
        std::string::npos)
        << output;
  }
}

// A byte flipped inside one frame: exactly that frame's blocks come out as
// silence, the frames around it as from the intact file.
TEST_F(OmbrithGraphrun, ApeFlippedByteSilencesOneFrame) {
  const bytes_t file = apetest::read_file(apetest::data_path("s16s-l2000.ape"));
  const apetest::Decoded clean = apetest::decode(file);
  ASSERT_TRUE(clean.opened);
  ape::ApeHeaderStore store;  // owns the seek table
  ape::ApeFileInfo info;
  ASSERT_GT(ape::ape_analyze_header(file.data(), file.size(), &store, &info), 0);
  const int frame = 2;
  ASSERT_GT(info.total_frames, frame + 1);
  const uint32_t from = info.seek_byte_table[frame], to = info.seek_byte_table[frame + 1];
  bytes_t damaged = file;
  damaged[from + (to - from) / 2] ^= 0x5A;
  const std::string path = env.path("damaged.ape");
  kit_test::write_bytes(path, damaged);
  const bytes_t pcm = Play(path, {"--fast"});
  ASSERT_EQ(pcm.size(), clean.pcm.size());
  const size_t frame_bytes = static_cast<size_t>(clean.info.blocks_per_frame) * clean.info.block_align;
  const size_t begin = frame * frame_bytes, end = begin + frame_bytes;
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(begin), clean.pcm.begin()));
  EXPECT_TRUE(std::all_of(pcm.begin() + static_cast<long>(begin), pcm.begin() + static_cast<long>(end),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(pcm.begin() + static_cast<long>(end), pcm.end(), clean.pcm.begin() + static_cast<long>(end)));
}

// A seek to the middle: what reached the renderer before it is flac -d's
// start, what follows it is flac -d's from the start of a whole frame (the
// one that holds the seek point) to the end.
TEST_F(OmbrithGraphrun, SeeksResumeAtAWholeFrame) {
  for (const char* file : {"s16.flac", "ogg.oga"}) {
    SCOPED_TRACE(file);
    const bytes_t full = Play(file, {"--fast"});
    ASSERT_EQ(crc_of(full), references().at(std::string(file) + " s16").crc);
    std::string output;
    const bytes_t pcm = Play(file, {"--at=0.3:seek=1.0"}, &output);
    EXPECT_NE(output.find("SetPositions(1.0000 s): 0x00000000"), std::string::npos) << output;
    ASSERT_FALSE(pcm.empty());
    // The longest tail of the output that ends flac -d's PCM.
    size_t split = 0;
    while (split < pcm.size() &&
           memcmp(pcm.data() + split, full.data() + full.size() - (pcm.size() - split), pcm.size() - split) != 0)
      split += 4;
    ASSERT_LT(split, pcm.size()) << "nothing after the seek equals flac -d's end";
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(split), full.begin()));
    const size_t resumed = full.size() - (pcm.size() - split);  // in flac -d's PCM
    EXPECT_EQ(resumed % (4096 * 4), 0u) << resumed;             // a frame of 4096 stereo samples
    EXPECT_GT(resumed, 44100u * 4 / 2);
    EXPECT_LT(resumed, 44100u * 4 * 3 / 2);
  }
}

// Seeks in a file whose metadata (a 300-point seek table, 64 KB of
// padding) is large beside its frames: each seek resumes at the frame that
// holds its point and plays flac -d's PCM from there to the end.
TEST_F(OmbrithGraphrun, SeeksPastLargeMetadataLandWhereTheyAsk) {
  const bytes_t full = Play("meta.flac", {"--fast"});
  ASSERT_EQ(crc_of(full), references().at("meta.flac s16").crc);
  const size_t frameBytes = 4096 * 4, second = 44100 * 4;
  for (double seek : {0.3, 0.5, 1.0}) {
    SCOPED_TRACE(seek);
    char arg[32];
    snprintf(arg, sizeof arg, "--seek=%.1f", seek);
    const bytes_t pcm = Play("meta.flac", {"--fast", arg});
    ASSERT_FALSE(pcm.empty());
    ASSERT_LE(pcm.size(), full.size());
    const size_t resumed = full.size() - pcm.size();
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), full.begin() + static_cast<long>(resumed)));
    EXPECT_EQ(resumed % frameBytes, 0u) << resumed;
    EXPECT_LE(resumed, static_cast<size_t>(seek * second));
    EXPECT_GT(resumed + frameBytes, static_cast<size_t>(seek * second));
  }
}

// Back to the start of an Ogg FLAC stream: the stream's own header follows
// the flush (not the kept one in front of it) and all of it plays again.
TEST_F(OmbrithGraphrun, OggFlacPlaysAgainAfterASeekToTheStart) {
  const bytes_t full = Play("ogg.oga", {"--fast"});
  ASSERT_EQ(crc_of(full), references().at("ogg.oga s16").crc);
  const bytes_t pcm = Play("ogg.oga", {"--at=0.3:seek=0"});
  ASSERT_GT(pcm.size(), full.size());
  EXPECT_TRUE(std::equal(full.begin(), full.end(), pcm.end() - static_cast<long>(full.size())));
}

}  // namespace
