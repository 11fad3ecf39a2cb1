// The MPEG-1 decode loop on the codec thread: the start-code scan and
// dispatch, the per-sample step, the finish step for flushes,
// discontinuities, sequence ends and errors; the two stream routines the
// MPEG-2 codec shares; the codec's entries and its registration record.
#include <cstring>

#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg1/mpegcommon.h"
#include "vcodec/nextsample.h"
#include "vcodec/poolsize.h"

namespace {
bitstream_t* const bs = &vcodecBitstream;

// The run of the current node that can go to the FIFO as it stands: from
// the four cached bytes up to the next picture-level start code, or up to
// the node's last three bytes (a code may straddle the next node). Length
// 0 when the cache does not hold the bytes just before the read position.
uint32_t nodeRun(const uint8_t** start) {
  if (bs->bitCount != 32 || bs->unstuffing != BS_UNSTUFF_OFF || bs->byteLimit || !bs->data || bs->position < 4 ||
      bs->position > bs->length)
    return 0;
  const uint8_t* d = bs->data;
  uint32_t p = bs->position - 4;
  if (((uint32_t)d[p] << 24 | (uint32_t)d[p + 1] << 16 | (uint32_t)d[p + 2] << 8 | d[p + 3]) != bs->cache) return 0;
  uint32_t end = bs->length, i = p;
  // Each 01 byte (found by memchr, which reads a word at a time) is checked
  // for the two zeros before it and a picture-level code after it.
  while (i + 3 < end) {
    const auto* one = static_cast<const uint8_t*>(memchr(d + i + 2, 1, end - i - 3));
    if (!one) {
      i = end;
      break;
    }
    uint32_t q = (uint32_t)(one - d);
    if (d[q - 1] == 0 && d[q - 2] == 0 && mpegPictureLevelCode(0x100u | d[q + 1])) {
      i = q - 2;
      break;
    }
    i = q - 1;
  }
  uint32_t stop = i + 3 < end ? i : end - 3;
  *start = d + p;
  return stop > p ? stop - p : 0;
}

// Moves the reader to byte q of its node, the cache empty.
void nodeSeek(uint32_t q) {
  bs->byteCount += q - bs->position;
  bs->position = q;
  bs->bitCount = 0;
  bs->cache = 0;
}
}  // namespace

// ---- Shared stream routines

void mpeg_seek_start_code(mpeg_control_t* c) {
  bsByteAlign(bs);
  for (;;) {
    uint32_t w = mpegPeek32(bs);
    if (c->flushRequest || vcodecSampleUsedUp(bs) || bs->endOfStream || bs->discontinuity) return;
    if (bs->bitCount < 8) return;  // no further byte can be had
    if (bs->bitCount >= 32 && mpegPictureLevelCode(w)) return;
    bsSkipBits(bs, 8);
  }
}

