// Seeks, rate changes and stops during playback, through graphrun over the
// build's filter libraries: each run ends, on its own, with the graph
// complete. Each case runs several times, as the faults it guards against
// depend on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

constexpr int kRuns = 6;
constexpr int kSeconds = 30;  // a run takes well under a second

// The checksums of a CRC list, in order (the frame numbers left out).
std::vector<std::string> crc_lines(const std::string& path) {
  const std::vector<uint8_t> bytes = kit_test::read_bytes(path);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> crcs;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Frame", 0) == 0) crcs.push_back(line.substr(line.find(':')));
  return crcs;
}

class GraphSeekStop : public kit_test::HostTest {
 protected:
  kit_test::ProgramRun Play(const std::vector<std::string>& options, const std::string& file) {
    std::vector<std::string> args = options;
    args.push_back(file);
    return kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS}, kSeconds);
  }
  static std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }
};

// A decoder's end-of-stream drain delivers to a renderer that holds it
// while the graph pauses for a seek; the pause must not wait for it.
TEST_F(GraphSeekStop, SeekNearTheEndOfAnAudioStreamEnds) {
  const std::string wav = env.path("o.wav");
  const struct {
    const char* file;
    const char* at;
  } cases[] = {
      {"ape/s16s-l2000.ape", "--at=0.2:seek=0"},   {"ape/s24s-l3000.ape", "--at=0.2:seek=0"},
      {"audiodec/pcm/s16.wav", "--at=0.2:seek=0"}, {"lossless/s16.flac", "--at=0.2:seek=0"},
      {"psdemux/lpcm.vob", "--at=0.2:seek=0"},     {"psdemux/mpeg1.mpg", "--at=0.5:seek=0"},
      {"ape/s16s-l2000.ape", "--at=0.3:rate=2"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < kRuns; i++) {
      SCOPED_TRACE(std::string(c.file) + " " + c.at + " run " + std::to_string(i));
      const kit_test::ProgramRun run = Play({"--fast", "--wav=" + wav, c.at}, data(c.file));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
      if (HasFailure()) return;
    }
  }
}

// A damaged FLAC (frames overwritten in the middle): the seek still ends.
TEST_F(GraphSeekStop, SeekInADamagedFlacEnds) {
  std::vector<uint8_t> bytes = kit_test::read_bytes(data("lossless/s16.flac"));
  ASSERT_GT(bytes.size(), 20000u);
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 3000; i += 7) bytes[i] ^= 0x5A;
  const std::string file = env.path("damaged.flac");
  kit_test::write_bytes(file, bytes);
  for (int i = 0; i < kRuns; i++) {
    SCOPED_TRACE("run " + std::to_string(i));
    const kit_test::ProgramRun run = Play({"--fast", "--wav=" + env.path("o.wav"), "--at=0.2:seek=0"}, file);
    EXPECT_NE(run.code, 4) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE") || run.has("event EC_ERRORABORT")) << run.output;
    if (HasFailure()) return;
  }
}

// One fixture of every filter, paced as a user plays it: a seek, a rate
// change and a stop during playback, each answered, and the run ends.
TEST_F(GraphSeekStop, EveryFilterTakesASeekARateChangeAndAStop) {
  for (const char* file : {"audiodec/pcm/s16.wav", "passthru/tone.spx", "passthru/tone.aac", "lossless/s16.flac",
                           "ape/s16s-l2000.ape", "mkvdemux/h264_vorbis.mkv", "tsdemux/two.ts", "avidemux/mpeg4_mp3.avi",
                           "psdemux/mpeg1.mpg", "mpeg2demux/m2ts.ts"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> options = {"--at=0.25:seek=0.1", "--at=0.2:rate=2", "--at=0.3:stop"};
    // The graph picks the MPEG-2 demultiplexer only when it is added first
    // (its AC-3 stream, which no filter decodes, goes to a capture sink).
    if (std::string(file).rfind("mpeg2demux/", 0) == 0)
      options.insert(options.end(), {"--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}", "--capture"});
    const kit_test::ProgramRun run = Play(options, data(file));
    // Each command is answered (a stream that cannot seek says so) or the
    // stream ended first; the run ends with its stop.
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("SetPositions(0.1000 s): 0x") || run.has("at 0.2500 s: not reached")) << run.output;
    EXPECT_TRUE(run.has("SetRate(2): 0x") || run.has("at 0.2000 s: not reached")) << run.output;
    EXPECT_TRUE(run.has("Stop: 0x00000000")) << run.output;
  }
}

