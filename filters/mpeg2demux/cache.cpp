/*
 * Two readers over an IAsyncReader. The cache keeps its unparsed bytes as one run of offset and
 * length; consuming moves the offset, so delivered pointers stay valid, and a block is written
 * again only once its busy count is zero. File data comes in through Advance, which calls MakeRoom
 * and ReadBlock; payload data goes through MakeRoom, Append and Consume. The probing reader hands
 * out no counted pointers and simply shifts its rest to the front.
 */
#include "filters/mpeg2demux/cache.h"

#include <cstring>

namespace mpeg2demux {

// Auto-reset: a signal set while nobody waits is kept for the next wait, so a release just before
// the wait is not lost.
CReadAheadCache::CReadAheadCache() { m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

CReadAheadCache::~CReadAheadCache() {
  if (m_reader) m_reader->Release();
  delete[] m_buffer;
  CloseHandle(m_event);
}

HRESULT CReadAheadCache::Attach(IAsyncReader* reader) {
  Seek(0);
  // The new reference is taken before the old one goes, so attaching the same reader again cannot
  // destroy it.
  if (reader) reader->AddRef();
  if (m_reader) m_reader->Release();
  m_reader = reader;
  m_fileLength = 0;
  if (reader) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    m_fileLength = total;
  }
  if (!m_buffer) {
    m_buffer = new (std::nothrow) uint8_t[kSize];
    if (!m_buffer) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CReadAheadCache::WaitBlock(int b) {
  while (m_busy[b] > 0) {
    if (m_abort) return E_ABORT;
    // The lock is dropped for the wait because ReleaseBusy needs it to lower the count. One event
    // serves all blocks, so the count is tested again after each wake.
    m_lock.Unlock();
    WaitForSingleObject(m_event, INFINITE);
    m_lock.Lock();
  }
  // An abort is reported even for a free block, so Seek then leaves position and held data as they
  // were.
  return m_abort ? E_ABORT : S_OK;
}

void CReadAheadCache::Seek(LONGLONG position) {
  CAutoLock lock(&m_lock);
  for (int b = 0; b < kBlocks; b++)
    if (WaitBlock(b) == E_ABORT) return;
  m_position = position;
  m_length = 0;
  m_offset = 0;
}

HRESULT CReadAheadCache::MakeRoom(int n) {
  if (n < 0 || n > kSize) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  int e = m_offset + m_length;
  // Room left in the block where the data ends; it lies behind all held bytes and needs no wait.
  // With offset 0 and length 40000, e is 40000 and r 25536; for n = 32768 the other 7232 bytes
  // need one more block, number 2.
  int r = e % kBlockSize ? kBlockSize - e % kBlockSize : 0;
  if (e < kSize && r >= n) return S_OK;
  int rest = n - r;
  int k = (rest + kBlockSize - 1) / kBlockSize;
  int j = (e + kBlockSize - 1) / kBlockSize;
  if (j + k < kBlocks) {
    for (int b = j; b < j + k; b++)
      if (HRESULT hr = WaitBlock(b); FAILED(hr)) return hr;
    return S_OK;
  }
  // Wrap: the held data moves to the start, with room behind it. A held
  // range that cannot fit beside the new bytes is refused, not overrun.
  if (m_length + n > kSize) return E_OUTOFMEMORY;
  int need = (m_length + n + kBlockSize - 1) / kBlockSize;
  // Only the blocks written to must be free; the source of the move may still be busy, as it is
  // just read.
  for (int b = 0; b < need; b++)
    if (HRESULT hr = WaitBlock(b); FAILED(hr)) return hr;
  if (m_length > 0 && m_offset > 0) memmove(m_buffer, m_buffer + m_offset, static_cast<size_t>(m_length));
  m_offset = 0;
  return S_OK;
}

HRESULT CReadAheadCache::ReadBlock(int n) {
  if (!m_reader || !m_buffer || n < 0 || m_offset + m_length + n > kSize) return E_INVALIDARG;
  if (m_position >= m_fileLength) return S_FALSE;
  if (m_fileLength - m_position < n) n = static_cast<int>(m_fileLength - m_position);
  HRESULT hr = m_reader->SyncRead(m_position, n, m_buffer + m_offset + m_length);
  if (FAILED(hr)) return hr;
  m_length += n;
  m_position += n;
  return hr;
}

HRESULT CReadAheadCache::Advance(int consumed) {
  if (consumed < 0 || consumed > m_length) return E_INVALIDARG;
  if (consumed > 0) {
    m_length -= consumed;
    m_offset += consumed;
  } else if (m_length == kSize) {
    return S_FALSE;
  }
  // Reads end on block boundaries: data ending at 40000 is topped up with 25536 bytes, and the
  // next read then claims a whole block.
  int e = m_offset + m_length;
  int n;
  if (e % kBlockSize) {
    n = kBlockSize - e % kBlockSize;
  } else {
    // Held data too long to leave room for a block ends the reading like the end of the file.
    if (HRESULT hr = MakeRoom(kBlockSize); FAILED(hr)) return hr == E_OUTOFMEMORY ? S_FALSE : hr;
    n = kBlockSize;
  }
  return ReadBlock(n);
}

HRESULT CReadAheadCache::Append(const uint8_t* data, int n) {
  if (!m_buffer || n < 0 || m_offset + m_length + n > kSize) return E_INVALIDARG;
  memcpy(m_buffer + m_offset + m_length, data, static_cast<size_t>(n));
  m_length += n;
  return S_OK;
}

void CReadAheadCache::Consume(int n) {
  if (n > m_length) n = m_length;
  m_length -= n;
  m_offset += n;
}

void CReadAheadCache::AddBusy(const uint8_t* p) {
  CAutoLock lock(&m_lock);
  if (Contains(p)) m_busy[(p - m_buffer) / kBlockSize]++;
}

void CReadAheadCache::ReleaseBusy(const uint8_t* p) {
  CAutoLock lock(&m_lock);
  if (!Contains(p)) return;
  if (--m_busy[(p - m_buffer) / kBlockSize] < 1) SetEvent(m_event);
}

int CReadAheadCache::BusyBlocks() {
  CAutoLock lock(&m_lock);
  int n = 0;
  for (int b : m_busy) n += b > 0;
  return n;
}

void CReadAheadCache::SetAbort(bool abort) {
  // The flag is set before the event, so a woken waiter sees it.
  m_abort = abort;
  if (abort) SetEvent(m_event);
}

// ---- CBufferedReader

CBufferedReader::CBufferedReader(IAsyncReader* reader) : m_reader(reader) {
  reader->AddRef();
  LONGLONG total = 0, available = 0;
  if (SUCCEEDED(reader->Length(&total, &available))) m_fileLength = total;
  // Rounded up to whole 64 KB steps, this gives 131072 bytes.
  Reserve(98304);
}

CBufferedReader::~CBufferedReader() { m_reader->Release(); }

bool CBufferedReader::Reserve(size_t n) {
  if (m_data.size() >= m_length + n) return true;
  size_t shortfall = m_length + n - m_data.size();
  size_t grow = (shortfall + 65535) / 65536 * 65536;
  try {
    m_data.resize(m_data.size() + grow);
  } catch (...) {
    return false;
  }
  return true;
}

bool CBufferedReader::Fill() {
  m_lastRead = 0;
  size_t free = m_data.size() - m_length;
  if (m_data.empty()) free = 65536;
  if (free == 0) return true;
  LONGLONG total = 0, available = 0;
  if (SUCCEEDED(m_reader->Length(&total, &available))) m_fileLength = total;
  if (m_position >= m_fileLength) return true;
  if (static_cast<LONGLONG>(free) > m_fileLength - m_position) free = static_cast<size_t>(m_fileLength - m_position);
  if (!Reserve(free)) return false;
  // Only S_OK counts here: a short read fails, and the length stays unchanged.
  if (m_reader->SyncRead(m_position, static_cast<LONG>(free), m_data.data() + m_length) != S_OK) return false;
  m_length += free;
  m_position += static_cast<LONGLONG>(free);
  m_lastRead = free;
  return true;
}

HRESULT CBufferedReader::Advance(size_t consumed) {
  if (consumed > m_length) consumed = m_length;
  if (consumed) {
    memmove(m_data.data(), m_data.data() + consumed, m_length - consumed);
    m_length -= consumed;
  }
  // The read that reaches the end still returns S_OK; the call after it gets S_FALSE, with the
  // unconsumed rest still held.
  if (m_position >= m_fileLength) return S_FALSE;
  if (!Fill()) return E_FAIL;
  // A full buffer of which nothing was consumed ends here too, since Fill does not enlarge a
  // buffer that exists.
  if (m_lastRead == 0 && consumed == 0) return S_FALSE;
  return S_OK;
}

void CBufferedReader::MoveTo(LONGLONG position) {
  m_length = 0;
  m_position = position < 0 ? 0 : position;
}

}  // namespace mpeg2demux