void mpeg_ififo_copy(au2bsa_t* t) {
  au2qvx_t* e = t->owner->owner;
  uint8_t* va = t->ififoStart.va;
  uint32_t pa = t->ififoStart.pa;
  // No FIFO memory (the engine memory ran out for this picture size): no room.
  int32_t space = va ? qvxhal_ififo_space(e) : 0;
  int32_t n = 0;
  bool full = false;
  auto put = [&](uint8_t byte) {
    if (n >= space) {
      full = true;
      return false;
    }
    va[n++] = byte;
    return true;
  };
  if (bs->bitCount > 0 && (bs->bitCount & 7)) {
    int b = bs->bitCount & 7;
    put((uint8_t)bsGetBits(bs, b));
  }
  for (;;) {
    bsLoad(bs);
    if (bs->bitCount < 32) {
      // The data ends here: the whole bytes still cached go too.
      while (bs->bitCount >= 8 && put((uint8_t)bsShowBits(bs, 8))) bsSkipBits(bs, 8);
      break;
    }
    if (mpegPictureLevelCode(bs->cache)) break;
    const uint8_t* run;
    if (uint32_t len = nodeRun(&run)) {
      uint32_t take = len < (uint32_t)(space - n) ? len : (uint32_t)(space - n);
      memcpy(va + n, run, take);
      n += (int32_t)take;
      nodeSeek(bs->position - 4 + take);
      if (take < len) {
        full = true;
        break;
      }
      continue;
    }
    if (!put((uint8_t)(bs->cache >> 24))) break;
    bsSkipBits(bs, 8);
  }
  if (full) {
    // The picture does not fit: it is refused and its rest passed over
    // rather than written past the buffer. Both codecs' contexts
    // begin with their control bytes.
    uint32_t before = bs->byteCount;
    mpeg_seek_start_code(static_cast<mpeg_control_t*>(vcodecContext));
    uint32_t passed = bs->byteCount >= before ? bs->byteCount - before : 0;
    qvxhal_ififo_refuse(t, (int64_t)e->ififoSize - space + n + passed);
  }
  if (n == 0 && t->entryCount == 0 && space >= 16) {
    // The engine never gets an empty FIFO.
    memset(va, 0, 16);
    n = 16;
  }
  qvxhal_ififo_record_entry(t, va, pa, n);
}

// ---- Firmware and sizes (shared)

