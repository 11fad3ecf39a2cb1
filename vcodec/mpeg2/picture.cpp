// MPEG-2 pictures: records holding a frame coded as one frame picture or two
// field pictures, the pool, references, drop decision, the engine job of
// each frame picture or field and the hand-on in display order.
#include <cstring>

#include "vcodec/mpeg1/mpegcommon.h"
#include "vcodec/mpeg2/mpeg2.h"

namespace {
bitstream_t* const bs = &vcodecBitstream;

bool complete(const mpeg2_picture_t* r) { return r->structuresDone == 3; }

VideoSample_t* pictureOf(const mpeg2_picture_t* r) { return r ? r->picture : nullptr; }

}  // namespace

void mpeg2_set_references(mpeg2_ctx_t* ctx) { mpegSetReferences(ctx, ctx->picture_structure == 3); }

bool mpeg2_init_picture_pool(mpeg2_ctx_t* ctx) {
  vsampleLayout_t layout;
  mpeg_pool_layout(&layout, ctx->mb_width, ctx->mb_height);
  uint32_t w = layout.width, h = layout.height;
  layout.colorSpace = ctx->chroma_format == 2 ? CS_YUV422 : ctx->chroma_format == 3 ? CS_YUV444 : CS_YUV420;
  layout.frameRateNum = mpeg1_picture_rates[ctx->frame_rate_code & 15][0];
  layout.frameRateDen = mpeg1_picture_rates[ctx->frame_rate_code & 15][1];
  layout.aspectKind = ctx->aspect_ratio_information != 1 ? 1 : 0;
  layout.aspectNum = mpeg2_aspect_ratios[ctx->aspect_ratio_information & 15][0];
  layout.aspectDen = mpeg2_aspect_ratios[ctx->aspect_ratio_information & 15][1];
  // The display size may not reach outside the picture.
  uint32_t right = ctx->display_horizontal_size ? ctx->display_horizontal_size : w;
  uint32_t bottom = ctx->display_vertical_size ? ctx->display_vertical_size : h;
  layout.cropRight = (right < w ? right : w) - 1;
  layout.cropBottom = (bottom < h ? bottom : h) - 1;
  if (!vcodecAllocVideoSamples(0, &layout, 3)) return false;
  ctx->freeList = ctx->usedList = nullptr;
  for (mpeg2_picture_t& r : ctx->records) vcodecListAppend(&ctx->freeList, &r);
  return true;
}

void mpeg2_release_picture(mpeg2_ctx_t* ctx, mpeg2_picture_t* r) { vcodecRecordRelease(ctx, r); }

void picture_start(mpeg2_ctx_t* ctx) {
  uint32_t ps = ctx->picture_structure;
  ctx->refused = 0;
  if (ps == 0) {
    // No such structure: the picture is refused rather than left waiting
    // for a field that would complete it.
    VCODEC_FAIL(&ctx->c, NE, BadPicture, ">picture_structure %d reserved\n", (int)ps);
    ctx->refused = 1;
    return;
  }
  ctx->mb_height = ps == 3 ? (ctx->vertical_size + 15) / 16 : 2 * ((ctx->vertical_size + 31) / 32);
  if (!ctx->current) {
    mpeg2_picture_t* r = mpeg2_alloc_picture(ctx);
    if (!r) {
      ctx->refused = 1;
      return;
    }
    r->firstStructure = r->structuresDone = r->currentStructure = ps;
    ctx->current = r;
    ctx->pictureCount += ps == 3 ? 2 : 1;
  } else {
    mpeg2_picture_t* r = ctx->current;
    // A structure already decoded into the record (a frame after a lone
    // field, a second field of the same parity) takes the engine job that
    // field used: it must have run before the job is filled again.
    if (ps & r->structuresDone) qvxhal_wait_idle();
    r->structuresDone |= ps;
    r->currentStructure = ps;
    if (r->structuresDone != 3)
      VCODEC_FAIL(&ctx->c, NE, BadPicture, ">picture fields messed up: f %d ff %d\n", (int)r->structuresDone,
                  (int)r->firstStructure);
    ctx->pictureCount += 1;
  }
  mpeg2_set_references(ctx);
  mpeg2_drop_picture(ctx);
  VideoSample_t* pic = ctx->current->picture;
  au2qvx_t* e = qvxhal_init_picture(pic, (int)ps);
  if (!e) {
    ctx->refused = 1;
    return;
  }
  uint32_t* w = e->job->req.w;
  w[MPE_W_CODEC6] = (uint32_t)ctx->mb_width | (uint32_t)ctx->mb_height << 9;
  w[MPE_W_CODEC7] = 0x180003;
  w[MPE_W_CODEC8] = ps == 3 ? 256 : 512;
  w[MPE_W_CONTEXT] = ps != 3 ? 0x180 : ctx->progressive_sequence ? 0 : 0x100;
  w[MPE_W_CODEC10] = 0;
  if (ctx->c.dropped || ctx->c.flushRequest) qvxhal_mark_job(e->job, MPE_SKIP);
}

