// Slice data into the engine's input FIFO, bounded by the space left.
#include "ififo.h"

#include <cstring>

#include "common/log.h"
#include "vcodec/vcodec.h"

int32_t copy_bits_to_ififo(au2bsa_t* t, bitstream_t* bs) {
  au2qvx_t* ctx = t->owner->owner;
  uint8_t* dst = ctx->ififoWrite.va;
  uint32_t pa = ctx->ififoWrite.pa;
  const int32_t room = dst ? qvxhal_ififo_space(ctx) : 0;
  int32_t n = 0;
  int64_t wanted = 0;
  if (bs->bitCount > 0 && (bs->bitCount & 7)) {
    uint8_t b = (uint8_t)bsGetBits(bs, bs->bitCount & 7);
    wanted++;
    if (n < room) dst[n++] = b;
  }
  for (;;) {
    bsLoad(bs);
    if (bs->bitCount < 8) break;
    if (bs->bitCount == 32 && room - n >= 4) {
      uint32_t w = bs->cache;
      dst[n] = (uint8_t)(w >> 24);
      dst[n + 1] = (uint8_t)(w >> 16);
      dst[n + 2] = (uint8_t)(w >> 8);
      dst[n + 3] = (uint8_t)w;
      n += 4;
      wanted += 4;
      bs->cache = 0;
      bs->bitCount = 0;
      continue;
    }
    while (bs->bitCount >= 8) {
      uint8_t b = (uint8_t)bsGetBits(bs, 8);
      wanted++;
      if (n < room) dst[n++] = b;
    }
  }
  if (wanted > n) {
    LOG_FAIL(GT, ">IFIFO buffer overrun %lld > %d\n", (long long)(ctx->ififoSize - room + wanted), ctx->ififoSize);
    vcodecError(OutOfBounds);
  }
  int first = t->entryCount;
  qvxhal_ififo_record_entry(t, dst, pa, n);
  if (first == 0 && t->entryCount > 0 && t->entries[0].length == 0 && dst && qvxhal_ififo_space(ctx) >= 16) {
    // An empty slice still hands the engine a piece to read; the write
    // position moves past it, so the next slice does not overwrite it.
    memset(dst, 0, 16);
    t->entries[0].length = 16;
    ctx->ififoWrite.va += 16;
    ctx->ififoWrite.pa += 16;
    n = 16;
  }
  return n;
}
