#include "wholeplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "files.h"
#include "program.h"

namespace kit_test {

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

double printed(const std::string& output, const std::string& label) {
  const size_t at = output.find("\n" + label + " ");
  return at == std::string::npos ? -1 : std::stod(output.substr(at + label.size() + 2));
}

namespace {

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

}  // namespace

void expect_plays_whole(const std::string& dir, const std::string& graphrun, const std::string& file,
                        const WholeCheck& c, std::vector<std::string> vars) {
  auto path = [&dir](const std::string& name) { return dir + "/" + name; };
  Pcm ref = read_wav(path("ref.wav"));
  ASSERT_GT(ref.frames(), 0u) << "the reference decoded nothing";
  vars.push_back("KIT_AUDIO=none");
  const ProgramRun run =
      run_program(dir, graphrun, {"--fast", "--timeout=200", "--wav=" + path("kit.wav"), path(file)}, vars, 240);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
  EXPECT_TRUE(run.has("\naudio breaks " + std::to_string(c.breaks) + "\n")) << run.output;
  const Pcm kit = read_wav(path("kit.wav"));
  ASSERT_GT(kit.frames(), 0u) << run.output;
  ASSERT_GT(kit.rate, 0u);
  // AAC-LC at 24 kHz and less comes out at twice its rate, narrow-band
  // Speex at 16 kHz: the reference is then resampled to the kit's rate
  // by ffmpeg, and a frame lasts as many more samples.
  long frame = c.frame;
  if (kit.rate != ref.rate) {
    ASSERT_FALSE(c.lossless) << "played at " << kit.rate << " Hz, not the file's " << ref.rate << " Hz";
    frame = static_cast<long>(std::ceil(static_cast<double>(c.frame) * kit.rate / ref.rate));
    const ProgramRun made =
        run_program(dir, "/bin/sh",
                    {"-c", "mv ref.wav ref-own.wav && ffmpeg -v error -y -nostdin -i ref-own.wav -c:a pcm_s32le -ar " +
                               std::to_string(kit.rate) + " ref.wav"});
    ASSERT_EQ(made.code, 0) << made.output;
    ref = read_wav(path("ref.wav"));
    ASSERT_EQ(ref.rate, kit.rate);
  }

  // The length: what the reference holds, give or take a frame.
  const double seconds = static_cast<double>(kit.frames()) / kit.rate;
  const long surplus = static_cast<long>(kit.frames()) - static_cast<long>(ref.frames());
  const long extra = static_cast<long>(std::ceil(static_cast<double>(c.extra) * kit.rate / ref.rate));
  EXPECT_TRUE(surplus >= -frame && surplus <= frame + extra)
      << "played " << seconds << " s of the " << static_cast<double>(ref.frames()) / ref.rate
      << " s the reference holds";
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

  // Lossy: the lag of the kit's sound against the reference's, from the sums of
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
  // Each of the kit's channels as the mix of the reference's channels that fits it best, past the
  // decoder's start mute and fade-in (which would pull a short file's fit off by a few per cent).
  const size_t settled = std::max(begin, static_cast<size_t>(c.startMs) * rate / 1000);
  std::vector<std::vector<double>> mix(kc);
  for (size_t k = 0; k < kc; k++) {
    std::vector<double> a(rc * rc, 0), b(rc, 0);
    for (size_t f = settled; f < end; f++) {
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
  for (size_t s = settled; s + rate / 4 <= end; s += rate) {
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

}  // namespace kit_test
