#include "dshow/base/sample.h"

#include <cstddef>
#include <cstdlib>

// ---- CMediaSample

CMediaSample::CMediaSample(LPCWSTR name, CBaseAllocator* allocator, HRESULT* phr, LPBYTE buffer, LONG length)
    : m_pName(name), m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IMediaSample2) || IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CMediaSample::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    // Back to the allocator clean: no flags, no type, stream media.
    if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_pAllocator->ReleaseBuffer(this);
  }
  return static_cast<ULONG>(ref);
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_pBuffer;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!(m_dwFlags & Sample_StopValid)) {
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (!start) return E_POINTER;
    *start = m_Start;
    if (end) *end = m_Start + 1;  // only a start time: the platform says end = start + 1
    return VFW_S_NO_STOP_TIME;
  }
  if (!start || !end) return E_POINTER;
  *start = m_Start;
  *end = m_End;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
  } else if (!end) {
    m_Start = *start;
    m_dwFlags |= Sample_TimeValid;
    m_dwFlags &= ~Sample_StopValid;
  } else {
    m_Start = *start;
    m_End = *end;
    m_dwFlags |= Sample_TimeValid | Sample_StopValid;
  }
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  if (sync) m_dwFlags |= Sample_SyncPoint;
  else m_dwFlags &= ~Sample_SyncPoint;
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  if (preroll) m_dwFlags |= Sample_Preroll;
  else m_dwFlags &= ~Sample_Preroll;
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
    *mt = nullptr;
    return S_FALSE;
  }
  *mt = CreateMediaType(m_pMediaType);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  if (!mt) {
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(mt);
  if (!m_pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  if (discontinuity) m_dwFlags |= Sample_Discontinuity;
  else m_dwFlags &= ~Sample_Discontinuity;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  if (!start || !end) return E_POINTER;
  *start = m_MediaStart;
  *end = m_MediaStart + m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  if (!end) return E_POINTER;
  if (*end < *start) return VFW_E_START_TIME_AFTER_END;
  m_MediaStart = *start;
  m_MediaEnd = static_cast<LONG>(*end - *start);
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES p{};
  p.cbData = static_cast<DWORD>(size < sizeof p ? size : sizeof p);
  p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  p.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  p.lActual = m_lActual;
  p.tStart = m_Start;
  p.tStop = m_End;
  p.dwStreamId = m_dwStreamId;
  p.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
  p.pbBuffer = m_pBuffer;
  p.cbBuffer = m_cbBuffer;
  std::memcpy(properties, &p, p.cbData);
  return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return E_POINTER;
  // The fields up to and including lActual are required.
  constexpr DWORD kMin = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
  if (size < kMin) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES p{};
  std::memcpy(&p, properties, size < sizeof p ? size : sizeof p);
  if (p.cbData < kMin || p.cbData > size) return E_INVALIDARG;
  if (p.dwSampleFlags & ~static_cast<DWORD>(Sample_ValidFlags)) return E_INVALIDARG;
  if (p.lActual < 0 || p.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  if (p.cbData > offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) && p.pbBuffer && p.pbBuffer != m_pBuffer)
    return E_INVALIDARG;
  if (p.cbData > offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) && (p.dwSampleFlags & Sample_TypeChanged)) {
    HRESULT hr = SetMediaType(p.pMediaType);
    if (FAILED(hr)) return hr;
  }
  m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
  m_dwFlags = (m_dwFlags & Sample_TypeChanged) | (p.dwSampleFlags & ~static_cast<DWORD>(Sample_TypeChanged));
  m_lActual = p.lActual;
  if (p.cbData > offsetof(AM_SAMPLE2_PROPERTIES, tStart)) m_Start = p.tStart;
  if (p.cbData > offsetof(AM_SAMPLE2_PROPERTIES, tStop)) m_End = p.tStop;
  if (p.cbData > offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId)) m_dwStreamId = p.dwStreamId;
  return S_OK;
}

// ---- CBaseAllocator

void CBaseAllocator::CSampleList::Add(CMediaSample* s) {
  s->m_pNext = m_List;
  m_List = s;
  m_nOnList++;
}

CMediaSample* CBaseAllocator::CSampleList::RemoveHead() {
  CMediaSample* s = m_List;
  if (s) {
    m_List = s->m_pNext;
    s->m_pNext = nullptr;
    m_nOnList--;
  }
  return s;
}

void CBaseAllocator::CSampleList::Remove(CMediaSample* s) {
  for (CMediaSample** p = &m_List; *p; p = &(*p)->m_pNext) {
    if (*p == s) {
      *p = s->m_pNext;
      s->m_pNext = nullptr;
      m_nOnList--;
      return;
    }
  }
}