void mpeg2_picture_job(mpeg2_ctx_t* ctx) {
  if (ctx->refused) return;
  mpeg2_picture_t* r = ctx->current;
  au2qvx_t* e = r->picture->engine;
  au2mpe_t* job = e->job;
  if (ctx->c.dropped || ctx->c.flushRequest) {
    qvxhal_mark_job(job, MPE_SKIP);
    return;
  }
  VideoSample_t *forward = nullptr, *backward = nullptr;
  if (ctx->picture_coding_type == 2) {
    if (ctx->picture_structure == 3) {
      forward = pictureOf(ctx->forwardRef);
    } else {
      // A P field may refer to the other field of its own frame.
      forward = pictureOf(ctx->newest);
      backward = r->picture;
    }
  } else if (ctx->picture_coding_type == 3) {
    forward = pictureOf(ctx->forwardRef);
    backward = pictureOf(ctx->backwardRef);
  }
  qvxhal_add_reference(e, forward);
  qvxhal_add_reference(e, backward);
  au2bsa_t* t = job->bsa;
  uint8_t* d = mpeg_load_firmware(t, &fwmpeg2);
  imagePut32(d, M2D_PICTURE_COUNT, ctx->pictureCount);
  imagePut32(d, M2D_MB_WIDTH, (uint32_t)ctx->mb_width);
  imagePut32(d, M2D_MB_HEIGHT, (uint32_t)ctx->mb_height);
  const uint8_t bytes[] = {ctx->picture_coding_type,
                           ctx->chroma_format,
                           ctx->intra_dc_precision,
                           ctx->concealment_motion_vectors,
                           ctx->q_scale_type,
                           ctx->alternate_scan,
                           ctx->picture_structure,
                           ctx->scalable_mode,
                           ctx->f_code[0][0],
                           ctx->f_code[0][1],
                           ctx->f_code[1][0],
                           ctx->f_code[1][1],
                           ctx->frame_pred_frame_dct,
                           ctx->intra_vlc_format,
                           ctx->top_field_first,
                           1,
                           1};
  memcpy(d + M2D_CODING_TYPE, bytes, sizeof bytes);
  for (int k = 0; k < 64; k++) {
    d[M2D_INTRA_MATRIX + mpeg_zigzag[k]] = (uint8_t)ctx->quantiser_matrices[0][k];
    d[M2D_NON_INTRA_MATRIX + mpeg_zigzag[k]] = (uint8_t)ctx->quantiser_matrices[1][k];
  }
  imagePut8(d, M2D_SECOND_FIELD, r->currentStructure != r->firstStructure);
  imagePut16(d, M2D_ZERO16, 0);
  imagePut32(d, M2D_FORWARD_Y, forward ? forward->planes.yBasePhys : 0);
  imagePut32(d, M2D_FORWARD_U, forward ? forward->planes.uBasePhys : 0);
  imagePut16(d, M2D_ZERO16_B, 0);
  imagePut32(d, M2D_BACKWARD_Y, backward ? backward->planes.yBasePhys : 0);
  imagePut32(d, M2D_BACKWARD_U, backward ? backward->planes.uBasePhys : 0);
  mpeg_ififo_copy(t);
  if (ctx->c.flushRequest) qvxhal_mark_job(job, MPE_SKIP);
}

void mpeg2_picture_end(mpeg2_ctx_t* ctx) {
  if (ctx->refused) {
    mpeg_seek_start_code(&ctx->c);
    bs->byteCount = 0;
    ctx->refused = 0;
    return;
  }
  mpeg2_picture_t* r = ctx->current;
  mpegSubmitPicture(ctx, r);
  VideoSample_t* pic = r->picture;
  if (vcodecConfig.vcDecodeOrder && complete(r)) qvxhal_picture_done(pic);
  updatePicCurrent(pic);
  ctx->c.newGroup = 0;
  if (!complete(r)) return;
  if (r->firstStructure != 3 && r->currentStructure == 3) {
    // A frame picture completed a lone field: the field's pair job never
    // runs, so the frame is marked done once its own job has.
    qvxhal_wait_idle();
    qvxhal_set_done(pic->engine);
  }
  mpegPlaceDecoded(ctx, r, mpeg2_release_picture);
}

void mpeg2_flush_pictures(mpeg2_ctx_t* ctx) {
  if (ctx->pending) vcodecHandOn(ctx->pending);
  if (ctx->current) {
    au2qvx_t* e = ctx->current->picture->engine;
    if (!complete(ctx->current) && e) {
      // A field pair cut short: its second job never comes, so the frame
      // leaves with the one field decoded instead of blocking the display
      // order for good.
      qvxhal_wait_idle();
      qvxhal_set_done(e);
    }
    vcodecHandOn(ctx->current);
  }
  mpegReleaseAll(ctx);
}
