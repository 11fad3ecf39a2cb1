// Raw video elementary streams, claimed by the file's extension: the feeder
// streams the whole file to the codec.
#include <strings.h>

#include "demux/demux.h"

namespace {

// The FOURCC of the input's extension, 0 when the table has none.
uint32_t extensionFourcc(void) {
  static const struct {
    const char* extension;
    uint32_t fourcc;
  } table[] = {
      {"yuv", FOURCC('y', 'u', 'v', ' ')}, {"m1v", FOURCC('m', 'p', '1', 'v')},  {"m2v", FOURCC('m', 'p', '2', 'v')},
      {"mpv", FOURCC('m', 'p', '2', 'v')}, {"m4v", FOURCC('m', 'p', '4', 'v')},  {"bits", FOURCC('m', 'p', '4', 'v')},
      {"cmp", FOURCC('m', 'p', '4', 'v')}, {"vc1", FOURCC('W', 'V', 'C', '1')},  {"h263", FOURCC('h', '2', '6', '3')},
      {"264", FOURCC('h', '2', '6', '4')}, {"h264", FOURCC('h', '2', '6', '4')}, {"26l", FOURCC('h', '2', '6', '4')},
      {"avc", FOURCC('h', '2', '6', '4')}, {"jvt", FOURCC('h', '2', '6', '4')},  {"jsv", FOURCC('h', '2', '6', '4')},
      {"jpg", FOURCC('j', 'p', 'e', 'g')}, {"jpeg", FOURCC('j', 'p', 'e', 'g')},
  };
  const char* extension = demux_input_extension();
  for (const auto& e : table)
    if (strcasecmp(extension, e.extension) == 0) return e.fourcc;
  return 0;
}

int vraw_probe(const uint8_t*, uint32_t) { return extensionFourcc() ? 80 : 0; }

int vraw_demux(void*) {
  track_t* track = demux_new_track(0);
  // Looked up again rather than kept from the probe: a forced demux option
  // skips the probe, and a FOURCC kept from an earlier file would be stale.
  track_format_t format = {extensionFourcc(), 0, 0, {0, 0}, TRACK_FORMAT_STREAMING};
  demux_set_track_format(track, &format);
  SetEvent(streamsReady);
  return 1;
}

}  // namespace

const demux_t demux_vraw = {
    .name = "vraw",
    .description = "Video Elementary Stream Pass thru demux",
    .type = DEMUX_VRAW,
    .probePass = 3,
    .contextSize = 0,
    .probe = vraw_probe,
    .init = demux_empty,
    .demux = vraw_demux,
    .close = demux_empty,
};
