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

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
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

const Kind kMp3{
    "Mp3", "mp3", "$FF $S src.wav && lame --quiet -b 128 src.wav base.mp3", {false, 40, 1152, 500, kLameExtra}};
const Kind kMp2{"Mp2", "mp2", "$FF $S -c:a mp2 -b:a 192k base.mp2", {false, 40, 1152, 500}};
const Kind kAac{"Aac", "aac", "$FF $S -c:a aac -aac_pns 0 -b:a 128k -f adts base.aac", {false, 40, 1024}};
const Kind kFlac{"Flac", "flac", "$FF $S src.wav && flac --silent -o base.flac src.wav", {true, 0, 4096}};
const Kind kOggFlac{"OggFlac", "oga", "$FF $S src.wav && flac --silent --ogg -o base.oga src.wav", {true, 0, 4096}};
const Kind kSpeex{"Speex",
                  "spx",
                  "$FF $S -ar 16000 src.wav && speexenc --quiet -w --stereo src.wav base.spx",
                  {false, 30, 320},
                  "speexdec --quiet --force-wb base.spx ref.wav"};
const Kind kWav{"Wav", "wav", "$FF $S -c:a pcm_s16le base.wav", {true, 0, 0}};
const Kind kAiff{"Aiff", "aiff", "$FF $S -c:a pcm_s16be base.aiff", {true, 0, 0}};
const Kind kApe{"Ape", "ape", "cp $DATA/ape/s16s-l2000.ape base.ape", {true, 0, 4608}};
const Kind kMkvPcm{"MatroskaPcm", "mka", "$FF $S -c:a pcm_s16le base.mka", {true, 0, 0}};
const Kind kMkvVorbis{"MatroskaVorbis", "mka", "$FF $S -c:a libvorbis base.mka", {false, 40, 2048}};

struct Case {
  std::string name;
  Kind kind;
  std::string tag;  // a command that writes in.EXT from base.EXT ($T is tagfile.py)
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

std::string ext_command(const Kind& k, const std::string& command) {
  std::string out = command;
  for (size_t at; (at = out.find("EXT")) != std::string::npos;) out.replace(at, 3, k.ext);
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  auto add = [&](const Kind& k, const std::string& what, const std::string& command) {
    all.push_back({std::string(k.name) + what, k, ext_command(k, command)});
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

class TaggedFiles : public kit_test::HostTest, public ::testing::WithParamInterface<Case> {
 protected:
  kit_test::ProgramRun shell(const std::string& command) {
    const std::string vars = std::string("set -e; FF='ffmpeg -v error -y -nostdin'; S=\"") + kSource + "\"; DATA='" +
                             KIT_DATA + "'; T='/usr/bin/python3 " + KIT_DATA + "/tagfile.py'; ";
    return kit_test::run_program(env.dir(), "/bin/sh", {"-c", vars + command}, {}, 240);
  }
};

TEST_P(TaggedFiles, PlaysWholeAsTheUntaggedFileDecodes) {
  const Case& c = GetParam();
  const Kind& k = c.kind;
  kit_test::ProgramRun made = shell(k.make);
  ASSERT_EQ(made.code, 0) << "could not make the file (" << k.make << "): " << made.output;
  const std::string decode = std::string("$FF -i base.") + k.ext + " -map 0:a:0 -c:a pcm_s32le ref.wav";
  made = shell(k.reference ? k.reference : decode);
  ASSERT_EQ(made.code, 0) << "the reference could not decode it: " << made.output;
  made = shell(c.tag);
  ASSERT_EQ(made.code, 0) << "could not tag the file (" << c.tag << "): " << made.output;
  kit_test::expect_plays_whole(env.dir(), KIT_GRAPHRUN, std::string("in.") + k.ext, k.check);
}

INSTANTIATE_TEST_SUITE_P(Files, TaggedFiles, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
