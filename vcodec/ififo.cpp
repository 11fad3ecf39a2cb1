#include "vcodec/ififo.h"

#include <cstring>

#include "common/log.h"
#include "vcodec/vcodec.h"

// Bytes of an empty entry: the engine needs something to read.
#define IFIFO_EMPTY_ENTRY 16

int32_t copy_bits_to_ififo(au2bsa_t* t, bitstream_t* bs) {
  au2qvx_t* ctx = t->owner->owner;
  uint8_t* dst = ctx->ififoWrite.va;
  uint32_t pa = ctx->ififoWrite.pa;
  int32_t room = dst ? qvxhal_ififo_space(ctx) : 0;
  if (room < 0) room = 0;
  int32_t n = 0;
  int64_t wanted = 0;
  auto put = [&](uint8_t v) {
    wanted++;
    if (n < room) dst[n++] = v;
  };
  if (bs->bitCount > 0 && (bs->bitCount & 7) != 0) put((uint8_t)bsGetBits(bs, bs->bitCount & 7));
  if (bs->bitCount < 0) {
    bs->bitCount = 0;
    bs->cache = 0;
  }
  // A byte is written once the three behind it are cached: the reader
  // withdraws the zero bytes of a start code only when it meets the code's
  // 01, and they must not be copied before that.
  for (;;) {
    bsLoad(bs);
    if (bs->bitCount >= 32) {
      put((uint8_t)(bs->cache >> 24));
      bsSkipBits(bs, 8);
      continue;
    }
    // Nothing more to load: the unit's last bytes.
    while (bs->bitCount >= 8) put((uint8_t)bsGetBits(bs, 8));
    break;
  }
  if (wanted > n) {
    LOG_FAIL(GT, ">IFIFO buffer overrun %d > %d\n", (int)(ctx->ififoSize - room + wanted), ctx->ififoSize);
    vcodecError(OutOfBounds);
  }
  int first = t->entryCount;
  qvxhal_ififo_record_entry(t, dst, pa, n);
  if (first == 0 && t->entryCount == 1 && t->entries[0].length == 0 && dst && room >= IFIFO_EMPTY_ENTRY) {
    memset(dst, 0, IFIFO_EMPTY_ENTRY);
    t->entries[0].length = IFIFO_EMPTY_ENTRY;
    ctx->ififoWrite.pa += IFIFO_EMPTY_ENTRY;
    ctx->ififoWrite.va += IFIFO_EMPTY_ENTRY;
  }
  return t->entryCount > first ? t->entries[first].length : 0;
}
