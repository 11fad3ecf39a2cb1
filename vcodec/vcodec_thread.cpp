// The codec thread, the watchdog, the asynchronous flush and the start and
// stop of both threads with the pipeline.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/wince/refusal.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

HANDLE vcDiscontinuityEvent;
HANDLE vcFlushDoneEvent;
HANDLE vcWatchdogEvent;
threadRecord_t vcodecThread;
threadRecord_t vcWatchdogThread;
uint32_t vcFlushCount;

static void resetTiming(void) {
  std::lock_guard<std::mutex> lock(vcTimingLock);
  vcTiming.lastTimestamp = 0;
  vcTiming.lastOutputTime = 0;
  vcTiming.firstPicture = 1;
  vcTiming.ringIndex = 0;
  vcTiming.ringReadIndex = 0;
  vcTiming.monotonic = 1;
}

DWORD vcodec_thread(LPVOID) {
  kit::RefusalScope refusals(
      vcodecErrorContext,
      [](void*, const void* context, const wchar_t* sentence) {
        if (vcodecRefusalSink) vcodecRefusalSink(const_cast<void*>(context), sentence);
      },
      nullptr, true);
  if (!vcodec) {
    LOG_ASSERT(EQ, BadCodec, ">vcodec is NULL\n");
    return 0;
  }
  log_message(3, LOG_VCODEC, 1, "VCODEC: %s\n", vcodec->description);
  memset(&vcodecBitstream, 0, sizeof vcodecBitstream);
  vcodecBitstream.refill = vcodecRefill;
  vcodecBitstream.history = 0xFFFFFFFFu;
  vcodecStartBitstream();  // completes the flushes asked for before any input
  EnterCriticalSection(&videoStreamQueue.lock);
  vcAccepting = 1;
  vcInRun = 1;
  // A flush that began while the first input was being taken is the codec's
  // to finish; one that ended before must not reach it, or the codec would
  // discard its first pictures for it.
  if (__atomic_load_n(&vcFlushing, __ATOMIC_RELAXED) && vcodec->flush) vcodec->flush(vcodecContext);
  LeaveCriticalSection(&videoStreamQueue.lock);
  vcodec->run(vcodecContext);
  EnterCriticalSection(&videoStreamQueue.lock);
  vcAccepting = 0;  // from now on pushes free their chains
  vcInRun = 0;
  LeaveCriticalSection(&videoStreamQueue.lock);
  vcodecDrainStream();
  vcodecFlushDone();
  vcodecOutputPicture(&eosVideoSample);  // the renderer and the output end on it
  vsampleDestroyVideoSamples(vcodecDetachVideoSample);
  if (vcodec->close) vcodec->close(vcodecContext);
  vsampleWaitAll();
  return 0;
}

static uint32_t inputTaken;  // vcodecNoteInput

void vcodecNoteInput(void) { __atomic_add_fetch(&inputTaken, 1, __ATOMIC_RELAXED); }

DWORD vcWatchdog_thread(LPVOID) {
  int64_t last = -1;
  uint32_t lastInput = 0;
  for (;;) {
    // A period of 0 would make the watchdog spin and fire without pause.
    uint32_t period = vcodecConfig.watchdogPeriod ? vcodecConfig.watchdogPeriod : 1;
    WaitForSingleObject(vcWatchdogEvent, period * 1000);
    if (!__atomic_load_n(&vcodecConfig.watchdog, __ATOMIC_RELAXED)) return 0;
    uint32_t progress = __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED);
    uint32_t input = __atomic_load_n(&inputTaken, __ATOMIC_RELAXED);
    // Hung: no picture finished and no input taken in a whole period.
    if ((int64_t)progress == last && input == lastInput) {
      LOG_FAIL(EQ, ">watchdog detected lack of forward progress %d\n", (int)progress);
      do_assert(Watchdog);
    }
    last = progress;
    lastInput = input;
  }
}

