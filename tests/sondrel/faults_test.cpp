// sondrel on files that once played wrong (tests/data/faults, made by
// make-faults.sh, and files written here): a picture size that changes
// mid-stream, the CRC list beside the YUV dump, files without a video track
// it plays, H.263 in 3GP, the video stream chosen in a transport stream,
// streams cut in the middle, and runs of junk with errors only counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/log.h"
#include "program.h"
#include "testhost.h"

namespace fs = std::filesystem;

namespace {

using bytes_t = std::vector<uint8_t>;

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The CRC words of a list, without the frame numbers.
std::vector<std::string> crcWords(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& l : list) out.push_back(l.substr(l.find(':') + 1));
  return out;
}

class Faults : public ::testing::Test {
 protected:
  kit_test::ProgramRun play(const std::string& sub, const std::vector<std::string>& args) {
    std::string dir = env.path(sub);
    fs::create_directories(dir);
    return kit_test::run_program(dir, SONDREL, args);
  }
  kit_test::TempEnv env;
};

// MPEG-2 going 720 -> 544 -> 352 wide, raw and in a transport stream: the
// pictures of each size go to the CRC file of that size, and each part shows
// exactly what it shows when played alone (nothing of the larger pictures
// before it remains in the memory the scaler reads). Stale memory made the
// borders of the later pictures differ from run to run.
TEST_F(Faults, PictureSizeChangesMidStream) {
  bytes_t whole = kit_test::read_bytes(data("faults/sizes.m2v"));
  std::vector<size_t> starts;  // the three sequence headers
  for (size_t i = 0; i + 4 <= whole.size(); i++)
    if (whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1 && whole[i + 3] == 0xB3) starts.push_back(i);
  ASSERT_EQ(starts.size(), 3u);
  starts.push_back(whole.size());
  const char* sizes[] = {"720x96", "544x96", "352x96"};

  std::vector<std::string> alone[3];
  for (int part = 0; part < 3; part++) {
    std::string sub = "alone" + std::to_string(part);
    fs::create_directories(env.path(sub));
    kit_test::write_bytes(env.path(sub + "/part.m2v"),
                          bytes_t(whole.begin() + (long)starts[part], whole.begin() + (long)starts[part + 1]));
    kit_test::ProgramRun r = play(sub, {"+vrCrc", "+voutput=file", "part.m2v"});
    ASSERT_EQ(r.code, 0) << r.output;
    alone[part] = lines(env.path(sub + "/dump_" + sizes[part] + ".crc"));
    ASSERT_EQ(alone[part].size(), 3u) << r.output;
  }

  int run = 0;
  for (const char* file : {"faults/sizes.m2v", "faults/sizes.ts", "faults/sizes.m2v"}) {
    SCOPED_TRACE(file);
    std::string sub = "all" + std::to_string(run++);
    kit_test::ProgramRun r = play(sub, {"+vrCrc", "+voutput=file", data(file)});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("(9 pictures for 9 frames")) << r.output;
    for (int part = 0; part < 3; part++) {
      std::vector<std::string> crc = lines(env.path(sub + "/dump_" + sizes[part] + ".crc"));
      EXPECT_EQ(crcWords(crc), crcWords(alone[part])) << sizes[part];
      for (int i = 0; i < 3; i++) {
        std::string shown = sub + "/image" + std::to_string(3 * part + i + 1) + ".bmp";
        std::string single = "alone" + std::to_string(part) + "/image" + std::to_string(i + 1) + ".bmp";
        EXPECT_EQ(kit_test::read_bytes(env.path(shown)), kit_test::read_bytes(env.path(single))) << shown;
      }
    }
  }
}