CBaseAllocator::CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, BOOL event) : CUnknown(name, outer) {
  if (event) {
    m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!m_hSem && phr) *phr = E_OUTOFMEMORY;
  }
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem) CloseHandle(m_hSem);
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  CAutoLock lock(&m_cs);
  std::memset(actual, 0, sizeof *actual);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  actual->cbBuffer = m_lSize = request->cbBuffer;
  actual->cBuffers = m_lCount = request->cBuffers;
  actual->cbAlign = m_lAlignment = request->cbAlign;
  actual->cbPrefix = m_lPrefix = request->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  CAutoLock lock(&m_cs);
  props->cbBuffer = m_lSize;
  props->cBuffers = m_lCount;
  props->cbAlign = m_lAlignment;
  props->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return S_OK;
  if (m_bDecommitInProgress) {
    // Samples are still out from before: take them back as they are.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  if (m_lSize == 0) return VFW_E_SIZENOTSET;
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  AddRef();  // held while committed
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  bool release = false;
  {
    CAutoLock lock(&m_cs);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    if (m_lFree.GetCount() < m_lAllocated) {
      m_bDecommitInProgress = TRUE;  // freed when the last sample returns
    } else {
      m_bDecommitInProgress = FALSE;
      Free();
      release = true;
    }
    NotifySample();  // waiters in GetBuffer see the decommit
  }
  if (release) Release();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CMediaSample* sample = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_cs);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      sample = m_lFree.RemoveHead();
      if (!sample) {
        if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        SetWaiting();
      }
    }
    if (sample) break;
    WaitForSingleObject(m_hSem, INFINITE);
  }
  sample->m_cRef = 1;
  *out = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* s) {
  if (!s) return E_POINTER;
  bool release = false;
  {
    CAutoLock lock(&m_cs);
    m_lFree.Add(static_cast<CMediaSample*>(s));
    NotifySample();
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
      release = true;
    }
  }
  if (release) Release();
  return S_OK;
}

void CBaseAllocator::NotifySample() {
  if (m_lWaiting != 0) {
    ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    m_lWaiting = 0;
  }
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  if (!m_bChanged) return S_FALSE;
  return S_OK;
}

// ---- CMemAllocator

CMemAllocator::CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr) : CBaseAllocator(name, outer, phr, TRUE) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new CMemAllocator(L"CMemAllocator", outer, phr);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  // Alignment must be a power of two.
  if (request->cbAlign == 0 || (request->cbAlign & (request->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  CAutoLock lock(&m_cs);
  std::memset(actual, 0, sizeof *actual);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  // Buffer plus prefix rounded up to the alignment; beyond 2 GB is refused.
  int64_t size = static_cast<int64_t>(request->cbBuffer) + request->cbPrefix;
  int64_t rounded = (size + request->cbAlign - 1) / request->cbAlign * request->cbAlign;
  if (rounded > 0x7FFFFFFF || rounded * request->cBuffers > 0x7FFFFFFF) return E_OUTOFMEMORY;
  actual->cbBuffer = m_lSize = static_cast<LONG>(rounded - request->cbPrefix);
  actual->cBuffers = m_lCount = request->cBuffers;
  actual->cbAlign = m_lAlignment = request->cbAlign;
  actual->cbPrefix = m_lPrefix = request->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CMemAllocator::Alloc() {
  CAutoLock lock(&m_cs);
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;  // the buffers from before still fit
  if (m_pBuffer) ReallyFree();
  LONG aligned = m_lSize + m_lPrefix;
  if (m_lAlignment > 1) aligned = (aligned + m_lAlignment - 1) / m_lAlignment * m_lAlignment;
  size_t total = static_cast<size_t>(aligned) * static_cast<size_t>(m_lCount);
  m_pBuffer = static_cast<LPBYTE>(std::aligned_alloc(16, (total + 15) / 16 * 16));
  if (!m_pBuffer) return E_OUTOFMEMORY;
  for (LONG i = 0; i < m_lCount; i++) {
    HRESULT shr = S_OK;
    auto* s = new CMediaSample(L"Default memory media sample", this, &shr,
                               m_pBuffer + static_cast<size_t>(aligned) * i + m_lPrefix, m_lSize);
    m_lFree.Add(s);
  }
  m_lAllocated = m_lCount;
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::ReallyFree() {
  CAutoLock lock(&m_cs);
  while (CMediaSample* s = m_lFree.RemoveHead()) delete s;
  m_lAllocated = 0;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}
