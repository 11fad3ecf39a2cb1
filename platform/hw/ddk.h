// Driver support and kernel services that the engine drivers call: the
// I/O-space mapping, register access, interrupts, the board's block power
// control and the cache write-back. On Linux they reach the engine hardware
// model (hw.h); only the model knows that the registers are not real.
#pragma once

#include "platform/wince/wince.h"

#ifndef DLL_PROCESS_DETACH
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u
#endif

// ---- I/O-space mapping
struct PHYSICAL_ADDRESS {
  LONGLONG QuadPart;
};

// Maps [physical, physical + bytes) of a register block; nullptr when the
// range is not inside one block of the engine.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, ULONG bytes, BOOL cacheEnable);
void MmUnmapIoSpace(PVOID base, ULONG bytes);

// Register access on a mapping: every access reaches the model, in order.
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

// ---- Interrupts
#define SYSINTR_UNDEFINED 0xFFFFFFFFu

// Connects a hardware interrupt line; returns its system interrupt id, or
// SYSINTR_UNDEFINED.
DWORD InterruptConnect(DWORD interfaceType, DWORD busNumber, DWORD irq, DWORD flags);
BOOL InterruptDisconnect(DWORD sysIntr);
// Ties the interrupt to an event and enables it: each interrupt sets the
// event once and masks the line until InterruptDone.
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID data, DWORD size);
void InterruptDone(DWORD sysIntr);
void InterruptDisable(DWORD sysIntr);

// ---- Kernel I/O control
// Block power: 16-byte input {block number, 1 on / 0 off, two spare words}.
#define IOCTL_HAL_ENGINE_POWER 0x01032C9Fu
BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned);

// ---- Cache
#define CACHE_SYNC_DISCARD 0x001u
#define CACHE_SYNC_INSTRUCTIONS 0x002u
#define CACHE_SYNC_WRITEBACK 0x004u
// Host memory is coherent: the call is recorded in the model's trace only.
void CacheRangeFlush(LPVOID address, DWORD length, DWORD flags);

// ---- Library entry
BOOL DisableThreadLibraryCalls(HMODULE module);
