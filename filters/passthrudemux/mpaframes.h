// The frames of an MPEG audio or ADTS AAC file: where each starts in the
// file and in play time, counted by their headers, and the table an MPEG
// audio encoder wrote into the first frame (Xing, "Info", VBRI). A seek lands on the counted frame
// that holds the time asked: frames are counted ahead to it, header by
// header, so that its time is the sound's whatever the bit rates, tags and
// joins before it. The play time is the table's count where the file bears
// the table out, else the count of every frame, made when the file is
// opened.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "formats/mpegaudio.h"
#include "platform/wince/wince.h"

struct IAsyncReader;

class CAudioFrameIndex {
 public:
  enum class Kind { kMpegAudio, kAdts };
  CAudioFrameIndex(Kind kind, LONGLONG dataStart, LONGLONG fileSize)
      : m_kind(kind), m_dataStart(dataStart), m_fileSize(fileSize) {}

  // Reads the first MPEG audio frame's table. It is kept when the file bears it out:
  // its bytes end within the file and no frame or ID3 tag follows them (a
  // table of the first of several files joined describes that one only),
  // and its count gives frames of a size the first frame's format has (a
  // count of 1 or a byte count past the file's end is not believed).
  // Without a kept table every frame of the file is counted now.
  void Load(IAsyncReader* reader);
  // A block the engine read from `position` (on the engine's thread): the
  // frames in it that follow those counted so far are counted.
  void Read(LONGLONG position, const BYTE* data, LONG length);
  // The play time in 100 ns units: every frame's once all are counted,
  // else the kept table's count, else the frames counted and the bytes
  // left at their average rate; -1 while nothing is known. Any thread.
  LONGLONG Duration() const { return m_duration.load(std::memory_order_relaxed); }
  // The frame a run that starts at `time` reads from (its first byte) and
  // its time: the counted frame that holds `time`, frames being counted
  // ahead to it; the last frame when the file ends before it.
  void Locate(IAsyncReader* reader, LONGLONG time, LONGLONG* byte, LONGLONG* landed);

 private:
  struct Frame {
    LONGLONG byte;
    LONGLONG time;  // 100 ns from the first frame
  };
  // What a frame header says: its bytes (header included) and play time.
  struct Header {
    int bytes, samples, rate;
  };
  // The header read from the bytes at p (kPeek of them): false where none is.
  bool HeaderAt(const BYTE* p, Header* h) const;
  // The bytes a header is read from.
  static constexpr LONGLONG kPeek = 7;
  // Counts the frames of a block from m_next (the lock held).
  void Count(LONGLONG position, const BYTE* data, LONG length);
  // Reads and counts blocks from m_next until the frames counted pass
  // `time` (-1: to the file's end), letting the lock go while reading.
  void CountAhead(IAsyncReader* reader, std::unique_lock<std::mutex>& hold, LONGLONG time);
  // Whether the frame at p (`left` bytes of the block from it) is followed
  // by another or ends the file: 1 yes, 0 no, -1 the block ends first.
  int Confirmed(const BYTE* p, LONGLONG at, LONGLONG left, int frameBytes) const;
  // Drops the table when the frames counted contradict it.
  void CheckTable();
  void UpdateDuration();
  bool AllCounted() const { return m_next + kPeek > m_fileSize; }

  const Kind m_kind;
  const LONGLONG m_dataStart, m_fileSize;
  mutable std::mutex m_lock;
  // Every m_stride-th frame counted, in order: every frame but in files of
  // more than kMostFrames.
  std::vector<Frame> m_frames;
  static constexpr size_t kMostFrames = size_t{1} << 22;
  LONGLONG m_stride = 1, m_counted = 0;
  LONGLONG m_next = -1;   // the next frame header's offset (-1: m_dataStart)
  bool m_synced = false;  // m_next follows a frame counted
  double m_seconds = 0;   // the frames counted
  // The first frame's table while it is believed: its frame count with
  // its own frame, and where its bytes end.
  LONGLONG m_tableFrames = 0, m_tableEnd = 0;
  double m_frameSeconds = 0;  // the first frame's play time
  std::atomic<LONGLONG> m_duration{-1};
};
