// One VOP: its header up to vop_coded, its time, and for a coded VOP the
// engine job: the fwmpeg4 firmware, its data image patched with the VOP's and
// the layer's values, and the rest of the VOP's bits in the IFIFO.
#include <cstring>

#include "mpeg4.h"
#include "vcodec/dataimage.h"
#include "vcodec/ififo.h"

static bitstream_t* const bs = &vcodecBitstream;

static void vop_marker_bit(mpeg4_ctx_t* c) {
  if (bsGetBit(bs)) return;
  log_check_line(chkNE, "VideoObjectPlane", __FILE__, __LINE__);
  log_message(3, LOG_MISC, 1, ">marker_bit not 1\n");
  c->error |= 1;
  vcodecError(BadMarkerBit);
}

void VideoObjectPlane(mpeg4_ctx_t* c) {
  VideoObjectPlane_start(c);
  c->vop_start_code = bsGetBits32(bs);
  if (c->vop_start_code != M4_VOP_START) {
    VCODEC_FAIL(c, NE, BadStartCode, ">not a vop_start_code %08X\n", c->vop_start_code);
    return;
  }
  c->vop_coding_type = (uint8_t)bsGetBits(bs, 2);
  // modulo_time_base: one 1 bit per second, ended by a 0 (or by the end of
  // the data, which reads as zeros).
  while (bsGetBit(bs)) c->moduloTimeBase++;
  vop_marker_bit(c);
  c->vop_time_increment = (uint16_t)bsGetBits(bs, (int)c->vop_time_increment_resolution_bits);
  vop_marker_bit(c);
  c->vop_coded = (uint8_t)bsGetBit(bs);
  if (mpeg4_picture_start(c)) {
    if (c->vop_coded) mpeg4_picture_job(c);
    else next_start_code(c);
    mpeg4_picture_end(c);
  }
  c->newGroup = 0;
}

uint32_t mpeg4_vop_time(mpeg4_ctx_t* c) {
  uint32_t res = c->vop_time_increment_resolution;
  uint32_t seconds;
  if (c->vop_coding_type == M4_I_VOP || c->vop_coding_type == M4_P_VOP) {
    c->timeBase += c->moduloTimeBase;
    seconds = c->timeBase;
  } else if (c->forwardRef) {
    // A resolution of 0 has already failed the layer's check: no division.
    seconds = (res ? c->forwardRef->vopTime / res : 0) + c->moduloTimeBase;
  } else {
    seconds = 0;
  }
  return seconds * res + c->vop_time_increment;
}

mpeg4_bvop_words_t mpeg4_bvop_words(uint32_t Tf, uint32_t Tb, uint32_t T, int interlaced) {
  mpeg4_bvop_words_t w = {0, 0, 0, 0};
  uint32_t trd = Tb - Tf, trb = T - Tf;
  w.R = (uint16_t)(trd ? (trb * 512u) / trd : 0);
  if (!interlaced) return w;
  uint32_t q = trb ? (trd * 1024u) / trb : 0;
  uint32_t m = trb ? (trb * 1024u) / trb : 0;
  auto round512 = [](uint32_t x) { return ((x & 0x100) ? x + 0x200 : x) & ~0x1FFu; };
  q = round512(q);
  m = round512(m);
  uint32_t l = q >> 9;
  if (l == 0) return w;
  w.V1 = (uint16_t)(m / l);
  w.V2 = (uint16_t)((m + 512) / (l + 1));
  // Its divisor is 0 for L = 1: the word stays 0 then.
  w.V3 = (uint16_t)(l > 1 ? (m - 512) / (l - 1) : 0);
  return w;
}

// Writes a reference's numbers and buffer addresses (0 without one).
static void put_reference(uint8_t* d, uint32_t numberAt, uint32_t yAt, uint32_t uAt, const mpeg4_picture_t* ref) {
  const VideoSample_t* pic = ref ? ref->picture : nullptr;
  imagePut16(d, numberAt, ref ? ref->vopNumber : 0);
  imagePut32(d, yAt, pic ? pic->planes.yBasePhys : 0);
  imagePut32(d, uAt, pic ? pic->planes.uBasePhys : 0);
}