// Streams joined from three encodes at 176x144 whose sequence headers ask
// for more than the one before (tests/data/make-spschange.sh: H.264 with 1,
// then 16 references at a higher level; MPEG-2 at another level with B
// pictures; MPEG-4 VOLs with B-VOPs; VC-1 of three kinds): the decoder's
// pools and reference store follow each header, and the whole shows every
// picture of each part as that part shows alone, every run. An H.264 DPB
// kept at its first size lost 14 to 40 of the 75 pictures.
TEST_F(Faults, SequenceHeadersAskingForMoreAtTheSameSizeShowEveryPicture) {
  const struct {
    const char* file;
    std::vector<uint8_t> header;  // begins each part
    size_t pictures;
  } cases[] = {
      {"spschange/h264refs.264", {0, 0, 0, 1, 0x67}, 75},
      {"spschange/mpeg2level.m2v", {0, 0, 1, 0xB3}, 75},
      {"spschange/mpeg4vol.m4v", {0, 0, 1, 0xB0}, 75},
      {"spschange/vc1seq.vc1", {0, 0, 1, 0x0F}, 52},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const bytes_t whole = kit_test::read_bytes(data(c.file));
    std::vector<size_t> starts;
    for (auto at = whole.begin(); (at = std::search(at, whole.end(), c.header.begin(), c.header.end())) != whole.end();
         ++at)
      starts.push_back((size_t)(at - whole.begin()));
    ASSERT_EQ(starts.size(), 3u);
    starts.push_back(whole.size());
    const std::string ext = fs::path(c.file).extension().string();
    std::vector<std::string> parts;
    for (int part = 0; part < 3; part++) {
      const std::string sub = "part" + std::to_string(run++);
      fs::create_directories(env.path(sub));
      kit_test::write_bytes(env.path(sub + "/part" + ext),
                            bytes_t(whole.begin() + (long)starts[part], whole.begin() + (long)starts[part + 1]));
      const kit_test::ProgramRun r = play(sub, {"+vrCrc", "+voutput=file", "part" + ext});
      ASSERT_EQ(r.code, 0) << r.output;
      for (const std::string& w : crcWords(lines(env.path(sub + "/dump_176x144.crc")))) parts.push_back(w);
    }
    ASSERT_EQ(parts.size(), c.pictures);
    for (int i = 0; i < 3; i++) {
      const std::string sub = "whole" + std::to_string(run++);
      const kit_test::ProgramRun r = play(sub, {"+vrCrc", "+voutput=file", data(c.file)});
      ASSERT_EQ(r.code, 0) << r.output;
      EXPECT_EQ(crcWords(lines(env.path(sub + "/dump_176x144.crc"))), parts) << "run " << i;
    }
  }
}

// +vrCrc with +vrDump: the CRC list and the YUV data each in their own file.
TEST_F(Faults, CrcListAndYuvDumpGoToTheirOwnFiles) {
  kit_test::ProgramRun crcOnly = play("crc", {"+vrCrc", data("sample.m2v")});
  ASSERT_EQ(crcOnly.code, 0) << crcOnly.output;
  kit_test::ProgramRun both = play("both", {"+vrCrc", "+vrDump", data("sample.m2v")});
  ASSERT_EQ(both.code, 0) << both.output;
  std::vector<std::string> list = lines(env.path("both/dump_176x144.crc"));
  EXPECT_EQ(list, lines(env.path("crc/dump_176x144.crc")));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(fs::file_size(env.path("both/dump_176x144.yuv")), list.size() * 176 * 144 * 3 / 2);
}

// A file with nothing to show (audio only in every container, video the
// container does not map, MPEG-4 video in a transport stream) says so and
// ends with the error kind of a file without a usable track, never with 0.
// The audio-only Matroska file is played several times: the player once gave
// up on it while the demultiplexer still read it, and its end-of-stream
// marker ended that reading at a random place ("EBML number of 9 bytes",
// exit 25, about one run in three).
TEST_F(Faults, FilesWithoutPlayableVideoSaySo) {
  struct Case {
    const char* file;
    const char* reason;  // a line before the refusal, or ""
    int runs;
  };
  for (const Case& c : {Case{"faults/audio.ts", "", 1}, Case{"faults/audio.vob", "", 1}, Case{"faults/mpeg4.ts", "", 1},
                        Case{"faults/audio.m4a", "", 1}, Case{"faults/audio.wma", "", 1},
                        Case{"faults/audio.avi", "", 1}, Case{"faults/audio.mkv", "", 8},
                        Case{"faults/vfw.mkv", "MKV video track 1: CodecID V_MS/VFW/FOURCC is not played", 1}}) {
    SCOPED_TRACE(c.file);
    for (int i = 0; i < c.runs; i++) {
      kit_test::ProgramRun r = play("novideo", {data(c.file)});
      ASSERT_EQ(r.code, BadTrack) << "run " << i << "\n" << r.output;
      EXPECT_EQ(r.count("no playable video track found"), 1) << r.output;
      EXPECT_TRUE(r.has(c.reason)) << r.output;
      EXPECT_TRUE(r.has("(0 pictures for 0 frames")) << r.output;
    }
    // With errors only counted the file still ends, with the error counted.
    kit_test::ProgramRun counted = play("novideo", {"-assert", data(c.file)});
    EXPECT_EQ(counted.code, 1) << counted.output;
  }
}

