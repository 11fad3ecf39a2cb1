// MPEG-1 pictures: records, pool, references, drop decision, the engine job
// of each picture and the hand-on in display order.
#include <cstring>

#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg1/mpegcommon.h"

namespace {
// Carries an MPEG-1 picture from a free record to its place in display order. mpeg1_picture_start
// takes a record, decides on dropping and opens the engine job; mpeg1_picture_job fills the job's
// firmware data; mpeg1_picture_end submits it and moves the record on. They run in that order and
// share ctx->current, c.dropped and the sample's engine pointer, through which a step learns that
// the one before it gave up.
bitstream_t* const bs = &vcodecBitstream;
}  // namespace

uint32_t mpeg1_type_flag(uint32_t type) {
  static const uint32_t flags[5] = {0, VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE, VS_I_PICTURE};
  return type < 5 ? flags[type] : 0;
}

void mpeg1_set_references(mpeg1_ctx_t* ctx) { mpegSetReferences(ctx, true); }

bool mpeg1_init_picture_pool(mpeg1_ctx_t* ctx) {
  vsampleLayout_t layout;
  mpeg_pool_layout(&layout, ctx->mb_width, ctx->mb_height);
  layout.colorSpace = CS_YUV420;
  layout.frameRateNum = mpeg1_picture_rates[ctx->picture_rate & 15][0];
  layout.frameRateDen = mpeg1_picture_rates[ctx->picture_rate & 15][1];
  layout.aspectKind = 0;
  layout.aspectNum = layout.aspectDen = 1;
  if (!vcodecAllocVideoSamples(0, &layout, 3)) return false;
  // The lists start again from empty, so current, pending and the anchors must hold no record when
  // the pool is made.
  ctx->freeList = ctx->usedList = nullptr;
  for (mpeg1_picture_t& r : ctx->records) vcodecListAppend(&ctx->freeList, &r);
  return true;
}

void mpeg1_release_picture(mpeg1_ctx_t* ctx, mpeg1_picture_t* r) { vcodecRecordRelease(ctx, r); }

void mpeg1_picture_start(mpeg1_ctx_t* ctx) {
  if (!ctx->current) {
    mpeg1_picture_t* r = mpeg1_alloc_picture(ctx);
    if (!r) {
      ctx->c.dropped = 1;  // no picture: its data is skipped at its end
      // With current still null, mpeg1_picture_job does nothing and mpeg1_picture_end passes over
      // the data.
      return;
    }
    ctx->current = r;
    ctx->pictureCount++;
    mpeg1_set_references(ctx);
  }
  VideoSample_t* pic = ctx->current->picture;
  int drop = vcodecDropPicture(vsampleFlags(pic)) || (vsampleFlags(pic) & VS_NOT_RENDERED) ||
             ctx->mb_width * ctx->mb_height > QVX_MAX_MBS;
  ctx->c.dropped = (uint8_t)(drop != 0);
  if (drop) vsampleMarkFlags(pic, VS_DROPPED);
  // A dropped picture gets a job too, marked to be skipped, so that it still passes through
  // submission and display order.
  au2qvx_t* e = qvxhal_init_picture(pic, QVX_FRAME);
  if (!e) return;
  uint32_t* w = e->job->req.w;
  // Width in the low nine bits, height above them: 22 by 15 macroblocks give 22 + 15 * 512 = 7702.
  w[MPE_W_CODEC6] = (uint32_t)ctx->mb_width | (uint32_t)ctx->mb_height << 9;
  w[MPE_W_CODEC7] = 0x380003;
  w[MPE_W_CODEC8] = 256;
  w[MPE_W_CONTEXT] = 0;
  w[MPE_W_CODEC10] = 0;
  if (ctx->c.dropped || ctx->c.flushRequest) qvxhal_mark_job(e->job, MPE_SKIP);
}

