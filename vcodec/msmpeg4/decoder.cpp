// The codec records of the four versions, their entries, the decode loop
// (one picture per sample), the finish step, and the picture records and
// pool.
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/logzone.h"
#include "vcodec/poolsize.h"
#include "vcodec/msmpeg4/msmpeg4.h"

// ---- Reader helpers

void msmpeg4_skip_packet(msmpeg4_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  // The reader goes to a byte boundary first because the loop steps in whole bytes and takes fewer
  // than eight bits left after a load as the end.
  bsByteAlign(bs);
  for (;;) {
    // Tested before each byte, so a flush set on the host's thread ends a long skip early.
    if (c->flushRequest || bs->endOfStream || bs->discontinuity || vcodecSampleUsedUp(bs)) return;
    bsLoad(bs);
    if (bs->bitCount < 8) return;  // the byte limit, or nothing more to load
    bsSkipBits(bs, 8);
  }
}

// ---- Pictures

void msmpeg4_release_picture(msmpeg4_ctx_t* c, msmpeg4_picture_t* rec) { msmpeg4_pictures_release(&c->pics, rec); }

void msmpeg4_flush_pictures(msmpeg4_ctx_t* c) { msmpeg4_pictures_flush(&c->pics); }

bool msmpeg4_init_picture_pool(msmpeg4_ctx_t* c) {
  // The size is built from whole macroblocks: a configured height of 1080 gives mbHeight 68 and so
  // 1088 here, passed along with the configured size.
  uint32_t w = vcodecPoolSize((uint32_t)c->mbWidth * 16, vcodecConfig.width);
  uint32_t h = vcodecPoolSize((uint32_t)c->mbHeight * 16, vcodecConfig.height);
  return msmpeg4_pictures_pool(&c->pics, w, h, 0, 0);
}

msmpeg4_picture_t* msmpeg4_alloc_picture(msmpeg4_ctx_t* c) {
  // A change of macroblock size needs a new pool. The old pictures are handed on and released
  // first, since making the pool waits for them.
  if (c->mbWidth != c->poolMbWidth || c->mbHeight != c->poolMbHeight) {
    msmpeg4_flush_pictures(c);
    if (!msmpeg4_init_picture_pool(c)) return nullptr;  // dropped; the next picture asks again
    c->poolMbWidth = c->mbWidth;
    c->poolMbHeight = c->mbHeight;
  }
  // One of the two records may be the held picture that a P picture refers to, which leaves one
  // for the picture now starting.
  msmpeg4_picture_t* rec = msmpeg4_pictures_take(&c->pics, c->hdr.pictureType, c->pictureNumber);
  if (!rec) VCODEC_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
  return rec;
}

// ---- Finish step and decode loop

void msmpeg4_finish(msmpeg4_ctx_t* c, int force) {
  // The shared step knows no context type, so the skip goes in as a plain function pointer, which
  // a lambda without captures converts to, and c travels beside it as void*.
  msmpeg4_finish_step(
      &c->pics, &c->flushRequest, &c->error, force,
      [](void* ctx) { msmpeg4_skip_packet(static_cast<msmpeg4_ctx_t*>(ctx)); }, c);
}

void msmpeg4_decode(msmpeg4_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  qvxhal_open(VCODEC_MSMPEG4V3);
  while (!bs->endOfStream) {
    // The picture may read to the end of its sample and no further. A
    // reader that stands on no sample (a marker met first) parses nothing.
    if (bs->flags & BB_PACKET) {
      bs->byteLimit = bs->packetLength;
      // Bytes already in the cache count against the limit: 32 cached bits start the count at 4, 9
      // bits at 2, and an empty or overdrawn cache at 0.
      bs->byteCount = bs->bitCount > 0 ? (uint32_t)(bs->bitCount + 7) / 8 : 0;
      VideoObjectPlaneHeader(c);
    }
    // Runs on each turn, parsed or not, so a flush or discontinuity met without a sample is still
    // answered.
    msmpeg4_finish(c, 0);
    if ((bs->flags & BB_PACKET) && !vcodecSampleUsedUp(bs)) LOG_WARN(EQ, ">Not all packet data consumed!\n");
    vcodecNextSample(c, msmpeg4_finish, true);
  }
  // The last picture is still held for display order when the stream ends, so it is handed on
  // before the engine is closed.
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
  // Sizes above 0xFFFF were refused above, so these casts lose nothing.
  c->width = (uint16_t)vcodecConfig.width;
  c->height = (uint16_t)vcodecConfig.height;
  return vcodecConfig.streaming == 0;  // one picture per sample only
}

// The four entries ignore the data they are given and differ only in the version, which later
// picks the header syntax and the slice rule.
static int msmpeg4v1_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_V1); }
static int msmpeg4v2_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_V2); }
static int msmpeg4v3_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_V3); }
static int wmv7_open(void* c, const uint8_t*, uint32_t, const vcodec_t*) { return openVersion(c, MSMPEG4_WMV7); }

// Only raises the flag; the decode loop acts on it at its next check, in the header parser, the
// skip loop or the finish step.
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
  return vcodecLogZone(zones, name);
}

// The four records share one context type, flush, run and close; their open entry is what sets the
// version.
const vcodec_t msmpeg4v1 = {
    .name = "msmpeg4v1",
    .description = "Microsoft MPEG4v1 (pre ISO/IEC 14496-2) Video Decoder",
    .type = VCODEC_MSMPEG4V1,
    .contextSize = sizeof(msmpeg4_ctx_t),
    .open = msmpeg4v1_open,
    .flush = msmpeg4_flush,
    .run = msmpeg4_run,
    .close = msmpeg4_close,
};
const vcodec_t msmpeg4v2 = {
    .name = "msmpeg4v2",
    .description = "Microsoft MPEG4v2 (pre ISO/IEC 14496-2) Video Decoder",
    .type = VCODEC_MSMPEG4V2,
    .contextSize = sizeof(msmpeg4_ctx_t),
    .open = msmpeg4v2_open,
    .flush = msmpeg4_flush,
    .run = msmpeg4_run,
    .close = msmpeg4_close,
};
const vcodec_t msmpeg4v3 = {
    .name = "msmpeg4v3",
    .description = "Microsoft MPEG4v3 (pre ISO/IEC 14496-2) Video Decoder",
    .type = VCODEC_MSMPEG4V3,
    .contextSize = sizeof(msmpeg4_ctx_t),
    .open = msmpeg4v3_open,
    .flush = msmpeg4_flush,
    .run = msmpeg4_run,
    .close = msmpeg4_close,
};
const vcodec_t wmv7 = {
    .name = "wmv7",
    .description = "Microsoft Windows Media 7 (WMV1) Video Decoder",
    .type = VCODEC_WMV7,
    .contextSize = sizeof(msmpeg4_ctx_t),
    .open = wmv7_open,
    .flush = msmpeg4_flush,
    .run = msmpeg4_run,
    .close = msmpeg4_close,
};
