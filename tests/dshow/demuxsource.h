// A test-only source over the stand-alone player's demultiplexers, for
// feeding filters real container samples until demultiplexer filters exist.
// The file is indexed once, on a thread of its own, by the indexing
// demultiplexer (AVI, ASF, MP4, Matroska) whose probe scores it above 75;
// the first video track's samples are then read from the file and pushed
// through a PushSource pin whose media type comes from the track's FOURCC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/dshow/support.h"

namespace dstest {

struct DemuxTrack {
  std::string demuxer;  // the record's name
  uint32_t fourcc = 0;  // first character in the most significant byte
  uint32_t width = 0, height = 0;
  std::vector<BYTE> codecData;             // what the container stores for the decoder
  std::vector<std::vector<BYTE>> samples;  // payloads, in index order
};

// Indexes the file and reads the first video track (the first track with a
// picture size). False when no demultiplexer takes the file,
// it has no video track, or a sample lies outside the file.
bool demux_video_track(const std::string& path, DemuxTrack* out);

// MEDIATYPE_Video, the FOURCC's subtype (XXXX-0000-0010-8000-00AA00389B71),
// FORMAT_VideoInfo with the size and biCompression set to the FOURCC.
CMediaType video_media_type(const DemuxTrack& track);

class DemuxSource : public PushSource {
 public:
  explicit DemuxSource(DemuxTrack track);
  // Delivers every sample, then end of stream. The index carries no times:
  // sample n gets [n, n + 1) x 40 ms, the first a discontinuity.
  HRESULT DeliverAll();

 private:
  DemuxTrack m_track;
};

}  // namespace dstest