// A seek at the end or past it leaves nothing to play: the run completes
// (the demultiplexers send no tail bytes nor frames from before the end;
// the video decoder does not call pre-roll "nothing decoded").
TEST_F(GraphSeekStop, ASeekAtOrPastTheEndCompletes) {
  for (const char* file : {"demux/blockgroup.mkv", "passthru/tone.aac", "lossless/s16.flac", "mp3/cbr128.mp3",
                           "avidemux/mpeg4_mp3.avi", "psdemux/mpeg1.mpg", "tsdemux/two.ts", "mkvdemux/mpeg4_mp3.mkv"}) {
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(std::string(file) + " run " + std::to_string(i));
      const kit_test::ProgramRun run = Play({"--fast", "--seek=30"}, data(file));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
      EXPECT_TRUE(run.has("nothing to play from 30.0000 s")) << run.output;
      if (HasFailure()) return;
    }
  }
}

// An AVI without an index refuses a seek: the renderers that had ended
// still count, and the run completes.
TEST_F(GraphSeekStop, ARefusedSeekDoesNotStall) {
  for (const char* file : {"avidemux/noindex.avi", "avidemux/short15.avi"}) {
    SCOPED_TRACE(file);
    const kit_test::ProgramRun run = Play({"--timeout=20", "--rate=2", "--at=0.5:seek=1"}, data(file));
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("SetPositions(1.0000 s): 0x8")) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  }
}

// An AVI whose main header gives no frame duration (so no file duration)
// still plays the streams its stream headers describe.
TEST_F(GraphSeekStop, AnAviWithoutAFileDurationPlays) {
  std::vector<uint8_t> bytes = kit_test::read_bytes(data("avidemux/short15.avi"));
  const std::string avih = "avih";
  const auto at = std::search(bytes.begin(), bytes.end(), avih.begin(), avih.end());
  ASSERT_NE(at, bytes.end());
  std::fill(at + 8, at + 12, 0);  // dwMicroSecPerFrame
  const std::string file = env.path("noduration.avi");
  kit_test::write_bytes(file, bytes);
  const kit_test::ProgramRun run = Play({"--fast", "--timeout=20"}, file);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
}

// Seeks in a transport stream longer than the demultiplexer's read buffers
// meet a pass in the middle of a block (unpaced, so they come at random
// points of it): every one plays on.
TEST_F(GraphSeekStop, SeeksInALongTransportStreamPlayOn) {
  for (const char* at : {"--at=0.3:seek=1", "--at=0.3:seek=2", "--at=0.5:seek=3", "--at=1:seek=2", "--at=1:seek=0"}) {
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(std::string(at) + " run " + std::to_string(i));
      const kit_test::ProgramRun run = Play({"--fast", "--crc", at}, data("control/seek.ts"));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_FALSE(run.has("Error in Demux->Process")) << run.output;
      if (HasFailure()) return;
    }
  }
}

