/*
 * Both drivers answer inside the control call itself: the BSA one writes its results back into the
 * caller's own request words, the MPE one just waits if told to and counts. Requests with another
 * code or size are refused before anything is written or counted. Uninstalling clears the delay,
 * but the two counters run on for the whole process, so callers compare differences.
 */
#include "stub_drivers.h"

#include <atomic>
#include <cstring>

#include "engine/requests.h"
#include "platform/devmgr/devmgr.h"
#include "platform/mempool/mempool.h"

namespace stub_drivers {
namespace {

std::atomic<uint32_t> mpeDelay{0}, bsaCount{0}, mpeCount{0};
int device;  // the contexts only need to be non-zero

ULONG_PTR init(ULONG_PTR) { return (ULONG_PTR)&device; }
BOOL deinit(ULONG_PTR) { return TRUE; }
ULONG_PTR open(ULONG_PTR dev, DWORD, DWORD) { return dev; }
BOOL close(ULONG_PTR) { return TRUE; }
void power(ULONG_PTR) {}

// Reports success and, as the firmware table of the test image does, the
// macroblocks that the patched data image names (data word 1).
BOOL bsaIo(ULONG_PTR, DWORD code, BYTE* in, DWORD size, BYTE*, DWORD, DWORD*) {
  if (code != IOCTL_BSA_SUBMIT || size != sizeof(bsaRequest_t)) return FALSE;
  uint32_t* w = reinterpret_cast<uint32_t*>(in);
  // Eight bytes cover data words 0 and 1; where the address maps to nothing, MAILBOX2 reports 0
  // macroblocks.
  const uint32_t* data = static_cast<const uint32_t*>(kit::mempool::phys_to_host(w[BSA_W_DATA_ADDR], 8));
  w[BSA_W_STATUS] = BSA_STATUS_OK;
  w[BSA_W_OFIFO0_POS] = w[BSA_W_OFIFO0_START] + 16;
  w[BSA_W_OFIFO1_POS] = w[BSA_W_OFIFO1_START] + 16;
  w[BSA_W_MAILBOX2] = data ? data[1] & 0xFFFF : 0;
  w[BSA_W_BITCOUNTER] = 0;
  bsaCount++;
  return TRUE;
}

BOOL mpeIo(ULONG_PTR, DWORD code, BYTE*, DWORD size, BYTE*, DWORD, DWORD*) {
  if (code != IOCTL_MPE_SUBMIT || size != sizeof(mpeRequest_t)) return FALSE;
  // The count rises after the sleep, so a job held here is not counted yet.
  if (uint32_t ms = mpeDelay.load()) Sleep(ms);
  mpeCount++;
  return TRUE;
}

}  // namespace

void install() {
  kit::devmgr::install();
  kit::devmgr::register_driver("BSA", {init, deinit, open, close, bsaIo, power, power});
  kit::devmgr::register_driver("MPE", {init, deinit, open, close, mpeIo, power, power});
}

void uninstall() {
  kit::devmgr::unregister_driver("BSA");
  kit::devmgr::unregister_driver("MPE");
  mpeDelay = 0;
}

void set_mpe_delay(uint32_t ms) { mpeDelay = ms; }
uint32_t bsa_requests() { return bsaCount; }
uint32_t mpe_requests() { return mpeCount; }

}  // namespace stub_drivers
