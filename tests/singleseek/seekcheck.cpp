/*
 * Tells where in a file a recorded sound comes from, by correlating it with a reference decoding
 * of that file. Both are mixed down to mono, so their channel counts may differ, but their sample
 * rates must be equal. One search finds the reference position that a recording starts at, another
 * finds the place where a recording stops following the reference, and a small parser takes the
 * reported position from a program's output. Each returns -1 when it finds no answer.
 */
#include "tests/singleseek/seekcheck.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace kit_seek {

namespace {

std::vector<double> mono(const kit_test::Pcm& p) {
  std::vector<double> out(p.frames());
  for (size_t i = 0; i < out.size(); i++) {
    double sum = 0;
    for (uint32_t c = 0; c < p.channels; c++) sum += p.samples[i * p.channels + c];
    out[i] = sum / p.channels;
  }
  return out;
}

}  // namespace

// Returns the time of the sound's first sample on the sound's own time line, which is the
// reference's plus `offset`. The answer is -1 if the rates differ, the sound is shorter than
// `skip` plus half a second, or the best match is below 0.9. `matched` is written only once the
// search has run.
double find_landing(const kit_test::Pcm& sound, const kit_test::Pcm& reference, double asked, double offset,
                    bool periodic, double skip, double* matched) {
  if (sound.rate == 0 || sound.rate != reference.rate) return -1;
  const std::vector<double> s = mono(sound), r = mono(reference);
  const double rate = sound.rate;
  // The first `skip` seconds are not compared, but `start` still stands for sample 0, since both
  // sides are read `from` samples further on.
  const long from = std::lround(skip * rate), window = std::lround(0.5 * rate);
  if (static_cast<long>(s.size()) < from + window || r.empty()) return -1;
  // For example, asked 3 s with offset 0.05 s at 44100 Hz gives base 130095, searched 88200
  // samples to either side.
  const long base = std::lround((asked - offset) * rate), reach = std::lround(2 * rate);
  const long length = static_cast<long>(r.size());
  auto at = [&](long k) -> double {
    // % keeps the sign of a negative k, hence the second step: with length 100, k = -1 gives -1,
    // then 99.
    if (periodic) return r[static_cast<size_t>(((k % length) + length) % length)];
    return k >= 0 && k < length ? r[static_cast<size_t>(k)] : 0.0;
  };
  // The correlation of the sound with the reference from sample `start`.
  auto score = [&](long start) {
    double dot = 0, mine = 0, other = 0;
    for (long i = 0; i < window; i++) {
      const double v = at(start + from + i), u = s[from + i];
      dot += u * v;
      mine += u * u;
      other += v * v;
    }
    // Dividing by both energies cancels a difference in loudness; silence on either side scores 0
    // instead of dividing by zero.
    return other > 0 && mine > 0 ? dot / std::sqrt(mine * other) : 0.0;
  };
  // Coarse over the sound low-passed (the mean of 8 samples: the chirps
  // stay, the noise and the high tones go), then every sample within a
  // chirp's period of the best.
  std::vector<double> low(s.size() / 8);
  for (size_t i = 0; i < low.size(); i++) {
    double sum = 0;
    for (size_t k = 0; k < 8; k++) sum += s[8 * i + k];
    low[i] = sum / 8;
  }
  auto coarse = [&](long start) {
    double dot = 0, mine = 0, other = 0;
    for (long i = from / 8; i < (from + window) / 8 && i < static_cast<long>(low.size()); i++) {
      double v = 0;
      for (long k = 0; k < 8; k++) v += at(start + 8 * i + k);
      v /= 8;
      dot += low[static_cast<size_t>(i)] * v;
      mine += low[static_cast<size_t>(i)] * low[static_cast<size_t>(i)];
      other += v * v;
    }
    return other > 0 && mine > 0 ? dot / std::sqrt(mine * other) : 0.0;
  };
  long best = base;
  double bestScore = -2;
  for (long d = -reach; d <= reach; d += 8) {
    const double v = coarse(base + d);
    if (v > bestScore) bestScore = v, best = base + d;
  }
  const long near = best;
  // Scores of the low-passed sound do not compare with full-rate ones, so the best starts afresh;
  // a high coarse score could otherwise shut out every fine one.
  bestScore = -2;
  for (long d = -256; d <= 256; d++) {
    const double v = score(near + d);
    if (v > bestScore) bestScore = v, best = near + d;
  }
  if (matched) *matched = bestScore;
  if (bestScore < 0.9) return -1;
  return static_cast<double>(best) / rate + offset;
}

// Returns the first frame, in steps of 256 from `from` seconds on, of a block that no longer
// follows the reference played straight through. The result is therefore only as fine as a block,
// about 5.8 ms at 44100 Hz.
long split_after_seek(const kit_test::Pcm& sound, const kit_test::Pcm& reference, double offset, double from) {
  if (sound.rate == 0 || sound.rate != reference.rate) return -1;
  const std::vector<double> s = mono(sound), r = mono(reference);
  const long shift = std::lround(offset * sound.rate), block = 256;
  for (long k = std::lround(from * sound.rate); k + block <= static_cast<long>(s.size()); k += block) {
    double dot = 0, mine = 0, other = 0;
    for (long i = k; i < k + block; i++) {
      const long j = i - shift;
      const double v = j >= 0 && j < static_cast<long>(r.size()) ? r[static_cast<size_t>(j)] : 0.0;
      dot += s[static_cast<size_t>(i)] * v;
      mine += s[static_cast<size_t>(i)] * s[static_cast<size_t>(i)];
      other += v * v;
    }
    // Written as a negation so that a block silent on either side also counts as the split.
    if (!(mine > 0 && other > 0 && dot / std::sqrt(mine * other) > 0.5)) return k;
  }
  return -1;
}

double position_at_first_command(const std::string& output) {
  const size_t at = output.find("(position ");
  // 10 is the length of "(position "; atof reads the number there and stops at the first character
  // that is not part of it.
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 10);
}

}  // namespace kit_seek
