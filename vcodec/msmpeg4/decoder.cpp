// The codec records of the four versions, their entries, the decode loop
// (one picture per sample), the finish step, and the picture records and
// pool.
#include <cstring>
#include <strings.h>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/msmpeg4/msmpeg4.h"

// ---- Picture lists

void msmpeg4_list_append(msmpeg4_picture_t** head, msmpeg4_picture_t* rec) {
  if (!*head) {
    rec->next = rec->prev = rec;
    *head = rec;
    return;
  }
  msmpeg4_picture_t* last = (*head)->prev;
  rec->prev = last;
  rec->next = *head;
  last->next = rec;
  (*head)->prev = rec;
}

void msmpeg4_list_unlink(msmpeg4_picture_t** head, msmpeg4_picture_t* rec) {
  if (rec->next == rec) {
    *head = nullptr;
  } else {
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    if (*head == rec) *head = rec->next;
  }
  rec->next = rec->prev = nullptr;
}

// ---- Reader helpers

int msmpeg4_sample_exhausted(const bitstream_t* bs) {
  return (bs->flags & BB_PACKET_LAST) && bs->position >= bs->length && bs->bitCount < 8;
}

void msmpeg4_skip_packet(msmpeg4_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  bsByteAlign(bs);
  for (;;) {
    if (c->flushRequest || bs->endOfStream || bs->discontinuity || msmpeg4_sample_exhausted(bs)) return;
    bsLoad(bs);
    if (bs->bitCount < 8) return;  // the byte limit, or nothing more to load
    bsSkipBits(bs, 8);
  }
}

// ---- Pictures

void msmpeg4_release_picture(msmpeg4_ctx_t* c, msmpeg4_picture_t* rec) {
  if (!rec) return;
  if (rec->picture) vsampleRelease(rec->picture);
  rec->picture = nullptr;
  msmpeg4_list_unlink(&c->usedList, rec);
  msmpeg4_list_append(&c->freeList, rec);
}

// Hands a held picture on (its compressed size first) unless it already went
// out in decode order.
static void handOn(msmpeg4_picture_t* rec) {
  if (!rec->picture) return;
  rec->picture->compressedSize = rec->codedBytes;
  if (!vcodecConfig.vcDecodeOrder) qvxhal_picture_done(rec->picture);
}

void msmpeg4_flush_pictures(msmpeg4_ctx_t* c) {
  if (c->previous) {
    handOn(c->previous);
    msmpeg4_release_picture(c, c->previous);
  }
  // Every header that starts a picture also ends it, so no current picture
  // should be held here; one that is goes out marked as not reconstructed.
  if (c->current && c->current != c->previous) {
    if (c->current->picture) c->current->picture->flags |= VS_MPE_SKIPPED;
    handOn(c->current);
    msmpeg4_release_picture(c, c->current);
  }
  c->previous = c->current = c->reference = nullptr;
}

void msmpeg4_init_picture_pool(msmpeg4_ctx_t* c) {
  uint32_t w = (uint32_t)c->mbWidth * 16, h = (uint32_t)c->mbHeight * 16;
  if (vcodecConfig.width && vcodecConfig.width > w - 16 && vcodecConfig.width <= w) w = vcodecConfig.width;
  if (vcodecConfig.height && vcodecConfig.height > h - 16 && vcodecConfig.height <= h) h = vcodecConfig.height;
  vsampleLayout_t layout = {};
  layout.colorSpace = CS_YUV420;
  layout.width = w;
  layout.height = h;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.frameRateNum = 0;
  layout.frameRateDen = 1;
  layout.aspectNum = layout.aspectDen = 1;
  layout.cropRight = w - 1;
  layout.cropBottom = h - 1;
  vcodecAllocVideoSamples(0, &layout, 2);
  c->freeList = c->usedList = nullptr;
  for (msmpeg4_picture_t& rec : c->records) {
    rec.picture = nullptr;
    msmpeg4_list_append(&c->freeList, &rec);
  }
}

msmpeg4_picture_t* msmpeg4_alloc_picture(msmpeg4_ctx_t* c) {
  static const uint32_t typeFlags[4] = {VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE, 0};
  if (c->mbWidth != c->poolMbWidth || c->mbHeight != c->poolMbHeight) {
    msmpeg4_flush_pictures(c);
    msmpeg4_init_picture_pool(c);
    c->poolMbWidth = c->mbWidth;
    c->poolMbHeight = c->mbHeight;
  }
  msmpeg4_picture_t* rec = c->freeList;
  if (!rec) {
    MSMPEG4_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
    return nullptr;
  }
  msmpeg4_list_unlink(&c->freeList, rec);
  msmpeg4_list_append(&c->usedList, rec);
  rec->pictureType = c->hdr.pictureType;
  rec->pictureNumber = c->pictureNumber;
  rec->codedBytes = 0;
  rec->picture = vcodecGetVideoSample(0);
  if (!rec->picture) return rec;
  rec->picture->flags |= typeFlags[rec->pictureType & 3] | (rec->pictureType == 0 ? VS_FORGET_B_DROP : 0);
  rec->picture->pictureNumber = rec->pictureNumber;
  return rec;
}

// ---- Finish step and decode loop

