// COutputQueue: delivers samples to an input pin, directly or from a
// worker thread, in batches. It takes over the caller's reference to each
// sample. After a failed delivery every later sample is refused with that
// result until Reset or a flush.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "dshow/base/sync.h"

#define DEFAULTCACHE 10

class COutputQueue : public CCritSec {
 public:
  // bAuto: use a thread only when the pin's ReceiveCanBlock says it can
  // block; else bQueue decides. Samples go on in batches of lBatchSize;
  // with bBatchExact a batch waits until full (or SendAnyway, end of stream,
  // a new segment). lListSize is the expected queue length (a hint).
  // bFlushingOpt: BeginFlush drops the queued samples at once.
  COutputQueue(IPin* inputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
               bool bFlushingOpt = false);
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  void BeginFlush();
  void EndFlush();
  void EOS();
  void SendAnyway();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  HRESULT Receive(IMediaSample* sample);
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed);
  // Clears the remembered delivery error (queued: in order).
  void Reset();
  BOOL IsIdle();
  // Set each time the worker takes a packet off the queue.
  void SetPopEvent(HANDLE event) { m_hEventPop = event; }
  BOOL IsQueued() const { return m_bQueue; }

 protected:
  enum PacketKind { SAMPLE, EOS_PACKET, NEW_SEGMENT, RESET_PACKET, SEND_PACKET };
  struct Packet {
    PacketKind kind;
    IMediaSample* sample;
    REFERENCE_TIME start, stop;
    double rate;
  };
  static DWORD InitialThreadProc(LPVOID arg);
  DWORD ThreadProc();
  // Delivers the batch in hand (queue thread, or caller when direct).
  void DeliverBatch();
  void FreeQueued();

  IPin* m_pPin;
  IMemInputPin* m_pInputPin = nullptr;
  BOOL m_bBatchExact;
  LONG m_lBatchSize;
  BOOL m_bQueue = FALSE;
  bool m_bFlushingOpt;
  bool m_bFlushing = false;
  bool m_bTerminate = false;
  bool m_bDelivering = false;
  HRESULT m_hr = S_OK;
  HANDLE m_hThread = nullptr;
  HANDLE m_hEventPop = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_wake;  // queue not empty or terminate
  std::condition_variable m_idle;  // worker finished a packet
  std::deque<Packet> m_queue;
  IMediaSample* m_batch[64];
  LONG m_nBatched = 0;
};
