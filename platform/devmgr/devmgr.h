// Device manager: serves CreateFileW/DeviceIoControl/CloseHandle of device
// names ("BSA1:") through kit::set_device_ops.
//
// A stream driver is found by its three-letter prefix. "MEM1:" is built in.
// BSA, MPE and ITE are the shared libraries tindrel, sarnoth and yvrelle,
// loaded with dlopen on the first open of their device and searched in the
// directories of KIT_DRIVER_PATH (colon-separated), else next to the build
// (the drivers' build folders and the running program's folder), else by the
// dynamic loader's own search. A test may register a driver linked into it
// instead (register_driver), which then wins over any library.
//
// The first open of a device runs the driver's Init once; every CreateFileW
// runs Open, DeviceIoControl runs IOControl, CloseHandle runs Close. Power and
// Deinit run on request (power_up, power_down, unload). The device manager is
// in place from program start in every program that links the OS layer.
//
// A driver library takes the platform (kernel stand-in, engine model, memory
// pool) from the program that loads it; it must not carry a private copy of
// their state, or its events, debug output and register trace would not be
// the program's.
#pragma once

#include "platform/wince/wince.h"

// The stream-interface entry points a driver exports as <PREFIX>_Init and so
// on (extern "C"). Contexts are pointer-sized: a driver returns its record.
extern "C" {
typedef ULONG_PTR (*stream_init_t)(ULONG_PTR registryContext);
typedef BOOL (*stream_deinit_t)(ULONG_PTR deviceContext);
typedef ULONG_PTR (*stream_open_t)(ULONG_PTR deviceContext, DWORD access, DWORD share);
typedef BOOL (*stream_close_t)(ULONG_PTR openContext);
typedef BOOL (*stream_iocontrol_t)(ULONG_PTR openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                                   DWORD* returned);
typedef void (*stream_power_t)(ULONG_PTR deviceContext);
// Optional library entry point, called with reason 1 (process attach) after
// the load and 0 (process detach) before the unload.
typedef BOOL (*dll_main_t)(HINSTANCE instance, DWORD reason, LPVOID reserved);
}

namespace kit::devmgr {

struct stream_driver_t {
  stream_init_t init;
  stream_deinit_t deinit;
  stream_open_t open;
  stream_close_t close;
  stream_iocontrol_t iocontrol;
  stream_power_t powerUp;
  stream_power_t powerDown;
};

// Installs the device manager as the kernel stand-in's device hook. Idempotent.
void install();

// Serves devices of this prefix ("BSA") with a driver linked into the program.
// Replaces a previous registration or library of the same prefix (unloading
// it first). Returns false for a bad prefix or a record without every entry.
bool register_driver(const char* prefix, const stream_driver_t& driver);

// Loads (and runs Init of) the driver of a device name or prefix ("BSA1:" or
// "BSA") now; false when it cannot be found or Init returns 0.
bool load(const char* device);
bool loaded(const char* device);

// PowerUp / PowerDown of a loaded driver; false when it is not loaded.
bool power_up(const char* device);
bool power_down(const char* device);

// Deinit and unload one driver, or every driver that is loaded. A driver
// with open handles stays (unload reports false). A registered driver stays
// registered: its next open runs Init again.
bool unload(const char* device);
void unload_all();
// Forgets a registration (after unloading it); false when it has open handles.
bool unregister_driver(const char* prefix);

// The library a prefix loads from ("tindrel" for BSA), or nullptr.
const char* library_name(const char* prefix);
// The path the driver of a prefix was loaded from ("" when registered, nullptr
// when not loaded).
const char* loaded_from(const char* device);

}  // namespace kit::devmgr
