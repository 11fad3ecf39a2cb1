// Long files of every audio kind the kit plays, made at test time by the
// Debian tools a user makes them with (ffmpeg, lame, flac, speexenc, sox),
// played whole through graphrun --fast --wav with every filter of
// the build, and checked against ffmpeg's decoding of the same file
// (Speex: speexdec's), past the start mute and fade-in that some decoders
// are made to apply: length, sound in every second, the position and
// duration at the end, and no break in the sound (tests/support/wholeplay.h).
// 40 s files cross many samples of every demultiplexer (64 KB of a 320
// kbit/s stream is 1.6 s). Each case is a test of its own, so CTest runs
// them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wholeplay.h"

namespace {

// Both channels different, with a little noise, so that no stretch of a
// second repeats another and the lag search has one best answer.
constexpr const char* kStereo =
    "aevalsrc='0.3*sin(2*PI*(200+20*t)*t)+0.1*sin(2*PI*3000*t)+0.05*(random(0)-0.5)|"
    "0.3*sin(2*PI*(300+10*t)*t)+0.05*sin(2*PI*5000*t)+0.05*(random(1)-0.5)':d=40";
constexpr const char* kSixChannels =
    "aevalsrc='0.3*sin(2*PI*(200+20*t)*t)|0.3*sin(2*PI*(300+10*t)*t)|0.2*sin(2*PI*(500+5*t)*t)|"
    "0.1*sin(2*PI*60*t)|0.2*sin(2*PI*(700+3*t)*t)|0.2*sin(2*PI*(900+7*t)*t)':d=40:c=5.1";
// 40 s of 176x144 video for the containers that refuse audio alone.
constexpr const char* kVideo = "-f lavfi -i testsrc=size=176x144:rate=25:d=40";

// Speex as its own decoder plays it, wide-band (as the kit plays every band).
constexpr const char* kSpeexdec = "speexdec --quiet --force-wb in.spx ref.wav";

struct Case {
  const char* name;
  // A shell command run in the test's folder that writes the file `in.EXT`
  // ($FF is "ffmpeg -v error -y -nostdin", $S the stereo source as lavfi
  // input, $S6 the six-channel one, $V the video input).
  const char* make;
  const char* file;
  // What the play is held to (tests/support/wholeplay.h), each field named.
  // The decoder's start mute and fade-in (startMs): G.711 and ADPCM 46 ms
  // of silence at 44.1 kHz stereo, MPEG audio a mute then a third of a
  // second's fade. Samples played beyond ffmpeg's by design (extra): lame's
  // "Info" frame and the encoder delay and padding its tag names, which
  // ffmpeg trims and the kit plays (doc/limits.md): one frame, 576 samples
  // and less than one frame more. How far past the file's start the sound's
  // first stamp may lie (leadMs): the end on the file's time line is that
  // much past the length written (the AAC decoder keeps back its first
  // frame, and its sound starts that frame later; ffmpeg's program streams
  // start their clock before the sound). Breaks the audio renderer counts
  // (breaks): its sound resumed more than 20 ms after the last block ended.
  kit_test::WholeCheck check;
  bool sanitized = false;  // also run in the sanitizer builds (one case per path)
  // The independent decoder when not ffmpeg: a command that writes ref.wav.
  const char* reference = nullptr;
};
constexpr int kLameExtra = 1152 + 576 + 1152;

// Not here: HE-AAC (no encoder of this machine makes it; the SBR and PS
// tests have fixtures of their own), APE (no encoder in Debian; the
// committed files are short), Ogg Vorbis and FLAC in Matroska (refused by
// name: the kit plays Vorbis from Matroska, FLAC from its own files and Ogg).
// ffmpeg's AAC encoder is told not to use perceptual noise substitution:
// the noise it asks for is each decoder's own random noise.
// SNR floors: two decoders of one lossy stream agree far above these (AAC
// and MP3 at 60 dB and more, Speex and ADPCM bit for bit or nearly); a lost
// or repeated second gives about 0 dB.
const Case kCases[] = {
    // ADTS AAC-LC: the rates, channels and bit rates ffmpeg's encoder makes.
    {"AacLc64kMono",
     "$FF $S -ac 1 -c:a aac -aac_pns 0 -b:a 64k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 24},
     true},
    {"AacLc128kStereo",
     "$FF $S -c:a aac -aac_pns 0 -b:a 128k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 24}},
    {"AacLc320k51",
     "$FF $S6 -c:a aac -aac_pns 0 -b:a 320k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 24}},
    {"AacLc8kHz",
     "$FF $S -ar 8000 -c:a aac -aac_pns 0 -b:a 64k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 128}},
    {"AacLc22kHz",
     "$FF $S -ar 22050 -c:a aac -aac_pns 0 -b:a 96k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 47}},
    {"AacLc48kHz256k",
     "$FF $S -ar 48000 -c:a aac -aac_pns 0 -b:a 256k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 22}},
    {"AacLc96kHz",
     "$FF $S -ar 96000 -c:a aac -aac_pns 0 -b:a 320k -f adts in.aac",
     "in.aac",
     {.floorDb = 40, .frame = 1024, .leadMs = 11}},
    // MPEG audio.
    {"Mp3LameCbr128",
     "$FF $S src.wav && lame --quiet -b 128 src.wav in.mp3",
     "in.mp3",
     {.floorDb = 40, .frame = 1152, .startMs = 500, .extra = kLameExtra},
     true},
    {"Mp3LameVbr",
     "$FF $S src.wav && lame --quiet -V 2 src.wav in.mp3",
     "in.mp3",
     {.floorDb = 40, .frame = 1152, .startMs = 500, .extra = kLameExtra}},
    {"Mp3LameMpeg2Mono",
     "$FF $S -ar 22050 -ac 1 src.wav && lame --quiet -b 48 src.wav in.mp3",
     "in.mp3",
     {.floorDb = 40, .frame = 576, .startMs = 500}},
    {"Mp2At256k", "$FF $S -c:a mp2 -b:a 256k in.mp2", "in.mp2", {.floorDb = 40, .frame = 1152, .startMs = 500}},
    {"Mp2At48kHzMono",
     "$FF $S -ar 48000 -ac 1 -c:a mp2 -b:a 128k in.mp2",
     "in.mp2",
     {.floorDb = 40, .frame = 1152, .startMs = 500}},
    // FLAC: the block sizes flac allows, 24 bits at 96 kHz, Ogg FLAC.
    {"FlacBlock192",
     "$FF $S src.wav && flac --silent -b 192 -o in.flac src.wav",
     "in.flac",
     {.lossless = true, .frame = 192}},
    {"FlacDefault",
     "$FF $S src.wav && flac --silent -o in.flac src.wav",
     "in.flac",
     {.lossless = true, .frame = 4096},
     true},
    {"FlacBlock16384",
     "$FF $S src.wav && flac --silent --lax -b 16384 -o in.flac src.wav",
     "in.flac",
     {.lossless = true, .frame = 16384}},
    {"Flac24Bit96kHz",
     "$FF $S -ar 96000 -c:a pcm_s24le src.wav && flac --silent -o in.flac src.wav",
     "in.flac",
     {.lossless = true, .frame = 4096}},
    {"FlacMono8Bit",
     "$FF $S -ac 1 -c:a pcm_u8 src.wav && flac --silent -o in.flac src.wav",
     "in.flac",
     {.lossless = true, .frame = 4096}},
    {"OggFlac",
     "$FF $S src.wav && flac --silent --ogg -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .frame = 4096},
     true},
    // WAV, AIFF, AIFF-C.
    {"Wav8Bit", "$FF $S -c:a pcm_u8 in.wav", "in.wav", {.lossless = true}},
    // Tones alone (no noise): bytes that the prescan once took for another kind.
    {"Wav8BitTones",
     "$FF -f lavfi -i aevalsrc='0.5*sin(2*PI*(200+20*t)*t)|0.5*sin(2*PI*(300+10*t)*t)':d=40 -c:a pcm_u8 in.wav",
     "in.wav",
     {.lossless = true}},
    {"Wav16Bit", "$FF $S -c:a pcm_s16le in.wav", "in.wav", {.lossless = true}, true},
    {"Wav16BitMono22kHz", "$FF $S -ac 1 -ar 22050 -c:a pcm_s16le in.wav", "in.wav", {.lossless = true}},
    {"Wav24Bit", "$FF $S -c:a pcm_s24le in.wav", "in.wav", {.lossless = true}},
    {"WavMuLaw", "$FF $S -c:a pcm_mulaw in.wav", "in.wav", {.lossless = true, .startMs = 100}},
    {"WavALaw", "$FF $S -ar 8000 -c:a pcm_alaw in.wav", "in.wav", {.lossless = true, .startMs = 100}},
    {"WavMsAdpcm", "$FF $S -c:a adpcm_ms in.wav", "in.wav", {.floorDb = 40, .frame = 2036, .startMs = 100}, true},
    {"WavImaAdpcm", "$FF $S -c:a adpcm_ima_wav in.wav", "in.wav", {.floorDb = 40, .frame = 2041, .startMs = 100}},
    {"Aiff", "$FF $S -c:a pcm_s16be in.aiff", "in.aiff", {.lossless = true}, true},
    {"AiffC", "$FF $S src.wav && sox -D -R src.wav -t aifc in.aifc", "in.aifc", {.lossless = true}},
    // Speex in Ogg: narrow, wide and ultra-wide band.
    {"SpeexNarrowMono",
     "$FF $S -ar 8000 -ac 1 src.wav && speexenc --quiet -n src.wav in.spx",
     "in.spx",
     {.floorDb = 30, .frame = 320},
     false,
     kSpeexdec},
    {"SpeexWideStereo",
     "$FF $S -ar 16000 src.wav && speexenc --quiet -w --stereo src.wav in.spx",
     "in.spx",
     {.floorDb = 30, .frame = 320},
     true,
     kSpeexdec},
    {"SpeexUltraWide",
     "$FF $S -ar 32000 -ac 1 src.wav && speexenc --quiet -u src.wav in.spx",
     "in.spx",
     {.floorDb = 30, .frame = 640},
     false,
     kSpeexdec},
    // Sound in containers.
    {"MatroskaAac",
     "$FF $S -c:a aac -aac_pns 0 -b:a 128k in.mkv",
     "in.mkv",
     {.floorDb = 40, .frame = 1024, .leadMs = 24},
     true},
    {"MatroskaMp3",
     "$FF $S -c:a libmp3lame -b:a 192k in.mkv",
     "in.mkv",
     {.floorDb = 40, .frame = 1152, .startMs = 500}},
    {"MatroskaVorbis", "$FF $S -c:a libvorbis in.mkv", "in.mkv", {.floorDb = 40, .frame = 2048}},
    {"MatroskaPcm", "$FF $S -c:a pcm_s16le in.mkv", "in.mkv", {.lossless = true}},
    {"AviMp3",
     "$FF $S -c:a libmp3lame -b:a 128k in.avi",
     "in.avi",
     {.floorDb = 40, .frame = 1152, .startMs = 500},
     true},
    {"AviPcm", "$FF $S -c:a pcm_s16le in.avi", "in.avi", {.lossless = true}},
    {"AviMsAdpcm", "$FF $S -c:a adpcm_ms in.avi", "in.avi", {.floorDb = 40, .frame = 2036, .startMs = 100}},
    {"TsMp2",
     "$FF $V $S -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 192k in.ts",
     "in.ts",
     {.floorDb = 40, .frame = 1152, .startMs = 500},
     true},
    {"TsAac",
     "$FF $V $S -c:v mpeg2video -b:v 200k -c:a aac -aac_pns 0 -b:a 128k in.ts",
     "in.ts",
     {.floorDb = 40, .frame = 1024, .leadMs = 24}},
    {"PsMp2",
     "$FF $V $S -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 192k -f vob in.mpg",
     "in.mpg",
     {.floorDb = 40, .frame = 1152, .startMs = 500, .leadMs = 30},
     true},
    // ffmpeg's defaults: a program stream's packets cut its MP2 frames
    // anywhere, a transport stream's PES packets hold whole frames.
    {"PsDefaults", "$FF $V $S -f vob in.mpg", "in.mpg", {.floorDb = 40, .frame = 1152, .startMs = 500, .leadMs = 30}},
    {"TsMp2Defaults",
     "$FF $V $S -c:a mp2 in.ts",
     "in.ts",
     {.floorDb = 40, .frame = 1152, .startMs = 500, .leadMs = 30}},
};

class LongFiles : public kit_test::HostTest, public ::testing::WithParamInterface<Case> {
 protected:
  kit_test::ProgramRun shell(const std::string& command, int seconds = 240) {
    const std::string vars = std::string("FF='ffmpeg -v error -y -nostdin'; S=\"-f lavfi -i ") + kStereo +
                             "\"; S6=\"-f lavfi -i " + kSixChannels + "\"; V='" + kVideo + "'; ";
    return kit_test::run_program(env.dir(), "/bin/sh", {"-c", vars + command}, {}, seconds);
  }
};

TEST_P(LongFiles, PlaysWholeAsFfmpegDecodesIt) {
  const Case& c = GetParam();
  kit_test::ProgramRun made = shell(c.make);
  ASSERT_EQ(made.code, 0) << "could not make the file (" << c.make << "): " << made.output;
  const std::string decode = std::string("$FF -i ") + c.file + " -map 0:a:0 -c:a pcm_s32le ";
  made = shell(c.reference ? c.reference : decode + "ref.wav");
  ASSERT_EQ(made.code, 0) << "ffmpeg could not decode it: " << made.output;
  kit_test::expect_plays_whole(env.dir(), KIT_GRAPHRUN, c.file, c.check);
}

// A seek in ffmpeg's program and transport streams with MP2 sound (10 s):
// their packets cut the frames anywhere, and the first packet after the
// seek begins inside one. The sound plays from the time asked, within the
// frame that holds it, without a break, and from the decoder's settling on
// (its mute and fade-in) it is the whole play's to the last sample.
TEST_F(LongFiles, SeeksInProgramAndTransportStreamsPlayFromTheTimeAsked) {
  for (const char* make : {"$FF $V $S -t 10 -f vob in.mpg", "$FF $V $S -t 10 -c:a mp2 in.ts"}) {
    SCOPED_TRACE(make);
    ASSERT_EQ(shell(make).code, 0);
    const std::string file = env.path(make[strlen(make) - 1] == 'g' ? "in.mpg" : "in.ts");
    std::vector<kit_test::Pcm> plays;
    for (const char* seek : {"--seek=0", "--seek=7.31"}) {
      const kit_test::ProgramRun run = kit_test::run_program(
          env.dir(), KIT_GRAPHRUN, {"--fast", seek, "--wav=" + env.path("kit.wav"), file}, {"KIT_AUDIO=none"}, 120);
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("\naudio breaks 0\n")) << run.output;
      plays.push_back(kit_test::read_wav(env.path("kit.wav")));
    }
    const kit_test::Pcm &whole = plays[0], &sought = plays[1];
    ASSERT_GT(whole.rate, 0u);
    ASSERT_EQ(sought.channels, whole.channels);
    const double after = static_cast<double>(sought.frames()) / whole.rate;
    const double expected = static_cast<double>(whole.frames()) / whole.rate - 7.31;
    EXPECT_LE(after, expected + 0.001);
    EXPECT_GE(after, expected - 1152.0 / whole.rate);
    const size_t settled = static_cast<size_t>(whole.rate) * whole.channels;  // a second
    ASSERT_GT(sought.samples.size(), settled);
    EXPECT_TRUE(std::equal(sought.samples.begin() + static_cast<long>(settled), sought.samples.end(),
                           whole.samples.end() - static_cast<long>(sought.samples.size() - settled)));
  }
}

#ifdef KIT_LONGFILES_SANITIZED
// The sanitizer builds run one case of each path (their run is slower by
// several times, and the cases differ there only in the codec's settings).
std::vector<Case> cases() {
  std::vector<Case> some;
  for (const Case& c : kCases)
    if (c.sanitized) some.push_back(c);
  return some;
}
INSTANTIATE_TEST_SUITE_P(Kinds, LongFiles, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Kinds, LongFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
#endif

}  // namespace
