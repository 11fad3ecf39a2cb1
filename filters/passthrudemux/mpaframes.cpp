#include "filters/passthrudemux/mpaframes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "dshow/strmif.h"
#include "filters/passthrudemux/bytes.h"
#include "formats/adts.h"

namespace {

enum : LONG { kBlock = 1 << 16 };

bool header_at(const BYTE* p, formats::MpegAudioHeader* h) {
  return formats::mpeg_audio_parse(formats::mpeg_audio_word(p), h) && h->frame_bytes > 0 && h->sample_rate > 0;
}

LONGLONG units(double seconds) { return std::llround(seconds * 1e7); }

// Reads `want` bytes at `at`: the count read, 0 when the read fails or
// comes short (the caller never asks past the file's end).
LONG read_at(IAsyncReader* reader, LONGLONG at, LONG want, BYTE* out) {
  if (!reader || want <= 0) return 0;
  return reader->SyncRead(at, want, out) == S_OK ? want : 0;
}

// The bytes of the tag that starts at p (`left` bytes of the block from
// it): ID3v2 by its size, ID3v1, an APE tag from its header; 0 when none
// starts there. A tag's picture would otherwise be searched for frames.
LONGLONG tag_bytes(const BYTE* p, LONGLONG left) {
  if (left >= 10 && memcmp(p, "ID3", 3) == 0 && p[3] < 0xFF && p[4] < 0xFF && ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0)
    return 10 + synchsafe(p + 6) + ((p[5] & 0x10) ? 10 : 0);
  if (left >= 128 && memcmp(p, "TAG", 3) == 0) return 128;
  if (left >= 32 && memcmp(p, "APETAGEX", 8) == 0) {
    const uint32_t size = le32(p + 12), flags = le32(p + 20);
    // A header: the items and footer follow; a footer ends the tag.
    return (flags & (1u << 29)) ? 32 + static_cast<LONGLONG>(size) : 32;
  }
  return 0;
}

}  // namespace

bool CAudioFrameIndex::HeaderAt(const BYTE* p, Header* out) const {
  if (m_kind == Kind::kAdts) {
    formats::AdtsHeader h{};
    if (!formats::adts_sync(p) || !formats::adts_parse(p, kPeek, &h)) return false;
    const int rate = formats::adts_sample_rate(h.sampling_index);
    if (h.frame_length <= static_cast<int>(formats::kAdtsHeaderBytes) || rate <= 0) return false;
    *out = {h.frame_length, 1024 * (h.raw_blocks + 1), rate};
    return true;
  }
  formats::MpegAudioHeader h{};
  if (!header_at(p, &h)) return false;
  *out = {h.frame_bytes, formats::mpeg_audio_frame_samples(h), h.sample_rate};
  return true;
}

void CAudioFrameIndex::Load(IAsyncReader* reader) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_next < 0) m_next = m_dataStart;
  const LONGLONG dataBytes = m_fileSize - m_dataStart;
  const LONG want = static_cast<LONG>(std::min<LONGLONG>(4096, dataBytes));
  std::unique_ptr<BYTE[]> frame(new BYTE[std::max<LONG>(want, 4)]);
  formats::MpegAudioHeader h{};
  formats::MpegAudioVbrHeader table;
  bool keep = m_kind == Kind::kMpegAudio && want >= 4 && read_at(reader, m_dataStart, want, frame.get()) == want &&
              header_at(frame.get(), &h) && formats::mpeg_audio_vbr_parse(frame.get(), want, &table) &&
              table.frames > 0 && static_cast<LONGLONG>(table.bytes) <= dataBytes;
  if (keep) {
    // Frames of a size this format has: between the lowest bit rate's and
    // the highest's, padded.
    const double average = static_cast<double>(table.bytes ? table.bytes : dataBytes) / (table.frames + 1.0);
    const int least =
        formats::mpeg_audio_frame_bytes(h.layer, h.lsf, formats::mpeg_audio_kbps(h.lsf, h.layer, 1), h.sample_rate, 0);
    const int most =
        formats::mpeg_audio_frame_bytes(h.layer, h.lsf, formats::mpeg_audio_kbps(h.lsf, h.layer, 14), h.sample_rate, 1);
    keep = average >= least - 1 && average <= most + 1;
  }
  const LONGLONG end = m_dataStart + (keep && table.bytes > 0 ? table.bytes : dataBytes);
  BYTE word[10];
  formats::MpegAudioHeader next{};
  // Another stream's frames, or the ID3 tag a joined file starts with: the
  // table says nothing of them.
  if (keep && end + kPeek <= m_fileSize && read_at(reader, end, kPeek, word) == kPeek &&
      (header_at(word, &next) || memcmp(word, "ID3", 3) == 0))
    keep = false;
  if (keep) {
    m_frameSeconds = static_cast<double>(formats::mpeg_audio_frame_samples(h)) / h.sample_rate;
    // The table counts the frames after its own, which plays too.
    m_tableFrames = table.frames + 1LL;
    m_tableEnd = end;
    UpdateDuration();
    return;
  }
  CountAhead(reader, hold, -1);
}

