// Linked into every program that loads the driver libraries: it names each
// platform call a driver makes, so that the program links them and, built
// with -rdynamic, lends them to the drivers as the kernel would.
#include "platform/hw/ddk.h"
#include "platform/wince/wince.h"

namespace {

// Nothing reads this array; its entries matter only as references that make the linker pull in
// each function's definition, so their order is free. An unreferenced constant with internal
// linkage may be dropped by the compiler, and the references with it: the used attribute forces it
// into the object file, while maybe_unused only silences the warning. The cast to const void* lets
// functions of different signatures share one array; the pointers are not meant to be called
// through it. When a driver starts using another platform call, add it here, or the program may
// not carry that symbol when the driver is loaded.
[[maybe_unused]] __attribute__((used)) const void* const kDriverImports[] = {
    reinterpret_cast<const void*>(&LocalAlloc),
    reinterpret_cast<const void*>(&LocalFree),
    reinterpret_cast<const void*>(&InitializeCriticalSection),
    reinterpret_cast<const void*>(&DeleteCriticalSection),
    reinterpret_cast<const void*>(&EnterCriticalSection),
    reinterpret_cast<const void*>(&LeaveCriticalSection),
    reinterpret_cast<const void*>(&CreateEventW),
    reinterpret_cast<const void*>(&SetEvent),
    reinterpret_cast<const void*>(&ResetEvent),
    reinterpret_cast<const void*>(&CloseHandle),
    reinterpret_cast<const void*>(&WaitForSingleObject),
    reinterpret_cast<const void*>(&CreateThread),
    reinterpret_cast<const void*>(&CeSetThreadPriority),
    reinterpret_cast<const void*>(&GetCurrentThread),
    reinterpret_cast<const void*>(&InterlockedIncrement),
    reinterpret_cast<const void*>(&InterlockedDecrement),
    reinterpret_cast<const void*>(&InterlockedCompareExchange),
    reinterpret_cast<const void*>(&InterlockedExchange),
    reinterpret_cast<const void*>(&SetLastError),
    reinterpret_cast<const void*>(&NKDbgPrintfW),
    reinterpret_cast<const void*>(&MmMapIoSpace),
    reinterpret_cast<const void*>(&MmUnmapIoSpace),
    reinterpret_cast<const void*>(&READ_REGISTER_ULONG),
    reinterpret_cast<const void*>(&WRITE_REGISTER_ULONG),
    reinterpret_cast<const void*>(&InterruptConnect),
    reinterpret_cast<const void*>(&InterruptDisconnect),
    reinterpret_cast<const void*>(&InterruptInitialize),
    reinterpret_cast<const void*>(&InterruptDone),
    reinterpret_cast<const void*>(&InterruptDisable),
    reinterpret_cast<const void*>(&KernelIoControl),
    reinterpret_cast<const void*>(&CacheRangeFlush),
    reinterpret_cast<const void*>(&DisableThreadLibraryCalls),
};

}  // namespace
