// Where an elementary stream carried in PES packets ends: its last time
// stamp plus what the access units from that stamp on last. A file's
// duration is the span its streams play, so the last stamp alone falls a
// picture short (40 ms at 25 a second), and an audio packet that holds
// several frames falls short by all but the first.
//
// A demultiplexer hands it the followed stream's PES payloads from near the
// end of the file, in file order, stamps already counted past the 33-bit
// wrap; End() then says where the last access unit ends. One stamp that
// leaps far from the stream's (a packet that lies) is not believed: a leap
// ends the stream only once a later stamp goes on from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace formats {

enum class EsEndKind {
  kMpegAudio,  // MPEG-1/2 audio, layers I to III
  kAdts,       // AAC in ADTS frames
  kAc3,
  kMpegVideo,  // MPEG-1/2 video: pictures without a stamp of their own are counted
  kVideo,      // other video (H.264, MPEG-4): each stamp starts a picture
  kOther,      // nothing known of its units: the last stamp ends it
};

class EsEnd {
 public:
  explicit EsEnd(EsEndKind kind) : m_kind(kind) {}
  // One piece of a PES packet's payload: `start` when a PES packet begins
  // with it, `pts` (90 kHz, unwrapped) its stamp or -1, or kForeign for a
  // packet of an earlier time base (recordings joined where the clock went
  // back): its data, up to the next stamp, says nothing of the end.
  static constexpr int64_t kForeign = -2;
  void Add(const uint8_t* payload, size_t n, bool start, int64_t pts);
  // The end of the last access unit (90 kHz); -1 when no stamp was met.
  int64_t End() const;
  // The picture duration (90 kHz) when the caller knows it from the
  // stream's header; otherwise the smallest step between stamps tells.
  void SetFrameTicks(int64_t ticks) { m_frameTicks = ticks; }

 private:
  int64_t AudioEnd() const;
  int64_t VideoEnd() const;
  EsEndKind m_kind;
  int64_t m_lastPts = -1;         // the latest stamp in file order (audio), the largest (video)
  std::vector<uint8_t> m_tail;    // audio: the payload from the last stamped packet on
  std::vector<int64_t> m_stamps;  // video: every stamp met, for the picture duration
  int64_t m_frameTicks = 0;       // the caller's
  int64_t m_headerTicks = 0;      // MPEG video: of the first sequence header met
  // MPEG video: the pictures after the largest stamp's, each one picture
  // later than the one before in display order unless their temporal
  // references say otherwise.
  std::vector<uint8_t> m_pictureTail;
  bool m_skipping = false;  // in data of an earlier time base, or of a leap
  int64_t m_leapPts = -1;   // a stamp far ahead of the last, not yet confirmed
};

// The picture duration (90 kHz) of an MPEG-1/2 frame_rate_code; 0 for a
// reserved code.
int64_t mpeg_video_frame_ticks(uint32_t rate_code);

}  // namespace formats
