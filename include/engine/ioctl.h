// I/O control codes of the engine devices "BSA1:", "MPE1:" and "ITE1:":
// the library submits with them, the drivers accept only their own.
#pragma once

#define IOCTL_BSA_SUBMIT 0x0023200Cu
#define IOCTL_MPE_SUBMIT 0x00232010u
#define IOCTL_ITE_SUBMIT 0x00232008u
