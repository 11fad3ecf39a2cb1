// The "libjpeg" codec: the run loop over the input samples, the libjpeg
// glue (error manager with its jump back, source manager over the codec
// bitstream) and the cutting of each picture into strips of 128 rows, one
// engine job and one picture each.
#include <csetjmp>
#include <cstring>

#include <jerror.h>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/libjpeg/libjpeg.h"

namespace libjpeg {

namespace {

bitstream_t* const bs = &vcodecBitstream;

// Handed to libjpeg when the input of a picture has run out.
const JOCTET kEoi[2] = {0xFF, (JOCTET)JPEG_EOI};

constexpr uint32_t kStripRows = 8;     // macroblock rows of a full strip
constexpr uint32_t kContextWord = 56;  // MPE request word 9 of JPEG jobs
constexpr uint32_t kJpegPicture = 0x40000u;
constexpr uint32_t kShownFlags = 0x20010u;

struct sourceMgr_t {
  jpeg_source_mgr pub;
  int firstFill;
};

struct errorMgr_t {
  jpeg_error_mgr pub;
  jmp_buf back;
};

// One decompression at a time (the filter holds the engine): the records
// libjpeg works on live here, outside any C++ frame that a jump back from
// libjpeg's error exit would cross.
jpeg_decompress_struct decompressor;
errorMgr_t errorMgr;
int64_t pictureTime, pictureDuration;  // the first strip's input times, given to every strip
bool decoded;                          // libjpeg_parse's result (outside its frame: a jump back may cross it)

void libjpeg_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<errorMgr_t*>(cinfo->err)->back, 1);
}

// The next node of the picture's input: only within the sample (or the
// stream, for streaming input); false at the sample's end, a marker, a
// flush or the end of the stream.
bool next_node(void) {
  if (bs->endOfStream || bs->discontinuity) return false;
  if ((bs->flags & BB_PACKET) && (bs->flags & BB_PACKET_LAST)) return false;
  bitstreamFreeNode(bs);
  bitBuffer_t* node = vcodecStreamPop();
  if (!node) return false;
  bitstreamReset(bs, node);
  return !(node->flags & BB_MARKER);
}

void libjpeg_init_source(j_decompress_ptr cinfo) { reinterpret_cast<sourceMgr_t*>(cinfo->src)->firstFill = 1; }

// Hands libjpeg the rest of the current input node whole. When the picture
// needs more than its input holds, libjpeg gets an EOI marker, so a cut
// picture ends as libjpeg ends a truncated file.
boolean libjpeg_fill_input_buffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<sourceMgr_t*>(cinfo->src);
  bool have = true;
  if (!src->firstFill) {
    log_message(LOG_INFO, LOG_MISC, 1, "jpeg multiple fill\n");
    have = next_node();
  }
  src->firstFill = 0;
  if (have && bs->data && bs->position < bs->length) {
    src->pub.next_input_byte = bs->data + bs->position;
    src->pub.bytes_in_buffer = bs->length - bs->position;
    bs->position = bs->length;
  } else {
    src->pub.next_input_byte = kEoi;
    src->pub.bytes_in_buffer = sizeof kEoi;
  }
  return TRUE;
}

void libjpeg_skip_input_data(j_decompress_ptr cinfo, long count) {
  log_message(LOG_NOTIFY, LOG_MISC, 1, "jpeg skip_input_data(%ld)\n", count);
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > (long)src->bytes_in_buffer) {
    count -= (long)src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= (size_t)count;
}

void libjpeg_term_source(j_decompress_ptr) {}

void libjpeg_src_setup(j_decompress_ptr cinfo) {
  if (!cinfo->src)
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(sourceMgr_t)));
  auto* src = reinterpret_cast<sourceMgr_t*>(cinfo->src);
  src->pub.init_source = libjpeg_init_source;
  src->pub.fill_input_buffer = libjpeg_fill_input_buffer;
  src->pub.skip_input_data = libjpeg_skip_input_data;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = libjpeg_term_source;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  src->firstFill = 1;
}

// ---- Pictures