// A change of picture size makes the decoder wait for every picture of the
// old size, also the one the renderer keeps on show (no --crc: kept, not
// copied) and those it holds (--hold): the renderer gives them back.
TEST_F(GraphSeekStop, APictureSizeChangeEndsWhateverTheRendererKeeps) {
  for (const char* file : {"faults/sizes.m2v", "vc1/coded.vc1"}) {
    for (const char* kept : {"--hold=0", "--hold=1", "--hold=3"}) {
      SCOPED_TRACE(std::string(file) + " " + kept);
      const kit_test::ProgramRun run = Play({"--fast", kept}, data(file));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
      EXPECT_FALSE(run.has("ThreadSanitizer")) << run.output;
      if (HasFailure()) return;
    }
  }
}

// A VC-1 stream (a fuzz finding) whose entry point between the two fields
// of a range-mapped picture changes the map and whose size then changes:
// the mapped copy was never made, held the display order, and the wait
// for the old pictures at the size change never ended, nor did a stop.
// Every picture is shown (ffprobe counts 13), and a stop or seek returns.
TEST_F(GraphSeekStop, ARangeMappedFieldPictureBeforeASizeChangeEnds) {
  // The corpus entry: a 4-byte header, then 16-bit lengths and samples.
  const std::vector<uint8_t> entry =
      kit_test::read_bytes(std::string(KIT_DATA) + "/../fuzz/vc1dec/corpus/rangemap-entry-between-fields.stream");
  ASSERT_GT(entry.size(), 6u);
  std::vector<uint8_t> stream;
  for (size_t at = 4u + entry[3]; at + 2 <= entry.size();) {
    const size_t n = std::min<size_t>((size_t)entry[at] << 8 | entry[at + 1], entry.size() - at - 2);
    stream.insert(stream.end(), entry.begin() + (long)at + 2, entry.begin() + (long)(at + 2 + n));
    at += 2 + n;
  }
  const std::string file = env.path("sizes.vc1");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), (long)stream.size());
  const kit_test::ProgramRun whole = Play({"--fast", "--crc"}, file);
  EXPECT_EQ(whole.code, 0) << whole.output;
  EXPECT_TRUE(whole.has("event EC_COMPLETE")) << whole.output;
  EXPECT_EQ(crc_lines(env.path("dump_176x160.crc")).size(), 13u);
  for (const char* at : {"--at=0.2:stop", "--at=0.2:seek=0", "--at=0.2:stop=0.1", "--at=0.45:seek=0.1"}) {
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(std::string(at) + " run " + std::to_string(i));
      const kit_test::ProgramRun run = Play({at}, file);
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_FALSE(run.has("time-out")) << run.output;
      if (HasFailure()) return;
    }
  }
}

// A new sequence header at the same picture size asking for more than the
// one before (an H.264 parameter set with 16 references at a higher level,
// MPEG-2 at another level with B pictures, an MPEG-4 VOL with B-VOPs, VC-1
// sequence headers of other kinds): the
// pools and the DPB follow it, and every picture is shown, every run
// (ffprobe counts 75 in each; tests/data/make-spschange.sh).
TEST_F(GraphSeekStop, ASequenceHeaderAskingForMoreAtTheSameSizeShowsEveryPicture) {
  for (const char* file : {"spschange/h264refs.264", "spschange/mpeg2level.m2v", "spschange/mpeg4vol.m4v"}) {
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(std::string(file) + " run " + std::to_string(i));
      std::remove(env.path("dump_176x144.crc").c_str());
      const kit_test::ProgramRun run = Play({"--fast", "--crc"}, data(file));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_FALSE(run.has("ASSERT")) << run.output;
      EXPECT_EQ(crc_lines(env.path("dump_176x144.crc")).size(), 75u) << run.output;
      if (HasFailure()) return;
    }
  }
  // VC-1: three sequence headers at 176x144 (progressive, interlaced
  // frames, range mapped); the pictures are those of the three streams.
  std::vector<std::string> parts;
  for (const char* part : {"vc1/ap.vc1.crc", "vc1/frame.vc1.crc", "vc1/range.vc1.crc"})
    for (const std::string& line : crc_lines(data(part))) parts.push_back(line);
  ASSERT_EQ(parts.size(), 52u);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE("spschange/vc1seq.vc1 run " + std::to_string(i));
    std::remove(env.path("dump_176x144.crc").c_str());
    const kit_test::ProgramRun run = Play({"--fast", "--crc"}, data("spschange/vc1seq.vc1"));
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(crc_lines(env.path("dump_176x144.crc")), parts) << run.output;
    if (HasFailure()) return;
  }
}

