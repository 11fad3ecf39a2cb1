// Fuzz target of the elementary-stream headers. The first byte picks the
// header (bit 0 clear: a sequence header; bits 0 and 5 alone of the top
// three: a video object layer; else a parameter set) and the policy (bits 1
// to 4); the rest is the header's data. A sequence header never claims more bytes than it was
// given; a parameter set is read through a copy of just its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/bitreader.h"
#include "formats/es.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> rest(data + 1, data + size);
  if (!(mode & 1)) {
    formats::MpegSequenceHeader h;
    const formats::EsStatus status = formats::mpeg_sequence_header(rest.data(), rest.size(), &h);
    if (status == formats::kEsOk && (h.header_bytes > rest.size() || h.header_bytes < formats::kMpegSequenceBytes))
      __builtin_trap();
    if (status == formats::kEsOk && (h.width > 4095 || h.height > 4095 || h.aspect_code > 15)) __builtin_trap();
    return 0;
  }
  if ((mode & 0xE1) == 0x21) {
    // Stopping at a fault, no field is read after it; a size needs the
    // header up to it to have been there.
    const formats::Mpeg4VolPolicy policy = {.stop_at_fault = (mode & 2) == 0};
    formats::BitReader r = formats::BitReader::over(rest.data(), rest.size());
    formats::Mpeg4Vol vol;
    const formats::EsStatus status = formats::mpeg4_vol(r, policy, &vol);
    if (status == formats::kEsOk && (r.overrun() || vol.shape != 0 || vol.time_increment_resolution == 0))
      __builtin_trap();
    if (policy.stop_at_fault && vol.shape != 0 && (vol.width || vol.height)) __builtin_trap();
    if (vol.width > 8191 || vol.height > 8191) __builtin_trap();
    return 0;
  }
  const formats::H264SpsPolicy policy = {
      .scaling_lists = (mode & 2) != 0,
      .stop_at_bad_code = (mode & 4) != 0,
      .any_poc_type = (mode & 8) != 0,
      .cropping = (mode & 16) != 0,
  };
  formats::BitReader r = formats::BitReader::over(rest.data(), rest.size());
  formats::H264Sps sps;
  const formats::EsStatus status = formats::h264_sps(r, policy, &sps);
  if (status == formats::kEsOk && !policy.cropping && (sps.frame_cropping || sps.crop_bottom)) __builtin_trap();
  return 0;
}