// The strip pictures: (picture rows + 2) macroblock rows, so that the last
// strip of a picture (up to 10 rows) fits. Made again only for a new size
// or colour format.
void libjpeg_alloc_pictures(libjpegContext_t* c) {
  if (c->poolMade) return;
  c->pictureRows = c->mbDown < c->stripRows ? c->mbDown : c->stripRows;
  vsampleLayout_t layout{};
  layout.colorSpace = c->colorFormat;
  layout.width = c->mbAcross * 16;
  layout.height = (c->pictureRows + 2) * 16;
  layout.alloc_width_scale_factor = 16;
  layout.alloc_height_scale_factor = 16;
  layout.cropRight = layout.width - 1;
  layout.cropBottom = layout.height - 1;
  c->poolMade = 1;
  if (c->poolWidth == layout.width && c->poolHeight == layout.height && c->poolFormat == layout.colorSpace) return;
  // Every picture of the old pool is back before the engine memory starts
  // anew: pictures of another colour format with the same size too.
  vsampleWaitAll();
  vcLastLayout.width = 0;
  qvxhal_memory_init(&layout, 2);
  vcodecAllocVideoSamples(VS_CREATE_CHROMA_LUMA_STRIDE, &layout, 2);
  c->poolWidth = layout.width;
  c->poolHeight = layout.height;
  c->poolFormat = layout.colorSpace;
}

void libjpeg_get_picture(libjpegContext_t* c) {
  libjpeg_alloc_pictures(c);
  if (c->rowsDecoded > 0) {
    bs->timestamp = pictureTime;  // every strip carries the picture's times
    bs->duration = pictureDuration;
  } else {
    pictureTime = bs->timestamp;
    pictureDuration = bs->duration;
  }
  VideoSample_t* pic = vcodecGetVideoSample(0);
  vsampleMarkFlags(pic, kJpegPicture);
  pic->height = c->height;
  if (c->stripMode) {
    vsampleMarkFlags(pic, VS_STRIP);
    pic->layout.cropTop = c->rowsDecoded;
  }
  c->picture = pic;
}

void libjpeg_output_picture(libjpegContext_t* c) {
  VideoSample_t* pic = c->picture;
  uint32_t bottom = c->rowsDecoded ? c->rowsDecoded - 1 : 0;
  pic->layout.cropBottom = c->lastStrip || bottom > c->height - 1 ? c->height - 1 : bottom;
  pic->height = c->height;
  pic->layout.height = c->height;
  vsampleMarkFlags(pic, kShownFlags);
  qvxhal_picture_done(pic);
  updatePicCurrent(pic);
}

// ---- Strips

void libjpeg_start_strip(libjpegContext_t* c) {
  au2qvx_t* ctx = qvxhal_init_picture(c->picture, QVX_FRAME);
  if (!ctx) return;
  ctx->flags = QVX_MPE_ONLY;
  au2mpe_t* job = ctx->job;
  qvx2_writer_start(&qvx2.ofifo0, job->ofifo0.va, (uint32_t)ctx->ofifo0Size);
  qvx2_writer_start(&qvx2.ofifo1, job->ofifo1.va, (uint32_t)ctx->ofifo1Size);
  qvx2.stripStart = c->stripStart;
  uint32_t* w = job->req.w;
  w[MPE_W_CODEC6] = c->mbAcross | c->pictureRows << 9;
  w[MPE_W_CODEC7] = 0x100000;
  w[MPE_W_CODEC8] = 0;
  w[MPE_W_CONTEXT] = kContextWord;
  w[MPE_W_CODEC10] = 0;
}

// The strip's descriptor counts its real macroblock rows: a full strip 8,
// the last one what is left (up to 10).
void libjpeg_strip_pmm(libjpegContext_t* c) {
  au2qvx_t* ctx = c->picture->engine;
  au2mpe_t* job = ctx->job;
  uint32_t rows = c->rowsDecoded >= c->height ? c->mbDown - c->stripStart : c->stripRows;
  if (job->pmm.va) {
    memset(job->pmm.va, 0, (size_t)ctx->pmmSize);
    libjpeg_setup_pmm(reinterpret_cast<uint32_t*>(job->pmm.va), job->ofifo1.pa, job->ofifo0.pa, c->mbAcross * rows,
                      qvx2_words(&qvx2.ofifo1), qvx2_words(&qvx2.ofifo0));
  }
  // A strip whose blocks did not all fit is not sent: its picture shows
  // as not reconstructed.
  if (qvx2.ofifo0.overflow || qvx2.ofifo1.overflow || !job->pmm.va) qvxhal_mark_job(job, MPE_SKIP);
  c->stripStart += c->stripRows;
  qvx2.stripStart = c->stripStart;
}