void CAudioFrameIndex::UpdateDuration() {
  double seconds = -1;
  if (AllCounted() && !m_frames.empty()) seconds = m_seconds;
  else if (m_tableFrames > 0) seconds = static_cast<double>(m_tableFrames) * m_frameSeconds;
  else if (m_seconds > 0 && m_next > m_frames.front().byte)
    seconds = m_seconds * static_cast<double>(m_fileSize - m_frames.front().byte) /
              static_cast<double>(m_next - m_frames.front().byte);
  if (seconds >= 0) m_duration.store(units(seconds), std::memory_order_relaxed);
}

void CAudioFrameIndex::CheckTable() {
  if (m_tableFrames <= 0) return;
  const LONGLONG counted = m_counted;
  // More frames than it says, or as many bytes with another count.
  if (counted > m_tableFrames + 1 || (m_next >= m_tableEnd && std::llabs(counted - m_tableFrames) > 1))
    m_tableFrames = 0;
}

void CAudioFrameIndex::Read(LONGLONG position, const BYTE* data, LONG length) {
  std::lock_guard<std::mutex> hold(m_lock);
  Count(position, data, length);
}

int CAudioFrameIndex::Confirmed(const BYTE* p, LONGLONG at, LONGLONG left, int frameBytes) const {
  if (at + frameBytes + kPeek > m_fileSize) return 1;  // the last frame
  if (frameBytes + kPeek > left) return -1;
  Header h{};
  return HeaderAt(p + frameBytes, &h) ? 1 : 0;
}

void CAudioFrameIndex::Count(LONGLONG position, const BYTE* data, LONG length) {
  if (m_next < 0) m_next = m_dataStart;
  const LONGLONG end = position + length;
  // Only a block that holds the next frame's header goes on with the count.
  if (m_next < position || m_next >= end) return;
  while (m_next + kPeek <= end && m_next + kPeek <= m_fileSize) {
    const BYTE* p = data + (m_next - position);
    Header h{};
    // After a frame a header is taken as it is; anywhere else (the first,
    // behind a tag or damage) only where the next frame follows it.
    const int confirmed = HeaderAt(p, &h) ? (m_synced ? 1 : Confirmed(p, m_next, end - m_next, h.bytes)) : 0;
    if (confirmed < 0) break;  // the next block decides
    if (confirmed > 0) {
      if (m_counted++ % m_stride == 0) m_frames.push_back({m_next, units(m_seconds)});
      if (m_frames.size() >= kMostFrames) {
        // A file of millions of tiny frames: every other one is kept, and
        // a seek lands that much earlier (at the kept frame's time).
        for (size_t i = 0; 2 * i < m_frames.size(); i++) m_frames[i] = m_frames[2 * i];
        m_frames.resize((m_frames.size() + 1) / 2);
        m_stride *= 2;
      }
      m_seconds += static_cast<double>(h.samples) / h.rate;
      m_next += h.bytes;
      m_synced = true;
      continue;
    }
    m_synced = false;
    const LONGLONG tag = tag_bytes(p, end - m_next);
    if (tag > 0) {
      m_next += tag;
      continue;
    }
    // Not a frame (damage): the next header the frame after confirms, else
    // the block's last bytes, where the next block goes on.
    LONGLONG at = m_next + 1;
    int found = 0;
    for (; at + kPeek <= end; at++) {
      const BYTE* q = data + (at - position);
      if (!HeaderAt(q, &h) && tag_bytes(q, end - at) == 0) continue;
      found = tag_bytes(q, end - at) > 0 ? 1 : Confirmed(q, at, end - at, h.bytes);
      if (found != 0) break;
    }
    m_next = found != 0 ? at : std::max(m_next + 1, end - (kPeek - 1));
    if (found < 0) break;
  }
  CheckTable();
  UpdateDuration();
}

void CAudioFrameIndex::CountAhead(IAsyncReader* reader, std::unique_lock<std::mutex>& hold, LONGLONG time) {
  std::unique_ptr<BYTE[]> block;
  while ((time < 0 || units(m_seconds) <= time) && !AllCounted()) {
    const LONGLONG at = m_next;
    const LONG want = static_cast<LONG>(std::min<LONGLONG>(kBlock, m_fileSize - at));
    if (!block) block.reset(new BYTE[kBlock]);
    hold.unlock();
    const LONG got = read_at(reader, at, want, block.get());
    hold.lock();
    if (got <= 0) break;
    if (m_next != at) continue;  // the engine counted meanwhile
    Count(at, block.get(), got);
    if (m_next == at) break;  // nothing counted: no way forward
  }
  UpdateDuration();
}

void CAudioFrameIndex::Locate(IAsyncReader* reader, LONGLONG time, LONGLONG* byte, LONGLONG* landed) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_next < 0) m_next = m_dataStart;
  CountAhead(reader, hold, time);
  if (m_frames.empty()) {
    *byte = m_dataStart;
    *landed = 0;
    return;
  }
  auto it =
      std::upper_bound(m_frames.begin(), m_frames.end(), time, [](LONGLONG t, const Frame& f) { return t < f.time; });
  if (it != m_frames.begin()) --it;
  *byte = it->byte;
  *landed = it->time;
}
