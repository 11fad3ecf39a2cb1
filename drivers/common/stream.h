// The skeleton shared by the three engine stream drivers: the device record,
// Init/Deinit/Open/Close/PowerUp/PowerDown and the interrupt service thread.
// What differs per block is a drvBlock_t; each driver adds its IOControl.
#pragma once

#include "drivers/drivers.h"
#include "platform/hw/ddk.h"
#include "platform/wince/wince.h"

struct drvDevice_t;

// What differs between the blocks.
struct drvBlock_t {
  DWORD tag;                   // first word of the device record
  const WCHAR* versionFormat;  // "BSA: Driver, v%d.%d %s.%s\r\n"
  int versionMajor, versionMinor;
  DWORD regPhys, regBytes;  // register block
  int controlWord;          // byte offset of the block-control word; -1: none
  DWORD irq;
  int powerBlock;       // block number of the power request; -1: none
  DWORD timeoutMs;      // request time-out (ITE too: its wait is bounded)
  DWORD startRegister;  // written startValue to start a job; reads so until the job completes
  DWORD startValue;
  bool idleEvent;                       // MPE: engine-idle event
  void (*initBlock)(drvDevice_t* dev);  // ITE: registers set at Init
  // Interrupt thread, after each interrupt: outside the lock, then under it.
  void (*complete)(drvDevice_t* dev);
  void (*acknowledge)(drvDevice_t* dev);
};

// Device record: the fields in the order the drivers share, then the
// further fields of each block, then the skeleton's own.
struct drvDevice_t {
  DWORD tag;
  CRITICAL_SECTION lock;
  LONG openCount;
  HANDLE completionEvent;  // auto-reset
  HANDLE threadExitEvent;  // auto-reset
  HANDLE interruptEvent;   // auto-reset
  HANDLE interruptThread;
  DWORD sysIntr;
  volatile ULONG* regs;
  volatile ULONG* control;  // block-control mapping (BSA, MPE)
  DWORD timeoutMs;
  // BSA: latched STATUS, OFIFO0, OFIFO1, PMM, MAILBOX1..3, BITCOUNTER.
  DWORD latched[8];
  // MPE: word 9 of the previous request, and the engine-idle event.
  DWORD lastContext;
  HANDLE idleEvent;
  // Skeleton: the block's values; Open and Close run one at a time, so a
  // Close that waits for its interrupt thread is never overtaken by an Open.
  const drvBlock_t* block;
  CRITICAL_SECTION lifecycle;
  volatile LONG stopping;  // set by the last Close before it wakes the thread
};

// The seven entries, shared; IOControl is each driver's own.
ULONG_PTR drvInit(const drvBlock_t* block);
BOOL drvDeinit(const drvBlock_t* block, ULONG_PTR context);
ULONG_PTR drvOpen(const drvBlock_t* block, ULONG_PTR context);
BOOL drvClose(const drvBlock_t* block, ULONG_PTR context);
void drvPowerUp(const drvBlock_t* block, ULONG_PTR context);
void drvPowerDown(const drvBlock_t* block, ULONG_PTR context);

// The checks of every IOControl before it reads a request: a buffer and a
// record, the magic word (else badMagic is printed with it), the code (else
// badCode, when given, is printed with it) and a whole request. Returns the
// record, or nullptr when the call must return FALSE.
drvDevice_t* drvCheckRequest(ULONG_PTR context, DWORD code, const BYTE* in, DWORD inSize, DWORD magic, DWORD wantCode,
                             DWORD requestBytes, const WCHAR* badMagic, const WCHAR* badCode);

// The seven exports of a driver over its block values and its request
// routine `execute`(record, request). PowerUp and PowerDown do nothing for a
// block without power control (ITE).
#define DRV_STREAM_EXPORTS(P, block, execute, magic, code, requestBytes, badMagic, badCode)                            \
  DRIVER_EXPORT ULONG_PTR P##_Init(ULONG_PTR) { return drvInit(&block); }                                              \
  DRIVER_EXPORT BOOL P##_Deinit(ULONG_PTR deviceContext) { return drvDeinit(&block, deviceContext); }                  \
  DRIVER_EXPORT ULONG_PTR P##_Open(ULONG_PTR deviceContext, DWORD, DWORD) { return drvOpen(&block, deviceContext); }   \
  DRIVER_EXPORT BOOL P##_Close(ULONG_PTR openContext) { return drvClose(&block, openContext); }                        \
  DRIVER_EXPORT BOOL P##_IOControl(ULONG_PTR openContext, DWORD ioCode, BYTE* in, DWORD inSize, BYTE*, DWORD,          \
                                   DWORD*) {                                                                           \
    drvDevice_t* dev = drvCheckRequest(openContext, ioCode, in, inSize, magic, code, requestBytes, badMagic, badCode); \
    return dev ? execute(dev, in) : FALSE;                                                                             \
  }                                                                                                                    \
  DRIVER_EXPORT void P##_PowerUp(ULONG_PTR deviceContext) { drvPowerUp(&block, deviceContext); }                       \
  DRIVER_EXPORT void P##_PowerDown(ULONG_PTR deviceContext) { drvPowerDown(&block, deviceContext); }

// Register access on the record's mappings.
inline DWORD drvRead(drvDevice_t* dev, DWORD offset) { return READ_REGISTER_ULONG(dev->regs + offset / 4); }
inline void drvWrite(drvDevice_t* dev, DWORD offset, DWORD value) {
  WRITE_REGISTER_ULONG(dev->regs + offset / 4, value);
}
// Block control: 3 holds the block in reset, 2 lets it run. Each write is
// followed by a read of the same word.
void drvBlockControl(drvDevice_t* dev, DWORD value);
// Block power request {block, on}.
void drvPower(drvDevice_t* dev, DWORD on);

// Waits for the completion event; true when the block completed. The wait
// expires after the record's time-out only while the block still works on
// the job: a job that completed has its interrupt on the way, however long
// a busy processor holds up the interrupt thread (at most 30 s).
bool drvWaitCompletion(drvDevice_t* dev);
