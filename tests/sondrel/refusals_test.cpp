// Streams the kit does not play, through graphrun (tests/data/refusals, made
// by make-refusals.sh, and the realworld corpus): each is refused once, on a
// `refused:` line with its own reason, never with another's ("decoded to
// nothing") or none. And the shapes that once were refused and now play: a
// zlib-compressed Matroska track as its uncompressed copy does, MPEG audio
// shorter than its start mute, a stream that decodes to nothing judged the
// same after a seek as from the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.h"
#include "testhost.h"
#include "tests/demux/mkv_writer.h"

namespace fs = std::filesystem;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

// graphrun's exit codes (doc/graphrun.md).
const int GRAPH_OK = 0, GRAPH_NOT_BUILT = 1, GRAPH_ABORTED = 3;

class Refusals : public ::testing::Test {
 protected:
  kit_test::ProgramRun graphrun(const std::string& sub, const std::vector<std::string>& args) {
    const std::string dir = env.path(sub);
    fs::create_directories(dir);
    std::vector<std::string> all = {"--fast", "--wav=out.wav"};
    all.insert(all.end(), args.begin(), args.end());
    return kit_test::run_program(dir, KIT_GRAPHRUN, all, {"KIT_FILTER_PATH=" KIT_FILTERS});
  }
  std::vector<uint8_t> wav(const std::string& sub) { return kit_test::read_bytes(env.path(sub + "/out.wav")); }
  kit_test::TempEnv env;
};

struct Case {
  const char* file;
  int code;
  const char* sentence;  // the whole `refused:` line's text
};

