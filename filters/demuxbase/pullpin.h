// The reading side of the demultiplexers. CPullPin is a worker thread that
// reads the source's IAsyncReader in passes: the owner starts, pauses and
// stops it; a pass runs until its end, a failure or a request to the worker.
// A subclass supplies the allocator and one step of a pass; the loop, the
// requests and their way out stay here.
//
// CMMPullPin reads forwards, backwards or stepping, in buffers from
// CSequentialAllocator, which hands its buffers out strictly in address
// order so that consecutive reads lie back to back, and keeps the window of
// received bytes the engine has not consumed yet.
#pragma once

#include <atomic>

#include "dshow/streams.h"

enum {
  DEMUX_INPUT_BUFFERS = 3,
  DEMUX_INPUT_BUFFER_SIZE = 131072,
  DEMUX_INPUT_ALIGN = 512,
};

class CPullPin : public CAMThread {
 public:
  CPullPin() = default;
  DWORD ThreadProc() override;
  ~CPullPin() override;

  // The owner's side of a pass.
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

  // Takes the upstream pin's IAsyncReader and agrees an allocator with it
  // (AgreeAllocator).
  HRESULT Connect(IUnknown* upstream, IMemAllocator* proposed = nullptr);
  HRESULT Disconnect();
  HRESULT Active() { return StartThread(); }
  HRESULT Inactive() {
    StopThread();
    return S_OK;
  }
  // When reading, flushes and pauses the worker: TRUE when it was reading.
  BOOL PauseIfRunning();
  // The reader held (not counted), NULL when disconnected.
  IAsyncReader* Reader() const { return m_pReader; }
  IMemAllocator* Allocator() const { return m_pAlloc; }

 protected:
  enum ThreadMsg { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };
  // What a step of a pass leaves: more to read, the end of the stream
  // (EndOfStream follows), or the pass stops here without it.
  enum PassStep { PASS_MORE, PASS_END, PASS_STOP };

  // Hooks. The allocator of the reads, into m_pAlloc.
  virtual HRESULT AgreeAllocator(IMemAllocator* proposed) = 0;
  // The answer to an upstream pin without IAsyncReader (`hr`: its
  // QueryInterface's).
  virtual HRESULT NoReader(HRESULT hr) { return hr; }
  // Before the first step of a pass.
  virtual PassStep BeginPass() { return PASS_MORE; }
  virtual PassStep ReadStep() = 0;
  // After a pass, with the reader flushing: what the pass left queued on it.
  virtual void CleanupCancelled() {}

  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();
  void Process();

  IAsyncReader* m_pReader = nullptr;
  IMemAllocator* m_pAlloc = nullptr;
  ThreadMsg m_State = TM_Exit;
  LONGLONG m_length = 0;  // the source's, at the connection
};

class CMMPullPin : public CPullPin {
 public:
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual void OnError(HRESULT hr) = 0;

  // Agrees `proposed` with the reader: 3 buffers of 131072 bytes aligned to
  // 512; the pass covers the whole source.
  HRESULT Connect(IUnknown* upstream, IMemAllocator* proposed);
  // Byte range of the next pass; the stop never beyond the source.
  void Seek(LONGLONG startByte, LONGLONG stopByte);
  // Stores the rate; when reading, flushes and pauses it (TRUE).
  BOOL SetRate(int rate);
  // From the worker: waits up to `ms` for a request (pause or stop) to it.
  bool WaitForRequest(DWORD ms) { return WaitForSingleObject(GetRequestHandle(), ms) == WAIT_OBJECT_0; }
  int Rate() const { return m_rate; }

 protected:
  HRESULT AgreeAllocator(IMemAllocator* proposed) override;
  PassStep BeginPass() override;
  PassStep ReadStep() override;
  void CleanupCancelled() override;

  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  REFERENCE_TIME m_tDuration = 0;
  std::atomic<int> m_rate{1};  // set by SetRate while the thread reads it

 private:
  // The pass in progress.
  REFERENCE_TIME m_current = 0, m_alignedStop = 0;
  BOOL m_discontinuity = TRUE;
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
