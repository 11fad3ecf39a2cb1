// The H.263 codec record and entries, the decode loop over picture start
// codes (one picture per sample, or a raw stream), the finish step, the
// picture records and pool, and the engine job of a picture.
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/dataimage.h"
#include "vcodec/h263/h263.h"

namespace {

// The flag chooses the input mode throughout: the IFIFO copy, the scan limits, the byte limit and
// whether the loop moves on to a next sample.
bool packetized(const bitstream_t* bs) { return (bs->flags & BB_PACKET) != 0; }

}  // namespace

// The refill comes first so the test sees as many bits as the reader can give. The top 22 bits
// must be sixteen zeros, a one and five zeros, which is 0x20 after the shift by 10. A bit count
// that is not a multiple of 8 is off a byte boundary and never matches.
int h263_at_psc(bitstream_t* bs) {
  bsLoad(bs);
  return bs->bitCount >= 22 && bs->bitCount % 8 == 0 && (bs->cache >> 10) == 0x20;
}

// ---- Pictures

void h263_release_picture(h263_ctx_t* c, h263_picture_t* rec) { msmpeg4_pictures_release(&c->pics, rec); }

bool h263_init_picture_pool(h263_ctx_t* c) {
  uint32_t pw = c->width, ph = c->height;
  // Width and height are chosen separately: the configured value counts only if it is nonzero and
  // no larger than the picture's, otherwise the picture's own value stands in.
  uint32_t w = vcodecConfig.width && vcodecConfig.width <= pw ? vcodecConfig.width : pw;
  uint32_t h = vcodecConfig.height && vcodecConfig.height <= ph ? vcodecConfig.height : ph;
  return msmpeg4_pictures_pool(&c->pics, w, h, pw, ph);
}

h263_picture_t* h263_alloc_picture(h263_ctx_t* c) {
  // Sizes are compared in macroblocks, rounded up, so 170 and 176 pixels both give 11 and keep the
  // same pool.
  int32_t across = (c->width + 15) / 16, down = (c->height + 15) / 16;
  if (across != c->poolMbWidth || down != c->poolMbHeight) {
    msmpeg4_pictures_flush(&c->pics);
    if (!h263_init_picture_pool(c)) return nullptr;  // dropped; the next picture asks again
    c->poolMbWidth = across;
    c->poolMbHeight = down;
  }
  h263_picture_t* rec = msmpeg4_pictures_take(&c->pics, c->pictureCodingType, c->pictureNumber);
  if (!rec) VCODEC_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
  return rec;
}

