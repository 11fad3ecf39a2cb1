// The picture bookkeeping that the MPEG-1 and MPEG-2 codecs share, written
// once over their contexts (both have the same control bytes, picture-record
// pointers and header field names).
#pragma once

#include <cstring>

#include "vcodec/mpeg1/mpegbits.h"

// The pool's picture size: the macroblock size, or the configured size
// when it lies within the last macroblock; crop rectangle the whole picture.
void mpeg_pool_layout(vsampleLayout_t* layout, int32_t mbWidth, int32_t mbHeight);

// A reference that is missing or not shown (skipped, bad, dropped).
template <typename R>
bool mpegNotRendered(const R* r) {
  return !r || (vsampleFlags(r->picture) & VS_NOT_RENDERED);
}

// Releases the current and both anchor records (each once) and forgets
// every picture pointer.
template <typename Ctx>
void mpegReleaseAll(Ctx* ctx) {
  decltype(ctx->current) held[3] = {ctx->current, ctx->older, ctx->newest};
  for (int i = 0; i < 3; i++) {
    bool seen = false;
    for (int j = 0; j < i; j++) seen = seen || held[j] == held[i];
    if (!seen) vcodecRecordRelease(ctx, held[i]);
  }
  ctx->current = ctx->pending = ctx->newest = ctx->older = nullptr;
  ctx->forwardRef = ctx->backwardRef = nullptr;
}

// Takes the first free record for a new picture (none when the size is out
// of range or no record is free).
template <typename Ctx>
auto mpegTakeRecord(Ctx* ctx) -> decltype(ctx->current) {
  auto r = ctx->freeList;
  if (!r) {
    VCODEC_FAIL(&ctx->c, EQ, OutOfPictures, ">Out of Pictures!\n");
    return nullptr;
  }
  vcodecListUnlink(&ctx->freeList, r);
  memset(r, 0, sizeof *r);
  vcodecListAppend(&ctx->usedList, r);
  r->picture = vcodecGetVideoSample(0);
  if (ctx->c.newGroup) r->picture->flags |= VS_FORGET_B_DROP;
  return r;
}

// The finish step after a flush, a discontinuity, a sequence end or an
// error: pending pictures go out, references go, the engine drains.
template <typename Ctx>
void mpegFinish(Ctx* ctx, int force, void (*flushPictures)(Ctx*)) {
  bitstream_t* bs = &vcodecBitstream;
  bool f = bs->discontinuity || ctx->c.endOfSequence || ctx->c.error;
  if (!force && !ctx->c.flushRequest && !f) return;
  if (ctx->current && !f && ctx->current->picture->engine) {
    ctx->current->picture->flags |= VS_MPE_SKIPPED;
    ctx->current->picture->engine->job->flags |= MPE_SKIP;
  }
  flushPictures(ctx);
  ctx->c.endOfSequence = 0;
  ctx->c.error = 0;
  if (f) {
    bs->discontinuity = 0;
    qvxhal_wait_idle();
    SetEvent(vcDiscontinuityEvent);
  }
  if (ctx->c.flushRequest) {
    ctx->c.flushRequest = 0;
    vcodecFlushDone();
  }
}

// The picture header's fields after its start code, to the last
// extra_bit_picture.
template <typename Ctx>
void mpegPictureHeaderFields(Ctx* ctx) {
  bitstream_t* bs = &vcodecBitstream;
  ctx->temporal_reference = (uint16_t)bsGetBits(bs, 10);
  ctx->picture_coding_type = (uint8_t)bsGetBits(bs, 3);
  ctx->vbv_delay = (uint16_t)bsGetBits(bs, 16);
  if (ctx->picture_coding_type == 2 || ctx->picture_coding_type == 3) {
    ctx->full_pel_forward_vector = (uint8_t)bsGetBit(bs);
    ctx->forward_f_code = (uint8_t)bsGetBits(bs, 3);
  }
  if (ctx->picture_coding_type == 3) {
    ctx->full_pel_backward_vector = (uint8_t)bsGetBit(bs);
    ctx->backward_f_code = (uint8_t)bsGetBits(bs, 3);
  }
}
