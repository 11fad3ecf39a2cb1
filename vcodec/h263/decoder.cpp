// The H.263 codec record and entries, the decode loop over picture start
// codes (one picture per sample, or a raw stream), the finish step, the
// picture records and pool, and the engine job of a picture.
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/h263/h263.h"

namespace {

void put32(uint8_t* d, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) d[at + i] = (uint8_t)(v >> (8 * i));
}

bool packetized(const bitstream_t* bs) { return (bs->flags & BB_PACKET) != 0; }

// Hands a held picture on (compressed size first) unless it already went out
// in decode order.
void handOn(h263_picture_t* rec) {
  if (!rec || !rec->picture) return;
  rec->picture->compressedSize = rec->codedBytes;
  if (!vcodecConfig.vcDecodeOrder) qvxhal_picture_done(rec->picture);
}

// Hands on and releases the held picture; drops the references.
void flushPictures(h263_ctx_t* c) {
  if (c->previous) {
    handOn(c->previous);
    h263_release_picture(c, c->previous);
  }
  if (c->current && c->current != c->previous) {
    if (c->current->picture) c->current->picture->flags |= VS_MPE_SKIPPED;
    handOn(c->current);
    h263_release_picture(c, c->current);
  }
  c->previous = c->current = c->reference = nullptr;
}

au2mpe_t* currentJob(h263_ctx_t* c) {
  VideoSample_t* pic = c->current ? c->current->picture : nullptr;
  return pic && pic->engine ? pic->engine->job : nullptr;
}

}  // namespace

int h263_at_psc(bitstream_t* bs) {
  bsLoad(bs);
  return bs->bitCount >= 22 && bs->bitCount % 8 == 0 && (bs->cache >> 10) == 0x20;
}

// ---- Pictures

void h263_release_picture(h263_ctx_t* c, h263_picture_t* rec) {
  if (!rec) return;
  if (rec->picture) vsampleRelease(rec->picture);
  rec->picture = nullptr;
  msmpeg4_list_unlink(&c->usedList, rec);
  msmpeg4_list_append(&c->freeList, rec);
}

void h263_init_picture_pool(h263_ctx_t* c) {
  uint32_t pw = c->width, ph = c->height;
  uint32_t w = vcodecConfig.width && vcodecConfig.width <= pw ? vcodecConfig.width : pw;
  uint32_t h = vcodecConfig.height && vcodecConfig.height <= ph ? vcodecConfig.height : ph;
  vsampleLayout_t layout = {};
  layout.colorSpace = CS_YUV420;
  layout.width = w;
  layout.height = h;
  layout.alloc_width = pw;
  layout.alloc_height = ph;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.frameRateNum = 0;
  layout.frameRateDen = 1;
  layout.aspectNum = layout.aspectDen = 1;
  layout.cropRight = w - 1;
  layout.cropBottom = h - 1;
  vcodecAllocVideoSamples(0, &layout, 2);
  c->freeList = c->usedList = nullptr;
  for (h263_picture_t& rec : c->records) {
    rec.picture = nullptr;
    msmpeg4_list_append(&c->freeList, &rec);
  }
}

h263_picture_t* h263_alloc_picture(h263_ctx_t* c) {
  static const uint32_t typeFlags[4] = {VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE, 0};
  int32_t across = (c->width + 15) / 16, down = (c->height + 15) / 16;
  if (across != c->poolMbWidth || down != c->poolMbHeight) {
    flushPictures(c);
    h263_init_picture_pool(c);
    c->poolMbWidth = across;
    c->poolMbHeight = down;
  }
  h263_picture_t* rec = c->freeList;
  if (!rec) {
    MSMPEG4_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
    return nullptr;
  }
  msmpeg4_list_unlink(&c->freeList, rec);
  msmpeg4_list_append(&c->usedList, rec);
  rec->pictureType = c->pictureCodingType;
  rec->pictureNumber = c->pictureNumber;
  rec->codedBytes = 0;
  rec->picture = vcodecGetVideoSample(0);
  if (!rec->picture) return rec;
  if (rec->pictureType < 4) rec->picture->flags |= typeFlags[rec->pictureType];
  if (rec->pictureType == 0) rec->picture->flags |= VS_FORGET_B_DROP;
  rec->picture->pictureNumber = rec->pictureNumber;
  return rec;
}

