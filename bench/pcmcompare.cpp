// Compares the kit's decoded sound with a peer's before a benchmark reports
// a time: a run that is faster because it played less, or played something
// else, is a failure, not a figure.
//
//   pcmcompare KIT.wav PEER.wav [--frames=N] [--extra=M] [--snr=DB] [--skip=SECONDS]
//
// Both are 16-bit PCM WAV files of one rate and channel count. The lengths
// may differ by N frames at most (default 0), and the kit's may be M frames
// longer still (default 0: sound the kit plays by design and the peer
// trims, such as an encoder's delay and padding). Without --snr the samples
// must be equal, from SKIP (default 0) to the last of the shorter; with --snr
// every whole second of the kit's sound from SKIP on (default 0) must be at
// DB or more against the peer's, after one lag (up to 8192 frames either
// way) found over half a second from 1 s: a second lost or played twice
// moves all after it off that lag. Prints one line; exit 0 when they agree,
// 1 when not, 2 when a file cannot be read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Wav {
  uint32_t rate = 0, channels = 0;
  std::vector<int16_t> samples;
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

bool read_wav(const char* path, Wav* wav) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  uint32_t bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    memcpy(&size, &bytes[at + 4], 4);
    const size_t held = std::min<size_t>(size, bytes.size() - at - 8);
    if (memcmp(&bytes[at], "fmt ", 4) == 0 && held >= 16) {
      uint16_t channels, width;
      memcpy(&channels, &bytes[at + 10], 2);
      memcpy(&wav->rate, &bytes[at + 12], 4);
      memcpy(&width, &bytes[at + 22], 2);
      wav->channels = channels;
      bits = width;
    } else if (memcmp(&bytes[at], "data", 4) == 0) {
      if (bits != 16 || wav->channels == 0) return false;
      wav->samples.resize(held / 2);
      memcpy(wav->samples.data(), &bytes[at + 8], wav->samples.size() * 2);
      return true;
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pcmcompare KIT.wav PEER.wav [--frames=N] [--extra=M] [--snr=DB] [--skip=SECONDS]\n");
    return 2;
  }
  long tolerance = 0, extra = 0;
  double floorDb = -1, skipSeconds = 0;
  for (int i = 3; i < argc; i++) {
    if (strncmp(argv[i], "--frames=", 9) == 0) tolerance = atol(argv[i] + 9);
    else if (strncmp(argv[i], "--extra=", 8) == 0) extra = atol(argv[i] + 8);
    else if (strncmp(argv[i], "--snr=", 6) == 0) floorDb = atof(argv[i] + 6);
    else if (strncmp(argv[i], "--skip=", 7) == 0) skipSeconds = atof(argv[i] + 7);
  }
  Wav kit, peer;
  if (!read_wav(argv[1], &kit) || !read_wav(argv[2], &peer)) {
    fprintf(stderr, "pcmcompare: %s or %s is no 16-bit PCM WAV file\n", argv[1], argv[2]);
    return 2;
  }
  if (kit.rate != peer.rate || kit.channels != peer.channels) {
    printf("output differs: %u Hz, %u channels (the peer's %u Hz, %u channels)\n", kit.rate, kit.channels, peer.rate,
           peer.channels);
    return 1;
  }
  const size_t ch = kit.channels, rate = kit.rate;
  const double kitSeconds = static_cast<double>(kit.frames()) / rate;
  const double peerSeconds = static_cast<double>(peer.frames()) / rate;
  const long surplus = static_cast<long>(kit.frames()) - static_cast<long>(peer.frames());
  if (surplus < -tolerance || surplus > tolerance + extra) {
    printf("output differs: %.3f s played, the peer %.3f s\n", kitSeconds, peerSeconds);
    return 1;
  }
  if (floorDb < 0) {
    const size_t n = std::min(kit.samples.size(), peer.samples.size());
    for (size_t i = static_cast<size_t>(skipSeconds * static_cast<double>(rate)) * ch; i < n; i++)
      if (kit.samples[i] != peer.samples[i]) {
        printf("output differs: first at %.4f s of %.3f s\n", static_cast<double>(i / ch) / rate, kitSeconds);
        return 1;
      }
    printf("output: %.3f s, bit-exact with the peer's (%.3f s) from %.3f s\n", kitSeconds, peerSeconds, skipSeconds);
    return 0;
  }
  // The lag: kit frame f against peer frame f + lag.
  const long maxLag = 8192, from = static_cast<long>(rate), span = static_cast<long>(rate / 2);
  auto sum = [ch](const Wav& w, long f) {
    double s = 0;
    for (size_t c = 0; c < ch; c++) s += w.samples[static_cast<size_t>(f) * ch + c];
    return s;
  };
  if (static_cast<long>(kit.frames()) < from + span || static_cast<long>(peer.frames()) < from + span + maxLag) {
    printf("output too short to compare: %.3f s, the peer %.3f s\n", kitSeconds, peerSeconds);
    return 1;
  }
  long lag = 0;
  double best = -1;
  for (long l = -maxLag; l <= maxLag; l++) {
    double dot = 0, energy = 0;
    for (long i = 0; i < span; i++) {
      const double p = sum(peer, from + i + l);
      dot += sum(kit, from + i) * p;
      energy += p * p;
    }
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > best) best = score, lag = l;
  }
  const size_t begin = std::max<size_t>(lag < 0 ? static_cast<size_t>(-lag) : 0,
                                        static_cast<size_t>(skipSeconds * static_cast<double>(rate)));
  const size_t end = std::min(kit.frames(), static_cast<size_t>(static_cast<long>(peer.frames()) - lag));
  double least = 1e9, leastAt = 0;
  for (size_t s = begin; s + rate <= end; s += rate) {
    double signal = 0, noise = 0;
    for (size_t f = s; f < s + rate; f++)
      for (size_t c = 0; c < ch; c++) {
        const double k = kit.samples[f * ch + c], p = peer.samples[(f + static_cast<size_t>(lag)) * ch + c];
        signal += k * k;
        noise += (k - p) * (k - p);
      }
    const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    if (snr < least) least = snr, leastAt = static_cast<double>(s) / rate;
  }
  if (least < floorDb) {
    printf("output differs: %.1f dB at %.0f s (floor %.1f dB; lag %ld frames), %.3f s played, the peer %.3f s\n", least,
           leastAt, floorDb, lag, kitSeconds, peerSeconds);
    return 1;
  }
  printf("output: %.3f s (the peer %.3f s), every second at %.1f dB or more against the peer's (lag %ld frames)\n",
         kitSeconds, peerSeconds, least, lag);
  return 0;
}
