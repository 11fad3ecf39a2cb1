#include "acodec/lossless/oggpages.h"

#include <algorithm>
#include <cstring>

namespace lossless {

void ogg_scan_reset(OggPageScan* scan) { memset(scan, 0, sizeof *scan); }

void ogg_pop_link(OggPageScan* scan) {
  if (!scan->linkCount) return;
  memmove(scan->links, scan->links + 1, sizeof scan->links[0] * static_cast<size_t>(--scan->linkCount));
}

void ogg_scan(OggPageScan* scan, const BYTE* data, size_t length) {
  while (length > 0) {
    if (scan->bodyLeft > 0) {
      const size_t n = std::min<size_t>(length, scan->bodyLeft);
      scan->bodyLeft -= static_cast<uint32_t>(n);
      scan->at += static_cast<int64_t>(n);
      data += n;
      length -= n;
      if (scan->bodyLeft == 0) scan->completeEnd = scan->at;
      continue;
    }
    // A header: 27 bytes, then as many lacing values as its byte 26 says.
    const int want = scan->headFill < 27 ? 27 : 27 + scan->head[26];
    const size_t n = std::min<size_t>(length, static_cast<size_t>(want - scan->headFill));
    memcpy(scan->head + scan->headFill, data, n);
    scan->headFill += static_cast<int>(n);
    scan->at += static_cast<int64_t>(n);
    data += n;
    length -= n;
    // Lost sync: the bytes before the next capture pattern are no page.
    while (scan->headFill >= 4 && memcmp(scan->head, "OggS", 4) != 0) {
      const BYTE* next = static_cast<const BYTE*>(memchr(scan->head + 1, 'O', static_cast<size_t>(scan->headFill - 1)));
      const int drop = next ? static_cast<int>(next - scan->head) : scan->headFill;
      memmove(scan->head, scan->head + drop, static_cast<size_t>(scan->headFill - drop));
      scan->headFill -= drop;
      scan->completeEnd = scan->at - scan->headFill;
    }
    if (scan->headFill < 27 || scan->headFill < 27 + scan->head[26]) continue;
    uint32_t body = 0;
    for (int s = 0; s < scan->head[26]; s++) body += scan->head[27 + s];
    // A page that begins a logical stream after pages of data begins a
    // link (the pages that begin a multiplexed stream come together).
    if (scan->head[5] & 2) {
      if (scan->dataSeen && scan->linkCount < 8) scan->links[scan->linkCount++] = scan->at - scan->headFill;
      scan->dataSeen = false;
    } else {
      scan->dataSeen = true;
    }
    scan->headFill = 0;
    scan->bodyLeft = body;
    if (body == 0) scan->completeEnd = scan->at;
  }
}

}  // namespace lossless
