#include "filters/demuxbase/pullpin.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "filters/debugreport.h"

namespace {

// Byte positions travel as REFERENCE_TIME (bytes x UNITS); a source beyond
// what that can carry is cut there.
LONGLONG to_time(LONGLONG bytes) {
  const LONGLONG most = 0x7FFFFFFFFFFFFFFFLL / UNITS;
  if (bytes < 0) return 0;
  return (bytes > most ? most : bytes) * UNITS;
}

}  // namespace

// ---- CPullPin

CPullPin::~CPullPin() {
  // The owner disconnects first; this only makes sure nothing is left.
  if (m_pReader) m_pReader->Release();
  if (m_pAlloc) m_pAlloc->Release();
}

HRESULT CPullPin::Connect(IUnknown* upstream, IMemAllocator* proposed) {
  CAutoLock lock(&m_AccessLock);
  if (m_pReader) return VFW_E_ALREADY_CONNECTED;
  if (!upstream) return E_POINTER;
  HRESULT hr = upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
  if (FAILED(hr) || !m_pReader) {
    m_pReader = nullptr;
    return NoReader(FAILED(hr) ? hr : E_NOINTERFACE);
  }
  hr = AgreeAllocator(proposed);
  LONGLONG available = 0;
  if (SUCCEEDED(hr)) hr = m_pReader->Length(&m_length, &available);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  return S_OK;
}

HRESULT CPullPin::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  StopThread();
  if (m_pReader) m_pReader->Release();
  m_pReader = nullptr;
  if (m_pAlloc) m_pAlloc->Release();
  m_pAlloc = nullptr;
  return S_OK;
}

BOOL CPullPin::PauseIfRunning() {
  CAutoLock lock(&m_AccessLock);
  if (m_State != TM_Start) return FALSE;
  BeginFlush();
  PauseThread();
  EndFlush();
  return TRUE;
}

HRESULT CPullPin::StartThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_pAlloc || !m_pReader) return E_UNEXPECTED;
  if (!ThreadExists()) {
    HRESULT hr = m_pAlloc->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
  }
  m_State = TM_Start;
  return static_cast<HRESULT>(CallWorker(TM_Start));
}

// The reader's flush lets a worker blocked in a read go; it is not waited
// on for an answer, so a reader that refuses it still has its worker
// paused or stopped.
HRESULT CPullPin::PauseThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_pReader || !ThreadExists()) return E_UNEXPECTED;
  m_pReader->BeginFlush();
  m_State = TM_Pause;
  HRESULT hr = static_cast<HRESULT>(CallWorker(TM_Pause));
  m_pReader->EndFlush();
  return hr;
}

HRESULT CPullPin::StopThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_pReader) return E_UNEXPECTED;
  if (!ThreadExists()) return S_FALSE;
  m_pReader->BeginFlush();
  m_State = TM_Exit;
  CallWorker(TM_Exit);
  m_pReader->EndFlush();
  Close();
  if (m_pAlloc) {
    HRESULT hr = m_pAlloc->Decommit();
    if (FAILED(hr)) FilterDebugReport(L"CMMPullPin::StopThread failed to decommit allocator (%08X)", hr);
  }
  return S_OK;
}

DWORD CPullPin::ThreadProc() {
  for (;;) {
    DWORD request = GetRequest();
    switch (request) {
      case TM_Exit: Reply(S_OK); return 0;
      case TM_Pause: Reply(S_OK); break;
      case TM_Start:
        Reply(S_OK);
        Process();
        break;
      default: Reply(static_cast<DWORD>(E_UNEXPECTED)); break;
    }
    if (m_pReader) {
      m_pReader->BeginFlush();
      CleanupCancelled();
      m_pReader->EndFlush();
    }
  }
}

void CPullPin::Process() {
  PassStep step = BeginPass();
  while (step == PASS_MORE) {
    DWORD request;
    if (CheckRequest(&request)) return;  // a pause, seek or stop is waiting
    step = ReadStep();
  }
  if (step == PASS_END) EndOfStream();
}

// ---- CMMPullPin

HRESULT CMMPullPin::Connect(IUnknown* upstream, IMemAllocator* proposed) {
  CAutoLock lock(&m_AccessLock);
  HRESULT hr = CPullPin::Connect(upstream, proposed);
  if (FAILED(hr)) return hr;
  m_tStart = 0;
  m_tDuration = m_tStop = to_time(m_length);
  return S_OK;
}

