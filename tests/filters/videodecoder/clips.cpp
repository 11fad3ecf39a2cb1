/*
 * Turns files into clips for decoder tests, each a media type with the encoded samples that belong
 * to it. Input is a raw stream cut into chunks, an RCV file split into frames, or the video track
 * of a container. A file that cannot be split or demuxed gives a default Clip, so callers have to
 * check for that.
 */
#include "tests/filters/videodecoder/clips.h"

#include <cstring>

#include "tests/filters/videodecoder/elementary.h"
#include "tests/dshow/demuxsource.h"

namespace marvask_test {

CMediaType video_type(const GUID& subtype, LONG width, LONG height, const std::vector<BYTE>& extra,
                      REFERENCE_TIME avgTimePerFrame) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // Header and codec data must lie in one contiguous block, with the extra bytes directly behind
  // the header.
  std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + extra.size());
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.bmiHeader.biSize = sizeof vih.bmiHeader;
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  memcpy(block.data(), &vih, sizeof vih);
  if (!extra.empty()) memcpy(block.data() + sizeof vih, extra.data(), extra.size());
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

Clip raw_clip(const std::string& path, const GUID& subtype, size_t chunk) {
  Clip c;
  c.type = video_type(subtype, 176, 144);
  c.samples = split_pieces(dstest::read_file(path), chunk);
  c.timed = false;
  return c;
}

Clip rcv_clip(const std::string& path) {
  Clip c;
  RcvFile rcv;
  if (!split_rcv(dstest::read_file(path), &rcv)) return c;
  c.type = video_type(fourcc_guid("WMV3"), static_cast<LONG>(rcv.width), static_cast<LONG>(rcv.height), rcv.structC);
  c.samples = std::move(rcv.frames);
  return c;
}

Clip demux_clip(const std::string& path) {
  Clip c;
  dstest::DemuxTrack track;
  if (!dstest::demux_video_track(path, &track)) return c;
  c.type = dstest::video_media_type(track);
  if (!track.codecData.empty()) {
    // The codec data follows the VIDEOINFOHEADER, as a splitter passes it.
    VIDEOINFOHEADER vih;
    // Copied out first, because assigning the new type below replaces the format block it is read
    // from.
    memcpy(&vih, c.type.pbFormat, sizeof vih);
    c.type = video_type(c.type.subtype, vih.bmiHeader.biWidth, vih.bmiHeader.biHeight, track.codecData);
  }
  c.samples = std::move(track.samples);
  return c;
}

GUID fourcc_guid(const char* four) {
  // The first character goes into the lowest byte: "WMV3" becomes 0x33564D57.
  uint32_t v = static_cast<uint8_t>(four[0]) | static_cast<uint8_t>(four[1]) << 8 |
               static_cast<uint8_t>(four[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(four[3])) << 24;
  return {v, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace marvask_test