int h263_picture_start(h263_ctx_t* c) {
  h263_picture_t* rec = h263_alloc_picture(c);
  if (!rec || !rec->picture) {
    if (rec) h263_release_picture(c, rec);
    c->error |= 1;
    return 0;
  }
  c->pictureNumber++;
  c->current = rec;
  VideoSample_t* pic = rec->picture;
  c->mbPosition = 0;
  c->mbWidth = (c->width + 15) / 16;
  c->mbHeight = (c->height + 15) / 16;
  c->mbCount = c->mbWidth * c->mbHeight;
  c->pFlag = rec->pictureType == 1;
  c->reference = c->pFlag ? c->previous : nullptr;
  int dropped = (c->pFlag && !c->reference) || vcodecDropPicture(pic->flags);
  c->dropped = (uint8_t)dropped;
  if (dropped) pic->flags |= VS_DROPPED;

  au2qvx_t* ctx = qvxhal_init_picture(pic, QVX_FRAME);
  if (!ctx) {
    c->error |= 1;
    return 1;
  }
  uint32_t* w = ctx->job->req.w;
  w[MPE_W_CODEC6] = (uint32_t)c->mbWidth | (uint32_t)c->mbHeight << 9;
  w[MPE_W_CODEC7] = 0x00080001;
  w[MPE_W_CODEC8] = 256;
  w[MPE_W_CONTEXT] = 8;
  w[MPE_W_CODEC10] = 0;
  if (!qvxhal.qvxCodeLoaded) {
    if (qvxhal.qvxCodeBuffer[0].va) memcpy(qvxhal.qvxCodeBuffer[0].va, fwh263.code, fwh263.codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  if (c->dropped || c->flushRequest) ctx->job->flags |= MPE_SKIP;
  return 1;
}

void h263_bsa_job(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  au2mpe_t* job = currentJob(c);
  if (!job) {
    c->error |= 1;
    return;
  }
  if (c->dropped || c->flushRequest) {
    job->flags |= MPE_SKIP;
    return;
  }
  au2bsa_t* t = job->bsa;
  VideoSample_t* ref = c->reference ? c->reference->picture : nullptr;
  qvxhal_add_reference(job->owner, ref);
  t->code = qvxhal.qvxCodeBuffer[0];
  t->codeLength = (int32_t)fwh263.codeBytes;
  t->dataLength = (int32_t)fwh263.dataBytes;
  if (uint8_t* d = t->data.va) {
    memcpy(d, fwh263.data, fwh263.dataBytes);
    uint32_t pad = msmpeg4_leading_pad(bs);
    d[2] = (uint8_t)pad;
    d[3] = (uint8_t)(pad >> 8);
    put32(d, 4, c->pictureCounter);
    put32(d, 8, (uint32_t)c->mbWidth);
    put32(d, 12, (uint32_t)c->mbHeight);
    put32(d, 16, (uint32_t)c->mbCount);
    d[20] = c->pictureCodingType;
    d[21] = c->TR;
    d[22] = (uint8_t)c->PQUANT;
    put32(d, 24, c->TRB);
    put32(d, 28, c->DBQUANT);
    d[32] = c->sourceFormat;
    d[33] = c->plusptype;
    const uint8_t modes[11] = {c->customPCF, c->UMV, c->SAC, c->AP, c->AIC, c->DF,
                               c->SS,        c->RPS, c->ISD, c->AIV, c->MQ};
    memcpy(d + 34, modes, sizeof modes);
    d[45] = c->RPR;
    d[46] = c->RRU;
    d[47] = c->RTYPE;
    put32(d, 48, ref ? ref->planes.yBasePhys : 0);
    put32(d, 52, ref ? ref->planes.uBasePhys : 0);
  }
  if (!c->dropped) {
    int whole = packetized(bs) ? h263_ififo_copy_sample(t) : h263_ififo_copy_to_psc(t);
    if (!whole) c->error |= 1;
  }
  if (c->flushRequest) job->flags |= MPE_SKIP;
  c->mbPosition = c->mbCount;
}

void h263_picture_end(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  h263_picture_t* rec = c->current;
  VideoSample_t* pic = rec->picture;
  if (au2qvx_t* ctx = pic->engine) {
    if (c->error & 1) pic->flags |= VS_MPE_SKIPPED;
    if (c->dropped) ctx->job->flags |= MPE_SKIP;
    qvxhal_submit_picture(ctx);
  }
  rec->codedBytes += bs->byteCount;
  bs->byteCount = 0;
  if (c->error & 1) pic->flags |= VS_MPE_SKIPPED;
  if (vcodecConfig.vcDecodeOrder) qvxhal_picture_done(pic);
  updatePicCurrent(pic);
  if (c->previous) {
    handOn(c->previous);
    h263_release_picture(c, c->previous);
  }
  c->previous = rec;
  c->RTYPE = 0;
  c->current = nullptr;
  c->pictureCounter++;
}

// ---- IFIFO copies

int h263_ififo_copy_sample(au2bsa_t* t) { return msmpeg4_ififo_copy(t); }

int h263_ififo_copy_to_psc(au2bsa_t* t) {
  bitstream_t* bs = &vcodecBitstream;
  au2qvx_t* ctx = t->owner->owner;
  uint8_t* va = ctx->ififoWrite.va;
  uint32_t pa = ctx->ififoWrite.pa;
  int32_t space = va ? qvxhal_ififo_space(ctx) : 0;
  int32_t n = 0;
  bool fits = true;
  auto put = [&](uint8_t byte) {
    if (n < space) va[n++] = byte;
    else fits = false;
  };
  if (bs->bitCount > 0 && bs->bitCount % 8) put((uint8_t)bsGetBits(bs, bs->bitCount % 8));
  // A picture start code right here ends a picture of no data: it stays in
  // the reader for the next picture.
  bool atStart = h263_at_psc(bs);
  while (fits && !atStart) {
    bsLoad(bs);
    if (bs->bitCount < 32) {
      while (fits && bs->bitCount >= 8) put((uint8_t)bsGetBits(bs, 8));
      break;
    }
    put((uint8_t)(bs->cache >> 24));
    if (!fits) break;
    bool next = (bs->cache & 0xFFFFFC) == 0x000080;  // a PSC one byte on
    bsSkipBits(bs, 8);
    if (next) break;
  }
  if (!fits) {
    LOG_FAIL(GT, ">IFIFO buffer overrun: picture data beyond %d bytes\n", space);
    vcodecError(OutOfBounds);
  }
  qvxhal_ififo_record_entry(t, va, pa, n);
  if (t->entryCount >= 1 && t->entries[0].length == 0 && t->entries[0].va && space >= 16) {
    memset(t->entries[0].va, 0, 16);
    t->entries[0].length = 16;
  }
  return fits;
}

// ---- Finish step and decode loop

void h263_skip_to_psc(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  bsByteAlign(bs);
  for (;;) {
    if (c->flushRequest || bs->endOfStream || bs->discontinuity) return;
    if (packetized(bs) && msmpeg4_sample_exhausted(bs)) return;
    if (h263_at_psc(bs) || bs->bitCount < 8) return;
    bsSkipBits(bs, 8);
  }
}

void h263_finish(h263_ctx_t* c, int force) {
  bitstream_t* bs = &vcodecBitstream;
  uint8_t d = bs->discontinuity;
  if (!c->flushRequest && !d && !force && !(c->error & 1)) return;
  if (au2mpe_t* job = currentJob(c); job && !d) {
    c->current->picture->flags |= VS_MPE_SKIPPED;
    job->flags |= MPE_SKIP;
  }
  flushPictures(c);
  if (c->error & 1) h263_skip_to_psc(c);
  c->error = 0;
  if (d) {
    bs->discontinuity = 0;
    qvxhal_wait_idle();
    SetEvent(vcDiscontinuityEvent);
  }
  if (c->flushRequest) {
    c->flushRequest = 0;
    vcodecFlushDone();
  }
}

void h263_decode(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  qvxhal_open(VCODEC_H263);
  while (!bs->endOfStream) {
    bs->byteLimit = packetized(bs) ? bs->packetLength : 0;
    bs->byteCount = bs->bitCount > 0 ? (uint32_t)(bs->bitCount + 7) / 8 : 0;
    bsByteAlign(bs);
    if (h263_at_psc(bs)) {
      h263_PICTURE_LAYER(c);
    } else {
      // Scan byte by byte to the sample's first picture start code. A
      // reader that can load no further byte ends the scan too.
      while (!c->flushRequest && !(packetized(bs) && msmpeg4_sample_exhausted(bs)) && !bs->endOfStream &&
             !bs->discontinuity && bs->bitCount >= 8) {
        bsSkipBits(bs, 8);
        if (h263_at_psc(bs)) {
          h263_PICTURE_LAYER(c);
          break;
        }
      }
    }
    h263_finish(c, 0);
    if (packetized(bs)) {
      int r, d;
      do {
        r = vcodecNextPacket();
        d = bs->discontinuity;
        if (r || d) h263_finish(c, 1);
      } while (r || d);
    }
  }
  flushPictures(c);
  qvxhal_close();
}

// ---- Entries

static int h263_open(void* ctx, const uint8_t*, uint32_t, const vcodec_t*) {
  h263_ctx_t* c = static_cast<h263_ctx_t*>(ctx);
  c->width = vcodecConfig.width <= 0xFFFF ? (uint16_t)vcodecConfig.width : 0;
  c->height = vcodecConfig.height <= 0xFFFF ? (uint16_t)vcodecConfig.height : 0;
  return 1;
}

static void h263_flush(void* ctx) {
  log_message(LOG_INFO, LOG_VDEC, 1, "H263 flush\n");
  static_cast<h263_ctx_t*>(ctx)->flushRequest = 1;
}

static void h263_run(void* ctx) { h263_decode(static_cast<h263_ctx_t*>(ctx)); }

static void h263_close(void*) {}  // nothing to free

const vcodec_t h263 = {"h263", "ITU-T Rec. H.263 Video Decoder w/ Annex D (UMV) support", VCODEC_H263,
                       sizeof(h263_ctx_t), h263_open, h263_flush, h263_run, h263_close};
