// Fuzz target of the ADTS header parser: a header at every offset, then
// the walk from frame to frame by their lengths; and a program config
// element read from every offset, within the bytes given.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "formats/adts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  for (size_t i = 0; i + 2 <= in.size(); i++) {
    formats::AdtsHeader h;
    if (!formats::adts_parse(in.data() + i, in.size() - i, &h)) continue;
    if (in.size() - i < formats::kAdtsHeaderBytes || h.frame_length > 8191 || h.channel_config > 7 ||
        h.sampling_index > 15 || formats::adts_sample_rate(h.sampling_index) < 0)
      __builtin_trap();
  }
  for (size_t i = 0; i < in.size(); i++) {
    formats::BitReader b = formats::BitReader::over(in.data() + i, in.size() - i);
    formats::AacProgramConfig p;
    const bool whole = formats::aac_pce_read(b, &p);
    if (whole == b.overrun() || p.channels > 93 || p.front_count > 15 || p.lfe_count > 3 || p.assoc_count > 7 ||
        p.comment_bytes > 255)
      __builtin_trap();
  }
  size_t pos = 0;
  formats::AdtsHeader h;
  while (pos + 2 <= in.size() && formats::adts_sync(in.data() + pos) &&
         formats::adts_parse(in.data() + pos, in.size() - pos, &h) && h.frame_length >= 7)
    pos += static_cast<size_t>(h.frame_length);
  return 0;
}
