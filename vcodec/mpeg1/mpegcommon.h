// The picture bookkeeping that the MPEG-1 and MPEG-2 codecs share, written
// once over their contexts (both have the same control bytes, picture-record
// pointers and header field names).
#pragma once

#include <cstring>

#include "vcodec/mpeg1/mpegbits.h"
#include "vcodec/vcodec_records.h"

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
  r->picture = vcodecTakeVideoSample(0);
  if (!r->picture) {  // a flush ended the wait: the picture is dropped
    vcodecRecordRelease(ctx, r);
    return nullptr;
  }
  if (ctx->c.newGroup) vsampleMarkFlags(r->picture, VS_FORGET_B_DROP);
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
    vsampleMarkFlags(ctx->current->picture, VS_MPE_SKIPPED);
    qvxhal_mark_job(ctx->current->picture->engine->job, MPE_SKIP);
  }
  flushPictures(ctx);
  ctx->c.endOfSequence = 0;
  ctx->c.error = 0;
  vcodecEndFlushStep(f, &ctx->c.flushRequest);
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

// The anchors a picture predicts from: a P picture from the newest anchor,
// a B picture from both. `framePrediction` false (a P field, which refers
// to fields its job names itself) leaves a P picture without any. A missing
// or unshown anchor marks the picture as decoded from a bad reference.
template <typename Ctx>
void mpegSetReferences(Ctx* ctx, bool framePrediction) {
  ctx->forwardRef = ctx->backwardRef = nullptr;
  VideoSample_t* pic = ctx->current->picture;
  if (ctx->picture_coding_type == 2 && framePrediction) {
    ctx->forwardRef = ctx->newest;
    if (mpegNotRendered(ctx->forwardRef)) vsampleMarkFlags(pic, VS_BAD_REF);
  } else if (ctx->picture_coding_type == 3) {
    ctx->forwardRef = ctx->older;
    ctx->backwardRef = ctx->newest;
    if (mpegNotRendered(ctx->forwardRef) || mpegNotRendered(ctx->backwardRef)) vsampleMarkFlags(pic, VS_BAD_REF);
  }
}

// A finished picture's job goes to the engine (skipped after an error);
// a dropped or flushed picture's remaining data is passed over. The bytes
// read for it are counted into its record.
template <typename Ctx, typename R>
void mpegSubmitPicture(Ctx* ctx, R* r) {
  bitstream_t* bs = &vcodecBitstream;
  VideoSample_t* pic = r->picture;
  if (ctx->c.error) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  qvxhal_submit_picture(pic->engine);
  if (ctx->c.dropped || ctx->c.flushRequest) mpeg_seek_start_code(&ctx->c);
  r->codedBytes += bs->byteCount;
  bs->byteCount = 0;
}

// Display order of a complete picture: a B picture goes on at once; an
// anchor waits for the next anchor (the one waiting goes on now) and
// becomes the newest reference, the oldest reference released.
template <typename Ctx, typename R>
void mpegPlaceDecoded(Ctx* ctx, R* r, void (*release)(Ctx*, R*)) {
  if (ctx->picture_coding_type == 3) {
    vcodecHandOn(r);
    release(ctx, r);
  } else {
    if (ctx->pending) vcodecHandOn(ctx->pending);
    ctx->pending = r;
    release(ctx, ctx->older);
    ctx->older = ctx->newest;
    ctx->newest = r;
  }
  ctx->current = nullptr;
}