// VC-1 field pictures, the coded size changing between the two fields of a
// frame: the first field's picture leaves alone while the engine may still
// run its job (in fieldmap.vc1, with a range-mapped copy made once both
// fields ran). Whatever the timing, the run ends (the pictures are all
// damaged: nothing is shown, exit 3), and without a data race (the graph
// stage of CI runs this under ThreadSanitizer).
TEST_F(GraphSeekStop, FieldPicturesCutShortByASizeChangeEnd) {
  for (const char* file : {"vc1/fieldsize.vc1", "vc1/fieldmap.vc1"}) {
    for (const char* kept : {"--crc", "--hold=0", "--hold=2"}) {
      for (int i = 0; i < kRuns; i++) {
        SCOPED_TRACE(std::string(file) + " " + kept + " run " + std::to_string(i));
        std::vector<std::string> options = {kept};
        if (i % 2) options.push_back("--fast");
        const kit_test::ProgramRun run = Play(options, data(file));
        EXPECT_EQ(run.code, 3) << run.output;
        EXPECT_TRUE(run.has("event EC_ERRORABORT")) << run.output;
        EXPECT_FALSE(run.has("ThreadSanitizer")) << run.output;
        if (HasFailure()) return;
      }
    }
  }
}

// A renderer holding as many pictures as the decoder's pool has, or more:
// the decoder gets them back when it runs out, so playback ends, with every
// picture shown, and a seek (whose flush waits for the decoder) returns.
TEST_F(GraphSeekStop, HeldPicturesDoNotStarveTheDecoder) {
  const std::vector<std::string> whole = crc_lines(data("mpegvideo/clip.m2v.dump_176x144.crc"));
  ASSERT_EQ(whole.size(), 25u);
  const struct {
    const char* file;
    std::vector<std::string> options;
    std::vector<std::string> seeks;  // each answered
  } cases[] = {
      {"mpegvideo/clip.m2v", {"--fast", "--hold=5"}, {}},
      {"mpegvideo/clip.m2v", {"--fast", "--hold=64"}, {}},
      {"mpegvideo/clip.m2v", {"--hold=5", "--at=0.3:seek=0.1"}, {"SetPositions(0.1000 s): 0x"}},
      {"psdemux/mpeg1.mpg",
       {"--hold=6", "--at=0.3:seek=0.1", "--at=0.6:seek=1"},
       {"SetPositions(0.1000 s): 0x00000000", "SetPositions(1.0000 s): 0x00000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options[1]);
    std::vector<std::string> options = c.options;
    options.push_back("--crc");
    const kit_test::ProgramRun run = Play(options, data(c.file));
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    for (const std::string& seek : c.seeks) EXPECT_TRUE(run.has(seek)) << run.output;
    if (c.seeks.empty()) {
      EXPECT_EQ(crc_lines(env.path("dump_176x144.crc")), whole);
    }
    if (HasFailure()) return;
  }
}

// The single-instance video decoder, already in the graph for the video,
// tried for a second stream is not blamed on another graph.
TEST_F(GraphSeekStop, ADecoderServingThisGraphIsNotInUseElsewhere) {
  const kit_test::ProgramRun run =
      Play({"--fast", "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}"}, data("mpeg2demux/m2ts.ts"));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("serves another stream of this graph")) << run.output;
  EXPECT_FALSE(run.has("in use by another graph")) << run.output;
}

// The position graphrun printed at the end of the run (-1: none).
double end_position(const kit_test::ProgramRun& run) {
  std::istringstream lines(run.output);
  double v = -1;
  for (std::string line; std::getline(lines, line);) sscanf(line.c_str(), "position %lf s", &v);
  return v;
}

// A seek past the end leaves an end of stream behind; a seek back then
// plays from its target, every time.
TEST_F(GraphSeekStop, ASeekPastTheEndThenBackPlays) {
  for (const char* file : {"mp3/cbr128.mp3", "audiodec/pcm/s16.wav", "lossless/s16.flac"}) {
    for (int i = 0; i < kRuns; i++) {
      SCOPED_TRACE(std::string(file) + " run " + std::to_string(i));
      const std::string wav = env.path("o.wav");
      const kit_test::ProgramRun run = Play({"--wav=" + wav, "--seek=30", "--at=0:seek=0.3"}, data(file));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("SetPositions(0.3000 s): 0x00000000")) << run.output;
      EXPECT_GT(end_position(run), 0.5) << run.output;
      // The rest of the clip from 0.3 s, less what a decoder mutes after
      // the seek: well over 44 bytes of header.
      EXPECT_GT(kit_test::read_bytes(wav).size(), 10000u) << run.output;
      if (HasFailure()) return;
    }
  }
}

