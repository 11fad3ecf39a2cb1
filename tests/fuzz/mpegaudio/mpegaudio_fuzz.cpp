// Fuzz target of the MPEG audio header parser: every offset of the input is
// read as a header (the first byte chooses the lenient flag), and a run of
// frames is followed by their lengths. A parsed header keeps to the
// standard's ranges. The input is also read as a first frame holding a
// Xing, "Info" or VBRI table, whose seek points rise.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "formats/mpegaudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0] & 1 ? static_cast<unsigned>(formats::kMpegAudioReservedVersionAs25) : 0u;
  std::vector<uint8_t> in(data + 1, data + size);
  for (size_t i = 0; i + 4 <= in.size(); i++) {
    formats::MpegAudioHeader h;
    if (!formats::mpeg_audio_parse(formats::mpeg_audio_word(in.data() + i), &h, flags)) continue;
    if (h.layer < 1 || h.layer > 3 || h.sample_rate < 8000 || h.sample_rate > 48000 || h.kbps < 0 || h.kbps > 448 ||
        h.frame_bytes < 0 || h.frame_bytes > 2881 || (h.kbps == 0) != (h.frame_bytes == 0))
      __builtin_trap();
  }
  formats::MpegAudioVbrHeader v;
  if (formats::mpeg_audio_vbr_parse(in.data(), in.size(), &v)) {
    if (v.kind == formats::MpegAudioVbrHeader::kNone || v.toc.size() > formats::kMpegAudioVbriMaxEntries + 1u ||
        v.encoder_delay > 4095 || v.encoder_padding > 4095)
      __builtin_trap();
    for (size_t i = 1; i < v.toc.size(); i++)
      if (v.toc[i].frame < v.toc[i - 1].frame || v.toc[i].byte < v.toc[i - 1].byte) __builtin_trap();
  }
  // The walk a demultiplexer makes: frame after frame by their lengths.
  size_t pos = 0;
  formats::MpegAudioHeader h;
  while (pos + 4 <= in.size() && formats::mpeg_audio_parse(formats::mpeg_audio_word(in.data() + pos), &h, flags) &&
         h.frame_bytes > 0)
    pos += static_cast<size_t>(h.frame_bytes);
  return 0;
}
