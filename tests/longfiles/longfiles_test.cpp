// Long files of every audio kind the kit plays, made at test time by the
// Debian tools a user makes them with (ffmpeg, lame, flac, speexenc, sox),
// played whole through graphrun --fast --wav with every filter of
// the build, and checked against ffmpeg's decoding of the same file
// (Speex: speexdec's), past the start mute and fade-in that some decoders
// are made to apply:
//  - the length within one codec frame of ffmpeg's;
//  - lossless kinds bit-exact from the first sample to the last (the kit
//    puts out 16 bits: the top 16 bits of ffmpeg's samples);
//  - lossy kinds at a stated SNR floor in every second, after one lag found
//    at the start and one mix of ffmpeg's channels onto each of the kit's
//    (a mono or 5.1 stream comes out stereo): a second lost or played twice
//    moves every second after it off the lag and fails;
//  - the position and duration graphrun prints at the end equal, to the
//    millisecond, to the length written (plus, in containers that keep
//    stamps, where the sound's first stamp lies past the file's start);
//  - no break in the sound: each block's time follows the last block's end
//    (the audio renderer counted no resumption after a gap).
// 40 s files cross many samples of every demultiplexer (64 KB of a 320
// kbit/s stream is 1.6 s). Each case is a test of its own, so CTest runs
// them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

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
  bool lossless;
  double floorDb;  // lossy: the least SNR of any second against ffmpeg
  int frame;       // samples a frame at the reference's rate (the length's tolerance); 0 for PCM
  bool sanitized;  // also run in the sanitizer builds (one case per path)
  // The decoder's start mute and fade-in, which the comparison of the sound
  // leaves out: G.711 and ADPCM (46 ms of silence at 44.1 kHz stereo),
  // MPEG audio (a mute, then a third of a second's fade).
  int startMs = 0;
  // The independent decoder when not ffmpeg: a command that writes ref.wav.
  const char* reference = nullptr;
  // Samples the kit plays beyond ffmpeg's, by design: lame's "Info" frame
  // and the encoder delay and padding its tag names, which ffmpeg trims and
  // the kit plays (doc/limits.md): one frame, 576 samples and less than
  // one frame more.
  int extra = 0;
  // How far past the file's start the sound's first stamp may lie: the end
  // on the file's time line is that much past the length written (the AAC
  // decoder drops its first frame, whose stamp a container keeps; ffmpeg's
  // program streams start their clock before the sound).
  int leadMs = 0;
  // Breaks the audio renderer counts (its sound resumed more than 20 ms
  // after the last block ended). Transport stream AAC has one: the AAC
  // decoder drops its first frame and times the blocks before the next
  // container time from the first, 23 ms early.
  int breaks = 0;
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
    {"AacLc64kMono", "$FF $S -ac 1 -c:a aac -aac_pns 0 -b:a 64k -f adts in.aac", "in.aac", false, 40, 1024, true},
    {"AacLc128kStereo", "$FF $S -c:a aac -aac_pns 0 -b:a 128k -f adts in.aac", "in.aac", false, 40, 1024, false},
    {"AacLc320k51", "$FF $S6 -c:a aac -aac_pns 0 -b:a 320k -f adts in.aac", "in.aac", false, 40, 1024, false},
    {"AacLc8kHz", "$FF $S -ar 8000 -c:a aac -aac_pns 0 -b:a 64k -f adts in.aac", "in.aac", false, 40, 1024, false},
    {"AacLc22kHz", "$FF $S -ar 22050 -c:a aac -aac_pns 0 -b:a 96k -f adts in.aac", "in.aac", false, 40, 1024, false},
    {"AacLc48kHz256k", "$FF $S -ar 48000 -c:a aac -aac_pns 0 -b:a 256k -f adts in.aac", "in.aac", false, 40, 1024,
     false},
    {"AacLc96kHz", "$FF $S -ar 96000 -c:a aac -aac_pns 0 -b:a 320k -f adts in.aac", "in.aac", false, 40, 1024, false},
    // MPEG audio.
    {"Mp3LameCbr128", "$FF $S src.wav && lame --quiet -b 128 src.wav in.mp3", "in.mp3", false, 40, 1152, true, 500,
     nullptr, kLameExtra},
    {"Mp3LameVbr", "$FF $S src.wav && lame --quiet -V 2 src.wav in.mp3", "in.mp3", false, 40, 1152, false, 500, nullptr,
     kLameExtra},
    {"Mp3LameMpeg2Mono", "$FF $S -ar 22050 -ac 1 src.wav && lame --quiet -b 48 src.wav in.mp3", "in.mp3", false, 40,
     576, false, 500},
    {"Mp2At256k", "$FF $S -c:a mp2 -b:a 256k in.mp2", "in.mp2", false, 40, 1152, false, 500},
    {"Mp2At48kHzMono", "$FF $S -ar 48000 -ac 1 -c:a mp2 -b:a 128k in.mp2", "in.mp2", false, 40, 1152, false, 500},
    // FLAC: the block sizes flac allows, 24 bits at 96 kHz, Ogg FLAC.
    {"FlacBlock192", "$FF $S src.wav && flac --silent -b 192 -o in.flac src.wav", "in.flac", true, 0, 192, false},
    {"FlacDefault", "$FF $S src.wav && flac --silent -o in.flac src.wav", "in.flac", true, 0, 4096, true},
    {"FlacBlock16384", "$FF $S src.wav && flac --silent --lax -b 16384 -o in.flac src.wav", "in.flac", true, 0, 16384,
     false},
    {"Flac24Bit96kHz", "$FF $S -ar 96000 -c:a pcm_s24le src.wav && flac --silent -o in.flac src.wav", "in.flac", true,
     0, 4096, false},
    {"FlacMono8Bit", "$FF $S -ac 1 -c:a pcm_u8 src.wav && flac --silent -o in.flac src.wav", "in.flac", true, 0, 4096,
     false},
    {"OggFlac", "$FF $S src.wav && flac --silent --ogg -o in.oga src.wav", "in.oga", true, 0, 4096, true},
    // WAV, AIFF, AIFF-C.
    {"Wav8Bit", "$FF $S -c:a pcm_u8 in.wav", "in.wav", true, 0, 0, false},
    // Tones alone (no noise): bytes that the prescan once took for another kind.
    {"Wav8BitTones",
     "$FF -f lavfi -i aevalsrc='0.5*sin(2*PI*(200+20*t)*t)|0.5*sin(2*PI*(300+10*t)*t)':d=40 -c:a pcm_u8 in.wav",
     "in.wav", true, 0, 0, false},
    {"Wav16Bit", "$FF $S -c:a pcm_s16le in.wav", "in.wav", true, 0, 0, true},
    {"Wav16BitMono22kHz", "$FF $S -ac 1 -ar 22050 -c:a pcm_s16le in.wav", "in.wav", true, 0, 0, false},
    {"Wav24Bit", "$FF $S -c:a pcm_s24le in.wav", "in.wav", true, 0, 0, false},
    {"WavMuLaw", "$FF $S -c:a pcm_mulaw in.wav", "in.wav", true, 0, 0, false, 100},
    {"WavALaw", "$FF $S -ar 8000 -c:a pcm_alaw in.wav", "in.wav", true, 0, 0, false, 100},
    {"WavMsAdpcm", "$FF $S -c:a adpcm_ms in.wav", "in.wav", false, 40, 2036, true, 100},
    {"WavImaAdpcm", "$FF $S -c:a adpcm_ima_wav in.wav", "in.wav", false, 40, 2041, false, 100},
    {"Aiff", "$FF $S -c:a pcm_s16be in.aiff", "in.aiff", true, 0, 0, true},
    {"AiffC", "$FF $S src.wav && sox src.wav -t aifc in.aifc", "in.aifc", true, 0, 0, false},
    // Speex in Ogg: narrow, wide and ultra-wide band.
    {"SpeexNarrowMono", "$FF $S -ar 8000 -ac 1 src.wav && speexenc --quiet -n src.wav in.spx", "in.spx", false, 30, 320,
     false, 0, kSpeexdec},
    {"SpeexWideStereo", "$FF $S -ar 16000 src.wav && speexenc --quiet -w --stereo src.wav in.spx", "in.spx", false, 30,
     320, true, 0, kSpeexdec},
    {"SpeexUltraWide", "$FF $S -ar 32000 -ac 1 src.wav && speexenc --quiet -u src.wav in.spx", "in.spx", false, 30, 640,
     false, 0, kSpeexdec},
    // Sound in containers.
    {"MatroskaAac", "$FF $S -c:a aac -aac_pns 0 -b:a 128k in.mkv", "in.mkv", false, 40, 1024, true, 0, nullptr, 0, 24},
    {"MatroskaMp3", "$FF $S -c:a libmp3lame -b:a 192k in.mkv", "in.mkv", false, 40, 1152, false, 500},
    {"MatroskaVorbis", "$FF $S -c:a libvorbis in.mkv", "in.mkv", false, 40, 2048, false},
    {"MatroskaPcm", "$FF $S -c:a pcm_s16le in.mkv", "in.mkv", true, 0, 0, false},
    {"AviMp3", "$FF $S -c:a libmp3lame -b:a 128k in.avi", "in.avi", false, 40, 1152, true, 500},
    {"AviPcm", "$FF $S -c:a pcm_s16le in.avi", "in.avi", true, 0, 0, false},
    {"AviMsAdpcm", "$FF $S -c:a adpcm_ms in.avi", "in.avi", false, 40, 2036, false, 100},
    {"TsMp2", "$FF $V $S -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 192k in.ts", "in.ts", false, 40, 1152, true, 500},
    {"TsAac", "$FF $V $S -c:v mpeg2video -b:v 200k -c:a aac -aac_pns 0 -b:a 128k in.ts", "in.ts", false, 40, 1024,
     false, 0, nullptr, 0, 24, 1},
    {"PsMp2", "$FF $V $S -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 192k -f vob in.mpg", "in.mpg", false, 40, 1152, true,
     500, nullptr, 0, 30},
    // ffmpeg's defaults: a program stream's packets cut its MP2 frames
    // anywhere, a transport stream's PES packets hold whole frames.
    {"PsDefaults", "$FF $V $S -f vob in.mpg", "in.mpg", false, 40, 1152, false, 500, nullptr, 0, 30},
    {"TsMp2Defaults", "$FF $V $S -c:a mp2 in.ts", "in.ts", false, 40, 1152, false, 500, nullptr, 0, 30},
};

