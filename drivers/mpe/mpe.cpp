// Sarnoth: the MPE stream driver. One mpeRequest_t per IOControl: wait until
// the interrupt thread is listening, write the cache back when asked, reset
// the block when the context word changed, copy words 2..17 into the
// registers, start and wait for the completion.
#include <cstring>

#include "drivers/common/stream.h"
#include "drivers/drivers.h"
#include "engine/requests.h"
#include "platform/hw/hw.h"

namespace {

const drvBlock_t kBlock = {
    .tag = 72,
    .versionFormat = L"MPE: Driver, v%d.%d %s.%s\r\n",
    .versionMajor = 1,
    .versionMinor = 2,
    .regPhys = kit::hw::MPE_PHYS,
    .regBytes = kit::hw::MPE_BYTES,
    .controlWord = kit::hw::CTRL_MPE,
    .irq = kit::hw::IRQ_MPE,
    .powerBlock = kit::hw::POWER_MPE,
    .timeoutMs = 300,
    .startRegister = kit::hw::mpe::START,
    .startValue = 1,
    .idleEvent = true,
    .initBlock = nullptr,
    .complete = nullptr,
    .acknowledge = nullptr,
};

BOOL execute(drvDevice_t* dev, BYTE* in) {
  uint32_t w[MPE_WORDS];
  memcpy(w, in, sizeof w);
  WaitForSingleObject(dev->idleEvent, INFINITE);
  if (w[MPE_W_FLAGS] & MPE_FLAGS_WRITEBACK) CacheRangeFlush(in, 0x4000, CACHE_SYNC_WRITEBACK);
  if (w[MPE_W_CONTEXT] != dev->lastContext) {
    drvBlockControl(dev, kit::hw::CTRL_RESET);
    dev->lastContext = w[MPE_W_CONTEXT];
  }
  drvBlockControl(dev, kit::hw::CTRL_RUN);
  for (int n = 2; n <= 16; n++) drvWrite(dev, 4 * (n - 1), w[n]);
  drvWrite(dev, kit::hw::mpe::R72, w[MPE_W_CR_ADDR]);
  drvWrite(dev, kit::hw::mpe::R76, 1);
  ResetEvent(dev->completionEvent);  // a late signal of an earlier, timed-out job
  drvWrite(dev, kit::hw::mpe::START, 1);
  if (!drvWaitCompletion(dev)) {
    drvBlockControl(dev, kit::hw::CTRL_RESET);
    SetLastError(ERROR_TIMEOUT);  // a job that never completed is a failed call
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DRV_STREAM_EXPORTS(MPE, kBlock, execute, MPE_REQUEST_MAGIC, IOCTL_MPE_SUBMIT, sizeof(mpeRequest_t),
                   L"BAD MPE_IOControl %08X\r\n", L"BAD MPE IOCODE %08X\r\n");