uint8_t* mpeg_load_firmware(au2bsa_t* t, const firmware_image_t* fw) {
  if (!qvxhal.qvxCodeLoaded) {
    memcpy(qvxhal.qvxCodeBuffer[0].va, fw->code, fw->codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  t->code = qvxhal.qvxCodeBuffer[0];
  t->codeLength = (int32_t)fw->codeBytes;
  t->dataLength = (int32_t)fw->dataBytes;
  memcpy(t->data.va, fw->data, fw->dataBytes);
  return t->data.va;
}

void mpeg_pool_layout(vsampleLayout_t* layout, int32_t mbWidth, int32_t mbHeight) {
  uint32_t w = vcodecPoolSize((uint32_t)mbWidth * 16, vcodecConfig.width);
  uint32_t h = vcodecPoolSize((uint32_t)mbHeight * 16, vcodecConfig.height);
  *layout = vsampleLayout_t{};
  layout->width = w;
  layout->height = h;
  layout->alloc_width_scale_factor = layout->alloc_height_scale_factor = 16;
  layout->cropRight = w - 1;
  layout->cropBottom = h - 1;
}

bool mpeg_pool_size_valid(mpeg_control_t* c, int codecType, int32_t mbWidth, int32_t mbHeight) {
  if (mbWidth > 0 && mbHeight > 0 && qvxhal_decoder_valid(codecType, mbWidth * 16, mbHeight * 16)) return true;
  VCODEC_FAIL(c, GT, OutOfBounds, ">picture size %d x %d macroblocks out of range\n", (int)mbWidth, (int)mbHeight);
  return false;
}

// ---- Decode loop

bool mpeg1_next_is_picture(mpeg1_ctx_t* ctx) {
  if (ctx->c.flushRequest || vcodecSampleUsedUp(bs)) return false;
  ctx->lastPeeked = mpegPeek32(bs);
  return ctx->lastPeeked == MPEG_PICTURE_START;
}

void mpeg1_start_code(mpeg1_ctx_t* ctx) {
  uint32_t w = mpegPeek32(bs);
  if (w == MPEG_PICTURE_START && ctx->c.inSequence) {
    mpeg1::picture(ctx);
  } else if (w == MPEG_SEQUENCE_HEADER) {
    mpeg1::video_sequence(ctx);
  } else if (w == MPEG_SEQUENCE_END) {
    ctx->sequence_end_code = bsGetBits32(bs);
    ctx->c.endOfSequence = 1;
    ctx->c.inSequence = 0;
  } else if (w == MPEG_GROUP_START && ctx->c.inSequence) {
    mpeg1::group_of_pictures(ctx);
  } else {
    bsGetBits32(bs);
  }
}

void mpeg1_finish(mpeg1_ctx_t* ctx, int force) { mpegFinish(ctx, force, mpeg1_flush_pictures); }

void mpeg_decode_loop(mpeg_control_t* c, void (*startCode)(mpeg_control_t*), void (*finish)(mpeg_control_t*, int)) {
  while (!bs->endOfStream) {
    bsByteAlign(bs);
    if (mpegAtPrefix(bs)) {
      startCode(c);
    } else {
      while (!c->flushRequest && !vcodecSampleUsedUp(bs) && !bs->endOfStream && !bs->discontinuity) {
        bsLoad(bs);
        if (bs->bitCount < 8) break;  // nothing more to be had now
        bsSkipBits(bs, 8);
        if (mpegAtPrefix(bs)) {
          startCode(c);
          break;
        }
      }
    }
    finish(c, 0);
    // Per-sample step: the next sample once this one is used up; samples
    // too short to hold a start code are skipped whole.
    if ((bs->flags & BB_PACKET) && vcodecSampleUsedUp(bs)) vcodecNextSample(c, finish, true);
  }
}

void mpeg1_decode(mpeg1_ctx_t* ctx) {
  qvxhal_open(VCODEC_MPEG1);
  mpeg_decode_loop(
      &ctx->c, [](mpeg_control_t* c) { mpeg1_start_code(reinterpret_cast<mpeg1_ctx_t*>(c)); },
      [](mpeg_control_t* c, int force) { mpeg1_finish(reinterpret_cast<mpeg1_ctx_t*>(c), force); });
  mpeg1_flush_pictures(ctx);
  qvxhal_close();
}

mpeg1_picture_t* mpeg1_alloc_picture(mpeg1_ctx_t* ctx) {
  // Checked for every picture: a size of 0 x 0 matches the pool that was
  // never made.
  if (!mpeg_pool_size_valid(&ctx->c, VCODEC_MPEG1, ctx->mb_width, ctx->mb_height)) return nullptr;
  if (ctx->mb_width != ctx->pool_mb_width || ctx->mb_height != ctx->pool_mb_height) {
    mpeg1_flush_pictures(ctx);
    if (!mpeg1_init_picture_pool(ctx)) return nullptr;  // dropped; the next picture asks again
    ctx->pool_mb_width = ctx->mb_width;
    ctx->pool_mb_height = ctx->mb_height;
  }
  mpeg1_picture_t* r = mpegTakeRecord(ctx);
  if (!r) return nullptr;
  vsampleMarkFlags(r->picture, mpeg1_type_flag(ctx->picture_coding_type));
  return r;
}

// ---- Entries

int mpeg1_open(void* p, const uint8_t*, uint32_t, const vcodec_t*) {
  mpeg1_ctx_t* ctx = static_cast<mpeg1_ctx_t*>(p);
  ctx->horizontal_size = (uint16_t)vcodecConfig.width;
  ctx->vertical_size = (uint16_t)vcodecConfig.height;
  return 1;
}

void mpeg1_flush(void* p) {
  log_message(LOG_INFO, LOG_VDEC, 1, "MPEG1 flush\n");
  static_cast<mpeg1_ctx_t*>(p)->c.flushRequest = 1;
}

void mpeg1_run(void* p) { mpeg1_decode(static_cast<mpeg1_ctx_t*>(p)); }

static void noop_close(void*) {}

const vcodec_t mpeg1_codec = {
    .name = "mpeg1",
    .description = "ISO/IEC 11172-2 MPEG1 Video Decoder",
    .type = VCODEC_MPEG1,
    .contextSize = sizeof(mpeg1_ctx_t),
    .open = mpeg1_open,
    .flush = mpeg1_flush,
    .run = mpeg1_run,
    .close = noop_close,
};
