// A filter file's library entry point: the base classes' DllEntryPoint.
// (A filter with its own DllMain leaves this file out and calls
// DllEntryPoint itself.)
#include "dshow/base/unknown.h"

BOOL DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

KIT_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}