// Played paced, a stream ends once the clock has passed all of its audio,
// also when its decoder stamps samples before the end of those already
// rendered (the APE decoder gives the time of its last input).
TEST_F(GraphSeekStop, TheEndComesOnceTheClockPassedAllTheAudio) {
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE("run " + std::to_string(i));
    const kit_test::ProgramRun run = Play({"--wav=" + env.path("o.wav")}, data("ape/s16s-v3980-l3000.ape"));
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    EXPECT_GE(end_position(run), 0.445) << run.output;  // the clip is 0.45 s
    if (HasFailure()) return;
  }
}

// Stop and Play before a decoder put anything out: the file plays again,
// whole, and no stream is said to have decoded to nothing.
TEST_F(GraphSeekStop, StopAtTheStartThenPlayIsNoFailure) {
  const struct {
    const char* file;
    const char* at;
  } cases[] = {{"mp3/cbr128.mp3", "--at=0:stop=0"}, {"aac/three.aac", "--at=0:stop=0.1"}};
  for (const auto& c : cases) {
    for (int i = 0; i < kRuns; i++) {
      SCOPED_TRACE(std::string(c.file) + " run " + std::to_string(i));
      const kit_test::ProgramRun run = Play({"--wav=" + env.path("o.wav"), c.at}, data(c.file));
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
      EXPECT_FALSE(run.has("decoded nothing")) << run.output;
      if (HasFailure()) return;
    }
  }
}