// Returns 1 even when no engine context could be had, with the error bit set. The record is then
// current, and h263_picture_end copes with the missing context.
int h263_picture_start(h263_ctx_t* c) {
  h263_picture_t* rec = h263_alloc_picture(c);
  if (!rec || !rec->picture) {
    if (rec) h263_release_picture(c, rec);
    c->error |= 1;
    return 0;
  }
  // Raised only after a record was taken, so the record carries the old value and a failed start
  // uses up no number.
  c->pictureNumber++;
  c->pics.current = rec;
  VideoSample_t* pic = rec->picture;
  c->mbPosition = 0;
  c->mbWidth = (c->width + 15) / 16;
  c->mbHeight = (c->height + 15) / 16;
  c->mbCount = c->mbWidth * c->mbHeight;
  c->pFlag = rec->pictureType == 1;
  c->pics.reference = c->pFlag ? c->pics.previous : nullptr;
  // A predicted picture with no previous picture has nothing to predict from, so it is dropped
  // like one the core chooses to drop.
  int dropped = (c->pFlag && !c->pics.reference) || vcodecDropPicture(vsampleFlags(pic));
  c->dropped = (uint8_t)dropped;
  if (dropped) vsampleMarkFlags(pic, VS_DROPPED);

  au2qvx_t* ctx = qvxhal_init_picture(pic, QVX_FRAME);
  if (!ctx) {
    c->error |= 1;
    return 1;
  }
  msmpeg4_frame_job_words(ctx->job, c->mbWidth, c->mbHeight);
  // The firmware code is copied once, not per picture; qvxCodeLoaded guards the shared buffer.
  if (!qvxhal.qvxCodeLoaded) {
    if (qvxhal.qvxCodeBuffer[0].va) memcpy(qvxhal.qvxCodeBuffer[0].va, fwh263.code, fwh263.codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  if (c->dropped || c->flushRequest) qvxhal_mark_job(ctx->job, MPE_SKIP);
  return 1;
}

void h263_bsa_job(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  au2mpe_t* job = msmpeg4_bsa_job_start(&c->pics, &c->error, c->dropped || c->flushRequest);
  if (!job) return;
  au2bsa_t* t = job->bsa;
  VideoSample_t* ref = c->pics.reference ? c->pics.reference->picture : nullptr;
  qvxhal_add_reference(job->owner, ref);
  t->code = qvxhal.qvxCodeBuffer[0];
  t->codeLength = (int32_t)fwh263.codeBytes;
  t->dataLength = (int32_t)fwh263.dataBytes;
  if (uint8_t* d = t->data.va) {
    // The whole image is copied before the patches, since a later copy would overwrite them. The
    // fields sit at fixed byte offsets, multi-byte ones little-endian.
    memcpy(d, fwh263.data, fwh263.dataBytes);
    uint32_t pad = msmpeg4_leading_pad(bs);
    d[2] = (uint8_t)pad;
    d[3] = (uint8_t)(pad >> 8);
    imagePut32(d, 4, c->pictureCounter);
    imagePut32(d, 8, (uint32_t)c->mbWidth);
    imagePut32(d, 12, (uint32_t)c->mbHeight);
    imagePut32(d, 16, (uint32_t)c->mbCount);
    d[20] = c->pictureCodingType;
    d[21] = c->TR;
    d[22] = (uint8_t)c->PQUANT;
    imagePut32(d, 24, c->TRB);
    imagePut32(d, 28, c->DBQUANT);
    d[32] = c->sourceFormat;
    d[33] = c->plusptype;
    // Eleven bytes at offset 34 fill 34 to 44, so RPR follows at 45. Order and count here are part
    // of the image layout.
    const uint8_t modes[11] = {c->customPCF, c->UMV, c->SAC, c->AP,  c->AIC, c->DF,
                               c->SS,        c->RPS, c->ISD, c->AIV, c->MQ};
    memcpy(d + 34, modes, sizeof modes);
    d[45] = c->RPR;
    d[46] = c->RRU;
    d[47] = c->RTYPE;
    imagePut32(d, 48, ref ? ref->planes.yBasePhys : 0);
    imagePut32(d, 52, ref ? ref->planes.uBasePhys : 0);
  }
  // A dropped picture copies nothing, so its bits stay in the reader.
  if (!c->dropped) {
    int whole = packetized(bs) ? h263_ififo_copy_sample(t) : h263_ififo_copy_to_psc(t);
    if (!whole) c->error |= 1;
  }
  // Tested again because a flush may have been requested after the job was started.
  if (c->flushRequest) qvxhal_mark_job(job, MPE_SKIP);
  c->mbPosition = c->mbCount;
}

void h263_picture_end(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  h263_picture_t* rec = c->pics.current;
  VideoSample_t* pic = rec->picture;
  if (au2qvx_t* ctx = pic->engine) {
    // The flags must be set before the submit: without the pipeline the job runs inside that call,
    // and with it another thread may take the job at once.
    if (c->error & 1) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
    if (c->dropped) qvxhal_mark_job(ctx->job, MPE_SKIP);
    qvxhal_submit_picture(ctx);
  }
  rec->codedBytes += bs->byteCount;
  bs->byteCount = 0;
  // Repeated for a picture without an engine context, which skipped the block above.
  if (c->error & 1) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  msmpeg4_pictures_end(&c->pics);
  c->RTYPE = 0;
  c->pictureCounter++;
}

// ---- IFIFO copies

int h263_ififo_copy_sample(au2bsa_t* t) { return msmpeg4_ififo_copy(t); }

// Copies bytes up to the next picture start code, which stays in the reader. A null buffer gives
// zero space, so the first byte to be stored clears fits.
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
  // Bits short of a byte boundary go first as one byte of their own: with 13 bits loaded, 5 are
  // taken and 8 remain, aligned for the start code test.
  if (bs->bitCount > 0 && bs->bitCount % 8) put((uint8_t)bsGetBits(bs, bs->bitCount % 8));
  // A picture start code right here ends a picture of no data: it stays in
  // the reader for the next picture.
  bool atStart = h263_at_psc(bs);
  while (fits && !atStart) {
    bsLoad(bs);
    // Fewer than 32 bits after a refill means the input is running out, so the remaining whole
    // bytes are drained and the copy ends.
    if (bs->bitCount < 32) {
      while (fits && bs->bitCount >= 8) put((uint8_t)bsGetBits(bs, 8));
      break;
    }
    put((uint8_t)(bs->cache >> 24));
    if (!fits) break;
    // Looks past the byte just stored: a cache of 0x5A000080 masks to 0x000080, so 0x5A is the
    // picture's last byte. It is skipped before leaving, which puts the start code next.
    bool next = (bs->cache & 0xFFFFFC) == 0x000080;  // a PSC one byte on
    bsSkipBits(bs, 8);
    if (next) break;
  }
  return msmpeg4_ififo_end(t, va, pa, n, space, fits);
}

// ---- Finish step and decode loop

void h263_skip_to_psc(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  bsByteAlign(bs);
  for (;;) {
    if (c->flushRequest || bs->endOfStream || bs->discontinuity) return;
    if (packetized(bs) && vcodecSampleUsedUp(bs)) return;
    // h263_at_psc refills the cache, so the count tested after it is below 8 only when no further
    // whole byte can be loaded.
    if (h263_at_psc(bs) || bs->bitCount < 8) return;
    bsSkipBits(bs, 8);
  }
}

void h263_finish(h263_ctx_t* c, int force) {
  // The shared step takes a callback with a void pointer; the lambda captures nothing, so it
  // converts to a plain function pointer, and c travels as the last argument.
  msmpeg4_finish_step(
      &c->pics, &c->flushRequest, &c->error, force, [](void* ctx) { h263_skip_to_psc(static_cast<h263_ctx_t*>(ctx)); },
      c);
}

void h263_decode(h263_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  qvxhal_open(VCODEC_H263);
  while (!bs->endOfStream) {
    bs->byteLimit = packetized(bs) ? bs->packetLength : 0;
    // Bytes already loaded count towards this picture, rounded up: 13 bits count as 2.
    bs->byteCount = bs->bitCount > 0 ? (uint32_t)(bs->bitCount + 7) / 8 : 0;
    bsByteAlign(bs);
    if (h263_at_psc(bs)) {
      h263_PICTURE_LAYER(c);
    } else {
      // Scan byte by byte to the sample's first picture start code. A
      // reader that can load no further byte ends the scan too.
      while (!c->flushRequest && !(packetized(bs) && vcodecSampleUsedUp(bs)) && !bs->endOfStream &&
             !bs->discontinuity && bs->bitCount >= 8) {
        bsSkipBits(bs, 8);
        if (h263_at_psc(bs)) {
          h263_PICTURE_LAYER(c);
          break;
        }
      }
    }
    // Runs on every turn, even when the scan found no start code.
    h263_finish(c, 0);
    if (packetized(bs)) vcodecNextSample(c, h263_finish, false);
  }
  // The pictures are given up while the engine is still open.
  msmpeg4_pictures_flush(&c->pics);
  qvxhal_close();
}

// ---- Entries

static int h263_open(void* ctx, const uint8_t*, uint32_t, const vcodec_t*) {
  h263_ctx_t* c = static_cast<h263_ctx_t*>(ctx);
  // A size over 16 bits becomes 0 rather than wrapping: 65712 would otherwise turn into 176.
  c->width = vcodecConfig.width <= 0xFFFF ? (uint16_t)vcodecConfig.width : 0;
  c->height = vcodecConfig.height <= 0xFFFF ? (uint16_t)vcodecConfig.height : 0;
  return 1;
}

// Only raises the flag; the decode loop, the scans and the job setup test it and act on it.
static void h263_flush(void* ctx) {
  log_message(LOG_INFO, LOG_VDEC, 1, "H263 flush\n");
  static_cast<h263_ctx_t*>(ctx)->flushRequest = 1;
}

static void h263_run(void* ctx) { h263_decode(static_cast<h263_ctx_t*>(ctx)); }

static void h263_close(void*) {}  // nothing to free

const vcodec_t h263 = {
    .name = "h263",
    .description = "ITU-T Rec. H.263 Video Decoder w/ Annex D (UMV) support",
    .type = VCODEC_H263,
    .contextSize = sizeof(h263_ctx_t),
    .open = h263_open,
    .flush = h263_flush,
    .run = h263_run,
    .close = h263_close,
};
