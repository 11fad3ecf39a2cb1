// Where the whole Ogg pages of a staged stream end. libogg hands libFLAC
// complete pages only, and libFLAC takes a read that finds nothing for the
// end of the stream; so a frame is decoded only when whole pages cover it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wince/wince.h"

namespace lossless {

struct OggPageScan {
  BYTE head[27 + 255];  // the page header being read
  int headFill;
  uint32_t bodyLeft;    // body bytes of the current page still to come
  int64_t at;           // bytes scanned since the reset
  int64_t completeEnd;  // the end of the last whole page (or of bytes that
                        // are no page: libogg skips them)
};

void ogg_scan_reset(OggPageScan* scan);
// Scans the next `length` bytes of the stream.
void ogg_scan(OggPageScan* scan, const BYTE* data, size_t length);

}  // namespace lossless
