// Raw audio elementary streams: never claims a file and adds no track; it can
// only be forced with the demux option.
#include "demux/demux.h"

namespace {

int araw_probe(const uint8_t*, uint32_t) { return 0; }

}  // namespace

const demux_t demux_araw = {
    "araw", "Audio Elementary Stream Pass thru demux", DEMUX_ARAW, 3, 0,
    araw_probe, demux_empty, demux_empty, demux_empty,
};
