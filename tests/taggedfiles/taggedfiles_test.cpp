// Sound files as music libraries hold them: tags, cover art and padding
// around the sound, written at test time by the tools people tag with
// (python3-mutagen as taggers write ID3v2 and Ogg comments, metaflac,
// mkvmerge --attach-file) into a file the encoders made, then played whole
// through graphrun --fast --wav and checked against an independent
// decoder's output of the untagged file (tests/support/wholeplay.h): the
// length, every sample (lossless) or the sound in every second (lossy), the
// position and duration at the end.
//
// The sizes are each buffer's edges on the way in: a tag of a few hundred
// bytes (no multiple of 4), a picture past the lossless decoder's 32 KB
// input slot, past the 64 KB block MPEG audio is judged from, past the
// 1.3 MB block every other kind is, and 16 MB (a FLAC metadata block's
// largest; Ogg comments of 12 MB of picture, base64 16 MB).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/sanitizer_rows.h"
#include "tests/support/wholeplay.h"

namespace {

// 5 s of stereo, both channels different, with a little noise, so that no
// stretch of a second repeats another and the lag search has one answer.
constexpr const char* kSource =
    "-f lavfi -i aevalsrc='0.3*sin(2*PI*(200+20*t)*t)+0.1*sin(2*PI*3000*t)+0.05*(random(0)-0.5)|"
    "0.3*sin(2*PI*(300+10*t)*t)+0.05*sin(2*PI*5000*t)+0.05*(random(1)-0.5)':d=5";

// A kind as an encoder writes it: `make` writes base.EXT and src.wav ($FF
// is "ffmpeg -v error -y -nostdin", $S the source as lavfi input, $DATA
// the tests' data folder); `reference` writes ref.wav from base.EXT.
struct Kind {
  const char* name;
  const char* ext;
  const char* make;
  kit_test::WholeCheck check;
  const char* reference = nullptr;  // not ffmpeg's decoding
};

constexpr int kLameExtra = 1152 + 576 + 1152;  // lame's Info frame, delay and padding (doc/limits.md)

const Kind kMp3{"Mp3",
                "mp3",
                "$FF $S src.wav && lame --quiet -b 128 src.wav base.mp3",
                {.floorDb = 40, .frame = 1152, .startMs = 500, .extra = kLameExtra}};
const Kind kMp2{"Mp2", "mp2", "$FF $S -c:a mp2 -b:a 192k base.mp2", {.floorDb = 40, .frame = 1152, .startMs = 500}};
const Kind kAac{"Aac",
                "aac",
                "$FF $S -c:a aac -aac_pns 0 -b:a 128k -f adts base.aac",
                {.floorDb = 40, .frame = 1024, .leadMs = 24}};
const Kind kFlac{
    "Flac", "flac", "$FF $S src.wav && flac --silent -o base.flac src.wav", {.lossless = true, .frame = 4096}};
const Kind kOggFlac{
    "OggFlac", "oga", "$FF $S src.wav && flac --silent --ogg -o base.oga src.wav", {.lossless = true, .frame = 4096}};
const Kind kSpeex{"Speex",
                  "spx",
                  "$FF $S -ar 16000 src.wav && speexenc --quiet -w --stereo src.wav base.spx",
                  {.floorDb = 30, .frame = 320},
                  "speexdec --quiet --force-wb base.spx ref.wav"};
const Kind kWav{"Wav", "wav", "$FF $S -c:a pcm_s16le base.wav", {.lossless = true}};
const Kind kAiff{"Aiff", "aiff", "$FF $S -c:a pcm_s16be base.aiff", {.lossless = true}};
const Kind kApe{"Ape", "ape", "cp $DATA/ape/s16s-l2000.ape base.ape", {.lossless = true, .frame = 4608}};
const Kind kMkvPcm{"MatroskaPcm", "mka", "$FF $S -c:a pcm_s16le base.mka", {.lossless = true}};
const Kind kMkvVorbis{"MatroskaVorbis", "mka", "$FF $S -c:a libvorbis base.mka", {.floorDb = 40, .frame = 2048}};

struct Case {
  std::string name;
  Kind kind;
  std::string tag;  // a command that writes in.EXT from base.EXT ($T is tagfile.py)
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

std::string ext_command(const std::string& ext, const std::string& command) {
  std::string out = command;
  for (size_t at; (at = out.find("EXT")) != std::string::npos;) out.replace(at, 3, ext);
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  auto add = [&](const Kind& k, const std::string& what, const std::string& command) {
    all.push_back({std::string(k.name) + what, k, ext_command(k.ext, command)});
  };
  // ID3v2 in front of every kind the pass-through filter plays.
  for (const Kind& k : {kMp3, kMp2, kAac, kFlac, kOggFlac, kSpeex, kWav, kAiff, kApe}) {
    add(k, "Untagged", "cp base.EXT in.EXT");
    // id3v2's own tag: 1,791 bytes of tag behind its header, no multiple of 4.
    add(k, "BehindId3v2Title", "cp base.EXT in.EXT && id3v2 -t Title in.EXT");
    for (const char* bytes : {"0", "40000", "70000", "1400000", "16000000"})
      add(k, std::string("BehindId3v2Cover") + bytes, std::string("$T id3 base.EXT in.EXT ") + bytes);
  }
  // FLAC's own metadata: pictures and padding, and the two behind a tag.
  for (const char* bytes : {"40000", "70000", "1400000", "16000000"}) {
    add(kFlac, std::string("Picture") + bytes,
        std::string("$T picture - cover.png ") + bytes +
            " && cp base.flac in.flac && metaflac --import-picture-from='3|image/png||500x500x24|cover.png' in.flac");
    add(kFlac, std::string("Padding") + bytes,
        std::string("cp base.flac in.flac && metaflac --add-padding=") + bytes + " in.flac");
  }
  add(kFlac, "Padding40000BehindId3v2",
      "cp base.flac pad.flac && metaflac --add-padding=40000 pad.flac && $T id3 pad.flac in.flac 0");
  add(kFlac, "Picture1400000BehindId3v2Cover70000",
      "$T picture - cover.png 1400000 && cp base.flac pic.flac && "
      "metaflac --import-picture-from='3|image/png||500x500x24|cover.png' pic.flac && $T id3 pic.flac in.flac 70000");
  // Cover art in Ogg comments (METADATA_BLOCK_PICTURE), and a PICTURE
  // block in Ogg FLAC's headers.
  for (const Kind& k : {kOggFlac, kSpeex})
    for (const char* bytes : {"40000", "70000", "1400000", "12000000"})
      add(k, std::string("CommentPicture") + bytes, std::string("$T oggpic base.EXT in.EXT ") + bytes);
  add(kOggFlac, "Picture1400000",
      "$T picture - cover.png 1400000 && flac --silent --ogg --picture='3|image/png||500x500x24|cover.png' "
      "-o in.oga src.wav");
  // An Ogg Skeleton (3.0, 4.0) opening before the stream: its fishead page
  // first, the fisbone after the stream's own first page.
  for (const Kind& k : {kOggFlac, kSpeex})
    for (const char* version : {"3", "4"})
      add(k, std::string("BehindSkeleton") + version,
          std::string("python3 $DATA/oggskeleton.py base.EXT in.EXT ") + version);
  // Chunks before the sound: LIST/INFO and an ID3v2 tag with a cover.
  for (const char* bytes : {"40001", "70000", "1400000", "16000000"})
    add(kWav, std::string("ListInfo") + bytes, std::string("$T list base.wav in.wav ") + bytes);
  for (const Kind& k : {kWav, kAiff})
    for (const char* bytes : {"40000", "1400000", "16000000"})
      add(k, std::string("Id3ChunkCover") + bytes, std::string("$T id3chunk base.EXT in.EXT ") + bytes);
  // Attachments before the clusters.
  for (const Kind& k : {kMkvPcm, kMkvVorbis})
    for (const char* bytes : {"40000", "1400000", "16000000"})
      add(k, std::string("Attachment") + bytes,
          std::string("$T picture - cover.png ") + bytes +
              " && mkvmerge -q -o in.mka --attachment-mime-type image/png --attach-file cover.png base.mka");
  return all;
}

class Shell : public kit_test::HostTest {
 protected:
  // The encoders' files are made once a process (the tests of a program run
  // in one when CI runs them), each `make` in a folder of its own, and
  // copied into the test's.
  static void TearDownTestSuite() {
    for (auto& made : made_) std::filesystem::remove_all(made.second);
    made_.clear();
  }
  // Runs `make` (which writes base.* and ref.wav) once, and copies what it
  // wrote here. Its exit status.
  int made(const std::string& make) {
    auto found = made_.find(make);
    if (found == made_.end()) {
      const std::string dir = env.path("made");
      std::filesystem::create_directory(dir);
      const kit_test::ProgramRun run = shell("cd made && " + make);
      if (run.code != 0) {
        ADD_FAILURE() << "could not make the file (" << make << "): " << run.output;
        return run.code;
      }
      // Kept past this test's folder.
      const std::string keep = std::filesystem::temp_directory_path() /
                               ("kit-tagged-" + std::to_string(getpid()) + "-" + std::to_string(made_.size()));
      std::filesystem::rename(dir, keep);
      found = made_.emplace(make, keep).first;
    }
    return shell("cp " + found->second + "/* .").code;
  }
  kit_test::ProgramRun shell(const std::string& command) {
    // $S1: a second of the source, for the files of a few frames.
    std::string second = kSource;
    second.replace(second.rfind("d=5"), 3, "d=1");
    const std::string vars = std::string("set -e; FF='ffmpeg -v error -y -nostdin'; S=\"") + kSource + "\"; S1=\"" +
                             second + "\"; DATA='" + KIT_DATA + "'; T='/usr/bin/python3 " + KIT_DATA +
                             "/tagfile.py'; E='/usr/bin/python3 " + KIT_DATA + "/endtag.py'; ";
    return kit_test::run_program(env.dir(), "/bin/sh", {"-c", vars + command}, {}, 240);
  }

