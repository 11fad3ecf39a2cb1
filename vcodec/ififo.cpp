#include "vcodec/ififo.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "vcodec/vcodec.h"

// Bytes of an empty entry: the engine needs something to read.
#define IFIFO_EMPTY_ENTRY 16

// Shorter stretches are copied byte by byte.
static const uint32_t kMinRun = 8;

// Writes len bytes at dst[*n], as many as fit below room.
static void emit(uint8_t* dst, int32_t room, int32_t* n, const uint8_t* src, uint32_t len) {
  uint32_t k = *n < room ? std::min(len, (uint32_t)(room - *n)) : 0;
  if (k == 0) return;
  memcpy(dst + *n, src, k);
  *n += (int32_t)k;
}

uint32_t ififo_copy_run(bitstream_t* bs, uint32_t run, uint8_t* dst, int32_t room, int32_t* n) {
  uint32_t cached = (uint32_t)bs->bitCount / 8;
  uint8_t head[3];
  for (uint32_t k = 0; k < cached; k++) head[k] = (uint8_t)(bs->cache >> (24 - 8 * k));
  const uint8_t* p = bs->data + bs->position;
  emit(dst, room, n, head, cached);
  emit(dst, room, n, p, run - 4);
  const uint8_t* last = p + run - 4;
  bs->cache = (uint32_t)last[0] << 24 | (uint32_t)last[1] << 16 | (uint32_t)last[2] << 8 | last[3];
  bs->bitCount = 32;
  bs->position += run;
  bs->byteCount += run;
  if (bs->unstuffing != BS_UNSTUFF_OFF) bs->history = bs->cache;  // the run's raw bytes
  return cached + run - 4;
}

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
  // 01, and they must not be copied before that. The stretches between
  // escapes go in one step; the bytes around each escape one at a time.
  for (;;) {
    if (bs->bitCount <= 24) {
      uint32_t run = bitstreamPlainBytes(bs);
      if (run >= kMinRun) wanted += ififo_copy_run(bs, run, dst, room, &n);
    }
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
  if (wanted > n) qvxhal_ififo_refuse(t, (int64_t)ctx->ififoSize - room + wanted);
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
