// The engine devices "BSA1:", "MPE1:" and "ITE1:": open, and submit one
// request per DeviceIoControl. Also brings in the engine memory record.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"
#include "osal/osal_mem.h"
#include "engine/ioctl.h"

#define BSA_REQUEST_BYTES 144u
#define MPE_REQUEST_BYTES 80u
#define ITE_REQUEST_BYTES 928u

// One per engine device.
struct qvxdev_t {
  uint32_t clock;  // engine clock in Hz, stored by the open
  HANDLE handle;
  uint32_t requests;  // MPE: requests sent (counted by the engine layer)
};

// Each open returns 0 on success, non-zero after a reported failure (the
// handle is then INVALID_HANDLE_VALUE). The owner closes with CloseHandle.
int osal_qvxbsa_driver_open(qvxdev_t* dev);
int osal_qvxmpe_driver_open(qvxdev_t* dev);
int osal_qvxbe_driver_open(qvxdev_t* dev);

// Each submit sends one request (144, 80 or 928 bytes) and returns when the
// driver has executed it: 0 on success, non-zero after a reported failure.
int osal_qvxbsa_driver_submit(qvxdev_t* dev, void* request);
int osal_qvxmpe_driver_submit(qvxdev_t* dev, void* request);
int osal_qvxbe_driver_submit(qvxdev_t* dev, void* request);