// A WAV file's format and samples as 32-bit integers at full scale (16 and
// 32 bits signed, little-endian: 16-bit samples in the top bits).
struct Pcm {
  uint32_t rate = 0, channels = 0;
  std::vector<int32_t> samples;  // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Pcm read_wav(const std::string& path) {
  const std::vector<uint8_t> wav = kit_test::read_bytes(path);
  Pcm pcm;
  uint32_t bits = 0;
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size;
    memcpy(&size, &wav[at + 4], 4);
    const uint8_t* body = &wav[at + 8];
    const size_t held = std::min<size_t>(size, wav.size() - at - 8);
    if (memcmp(&wav[at], "fmt ", 4) == 0 && held >= 16) {
      uint16_t channels, width;
      memcpy(&channels, body + 2, 2);
      memcpy(&pcm.rate, body + 4, 4);
      memcpy(&width, body + 14, 2);
      pcm.channels = channels;
      bits = width;
    } else if (memcmp(&wav[at], "data", 4) == 0 && (bits == 16 || bits == 32)) {
      const size_t n = held / (bits / 8);
      pcm.samples.resize(n);
      for (size_t i = 0; i < n; i++) {
        if (bits == 16) {
          int16_t v;
          memcpy(&v, body + 2 * i, 2);
          pcm.samples[i] = v * 65536;
        } else {
          memcpy(&pcm.samples[i], body + 4 * i, 4);
        }
      }
      return pcm;
    }
    at += 8 + size + (size & 1);
  }
  return pcm;
}