// H.263 in 3GP comes as the sample entry s263.
TEST_F(Faults, H263In3gpPlays) {
  kit_test::ProgramRun r = play("h263", {"+vrCrc", "+voutput=file", data("faults/h263.3gp")});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("(4 pictures for 4 frames")) << r.output;
  EXPECT_EQ(lines(env.path("h263/dump_176x144.crc")).size(), 4u);
}

// Of two MPEG-2 video streams in one program the first plays (176x144, 4
// pictures; the second is 128x96, 3 pictures). Of two programs the one the
// PAT lists last plays, as the player's demultiplexer is specified.
TEST_F(Faults, TransportStreamVideoChoice) {
  struct Case {
    const char* file;
    const char* shown;
    const char* other;
    size_t pictures;
  };
  for (const Case& c :
       {Case{"faults/twovideo.ts", "176x144", "128x96", 4}, Case{"faults/twoprograms.ts", "128x96", "176x144", 3}}) {
    SCOPED_TRACE(c.file);
    std::string sub = fs::path(c.file).stem().string();
    kit_test::ProgramRun r = play(sub, {"+vrCrc", "+voutput=file", data(c.file)});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(lines(env.path(sub + "/dump_" + c.shown + ".crc")).size(), c.pictures) << r.output;
    EXPECT_FALSE(fs::exists(env.path(sub + "/dump_" + c.other + ".crc")));
  }
}

// The (P pictures for F frames) of a report.
std::pair<int, int> reported(const std::string& output) {
  size_t at = output.rfind("Done in ");
  int pictures = -1, frames = -1;
  if (at != std::string::npos)
    sscanf(output.c_str() + output.find('(', at), "(%d pictures for %d frames", &pictures, &frames);
  return {pictures, frames};
}

// A program or transport stream cut in the middle ends with exit 25, but
// only after every picture decoded from what it holds is shown: the report,
// the CRC list and the start of the whole file's list agree. The error used
// to end the program while the codec still held pictures (a 180 KB program
// stream showed none, a transport stream 45 of the 61 it holds).
TEST_F(Faults, CutStreamsShowEveryDecodedPicture) {
  for (const char* file : {"whole.mpg", "whole.ts"}) {
    SCOPED_TRACE(file);
    std::string sub = std::string("cut_") + file;
    kit_test::ProgramRun whole = play(sub + "/whole", {"+vrCrc", "+voutput=file", data(std::string("faults/") + file)});
    ASSERT_EQ(whole.code, 0) << whole.output;
    std::vector<std::string> all = lines(env.path(sub + "/whole/dump_176x144.crc"));
    ASSERT_EQ(all.size(), 50u);

    bytes_t b = kit_test::read_bytes(data(std::string("faults/") + file));
    b.resize(b.size() * 6 / 10 + 77);  // inside a packet
    kit_test::write_bytes(env.path(sub + "/cut"), b);
    kit_test::ProgramRun r = play(sub, {"+vrCrc", "+voutput=file", "cut"});
    EXPECT_EQ(r.code, OutOfBounds) << r.output;
    std::vector<std::string> shown = lines(env.path(sub + "/dump_176x144.crc"));
    auto [pictures, frames] = reported(r.output);
    EXPECT_EQ(pictures, frames) << r.output;
    EXPECT_EQ((size_t)frames, shown.size()) << r.output;
    EXPECT_GE(shown.size(), 28u) << r.output;  // 60 % of the bytes, less a few pictures in flight
    ASSERT_LE(shown.size(), all.size());
    // The last picture shown may be cut itself; those before it are whole.
    for (size_t i = 0; i + 1 < shown.size(); i++) EXPECT_EQ(shown[i], all[i]) << i;
  }
}

