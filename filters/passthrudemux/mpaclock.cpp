/*
 * Walks from one MPEG audio header to the next by frame length, adding up play time block by
 * block. Blocks must follow one another: a jump stops the count and leaves the last published time
 * standing until a read from the start. Only that time is atomic.
 */
#include "filters/passthrudemux/mpaclock.h"

#include <algorithm>

#include "dshow/strmif.h"
#include "formats/mpegaudio.h"

namespace {

int samples_per_frame(const formats::MpegAudioHeader& h) {
  return h.layer == 1 ? 384 : h.layer == 3 && h.lsf ? 576 : 1152;
}

// A zero frame length would stall the walk, and a zero rate would be divided by.
bool header_at(const BYTE* p, formats::MpegAudioHeader* h) {
  return formats::mpeg_audio_parse(formats::mpeg_audio_word(p), h) && h->frame_bytes > 0 && h->sample_rate > 0;
}

}  // namespace

void CMpegAudioClock::Read(IAsyncReader* reader, LONGLONG position, const BYTE* data, LONG length) {
  if (position <= m_dataStart) {
    m_counting = true;
    m_next = m_dataStart;
    m_seconds = 0;
    m_byteRate = 0;
  } else if (position != m_readEnd) {
    m_counting = false;  // after a seek the frames before it are not known
  }
  const LONGLONG end = position + length;
  m_readEnd = end;
  if (!m_counting) return;
  while (m_next < end && m_next + 4 <= m_fileSize) {
    BYTE word[4];
    const BYTE* p = data + (m_next - position);
    if (m_next < position || m_next + 4 > end) {  // a header across the block's edges
      if (!reader || reader->SyncRead(m_next, 4, word) != S_OK) break;
      p = word;
    }
    formats::MpegAudioHeader h{};
    if (header_at(p, &h)) {
      const int samples = samples_per_frame(h);
      m_seconds += static_cast<double>(samples) / h.sample_rate;
      // For example, 417 bytes holding 1152 samples at 44100 Hz give about 15963 bytes a second.
      m_byteRate = static_cast<double>(h.frame_bytes) * h.sample_rate / samples;
      m_next += h.frame_bytes;
      continue;
    }
    // Not a frame (a tag, damage): the next header in the block.
    LONGLONG at = std::max(m_next + 1, position);
    while (at + 4 <= end && !header_at(data + (at - position), &h)) at++;
    // With none found, the last three bytes stay pending: a header may start there and end in the
    // next block.
    m_next = at + 4 <= end ? at : std::max(m_next + 1, end - 3);
    if (at + 4 > end) break;
  }
  if (m_byteRate <= 0) return;
  // A frame running past the block is already in m_seconds, so its remaining bytes are not unread.
  const LONGLONG unread = std::max<LONGLONG>(m_fileSize - std::max(m_next, end), 0);
  const double seconds = m_seconds + static_cast<double>(unread) / m_byteRate;
  m_duration.store(static_cast<LONGLONG>(seconds * 1e7 + 0.5), std::memory_order_relaxed);
}