HRESULT CMMPullPin::AgreeAllocator(IMemAllocator* proposed) {
  ALLOCATOR_PROPERTIES props{DEMUX_INPUT_BUFFERS, DEMUX_INPUT_BUFFER_SIZE, DEMUX_INPUT_ALIGN, 0};
  HRESULT hr = m_pReader->RequestAllocator(proposed, &props, &m_pAlloc);
  // The window needs the buffers of our own allocator, back to back.
  if (SUCCEEDED(hr) && m_pAlloc != proposed) hr = VFW_E_NO_ALLOCATOR;
  return hr;
}

void CMMPullPin::Seek(LONGLONG startByte, LONGLONG stopByte) {
  CAutoLock lock(&m_AccessLock);
  m_tStart = to_time(startByte);
  m_tStop = to_time(stopByte);
  if (m_tStop > m_tDuration) m_tStop = m_tDuration;
}

BOOL CMMPullPin::SetRate(int rate) {
  CAutoLock lock(&m_AccessLock);
  m_rate = rate;
  return PauseIfRunning();
}

void CMMPullPin::CleanupCancelled() {
  for (;;) {
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    m_pReader->WaitForNext(0, &sample, &user);
    if (!sample) return;
    sample->Release();
  }
}

CPullPin::PassStep CMMPullPin::BeginPass() {
  if (m_tStart >= m_tStop) return PASS_END;
  if (!m_pReader) {
    FilterDebugReport(L"CMMPullPin::Process NO Reader!!");
    return PASS_STOP;
  }
  ALLOCATOR_PROPERTIES props{};
  m_pAlloc->GetProperties(&props);
  const LONGLONG align = props.cbAlign > 0 ? props.cbAlign : 1;
  m_current = (m_tStart / UNITS / align * align) * UNITS;
  REFERENCE_TIME limit = m_tStop < m_tDuration ? m_tStop : m_tDuration;
  m_alignedStop = ((limit / UNITS + align - 1) / align * align) * UNITS;
  m_discontinuity = TRUE;
  return m_current < m_alignedStop ? PASS_MORE : PASS_END;
}

// One buffer read and received.
CPullPin::PassStep CMMPullPin::ReadStep() {
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    OnError(hr);
    return PASS_STOP;
  }
  const REFERENCE_TIME size = static_cast<REFERENCE_TIME>(sample->GetSize()) * UNITS;
  REFERENCE_TIME sampleStart, sampleStop;
  if (m_rate >= 0) {
    // Rates above 5 read forward like 1.
    sampleStart = m_current;
    sampleStop = m_current + size;
    if (sampleStop > m_alignedStop) sampleStop = m_alignedStop;
    m_current = sampleStop;
  } else {
    if (m_current == 0) {
      sample->Release();
      return PASS_END;
    }
    sampleStart = m_current - size;
    if (sampleStart <= 0) sampleStart = 0;
    sampleStop = m_current;
    m_current = sampleStart;
    m_discontinuity = TRUE;
  }
  sample->SetTime(&sampleStart, &sampleStop);
  if (m_discontinuity) {
    sample->SetDiscontinuity(TRUE);
    m_discontinuity = FALSE;
  }
  hr = m_pReader->SyncReadAligned(sample);
  if (FAILED(hr)) {
    sample->Release();
    OnError(hr);
    return PASS_STOP;
  }
  // A short read: the source ends here (or has no more yet); a later read
  // could not continue the window, so the pass ends after it.
  const bool shortRead = hr != S_OK;
  hr = Receive(sample);
  sample->Release();
  if (FAILED(hr)) {
    OnError(hr);
    return PASS_STOP;
  }
  if (hr != S_OK) return PASS_STOP;
  if (shortRead) return PASS_END;
  return m_current < m_alignedStop ? PASS_MORE : PASS_END;
}

// ---- CSequentialAllocator

CSequentialAllocator::CSequentialAllocator(LPUNKNOWN outer, HRESULT* phr)
    : CMemAllocator(L"CSequential Allocator", outer, phr) {}

CSequentialAllocator::~CSequentialAllocator() {
  // Buffers the window still holds go back before the memory is freed.
  ConsumeAll();
  Decommit();
  ReallyFree();
  delete[] m_pSamples;
}

HRESULT CSequentialAllocator::Alloc() {
  CAutoLock lock(&m_cs);
  delete[] m_pSamples;
  m_pSamples = nullptr;
  m_nSamples = 0;
  m_pSamples = new (std::nothrow) IMediaSample*[m_lCount > 0 ? m_lCount : 1]();
  if (!m_pSamples) return E_OUTOFMEMORY;
  HRESULT hr = CMemAllocator::Alloc();
  m_pBase = nullptr;
  if (hr == S_OK) {
    for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s))
      if (!m_pBase || s->m_pBuffer < m_pBase) m_pBase = s->m_pBuffer;
    Prefault();
    m_nSamples = m_lCount;
    for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s)) {
      LONG i = IndexOf(s->m_pBuffer);
      if (i >= 0 && i < m_nSamples) m_pSamples[i] = s;
    }
  }
  m_pWindow = m_pNext = m_pBase;
  m_lWindow = 0;
  return hr;
}

