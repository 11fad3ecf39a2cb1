// The engine devices: one CreateFileW per device, one DeviceIoControl per
// request.
#include "osal_qvx.h"

#include "common/log.h"

namespace {

// Opens the three engine devices by name and passes each caller-built request block to its driver.
// An open fills the caller's record with the clock and handle, and the matching submit then uses
// that handle, so the open must succeed first. The Win32 results are turned into 0 for success and
// 1 for failure, after the failure is logged.
HANDLE open_device(qvxdev_t* dev, LPCWSTR name) {
  dev->clock = QVX_ENGINE_CLOCK;
  dev->handle =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return dev->handle;
}

// The handle is opened without overlapped mode and no OVERLAPPED is passed, so the call blocks the
// calling thread until the driver finishes.
BOOL submit(qvxdev_t* dev, DWORD code, void* request, DWORD bytes) {
  return DeviceIoControl(dev->handle, code, request, bytes, nullptr, 0, nullptr, nullptr);
}

// A failed request's kind: a block that never completed its job is an
// engine time-out, anything else a failed device call.
errorKind failure_kind(DWORD error) { return error == ERROR_TIMEOUT ? TimedOut : FileFailed; }

}  // namespace

int osal_qvxbsa_driver_open(qvxdev_t* dev) {
  if (open_device(dev, L"BSA1:") != INVALID_HANDLE_VALUE) return 0;
  LOG_ASSERT(EQ, FileFailed, ">Cannot open BSA: %d\r\n", static_cast<int>(GetLastError()));
  return 1;
}

int osal_qvxmpe_driver_open(qvxdev_t* dev) {
  if (open_device(dev, L"MPE1:") != INVALID_HANDLE_VALUE) return 0;
  LOG_ASSERT(EQ, FileFailed, ">Cannot open MPE: %d\r\n", static_cast<int>(GetLastError()));
  return 1;
}

int osal_qvxbe_driver_open(qvxdev_t* dev) {
  if (open_device(dev, L"ITE1:") != INVALID_HANDLE_VALUE) return 0;
  LOG_ASSERT(EQ, FileFailed, ">Cannot open BE/ITE: %d\r\n", static_cast<int>(GetLastError()));
  return 1;
}

int osal_qvxbsa_driver_submit(qvxdev_t* dev, void* request) {
  if (submit(dev, IOCTL_BSA_SUBMIT, request, BSA_REQUEST_BYTES)) return 0;
  // Saved before logging, since later calls can overwrite the thread's last error and the value is
  // needed for both the kind and the message.
  DWORD error = GetLastError();
  LOG_ASSERT(EQ, failure_kind(error), ">BSA Failed!: %d\r\n", static_cast<int>(error));
  return 1;
}

int osal_qvxmpe_driver_submit(qvxdev_t* dev, void* request) {
  if (submit(dev, IOCTL_MPE_SUBMIT, request, MPE_REQUEST_BYTES)) return 0;
  DWORD error = GetLastError();
  LOG_ASSERT(EQ, failure_kind(error), ">MPE Failed!: %d\r\n", static_cast<int>(error));
  return 1;
}

int osal_qvxbe_driver_submit(qvxdev_t* dev, void* request) {
  // The pointer carries no size, so the caller's block must hold at least 928 bytes.
  if (submit(dev, IOCTL_ITE_SUBMIT, request, ITE_REQUEST_BYTES)) return 0;
  DWORD error = GetLastError();
  LOG_ASSERT(EQ, failure_kind(error), ">BE Failed!: %d\r\n", static_cast<int>(error));
  return 1;
}
