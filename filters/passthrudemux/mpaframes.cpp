#include "filters/passthrudemux/mpaframes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "dshow/strmif.h"

namespace {

bool header_at(const BYTE* p, formats::MpegAudioHeader* h) {
  return formats::mpeg_audio_parse(formats::mpeg_audio_word(p), h) && h->frame_bytes > 0 && h->sample_rate > 0;
}

LONGLONG units(double seconds) { return std::llround(seconds * 1e7); }

// Reads up to `want` bytes at `at`; the count read.
LONG read_at(IAsyncReader* reader, LONGLONG at, LONG want, BYTE* out) {
  if (!reader || want <= 0) return 0;
  const HRESULT hr = reader->SyncRead(at, want, out);
  return hr == S_OK || hr == S_FALSE ? want : 0;
}

}  // namespace

void CMpegAudioFrameIndex::LoadTable(IAsyncReader* reader) {
  const LONG want = static_cast<LONG>(std::min<LONGLONG>(4096, m_fileSize - m_dataStart));
  if (want < 4) return;
  std::unique_ptr<BYTE[]> frame(new BYTE[want]);
  if (read_at(reader, m_dataStart, want, frame.get()) != want) return;
  formats::MpegAudioHeader h{};
  formats::MpegAudioVbrHeader table;
  if (!header_at(frame.get(), &h) || !formats::mpeg_audio_vbr_parse(frame.get(), want, &table) || table.frames == 0)
    return;
  const LONGLONG end = m_dataStart + table.bytes;
  BYTE word[4];
  formats::MpegAudioHeader next{};
  // Another stream's frames, or the ID3 tag a joined file starts with: the
  // table says nothing of them, so the frames are counted now, as far as a
  // seek would count them (the whole of most joined files), and the play
  // time is theirs rather than an estimate from the first part's bit rate.
  if (table.bytes > 0 && end + 4 <= m_fileSize && read_at(reader, end, 4, word) == 4 &&
      (header_at(word, &next) || memcmp(word, "ID3", 3) == 0)) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_next < 0) m_next = m_dataStart;
    CountAhead(reader, hold, m_next + kCountAhead, -1);
    return;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_table = std::move(table);
  m_frameSeconds = static_cast<double>(formats::mpeg_audio_frame_samples(h)) / h.sample_rate;
  if (m_table.toc.size() >= 2 && m_table.bytes > 0) {
    // Its points count the frames after its own frame, which plays first.
    m_toc = m_table.toc;
    for (size_t i = 1; i < m_toc.size(); i++) m_toc[i].frame++;
    m_toc.push_back({m_table.frames + 1ull, m_table.bytes});
  }
  UpdateDuration();
}

void CMpegAudioFrameIndex::UpdateDuration() {
  double seconds = -1;
  // The table's count is of the frames after its own, which plays too.
  if (m_table.frames > 0) seconds = (m_table.frames + 1.0) * m_frameSeconds;
  else if (m_byteRate > 0)
    seconds = m_seconds + static_cast<double>(std::max<LONGLONG>(m_fileSize - m_next, 0)) / m_byteRate;
  if (seconds >= 0) m_duration.store(units(seconds), std::memory_order_relaxed);
}

void CMpegAudioFrameIndex::Read(LONGLONG position, const BYTE* data, LONG length) {
  std::lock_guard<std::mutex> hold(m_lock);
  Count(position, data, length);
}

void CMpegAudioFrameIndex::Count(LONGLONG position, const BYTE* data, LONG length) {
  if (m_next < 0) m_next = m_dataStart;
  const LONGLONG end = position + length;
  // Only a block that holds the next frame's header goes on with the count.
  if (m_next < position || m_next >= end) return;
  while (m_next + 4 <= end && m_next + 4 <= m_fileSize) {
    formats::MpegAudioHeader h{};
    if (header_at(data + (m_next - position), &h)) {
      const int samples = formats::mpeg_audio_frame_samples(h);
      m_frames.push_back({m_next, units(m_seconds)});
      m_seconds += static_cast<double>(samples) / h.sample_rate;
      m_byteRate = static_cast<double>(h.frame_bytes) * h.sample_rate / samples;
      m_next += h.frame_bytes;
      continue;
    }
    // Not a frame (a tag, damage): the next header in the block, else the
    // block's end (a header across it is lost with the damage).
    LONGLONG at = m_next + 1;
    while (at + 4 <= end && !header_at(data + (at - position), &h)) at++;
    m_next = at + 4 <= end ? at : end;
  }
  UpdateDuration();
}

LONGLONG CMpegAudioFrameIndex::Sync(IAsyncReader* reader, LONGLONG byte) const {
  enum { kWindow = 16384 };
  BYTE block[kWindow];
  const LONG got = read_at(reader, byte, static_cast<LONG>(std::min<LONGLONG>(kWindow, m_fileSize - byte)), block);
  for (LONG i = 0; i + 4 <= got; i++) {
    formats::MpegAudioHeader h{}, next{};
    if (!header_at(block + i, &h)) continue;
    const LONG after = i + h.frame_bytes;
    // Two in a row; the last frame of the file has no successor.
    if ((after + 4 <= got && header_at(block + after, &next)) || byte + after >= m_fileSize) return byte + i;
  }
  return byte;
}