// Every buffer of the block is written by the first pass of reads: their
// pages are put in place by one call now rather than one fault at a time
// while reading. Only a hint; a kernel without it leaves the faults.
void CSequentialAllocator::Prefault() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t first = (reinterpret_cast<uintptr_t>(m_pBase) + page - 1) & ~(page - 1);
  uintptr_t last = reinterpret_cast<uintptr_t>(BlockEnd()) & ~(page - 1);
  if (m_pBase && last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

HRESULT CSequentialAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (;;) {
    CMediaSample* found = nullptr;
    {
      CAutoLock lock(&m_cs);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s))
        if (s->m_pBuffer == m_pNext) found = s;
      if (found) {
        m_lFree.Remove(found);
        if (m_lWindow == 0) m_pWindow = found->m_pBuffer;
        m_pNext += m_lSize;
        if (m_pNext >= BlockEnd()) m_pNext = m_pBase;
      } else {
        // The next buffer is held by the window: only the window's owner
        // can free it, and that is our caller; waiting would never end.
        if (m_lWindow > 0 && m_pNext < m_pWindow + m_lWindow && m_pNext + m_lSize > m_pWindow)
          return VFW_E_BUFFER_OVERFLOW;
        if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        if (m_lFree.GetCount() > 0) NotifySample();
        SetWaiting();
      }
    }
    if (found) {
      found->m_cRef = 1;
      *out = found;
      return S_OK;
    }
    WaitForSingleObject(m_hSem, INFINITE);
  }
}

HRESULT CSequentialAllocator::AppendSample(IMediaSample* sample) {
  LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (m_lWindow > 0 && data != m_pWindow + m_lWindow) return VFW_E_BADALIGN;
  if (m_lWindow == 0) m_pWindow = data;
  sample->AddRef();  // the window holds it now
  m_lWindow += length;
  return S_OK;
}

BYTE* CSequentialAllocator::GetWindow(LONG* length) {
  if (length) *length = m_lWindow;
  return m_pWindow;
}

void CSequentialAllocator::ReleaseRange(LONG first, LONG last) {
  for (LONG i = first; i < last && i < m_nSamples; i++)
    if (i >= 0 && m_pSamples[i]) m_pSamples[i]->Release();
}

HRESULT CSequentialAllocator::Consume(LONG count) {
  if (count < 0 || count > m_lWindow) return E_INVALIDARG;
  if (!m_pBase || m_lSize <= 0) return S_OK;
  LONG first = IndexOf(m_pWindow);
  LONG last = IndexOf(m_pWindow + count);
  m_lWindow -= count;
  m_pWindow += count;
  if (m_lWindow == 0 && (m_pWindow - m_pBase) % m_lSize != 0) {
    last = IndexOf(m_pWindow) + 1;
    m_pWindow = m_pBase + static_cast<size_t>(last) * m_lSize;
  }
  ReleaseRange(first, last);
  if (m_pWindow + m_lWindow == BlockEnd()) return WrapWindow();
  return S_OK;
}

HRESULT CSequentialAllocator::WrapWindow() {
  if (m_lWindow == 0) {
    m_pWindow = m_pNext = m_pBase;
    return S_OK;
  }
  const LONG k = (m_lWindow + m_lSize - 1) / m_lSize;
  const LONG first = IndexOf(m_pWindow);
  const LONG last = IndexOf(m_pWindow + m_lWindow - 1);
  // The tail goes into the k front buffers: they must be free, and the
  // window must not reach into them (it would wait for itself).
  if (k > first || m_pNext != m_pBase) return VFW_E_BUFFER_OVERFLOW;
  std::vector<IMediaSample*> taken;
  for (LONG i = 0; i < k; i++) {
    IMediaSample* s = nullptr;
    HRESULT hr = GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT);
    if (FAILED(hr)) {
      for (IMediaSample* t : taken) t->Release();
      m_pNext = m_pBase;
      return hr == VFW_E_TIMEOUT ? VFW_E_BUFFER_OVERFLOW : hr;
    }
    taken.push_back(s);
  }
  BYTE* to = m_pBase + static_cast<size_t>(k) * m_lSize - m_lWindow;
  std::memmove(to, m_pWindow, static_cast<size_t>(m_lWindow));
  m_pWindow = to;
  ReleaseRange(first, last + 1);
  return S_OK;
}
