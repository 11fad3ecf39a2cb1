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
  // Another stream's frames, or the ID3 tag a joined file starts with.
  if (table.bytes > 0 && end + 4 <= m_fileSize && read_at(reader, end, 4, word) == 4 &&
      (header_at(word, &next) || memcmp(word, "ID3", 3) == 0))
    return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_table = std::move(table);
  m_frameSeconds = static_cast<double>(formats::mpeg_audio_frame_samples(h)) / h.sample_rate;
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

void CMpegAudioFrameIndex::Locate(IAsyncReader* reader, LONGLONG time, LONGLONG* byte, LONGLONG* landed) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_next < 0) m_next = m_dataStart;
  // Count ahead to the time asked, a block at a time, the lock let go while
  // reading.
  const LONGLONG limit = m_next + kCountAhead;
  std::unique_ptr<BYTE[]> block;
  while (units(m_seconds) <= time && m_next + 4 <= m_fileSize && m_next < limit) {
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
  const bool allCounted = m_next + 4 > m_fileSize;
  if (!m_frames.empty() && (time < units(m_seconds) || allCounted)) {
    auto it =
        std::upper_bound(m_frames.begin(), m_frames.end(), time, [](LONGLONG t, const Frame& f) { return t < f.time; });
    if (it != m_frames.begin()) --it;
    *byte = it->byte;
    *landed = it->time;
    return;
  }
  const LONGLONG duration = Duration();
  if (m_table.toc.size() >= 2 && m_table.bytes > 0 && m_frameSeconds > 0) {
    // The table's points, from its frame, joined by straight lines up to
    // the stream's last frame and byte.
    std::vector<formats::MpegAudioVbrPoint> toc = m_table.toc;
    toc.push_back({m_table.frames + 1ull, m_table.bytes});
    const double frame = static_cast<double>(time) / 1e7 / m_frameSeconds;
    size_t i = 0;
    while (i + 2 < toc.size() && toc[i + 1].frame <= frame) i++;
    const double share =
        std::clamp((frame - toc[i].frame) / std::max<double>(toc[i + 1].frame - toc[i].frame, 1), 0.0, 1.0);
    const double at = toc[i].byte + share * (static_cast<double>(toc[i + 1].byte) - toc[i].byte);
    hold.unlock();
    const LONGLONG found = Sync(reader, m_dataStart + static_cast<LONGLONG>(at));
    // The frame found, placed on the same line.
    const double offset = static_cast<double>(found - m_dataStart);
    size_t k = 0;
    while (k + 2 < toc.size() && static_cast<double>(toc[k + 1].byte) <= offset) k++;
    const double part =
        std::clamp((offset - toc[k].byte) / std::max<double>(toc[k + 1].byte - toc[k].byte, 1), 0.0, 1.0);
    *byte = found;
    *landed = units((toc[k].frame + part * (static_cast<double>(toc[k + 1].frame) - toc[k].frame)) * m_frameSeconds);
    return;
  }
  // The bytes after the last frame counted, in proportion to the time
  // left.
  const LONGLONG from = m_frames.empty() ? m_dataStart : m_next;
  const LONGLONG fromTime = m_frames.empty() ? 0 : units(m_seconds);
  hold.unlock();
  if (duration <= fromTime || m_fileSize <= from) {
    *byte = from;
    *landed = fromTime;
    return;
  }
  const double share = std::clamp(static_cast<double>(time - fromTime) / (duration - fromTime), 0.0, 1.0);
  const LONGLONG found = Sync(reader, from + static_cast<LONGLONG>(share * (m_fileSize - from)));
  *byte = found;
  *landed =
      fromTime + static_cast<LONGLONG>(static_cast<double>(found - from) / (m_fileSize - from) * (duration - fromTime));
}
