// The entries of the engine model's firmware table. A codec with an engine
// image adds its line here and its macroblock rule in a file of this folder.
#include "platform/hw/fw/firmware.h"

#include <iterator>

#include "platform/hw/fw/h264.h"
#include "platform/hw/fw/mpeg.h"
#include "platform/hw/fw/mpeg4.h"
#include "platform/hw/fw/msmpeg4.h"
#include "platform/hw/fw/vc1.h"

namespace kit::hw::fw {

namespace {

constexpr entry_t kEntries[] = {
    {.tag = "fwmpeg1", .count = mpeg1_mbs},
    {.tag = "fwmpeg2", .count = mpeg2_mbs},
    {.tag = "fwmpeg4", .count = mpeg4_mbs},
    {.tag = "fwmsmpeg4v1", .count = msmpeg4v1_mbs},
    {.tag = "fwmsmpeg4v2", .count = msmpeg4v2_mbs},
    {.tag = "fwmsmpeg4v3", .count = msmpeg4v3_mbs},
    {.tag = "fwwmv7", .count = wmv7_mbs},
    {.tag = "fwh263", .count = h263_mbs},
    {.tag = "fwcabac", .count = h264_mbs},
    {.tag = "fwcavlc", .count = h264_mbs},
    {.tag = "vc1__PROGRESSIVE", .count = vc1_progressive_mbs},
    {.tag = "vc1__INTERLACE_FRAME", .count = vc1_frame_mbs},
    {.tag = "vc1__INTERLACE_FIELD", .count = vc1_field_mbs},
    {.tag = "vc1__SKIP", .count = vc1_skip_mbs},
};

}  // namespace

const entry_t* entries(size_t* count) {
  *count = std::size(kEntries);
  return kEntries;
}

void register_all() {
  for (const entry_t& e : kEntries) register_firmware(e.tag, e.count);
}

}  // namespace kit::hw::fw
