// Shared by the MP3 decoder's tests: the clips and their reference PCM
// (mpg123 --no-gapless, or ffmpeg's layer I decoder, kept as FLAC), a decode
// of a whole file through the decoder alone, and the comparison after lag
// alignment past the 4 muted frames and the fade-in.
#pragma once

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acodec/mp3/mp3dec.h"
#include "tests/support/files.h"

namespace mp3_test {

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/mp3/" + name; }

inline std::vector<uint8_t> read_file(const std::string& path) { return kit_test::read_bytes(path); }

// The interleaved 16-bit samples of a FLAC file.
inline std::vector<int16_t> flac_pcm(const std::string& path) {
  std::vector<int16_t> out;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                  void* client) {
    auto* o = static_cast<std::vector<int16_t>*>(client);
    for (unsigned i = 0; i < frame->header.blocksize; i++)
      for (unsigned c = 0; c < frame->header.channels; c++) o->push_back(static_cast<int16_t>(buffer[c][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  if (FLAC__stream_decoder_init_file(d, path.c_str(), write, nullptr, error, &out) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    FLAC__stream_decoder_process_until_end_of_stream(d);
  FLAC__stream_decoder_delete(d);
  return out;
}

// The whole file through mp3_decode in chunks of `chunk` bytes (`entered`:
// the decoder told that the bytes may begin anywhere in a stream).
inline std::vector<int16_t> decode_file(const std::vector<uint8_t>& file, size_t chunk = 8192,
                                        mp3::Mp3StreamInfo* info = nullptr, int32_t* bitrate = nullptr,
                                        bool entered = false) {
  std::vector<int16_t> out;
  mp3::mp3dec_info* dec = mp3::mp3dec_create();
  mp3::reset_mp3_decoder(dec);
  if (entered) mp3::mp3_entered_anywhere(dec);
  std::vector<int16_t> pcm(16384);
  mp3::Mp3StreamInfo published;
  for (size_t at = 0; at < file.size(); at += chunk) {
    const int32_t n = static_cast<int32_t>(std::min(chunk, file.size() - at));
    int32_t pos = 0;
    while (pos < n) {
      int32_t produced = static_cast<int32_t>(pcm.size() * 2);
      const int32_t used = mp3::mp3_decode(pcm.data(), &produced, file.data() + at + pos, n - pos, &published, dec);
      if (used < 0) break;
      pos += used;
      if (produced > 0 && produced != mp3::MP3_ZERO_RUN) out.insert(out.end(), pcm.begin(), pcm.begin() + produced / 2);
    }
  }
  if (info || bitrate) mp3::get_mp3_stream_info(info, nullptr, bitrate, dec);
  mp3::mp3dec_destroy(dec);
  return out;
}

struct Comparison {
  int lag = 0;  // ours[i] = reference[i - lag], in sample frames
  size_t compared = 0;
  double snr = 0, rms = 0;
  int peak = 0;
};

// Aligns `ours` on `ref` (lags up to 3000 frames) and compares from frame
// `skip` of ours to the end of the shorter.
inline Comparison compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                          size_t skip) {
  Comparison c;
  const long s = static_cast<long>(skip) * channels;
  long best = -1;
  for (int lag = -3000; lag <= 3000; lag++) {
    const long r = s - static_cast<long>(lag) * channels;
    if (r < 0 || s + 2000 > static_cast<long>(ours.size()) || r + 2000 > static_cast<long>(ref.size())) continue;
    long d = 0;
    for (long i = 0; i < 2000; i++) d += std::labs(static_cast<long>(ours[s + i]) - ref[r + i]);
    if (best < 0 || d < best) best = d, c.lag = lag;
  }
  if (best < 0) return c;
  const long r = s - static_cast<long>(c.lag) * channels;
  const long n = std::min(static_cast<long>(ours.size()) - s, static_cast<long>(ref.size()) - r);
  double signal = 0, noise = 0;
  for (long i = 0; i < n; i++) {
    const double e = static_cast<double>(ours[s + i]) - ref[r + i];
    signal += static_cast<double>(ref[r + i]) * ref[r + i];
    noise += e * e;
    c.peak = std::max(c.peak, static_cast<int>(std::fabs(e)));
  }
  c.compared = static_cast<size_t>(n / channels);
  c.snr = 10 * std::log10(signal / std::max(noise, 1e-9));
  c.rms = std::sqrt(noise / std::max<long>(n, 1));
  return c;
}

struct Clip {
  const char* file;
  int rate, channels, frame_samples;
};

// Every clip: layer III MPEG-1 (CBR, VBR, CRC, ID3v2), MPEG-2 and MPEG-2.5,
// layer II at four rates, layer I.
inline const std::vector<Clip>& clips() {
  static const std::vector<Clip> all = {
      {"cbr128.mp3", 44100, 2, 1152},    {"vbr.mp3", 44100, 2, 1152},       {"crc.mp3", 44100, 2, 1152},
      {"id3.mp3", 44100, 2, 1152},       {"lsf22.mp3", 22050, 2, 576},      {"mpeg25.mp3", 11025, 2, 576},
      {"mp2_48000.mp2", 48000, 2, 1152}, {"mp2_44100.mp2", 44100, 2, 1152}, {"mp2_32000.mp2", 32000, 2, 1152},
      {"mp2_22050.mp2", 22050, 2, 1152}, {"layer1.mp1", 44100, 2, 384},
  };
  return all;
}

// Frames past the 4 muted frames and the fade-in (a third of a second, a
// little more by the step's rounding), with a margin.
inline size_t settled(const Clip& c) { return static_cast<size_t>(5 * c.frame_samples + c.rate / 3 + c.rate / 100); }

}  // namespace mp3_test
