// Raw audio elementary streams: never claims a file and adds no track; it can
// only be forced with the demux option.
#include "demux/demux.h"

namespace {

int araw_probe(const uint8_t*, uint32_t) { return 0; }

}  // namespace

const demux_t demux_araw = {
    .name = "araw",
    .description = "Audio Elementary Stream Pass thru demux",
    .type = DEMUX_ARAW,
    .probePass = 3,
    .contextSize = 0,
    .probe = araw_probe,
    .init = demux_empty,
    .demux = demux_empty,
    .close = demux_empty,
};
