// Shared by the post-processing tests: stereo tones, a run of PCM through
// the AUDCORE_ entries as the filter drives them, and level measurements.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "filters/audiocore/audcore.h"

namespace audiocore_test {

using pcm_t = std::vector<int16_t>;

// Interleaved stereo: the same sine on both channels.
inline pcm_t tone(double freq, int rate, double seconds, double amplitude) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  pcm_t out(2 * frames);
  for (size_t f = 0; f < frames; f++) {
    const double v = amplitude * std::sin(2 * M_PI * freq * static_cast<double>(f) / rate);
    out[2 * f] = out[2 * f + 1] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

inline WAVEFORMATEX stereo_format(DWORD rate, WORD channels = 2) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 1;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = static_cast<WORD>(2 * channels);
  wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
  return wfx;
}

// The record the helpers below use unless they are given another: one
// filter instance's.
inline CodecInstance*& core() {
  static CodecInstance* record = nullptr;
  return record;
}

// A fresh library record with a stereo input at `rate` and its output
// described (which sets the analysis interval to one second).
inline void open(DWORD rate, CodecInstance** record = &core()) {
  audiocore::AUDCORE_Init(record);
  const WAVEFORMATEX wfx = stereo_format(rate);
  audiocore::AUDCORE_SetInput(*record, audiocore::AUDCORE_FORMAT_WAVEFORMATEX, &wfx, sizeof wfx);
  WAVEFORMATEX out{};
  audiocore::AUDCORE_GetOutput(*record, audiocore::AUDCORE_FORMAT_WAVEFORMATEX, &out, sizeof out);
}

// Consume `bytes` (one input), then produce into buffers of `outSize` until
// the library needs more input; the produced bytes and descriptors.
struct Produced {
  std::vector<BYTE> bytes;
  std::vector<CodecBufferDesc2> blocks;  // data pointers not kept
};
inline Produced pass(const BYTE* bytes, uint32_t length, uint32_t flags = 0, int64_t ms = 0, uint32_t outSize = 65536,
                     CodecInstance* record = nullptr) {
  if (!record) record = core();
  Produced p;
  CodecBufferDesc2 in{};
  in.data = const_cast<BYTE*>(bytes);
  in.length = length;
  in.size = length;
  in.flags = flags;
  in.time = ms;
  if (audiocore::AUDCORE_ConsumeInputBuffer(record, &in) != 0) return p;
  std::vector<BYTE> buffer(outSize);
  for (;;) {
    CodecBufferDesc2 out{};
    out.data = buffer.data();
    out.size = outSize;
    const int r = audiocore::AUDCORE_ProduceOutputBuffer(record, &out);
    if (r != 0 && r != CODEC_NEED_MORE_INPUT) break;
    if (out.length > 0) {
      p.bytes.insert(p.bytes.end(), buffer.begin(), buffer.begin() + out.length);
      out.data = nullptr;
      p.blocks.push_back(out);
    }
    if (r == CODEC_NEED_MORE_INPUT) break;
  }
  return p;
}

// Samples through the library in inputs of `block` samples.
inline pcm_t run(const pcm_t& in, size_t block = 16384, CodecInstance* record = nullptr) {
  pcm_t out;
  for (size_t at = 0; at < in.size(); at += block) {
    const size_t n = std::min(block, in.size() - at);
    const Produced p =
        pass(reinterpret_cast<const BYTE*>(in.data() + at), static_cast<uint32_t>(2 * n), 0, 0, 65536, record);
    const size_t had = out.size();
    out.resize(had + p.bytes.size() / 2);
    memcpy(out.data() + had, p.bytes.data(), p.bytes.size() / 2 * 2);
  }
  return out;
}

// RMS of channel 0 from sample frame `from` on.
inline double rms(const pcm_t& pcm, size_t from) {
  double sum = 0;
  size_t n = 0;
  for (size_t f = from; 2 * f < pcm.size(); f++, n++) sum += static_cast<double>(pcm[2 * f]) * pcm[2 * f];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

inline bool set(int id, int32_t value, CodecInstance* record = nullptr) {
  return audiocore::AUDCORE_SetParameter(record ? record : core(), id, value, 4) == 0;
}
inline int32_t get(int id, CodecInstance* record = nullptr) {
  int32_t v = -1;
  int size = 0;
  audiocore::AUDCORE_GetParameter(record ? record : core(), id, &v, &size);
  return v;
}

// The equaliser's gain in dB for a tone at `freq`, measured after the
// filter has settled (the second half of one second).
inline double measured_gain(int rate, double freq, int bands, int band, int gain, double amplitude = 4000) {
  open(static_cast<DWORD>(rate));
  set(audiocore::AUDCORE_PARAM_EQ_BANDS, bands);
  set(audiocore::AUDCORE_PARAM_EQ_GAIN + band, gain);
  const pcm_t in = tone(freq, rate, 1.0, amplitude);
  const pcm_t out = run(in);
  const size_t from = static_cast<size_t>(rate / 2);
  return 20 * std::log10(rms(out, from) / rms(in, from));
}

}  // namespace audiocore_test