void msmpeg4_finish(msmpeg4_ctx_t* c, int force) {
  bitstream_t* bs = &vcodecBitstream;
  uint8_t d = bs->discontinuity;
  if (!c->flushRequest && !d && !force && !(c->error & 1)) return;
  if (c->current && !d && c->current->picture) {
    VideoSample_t* pic = c->current->picture;
    pic->flags |= VS_MPE_SKIPPED;
    if (pic->engine && pic->engine->job) pic->engine->job->flags |= MPE_SKIP;
  }
  msmpeg4_flush_pictures(c);
  if (c->error & 1) msmpeg4_skip_packet(c);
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

void msmpeg4_decode(msmpeg4_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  qvxhal_open(VCODEC_MSMPEG4V3);
  while (!bs->endOfStream) {
    // The picture may read to the end of its sample and no further. A
    // reader that stands on no sample (a marker met first) parses nothing.
    if (bs->flags & BB_PACKET) {
      bs->byteLimit = bs->packetLength;
      bs->byteCount = bs->bitCount > 0 ? (uint32_t)(bs->bitCount + 7) / 8 : 0;
      VideoObjectPlaneHeader(c);
    }
    msmpeg4_finish(c, 0);
    if ((bs->flags & BB_PACKET) && !msmpeg4_sample_exhausted(bs))
      LOG_WARN(EQ, ">Not all packet data consumed!\n");
    int r, d;
    do {
      r = vcodecNextPacket();
      d = bs->discontinuity;
      if (r || d) msmpeg4_finish(c, 1);
    } while (r || d || (bs->packetLength < 4 && !bs->endOfStream && !bs->discontinuity));
  }
  msmpeg4_flush_pictures(c);
  qvxhal_close();
}

// ---- Entries

static int openVersion(void* ctx, uint8_t version) {
  msmpeg4_ctx_t* c = static_cast<msmpeg4_ctx_t*>(ctx);
  c->version = version;
  // The streams carry no picture size: without a usable one from the
  // container nothing can be decoded, and no pool is made for it.
  if (vcodecConfig.width == 0 || vcodecConfig.height == 0 || vcodecConfig.width > 0xFFFF ||
      vcodecConfig.height > 0xFFFF) {
    LOG_WARN(EQ, ">Picture size %d x %d unusable\n", (int)vcodecConfig.width, (int)vcodecConfig.height);
    return 0;
  }
  c->width = (uint16_t)vcodecConfig.width;
  c->height = (uint16_t)vcodecConfig.height;
  return vcodecConfig.streaming == 0;  // one picture per sample only
}

static int msmpeg4v1_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_V1); }
static int msmpeg4v2_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_V2); }
static int msmpeg4v3_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_V3); }
static int wmv7_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_WMV7); }

static void msmpeg4_flush(void* ctx) { static_cast<msmpeg4_ctx_t*>(ctx)->flushRequest = 1; }

static void msmpeg4_run(void* ctx) { msmpeg4_decode(static_cast<msmpeg4_ctx_t*>(ctx)); }

static void msmpeg4_close(void*) {}  // nothing to free

int msmpeg4_log_zone(const char* name) {
  static const char* const zones[] = {"vld",
                                      "next_start_code",
                                      "next_start_code_studio",
                                      "VideoObjectPlaneHeader",
                                      "VisualObjectSequence",
                                      "VisualObject",
                                      "VideoObjectLayer",
                                      "video_signal_type",
                                      "user_data",
                                      "define_vop_complexity_estimation_header",
                                      "Group_of_VideoObjectPlane",
                                      "VideoObjectPlane",
                                      "read_vop_complexity_estimation_header",
                                      "video_packet_header",
                                      "gob_layer",
                                      "video_plane_with_short_header",
                                      "macroblock",
                                      "motion_vector",
                                      "interlaced_information",
                                      "block"};
  if (!name) return 0;
  for (int i = 0; i < (int)(sizeof zones / sizeof zones[0]); i++)
    if (strcasecmp(name, zones[i]) == 0) return i + 1;
  return 0;
}

const vcodec_t msmpeg4v1 = {"msmpeg4v1", "Microsoft MPEG4v1 (pre ISO/IEC 14496-2) Video Decoder", VCODEC_MSMPEG4V1,
                            sizeof(msmpeg4_ctx_t), msmpeg4v1_open, msmpeg4_flush, msmpeg4_run, msmpeg4_close};
const vcodec_t msmpeg4v2 = {"msmpeg4v2", "Microsoft MPEG4v2 (pre ISO/IEC 14496-2) Video Decoder", VCODEC_MSMPEG4V2,
                            sizeof(msmpeg4_ctx_t), msmpeg4v2_open, msmpeg4_flush, msmpeg4_run, msmpeg4_close};
const vcodec_t msmpeg4v3 = {"msmpeg4v3", "Microsoft MPEG4v3 (pre ISO/IEC 14496-2) Video Decoder", VCODEC_MSMPEG4V3,
                            sizeof(msmpeg4_ctx_t), msmpeg4v3_open, msmpeg4_flush, msmpeg4_run, msmpeg4_close};
const vcodec_t wmv7 = {"wmv7", "Microsoft Windows Media 7 (WMV1) Video Decoder", VCODEC_WMV7,
                       sizeof(msmpeg4_ctx_t), wmv7_open, msmpeg4_flush, msmpeg4_run, msmpeg4_close};
