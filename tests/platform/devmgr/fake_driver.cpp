// A stream driver library for the device manager's loading path: it counts
// its calls and reports them through IOControl code FAKE_COUNTERS. It uses
// nothing of the platform, so it loads into any program.
#include <cstdint>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct {
  uint32_t attach, detach, init, deinit, open, close, ioctl, powerUp, powerDown;
} calls;
uint32_t device = 0x600D;
uint32_t opened = 0x0BE7;
}  // namespace

EXPORT int DllMain(void*, uint32_t reason, void*) {
  (reason == 1 ? calls.attach : calls.detach)++;
  return 1;
}
EXPORT uintptr_t BSA_Init(uintptr_t) {
  calls.init++;
  return reinterpret_cast<uintptr_t>(&device);
}
EXPORT int BSA_Deinit(uintptr_t) { return static_cast<int>(++calls.deinit); }
EXPORT uintptr_t BSA_Open(uintptr_t dev, uint32_t, uint32_t) {
  calls.open++;
  return dev == reinterpret_cast<uintptr_t>(&device) ? reinterpret_cast<uintptr_t>(&opened) : 0;
}
EXPORT int BSA_Close(uintptr_t) { return static_cast<int>(++calls.close); }
EXPORT int BSA_IOControl(uintptr_t ctx, uint32_t code, uint8_t*, uint32_t, uint8_t* out, uint32_t outSize,
                         uint32_t* returned) {
  calls.ioctl++;
  if (ctx != reinterpret_cast<uintptr_t>(&opened) || code != 0xFA4E || outSize < sizeof calls) return 0;
  std::memcpy(out, &calls, sizeof calls);
  if (returned) *returned = sizeof calls;
  return 1;
}
EXPORT void BSA_PowerUp(uintptr_t) { calls.powerUp++; }
EXPORT void BSA_PowerDown(uintptr_t) { calls.powerDown++; }
