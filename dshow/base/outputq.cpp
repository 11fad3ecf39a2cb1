#include "dshow/base/outputq.h"

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize, BOOL bBatchExact,
                           LONG, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(inputPin),
      m_bBatchExact(bBatchExact),
      m_lBatchSize(lBatchSize < 1 ? 1 : (lBatchSize > 64 ? 64 : lBatchSize)),
      m_bFlushingOpt(bFlushingOpt) {
  if (!inputPin || FAILED(inputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
    if (phr) *phr = E_NOINTERFACE;
    return;
  }
  m_pPin->AddRef();
  m_bQueue = bAuto ? (m_pInputPin->ReceiveCanBlock() == S_OK) : bQueue;
  if (m_bQueue) {
    m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (!m_hThread) {
      if (phr) *phr = E_OUTOFMEMORY;
      m_bQueue = FALSE;
      return;
    }
    SetThreadPriority(m_hThread, static_cast<int>(dwPriority));
    ResumeThread(m_hThread);
  }
}

COutputQueue::~COutputQueue() {
  if (m_hThread) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bTerminate = true;
    }
    m_wake.notify_all();
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  FreeQueued();
  for (LONG i = 0; i < m_nBatched; i++) m_batch[i]->Release();
  m_nBatched = 0;
  if (m_pInputPin) m_pInputPin->Release();
  if (m_pInputPin) m_pPin->Release();
}

DWORD COutputQueue::InitialThreadProc(LPVOID arg) { return static_cast<COutputQueue*>(arg)->ThreadProc(); }

void COutputQueue::FreeQueued() {
  std::deque<Packet> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_queue);
  }
  for (auto& p : dropped)
    if (p.kind == SAMPLE) p.sample->Release();
}

void COutputQueue::DeliverBatch() {
  if (m_nBatched == 0) return;
  LONG done = 0;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hr = m_hr;
  }
  if (hr == S_OK) {
    hr = m_pInputPin->ReceiveMultiple(m_batch, m_nBatched, &done);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hr == S_OK) m_hr = hr;
  }
  for (LONG i = 0; i < m_nBatched; i++) m_batch[i]->Release();
  m_nBatched = 0;
}

DWORD COutputQueue::ThreadProc() {
  for (;;) {
    Packet p;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_bDelivering = false;
      m_idle.notify_all();
      m_wake.wait(lock, [&] { return m_bTerminate || !m_queue.empty(); });
      if (m_bTerminate) return 0;
      p = m_queue.front();
      m_queue.pop_front();
      m_bDelivering = true;
    }
    if (m_hEventPop) SetEvent(m_hEventPop);
    bool queueEmpty;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      queueEmpty = m_queue.empty();
    }
    switch (p.kind) {
      case SAMPLE:
        m_batch[m_nBatched++] = p.sample;
        // A full batch goes; a partial one goes when nothing else waits,
        // unless batches must be exact.
        if (m_nBatched == m_lBatchSize || (queueEmpty && !m_bBatchExact)) DeliverBatch();
        break;
      case EOS_PACKET:
        DeliverBatch();
        m_pPin->EndOfStream();
        break;
      case NEW_SEGMENT:
        DeliverBatch();
        m_pPin->NewSegment(p.start, p.stop, p.rate);
        break;
      case SEND_PACKET: DeliverBatch(); break;
      case RESET_PACKET: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hr = S_OK;
        break;
      }
    }
  }
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
  LONG processed;
  return ReceiveMultiple(&sample, 1, &processed);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  if (!m_pInputPin) {
    for (LONG i = 0; i < count; i++) samples[i]->Release();
    return E_NOINTERFACE;
  }
  if (!m_bQueue) {
    CAutoLock lock(this);
    HRESULT hr = m_bFlushing ? S_FALSE : m_hr;
    if (hr == S_OK) {
      for (LONG i = 0; i < count; i++) {
        m_batch[m_nBatched++] = samples[i];
        (*processed)++;
        if (m_nBatched == m_lBatchSize || (i + 1 == count && !m_bBatchExact)) DeliverBatch();
      }
      return m_hr;
    }
    for (LONG i = 0; i < count; i++) samples[i]->Release();
    return hr;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hr != S_OK || m_bFlushing) {
      HRESULT hr = m_bFlushing ? S_FALSE : m_hr;
      for (LONG i = 0; i < count; i++) samples[i]->Release();
      return hr;
    }
    for (LONG i = 0; i < count; i++) m_queue.push_back(Packet{SAMPLE, samples[i], 0, 0, 0});
    *processed = count;
  }
  m_wake.notify_one();
  return S_OK;
}

void COutputQueue::EOS() {
  if (!m_pInputPin) return;
  if (!m_bQueue) {
    CAutoLock lock(this);
    DeliverBatch();
    m_pPin->EndOfStream();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Packet{EOS_PACKET, nullptr, 0, 0, 0});
  }
  m_wake.notify_one();
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_pInputPin) return;
  if (!m_bQueue) {
    CAutoLock lock(this);
    DeliverBatch();
    m_pPin->NewSegment(start, stop, rate);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Packet{NEW_SEGMENT, nullptr, start, stop, rate});
  }
  m_wake.notify_one();
}

void COutputQueue::SendAnyway() {
  if (!m_pInputPin) return;
  if (!m_bQueue) {
    CAutoLock lock(this);
    DeliverBatch();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Packet{SEND_PACKET, nullptr, 0, 0, 0});
  }
  m_wake.notify_one();
}

void COutputQueue::Reset() {
  if (!m_bQueue) {
    CAutoLock lock(this);
    m_hr = S_OK;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Packet{RESET_PACKET, nullptr, 0, 0, 0});
  }
  m_wake.notify_one();
}

void COutputQueue::BeginFlush() {
  if (!m_pInputPin) return;
  if (m_bQueue) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bFlushing = true;
    }
    if (m_bFlushingOpt) FreeQueued();
  } else {
    CAutoLock lock(this);
    m_bFlushing = true;
    for (LONG i = 0; i < m_nBatched; i++) m_batch[i]->Release();
    m_nBatched = 0;
  }
  // Downstream stops blocking, so a delivery in progress returns.
  m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
  if (!m_pInputPin) return;
  if (m_bQueue) {
    // Whatever was queued before the flush is dropped; wait until the
    // worker is done with the packet in hand.
    FreeQueued();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [&] { return !m_bDelivering || m_bTerminate; });
    for (LONG i = 0; i < m_nBatched; i++) m_batch[i]->Release();
    m_nBatched = 0;
    m_hr = S_OK;
    m_bFlushing = false;
  } else {
    CAutoLock lock(this);
    m_bFlushing = false;
    m_hr = S_OK;
  }
  m_pPin->EndFlush();
}

BOOL COutputQueue::IsIdle() {
  if (!m_bQueue) return m_nBatched == 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.empty() && !m_bDelivering && m_nBatched == 0;
}