// The number after `label` on a line of graphrun's output (-1: no such line).
double printed(const std::string& output, const std::string& label) {
  const size_t at = output.find("\n" + label + " ");
  return at == std::string::npos ? -1 : std::stod(output.substr(at + label.size() + 2));
}

// Solves the n x n system a x = b (row-major a), partial pivoting.
std::vector<double> solve(std::vector<double> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t c = 0; c < n; c++) {
    size_t p = c;
    for (size_t r = c + 1; r < n; r++)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    for (size_t k = 0; k < n; k++) std::swap(a[c * n + k], a[p * n + k]);
    std::swap(b[c], b[p]);
    if (std::fabs(a[c * n + c]) < 1e-12) continue;  // a silent channel: no part in the mix
    for (size_t r = 0; r < n; r++) {
      if (r == c) continue;
      const double f = a[r * n + c] / a[c * n + c];
      for (size_t k = c; k < n; k++) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n, 0);
  for (size_t c = 0; c < n; c++)
    if (std::fabs(a[c * n + c]) >= 1e-12) x[c] = b[c] / a[c * n + c];
  return x;
}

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
  Pcm ref = read_wav(env.path("ref.wav"));
  ASSERT_GT(ref.frames(), 0u) << "ffmpeg decoded nothing";

  const kit_test::ProgramRun run = kit_test::run_program(
      env.dir(), KIT_GRAPHRUN, {"--fast", "--timeout=200", "--wav=" + env.path("kit.wav"), env.path(c.file)},
      {"KIT_AUDIO=none"}, 240);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  const Pcm kit = read_wav(env.path("kit.wav"));
  ASSERT_GT(kit.frames(), 0u) << run.output;
  ASSERT_GT(kit.rate, 0u);
  // AAC-LC at 24 kHz and less comes out at twice its rate, narrow-band
  // Speex at 16 kHz: ffmpeg's decoding is then resampled to the kit's rate
  // by ffmpeg, and a frame lasts as many more samples.
  long frame = c.frame;
  if (kit.rate != ref.rate) {
    ASSERT_FALSE(c.lossless) << "played at " << kit.rate << " Hz, not the file's " << ref.rate << " Hz";
    frame = static_cast<long>(std::ceil(static_cast<double>(c.frame) * kit.rate / ref.rate));
    made = shell("mv ref.wav ref-own.wav && $FF -i ref-own.wav -c:a pcm_s32le -ar " + std::to_string(kit.rate) +
                 " ref.wav");
    ASSERT_EQ(made.code, 0) << made.output;
    ref = read_wav(env.path("ref.wav"));
    ASSERT_EQ(ref.rate, kit.rate);
  }

  EXPECT_TRUE(run.has("\naudio breaks " + std::to_string(c.breaks) + "\n")) << run.output;

  // The length: what ffmpeg decodes, give or take a frame.
  const double seconds = static_cast<double>(kit.frames()) / kit.rate;
  const long surplus = static_cast<long>(kit.frames()) - static_cast<long>(ref.frames());
  const long extra = static_cast<long>(std::ceil(static_cast<double>(c.extra) * kit.rate / ref.rate));
  EXPECT_TRUE(surplus >= -frame && surplus <= frame + extra)
      << "played " << seconds << " s of the " << static_cast<double>(ref.frames()) / ref.rate << " s ffmpeg decodes";
  // The end's position and duration: what played, where it ends on the
  // file's time line.
  for (const char* figure : {"position", "duration at end"}) {
    const double end = printed(run.output, figure);
    EXPECT_TRUE(end >= seconds - 0.001 && end <= seconds + c.leadMs / 1000.0 + 0.001)
        << figure << " " << end << " s for " << seconds << " s played\n"
        << run.output;
  }

  if (c.lossless) {
    ASSERT_EQ(kit.channels, ref.channels);
    ASSERT_EQ(kit.frames(), ref.frames());
    size_t first = kit.samples.size();
    const size_t skip = static_cast<size_t>(c.startMs) * kit.rate / 1000 * kit.channels;
    for (size_t i = skip; i < kit.samples.size() && first == kit.samples.size(); i++)
      if (kit.samples[i] != (ref.samples[i] & ~0xFFFF)) first = i;
    EXPECT_EQ(first, kit.samples.size()) << "the first sample that differs is at "
                                         << static_cast<double>(first / kit.channels) / kit.rate << " s";
    return;
  }

  // Lossy: the lag of the kit's sound against ffmpeg's, from the sums of
  // their channels over half a second from 1 s (a decoder may drop or add
  // up to a few frames at the start).
  const size_t kc = kit.channels, rc = ref.channels, rate = kit.rate;
  auto kitSum = [&](size_t f) {
    double s = 0;
    for (size_t ch = 0; ch < kc; ch++) s += kit.samples[f * kc + ch] / 65536.0;
    return s;
  };
  std::vector<double> refSum(ref.frames());
  for (size_t f = 0; f < ref.frames(); f++)
    for (size_t ch = 0; ch < rc; ch++) refSum[f] += ref.samples[f * rc + ch] / 65536.0;
  const long maxLag = 4096, from = static_cast<long>(rate), span = static_cast<long>(rate / 2);
  ASSERT_GT(static_cast<long>(kit.frames()), from + span + maxLag);
  ASSERT_GT(static_cast<long>(ref.frames()), from + span + maxLag);
  std::vector<double> window(static_cast<size_t>(span));
  for (long i = 0; i < span; i++) window[static_cast<size_t>(i)] = kitSum(static_cast<size_t>(from + i));
  long lag = 0;
  double best = -1;
  for (long l = -maxLag; l <= maxLag; l++) {
    double dot = 0, energy = 0;
    for (long i = 0; i < span; i++) {
      const double r = refSum[static_cast<size_t>(from + i + l)];
      dot += window[static_cast<size_t>(i)] * r;
      energy += r * r;
    }
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > best) best = score, lag = l;
  }
  // kit frame f against ref frame f + lag, over the frames both hold.
  const size_t begin = lag < 0 ? static_cast<size_t>(-lag) : 0;
  const size_t end = std::min(kit.frames(), static_cast<size_t>(static_cast<long>(ref.frames()) - lag));
  // Each of the kit's channels as the mix of ffmpeg's that fits it best.
  std::vector<std::vector<double>> mix(kc);
  for (size_t k = 0; k < kc; k++) {
    std::vector<double> a(rc * rc, 0), b(rc, 0);
    for (size_t f = begin; f < end; f++) {
      const int32_t* r = &ref.samples[(f + static_cast<size_t>(lag)) * rc];
      for (size_t i = 0; i < rc; i++) {
        b[i] += r[i] / 65536.0 * (kit.samples[f * kc + k] / 65536.0);
        for (size_t j = 0; j < rc; j++) a[i * rc + j] += r[i] / 65536.0 * (r[j] / 65536.0);
      }
    }
    mix[k] = solve(a, b);
  }
  // Every whole second (and the last part, when it holds a quarter of one).
  std::ostringstream low;
  for (size_t s = std::max(begin, static_cast<size_t>(c.startMs) * rate / 1000); s + rate / 4 <= end; s += rate) {
    double signal = 0, noise = 0;
    for (size_t f = s; f < std::min(end, s + rate); f++) {
      const int32_t* r = &ref.samples[(f + static_cast<size_t>(lag)) * rc];
      for (size_t k = 0; k < kc; k++) {
        double fit = 0;
        for (size_t i = 0; i < rc; i++) fit += mix[k][i] * (r[i] / 65536.0);
        const double v = kit.samples[f * kc + k] / 65536.0;
        signal += v * v;
        noise += (v - fit) * (v - fit);
      }
    }
    const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    if (snr < c.floorDb) low << " " << static_cast<double>(s) / rate << " s: " << snr << " dB;";
  }
  EXPECT_TRUE(low.str().empty()) << "seconds below " << c.floorDb << " dB (lag " << lag << "):" << low.str();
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
    std::vector<Pcm> plays;
    for (const char* seek : {"--seek=0", "--seek=7.31"}) {
      const kit_test::ProgramRun run = kit_test::run_program(
          env.dir(), KIT_GRAPHRUN, {"--fast", seek, "--wav=" + env.path("kit.wav"), file}, {"KIT_AUDIO=none"}, 120);
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_TRUE(run.has("\naudio breaks 0\n")) << run.output;
      plays.push_back(read_wav(env.path("kit.wav")));
    }
    const Pcm &whole = plays[0], &sought = plays[1];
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
