/*
 * Backs the demultiplexer engines with a positioned reader over IAsyncReader, the linked lists of
 * their output pins, default stream selection and rate handling, and a search for an MPEG video
 * key frame. AddOutputStream fills the list of one kind, and stream queries then look only at the
 * head of that list. Source data comes in through ReadBlock, which sizes a block from the reader's
 * length, available bytes and position, and the read itself moves that position on. Nothing here
 * takes a lock.
 */
#include "filters/demuxbase/demux.h"

#include "filters/debugreport.h"

#include <new>

// ---- CDemuxReader

CDemuxReader::CDemuxReader(IAsyncReader* reader) : m_pReader(reader) {
  if (m_pReader) m_pReader->AddRef();
}

CDemuxReader::~CDemuxReader() {
  if (m_pReader) m_pReader->Release();
}

HRESULT CDemuxReader::GetLength(LONGLONG* total) {
  if (!total) return E_POINTER;
  if (!m_pReader) return E_UNEXPECTED;
  LONGLONG available = 0;
  return m_pReader->Length(total, &available);
}

HRESULT CDemuxReader::GetPosition(LONGLONG* position) {
  if (!position) return E_POINTER;
  *position = m_position;
  return S_OK;
}

HRESULT CDemuxReader::SetPosition(LONGLONG position) {
  m_position = position;
  return S_OK;
}

HRESULT CDemuxReader::Read(BYTE* buffer, LONG length) {
  if (!m_pReader) return E_UNEXPECTED;
  HRESULT hr = m_pReader->SyncRead(m_position, length, buffer);
  // After a short or failed read the position stays put, so the same range can be asked for again.
  if (hr == S_OK) m_position += length;
  return hr;
}

BOOL CDemuxReader::IsFullyAvailable() {
  if (!m_pReader) return FALSE;
  LONGLONG total = 0, available = 0;
  if (FAILED(m_pReader->Length(&total, &available))) return FALSE;
  // The two differ while the source is still arriving, for example 50000 of 1000000 bytes.
  return available == total;
}

HRESULT CDemuxReader::GetAvailable(LONGLONG* available) {
  if (!available) return E_POINTER;
  if (!m_pReader) return E_UNEXPECTED;
  LONGLONG total = 0;
  return m_pReader->Length(&total, available);
}

// ---- Stream lists

CDemuxStreamList::~CDemuxStreamList() {
  while (CDemuxStreamEntry* e = m_pHead) {
    m_pHead = e->m_pNext;
    delete e;
  }
}

void CDemuxStreamList::Push(CDemuxStreamEntry* entry) {
  entry->m_pNext = m_pHead;
  m_pHead = entry;
}

void CDemuxStreamList::Remove(CDemuxStreamEntry* entry) {
  // Walks the links rather than the entries, so removing the head needs no special case. An entry
  // that is not on the list is neither unlinked nor deleted.
  for (CDemuxStreamEntry** p = &m_pHead; *p; p = &(*p)->m_pNext) {
    if (*p == entry) {
      *p = entry->m_pNext;
      delete entry;
      return;
    }
  }
}

int CDemuxStreamList::Count() const {
  int n = 0;
  for (CDemuxStreamEntry* e = m_pHead; e; e = e->m_pNext) n++;
  return n;
}

// ---- CBaseDemux

BOOL CBaseDemux::IsVideoConnected() {
  CDemuxStreamEntry* video = m_streams[DEMUX_STREAM_VIDEO].Head();
  return video && video->m_pStream && video->m_pStream->IsConnected();
}

// Counts come from the engine's pin counts, not the list lengths, so an index can be in range
// while its list is still empty.
HRESULT CBaseDemux::StreamCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(GetVideoPinCount() + GetAudioPinCount());
  return S_OK;
}

namespace {

bool IsStreamIndex(LONG index, int videoPins, int audioPins) { return index >= 0 && index < videoPins + audioPins; }

}  // namespace

HRESULT CBaseDemux::StreamEnable(LONG index, DWORD flags) {
  if (!IsStreamIndex(index, GetVideoPinCount(), GetAudioPinCount())) return E_FAIL;
  return flags & (AMSTREAMSELECTENABLE_ENABLE | AMSTREAMSELECTENABLE_ENABLEALL) ? S_OK : E_NOTIMPL;
}

HRESULT CBaseDemux::StreamInfo(LONG index, AM_MEDIA_TYPE** type, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                               IUnknown** object, IUnknown** unk) {
  if (!IsStreamIndex(index, GetVideoPinCount(), GetAudioPinCount())) return E_FAIL;
  if (flags) *flags = AMSTREAMSELECTINFO_ENABLED;
  if (lcid) *lcid = 0;
  if (group) *group = static_cast<DWORD>(index);
  if (name) *name = nullptr;
  if (object) *object = nullptr;
  if (unk) *unk = nullptr;
  if (!type) return S_OK;
  *type = nullptr;
  IDemuxOutputStream* stream = SelectStream(index);
  CMediaType mt;
  // The caller receives an allocated copy, because mt frees its own format block on return.
  if (stream && SUCCEEDED(stream->GetMediaType(&mt))) *type = CreateMediaType(&mt);
  if (!*type) {
    FilterDebugReport(L"Can not allocate Mediatype");
    return E_FAIL;
  }
  return S_OK;
}

