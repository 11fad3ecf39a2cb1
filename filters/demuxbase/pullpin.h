// The demultiplexer's reading side: CMMPullPin reads the source's
// IAsyncReader on a worker thread, forwards, backwards or stepping, in
// buffers from CSequentialAllocator, which hands its buffers out strictly in
// address order so that consecutive reads lie back to back, and keeps the
// window of received bytes the engine has not consumed yet.
#pragma once

#include <atomic>

#include "dshow/streams.h"

enum {
  DEMUX_INPUT_BUFFERS = 3,
  DEMUX_INPUT_BUFFER_SIZE = 131072,
  DEMUX_INPUT_ALIGN = 512,
};

class CMMPullPin : public CAMThread {
 public:
  CMMPullPin() = default;
  DWORD ThreadProc() override;
  ~CMMPullPin() override;

  // The owner's side of a pass.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual void OnError(HRESULT hr) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

  // Takes the upstream pin's IAsyncReader and agrees `proposed` with it:
  // 3 buffers of 131072 bytes aligned to 512.
  HRESULT Connect(IUnknown* upstream, IMemAllocator* proposed);
  HRESULT Disconnect();
  // Byte range of the next pass; the stop never beyond the source.
  void Seek(LONGLONG startByte, LONGLONG stopByte);
  // Stores the rate; when reading, flushes and pauses it (TRUE).
  BOOL SetRate(int rate);
  BOOL PauseIfRunning();
  HRESULT Active() { return StartThread(); }
  HRESULT Inactive() {
    StopThread();
    return S_OK;
  }
  // From the worker: waits up to `ms` for a request (pause or stop) to it.
  bool WaitForRequest(DWORD ms) { return WaitForSingleObject(GetRequestHandle(), ms) == WAIT_OBJECT_0; }
  // The reader held (not counted), NULL when disconnected.
  IAsyncReader* Reader() const { return m_pReader; }
  IMemAllocator* Allocator() const { return m_pAlloc; }
  int Rate() const { return m_rate; }

 protected:
  enum ThreadMsg { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };
  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();
  void Process();
  void CleanupCancelled();

  IAsyncReader* m_pReader = nullptr;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  REFERENCE_TIME m_tDuration = 0;
  IMemAllocator* m_pAlloc = nullptr;
  std::atomic<int> m_rate{1};  // set by SetRate while the thread reads it
  ThreadMsg m_State = TM_Exit;
};

class CSequentialAllocator : public CMemAllocator {
 public:
  CSequentialAllocator(LPUNKNOWN outer, HRESULT* phr);
  ~CSequentialAllocator() override;

  // The buffer at the next address only; times and flags are ignored.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;

  // Adds a received sample to the window. It must continue the window
  // (VFW_E_BADALIGN otherwise: the window would not be contiguous).
  HRESULT AppendSample(IMediaSample* sample);
  BYTE* GetWindow(LONG* length);
  // The first `count` bytes of the window are done with; E_INVALIDARG for
  // a count outside the window.
  HRESULT Consume(LONG count);
  HRESULT ConsumeAll() { return Consume(m_lWindow); }
  // Moves the window's tail to the front of the block. Fails
  // (VFW_E_BUFFER_OVERFLOW) when the front buffers it needs are the
  // window's own.
  HRESULT WrapWindow();
  // The window ends at the end of the block: the next read cannot continue
  // it without WrapWindow.
  BOOL WindowAtEnd() const { return m_lWindow > 0 && m_pWindow + m_lWindow == BlockEnd(); }

 protected:
  HRESULT Alloc() override;

 private:
  BYTE* BlockEnd() const { return m_pBase + static_cast<size_t>(m_lCount) * m_lSize; }
  LONG IndexOf(const BYTE* p) const { return static_cast<LONG>((p - m_pBase) / m_lSize); }
  void ReleaseRange(LONG first, LONG last);  // samples first to last - 1
  void Prefault();

  IMediaSample** m_pSamples = nullptr;
  LONG m_nSamples = 0;
  BYTE* m_pNext = nullptr;
  LONG m_lWindow = 0;
  BYTE* m_pWindow = nullptr;
  BYTE* m_pBase = nullptr;
};
