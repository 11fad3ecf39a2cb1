// The in-process graph of the AAC decoder filter's tests: a push source of
// AAC samples, velitra loaded from libvelitra.so as a graph would, and a
// capture sink (PCM only, as the audio renderer, unless told otherwise).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "acodec/codec.h"
#include "filters/mediatypes.h"
#include "host/host.h"
#include "tests/dshow/chain.h"
#include "tests/acodec/aac/pcmcompare.h"

namespace velitra_test {

KIT_GUID(CLSID_AACDecoderFilter, 0x313f1007, 0x5458, 0x4275, 0x81, 0x43, 0xe7, 0x60, 0xa1, 0xd7, 0x3d, 0x0f);

using bytes_t = std::vector<BYTE>;

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

// Audio/AAC_Audio with an 18-byte WAVEFORMATEX and `extra` bytes after it.
inline CMediaType aac_type(WORD tag, DWORD rate, WORD channels, const bytes_t& extra = {}) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_AAC_Audio);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  bytes_t block(sizeof(WAVEFORMATEX) + extra.size());
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  wfx.cbSize = static_cast<WORD>(extra.size());
  memcpy(block.data(), &wfx, sizeof wfx);
  if (!extra.empty()) memcpy(block.data() + sizeof wfx, extra.data(), extra.size());
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

// A file cut into pieces of `size` bytes.
inline std::vector<bytes_t> pieces(const bytes_t& file, size_t size) {
  std::vector<bytes_t> out;
  for (size_t at = 0; at < file.size(); at += size)
    out.emplace_back(file.begin() + static_cast<long>(at),
                     file.begin() + static_cast<long>(std::min(file.size(), at + size)));
  return out;
}

// The raw units of a .units file (2-byte big-endian lengths; the first entry
// is the AudioSpecificConfig).
inline std::vector<bytes_t> units_of(const bytes_t& file) {
  std::vector<bytes_t> out;
  for (size_t at = 0; at + 2 <= file.size();) {
    const size_t n = static_cast<size_t>(file[at]) << 8 | file[at + 1];
    at += 2;
    if (at + n > file.size()) break;
    out.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

inline bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

// source -> velitra (from libvelitra.so, as a graph loads it) -> capture
// sink, PCM only as the audio renderer unless told otherwise.
class Graph : public dstest::Chain {
 public:
  explicit Graph(const CMediaType& type, bool (*accept)(const CMediaType*) = pcm_only)
      : Chain(registered(type), CLSID_AACDecoderFilter, accept) {}

 private:
  static const CMediaType& registered(const CMediaType& type) {
    kit::dshow::install();
    kit::com::register_library(KIT_VELITRA);
    return type;
  }
};

}  // namespace velitra_test
