// The MPEG-4 decode loop on the codec thread: start codes, the per-sample
// step and the finish step for flush, discontinuity, end of sequence and
// error; the three picture records with their references and anchor
// rotation; the two picture pools; the drop decision with the refusal of the
// coding tools the engine does not support. The registration record is at
// the end.
#include <cstring>

#include "mpeg4.h"
#include "vcodec/nextsample.h"
#include "vcodec/poolsize.h"
#include "vcodec/vcodec_records.h"

static bitstream_t* const bs = &vcodecBitstream;

// Picture-type flags by vop_coding_type (I, P, B, S).
static const uint32_t kTypeFlags[4] = {VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE, 0};

// ---- Pictures

// Pools are made only for a size the engine decodes: nothing is allocated
// for a zero or oversized layer from the stream.
static bool pool_size_valid(const mpeg4_ctx_t* c) {
  return c->mb_width >= 1 && c->mb_height >= 1 && c->mb_width * c->mb_height <= QVX_MAX_MBS;
}

bool mpeg4_init_picture_pool(mpeg4_ctx_t* c) {
  uint32_t w = vcodecPoolSize(c->video_object_layer_width, vcodecConfig.width);
  uint32_t h = vcodecPoolSize(c->video_object_layer_height, vcodecConfig.height);
  vsampleLayout_t layout = {};
  layout.colorSpace = c->chroma_format == 2 ? CS_YUV422 : c->chroma_format == 3 ? CS_YUV444 : CS_YUV420;
  layout.width = w;
  layout.height = h;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  // A fixed VOP rate is the layer's rate; else each picture's comes from
  // the VOPs' own times as it is shown (mpeg4_show).
  layout.frameRateNum = c->fixed_vop_rate && c->fixed_vop_time_increment ? c->vop_time_increment_resolution : 0;
  layout.frameRateDen = c->fixed_vop_rate && c->fixed_vop_time_increment ? c->fixed_vop_time_increment : 1;
  layout.aspectKind = 0;
  static const uint8_t kAspect[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
  if (c->aspect_ratio_info < 6) {
    layout.aspectNum = kAspect[c->aspect_ratio_info][0];
    layout.aspectDen = kAspect[c->aspect_ratio_info][1];
  } else if (c->aspect_ratio_info == 15) {
    layout.aspectNum = c->par_width;
    layout.aspectDen = c->par_height;
  } else {
    layout.aspectNum = layout.aspectDen = 1;
  }
  layout.cropRight = w - 1;
  layout.cropBottom = h - 1;
  vsampleLayout_t forNotCoded = layout;
  if (!vcodecAllocVideoSamples(0, &layout, 3)) return false;
  vcodecAllocVideoSamples(3, &forNotCoded, 3);
  c->freeList = c->usedList = nullptr;
  for (mpeg4_picture_t& r : c->records) {
    r = mpeg4_picture_t{};
    vcodecListAppend(&c->freeList, &r);
  }
  return true;
}

// The input times go to the pictures shown, one each, in display order:
// a not-coded VOP is never shown and holds no place among them. A packed
// B-VOP (in its anchor's sample, the sample's time taken) gives its place
// to the placeholder, the not-coded VOP of the sample after it: each sample
// then stands for the picture shown at its time, as the container counts
// them. An anchor that comes before the placeholder ends the use of the
// input times (the stream is not packed as it said).
static VideoSample_t* mpeg4_take_sample(mpeg4_ctx_t* c, uint32_t pool) {
  if (!c->vop_coded) {
    const bool standsIn = c->packedPending;
    c->packedPending = 0;
    return standsIn ? vcodecTakeVideoSample(pool) : vcodecGetUnlistedVideoSample(pool);
  }
  if (c->vop_coding_type != M4_B_VOP && c->packedPending) {
    c->packedPending = 0;
    vcodecStopTimeRing();
  }
  if (c->packedBitstream && c->vop_coding_type == M4_B_VOP && vcodecSampleTimeTaken()) {
    c->packedPending = 1;
    return vcodecGetUnlistedVideoSample(pool);
  }
  return vcodecTakeVideoSample(pool);
}

mpeg4_picture_t* mpeg4_alloc_picture(mpeg4_ctx_t* c) {
  if (c->mb_width != c->pool_mb_width || c->mb_height != c->pool_mb_height) {
    if (!pool_size_valid(c)) {
      VCODEC_FAIL(c, EQ, BadGeometry, ">bad picture size %d x %d\n", (int)c->video_object_layer_width,
                  (int)c->video_object_layer_height);
      return nullptr;
    }
    mpeg4_flush_pictures(c);
    if (!mpeg4_init_picture_pool(c)) return nullptr;  // dropped; the next picture asks again
    c->pool_mb_width = c->mb_width;
    c->pool_mb_height = c->mb_height;
  }
  mpeg4_picture_t* p = c->freeList;
  if (!p) {
    VCODEC_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
    return nullptr;
  }
  uint32_t pool = c->vop_coded ? 0 : 3;
  // A pool that could not be made would block the wait for a picture.
  if (vsPools[pool].total == 0) {
    VCODEC_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
    return nullptr;
  }
  vcodecListUnlink(&c->freeList, p);
  vcodecListAppend(&c->usedList, p);
  VideoSample_t* pic = mpeg4_take_sample(c, pool);  // none after a flush ended the wait
  p->picture = pic;
  if (!pic) {  // a flush ended the wait: the picture is dropped
    mpeg4_release_picture(c, p);
    return nullptr;
  }
  if (c->newGroup || c->vop_coding_type == M4_I_VOP) vsampleMarkFlags(pic, VS_FORGET_B_DROP);
  if (c->interlaced) vsampleMarkFlags(pic, VS_INTERLACED);
  vsampleMarkFlags(pic, kTypeFlags[c->vop_coding_type & 3]);
  return p;
}

void mpeg4_release_picture(mpeg4_ctx_t* c, mpeg4_picture_t* p) { vcodecRecordRelease(c, p); }

// A picture goes out in display order: without a fixed VOP rate, its rate
// is the step from the picture shown before it (a raw stream's pictures
// have no other times), marked as inferred: a container's times stand over
// it. The first after a start or flush takes the step to the VOP decoded
// after it, if that one is later. A not-coded VOP is never shown, so its
// time is no step: packed B-frames put one after each packed pair as a
// placeholder, with whatever time its writer gave it.
static void mpeg4_show(mpeg4_ctx_t* c, mpeg4_picture_t* p) {
  VideoSample_t* pic = p->picture;
  if (!pic || !p->vop_coded) return;
  const uint32_t from = c->shownTimeKnown ? c->shownTime : p->vopTime;
  const uint32_t to = c->shownTimeKnown ? p->vopTime : c->current && c->current != p ? c->current->vopTime : from;
  const int32_t step = static_cast<int32_t>(to - from);
  if (!c->fixed_vop_rate && step > 0 && c->vop_time_increment_resolution) {
    pic->layout.frameRateNum = c->vop_time_increment_resolution;
    pic->layout.frameRateDen = static_cast<uint32_t>(step);
    vsampleMarkFlags(pic, VS_RATE_INFERRED);
  }
  c->shownTime = p->vopTime;
  c->shownTimeKnown = 1;
}

static void mpeg4_hand_on(mpeg4_ctx_t* c, mpeg4_picture_t* p) {
  mpeg4_show(c, p);
  vcodecHandOn(p, p->vop_coded);
}

void mpeg4_flush_pictures(mpeg4_ctx_t* c) {
  if (c->pending) mpeg4_hand_on(c, c->pending);
  if (c->current) mpeg4_hand_on(c, c->current);
  c->shownTimeKnown = 0;
  c->packedPending = 0;
  mpeg4_release_picture(c, c->current);
  mpeg4_release_picture(c, c->older);
  mpeg4_release_picture(c, c->newest);
  c->current = c->pending = c->newest = c->older = nullptr;
}

void mpeg4_drop_picture(mpeg4_ctx_t* c) {
  VideoSample_t* pic = c->current->picture;
  bool dropped = vcodecDropPicture(vsampleFlags(pic)) || c->flushRequest || (vsampleFlags(pic) & VS_NOT_RENDERED) ||
                 c->mb_width * c->mb_height > QVX_MAX_MBS;
  if (c->sprite_enable != 0) {
    VCODEC_FAIL(c, NE, UnsupportedMedia, ">sprite_enable %d != 0 (GMC) not supported\n", (int)c->sprite_enable);
    dropped = true;
  }
  if (c->video_object_layer_shape != 0) {
    VCODEC_FAIL(c, NE, UnsupportedMedia, ">video_object_layer_shape %d != 0 not supported\n",
                (int)c->video_object_layer_shape);
    dropped = true;
  }
  if (c->newpred_enable != 0) {
    VCODEC_FAIL(c, NE, UnsupportedMedia, ">newpred_enable %d != 0 not supported\n", (int)c->newpred_enable);
    dropped = true;
  }
  if (c->scalability != 0) {
    VCODEC_FAIL(c, NE, UnsupportedMedia, ">scalability %d != 0 not supported\n", (int)c->scalability);
    dropped = true;
  }
  if (c->data_partitioned != 0) {
    VCODEC_FAIL(c, NE, UnsupportedMedia, ">data_partitioned %d != 0 not supported\n", (int)c->data_partitioned);
    dropped = true;
  }
  c->dropped = dropped;
  if (dropped) vsampleMarkFlags(pic, VS_DROPPED);
}

bool mpeg4_picture_start(mpeg4_ctx_t* c) {
  if (!c->current) {
    mpeg4_picture_t* p = mpeg4_alloc_picture(c);
    if (!p) return false;
    p->vop_coded = c->vop_coded;
    p->codedBytes = 0;
    c->current = p;
  }
  mpeg4_picture_t* p = c->current;
  VideoSample_t* pic = p->picture;
  p->vopNumber = c->vopCount;

  c->forwardRef = c->backwardRef = nullptr;
  bool coded = c->vop_coded != 0, isB = c->vop_coding_type == M4_B_VOP;
  bool needForward = c->vop_coding_type == M4_P_VOP || !coded || isB;
  if (c->vop_coding_type == M4_P_VOP || !coded) {
    c->forwardRef = c->newest;
  } else if (isB) {
    c->forwardRef = c->older;
    c->backwardRef = c->newest;
  }
  auto unusable = [](const mpeg4_picture_t* r) {
    return !r || !r->picture || (vsampleFlags(r->picture) & VS_NOT_RENDERED);
  };
  if (needForward && unusable(c->forwardRef)) vsampleMarkFlags(pic, VS_BAD_REF);
  if (coded && isB && unusable(c->backwardRef)) vsampleMarkFlags(pic, VS_BAD_REF);

  p->vopTime = mpeg4_vop_time(c);
  mpeg4_drop_picture(c);

  if (coded) {
    au2qvx_t* ctx = qvxhal_init_picture(pic, QVX_FRAME);
    if (ctx) {
      uint32_t* w = ctx->job->req.w;
      w[MPE_W_CODEC6] = (uint32_t)c->mb_width | (uint32_t)c->mb_height << 9;
      w[MPE_W_CODEC7] = c->quant_type == 1 ? 0x80003 : 0x80001;
      w[MPE_W_CODEC8] = 256;
      w[MPE_W_CONTEXT] = 8u | c->quant_type | (c->interlaced == 1 ? 0x100u : 0);
      w[MPE_W_CODEC10] = 0;
      if (c->dropped || c->flushRequest) qvxhal_mark_job(ctx->job, MPE_SKIP);
    }
  } else {
    vcodecReusePicture(pic, c->forwardRef ? c->forwardRef->picture : nullptr);
  }
  return true;
}

void mpeg4_picture_end(mpeg4_ctx_t* c) {
  mpeg4_picture_t* p = c->current;
  VideoSample_t* pic = p->picture;
  bool decodeOrder = vcodecConfig.vcDecodeOrder != 0;
  if (p->vop_coded) {
    if (c->error) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
    if (pic->engine) qvxhal_submit_picture(pic->engine);
  }
  p->codedBytes += bs->byteCount;
  bs->byteCount = 0;
  if (c->error) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  if (decodeOrder && p->vop_coded) qvxhal_picture_done(pic);
  if (!p->vop_coded) picPlaceholders++;
  updatePicCurrent(pic);
  if (c->vop_coding_type == M4_B_VOP) {
    mpeg4_show(c, p);
    pic->compressedSize = p->codedBytes;
    if (!decodeOrder && p->vop_coded) qvxhal_picture_done(pic);
    mpeg4_release_picture(c, p);
  } else {
    if (c->pending) mpeg4_hand_on(c, c->pending);
    c->pending = p;
    if (c->newest) {
      if (c->newest->vop_coded) {
        mpeg4_release_picture(c, c->older);
        c->older = c->newest;
      } else {
        // A not-coded anchor only stood in as the forward reference.
        mpeg4_release_picture(c, c->newest);
      }
    }
    c->newest = p;
  }
  c->current = nullptr;
  c->vopCount++;
}

// ---- Decode loop

void mpeg4_seek_start_code(mpeg4_ctx_t* c) {
  bsByteAlign(bs);
  for (;;) {
    bsLoad(bs);
    if (mpeg4_scan_stop(c, bs)) return;
    if (mpeg4_is_start_code(bs->cache)) return;
    bsSkipBits(bs, 8);
  }
}

bool mpeg4_more_vops(mpeg4_ctx_t* c) {
  if (c->flushRequest || vcodecSampleUsedUp(bs)) return false;
  uint32_t v = mpeg4_peek32(bs);
  return v == M4_GOV_START || v == M4_VOP_START;
}

void mpeg4_finish(mpeg4_ctx_t* c, int force) {
  bool f = bs->discontinuity || c->endOfSequence;
  if (!c->flushRequest && !f && !force && !c->error) return;
  if (c->current && !f) {
    VideoSample_t* pic = c->current->picture;
    vsampleMarkFlags(pic, VS_MPE_SKIPPED);
    if (pic->engine && pic->engine->job) qvxhal_mark_job(pic->engine->job, MPE_SKIP);
  }
  mpeg4_flush_pictures(c);
  if (c->error) mpeg4_seek_start_code(c);
  c->endOfSequence = 0;
  c->error = 0;
  vcodecEndFlushStep(f, &c->flushRequest);
}

// Aligns the reader and runs the next start code, scanning byte by byte up
// to it when the reader does not stand at one.
static void next_header(mpeg4_ctx_t* c) {
  bsByteAlign(bs);
  if (bsShowBits(bs, 24) == 0x000001) {
    mpeg4_start_code(c);
    return;
  }
  while (!mpeg4_scan_stop(c, bs)) {
    bsSkipBits(bs, 8);
    if (bsShowBits(bs, 24) == 0x000001) {
      mpeg4_start_code(c);
      return;
    }
  }
}

void mpeg4_decode(mpeg4_ctx_t* c) {
  qvxhal_open(VCODEC_MPEG4);
  while (!bs->endOfStream) {
    next_header(c);
    mpeg4_finish(c, 0);
    if ((bs->flags & BB_PACKET) && (bs->flags & BB_PACKET_LAST) && vcodecSampleUsedUp(bs))
      vcodecNextSample(c, mpeg4_finish, true);
  }
  mpeg4_flush_pictures(c);
  qvxhal_close();
}

// ---- Entries

int mpeg4_open(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t*) {
  mpeg4_ctx_t* c = static_cast<mpeg4_ctx_t*>(ctx);
  c->quant_precision = 5;
  c->bits_per_pixel = 8;
  c->video_object_layer_width = (uint16_t)vcodecConfig.width;
  c->video_object_layer_height = (uint16_t)vcodecConfig.height;
  if (!codecData || !codecDataLength) return 1;
  // The headers of the codec data; the engine is not open yet, so a VOP
  // found there is passed over.
  c->opening = 1;
  while (!vcodecSampleUsedUp(bs) && !c->flushRequest) next_header(c);
  c->opening = 0;
  // Its failures were reported; the run starts clean.
  c->error = 0;
  c->endOfSequence = 0;
  bool refused =
      c->sprite_enable || c->video_object_layer_shape || c->newpred_enable || c->scalability || c->data_partitioned;
  return refused ? 0 : 1;
}

void mpeg4_flush(void* ctx) {
  log_message(2, LOG_VDEC, 1, "MPEG4 flush\n");
  static_cast<mpeg4_ctx_t*>(ctx)->flushRequest = 1;
}

void mpeg4_run(void* ctx) { mpeg4_decode(static_cast<mpeg4_ctx_t*>(ctx)); }

static void mpeg4_close(void*) { noop(); }

const vcodec_t mpeg4_codec = {
    .name = "mpeg4",
    .description = "ISO/IEC 14496-2 MPEG4 Video Decoder",
    .type = VCODEC_MPEG4,
    .contextSize = sizeof(mpeg4_ctx_t),
    .open = mpeg4_open,
    .flush = mpeg4_flush,
    .run = mpeg4_run,
    .close = mpeg4_close,
};
