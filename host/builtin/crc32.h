// The CRC-32 of the platform filters' logs and dumps.
#pragma once

#include "platform/wince/wince.h"

namespace kit::dshow {

// CRC-32 (reflected 0xEDB88320) continued over data from the register
// `crc`. The standard checksum (zlib's, ffprobe's -show_data_hash crc32) is
// crc32_update(0xFFFFFFFF, ...) ^ 0xFFFFFFFF; the stand-alone player's
// lists keep the register without the final inversion.
uint32_t crc32_update(uint32_t crc, const BYTE* data, size_t size);

}  // namespace kit::dshow