// A run in which no stream brought anything to its renderer did not play.
TEST_F(GraphSeekStop, ARunInWhichNoStreamPlayedFails) {
  // Headers only: the 'movi' list emptied, no index.
  std::vector<uint8_t> bytes = kit_test::read_bytes(data("avidemux/short15.avi"));
  const std::string movi = "movi";
  const auto at = std::search(bytes.begin(), bytes.end(), movi.begin(), movi.end());
  ASSERT_NE(at, bytes.end());
  const size_t list = static_cast<size_t>(at - bytes.begin()) - 4;
  bytes.resize(list + 8);
  auto put32 = [&](size_t offset, size_t value) {
    for (int k = 0; k < 4; k++) bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
  };
  put32(list, 4);
  put32(4, bytes.size() - 8);
  const std::string headers = env.path("headers.avi");
  kit_test::write_bytes(headers, bytes);
  const struct {
    std::string file;
    std::vector<std::string> options;
  } cases[] = {
      {headers, {"--fast"}},
      // GMC pictures the decoder refuses; the audio ends at once at rate 2.
      {data("realworld/xvid-gmc.avi"), {"--fast", "--rate=2"}},
      // A video no decoder takes goes to a capture sink, which only logs
      // it; the audio ends at once at rate 0.5.
      {data("realworld/ffmpeg.mkv"), {"--fast", "--rate=0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const kit_test::ProgramRun run = Play(c.options, c.file);
    EXPECT_EQ(run.code, 3) << run.output;
    EXPECT_TRUE(run.has("graphrun: no stream of")) << run.output;
  }
  // The same files at rate 1 play their audio; asked for, a capture sink
  // renders.
  EXPECT_EQ(Play({"--fast"}, data("realworld/xvid-gmc.avi")).code, 0);
  EXPECT_EQ(Play({"--fast", "--rate=0.5", "--capture"}, data("realworld/ffmpeg.mkv")).code, 0);
}

// A seek into the last block of an MS ADPCM file (1.51 s long, announced as
// 1.518 s) plays that block.
TEST_F(GraphSeekStop, ASeekIntoTheLastAdpcmBlockPlaysIt) {
  for (const char* seek : {"--seek=1.49", "--seek=1.5", "--seek=1.517"}) {
    SCOPED_TRACE(seek);
    const kit_test::ProgramRun run =
        Play({"--fast", "--wav=" + env.path("o.wav"), seek}, data("realworld/sox-msadpcm.wav"));
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    EXPECT_FALSE(run.has("not decoded")) << run.output;
  }
}

// Rate -1 on an AVI file: the video's key frames, from the seek back to the
// first, each once, in reverse order; the audio ends at once.
TEST_F(GraphSeekStop, RateMinusOneShowsAnAvisKeyFramesBackwards) {
  auto pictures = [&](const std::vector<std::string>& options) {
    const std::string dir = env.path("run" + std::to_string(options.size()));
    EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::vector<std::string> args = options;
    args.push_back(data("avidemux/mpeg4_mp3.avi"));
    const kit_test::ProgramRun run =
        kit_test::run_program(dir, KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS}, kSeconds);
    EXPECT_EQ(run.code, 0) << run.output;
    std::vector<std::string> list;
    std::ifstream crc(dir + "/dump_128x96.crc");
    for (std::string line; std::getline(crc, line);)
      if (line.rfind("Frame", 0) == 0) list.push_back(line.substr(line.find(':')));
    return list;
  };
  const std::vector<std::string> plain = pictures({"--fast", "--crc"});
  const std::vector<std::string> back = pictures({"--crc", "--seek=2", "--rate=-1", "--timeout=20"});
  ASSERT_GT(plain.size(), 40u);
  ASSERT_GE(back.size(), 3u);
  size_t last = plain.size();
  for (const std::string& p : back) {
    const size_t k = static_cast<size_t>(std::find(plain.begin(), plain.end(), p) - plain.begin());
    ASSERT_LT(k, last) << p << ": not a picture of the file, or not before the one shown before it";
    last = k;
  }
  EXPECT_EQ(last, 0u) << "the first picture of the file not reached";
  EXPECT_LE(plain.size() / back.size(), 20u) << "more than key frames skipped";
}

// Program and transport streams refuse rate -1: playback goes on where it
// was, at rate 1, to the end (it used to take the rate and end at once,
// the position lost). Paced, the rate set while playing; and before the
// run, which then plays from its seek point.
TEST_F(GraphSeekStop, ProgramAndTransportStreamsRefuseRateMinusOneAndPlayOn) {
  const struct {
    const char* file;
    std::vector<std::string> options;
  } cases[] = {
      {"tsdemux/two.ts", {"--at=0.5:rate=-1"}},
      {"psdemux/mpeg1.mpg", {"--at=0.5:rate=-1"}},
      {"tsdemux/two.ts", {"--fast", "--seek=2", "--rate=-1"}},
  };
  // The pictures of a run in its own folder, from its one CRC list.
  auto pictures = [&](const std::string& name, std::vector<std::string> args, const std::string& file,
                      kit_test::ProgramRun* run) {
    const std::string dir = env.path(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    args.push_back("--crc");
    args.push_back(file);
    *run = kit_test::run_program(dir, KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS}, kSeconds);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".crc") return crc_lines(entry.path().string());
    return std::vector<std::string>{};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options.back());
    kit_test::ProgramRun plain, run;
    const std::vector<std::string> all = pictures("plain", {"--fast"}, data(c.file), &plain);
    ASSERT_EQ(plain.code, 0) << plain.output;
    ASSERT_GT(all.size(), 10u);
    const std::vector<std::string> shown = pictures("back", c.options, data(c.file), &run);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("SetRate(-1): 0x80004001")) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    // Every picture shown is the file's, in its order, up to its last.
    ASSERT_FALSE(shown.empty()) << run.output;
    size_t next = 0;
    for (const std::string& p : shown) {
      const auto k = std::find(all.begin() + static_cast<std::ptrdiff_t>(next), all.end(), p);
      ASSERT_NE(k, all.end()) << p << ": not a picture of the file, or shown out of order";
      next = static_cast<size_t>(k - all.begin()) + 1;
    }
    EXPECT_EQ(shown.back(), all.back()) << "the file's last picture not shown";
  }
}

