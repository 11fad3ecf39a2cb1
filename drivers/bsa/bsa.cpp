// Tindrel: the BSA stream driver. One bsaRequest_t per IOControl: reset the
// block, load the firmware's code and data images, program the stream and
// buffer registers, start, wait for the interrupt thread, and write the eight
// latched result words back into the request.
#include <cstring>

#include "drivers/common/stream.h"
#include "drivers/drivers.h"
#include "engine/requests.h"
#include "platform/hw/hw.h"

namespace {

namespace reg = kit::hw::bsa;

constexpr DWORD LOAD_POLLS = 0x100000;

// Result registers in the order of the latched words (request words 26..33).
constexpr DWORD kResults[8] = {reg::STATUS,   reg::OFIFO0_START, reg::OFIFO1_START, reg::PMM,
                               reg::MAILBOX1, reg::MAILBOX2,     reg::MAILBOX3,     reg::BITCOUNTER};

void latch(drvDevice_t* dev) {
  for (int i = 0; i < 8; i++) dev->latched[i] = drvRead(dev, kResults[i]);
}

void acknowledge(drvDevice_t* dev) { drvWrite(dev, reg::STATUS, 0); }

const drvBlock_t kBlock = {
    .tag = 96,
    .versionFormat = L"BSA: Driver, v%d.%d %s.%s\r\n",
    .versionMajor = 1,
    .versionMinor = 2,
    .regPhys = kit::hw::BSA_PHYS,
    .regBytes = kit::hw::BSA_BYTES,
    .controlWord = kit::hw::CTRL_BSA,
    .irq = kit::hw::IRQ_BSA,
    .powerBlock = kit::hw::POWER_BSA,
    .timeoutMs = 300,
    .startRegister = reg::START,
    .startValue = 1,
    .idleEvent = false,
    .initBlock = nullptr,
    .complete = latch,
    .acknowledge = acknowledge,
};

// Loads one image through the block's loader; false when its status bit
// never comes.
bool load(drvDevice_t* dev, DWORD target, DWORD source, DWORD length, DWORD control) {
  drvWrite(dev, reg::LOAD_TARGET, target);
  drvWrite(dev, reg::LOAD_SOURCE, source);
  drvWrite(dev, reg::LOAD_LENGTH, length);
  drvWrite(dev, reg::LOAD_CONTROL, control);
  for (DWORD i = 0; i < LOAD_POLLS; i++)
    if (drvRead(dev, reg::LOAD_STATUS) & 1) return true;
  return false;
}

BOOL execute(drvDevice_t* dev, BYTE* in) {
  uint32_t w[BSA_WORDS];
  memcpy(w, in, sizeof w);
  for (int n : {9, 11, 21, 15, 18, 16, 19, 13, 22, 23}) {
    if (w[n] == 0) {
      NKDbgPrintfW(L"Problem with BSA request\r\n");
      return FALSE;
    }
  }
  // Nothing of an earlier run may pass for this run's results.
  memset(dev->latched, 0, sizeof dev->latched);

  drvBlockControl(dev, kit::hw::CTRL_RESET);
  drvBlockControl(dev, kit::hw::CTRL_RUN);
  drvWrite(dev, reg::OFIFO0_START, w[BSA_W_OFIFO0_START]);
  drvWrite(dev, reg::OFIFO0_END, w[BSA_W_OFIFO0_END]);
  drvWrite(dev, reg::OFIFO1_START, w[BSA_W_OFIFO1_START]);
  drvWrite(dev, reg::OFIFO1_END, w[BSA_W_OFIFO1_END]);
  drvWrite(dev, reg::OFIFO0_CTRL, w[BSA_W_OFIFO0_CTRL] | 2);
  drvWrite(dev, reg::OFIFO1_CTRL, w[BSA_W_OFIFO1_CTRL] | 2);
  drvWrite(dev, reg::PMM, w[BSA_W_PMM_ADDR]);

  bool codeLoaded = load(dev, reg::LOAD_TARGET_CODE, w[BSA_W_CODE_ADDR], w[BSA_W_CODE_LEN], w[BSA_W_LOADER] | 3);
  if (!codeLoaded) NKDbgPrintfW(L"error: IRAM load failed\n");
  bool dataLoaded = load(dev, reg::LOAD_TARGET_DATA, w[BSA_W_DATA_ADDR], w[BSA_W_DATA_LEN], w[BSA_W_LOADER] | 3);
  if (!dataLoaded) NKDbgPrintfW(L"error: DRAM load failed\n");

  drvWrite(dev, reg::R7408, w[24]);
  drvWrite(dev, reg::R7410, w[25]);
  drvWrite(dev, reg::IFIFO_COUNT, 0);
  drvWrite(dev, reg::IFIFO_LIST, w[BSA_W_DESC_ADDR]);
  drvWrite(dev, reg::IFIFO_COUNT, w[BSA_W_DESC_COUNT]);
  drvWrite(dev, reg::NEIGHBOUR, w[BSA_W_NEIGH_ADDR]);
  drvWrite(dev, reg::STATUS, 0);
  drvWrite(dev, reg::MAILBOX1, w[BSA_W_MAILBOX1_IN]);
  drvWrite(dev, reg::MAILBOX2, w[BSA_W_MAILBOX2_IN]);
  drvWrite(dev, reg::MAILBOX3, w[BSA_W_MAILBOX3_IN]);
  drvWrite(dev, reg::R7668, w[BSA_W_MODE]);
  drvWrite(dev, reg::STATUS, 0);
  drvWrite(dev, reg::R7650, w[BSA_W_4]);
  drvWrite(dev, reg::R7640, w[BSA_W_3]);

  bool timedOut = false;
  if (codeLoaded && dataLoaded) {
    ResetEvent(dev->completionEvent);  // a late signal of an earlier, timed-out run
    drvWrite(dev, reg::START, 1);
    if (!drvWaitCompletion(dev)) {
      drvBlockControl(dev, kit::hw::CTRL_RESET);
      timedOut = true;
    } else if (drvRead(dev, reg::STATUS) != BSA_STATUS_OK) {
      drvBlockControl(dev, kit::hw::CTRL_RESET);
    }
  }
  memcpy(in + 4 * BSA_W_STATUS, dev->latched, sizeof dev->latched);
  if (!codeLoaded || !dataLoaded) return FALSE;
  if (timedOut) {
    // Reported as a failed call; its STATUS word is 0, never 0x80.
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DRV_STREAM_EXPORTS(BSA, kBlock, execute, BSA_REQUEST_MAGIC, IOCTL_BSA_SUBMIT, sizeof(bsaRequest_t),
                   L"BAD BSA_IOControl %08X\r\n", L"BAD BSA_IOControl request %08X\r\n");
