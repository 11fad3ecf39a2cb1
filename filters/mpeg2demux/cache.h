// The read-ahead cache: a ring of 40 blocks of 32 KB that the file is read
// into (or, without a reader, a transport stream's PES payloads are
// collected in), parsed in place and delivered from without copying. Each
// block counts the delivered samples that point into it; writing waits
// until the blocks it needs are free. And the probing reader, a growing
// buffer over the start of the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "dshow/streams.h"

namespace mpeg2demux {

class CReadAheadCache {
 public:
  static constexpr int kBlockSize = 32768;
  static constexpr int kBlocks = 40;
  static constexpr int kSize = kBlockSize * kBlocks;  // 1,310,720

  CReadAheadCache();
  ~CReadAheadCache();
  CReadAheadCache(const CReadAheadCache&) = delete;
  CReadAheadCache& operator=(const CReadAheadCache&) = delete;
  // Counted: samples keep the memory they point into.
  void AddRef() { m_refs.fetch_add(1); }
  void Release() {
    if (m_refs.fetch_sub(1) == 1) delete this;
  }

  HRESULT Attach(IAsyncReader* reader);
  // Waits until no block is busy (unless aborted), then empties the cache
  // at `position`.
  void Seek(LONGLONG position);
  // Drops `consumed` bytes and reads up to the next block boundary: 0, 1
  // (end of file, full, or a short read) or an error.
  HRESULT Advance(int consumed);
  // Waits until `n` bytes behind the held data are free to be written.
  HRESULT MakeRoom(int n);
  HRESULT ReadBlock(int n);
  // Payload caches: appends (after MakeRoom) and drops from the front.
  HRESULT Append(const uint8_t* data, int n);
  void Consume(int n);

  const uint8_t* Data() const { return m_buffer + m_offset; }
  int Length() const { return m_length; }
  LONGLONG Position() const { return m_position; }
  LONGLONG FileLength() const { return m_fileLength; }
  bool Contains(const uint8_t* p) const { return m_buffer && p >= m_buffer && p < m_buffer + kSize; }

  // Busy counts of the block holding `p` (samples over cache memory).
  void AddBusy(const uint8_t* p);
  void ReleaseBusy(const uint8_t* p);
  int BusyBlocks();
  // Ends every wait with E_ABORT until cleared (Stop, Restart).
  void SetAbort(bool abort);

 private:
  // Waits until block b is free; E_ABORT when aborted. Under m_lock.
  HRESULT WaitBlock(int b);

  std::atomic<long> m_refs{1};
  IAsyncReader* m_reader = nullptr;
  LONGLONG m_position = 0;
  LONGLONG m_fileLength = 0;
  uint8_t* m_buffer = nullptr;
  int m_offset = 0;
  int m_length = 0;
  CCritSec m_lock;
  int m_busy[kBlocks] = {};
  HANDLE m_event;
  std::atomic<bool> m_abort{false};
};

// Reads the start of the file (and its last 8 MB) for probing.
class CBufferedReader {
 public:
  explicit CBufferedReader(IAsyncReader* reader);
  ~CBufferedReader();
  CBufferedReader(const CBufferedReader&) = delete;
  CBufferedReader& operator=(const CBufferedReader&) = delete;

  bool Reserve(size_t n);
  bool Fill();
  // Drops `consumed` bytes and reads more: 0, 1 (end of file or nothing
  // new) or E_FAIL.
  HRESULT Advance(size_t consumed);
  // Drops everything and goes on reading at `position`.
  void MoveTo(LONGLONG position);

  const uint8_t* Data() const { return m_data.data(); }
  size_t Length() const { return m_length; }
  LONGLONG FileLength() const { return m_fileLength; }
  bool AtEnd() const { return m_position >= m_fileLength; }

 private:
  std::vector<uint8_t> m_data;  // size() is the capacity
  size_t m_length = 0;
  IAsyncReader* m_reader;
  LONGLONG m_position = 0;  // of the byte after the held data
  LONGLONG m_fileLength = 0;
  size_t m_lastRead = 0;
};

}  // namespace mpeg2demux
