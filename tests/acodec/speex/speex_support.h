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
#include "tests/support/librarydecode.h"
#include "tests/support/pieces.h"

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
  return kit_test::decode_with_library(speex::kSpxEntrySet, &dec, wfx, kit_test::pieces(file, piece),
                                       {.bufferSize = bufferSize, .lengths = lengths, .stopOnRefusal = true});
}

// The output type that `run_output` (graphrun's) gives the renderer.
inline bool renderer_takes(const std::string& run_output, uint32_t channels, uint32_t rate) {
  return run_output.find(
             "-> \"Audio Renderer\".\"Audio Input pin (rendered)\" Audio/PCM/WaveFormatEx 18 bytes (tag 1, " +
             std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, 16 bits)") != std::string::npos;
}

}  // namespace speex_test
