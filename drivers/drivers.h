// The exports of the three engine stream drivers: tindrel (BSA), sarnoth
// (MPE) and yvrelle (ITE). The device manager loads them as shared
// libraries; a test may link a driver's static library and call them.
// Contexts are pointer-sized: Init and Open return the device record.
#pragma once

#include "platform/wince/wince.h"

#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

// <PREFIX>_Init, _Deinit, _Open, _Close, _IOControl, _PowerUp, _PowerDown.
#define DRIVER_STREAM_EXPORTS(P)                                                                         \
  DRIVER_EXPORT ULONG_PTR P##_Init(ULONG_PTR registryContext);                                           \
  DRIVER_EXPORT BOOL P##_Deinit(ULONG_PTR deviceContext);                                                \
  DRIVER_EXPORT ULONG_PTR P##_Open(ULONG_PTR deviceContext, DWORD access, DWORD share);                  \
  DRIVER_EXPORT BOOL P##_Close(ULONG_PTR openContext);                                                   \
  DRIVER_EXPORT BOOL P##_IOControl(ULONG_PTR openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out, \
                                   DWORD outSize, DWORD* returned);                                      \
  DRIVER_EXPORT void P##_PowerUp(ULONG_PTR deviceContext);                                               \
  DRIVER_EXPORT void P##_PowerDown(ULONG_PTR deviceContext)

DRIVER_STREAM_EXPORTS(BSA);  // tindrel
DRIVER_STREAM_EXPORTS(MPE);  // sarnoth
DRIVER_STREAM_EXPORTS(ITE);  // yvrelle
