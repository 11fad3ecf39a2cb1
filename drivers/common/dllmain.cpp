// Library entry point of a driver: called by the loader on attach and detach.
#include "drivers/drivers.h"
#include "platform/hw/ddk.h"

DRIVER_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(static_cast<HMODULE>(instance));
  return TRUE;
}
