// The exports of the three engine stream drivers: tindrel (BSA), sarnoth
// (MPE) and yvrelle (ITE). The device manager loads them as shared
// libraries; a test may link a driver's static library and call them.
// Contexts are pointer-sized: Init and Open return the device record.
#pragma once

#include "platform/wince/wince.h"

#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

DRIVER_EXPORT ULONG_PTR BSA_Init(ULONG_PTR registryContext);
DRIVER_EXPORT BOOL BSA_Deinit(ULONG_PTR deviceContext);
DRIVER_EXPORT ULONG_PTR BSA_Open(ULONG_PTR deviceContext, DWORD access, DWORD share);
DRIVER_EXPORT BOOL BSA_Close(ULONG_PTR openContext);
DRIVER_EXPORT BOOL BSA_IOControl(ULONG_PTR openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out,
                                 DWORD outSize, DWORD* returned);
DRIVER_EXPORT void BSA_PowerUp(ULONG_PTR deviceContext);
DRIVER_EXPORT void BSA_PowerDown(ULONG_PTR deviceContext);

DRIVER_EXPORT ULONG_PTR MPE_Init(ULONG_PTR registryContext);
DRIVER_EXPORT BOOL MPE_Deinit(ULONG_PTR deviceContext);
DRIVER_EXPORT ULONG_PTR MPE_Open(ULONG_PTR deviceContext, DWORD access, DWORD share);
DRIVER_EXPORT BOOL MPE_Close(ULONG_PTR openContext);
DRIVER_EXPORT BOOL MPE_IOControl(ULONG_PTR openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out,
                                 DWORD outSize, DWORD* returned);
DRIVER_EXPORT void MPE_PowerUp(ULONG_PTR deviceContext);
DRIVER_EXPORT void MPE_PowerDown(ULONG_PTR deviceContext);

DRIVER_EXPORT ULONG_PTR ITE_Init(ULONG_PTR registryContext);
DRIVER_EXPORT BOOL ITE_Deinit(ULONG_PTR deviceContext);
DRIVER_EXPORT ULONG_PTR ITE_Open(ULONG_PTR deviceContext, DWORD access, DWORD share);
DRIVER_EXPORT BOOL ITE_Close(ULONG_PTR openContext);
DRIVER_EXPORT BOOL ITE_IOControl(ULONG_PTR openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out,
                                 DWORD outSize, DWORD* returned);
DRIVER_EXPORT void ITE_PowerUp(ULONG_PTR deviceContext);
DRIVER_EXPORT void ITE_PowerDown(ULONG_PTR deviceContext);
