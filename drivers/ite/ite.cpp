// Yvrelle: the ITE stream driver. One iteRequest_t per IOControl: copy the
// filter tables, colour coefficients, source and output words into the
// registers, start the conversion and wait for its completion.
#include <cstring>

#include "drivers/common/stream.h"
#include "drivers/drivers.h"
#include "engine/ioctl.h"
#include "engine/requests.h"
#include "platform/hw/hw.h"

namespace {

namespace reg = kit::hw::ite;

constexpr DWORD ITE_WORDS = sizeof(iteRequest_t) / 4;
constexpr DWORD WORD_TICK_START = offsetof(iteRequest_t, tickStart) / 4;  // 230
// A conversion that never interrupts fails the call after this long.
constexpr DWORD ITE_TIMEOUT_MS = 1000;

void init_block(drvDevice_t* dev) {
  drvWrite(dev, reg::ENABLE, 1);
  drvWrite(dev, reg::CONTROL, 2);
}

void acknowledge(drvDevice_t* dev) { drvWrite(dev, reg::IRQ_STATUS, 0xFFFFFFFF); }

const drvBlock_t kBlock = {
    .tag = 56,
    .versionFormat = L"ITE: Driver, v%d.%d %s.%s\r\n",
    .versionMajor = 1,
    .versionMinor = 0,
    .regPhys = kit::hw::ITE_PHYS,
    .regBytes = kit::hw::ITE_BYTES,
    .controlWord = -1,
    .irq = kit::hw::IRQ_ITE,
    .powerBlock = -1,
    .timeoutMs = ITE_TIMEOUT_MS,
    .startRegister = reg::CONTROL,
    .startValue = reg::CONTROL_START,
    .idleEvent = false,
    .initBlock = init_block,
    .complete = nullptr,
    .acknowledge = acknowledge,
};

BOOL execute(drvDevice_t* dev, BYTE* in) {
  uint32_t zero = 0;
  memcpy(in + 4 * WORD_TICK_START, &zero, 4);
  uint32_t w[ITE_WORDS];
  memcpy(w, in, sizeof w);
  if (w[1] & 1) CacheRangeFlush(in, 0x4000, CACHE_SYNC_WRITEBACK);
  for (DWORD n = 0; n < ITE_FILTER_TAPS; n++)
    for (DWORD t = 0; t < ITE_FILTER_TABLES; t++)
      drvWrite(dev, reg::FILTERS + 128 * t + 4 * n, w[5 + ITE_FILTER_TAPS * t + n]);
  for (DWORD n = 197; n <= 209; n++) drvWrite(dev, reg::CSC + 4 * (n - 197), w[n]);
  static const DWORD kOrder[][2] = {{reg::HSCALE, 2},       {reg::VSCALE, 3},       {reg::UNITY, 4},
                                    {reg::IN_FORMAT, 210},  {reg::SRC_SIZE, 211},   {reg::Y_ADDR, 212},
                                    {reg::CB_ADDR, 214},    {reg::CR_ADDR, 216},    {reg::Y_STRIDE, 213},
                                    {reg::CB_STRIDE, 215},  {reg::CR_STRIDE, 217},  {reg::OUT_ADDR, 220},
                                    {reg::OUT_STRIDE, 221}, {reg::OUT_HEIGHT, 219}, {reg::OUT_FORMAT, 218}};
  for (const auto& o : kOrder) drvWrite(dev, o[0], w[o[1]]);
  drvWrite(dev, reg::IRQ_STATUS, 0xFFFFFFFF);
  drvWrite(dev, reg::R1804, 1);
  ResetEvent(dev->completionEvent);  // a late signal of an earlier, timed-out conversion
  drvWrite(dev, reg::CONTROL, reg::CONTROL_START);
  if (!drvWaitCompletion(dev)) {
    SetLastError(ERROR_TIMEOUT);  // a hung conversion fails instead of blocking the caller
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DRV_STREAM_EXPORTS(ITE, kBlock, execute, ITE_REQUEST_MAGIC, IOCTL_ITE_SUBMIT, sizeof(iteRequest_t),
                   L"qvxbe: bad magic %08X\n", nullptr);
