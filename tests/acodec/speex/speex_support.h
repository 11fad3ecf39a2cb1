// Shared by the Speex decoder's tests: the clips, their references
// (speexdec --force-wb's PCM as length and a CRC-32 per 1024 bytes), where
// speexdec's output starts in ours (it drops the decoder's look-ahead), and
// a whole-stream decode through the SPX_ entries as the filter drives them.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "acodec/speex/spx.h"
#include "tests/dshow/support.h"

// The decoder the helpers below drive.
inline CodecInstance* dec = nullptr;

namespace speex_test {

using bytes_t = std::vector<BYTE>;

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/audiodec/speex/" + name; }

struct Clip {
  const char* name;
  uint32_t channels;
  size_t lookahead;  // bytes of our output before speexdec's first sample
};
// Narrowband decoded as wideband: speexdec drops nothing; wideband 223
// samples; ultra-wideband 254.
inline const std::vector<Clip>& clips() {
  static const std::vector<Clip> all = {{"nb.spx", 1, 0},         {"wb.spx", 1, 446},  {"uwb.spx", 1, 508},
                                        {"stereo.spx", 2, 892},   {"vbr.spx", 1, 446}, {"nframes2.spx", 2, 892},
                                        {"nframes10.spx", 1, 446}};
  return all;
}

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
// The reference's 1024-byte blocks that `pcm` from `offset` on does not
// reproduce, leaving out those before `from` (in the reference).
inline std::vector<size_t> differing_blocks(const bytes_t& pcm, size_t offset, const Reference& ref, size_t from) {
  std::vector<size_t> out;
  for (size_t i = (from + 1023) / 1024; i < ref.crcs.size(); i++) {
    const size_t at = i * 1024, n = std::min<size_t>(1024, ref.length - at);
    if (offset + at + n > pcm.size() || dstest::crc32(pcm.data() + offset + at, n) != ref.crcs[i]) out.push_back(i);
  }
  return out;
}

inline WAVEFORMATEX speex_format(WORD channels, DWORD rate) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0xA109;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  return wfx;
}

// The SPX_ entries as the filter drives them: each piece consumed, then
// produced into `bufferSize`-byte buffers until more input is needed, then
// end of stream. `lengths` gets each buffer's length.
inline bytes_t decode(const bytes_t& file, size_t piece, std::vector<size_t>* lengths = nullptr,
                      size_t bufferSize = 65536) {
  const WAVEFORMATEX wfx = speex_format(1, 16000);
  speex::SPX_DecoderInit(&dec, 0);
  speex::SPX_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  bytes_t out, buffer(bufferSize);
  auto produce = [&] {
    for (int n = 0; n < 10000; n++) {
      CodecBufferDesc2 d{};
      d.data = buffer.data();
      d.size = static_cast<uint32_t>(buffer.size());
      const int r = speex::SPX_ProduceOutputBuffer(dec, &d);
      if (d.length) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + d.length);
        if (lengths) lengths->push_back(d.length);
      }
      if (r != 0) return;
    }
  };
  for (size_t at = 0; at < file.size(); at += piece) {
    bytes_t sample(file.begin() + static_cast<long>(at),
                   file.begin() + static_cast<long>(std::min(file.size(), at + piece)));
    CodecBufferDesc2 d{};
    d.data = sample.data();
    d.length = d.size = static_cast<uint32_t>(sample.size());
    if (speex::SPX_ConsumeInputBuffer(dec, &d) != 0) break;
    produce();
  }
  speex::SPX_EndOfStream(dec);
  produce();
  return out;
}

inline std::vector<uint32_t> marker_words(const bytes_t& pcm) {
  std::vector<uint32_t> w(24);
  for (size_t i = 0; i < 24 && 4 * i + 4 <= pcm.size(); i++) memcpy(&w[i], pcm.data() + 4 * i, 4);
  return w;
}
inline std::vector<uint32_t> expected_marker(uint32_t channels, uint32_t rate) {
  std::vector<uint32_t> w = {15, 7, 0xFFFA, 3, 0xFFF4, 0xFFF3, 0xFFFF, 8, channels, 8};
  for (int i = 0; i < 6; i++) w.push_back((rate >> (4 * i)) & 0xF);
  for (int i = 0; i < 6; i++) w.push_back((65536u >> (4 * i)) & 0xF);
  w.push_back(0);
  w.push_back(0);
  return w;
}

}  // namespace speex_test