// Every codec of the video decoder, paced, stopped in the middle of a
// picture and played again at once, then sought and stopped: each command
// is answered and the run ends (or the clip ends first). The stop falls on
// the first picture and at two points of a later picture's 40 ms; under
// ThreadSanitizer (the graph stage of CI) a stop there met the engine's
// threads still marking the picture.
struct CodecClip {
  const char* name;
  const char* file;
};

class GraphStopsWhileDecoding : public GraphSeekStop, public ::testing::WithParamInterface<CodecClip> {};

TEST_P(GraphStopsWhileDecoding, StopAndPlayMidPictureThenSeekAndStop) {
  for (const char* stop : {"--at=0:stop=0", "--at=0.162:stop=0", "--at=0.175:stop=0"}) {
    SCOPED_TRACE(std::string(GetParam().file) + " " + stop);
    const kit_test::ProgramRun run =
        Play({"--crc", stop, "--at=0.4:seek=0.1", "--at=0.6:stop", "--timeout=25"}, data(GetParam().file));
    EXPECT_EQ(run.code, 0) << run.output;
    // A still picture may end before the later stops.
    const bool stopped = run.has("): stop and run after 0");
    EXPECT_TRUE(stopped || run.has("event EC_COMPLETE")) << run.output;
    EXPECT_EQ(run.count("Run: 0x00000000"), stopped ? 2 : 1) << run.output;
    EXPECT_TRUE(run.has("SetPositions(0.1000 s): 0x") || run.has("at 0.4000 s: not reached")) << run.output;
    EXPECT_FALSE(run.has("ThreadSanitizer")) << run.output;
    if (HasFailure()) return;
  }
}

std::string clip_name(const ::testing::TestParamInfo<CodecClip>& info) { return info.param.name; }

// The codecs the video decoder takes in a graph (H.263 and WMV7 play in
// the stand-alone player only).
INSTANTIATE_TEST_SUITE_P(
    EveryCodec, GraphStopsWhileDecoding,
    ::testing::Values(CodecClip{"jpeg", "jpeg/vga420.jpg"}, CodecClip{"mpeg1", "psdemux/mpeg1.mpg"},
                      CodecClip{"mpeg2", "mpegvideo/clip.m2v"}, CodecClip{"mpeg2_fields", "mpegvideo/interlaced.m2v"},
                      CodecClip{"mpeg4", "avidemux/mpeg4_mp3.avi"},
                      CodecClip{"mpeg4_interlaced", "mpeg4/interlaced.m4v"},
                      CodecClip{"h264", "mkvdemux/h264_vorbis.mkv"}, CodecClip{"h264_mbaff", "h264/mbaff.264"},
                      CodecClip{"msmpeg4v3", "msmpeg4/msmpeg4v3.avi"}, CodecClip{"wmv9", "vc1/mp.avi"},
                      CodecClip{"vc1", "vc1/ap.avi"}, CodecClip{"vc1_fields", "vc1/field.vc1"}),
    clip_name);