IDemuxOutputStream* CBaseDemux::SelectStream(LONG index) {
  // The index picks only the kind: with one video and two audio pins, indexes 1 and 2 both give
  // the newest audio pin.
  const CDemuxStreamEntry* e = m_streams[index < GetVideoPinCount() ? DEMUX_STREAM_VIDEO : DEMUX_STREAM_AUDIO].Head();
  return e ? e->m_pStream : nullptr;
}

HRESULT CBaseDemux::SetRate(double rate) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; the
  // bounds keep the cast to LONG defined.
  if (!(rate > -2147483648.0 && rate < 2147483648.0)) return E_INVALIDARG;
  // The cast drops the fraction: 0.5 gives m_rate 0 while m_speed keeps 0.5, which AtRate uses for
  // positive rates.
  m_rate = static_cast<LONG>(rate);
  m_speed = rate;
  return S_OK;
}

HRESULT CBaseDemux::AddOutputStream(int kind, LPCWSTR name, const AM_MEDIA_TYPE* type) {
  if (kind != DEMUX_STREAM_VIDEO && kind != DEMUX_STREAM_AUDIO) return E_INVALIDARG;
  auto* entry = new (std::nothrow) CDemuxStreamEntry(static_cast<BYTE>(kind));
  if (!entry) return E_OUTOFMEMORY;
  CDemuxStreamList& list = m_streams[kind];
  // From here the list owns the entry, so the failure path must go through Remove. Until the host
  // has set m_pStream it is null, which IsVideoConnected allows for.
  list.Push(entry);
  HRESULT hr = m_pHost ? m_pHost->CreateOutputPin(name, &entry->m_pStream) : E_UNEXPECTED;
  if (FAILED(hr) || !entry->m_pStream) {
    // No pin: an entry without a stream would be used later; it goes.
    list.Remove(entry);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  // If the type is refused, the error is returned but the entry and its pin stay.
  return entry->m_pStream->AddMediaType(type);
}

ULONG CBaseDemux::ReadBlock(BYTE** buffer, ULONG size, IDemuxReader* reader) {
  if (!buffer) return 0;
  *buffer = nullptr;
  if (!reader) return 0;
  LONGLONG available = 0, total = 0, position = 0;
  if (FAILED(reader->GetAvailable(&available)) || FAILED(reader->GetLength(&total)) ||
      FAILED(reader->GetPosition(&position)))
    return 0;
  LONGLONG remaining = total - position;
  LONGLONG availableRemaining = available - position;
  if (remaining < 0) remaining = 0;
  LONGLONG n;
  // With 1000000 bytes remaining and a size of 262144: 300000 available gives 262144, 200000 gives
  // 200000, and 50000 allocates 131072 but reads only 50000.
  if (remaining < static_cast<LONGLONG>(size)) n = remaining;
  else if (availableRemaining >= static_cast<LONGLONG>(size)) n = size;
  else if (availableRemaining > 0x1FFFF) n = availableRemaining;
  else n = 0x20000;
  // The extra byte keeps the allocation non-empty at the end of the source, where n is 0: the
  // result is then 0, yet *buffer holds a block the caller must delete.
  BYTE* block = new (std::nothrow) BYTE[static_cast<size_t>(n) + 1];
  if (!block) return 0;
  LONGLONG got = 0;
  while (got < n) {
    LONGLONG piece = availableRemaining >= n ? n - got : availableRemaining - got;
    if (piece > n - got) piece = n - got;
    if (piece <= 0) break;  // nothing more is available: stop, never spin
    HRESULT hr = reader->Read(block + got, static_cast<LONG>(piece));
    if (hr != S_OK) {
      if (got >= availableRemaining && got > 0) break;
      delete[] block;
      return 0;
    }
    got += piece;
  }
  if (got == 0 && n > 0) {
    delete[] block;
    return 0;
  }
  *buffer = block;
  return static_cast<ULONG>(got);
}

// ---- Key frames

BOOL FindMpegVideoKeyFrame(const BYTE* data, ULONG length, LONG* offset) {
  if (!data) return FALSE;
  BOOL sequence = FALSE;
  ULONG i = 0;
  // i never passes length, so the unsigned subtraction cannot wrap.
  while (length - i > 4) {
    const BYTE* p = data + i;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
      i++;
      continue;
    }
    if (p[3] == 0xB3) {
      if (offset) *offset = static_cast<LONG>(i);
      sequence = TRUE;
      i++;
    } else if (p[3] == 0x00) {
      i += 4;
      // picture_coding_type: bits 5 to 3 of the second byte after the code;
      // the byte must lie inside the data.
      if (i + 1 >= length) return FALSE;
      if (((data[i + 1] >> 3) & 7) == 1 && sequence) return TRUE;
    } else if (p[3] == 0xB7) {
      return FALSE;
    } else {
      i++;
    }
  }
  return FALSE;
}

HRESULT DemuxOutputBufferDefaults(LONG* sampleSize, LONG* sampleCount) {
  HRESULT hr = S_OK;
  // Only an exact 0 is replaced, and size and count are tested separately, so one default leaves
  // the engine's other value alone.
  if (*sampleSize == 0) {
    *sampleSize = 32768;
    FilterDebugReport(L"GetOutputBufferInfo WARNING SampleSize not set, using default!!");
    hr = S_FALSE;
  }
  if (*sampleCount == 0) {
    *sampleCount = 64;
    FilterDebugReport(L"GetOutputBufferInfo WARNING SampleCount not set, using default!!");
    hr = S_FALSE;
  }
  return hr;
}