void mpeg4_picture_job(mpeg4_ctx_t* c) {
  mpeg4_picture_t* cur = c->current;
  au2qvx_t* ctx = cur && cur->picture ? cur->picture->engine : nullptr;
  au2mpe_t* job = ctx ? ctx->job : nullptr;
  au2bsa_t* t = job ? job->bsa : nullptr;
  if (!t) return;
  if (c->dropped || c->flushRequest) {
    qvxhal_mark_job(job, MPE_SKIP);
    return;
  }
  qvxhal_add_reference(ctx, c->forwardRef ? c->forwardRef->picture : nullptr);
  qvxhal_add_reference(ctx, c->backwardRef ? c->backwardRef->picture : nullptr);

  if (!qvxhal.qvxCodeLoaded) {
    memcpy(qvxhal.qvxCodeBuffer[0].va, fwmpeg4.code, fwmpeg4.codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  t->code = qvxhal.qvxCodeBuffer[0];
  t->codeLength = (int32_t)fwmpeg4.codeBytes;
  t->dataLength = (int32_t)fwmpeg4.dataBytes;

  uint8_t* d = t->data.va;
  memcpy(d, fwmpeg4.data, fwmpeg4.dataBytes);
  imagePut32(d, M4D_VOP_COUNT, c->vopCount);
  imagePut16(d, M4D_FILLER_BITS, (uint32_t)(-bs->bitCount) & 7);
  imagePut32(d, M4D_MB_WIDTH, (uint32_t)c->mb_width);
  imagePut32(d, M4D_MB_HEIGHT, (uint32_t)c->mb_height);
  imagePut8(d, M4D_CODING_TYPE, c->vop_coding_type);
  imagePut8(d, M4D_VOP_CODED, c->vop_coded);
  imagePut8(d, 22, 0);
  imagePut8(d, 23, 0);
  imagePut8(d, M4D_QUARTER_SAMPLE, c->quarter_sample);
  imagePut32(d, M4D_RESOLUTION_BITS, c->vop_time_increment_resolution_bits);
  imagePut8(d, M4D_NEWPRED, c->newpred_enable);
  imagePut8(d, M4D_SHAPE, c->video_object_layer_shape);
  imagePut8(d, M4D_SPRITE, c->sprite_enable);
  imagePut8(d, M4D_REDUCED_RESOLUTION, c->reduced_resolution_vop_enable);
  imagePut8(d, M4D_INTERLACED, c->interlaced);
  imagePut8(d, M4D_SHORT_HEADER, c->short_video_header);
  imagePut8(d, M4D_QUANT_PRECISION, c->quant_precision);
  imagePut8(d, M4D_QUANT_TYPE, c->quant_type);
  imagePut8(d, M4D_SCALABILITY, c->scalability);
  imagePut32(d, M4D_REVERSIBLE_VLC, c->reversible_vlc);
  imagePut32(d, M4D_DATA_PARTITIONED, c->data_partitioned);
  imagePut8(d, M4D_ONE_A, 1);
  imagePut8(d, M4D_ONE_B, 1);
  if (c->quant_type) {
    memcpy(d + M4D_INTRA_MATRIX, c->intra_quant_mat, 64);
    memcpy(d + M4D_NONINTRA_MATRIX, c->nonintra_quant_mat, 64);
  }
  if (c->vop_coding_type == M4_B_VOP) {
    uint32_t tf = c->older ? c->older->vopTime : 0, tb = c->newest ? c->newest->vopTime : 0;
    mpeg4_bvop_words_t w = mpeg4_bvop_words(tf, tb, cur->vopTime, c->interlaced);
    imagePut16(d, M4D_TIME_RATIO, w.R);
    imagePut16(d, M4D_V1, w.V1);
    imagePut16(d, M4D_V2, w.V2);
    imagePut16(d, M4D_V3, w.V3);
  }
  put_reference(d, M4D_FWD_NUMBER, M4D_FWD_Y, M4D_FWD_U, c->forwardRef);
  put_reference(d, M4D_BWD_NUMBER, M4D_BWD_Y, M4D_BWD_U, c->backwardRef);
  const au2qvx_t* back = c->backwardRef && c->backwardRef->picture ? c->backwardRef->picture->engine : nullptr;
  imagePut32(d, M4D_BWD_NEIGH, back ? back->neigh.pa : 0);
  imagePut32(d, M4D_BWD_SMALL, back ? back->small.pa : 0);
  imagePut32(d, M4D_CUR_SMALL, ctx->small.pa);

  mpeg4_ififo_copy(t);
}

void mpeg4_ififo_copy(au2bsa_t* t) {
  au2qvx_t* ctx = t->owner->owner;
  uint8_t* dst = t->ififoStart.va;
  // Never past the picture's IFIFO: the rest of an oversized VOP is passed
  // over, not written.
  int32_t room = dst ? qvxhal_ififo_space(ctx) : 0;
  int32_t n = 0, wanted = 0;
  auto put = [&](uint8_t v) {
    wanted++;
    if (n < room) dst[n++] = v;
  };
  if (!mpeg4_at_byte_boundary(bs)) {
    int b = bs->bitCount & 7;
    put((uint8_t)bsGetBits(bs, b));
  }
  // Each step looks at the three bytes behind the one it writes, so the
  // copy ends before any start code. The stretches that hold none go in one
  // step (checked against the cached bytes before them).
  for (;;) {
    if (bs->bitCount >= 0 && bs->bitCount <= 24) {
      uint32_t prev = bs->bitCount >= 16 ? bs->cache >> (32 - bs->bitCount) : 0;
      uint32_t run = bitstreamEscapeFree(bs->data + bs->position, bitstreamPlainBytes(bs), prev);
      if (run >= 8) wanted += (int32_t)ififo_copy_run(bs, run, dst, room, &n);
    }
    bsLoad(bs);
    if (bs->bitCount < 32) {
      while (bs->bitCount >= 8) put((uint8_t)bsGetBits(bs, 8));
      break;
    }
    uint32_t word = bs->cache;
    put((uint8_t)(word >> 24));
    bsSkipBits(bs, 8);
    if ((word & 0xFFFFFF) == 0x000001) break;
  }
  if (wanted > n) qvxhal_ififo_refuse(t, (int64_t)ctx->ififoSize - room + wanted);
  qvxhal_ififo_record_entry(t, dst, t->ififoStart.pa, n);
  if (t->entryCount > 0 && t->entries[0].length == 0 && t->entries[0].va && room >= 16) {
    memset(t->entries[0].va, 0, 16);
    t->entries[0].length = 16;
  }
}