// Every place that refuses one of these streams, with its sentence.
const Case kCases[] = {
    // The PCM decoder: WAV and AIFF forms it does not decode.
    {"realworld/sox-f32.wav", GRAPH_ABORTED,
     "WAV format 0x0003 (IEEE float) is not decoded: PCM, A-law, mu-law and ADPCM are"},
    {"realworld/sox-s32.wav", GRAPH_ABORTED, "32-bit samples are not decoded: 1 to 24 bits are"},
    {"realworld/sox-gsm.wav", GRAPH_ABORTED,
     "WAV format 0x0031 (GSM 6.10) is not decoded: PCM, A-law, mu-law and ADPCM are"},
    {"refusals/aiff-9ch.aiff", GRAPH_ABORTED, "9 channels are not decoded: 1 to 8 are"},
    {"refusals/aiff-bits0.aiff", GRAPH_ABORTED, "0-bit samples are not decoded: 1 to 24 bits are"},
    {"refusals/aiff-bits33.aiff", GRAPH_ABORTED, "33-bit samples are not decoded: 1 to 24 bits are"},
    {"refusals/speex-frames100.spx", GRAPH_ABORTED, "Speex packets of 100 frames are not decoded: at most 64 are"},
    // Formats a decoder does not take, through Matroska: said before any
    // packet by the decoder filter (they once decoded to nothing), as ADTS
    // says its rate in the probe.
    {"refusals/mkv-vorbis6.mka", GRAPH_ABORTED, "Vorbis of 6 channels is not decoded: mono and stereo are"},
    {"refusals/mkv-vorbis8.mka", GRAPH_ABORTED, "Vorbis of 8 channels is not decoded: mono and stereo are"},
    {"refusals/mkv-aac7350.mka", GRAPH_ABORTED, "AAC at 7350 Hz (sampling index 12) is not decoded"},
    {"realworld/ffmpeg-7350.aac", GRAPH_NOT_BUILT, "ADTS AAC at 7350 Hz (sampling index 12) is not decoded"},
    {"refusals/mkv-pcm10.mka", GRAPH_ABORTED, "10 channels are not decoded: 1 to 8 are"},
    // The pass-through demultiplexer's probe: rates, and a sound chunk with
    // no samples.
    {"refusals/aiff-rate-0.aiff", GRAPH_NOT_BUILT, "an AIFF sample rate of 0 Hz is not played"},
    {"refusals/aiff-rate-1.aiff", GRAPH_NOT_BUILT, "an AIFF sample rate of 1 Hz is not played"},
    {"refusals/aiff-rate-nan.aiff", GRAPH_NOT_BUILT, "an AIFF sample rate of nan Hz is not played"},
    {"refusals/aiff-rate-inf.aiff", GRAPH_NOT_BUILT, "an AIFF sample rate of inf Hz is not played"},
    {"refusals/aiff-rate-1e30.aiff", GRAPH_NOT_BUILT, "an AIFF sample rate of 1e+30 Hz is not played"},
    {"refusals/aiff-ssnd-past.aiff", GRAPH_NOT_BUILT,
     "the AIFF SSND chunk's offset lies past its end: it holds no samples"},
    {"refusals/wav-rate0.wav", GRAPH_NOT_BUILT, "a WAV sample rate of 0 Hz is not played"},
    {"refusals/ape-3970.ape", GRAPH_NOT_BUILT,
     "Monkey's Audio (APE) of version 3970 is not decoded: 3.98 and later are"},
    // The Matroska filter: encodings it does not undo, a codec with no decoder.
    {"refusals/mkv-bzlib.mka", GRAPH_NOT_BUILT,
     "Matroska track 1 is compressed with bzlib (ContentCompAlgo 1): only zlib and header stripping are undone"},
    {"refusals/mkv-lzo.mka", GRAPH_NOT_BUILT,
     "Matroska track 1 is compressed with lzo (ContentCompAlgo 2): only zlib and header stripping are undone"},
    {"refusals/mkv-encrypted.mka", GRAPH_NOT_BUILT, "Matroska track 1 is encrypted: encrypted tracks are not played"},
    {"refusals/mkv-opus.mka", GRAPH_NOT_BUILT,
     "Matroska track 1: CodecID A_OPUS is not played: no decoder of the kit takes it"},
    // Video of a FOURCC no codec takes: the AVI filter (no pin), the video
    // decoder (from Matroska's V_MS/VFW/FOURCC).
    {"refusals/avi-hfyu.avi", GRAPH_NOT_BUILT, "AVI video of FOURCC HFYU is not decoded: no codec of the kit takes it"},
    {"refusals/mkv-hfyu.mkv", GRAPH_NOT_BUILT, "video of FOURCC HFYU is not decoded: no codec of the kit takes it"},
    // The transport- and program-stream filters.
    {"refusals/ts-video-only.ts", GRAPH_NOT_BUILT,
     "the transport stream holds video but no audio stream its filter reads: it plays only programs with both"},
    {"refusals/vob-3k.vob", GRAPH_NOT_BUILT,
     "a program stream of 3072 bytes is too short to tell its streams (cut short?)"},
};

TEST_F(Refusals, EachIsSaidOnceWithItsOwnReason) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    kit_test::ProgramRun g = graphrun(fs::path(c.file).filename().string(), {data(c.file)});
    EXPECT_EQ(g.code, c.code) << g.output;
    EXPECT_EQ(g.count("refused: "), 1) << g.output;
    EXPECT_TRUE(g.has(std::string("refused: ") + c.sentence + "\n")) << g.output;
    EXPECT_FALSE(g.has("decoded to nothing")) << g.output;
  }
}

// A zlib-compressed MP3 track plays as its uncompressed copy does, sample
// for sample; the MPEG-4 video of a zlib track and of ffmpeg's FMP4 AVI
// remuxed (V_MS/VFW/FOURCC) shows every picture.
TEST_F(Refusals, CompressedAndVfwMatroskaTracksPlay) {
  kit_test::ProgramRun plain = graphrun("plain", {data("refusals/mkv-mp3.mka")});
  kit_test::ProgramRun zlib = graphrun("zlib", {data("refusals/mkv-zlib-mp3.mka")});
  ASSERT_EQ(plain.code, GRAPH_OK) << plain.output;
  ASSERT_EQ(zlib.code, GRAPH_OK) << zlib.output;
  EXPECT_GT(wav("plain").size(), 44u + 30000u);  // half a second at 44.1 kHz, most of it
  EXPECT_EQ(wav("zlib"), wav("plain"));
  for (auto [file, pictures] : {std::pair{"refusals/mkv-fmp4.mkv", 5}, std::pair{"faults/zlib.mkv", 3}}) {
    SCOPED_TRACE(file);
    const std::string sub = fs::path(file).stem().string();
    kit_test::ProgramRun v = graphrun(sub, {"--crc", data(file)});
    EXPECT_EQ(v.code, GRAPH_OK) << v.output;
    size_t lines = 0;
    for (const auto& e : fs::directory_iterator(env.path(sub)))
      if (e.path().extension() == ".crc") {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) lines++;
      }
    EXPECT_EQ(lines, static_cast<size_t>(pictures)) << v.output;
  }
}

