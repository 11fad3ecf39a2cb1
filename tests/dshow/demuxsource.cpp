/*
 * Turns a container file into video payloads and plays them through one source pin.
 * demux_video_track picks a demultiplexer by probing the head of the file, has it index the file
 * by path, then cuts the samples out of its own in-memory copy. The caller moves or copies the
 * resulting DemuxTrack into a DemuxSource, which fixes its media type and buffer size at
 * construction. DeliverAll then pushes on the calling thread.
 */
#include "tests/dshow/demuxsource.h"

#include <algorithm>
#include <mutex>

#include "tests/demux/harness.h"

namespace dstest {

namespace {

// The demultiplexer framework keeps its state in statics: one indexing run
// at a time.
std::mutex g_demuxLock;

// The first record in table order to score above 75 wins, even if a later one would score higher.
const demux_t* indexing_demuxer(const std::vector<uint8_t>& file) {
  static const demux_t* const kRecords[] = {&demux_avi, &demux_asf, &demux_mp4, &demux_mkv};
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(file.size(), 256 * 1024));
  for (const demux_t* r : kRecords)
    if (r->probe && r->probe(file.data(), length) > 75) return r;
  return nullptr;
}

}  // namespace

bool demux_video_track(const std::string& path, DemuxTrack* out) {
  std::vector<uint8_t> file = read_file(path);
  if (file.empty()) return false;
  const demux_t* rec = indexing_demuxer(file);
  if (!rec) return false;
  demux_result_t result;
  {
    std::lock_guard<std::mutex> lock(g_demuxLock);
    result = run_demux(*rec, path);
  }
  for (const track_info_t& t : result.tracks) {
    if (t.format.width == 0 || t.format.height == 0 || t.samples.empty()) continue;  // not a video track
    out->demuxer = rec->name;
    out->fourcc = t.format.fourcc;
    out->width = t.format.width;
    out->height = t.format.height;
    out->codecData.assign(t.codecData.begin(), t.codecData.end());
    out->samples.clear();
    for (const sample_info_t& s : t.samples) {
      std::vector<BYTE> payload;
      for (const range_t& r : s.pieces) {
        // Subtracting instead of adding keeps a huge size from wrapping: in a 1000-byte file,
        // position 900 with size 200 fails as 200 > 100. By then out is partly filled, so its
        // content counts only on true.
        if (r.position > file.size() || r.size > file.size() - r.position) return false;
        payload.insert(payload.end(), file.begin() + r.position, file.begin() + r.position + r.size);
      }
      out->samples.push_back(std::move(payload));
    }
    return true;
  }
  return false;
}

CMediaType video_media_type(const DemuxTrack& track) {
  // The FOURCC as it is stored in a file: first character in the lowest byte.
  uint32_t stored = ((track.fourcc & 0xFF) << 24) | ((track.fourcc & 0xFF00) << 8) | ((track.fourcc >> 8) & 0xFF00) |
                    (track.fourcc >> 24);
  // For "mp1v", 0x6D703176 becomes 0x7631706D.
  GUID subtype = {stored, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 40 * MILLISECONDS;
  vih.bmiHeader.biSize = sizeof vih.bmiHeader;
  vih.bmiHeader.biWidth = static_cast<LONG>(track.width);
  vih.bmiHeader.biHeight = static_cast<LONG>(track.height);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biCompression = stored;
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  mt.SetTemporalCompression(TRUE);
  mt.SetVariableSize();
  return mt;
}

// The base is initialised before m_track, so video_media_type reads track before the move empties
// it.
DemuxSource::DemuxSource(DemuxTrack track)
    : PushSource(std::vector<CMediaType>{video_media_type(track)}), m_track(std::move(track)) {
  // Starting at 1 avoids a zero-byte buffer when every payload is empty.
  size_t largest = 1;
  for (const auto& s : m_track.samples) largest = std::max(largest, s.size());
  m_bufferSize = static_cast<LONG>(largest);
}

HRESULT DemuxSource::DeliverAll() {
  REFERENCE_TIME t = 0;
  for (size_t n = 0; n < m_track.samples.size(); n++, t += 40 * MILLISECONDS) {
    HRESULT hr = Push(m_track.samples[n], t, t + 40 * MILLISECONDS, n == 0);
    // S_FALSE stops delivery too, and no end of stream follows.
    if (hr != S_OK) return hr;
  }
  return Pin()->DeliverEndOfStream();
}

}  // namespace dstest
