// The two picture records of the MS-MPEG4 and H.263 codecs: their lists,
// the pool, taking and returning them, and the hand-on one picture late
// (display order equals decode order: there are no B pictures).
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vcodec/vcodec_records.h"

bool msmpeg4_pictures_pool(msmpeg4_pictures_t* p, uint32_t width, uint32_t height, uint32_t allocWidth,
                           uint32_t allocHeight) {
  vsampleLayout_t layout = {};
  layout.colorSpace = CS_YUV420;
  layout.width = width;
  layout.height = height;
  layout.alloc_width = allocWidth;
  layout.alloc_height = allocHeight;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.frameRateNum = 0;  // the streams give no rate
  layout.frameRateDen = 1;
  layout.aspectNum = layout.aspectDen = 1;
  layout.cropRight = width - 1;
  layout.cropBottom = height - 1;
  if (!vcodecAllocVideoSamples(0, &layout, 2)) return false;
  p->freeList = p->usedList = nullptr;
  for (msmpeg4_picture_t& rec : p->records) {
    rec.picture = nullptr;
    vcodecListAppend(&p->freeList, &rec);
  }
  return true;
}

void msmpeg4_frame_job_words(au2mpe_t* job, int32_t mbWidth, int32_t mbHeight) {
  uint32_t* w = job->req.w;
  w[MPE_W_CODEC6] = (uint32_t)mbWidth | (uint32_t)mbHeight << 9;
  w[MPE_W_CODEC7] = 0x00080001;  // the reconstruction mode of these formats
  w[MPE_W_CODEC8] = 256;
  w[MPE_W_CONTEXT] = 8;
  w[MPE_W_CODEC10] = 0;
}

msmpeg4_picture_t* msmpeg4_pictures_take(msmpeg4_pictures_t* p, uint8_t type, uint32_t number) {
  static const uint32_t typeFlags[4] = {VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE, 0};
  msmpeg4_picture_t* rec = p->freeList;
  if (!rec) return nullptr;
  vcodecListUnlink(&p->freeList, rec);
  vcodecListAppend(&p->usedList, rec);
  rec->pictureType = type;
  rec->pictureNumber = number;
  rec->codedBytes = 0;
  rec->picture = vcodecTakeVideoSample(0);  // none after a flush ended the wait: dropped
  if (!rec->picture) return rec;
  if (type < 4) vsampleMarkFlags(rec->picture, typeFlags[type]);
  if (type == 0) vsampleMarkFlags(rec->picture, VS_FORGET_B_DROP);
  rec->picture->pictureNumber = number;
  return rec;
}

void msmpeg4_pictures_release(msmpeg4_pictures_t* p, msmpeg4_picture_t* rec) { vcodecRecordRelease(p, rec); }

void msmpeg4_pictures_flush(msmpeg4_pictures_t* p) {
  if (p->previous) {
    vcodecHandOn(p->previous);
    msmpeg4_pictures_release(p, p->previous);
  }
  // Every header that starts a picture also ends it, so no current picture
  // should be held here; one that is goes out marked as not reconstructed.
  if (p->current && p->current != p->previous) {
    if (p->current->picture) vsampleMarkFlags(p->current->picture, VS_MPE_SKIPPED);
    vcodecHandOn(p->current);
    msmpeg4_pictures_release(p, p->current);
  }
  p->previous = p->current = p->reference = nullptr;
}

void msmpeg4_pictures_end(msmpeg4_pictures_t* p) {
  msmpeg4_picture_t* rec = p->current;
  if (vcodecConfig.vcDecodeOrder) qvxhal_picture_done(rec->picture);
  updatePicCurrent(rec->picture);
  if (p->previous) {
    vcodecHandOn(p->previous);
    msmpeg4_pictures_release(p, p->previous);
  }
  p->previous = rec;
  p->current = nullptr;
}

au2mpe_t* msmpeg4_current_job(msmpeg4_pictures_t* p) {
  VideoSample_t* pic = p->current ? p->current->picture : nullptr;
  return pic && pic->engine ? pic->engine->job : nullptr;
}

au2mpe_t* msmpeg4_bsa_job_start(msmpeg4_pictures_t* p, uint8_t* error, bool skip) {
  au2mpe_t* job = msmpeg4_current_job(p);
  if (!job) {
    *error |= 1;
    return nullptr;
  }
  if (skip) {
    qvxhal_mark_job(job, MPE_SKIP);
    return nullptr;
  }
  return job;
}

void msmpeg4_finish_step(msmpeg4_pictures_t* p, vcFlag<uint8_t>* flushRequest, uint8_t* error, int force,
                         void (*skip)(void* ctx), void* ctx) {
  bitstream_t* bs = &vcodecBitstream;
  uint8_t d = bs->discontinuity;
  if (!*flushRequest && !d && !force && !(*error & 1)) return;
  if (au2mpe_t* job = msmpeg4_current_job(p); job && !d) {
    vsampleMarkFlags(p->current->picture, VS_MPE_SKIPPED);
    qvxhal_mark_job(job, MPE_SKIP);
  }
  msmpeg4_pictures_flush(p);
  if (*error & 1) skip(ctx);
  *error = 0;
  vcodecEndFlushStep(d, flushRequest);
}
