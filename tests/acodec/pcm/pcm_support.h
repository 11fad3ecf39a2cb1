// Shared by the PCM decoder's tests: WAV building, the fixtures' references
// (length and a CRC-32 per 1024 bytes of the reference decoder's PCM), the
// fold of 3 to 8 channels as the weight table gives it, and a whole-stream
// decode through the PCM_ entries as the filter drives them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "acodec/pcm/wrapper.h"
#include "tests/dshow/support.h"
#include "tests/support/librarydecode.h"
#include "tests/support/pieces.h"
#include "tests/support/wavdata.h"

// The decoder the helpers below drive.
inline CodecInstance* dec = nullptr;

namespace pcm_test {

using bytes_t = std::vector<BYTE>;

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/audiodec/pcm/" + name; }

inline void put16(bytes_t& b, uint32_t v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
inline void put32(bytes_t& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline WAVEFORMATEX wave_format(WORD tag, WORD channels, DWORD rate, WORD bits, WORD blockAlign = 0) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = blockAlign ? blockAlign : static_cast<WORD>(channels * ((bits + 7) / 8));
  w.nAvgBytesPerSec = w.nBlockAlign * rate;
  return w;
}

// The 16 bytes of a "fmt " chunk.
inline bytes_t fmt_body(const WAVEFORMATEX& w) {
  bytes_t b;
  put16(b, w.wFormatTag);
  put16(b, w.nChannels);
  put32(b, w.nSamplesPerSec);
  put32(b, w.nAvgBytesPerSec);
  put16(b, w.nBlockAlign);
  put16(b, w.wBitsPerSample);
  return b;
}

// A WAV file: RIFF, optional chunks before "fmt ", "fmt " (16 bytes), data.
inline bytes_t wav_file(const WAVEFORMATEX& w, const bytes_t& samples, const bytes_t& before = {}) {
  bytes_t b = {'R', 'I', 'F', 'F'};
  put32(b, static_cast<uint32_t>(4 + before.size() + 24 + 8 + samples.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), before.begin(), before.end());
  b.insert(b.end(), {'f', 'm', 't', ' '});
  put32(b, 16);
  const bytes_t fmt = fmt_body(w);
  b.insert(b.end(), fmt.begin(), fmt.end());
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, static_cast<uint32_t>(samples.size()));
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

inline bytes_t s16(const std::vector<int16_t>& v) {
  bytes_t b;
  for (int16_t s : v) put16(b, static_cast<uint16_t>(s));
  return b;
}
inline std::vector<int16_t> samples_of(const BYTE* p, size_t bytes) {
  std::vector<int16_t> v(bytes / 2);
  if (!v.empty()) memcpy(v.data(), p, v.size() * 2);
  return v;
}

using kit_test::wav_data;  // the bytes of a WAV file's data chunk

struct Reference {
  size_t length = 0;
  std::vector<uint32_t> crcs;  // one per 1024 bytes
};
inline Reference reference(const std::string& clip) {
  Reference r;
  std::ifstream in(data(clip + ".ref"));
  in >> r.length;
  std::string crc;
  while (in >> crc) r.crcs.push_back(static_cast<uint32_t>(std::stoul(crc, nullptr, 16)));
  return r;
}
// The reference's 1024-byte blocks from `from` on that `pcm` does not
// reproduce (a block counts when it lies wholly at or after `from`).
inline std::vector<size_t> differing_blocks(const bytes_t& pcm, const Reference& ref, size_t from) {
  std::vector<size_t> out;
  for (size_t i = (from + 1023) / 1024; i < ref.crcs.size(); i++) {
    const size_t at = i * 1024, n = std::min<size_t>(1024, ref.length - at);
    if (at + n > pcm.size() || dstest::crc32(pcm.data() + at, n) != ref.crcs[i]) out.push_back(i);
  }
  return out;
}

// One stereo frame from `channels` samples by the weight table, saturated.
inline void fold(const int16_t* x, int channels, int16_t* out) {
  auto w = [](int32_t v, int64_t q) { return static_cast<int32_t>((v * q) >> 23); };
  auto h = [](int32_t v) { return v >> 1; };
  const int64_t q2 = 0x199999, q3 = 0x266666, q4 = 0x333333, q6 = 0x4CCCCC, q7 = 0x599999;
  int32_t l = 0, r = 0;
  switch (channels) {
    case 3:
      l = h(x[0]) + h(x[1]);
      r = h(x[1]) + h(x[2]);
      break;
    case 4:
      l = w(x[0], q7) + w(x[2], q4);
      r = w(x[1], q7) + w(x[3], q4);
      break;
    case 5:
      l = h(x[0]) + h(x[1]) + w(x[2], q4);
      r = h(x[1]) + h(x[2]) + w(x[4], q4);
      break;
    case 6:
      l = h(x[0]) + h(x[2]) + w(x[3], q6) - w(x[4], q4);
      r = h(x[1]) + h(x[2]) + w(x[3], q6) - w(x[5], q4);
      break;
    case 7:
      l = h(x[0]) + h(x[1]) + w(x[2], q4) + w(x[5], q2) + w(x[6], q3);
      r = h(x[1]) + h(x[2]) + w(x[4], q4) + w(x[5], q2) + w(x[6], q3);
      break;
    default:
      l = h(x[0]) + h(x[2]) + w(x[3], q2) - w(x[4], q2) + w(x[6], q3);
      r = h(x[1]) + h(x[2]) + w(x[3], q2) - w(x[5], q2) + w(x[7], q3);
  }
  out[0] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
  out[1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
}

// The PCM_ entries as the filter drives them: the format block, each piece
// consumed and produced into 65536-byte buffers until more input is
// needed, then end of stream. Returns the concatenated output.
inline bytes_t decode(const WAVEFORMATEX& w, const std::vector<bytes_t>& inputs, size_t bufferSize = 65536,
                      std::vector<size_t>* lengths = nullptr) {
  return kit_test::decode_with_library(pcm::kPcmEntrySet, &dec, w, inputs,
                                       {.bufferSize = bufferSize, .lengths = lengths});
}

using kit_test::pieces;

}  // namespace pcm_test
