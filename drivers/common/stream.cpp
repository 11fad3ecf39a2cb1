// The skeleton shared by the engine stream drivers: device record, entry
// points and the interrupt service thread.
#include "drivers/common/stream.h"

#include <cstring>

#include "platform/hw/hw.h"

#define WIDEN2(x) L##x
// Two macros are needed so that __DATE__ and __TIME__ expand before the L is pasted on; a single
// one would produce the name L__DATE__.
#define WIDEN(x) WIDEN2(x)

namespace {

// Maps an opaque context back to its record. A zero context, or a record whose first word differs
// from the block's tag, gives nullptr, which Deinit, Open and Close turn into FALSE or 0. A
// context of the driver with tag 56 is thus refused by the one with tag 72.
drvDevice_t* record_of(const drvBlock_t* block, ULONG_PTR context) {
  auto* dev = reinterpret_cast<drvDevice_t*>(context);
  return dev && dev->tag == block->tag ? dev : nullptr;
}

void print_version(const drvBlock_t* b) {
  NKDbgPrintfW(b->versionFormat, b->versionMajor, b->versionMinor, WIDEN(__DATE__), WIDEN(__TIME__));
}

void close_handle(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

// Serves both a failed start_thread and the last Close. close_handle skips null handles and nulls
// the others, so a partly built set can be closed, and drvPowerDown can tell from a null
// interruptEvent that there is nothing to wait for.
void close_events(drvDevice_t* dev) {
  close_handle(&dev->interruptEvent);
  close_handle(&dev->interruptThread);
  close_handle(&dev->completionEvent);
  close_handle(&dev->threadExitEvent);
  close_handle(&dev->idleEvent);
}

// Turns each interrupt of the block into a completion signal, until the
// open count drops to 0.
DWORD interrupt_thread(LPVOID arg) {
  auto* dev = static_cast<drvDevice_t*>(arg);
  const drvBlock_t* b = dev->block;
  if (dev->tag != b->tag) return 0;
  CeSetThreadPriority(GetCurrentThread(), 0);
  if (!InterruptInitialize(dev->sysIntr, dev->interruptEvent, nullptr, 0)) return 1;
  for (;;) {
    EnterCriticalSection(&dev->lock);
    // drvOpen holds this lock from start_thread until it has raised the count, so a new thread
    // cannot read 0 here and quit at once.
    LONG open = dev->openCount;
    LeaveCriticalSection(&dev->lock);
    if (open < 1) break;
    InterruptDone(dev->sysIntr);
    // The event is manual-reset and nothing resets it after start_thread, so once the thread has
    // come this far every later wait on it passes straight through.
    if (dev->idleEvent) SetEvent(dev->idleEvent);
    WaitForSingleObject(dev->interruptEvent, INFINITE);
    // The last Close wakes the thread this way: leave without touching the block.
    if (dev->stopping) break;
    if (b->complete) b->complete(dev);
    EnterCriticalSection(&dev->lock);
    // The acknowledge comes before the signal: a woken caller may start its next job at once, and
    // a later acknowledge could wipe out that job's interrupt.
    if (b->acknowledge) b->acknowledge(dev);
    SetEvent(dev->completionEvent);
    LeaveCriticalSection(&dev->lock);
  }
  SetEvent(dev->threadExitEvent);
  return 0;
}

bool start_thread(drvDevice_t* dev) {
  dev->stopping = 0;
  dev->completionEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  dev->threadExitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  dev->interruptEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  bool ok = dev->completionEvent && dev->threadExitEvent && dev->interruptEvent;
  if (ok && dev->block->idleEvent) {
    dev->idleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ok = dev->idleEvent && ResetEvent(dev->idleEvent);
  }
  if (ok) dev->interruptThread = CreateThread(nullptr, 0, interrupt_thread, dev, 0, nullptr);
  if (!ok || !dev->interruptThread) {
    close_events(dev);
    return false;
  }
  CeSetThreadPriority(dev->interruptThread, 0);
  return true;
}

}  // namespace

void drvBlockControl(drvDevice_t* dev, DWORD value) {
  int word = dev->block->controlWord;
  if (word < 0 || !dev->control) return;
  // controlWord is a byte offset while control points to 32-bit words, hence the division: offset
  // 8 would be element 2.
  WRITE_REGISTER_ULONG(dev->control + word / 4, value);
  (void)READ_REGISTER_ULONG(dev->control + word / 4);
}

void drvPower(drvDevice_t* dev, DWORD on) {
  if (dev->block->powerBlock < 0) return;
  DWORD request[4] = {static_cast<DWORD>(dev->block->powerBlock), on, 0, 0};
  KernelIoControl(IOCTL_HAL_ENGINE_POWER, request, sizeof request, nullptr, 0, nullptr);
}

drvDevice_t* drvCheckRequest(ULONG_PTR context, DWORD code, const BYTE* in, DWORD inSize, DWORD magic, DWORD wantCode,
                             DWORD requestBytes, const WCHAR* badMagic, const WCHAR* badCode) {
  auto* dev = reinterpret_cast<drvDevice_t*>(context);
  // A buffer of fewer than 4 bytes cannot hold the magic word, so it is refused before the memcpy,
  // without a message.
  if (!in || !dev || inSize < 4) return nullptr;
  uint32_t word0;
  memcpy(&word0, in, 4);
  if (word0 != magic) {
    NKDbgPrintfW(badMagic, word0);
    return nullptr;
  }
  if (code != wantCode) {
    if (badCode) NKDbgPrintfW(badCode, code);
    return nullptr;
  }
  if (inSize < requestBytes) {  // the request must be whole before it is read
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dev;
}

bool drvWaitCompletion(drvDevice_t* dev) {
  if (WaitForSingleObject(dev->completionEvent, dev->timeoutMs) == WAIT_OBJECT_0) return true;
  const drvBlock_t* b = dev->block;
  DWORD late = 0;
  // Goes on waiting only while the start register says the job is over but its signal has not
  // come. With a time-out of 300 ms that is at most 100 more waits (30000 / 300); a register still
  // at startValue ends the loop with false.
  while (late < 30000 && drvRead(dev, b->startRegister) != b->startValue) {
    if (WaitForSingleObject(dev->completionEvent, dev->timeoutMs) == WAIT_OBJECT_0) return true;
    // A time-out of 0 counts as 1, otherwise late would never grow and the 30000 limit would never
    // be reached.
    late += dev->timeoutMs ? dev->timeoutMs : 1;
  }
  return false;
}

ULONG_PTR drvInit(const drvBlock_t* b) {
  // LPTR zero-fills the record. The open count of 0, the null handles and the null control mapping
  // are the starting state that Open, close_handle and drvBlockControl rely on.
  auto* dev = static_cast<drvDevice_t*>(LocalAlloc(LPTR, sizeof(drvDevice_t)));
  if (!dev) return 0;
  dev->tag = b->tag;
  dev->block = b;
  dev->regs = static_cast<volatile ULONG*>(MmMapIoSpace({b->regPhys}, b->regBytes, FALSE));
  bool controlled = b->controlWord >= 0;
  if (dev->regs && controlled)
    dev->control = static_cast<volatile ULONG*>(MmMapIoSpace({kit::hw::CTRL_PHYS}, kit::hw::CTRL_BYTES, FALSE));
  if (!dev->regs || (controlled && !dev->control)) {
    if (dev->regs) MmUnmapIoSpace(const_cast<ULONG*>(dev->regs), b->regBytes);
    LocalFree(dev);
    return 0;
  }
  dev->timeoutMs = b->timeoutMs;
  InitializeCriticalSection(&dev->lifecycle);
  if (controlled) {
    InitializeCriticalSection(&dev->lock);
    drvPower(dev, 0);
    drvBlockControl(dev, kit::hw::CTRL_RESET);
  } else {
    print_version(b);
    InitializeCriticalSection(&dev->lock);
    if (b->initBlock) b->initBlock(dev);
  }
  dev->sysIntr = InterruptConnect(0, 0, b->irq, 0);
  InterruptDone(dev->sysIntr);
  if (controlled) print_version(b);
  return reinterpret_cast<ULONG_PTR>(dev);
}

BOOL drvDeinit(const drvBlock_t* b, ULONG_PTR context) {
  drvDevice_t* dev = record_of(b, context);
  if (!dev) return FALSE;
  if (b->controlWord >= 0) {
    drvPower(dev, 0);
    drvBlockControl(dev, kit::hw::CTRL_RESET);
  }
  InterruptDisconnect(dev->sysIntr);
  DeleteCriticalSection(&dev->lock);
  DeleteCriticalSection(&dev->lifecycle);
  // The mappings go after the reset above, which still writes through control.
  MmUnmapIoSpace(const_cast<ULONG*>(dev->regs), b->regBytes);
  if (dev->control) MmUnmapIoSpace(const_cast<ULONG*>(dev->control), kit::hw::CTRL_BYTES);
  LocalFree(dev);
  return TRUE;
}

ULONG_PTR drvOpen(const drvBlock_t* b, ULONG_PTR context) {
  drvDevice_t* dev = record_of(b, context);
  if (!dev) return 0;
  EnterCriticalSection(&dev->lifecycle);
  EnterCriticalSection(&dev->lock);
  // Only the first Open powers the block and starts the thread; later ones just raise the count.
  if (dev->openCount == 0) {
    if (b->controlWord >= 0) {
      drvBlockControl(dev, kit::hw::CTRL_RESET);
      drvPower(dev, 1);
      drvBlockControl(dev, kit::hw::CTRL_RUN);
    }
    if (!start_thread(dev)) {
      LeaveCriticalSection(&dev->lock);
      LeaveCriticalSection(&dev->lifecycle);
      return 0;
    }
  }
  InterlockedIncrement(&dev->openCount);
  LeaveCriticalSection(&dev->lock);
  LeaveCriticalSection(&dev->lifecycle);
  return context;
}

BOOL drvClose(const drvBlock_t* b, ULONG_PTR context) {
  drvDevice_t* dev = record_of(b, context);
  if (!dev) return FALSE;
  EnterCriticalSection(&dev->lifecycle);
  EnterCriticalSection(&dev->lock);
  // True only for the call that takes the count from 1 to 0. A Close without a matching Open
  // leaves the count at 0 and still returns TRUE.
  bool last = dev->openCount > 0 && InterlockedDecrement(&dev->openCount) == 0;
  if (last) {
    InterruptDisable(dev->sysIntr);
    if (b->controlWord >= 0) {
      drvPower(dev, 0);
      drvBlockControl(dev, kit::hw::CTRL_RESET);
    }
    // Wake the thread, which then sees the count at 0 and ends.
    InterlockedExchange(&dev->stopping, 1);
    SetEvent(dev->interruptEvent);
  }
  // The lock must be free before the join, since the thread takes it on its way round the loop and
  // could not finish otherwise. lifecycle stays held, so no Open can replace the handles while
  // they are being closed.
  LeaveCriticalSection(&dev->lock);
  if (last) {
    // Join it before its events go: it may still be between its wait and
    // its exit signal.
    WaitForSingleObject(dev->interruptThread, INFINITE);
    close_events(dev);
  }
  LeaveCriticalSection(&dev->lifecycle);
  return TRUE;
}

void drvPowerUp(const drvBlock_t* block, ULONG_PTR context) {
  auto* dev = reinterpret_cast<drvDevice_t*>(context);
  if (!dev || block->controlWord < 0) return;
  EnterCriticalSection(&dev->lock);
  // Repeats the sequence of the first Open, but only while the device is open; a closed one stays
  // unpowered until drvOpen.
  if (dev->openCount > 0) {
    drvBlockControl(dev, kit::hw::CTRL_RESET);
    drvPower(dev, 1);
    drvBlockControl(dev, kit::hw::CTRL_RUN);
  }
  LeaveCriticalSection(&dev->lock);
}

void drvPowerDown(const drvBlock_t* block, ULONG_PTR context) {
  auto* dev = reinterpret_cast<drvDevice_t*>(context);
  if (!dev || block->controlWord < 0) return;
  // Waits at most 50 ms for an interrupt; the block is powered off whichever way the wait ends.
  if (dev->interruptEvent) WaitForSingleObject(dev->interruptEvent, 50);
  drvPower(dev, 0);
  drvBlockControl(dev, kit::hw::CTRL_RESET);
}