void vcodecAsyncFlushStart(void) {
  if (!vcodec) {
    LOG_ASSERT(EQ, BadCodec, ">vcodec is NULL\n");
    return;
  }
  EnterCriticalSection(&videoStreamQueue.lock);
  vcodecConfig.dropI = vcodecConfig.dropP = vcodecConfig.dropB = 0;
  __atomic_add_fetch(&vcFlushCount, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&vcFlushing, 1, __ATOMIC_RELAXED);          // the engine threads read it without the lock
  __atomic_store_n(&qvxhal.qvxFlushing, 1, __ATOMIC_RELAXED);  // engine work is skipped from now on
  ResetEvent(vcFlushDoneEvent);
  if (vcInRun && vcodec->flush) vcodec->flush(vcodecContext);
  LeaveCriticalSection(&videoStreamQueue.lock);
  queueAbort(&videoStreamQueue);  // wakes the codec if it waits for input
}

void vcodecFlushDone(void) {
  vcodecDrainStream();
  // A discontinuity marker queued before the flush belongs to a drain that
  // the flush ends: kept, it would cut the first picture after the flush
  // short and answer a later drain before that drain's own marker. Its
  // waiter is released instead.
  const bool drainEnded = vcodecBitstream.discontinuity != 0;
  vcodecBitstream.discontinuity = 0;
  if (qvxhal.qvxOpen) qvxhal_wait_idle();
  __atomic_store_n(&qvxhal.qvxFlushing, 0, __ATOMIC_RELAXED);
  EnterCriticalSection(&videoStreamQueue.lock);
  resetTiming();
  __atomic_store_n(&vcFlushing, 0, __ATOMIC_RELAXED);
  if (drainEnded) SetEvent(vcDiscontinuityEvent);
  SetEvent(vcFlushDoneEvent);
  LeaveCriticalSection(&videoStreamQueue.lock);
}

void vcodecEndFlushStep(bool discontinuity, vcFlag<uint8_t>* flushRequest) {
  if (discontinuity) {
    vcodecBitstream.discontinuity = 0;
    qvxhal_wait_idle();
    SetEvent(vcDiscontinuityEvent);
  }
  if (*flushRequest) {
    *flushRequest = 0;
    vcodecFlushDone();
  }
}

void vcodecStartThreads(void) {
  vcodecConfig.handedOn = 0;
  vcodecConfig.progress = 0;
  vcodecConfig.largestPicture = 0;
  __atomic_store_n(&vcFlushing, 0, __ATOMIC_RELAXED);
  vcAccepting = 1;
  vcInRun = 0;
  vcDropB = 0;
  memset(&vcLastLayout, 0, sizeof vcLastLayout);
  resetTiming();
  queueInit(&videoStreamQueue, QUEUE_LINK(bitBuffer_t, streamNext));
  vcDiscontinuityEvent = eventCreate();
  vcFlushDoneEvent = eventCreate();
  vcWatchdogEvent = eventCreate();
  memset(&eosVideoSample, 0, sizeof eosVideoSample);
  eosVideoSample.flags = VS_END_OF_STREAM;
  threadStart(&vcodecThread, vcodec_thread, PRIO_CODEC);
  threadStart(&vcWatchdogThread, vcWatchdog_thread, PRIO_CODEC);
}

void vcodecStopThreads(void) {
  threadJoin(&vcodecThread);
  vcodecDrainStream();
  free(vcodecContext);
  vcodecContext = nullptr;
  vcodec = nullptr;
  __atomic_store_n(&vcodecConfig.watchdog, 0, __ATOMIC_RELAXED);
  SetEvent(vcWatchdogEvent);
  threadJoin(&vcWatchdogThread);
  queueDestroy(&videoStreamQueue);
  for (HANDLE* e : {&vcDiscontinuityEvent, &vcFlushDoneEvent, &vcWatchdogEvent}) {
    if (*e) CloseHandle(*e);
    *e = nullptr;
  }
}