void mpeg1_picture_job(mpeg1_ctx_t* ctx) {
  if (!ctx->current || !ctx->current->picture->engine) return;
  au2qvx_t* e = ctx->current->picture->engine;
  au2mpe_t* job = e->job;
  if (ctx->c.dropped || ctx->c.flushRequest) {
    qvxhal_mark_job(job, MPE_SKIP);
    return;
  }
  qvxhal_add_reference(e, ctx->forwardRef ? ctx->forwardRef->picture : nullptr);
  qvxhal_add_reference(e, ctx->backwardRef ? ctx->backwardRef->picture : nullptr);
  au2bsa_t* t = job->bsa;
  uint8_t* d = mpeg_load_firmware(t, &fwmpeg1);
  imagePut32(d, M1D_PICTURE_COUNT, ctx->pictureCount);
  imagePut32(d, M1D_MB_WIDTH, (uint32_t)ctx->mb_width);
  imagePut32(d, M1D_MB_HEIGHT, (uint32_t)ctx->mb_height);
  imagePut8(d, M1D_CODING_TYPE, ctx->picture_coding_type);
  imagePut8(d, M1D_FULL_PEL_FORWARD, ctx->full_pel_forward_vector);
  imagePut8(d, M1D_FORWARD_F_CODE, ctx->forward_f_code);
  imagePut8(d, M1D_FULL_PEL_BACKWARD, ctx->full_pel_backward_vector);
  imagePut8(d, M1D_BACKWARD_F_CODE, ctx->backward_f_code);
  imagePut8(d, M1D_ONE_A, 1);
  imagePut8(d, M1D_ONE_B, 1);
  for (int k = 0; k < 64; k++) {
    // The context holds natural order and the image takes zigzag order: entry 8, the first of the
    // second row, goes to position 2.
    d[M1D_INTRA_MATRIX + mpeg_zigzag[k]] = (uint8_t)ctx->intra_matrix[k];
    d[M1D_NON_INTRA_MATRIX + mpeg_zigzag[k]] = (uint8_t)ctx->non_intra_matrix[k];
  }
  imagePut16(d, M1D_ZERO16, 0);
  VideoSample_t* f = ctx->forwardRef ? ctx->forwardRef->picture : nullptr;
  VideoSample_t* b = ctx->backwardRef ? ctx->backwardRef->picture : nullptr;
  imagePut32(d, M1D_FORWARD_Y, f ? f->planes.yBasePhys : 0);
  imagePut32(d, M1D_FORWARD_U, f ? f->planes.uBasePhys : 0);
  imagePut16(d, M1D_ZERO16_B, 0);
  imagePut32(d, M1D_BACKWARD_Y, b ? b->planes.yBasePhys : 0);
  imagePut32(d, M1D_BACKWARD_U, b ? b->planes.uBasePhys : 0);
  mpeg_ififo_copy(t);
  // A flush may have come since the test at the top; the job then still turns into a skip.
  if (ctx->c.flushRequest) qvxhal_mark_job(job, MPE_SKIP);
}

void mpeg1_picture_end(mpeg1_ctx_t* ctx) {
  mpeg1_picture_t* r = ctx->current;
  if (!r || !r->picture->engine) {
    // No picture could be made: skip its data.
    mpeg_seek_start_code(&ctx->c);
    // The bytes passed over must not count into the next picture's codedBytes.
    bs->byteCount = 0;
    if (r) {
      mpeg1_release_picture(ctx, r);
      ctx->current = nullptr;
    }
    ctx->c.newGroup = 0;
    return;
  }
  mpegSubmitPicture(ctx, r);
  VideoSample_t* pic = r->picture;
  // This comes before mpegPlaceDecoded, which releases a B picture's record at once.
  if (vcodecConfig.vcDecodeOrder) qvxhal_picture_done(pic);
  updatePicCurrent(pic);
  mpegPlaceDecoded(ctx, r, mpeg1_release_picture);
  ctx->c.newGroup = 0;
}

void mpeg1_flush_pictures(mpeg1_ctx_t* ctx) {
  // The waiting anchor is also newest, so mpegReleaseAll releases its record.
  if (ctx->pending) vcodecHandOn(ctx->pending);
  if (ctx->current && ctx->current->picture->engine) vcodecHandOn(ctx->current);
  mpegReleaseAll(ctx);
}
