// Where the whole Ogg pages of a staged stream end. libogg hands libFLAC
// complete pages only, and libFLAC takes a read that finds nothing for the
// end of the stream; so a frame is decoded only when whole pages cover it.
// Also where the links of a chained stream begin: libFLAC follows the
// first logical stream it meets, so each link is given to it on its own.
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
  bool dataSeen;        // a page that begins no stream came since the last that did
  int64_t links[8];     // where the next links begin (their first page), oldest first
  int linkCount;        // (further links in the bytes at hand are not noted)
};

void ogg_scan_reset(OggPageScan* scan);
// Scans the next `length` bytes of the stream.
void ogg_scan(OggPageScan* scan, const BYTE* data, size_t length);
// Where the next link begins, -1 when none is known; and its removal once
// it is reached.
inline int64_t ogg_next_link(const OggPageScan* scan) { return scan->linkCount ? scan->links[0] : -1; }
void ogg_pop_link(OggPageScan* scan);

}  // namespace lossless