// Three layer I frames, all within the four the decoder mutes at a start,
// and digital silence in MP3, FLAC, Vorbis, ADTS AAC, Speex and APE: their frames were decoded
// and played (as silence), from the start and after a seek alike. A stream whose bytes
// hold no frame at all is not played, after a seek as from the start.
TEST_F(Refusals, WhatWasDecodedDecidesAfterASeekAsFromTheStart) {
  mkvw::bytes audio = mkvw::element(0xB5, {0x47, 0x2C, 0x44, 0x00});  // 44100.0
  mkvw::append(audio, mkvw::unum(0x9F, 2));
  mkvw::bytes entry = mkvw::unum(0xD7, 1);
  mkvw::append(entry, mkvw::unum(0x83, 2));
  mkvw::append(entry, mkvw::str(0x86, "A_MPEG/L3"));
  mkvw::append(entry, mkvw::element(0xE1, audio));
  mkvw::cluster_t c;
  for (int i = 0; i < 40; i++) c.simpleBlock(1, mkvw::NONE, {417}, true);
  mkvw::file_t noise = mkvw::file(mkvw::ebmlHeader(), mkvw::element(0xAE, entry), {c});
  // A block every 26 ms (its timecode the two bytes before its flags), its
  // bytes with no sync word (no 0xFF) in them.
  for (size_t k = 0; k < noise.frames.size(); k++) {
    const mkvw::frame_t& f = noise.frames[k];
    noise.bytesOut[f.position - 3] = static_cast<uint8_t>(26 * k >> 8);
    noise.bytesOut[f.position - 2] = static_cast<uint8_t>(26 * k);
    for (uint32_t i = 0; i < f.size; i++) noise.bytesOut[f.position + i] = static_cast<uint8_t>((i * 37 + k) % 255);
  }
  const std::string noiseFile = env.path("noise.mka");
  kit_test::write_bytes(noiseFile, noise.bytesOut);

  const struct {
    std::string file;
    int code;
  } cases[] = {{data("refusals/mp1-three.mp1"), GRAPH_OK},
               {data("refusals/mp3-silence.mp3"), GRAPH_OK},
               {data("refusals/flac-silence.flac"), GRAPH_OK},
               {data("refusals/vorbis-silence.mka"), GRAPH_OK},
               {data("refusals/aac-silence.aac"), GRAPH_OK},
               {data("refusals/speex-silence.spx"), GRAPH_OK},
               {data("ape/silence.ape"), GRAPH_OK},
               {noiseFile, GRAPH_ABORTED}};
  for (const auto& c : cases) {
    for (const char* seek : {"", "--seek=0.005"}) {
      SCOPED_TRACE(c.file + " " + seek);
      std::vector<std::string> args = {c.file};
      if (*seek) args.insert(args.begin(), seek);
      kit_test::ProgramRun g = graphrun(std::string("run") + (*seek ? "-seek" : ""), args);
      EXPECT_EQ(g.code, c.code) << g.output;
      // (After a seek, a stream that put nothing out is left to the run's
      // end: the seek may have landed past the last whole frame.)
      if (c.code == GRAPH_OK) {
        EXPECT_FALSE(g.has("decoded to nothing")) << g.output;
      } else if (!*seek) {
        EXPECT_TRUE(g.has("decoded to nothing")) << g.output;
      }
    }
  }
}

}  // namespace