// A sound device through ALSA (graphrun paces to it): the tests' own
// configuration, ALSA's file plugin over its null device, which takes audio
// faster than real time, or a device that plays in real time.
class GraphOnASoundDevice : public GraphSeekStop, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::string> Device() {
    const std::string config = env.path("asound.conf");
    std::ofstream out(config);
    if (std::string(GetParam()) == "file") {
      out << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << env.path("device.raw")
          << "\"\n  format \"raw\"\n}\n";
    } else {
#ifdef KIT_PACED_DEVICE
      out << "pcm_type.kitpaced { lib \"" KIT_PACED_DEVICE "\" }\npcm.!default { type kitpaced }\n";
#endif
    }
    return {"KIT_FILTER_PATH=" KIT_FILTERS, "ALSA_CONFIG_PATH=" + config, "KIT_AUDIO=alsa"};
  }
  kit_test::ProgramRun PlayOnDevice(const std::vector<std::string>& options, const char* file) {
    std::vector<std::string> args = options;
    args.push_back(data(file));
    return kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, Device(), kSeconds);
  }
};

// At rate 2 the audio ends at once; the clock goes on for the pictures.
TEST_P(GraphOnASoundDevice, FastForwardPlaysToTheEnd) {
  for (const char* file : {"mkvdemux/mpeg4_mp3.mkv", "psdemux/mpeg1.mpg", "tsdemux/two.ts", "avidemux/mpeg4_mp3.avi"}) {
    SCOPED_TRACE(file);
    const kit_test::ProgramRun run = PlayOnDevice({"--timeout=20", "--at=0.3:rate=2"}, file);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    EXPECT_FALSE(run.has("no sound device")) << run.output;
  }
}

// Pause and Play: the clip plays on to its end (a device faster than real
// time has had the whole clip, and its end, before the Pause).
TEST_P(GraphOnASoundDevice, PlayAfterPausePlaysToTheEnd) {
  for (const char* file : {"mp3/cbr128.mp3", "lossless/s16.flac", "audiodec/pcm/s16.wav"}) {
    SCOPED_TRACE(file);
    const kit_test::ProgramRun run = PlayOnDevice({"--timeout=20", "--at=0.3:pause=0.3"}, file);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    EXPECT_FALSE(run.has("no sound device")) << run.output;
    double duration = 0;
    const size_t at = run.output.find("duration ");
    ASSERT_NE(at, std::string::npos) << run.output;
    sscanf(run.output.c_str() + at, "duration %lf s", &duration);
    EXPECT_GT(end_position(run), duration - 0.05) << run.output;
  }
}

// A chained Ogg FLAC stream whose second link has another rate and
// channel count, down and up: the run plays on to its end.
TEST_P(GraphOnASoundDevice, AFormatChangePlaysToTheEnd) {
  for (const char* file : {"formatchange/down.oga", "formatchange/up.oga"}) {
    SCOPED_TRACE(file);
    const kit_test::ProgramRun run = PlayOnDevice({"--timeout=20"}, file);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    EXPECT_FALSE(run.has("no sound device")) << run.output;
  }
}

// Each case named by its device: Devices/GraphOnASoundDevice.NAME/file.
std::string device_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

#ifdef KIT_PACED_DEVICE
INSTANTIATE_TEST_SUITE_P(Devices, GraphOnASoundDevice, ::testing::Values("file", "paced"), device_name);
#else
INSTANTIATE_TEST_SUITE_P(Devices, GraphOnASoundDevice, ::testing::Values("file"), device_name);
#endif

}  // namespace