void libjpeg_submit_strip(libjpegContext_t* c) {
  if (!c->stripMode) c->rowsDecoded = c->height;
  if (c->rowsDecoded >= c->height) c->lastStrip = 1;
  qvxhal_submit_picture(c->picture->engine);
  libjpeg_output_picture(c);
  vsampleRelease(c->picture);
  c->picture = nullptr;
}

void libjpeg_end_strip(libjpegContext_t* c) {
  if (!c->picture) return;
  ofifo0_flush();
  ofifo1_flush();
  libjpeg_strip_pmm(c);
  libjpeg_submit_strip(c);
  qvx2.blockEnded = 0;
  qvx2.markPending = 0;
  qvx2.kind = 0;
  qvx2.outside = 0;
  // Each strip is a job of its own: its first block carries the tables and
  // starts the engine's DC prediction anew.
  qvx2.sendMask = qvx2.lastMask;
  qvx2.restart = 1;
  qvx2_reset_prediction();
}

void libjpeg_check_strip(libjpegContext_t* c) {
  if (c->rowsDecoded % 128 != 0 || c->height - c->rowsDecoded <= 32) return;
  libjpeg_end_strip(c);
  if (c->rowsDecoded < c->height) {
    libjpeg_get_picture(c);
    libjpeg_start_strip(c);
  }
}

// A strip that will not be submitted (the picture failed): its transaction
// record and its picture go back.
void libjpeg_drop_strip(libjpegContext_t* c) {
  if (!c->picture) return;
  au2qvx_t* ctx = c->picture->engine;
  if (ctx && ctx->job && ctx->job->bsa) {
    qvxhal_put_bsa_transaction(ctx->job->bsa);
    ctx->job->bsa = nullptr;
  }
  vsampleRelease(c->picture);
  c->picture = nullptr;
}

// ---- One picture

// Decodes the picture at the input's position; false when it failed.
bool libjpeg_parse(libjpegContext_t* c) {
  j_decompress_ptr cinfo = &decompressor;
  decoded = false;
  memset(cinfo, 0, sizeof *cinfo);
  cinfo->err = jpeg_std_error(&errorMgr.pub);
  errorMgr.pub.error_exit = libjpeg_error_exit;
  qvx2.refused = qvx2.unsupported = 0;
  c->stripStart = c->rowsDecoded = c->lastStrip = c->poolMade = 0;
  c->picture = nullptr;
  if (setjmp(errorMgr.back) == 0) {
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);
    libjpeg_src_setup(cinfo);
    jpeg_read_header(cinfo, TRUE);
    cinfo->dct_method = JDCT_IFAST;
    // libjpeg's output is thrown away (the engine makes the picture): it is
    // read as raw data, one iMCU row per call, so libjpeg neither upsamples
    // nor converts colours, and each call follows its own iMCU row, so the
    // strips cut where their blocks end.
    cinfo->raw_data_out = TRUE;
    cinfo->do_block_smoothing = FALSE;
    qvx2_install_hook(cinfo);
    boolean started = jpeg_start_decompress(cinfo);
    if (!started || qvx2.unsupported) {
      LOG_FAIL(EQ, ">image not supported\n");
      do_assert(FileFailed);
    } else if (!qvx2.refused) {
      c->width = qvx2.width;
      c->height = qvx2.height;
      c->colorFormat = qvx2_yuv_format_table[qvx2.layout].engine + 1u;
      c->mbAcross = (c->width + 15) / 16;
      c->mbDown = (c->height + 15) / 16;
      c->stripRows = kStripRows;
      // One iMCU row of each component (raw data), never looked at.
      JSAMPARRAY rows[MAX_COMPONENTS];
      const JDIMENSION imcuRows = (JDIMENSION)(cinfo->max_v_samp_factor * DCTSIZE);
      for (int ci = 0; ci < cinfo->num_components && ci < MAX_COMPONENTS; ci++) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        rows[ci] = (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE, comp->width_in_blocks * DCTSIZE,
                                               (JDIMENSION)(comp->v_samp_factor * DCTSIZE));
      }
      c->stripMode = 1;
      libjpeg_get_picture(c);
      libjpeg_start_strip(c);
      bool whole = true;
      while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION got = jpeg_read_raw_data(cinfo, rows, imcuRows);
        // Whole iMCU rows: the last may reach past the picture.
        c->rowsDecoded = cinfo->output_scanline < c->height ? cinfo->output_scanline : c->height;
        if (got == 0 || qvx2.unsupported || qvx2.refused) {  // suspended: the picture cannot go on
          whole = false;
          break;
        }
        libjpeg_check_strip(c);
      }
      if (whole) {
        jpeg_finish_decompress(cinfo);
        c->rowsDecoded = c->height;
        if (qvx2_words(&qvx2.ofifo0) || qvx2.ofifo0.count || qvx2.blockEnded) libjpeg_end_strip(c);
        decoded = true;
      }
    }
  }
  libjpeg_drop_strip(c);
  // What libjpeg did not read of the input stays for the next picture
  // (streaming input holds several in one node).
  if (cinfo->src && bs->data) {
    const JOCTET* at = cinfo->src->next_input_byte;
    if (at >= bs->data && at <= bs->data + bs->length) bs->position = (uint32_t)(at - bs->data);
  }
  if (cinfo->mem) jpeg_destroy((j_common_ptr)cinfo);
  return decoded;
}

