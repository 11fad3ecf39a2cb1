#include "formats/esend.h"

#include <algorithm>

#include "formats/ac3.h"
#include "formats/adts.h"
#include "formats/mpegaudio.h"

namespace formats {

namespace {

constexpr int64_t kTicksPerSecond = 90000;
// More than a tail scan reads: a stream gone wild is not kept whole.
constexpr size_t kTailLimit = 4 << 20;
// A stream's stamps come at most 0.7 s apart: a step of more than 10 s is
// a leap that a later stamp must confirm.
constexpr int64_t kLeapTicks = 10 * kTicksPerSecond;

// One audio frame at p: its length and samples; false when no valid header
// of the kind starts there or it does not fit in the n bytes.
bool AudioFrame(EsEndKind kind, const uint8_t* p, size_t n, size_t* bytes, int* samples, int* rate) {
  if (kind == EsEndKind::kMpegAudio) {
    MpegAudioHeader h;
    if (n < 4 || !mpeg_audio_parse(mpeg_audio_word(p), &h) || h.frame_bytes <= 0) return false;
    *bytes = static_cast<size_t>(h.frame_bytes);
    *samples = mpeg_audio_frame_samples(h);
    *rate = h.sample_rate;
  } else if (kind == EsEndKind::kAdts) {
    AdtsHeader h;
    if (n < kAdtsHeaderBytes || !adts_parse(p, n, &h) || h.frame_length < static_cast<int>(kAdtsHeaderBytes))
      return false;
    *bytes = static_cast<size_t>(h.frame_length);
    *samples = 1024 * (h.raw_blocks + 1);
    *rate = adts_sample_rate(h.sampling_index);
  } else if (kind == EsEndKind::kAc3) {
    Ac3Header h;
    if (n < kAc3HeaderBytes || !ac3_parse(p, n, &h) || h.frame_bytes <= 0) return false;
    *bytes = static_cast<size_t>(h.frame_bytes);
    *samples = 1536;
    *rate = h.sample_rate;
  } else {
    return false;
  }
  return *rate > 0 && *bytes <= n;
}

// The first picture start code (00 00 01 00) at or after `at`; n when none.
size_t NextStartCode(const std::vector<uint8_t>& d, size_t at, uint8_t* code) {
  for (; at + 4 <= d.size(); at++) {
    if (d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1) {
      *code = d[at + 3];
      return at;
    }
  }
  return d.size();
}

}  // namespace

int64_t mpeg_video_frame_ticks(uint32_t rate_code) {
  // 90 kHz ticks of one picture at 23.976, 24, 25, 29.97, 30, 50, 59.94, 60.
  static const int64_t kTicks[9] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
  return rate_code < 9 ? kTicks[rate_code] : 0;
}

void EsEnd::Add(const uint8_t* payload, size_t n, bool start, int64_t pts) {
  const bool audio = m_kind == EsEndKind::kMpegAudio || m_kind == EsEndKind::kAdts || m_kind == EsEndKind::kAc3;
  if (start && pts == kForeign) {
    m_skipping = true;
    return;
  }
  if (start && pts >= 0) {
    // A stamp far ahead of the stream's (a lying one, or one that was
    // below the start and so read as past the wrap) ends nothing until a
    // later stamp goes on from it (a join of two recordings does).
    if (m_lastPts >= 0 && pts > m_lastPts + kLeapTicks) {
      const bool confirmed = m_leapPts >= 0 && pts >= m_leapPts && pts <= m_leapPts + kLeapTicks;
      if (!confirmed) {
        m_leapPts = pts;
        m_skipping = true;
        return;
      }
      if (!audio && m_kind != EsEndKind::kOther) m_stamps.push_back(m_leapPts);
      m_lastPts = m_leapPts;
    }
    m_leapPts = -1;
    if (audio || m_kind == EsEndKind::kOther) {
      // In file order: a stamp below the last is of an earlier time base
      // too.
      m_skipping = m_lastPts >= 0 && pts < m_lastPts;
      if (!m_skipping) {
        m_lastPts = pts;
        m_tail.clear();
      }
    } else {
      // Pictures come in decoding order: the largest stamp ends them.
      m_skipping = false;
      m_stamps.push_back(pts);
      if (pts >= m_lastPts) {
        m_lastPts = pts;
        m_pictureTail.clear();
      }
    }
  }
  if (m_skipping || m_lastPts < 0 || !payload || n == 0) return;
  if (m_kind == EsEndKind::kVideo || m_kind == EsEndKind::kOther) return;
  if (m_kind == EsEndKind::kMpegVideo && m_headerTicks <= 0) {
    // A sequence header names the picture rate (a packet may hold several
    // pictures and one stamp, so the steps between stamps do not tell it).
    for (size_t at = 0; at + 8 <= n; at++)
      if (payload[at] == 0 && payload[at + 1] == 0 && payload[at + 2] == 1 && payload[at + 3] == 0xB3) {
        m_headerTicks = mpeg_video_frame_ticks(payload[at + 7] & 0x0F);
        break;
      }
  }
  std::vector<uint8_t>& tail = audio ? m_tail : m_pictureTail;
  if (tail.size() + n <= kTailLimit) tail.insert(tail.end(), payload, payload + n);
}

int64_t EsEnd::AudioEnd() const {
  // The frames walked from the first header that a second one follows (or
  // that ends the data), each whole one counted.
  const size_t n = m_tail.size();
  const uint8_t* d = m_tail.data();
  size_t at = 0;
  for (; at < n; at++) {
    size_t bytes;
    int samples, rate;
    if (!AudioFrame(m_kind, d + at, n - at, &bytes, &samples, &rate)) continue;
    size_t b2;
    int s2, r2;
    if (at + bytes == n || AudioFrame(m_kind, d + at + bytes, n - at - bytes, &b2, &s2, &r2)) break;
  }
  int64_t ticks = 0;
  while (at < n) {
    size_t bytes;
    int samples, rate;
    if (!AudioFrame(m_kind, d + at, n - at, &bytes, &samples, &rate)) break;
    ticks += static_cast<int64_t>(samples) * kTicksPerSecond / rate;
    at += bytes;
  }
  return m_lastPts + ticks;
}

int64_t EsEnd::VideoEnd() const {
  uint8_t code = 0;
  int64_t frame = m_frameTicks > 0 ? m_frameTicks : m_headerTicks;
  if (frame <= 0) {
    // The smallest step between stamps, of a second at most: one picture
    // (or one field where each field has its own).
    std::vector<int64_t> s = m_stamps;
    std::sort(s.begin(), s.end());
    for (size_t i = 1; i < s.size(); i++) {
      const int64_t step = s[i] - s[i - 1];
      if (step > 0 && step <= kTicksPerSecond && (frame <= 0 || step < frame)) frame = step;
    }
  }
  if (frame <= 0) return m_lastPts;
  int64_t end = m_lastPts + frame;
  if (m_kind != EsEndKind::kMpegVideo) return end;
  // The pictures from the largest stamp's on: the first is the stamped one;
  // each later one lies as far from it in display order as its temporal
  // reference says (a new group of pictures counts on from the end so far).
  int64_t base = m_lastPts;
  int baseReference = -1;
  bool first = true;
  for (size_t at = NextStartCode(m_pictureTail, 0, &code); at < m_pictureTail.size();
       at = NextStartCode(m_pictureTail, at + 3, &code)) {
    if (code == 0xB8 && !first) {
      base = end;
      baseReference = 0;
      continue;
    }
    if (code != 0x00 || at + 6 > m_pictureTail.size()) continue;
    const int reference = m_pictureTail[at + 4] << 2 | m_pictureTail[at + 5] >> 6;
    if (first) {
      baseReference = reference;
      first = false;
      continue;
    }
    const int64_t t = base + (reference - baseReference) * frame;
    end = std::max(end, t + frame);
  }
  return end;
}

int64_t EsEnd::End() const {
  if (m_lastPts < 0) return -1;
  switch (m_kind) {
    case EsEndKind::kMpegAudio:
    case EsEndKind::kAdts:
    case EsEndKind::kAc3: return AudioEnd();
    case EsEndKind::kMpegVideo:
    case EsEndKind::kVideo: return VideoEnd();
    case EsEndKind::kOther: break;
  }
  return m_lastPts;
}

}  // namespace formats
