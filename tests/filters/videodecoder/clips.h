// Inputs for the video decoder filter: a media type and the samples an
// upstream filter would deliver, made from the committed fixtures.
#pragma once

#include <string>
#include <vector>

#include "dshow/streams.h"

namespace marvask_test {

struct Clip {
  CMediaType type;
  std::vector<std::vector<BYTE>> samples;
  bool timed = true;  // sample n at [n, n + 1) x step
  REFERENCE_TIME step = 400000;
};

// An elementary stream cut into pieces of `chunk` bytes, without times.
Clip raw_clip(const std::string& path, const GUID& subtype, size_t chunk = 4096);
// An RCV file: STRUCT_C as codec data, one sample per frame.
Clip rcv_clip(const std::string& path);
// The first video track of an AVI, ASF, MP4 or Matroska file, through the
// stand-alone player's demultiplexer.
Clip demux_clip(const std::string& path);

// A FOURCC subtype ("WMV3").
GUID fourcc_guid(const char* four);

// FORMAT_VideoInfo of width x height with `extra` bytes after the header.
CMediaType video_type(const GUID& subtype, LONG width, LONG height, const std::vector<BYTE>& extra = {},
                      REFERENCE_TIME avgTimePerFrame = 400000);

}  // namespace marvask_test
