// The H.264 decode loop on the codec thread: NAL units by start codes or by
// the length prefixes of AVCC samples, the break step for flush,
// discontinuity, end of sequence and errors, the AVCC codec data, the
// picture pools and frame stores, the drop decision. The registration
// record is at the end.
#include <cstdlib>
#include <cstring>

#include "h264.h"
#include "vcodec/logzone.h"
#include "vcodec/nextsample.h"
#include "vcodec/poolsize.h"
#include "vcodec/vcodec_records.h"

static bitstream_t* const bs = &vcodecBitstream;

// ---- Pictures

void h264_decode_frame_rate(h264_context_t* c, uint32_t* num, uint32_t* den) {
  *num = 0;
  *den = 1;
  const h264_sps_t* s = c->active_sps;
  // The VUI's timing is the stream's rate also where fixed_frame_rate_flag
  // is 0 (x264 writes it so): pictures without times of their own come at
  // it. No timing (both 0) leaves the rate unknown.
  if (!s || s->num_units_in_tick == 0 || s->time_scale == 0) return;
  uint32_t divisor = c->field_pic_flag ? 1 : 2;
  if (s->pic_struct_present_flag) {
    static const uint8_t kDivisor[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
    if (c->pic_struct > 8) {
      H264_FAIL(c, GE, OutOfBounds, ">Bad pic_struct: %d\n", (int)c->pic_struct);
      return;
    }
    divisor = kDivisor[c->pic_struct];
  }
  uint64_t d = (uint64_t)s->num_units_in_tick * divisor;
  if (d > 0xFFFFFFFFu) return;  // no rate a layout can hold
  *num = s->time_scale;
  *den = (uint32_t)d;
}

static void sample_aspect(const h264_sps_t* s, uint32_t* num, uint32_t* den) {
  static const uint8_t kAspect[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                         {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                         {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
  if (s->aspect_ratio_idc == 255) {
    *num = s->sar_width;
    *den = s->sar_height;
  } else if (s->aspect_ratio_idc <= 16) {
    *num = kAspect[s->aspect_ratio_idc][0];
    *den = kAspect[s->aspect_ratio_idc][1];
  } else {
    *num = *den = 1;
  }
}

// Pools are made only for a size the engine decodes.
static bool pool_size_valid(const h264_context_t* c) {
  int64_t mbs = (int64_t)c->PicWidthInMbs * c->FrameHeightInMbs;
  return c->PicWidthInMbs >= 1 && c->FrameHeightInMbs >= 1 && mbs <= H264_MAX_MBS &&
         qvxhal_decoder_valid(VCODEC_H264, 16 * c->PicWidthInMbs, 16 * c->FrameHeightInMbs);
}

static bool h264_alloc_pictures(h264_context_t* c) {
  c->dpb_size = DPB_compute_size(c);
  const h264_sps_t* s = c->active_sps;
  vsampleLayout_t layout = {};
  layout.colorSpace = s->chroma_format_idc == 2 ? CS_YUV422 : s->chroma_format_idc == 3 ? CS_YUV444 : CS_YUV420;
  h264_decode_frame_rate(c, &layout.frameRateNum, &layout.frameRateDen);
  sample_aspect(s, &layout.aspectNum, &layout.aspectDen);
  layout.width = vcodecPoolSize(16u * (uint32_t)c->PicWidthInMbs, vcodecConfig.width);
  layout.height = vcodecPoolSize(16u * (uint32_t)c->FrameHeightInMbs, vcodecConfig.height);
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.cropLeft = (uint32_t)c->crop_left;
  layout.cropTop = (uint32_t)c->crop_top;
  layout.cropRight = (uint32_t)c->crop_right;
  layout.cropBottom = (uint32_t)c->crop_bottom;
  if (!vcodecAllocVideoSamples(0, &layout, c->dpb_size + 1)) return false;
  c->freeList = c->usedList = nullptr;
  for (Frame_t& f : c->frames) {
    f = Frame_t{};
    vcodecListAppend(&c->freeList, &f);
  }
  c->pool_width_mbs = c->PicWidthInMbs;
  c->pool_height_mbs = c->FrameHeightInMbs;
  c->pool_level_idc = s->level_idc;
  c->pool_num_ref_frames = s->num_ref_frames;
  return true;
}

// The DPB and its pool follow the active parameter set: its picture size,
// its level and its number of reference frames.
static bool pool_follows_sps(const h264_context_t* c) {
  const h264_sps_t* s = c->active_sps;
  return c->PicWidthInMbs == c->pool_width_mbs && c->FrameHeightInMbs == c->pool_height_mbs &&
         (!s || (s->level_idc == c->pool_level_idc && s->num_ref_frames == c->pool_num_ref_frames));
}

Frame_t* h264_alloc_picture(h264_context_t* c) {
  if (!pool_follows_sps(c)) {
    if (!pool_size_valid(c)) return nullptr;  // no pool, no picture: it is dropped
    // The old pictures leave first; the slice being read keeps its values.
    int32_t frame_num = c->frame_num;
    uint8_t type = c->nal_unit_type, ref = c->nal_ref_idc;
    h264_slice_id_t prev = c->prev;
    DPB_flush(c);
    c->frame_num = frame_num;
    c->nal_unit_type = type;
    c->nal_ref_idc = ref;
    c->prev = prev;
    if (!h264_alloc_pictures(c)) return nullptr;  // dropped; the next picture asks again
  }
  Frame_t* f = c->freeList;
  if (!f) {
    H264_FAIL(c, EQ, OutOfPictures, ">Out of Frame_t buffers\n");
    return nullptr;
  }
  vcodecListUnlink(&c->freeList, f);
  *f = Frame_t{};
  vcodecListAppend(&c->usedList, f);
  // A pool that could not be made would block the wait for a picture.
  VideoSample_t* pic = vsPools[0].total > 0 ? vcodecTakeVideoSample(0) : nullptr;
  f->picture = pic;
  if (pic) {
    static const uint32_t kTypeFlags[5] = {VS_P_PICTURE, VS_B_PICTURE, VS_I_PICTURE, VS_P_PICTURE, VS_P_PICTURE};
    if (c->nal_unit_type == NAL_IDR) vsampleMarkFlags(pic, VS_FORGET_B_DROP);
    pic->flags |= kTypeFlags[c->slice_type % 5] | VS_H264_PICTURE;
    if (c->field_pic_flag || c->MbaffFrameFlag) pic->flags |= VS_INTERLACED;
  }
  return f;
}

void h264_release_frame(h264_context_t* c, Frame_t* f) { vcodecRecordRelease(c, f); }

void h264_drop_picture(h264_context_t* c) {
  Frame_t* f = c->current_frame;
  VideoSample_t* pic = f ? f->picture : nullptr;
  bool drop;
  if (!pic) drop = true;
  else if (c->field_pic_flag && f->fields_present == 3) drop = c->first_field_dropped;
  else drop = vcodecDropPicture(pic->flags) != 0;
  c->first_field_dropped = drop;
  if (c->PicSizeInMbs > H264_MAX_MBS) drop = true;
  const h264_sps_t* s = c->active_sps;
  if (s->chroma_format_idc != 1) {
    H264_FAIL(c, NE, UnsupportedMedia, ">unsupported chroma_format_idc %d\n", (int)s->chroma_format_idc);
    drop = true;
  }
  if (s->profile_idc != 66 && s->profile_idc != 77) {
    H264_FAIL(c, NE, UnsupportedMedia, ">unsupported profile_idc %d\n", (int)s->profile_idc);
    drop = true;
  }
  if (s->level_idc >= 32) {
    H264_FAIL(c, GT, UnsupportedMedia, ">unsupported level_idc %d\n", (int)s->level_idc);
    drop = true;
  }
  c->drop_picture = drop;
  if (drop && pic) vsampleMarkFlags(pic, VS_DROPPED);
}

// ---- Reading NAL units

// Passes over the rest of the NAL unit: whole bytes up to its end.
void h264_skip_nal(h264_context_t* c) {
  bsByteAlign(bs);
  for (;;) {
    if (c->flush_request) return;
    bsLoad(bs);
    if (bs->bitCount < 8) return;  // the unit ended (limit, start code, end of data)
    bsSkipBits(bs, bs->bitCount & ~7);
  }
}

void h264_parse_nal_buffer(h264_context_t* c, const uint8_t* bytes, uint32_t length) {
  bitstream_t saved = *bs;
  bitstreamInitBuffer(bs, bytes, length);
  bs->unstuffing = BS_UNSTUFF_EPB;
  bs->startCodeState = BS_SC_OFF;
  bs->history = 0xFFFFFFFFu;
  bs->byteCount = 0;
  bs->byteLimit = length;
  nal_unit(c, length);
  *bs = saved;
}

void parseAVCC(h264_context_t* c, const uint8_t*, uint32_t) {
  uint8_t buffer[H264_PS_BUFFER];
  bsGetBits(bs, 8);  // configurationVersion
  bsGetBits(bs, 8);  // AVCProfileIndication
  bsGetBits(bs, 8);  // profile_compatibility
  bsGetBits(bs, 8);  // AVCLevelIndication
  bsGetBits(bs, 6);
  uint32_t lengthSizeMinusOne = bsGetBits(bs, 2);
  bsGetBits(bs, 3);
  for (int kind = 0; kind < 2; kind++) {
    uint32_t count = bsGetBits(bs, kind == 0 ? 5 : 8);
    for (uint32_t i = 0; i < count; i++) {
      uint32_t length = bsGetBits(bs, 16);
      if (length >= H264_PS_BUFFER) {
        if (kind == 0) H264_FAIL(c, GE, OutOfBounds, ">AVCC SPS too large: %d\n", (int)length);
        else H264_FAIL(c, GE, OutOfBounds, ">AVCC PPS too large: %d\n", (int)length);
        return;
      }
      if (bsBitsLeftInNode(bs) < 8 * (int64_t)length) {
        H264_FAIL(c, GE, OutOfBounds, ">AVCC parameter set past the codec data: %d\n", (int)length);
        return;
      }
      for (uint32_t k = 0; k < length; k++) buffer[k] = (uint8_t)bsGetBits(bs, 8);
      h264_parse_nal_buffer(c, buffer, length);
    }
  }
  c->nal_length_bits = (lengthSizeMinusOne + 1) * 8;
}

// Puts the start code that ended the last NAL unit back into the cache,
// behind what the unit left unread, for the next search.
static void restore_pending_start_code(void) {
  uint32_t kind = bs->startCode[BS_PENDING_KIND];
  if (kind) {
    if (bs->bitCount < 0) {
      bs->bitCount = 0;
      bs->cache = 0;
    }
    bsByteAlign(bs);
    while (bs->bitCount > 8) bsSkipBits(bs, 8);
    bs->cache |= bs->startCode[BS_PENDING_CACHE] >> bs->bitCount;
    bs->bitCount += (int32_t)bs->startCode[BS_PENDING_BITS];
    bs->byteCount = bs->startCode[BS_PENDING_COUNT];
  }
  bs->startCodeState = kind ? (uint8_t)kind : BS_SC_SEARCHING;
  bs->byteLimit = 0;
  for (uint32_t& w : bs->startCode) w = 0;
}

// Annex B: the next start code and its NAL unit.
static void annexb_nal(h264_context_t* c) {
  bs->byteLimit = 0;
  bs->unstuffing = BS_UNSTUFF_EPB;
  bsByteAlign(bs);
  for (;;) {
    if (bsShowBits(bs, 24) == 0x000001 && bs->bitCount >= 24) break;
    if (c->flush_request) return;
    if (bs->bitCount < 24 && (vcodecSampleUsedUp(bs) || bs->endOfStream || bs->discontinuity || bs->bitCount < 8))
      return;
    bsSkipBits(bs, 8);
  }
  bsSkipBits(bs, 24);
  nal_unit(c, 0);
  restore_pending_start_code();
}

// AVCC: one length prefix and its NAL unit; false when the sample is done.
static bool avcc_nal(h264_context_t* c, uint32_t* sum) {
  bs->startCodeState = BS_SC_OFF;
  bs->byteLimit = 0;
  bs->unstuffing = BS_UNSTUFF_OFF;
  bsByteAlign(bs);
  bsLoad(bs);
  if (bs->bitCount < (int32_t)c->nal_length_bits) return false;  // no whole prefix left
  uint32_t L = bsGetBitsLong(bs, (int)c->nal_length_bits);
  *sum += L + c->nal_length_bits / 8;
  if (L >= 1) {
    // Bytes cached ahead of the unit go back to the node when they came
    // from it, so that the unit's limit and unstuffing cover all of them.
    int32_t cached = bs->bitCount > 0 ? bs->bitCount / 8 : 0;
    if (cached > 0 && (uint32_t)cached <= bs->position) {
      bs->position -= (uint32_t)cached;
      bs->cache = 0;
      bs->bitCount = 0;
      cached = 0;
    }
    bs->byteCount = (uint32_t)cached;
    bs->byteLimit = L;
    bs->unstuffing = BS_UNSTUFF_EPB;
    bs->history = 0xFFFFFFFFu;
    nal_unit(c, L);
    h264_skip_nal(c);  // a unit left unfinished does not shift the next prefix
    bs->byteLimit = 0;
  }
  return *sum < bs->packetLength || bs->packetLength == 0;
}

void h264_handle_break(h264_context_t* c, int force) {
  bool brk = bs->discontinuity || c->end_of_stream_seen || c->resync;
  if (!force && !c->flush_request && !brk) return;
  if (h264_picture_open(c) && !brk) {
    // A pure flush: the open picture is neither decoded nor shown.
    VideoSample_t* pic = c->current_frame->picture;
    if (pic) {
      vsampleMarkFlags(pic, VS_MPE_SKIPPED);
      if (pic->engine && pic->engine->job) MPE_SKIP_SET(pic->engine->job);
    }
  }
  DPB_flush(c);
  c->idr_seen = c->end_of_stream_seen = c->resync = 0;
  vcodecEndFlushStep(brk, &c->flush_request);
}

static void h264_break_forced(h264_context_t* c, int force) { h264_handle_break(c, force); }

static void h264_decode(h264_context_t* c) {
  qvxhal_open(VCODEC_H264);
  while (!bs->endOfStream) {
    bs->startCodeState = c->nal_length_bits ? BS_SC_OFF : BS_SC_SEARCHING;
    uint32_t sum = 0;
    for (;;) {
      if (c->nal_length_bits) {
        if (!avcc_nal(c, &sum)) break;
      } else {
        annexb_nal(c);
      }
      if (c->flush_request || c->resync) break;
      if (bs->endOfStream || bs->discontinuity || vcodecSampleUsedUp(bs)) break;
    }
    if (c->flush_request || bs->discontinuity || c->end_of_stream_seen || c->resync) h264_handle_break(c, 0);
    if ((bs->flags & BB_PACKET) || c->nal_length_bits) {
      if (bs->endOfStream) break;
      vcodecNextSample(c, h264_break_forced, false);
      bs->startCodeState = BS_SC_OFF;
    }
  }
  DPB_flush(c);
  qvxhal_close();
}

// ---- Entries

int h264_open(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t*) {
  h264_context_t* c = static_cast<h264_context_t*>(ctx);
  c->frame_num = -100;
  Frame_t* ph = &c->placeholder_frame;
  ph->fields_present = 3;
  ph->kind = KIND_FRAME;
  ph->frame_marking = MARK_UNUSED;
  ph->top.frame = ph->bottom.frame = ph;
  ph->top.marking = ph->bottom.marking = MARK_UNUSED;
  c->current_frame = ph;
  c->current_picture = c->last_picture_started = c->previous_picture = c->previous_reference_picture = &ph->top;
  c->list_placeholder.marking = MARK_UNUSED;
  c->last_output_poc = -100000;
  c->MaxLongTermFrameIdx = -1;
  if (!codecData || codecDataLength == 0) return 1;
  if (codecDataLength < 7) {
    LOG_WARN(EQ, ">WARNING: AVCC record too short: %d\n", (int)codecDataLength);
    return 0;
  }
  uint32_t profile = codecData[1], compatibility = codecData[2], level = codecData[3];
  parseAVCC(c, codecData, codecDataLength);
  // Failures of the codec data were reported; decoding starts clean.
  c->resync = 0;
  c->end_of_stream_seen = 0;
  if (profile == 1) profile = 66;
  int result = 1;
  if (profile != 66 && profile != 77) {
    log_message(3, LOG_MISC, 1, "WARNING: unsupported h.264 profile: %d, compatibility: 0x%x\n", (int)profile,
                compatibility);
    // And in words, for the person who sees no picture.
    log_refusal("the video is H.264 %s, which is not decoded: Baseline and Main are\n",
                h264_profile_name((int)profile));
    result = 0;
  }
  if (level >= 32) {
    log_message(3, LOG_MISC, 1, "WARNING: unsupported h.264 level: %d\n", (int)level);
    return 0;
  }
  return result;
}

const char* h264_profile_name(int profile_idc) {
  switch (profile_idc) {
    case 66: return "Baseline profile";
    case 77: return "Main profile";
    case 88: return "Extended profile";
    case 100: return "High profile";
    case 110: return "High 10 profile";
    case 122: return "High 4:2:2 profile";
    case 244: return "High 4:4:4 Predictive profile";
    case 44: return "CAVLC 4:4:4 Intra profile";
    default: return "of an unknown profile";
  }
}

void h264_flush(void* ctx) {
  log_message(LOG_INFO, LOG_VCODEC, 1, "H264 flush\n");
  static_cast<h264_context_t*>(ctx)->flush_request = 1;
}

void h264_run(void* ctx) { h264_decode(static_cast<h264_context_t*>(ctx)); }

void h264_close(void* ctx) {
  h264_context_t* c = static_cast<h264_context_t*>(ctx);
  for (h264_sps_t*& s : c->sps) {
    free(s);
    s = nullptr;
  }
  for (h264_pps_t*& p : c->pps) {
    free(p);
    p = nullptr;
  }
  c->active_sps = nullptr;
  c->active_pps = nullptr;
}

int h264_log_zone(const char* name) {
  static const char* const zones[] = {
      "vld",          "residual",     "pred", "mb_layer", "slice_data", "dec_ref_pic", "pred_weight_table",
      "ref_pic_list", "slice_header", "rbsp", "sei_msg",  "vui",        "pps",         "sps",
      "poc",          "AVCC"};
  return vcodecLogZone(zones, name);
}

const vcodec_t h264_codec = {
    .name = "h264",
    .description = "ITU-T H.264 Video Decoder",
    .type = VCODEC_H264,
    .contextSize = H264_CONTEXT_SIZE,
    .open = h264_open,
    .flush = h264_flush,
    .run = h264_run,
    .close = h264_close,
};
