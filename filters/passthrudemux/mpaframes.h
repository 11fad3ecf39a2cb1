// The frames of an MPEG audio file: where each starts in the file and in
// play time, counted frame by frame as the engine reads the file, and the
// table an encoder wrote into the first frame (Xing, "Info", VBRI). From
// them the file's play time and the frame a seek starts at: exact where the
// frames were counted (a file whose parts differ in rate or channels, MP3s
// joined by cat, counts as it plays) or the table gives the count, and an
// estimate from the table's points or the bytes' proportion elsewhere.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "formats/mpegaudio.h"
#include "platform/wince/wince.h"

struct IAsyncReader;

class CMpegAudioFrameIndex {
 public:
  CMpegAudioFrameIndex(LONGLONG dataStart, LONGLONG fileSize) : m_dataStart(dataStart), m_fileSize(fileSize) {}

  // Reads the first frame's table. It is kept when it holds the frame
  // count and, where it gives its bytes, no frame or ID3 tag follows them
  // (a table of the first of several files joined describes that one only).
  void LoadTable(IAsyncReader* reader);
  // A block the engine read from `position` (on the engine's thread): the
  // frames in it that follow those counted so far are counted.
  void Read(LONGLONG position, const BYTE* data, LONG length);
  // The play time in 100 ns units: the table's count, else the frames
  // counted and the bytes unread at the last frame's rate; -1 while
  // neither is known. Any thread.
  LONGLONG Duration() const { return m_duration.load(std::memory_order_relaxed); }
  // The frame a run that starts at `time` reads from (its first byte) and
  // its time: the counted frame that holds `time` (frames are counted
  // ahead up to kCountAhead bytes for it), else the table's estimate, else
  // the bytes' proportion from the last frame counted.
  void Locate(IAsyncReader* reader, LONGLONG time, LONGLONG* byte, LONGLONG* landed);

  // The bytes a seek reads ahead to count frames to the time asked.
  static constexpr LONGLONG kCountAhead = 4 << 20;

 private:
  struct Frame {
    LONGLONG byte;
    LONGLONG time;  // 100 ns from the first frame
  };
  // Counts the frames of a block from m_next (the lock held).
  void Count(LONGLONG position, const BYTE* data, LONG length);
  // Reads and counts blocks from m_next up to `limit`, or until the frames
  // counted pass `time` (-1: no time), letting the lock go while reading.
  void CountAhead(IAsyncReader* reader, std::unique_lock<std::mutex>& hold, LONGLONG limit, LONGLONG time);
  void UpdateDuration();
  // The byte of `time` by the table's points or by the bytes' proportion
  // after the frames counted (the lock held); false when neither can say.
  bool Estimate(LONGLONG time, double* byte) const;
  // The time of `byte` by the same line.
  LONGLONG EstimatedTime(LONGLONG byte) const;
  // The first frame at or after `byte` that the next frame follows.
  LONGLONG Sync(IAsyncReader* reader, LONGLONG byte) const;

  const LONGLONG m_dataStart, m_fileSize;
  mutable std::mutex m_lock;
  std::vector<Frame> m_frames;  // every frame counted, in order
  LONGLONG m_next = -1;         // the next frame header's offset (-1: m_dataStart)
  double m_seconds = 0;         // the frames counted
  double m_byteRate = 0;        // the last frame's bytes a second
  // The first frame's table and format, when kept.
  formats::MpegAudioVbrHeader m_table;
  double m_frameSeconds = 0;  // the first frame's play time
  // The table's points from the first frame, up to its last frame and byte
  // (empty without a usable table).
  std::vector<formats::MpegAudioVbrPoint> m_toc;
  std::atomic<LONGLONG> m_duration{-1};
};