 private:
  static inline std::map<std::string, std::string> made_;
};

class TaggedFiles : public Shell, public ::testing::WithParamInterface<Case> {};

TEST_P(TaggedFiles, PlaysWholeAsTheUntaggedFileDecodes) {
  const Case& c = GetParam();
  const Kind& k = c.kind;
  const std::string decode = std::string("$FF -i base.") + k.ext + " -map 0:a:0 -c:a pcm_s32le ref.wav";
  ASSERT_EQ(made(std::string(k.make) + " && " + (k.reference ? k.reference : decode)), 0);
  const kit_test::ProgramRun made = shell(c.tag);
  ASSERT_EQ(made.code, 0) << "could not tag the file (" << c.tag << "): " << made.output;
  kit_test::expect_plays_whole(env.dir(), KIT_GRAPHRUN, std::string("in.") + k.ext, k.check);
}

// The sanitizer builds run a few rows, one a path (tests/support/sanitizer_rows.h).
template <typename Row>
std::vector<Row> rows(const std::vector<Row>& all, std::initializer_list<const char*> sanitized) {
  return kit_test::sanitizer_rows(all, sanitized);
}

INSTANTIATE_TEST_SUITE_P(Files, TaggedFiles,
                         ::testing::ValuesIn(rows(cases(), {"FlacBehindId3v2Title", "OggFlacBehindSkeleton4",
                                                            "Mp3BehindId3v2Cover70000", "WavListInfo70000"})),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Ogg Vorbis behind a Skeleton is refused as Ogg Vorbis is: no filter of the
// kit reads it (Vorbis plays from Matroska), and the refusal says so.
TEST_F(Shell, OggVorbisBehindASkeletonIsRefusedByName) {
  for (const char* version : {"3", "4"}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(
        shell(std::string("$FF $S -c:a libvorbis base.ogg && python3 $DATA/oggskeleton.py base.ogg in.ogg ") + version)
            .code,
        0);
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", env.path("in.ogg")}, {"KIT_AUDIO=none"}, 60);
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(run.has("refused: Ogg Vorbis files are not read: Vorbis plays from Matroska files")) << run.output;
  }
}

// A seek in Ogg FLAC behind a Skeleton lands as in the same stream alone:
// the pages searched are the FLAC stream's, not the index's.
TEST_F(Shell, OggFlacBehindASkeletonSeeksAsTheStreamAlone) {
  ASSERT_EQ(shell("$FF $S src.wav && flac --silent --ogg -o alone.oga src.wav && "
                  "python3 $DATA/oggskeleton.py alone.oga indexed.oga 4")
                .code,
            0);
  std::vector<kit_test::Pcm> plays;
  for (const char* file : {"alone.oga", "indexed.oga"}) {
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--seek=3.3", "--wav=" + env.path("kit.wav"), file},
                              {"KIT_AUDIO=none"}, 60);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NEAR(kit_test::printed(run.output, "position"), 5.0, 0.001) << run.output;
    plays.push_back(kit_test::read_wav(env.path("kit.wav")));
  }
  ASSERT_GT(plays[0].frames(), 0u);
  EXPECT_EQ(plays[1].samples, plays[0].samples);
}

// Tags after the sound (ID3v1, ID3v2 with a footer, APE tags of version 1
// and 2, Lyrics3 of version 1 and 2 with their ID3v1 tag) behind 1 to 20
// frames of MPEG audio and ADTS AAC and behind a whole FLAC stream: each
// plays, as long as the untagged frames decode (mpg123 for MPEG audio:
// ffmpeg takes no file of one frame), the tag's bytes no sound.
struct EndCase {
  std::string name;
  std::string make;  // writes base.EXT (as in Kind), and ref.wav when `reference`
  std::string ext;
  int frames;       // the frames kept (0: all)
  const char* tag;  // endtag.py's name of the tag
  int frame;        // samples a frame: the length's tolerance
  // No decoder here decodes a stream of one MPEG audio frame (mpg123 warns
  // "a one-frame stream?" and writes nothing): its frame's samples stand.
  bool reference;
  // Samples the sound starts past the file's start, where its position
  // ends past what played: ADTS AAC's first frame, which the decoder keeps
  // back (doc/limits.md).
  int lead = 0;
  friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<EndCase> end_cases() {
  const std::string mp3 = "$FF $S1 src.wav && lame --quiet -t -b 128 src.wav base.mp3";
  const std::string mp2 = "$FF $S1 -c:a mp2 -b:a 192k base.mp2";
  const std::string aac = "$FF $S1 -c:a aac -aac_pns 0 -b:a 128k -f adts base.aac";
  const std::string flac = "$FF $S1 src.wav && flac --silent -o base.flac src.wav";
  const std::string mpg123 = " && mpg123 -q -w ref.wav cut.EXT";
  const std::string ffmpeg = " && $FF -i cut.EXT -map 0:a:0 -c:a pcm_s32le ref.wav";
  std::vector<EndCase> all;
  for (const char* tag : {"none", "id3v1", "id3v2", "apev1", "apev2", "lyrics3v1", "lyrics3v2"}) {
    auto add = [&](const char* kind, const std::string& make, const char* ext, int frames, std::string ref, int frame) {
      const bool reference = frames != 1;
      if (!reference) ref = "";
      std::string name = std::string(kind) + (frames ? std::to_string(frames) + "Frames" : "") + "Then" + tag;
      std::string command = make + " && $E base.EXT cut.EXT " + std::to_string(frames) + " none" + ref;
      all.push_back(
          {name, ext_command(ext, command), ext, frames, tag, frame, reference, std::string(kind) == "Aac" ? 1024 : 0});
    };
    for (int frames : {1, 2, 3, 5, 20}) add("Mp3", mp3, "mp3", frames, mpg123, 1152);
    for (int frames : {1, 20}) add("Mp2", mp2, "mp2", frames, mpg123, 1152);
    for (int frames : {2, 20}) add("Aac", aac, "aac", frames, ffmpeg, 1024);
    add("Flac", flac, "flac", 0, ffmpeg, 4096);
  }
  return all;
}

class EndTags : public Shell, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTags, EndTheRunAndPlayAsTheFramesDecode) {
  const EndCase& c = GetParam();
  ASSERT_EQ(made(c.make), 0);
  const std::string file = "in." + c.ext;
  const kit_test::ProgramRun made =
      shell("$E base." + c.ext + " " + file + " " + std::to_string(c.frames) + " " + c.tag);
  ASSERT_EQ(made.code, 0) << made.output;
  kit_test::Pcm ref;
  if (c.reference) {
    ref = kit_test::read_wav(env.path("ref.wav"));
    ASSERT_GT(ref.frames(), 0u);
  }
  const kit_test::ProgramRun run = kit_test::run_program(
      env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + env.path("kit.wav"), env.path(file)}, {"KIT_AUDIO=none"}, 120);
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  const kit_test::Pcm kit = kit_test::read_wav(env.path("kit.wav"));
  ASSERT_GT(kit.rate, 0u) << run.output;
  if (c.reference) {
    const long surplus = static_cast<long>(kit.frames()) - static_cast<long>(ref.frames() * kit.rate / ref.rate);
    EXPECT_LE(std::labs(surplus), c.frame * static_cast<long>(kit.rate / ref.rate))
        << "played " << kit.frames() << " samples of the " << ref.frames() << " the frames hold";
  } else {
    EXPECT_EQ(kit.frames(), static_cast<size_t>(c.frame));
  }
  const double seconds = static_cast<double>(kit.frames()) / kit.rate;
  EXPECT_NEAR(kit_test::printed(run.output, "position"), seconds + static_cast<double>(c.lead) / kit.rate, 0.001)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Files, EndTags,
                         ::testing::ValuesIn(rows(end_cases(), {"Mp31FramesThenapev2", "Aac2FramesThenlyrics3v2"})),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