// Each refusal that users meet ends with its exit code and a line that says
// what was refused (doc/limits.md lists them).
TEST_F(Faults, RefusalsSayWhy) {
  struct Case {
    const char* file;
    const char* output;  // +voutput=
    int code;
    const char* message;
  };
  for (const Case& c : {
           Case{"faults/hd.m2v", "null", OutOfBounds, "Unsupported resolution: 1920 x 1088, max is 1280 x 720"},
           Case{"faults/c422.m2v", "null", BadColorSpace, "only chroma 4:2:0 supported"},
           Case{"faults/m2ts.m2ts", "null", BadDemux, "transport packets of 192 bytes (.m2ts) are not supported"},
           Case{"faults/small.m2v", "file", BadGeometry, "Exceeded maximum ITE upscale of 4x: 4.69x, 64 => 300"},
           Case{"faults/zlib.mkv", "null", BadTrack,
                "MKV video track 1: ContentEncodings (compressed or encrypted frames) are not supported"},
       }) {
    SCOPED_TRACE(c.file);
    kit_test::ProgramRun r = play("refused", {std::string("+voutput=") + c.output, data(c.file)});
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_TRUE(r.has(c.message)) << r.output;
  }
}

bytes_t junk(size_t n) {
  // No zero bytes, so no start code can form inside it.
  std::mt19937 g(14);
  bytes_t b(n);
  for (uint8_t& x : b) x = (uint8_t)(1 + g() % 255);
  return b;
}

// With errors only counted, a run of junk is one error per resynchronisation
// and the watchdog does not end the run while the junk is being read: 5 MB
// after a raw MPEG-1 stream, and inside a program stream. Junk with no start
// code after a raw stream's last picture is that picture's bits as far as
// the stream says: it is refused for its size and not shown.
TEST_F(Faults, JunkIsOneErrorAndNoWatchdog) {
  bytes_t raw = kit_test::read_bytes(data("mpegdemux/mpeg1.m1v"));
  bytes_t j = junk(5 << 20);
  bytes_t tail = raw;
  tail.insert(tail.end(), j.begin(), j.end());
  fs::create_directories(env.path("junk"));
  kit_test::write_bytes(env.path("junk/tail.m1v"), tail);

  bytes_t ps = kit_test::read_bytes(data("mpegdemux/mpeg1.mpg"));
  size_t middle = 0;  // a pack start in the middle of the file
  for (size_t i = ps.size() / 2; i + 4 <= ps.size() && !middle; i++)
    if (ps[i] == 0 && ps[i + 1] == 0 && ps[i + 2] == 1 && ps[i + 3] == 0xBA) middle = i;
  ASSERT_NE(middle, 0u);
  ps.insert(ps.begin() + (long)middle, j.begin(), j.end());
  kit_test::write_bytes(env.path("junk/inside.mpg"), ps);

  for (const char* file : {"tail.m1v", "inside.mpg"}) {
    SCOPED_TRACE(file);
    const bool tail = std::string(file) == "tail.m1v";
    kit_test::ProgramRun r = play("junk", {"-assert", "+watchdog=1", file});
    EXPECT_NE(r.code, Watchdog) << r.output;
    EXPECT_FALSE(r.has("lack of forward progress")) << r.output;
    EXPECT_TRUE(r.has(tail ? "(25 pictures for 24 frames" : "(25 pictures for 25 frames")) << r.output;
    EXPECT_EQ(r.count("does not fit the video engine's input buffer"), tail ? 1 : 0) << r.output;
    EXPECT_LE(r.count("ASSERT"), 2) << r.output.substr(0, 4000);
  }
}

}  // namespace
