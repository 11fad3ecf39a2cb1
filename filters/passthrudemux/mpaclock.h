// The play time of an MPEG audio file, counted frame by frame as the engine
// reads it: the frames read so far, and the bytes still unread at the byte
// rate of the last frame. A file whose parts differ in rate, channels or bit
// rate (MP3s joined by cat) is then announced as long as it plays, not at
// the first part's bit rate; once the whole file has been read the figure
// is exact.
#pragma once

#include <atomic>

#include "platform/wince/wince.h"

struct IAsyncReader;

class CMpegAudioClock {
 public:
  CMpegAudioClock(LONGLONG dataStart, LONGLONG fileSize) : m_dataStart(dataStart), m_fileSize(fileSize) {}

  // A block the engine read from `position` (on the engine's thread). A
  // header that runs past the block's end is read through `reader`. A block
  // that does not follow the last one (a seek) stops the count; a read from
  // the start begins it again.
  void Read(IAsyncReader* reader, LONGLONG position, const BYTE* data, LONG length);
  // The play time in 100 ns units, -1 while no frame has been counted. Any
  // thread.
  LONGLONG Duration() const { return m_duration.load(std::memory_order_relaxed); }

 private:
  const LONGLONG m_dataStart, m_fileSize;
  bool m_counting = false;
  LONGLONG m_readEnd = -1;  // where the next block must start
  LONGLONG m_next = 0;      // the next frame header's offset
  double m_seconds = 0;     // the frames counted
  double m_byteRate = 0;    // the last frame's bytes a second
  std::atomic<LONGLONG> m_duration{-1};
};