namespace {

// Along a line through the points (x, y), the y of `x`; the last segment
// goes on past the last point, the first before the first.
template <typename X, typename Y>
double along(const std::vector<formats::MpegAudioVbrPoint>& points, X x, Y y, double at) {
  size_t i = 0;
  while (i + 2 < points.size() && x(points[i + 1]) <= at) i++;
  const double x0 = x(points[i]), x1 = x(points[i + 1]), y0 = y(points[i]), y1 = y(points[i + 1]);
  return y0 + std::clamp((at - x0) / std::max(x1 - x0, 1.0), 0.0, 1.0) * (y1 - y0);
}

double point_frame(const formats::MpegAudioVbrPoint& p) { return static_cast<double>(p.frame); }
double point_byte(const formats::MpegAudioVbrPoint& p) { return static_cast<double>(p.byte); }

}  // namespace

bool CMpegAudioFrameIndex::Estimate(LONGLONG time, double* byte) const {
  const double seconds = static_cast<double>(time) / 1e7;
  if (!m_toc.empty()) {
    // The first byte of the frame that holds the time.
    *byte =
        static_cast<double>(m_dataStart) + along(m_toc, point_frame, point_byte, std::floor(seconds / m_frameSeconds));
    return true;
  }
  // The bytes after the last frame counted, in proportion to the time left.
  const LONGLONG duration = Duration();
  const double from = static_cast<double>(m_frames.empty() ? m_dataStart : m_next), fromSeconds = m_seconds;
  const double left = static_cast<double>(duration) / 1e7 - fromSeconds;
  if (duration <= 0 || left <= 0) return false;
  *byte = from + std::clamp((seconds - fromSeconds) / left, 0.0, 1.0) * (static_cast<double>(m_fileSize) - from);
  return true;
}

LONGLONG CMpegAudioFrameIndex::EstimatedTime(LONGLONG byte) const {
  if (!m_toc.empty())
    return units(along(m_toc, point_byte, point_frame, static_cast<double>(byte - m_dataStart)) * m_frameSeconds);
  const LONGLONG duration = Duration();
  const LONGLONG from = m_frames.empty() ? m_dataStart : m_next;
  if (m_fileSize <= from || duration <= 0) return units(m_seconds);
  const double share = std::clamp(static_cast<double>(byte - from) / static_cast<double>(m_fileSize - from), 0.0, 1.0);
  return units(m_seconds + share * (static_cast<double>(duration) / 1e7 - m_seconds));
}

void CMpegAudioFrameIndex::CountAhead(IAsyncReader* reader, std::unique_lock<std::mutex>& hold, LONGLONG limit,
                                      LONGLONG time) {
  std::unique_ptr<BYTE[]> block;
  while ((time < 0 || units(m_seconds) <= time) && m_next + 4 <= m_fileSize && m_next < limit) {
    const LONGLONG at = m_next;
    const LONG want = static_cast<LONG>(std::min<LONGLONG>(65536, m_fileSize - at));
    if (!block) block.reset(new BYTE[65536]);
    hold.unlock();
    const LONG got = read_at(reader, at, want, block.get());
    hold.lock();
    if (got <= 0) break;
    if (m_next != at) continue;  // the engine counted meanwhile
    Count(at, block.get(), got);
    if (m_next == at) break;  // nothing counted: no way forward
  }
}

void CMpegAudioFrameIndex::Locate(IAsyncReader* reader, LONGLONG time, LONGLONG* byte, LONGLONG* landed) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_next < 0) m_next = m_dataStart;
  // Frames are counted ahead to the time asked, a block at a time with the
  // lock let go while reading, when its byte lies within reach.
  double estimate = static_cast<double>(m_fileSize);
  const bool estimated = Estimate(time, &estimate);
  const LONGLONG limit = m_next + kCountAhead;
  if (!estimated || estimate < static_cast<double>(limit)) CountAhead(reader, hold, limit, time);
  const bool allCounted = m_next + 4 > m_fileSize;
  if (!m_frames.empty() && (time < units(m_seconds) || allCounted)) {
    auto it =
        std::upper_bound(m_frames.begin(), m_frames.end(), time, [](LONGLONG t, const Frame& f) { return t < f.time; });
    if (it != m_frames.begin()) --it;
    *byte = it->byte;
    *landed = it->time;
    return;
  }
  // An estimate: the first frame at or after the estimated byte, at that
  // frame's time on the same estimate.
  if (!Estimate(time, &estimate)) {
    *byte = m_frames.empty() ? m_dataStart : m_next;
    *landed = units(m_seconds);
    return;
  }
  const LONGLONG at = std::clamp(static_cast<LONGLONG>(estimate), m_dataStart, std::max(m_fileSize, m_dataStart));
  hold.unlock();
  const LONGLONG found = Sync(reader, at);
  hold.lock();
  *byte = found;
  *landed = EstimatedTime(found);
}