// Streaming input after a picture that failed: libjpeg may not have moved
// past what it refused, so the input goes on at the next SOI after the
// failed picture's start (or the node's end).
void libjpeg_resync(uint32_t start) {
  uint32_t at = start + 1;
  while (at + 1 < bs->length && !(bs->data[at] == 0xFF && bs->data[at + 1] == 0xD8)) at++;
  bs->position = at + 1 < bs->length ? at : bs->length;
}

// Moves to the next picture's input: the next sample, or for streaming
// input the rest of the node. A flush met on the way is completed here.
// False when the input has ended.
bool libjpeg_next_input(libjpegContext_t* c) {
  for (;;) {
    if (bs->endOfStream) return false;
    if (!(bs->flags & BB_PACKET) && bs->node && bs->data && bs->position < bs->length && !bs->discontinuity)
      return true;
    // A discontinuity that a flush found queued is acknowledged before
    // waiting for more input: a drain waits on it.
    if (bs->discontinuity || vcodecNextPacket() == 0) return true;
    // No input: a flush took it away.
    if (!c->flushRequest.exchange(0) && !__atomic_load_n(&vcFlushing, __ATOMIC_RELAXED)) return false;
    vcodecFlushDone();
  }
}

void libjpeg_close_engine(void) {
  qvxhal_close();
  bs->discontinuity = 0;
  qvxhal_wait_idle();
  SetEvent(vcDiscontinuityEvent);
}

// ---- Entries

int libjpeg_open(void*, const uint8_t*, uint32_t, const vcodec_t*) {
  vcodecConfig.qvxBufferPercentage = 100;
  return 1;
}

void libjpeg_flush(void* ctx) { static_cast<libjpegContext_t*>(ctx)->flushRequest = 1; }

// One picture per input sample until the end of the stream (the run entry
// is called once per stream). Between pictures a flush is completed and a
// discontinuity acknowledged once the engine is idle.
void libjpeg_decode(void* p) {
  auto* c = static_cast<libjpegContext_t*>(p);
  qvxhal_open(VCODEC_LIBJPEG);
  for (;;) {
    if (c->flushRequest.exchange(0)) {
      vcodecFlushDone();
    } else if (bs->endOfStream) {
      break;
    } else if (bs->discontinuity) {
      qvxhal_wait_idle();
      bs->discontinuity = 0;
      SetEvent(vcDiscontinuityEvent);
    } else if (bs->node && bs->data && bs->position < bs->length) {
      const uint32_t start = bs->position;
      const bitBuffer_t* node = bs->node;
      if (!libjpeg_parse(c) && !(bs->flags & BB_PACKET) && bs->node == node) libjpeg_resync(start);
    }
    if (!libjpeg_next_input(c)) break;
  }
  libjpeg_close_engine();
}

void libjpeg_close(void*) { memset(&qvx2, 0, sizeof qvx2); }

}  // namespace

}  // namespace libjpeg

const vcodec_t libjpeg_codec = {
    .name = "libjpeg",
    .description = "JPEG file (.JPG) Decoder via libjpeg",
    .type = VCODEC_LIBJPEG,
    .contextSize = sizeof(libjpeg::libjpegContext_t),
    .open = libjpeg::libjpeg_open,
    .flush = libjpeg::libjpeg_flush,
    .run = libjpeg::libjpeg_decode,
    .close = libjpeg::libjpeg_close,
};
