// The MPEG-2 decode loop on the codec thread: the start-code dispatch, the
// sequence loop that does all the decoding, the finish step; the codec's
// entries and its registration record.
#include <cstring>

#include "vcodec/mpeg1/mpegcommon.h"
#include "vcodec/mpeg2/mpeg2.h"

namespace {
bitstream_t* const bs = &vcodecBitstream;
}  // namespace

namespace mpeg2 {

namespace {

uint32_t typeFlag(uint32_t type) {
  static const uint32_t flags[4] = {0, VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE};
  return type < 4 ? flags[type] : 0;
}

// The body of a sequence: every header, extension and picture up to the end
// of the data, a sequence_end_code, a flush or an error.
void sequenceLoop(mpeg2_ctx_t* ctx) {
  do {
    switch (mpegPeek32(bs)) {
      case MPEG_PICTURE_START:
        picture_header(ctx);
        picture_coding_extension(ctx);
        extension_and_user_data(ctx, 2);
        if (!ctx->c.flushRequest) {
          picture_start(ctx);
          mpeg2_picture_job(ctx);
          next_start_code(ctx);
          mpeg2_picture_end(ctx);
        }
        break;
      case MPEG_USER_DATA_START: user_data(ctx); break;
      case MPEG_SEQUENCE_HEADER:
        sequence_header(ctx);
        sequence_extension(ctx);
        break;
      case MPEG_EXTENSION_START: extension_and_user_data(ctx, 0); break;
      case MPEG_SEQUENCE_END:
        ctx->sequenceEnd = bsGetBits32(bs);
        ctx->sequenceSeen = 0;
        break;
      case MPEG_GROUP_START:
        group_of_pictures_header(ctx);
        extension_and_user_data(ctx, 1);
        break;
      default:
        if (!next_video_start_code(ctx)) goto out;
        break;
    }
    if (ctx->c.flushRequest || ctx->c.endOfSequence || ctx->c.error) break;
  } while (mpeg2_more_data(ctx));
out:
  ctx->c.inSequence = 0;
  if (ctx->sequenceEnd == MPEG_SEQUENCE_END) ctx->c.endOfSequence = 1;
}
}  // namespace

void video_sequence(mpeg2_ctx_t* ctx) {
  ctx->c.inSequence = 1;
  next_start_code(ctx);
  sequence_header(ctx);
  sequence_extension(ctx);
  sequenceLoop(ctx);
}

}  // namespace mpeg2

bool mpeg2_more_data(mpeg2_ctx_t* ctx) {
  return !ctx->c.flushRequest && !bs->endOfStream && !bs->discontinuity && mpegPeek32(bs) != MPEG_SEQUENCE_END;
}

void mpeg2_start_code(mpeg2_ctx_t* ctx) {
  uint32_t w = mpegPeek32(bs);
  if (w == MPEG_SEQUENCE_HEADER) {
    mpeg2::video_sequence(ctx);
  } else if ((w == MPEG_PICTURE_START || w == MPEG_GROUP_START) && ctx->sequenceSeen) {
    // A sample that starts without a sequence header (packetized input
    // ends a sequence loop with each sample): its pictures belong to the
    // sequence already read, and are decoded, not skipped.
    ctx->c.inSequence = 1;
    mpeg2::sequenceLoop(ctx);
  } else {
    if (w == MPEG_SEQUENCE_END) ctx->sequenceSeen = 0;
    bsGetBits32(bs);
  }
}

void mpeg2_finish(mpeg2_ctx_t* ctx, int force) { mpegFinish(ctx, force, mpeg2_flush_pictures); }

void mpeg2_decode(mpeg2_ctx_t* ctx) {
  qvxhal_open(VCODEC_MPEG2);
  mpeg_decode_loop(
      &ctx->c, [](mpeg_control_t* c) { mpeg2_start_code(reinterpret_cast<mpeg2_ctx_t*>(c)); },
      [](mpeg_control_t* c, int force) { mpeg2_finish(reinterpret_cast<mpeg2_ctx_t*>(c), force); });
  mpeg2_flush_pictures(ctx);
  qvxhal_close();
}

void mpeg2_drop_picture(mpeg2_ctx_t* ctx) {
  mpeg2_picture_t* r = ctx->current;
  VideoSample_t* pic = r->picture;
  int drop = 0;
  // Marked and read atomically: the picture's first field may be in the
  // engine, whose threads mark it too.
  if (ctx->picture_structure == r->structuresDone) {
    vsampleMarkFlags(pic, mpeg2::typeFlag(ctx->picture_coding_type));
    drop = vcodecDropPicture(vsampleFlags(pic));
  }
  if (ctx->chroma_format != 1) VCODEC_REFUSE(&ctx->c, NE, BadColorSpace, ">only chroma 4:2:0 supported\n");
  drop = drop || ctx->chroma_format != 1 || (vsampleFlags(pic) & VS_NOT_RENDERED) ||
         ctx->mb_width * ctx->mb_height > QVX_MAX_MBS;
  ctx->c.dropped = (uint8_t)(drop != 0);
  if (drop) vsampleMarkFlags(pic, VS_DROPPED);
}

mpeg2_picture_t* mpeg2_alloc_picture(mpeg2_ctx_t* ctx) {
  // Checked for every picture: a size of 0 x 0 matches the pool that was
  // never made.
  if (!mpeg_pool_size_valid(&ctx->c, VCODEC_MPEG2, ctx->mb_width, ctx->mb_height)) return nullptr;
  if (ctx->mb_width != ctx->pool_mb_width || ctx->mb_height != ctx->pool_mb_height) {
    mpeg2_flush_pictures(ctx);
    if (!mpeg2_init_picture_pool(ctx)) return nullptr;  // dropped; the next picture asks again
    ctx->pool_mb_width = ctx->mb_width;
    ctx->pool_mb_height = ctx->mb_height;
  }
  mpeg2_picture_t* r = mpegTakeRecord(ctx);
  if (!r) return nullptr;
  VideoSample_t* pic = r->picture;
  if (!ctx->progressive_sequence) vsampleMarkFlags(pic, VS_INTERLACED);
  if (ctx->top_field_first) vsampleMarkFlags(pic, VS_TOP_FIELD_FIRST);
  if (ctx->repeat_first_field) vsampleMarkFlags(pic, VS_REPEAT_FIRST_FIELD);
  return r;
}

int mpeg2_open(void* p, const uint8_t*, uint32_t, const vcodec_t*) {
  mpeg2_ctx_t* ctx = static_cast<mpeg2_ctx_t*>(p);
  ctx->horizontal_size = (int32_t)vcodecConfig.width;
  ctx->vertical_size = (int32_t)vcodecConfig.height;
  return 1;
}

void mpeg2_flush(void* p) {
  log_message(LOG_INFO, LOG_VDEC, 1, "MPEG2 flush\n");
  static_cast<mpeg2_ctx_t*>(p)->c.flushRequest = 1;
}

void mpeg2_run(void* p) { mpeg2_decode(static_cast<mpeg2_ctx_t*>(p)); }

static void noop_close(void*) {}

const vcodec_t mpeg2_codec = {
    .name = "mpeg2",
    .description = "ISO/IEC 13818-2 MPEG2 Video Decoder",
    .type = VCODEC_MPEG2,
    .contextSize = sizeof(mpeg2_ctx_t),
    .open = mpeg2_open,
    .flush = mpeg2_flush,
    .run = mpeg2_run,
    .close = noop_close,
};
