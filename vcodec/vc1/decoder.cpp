// The VC-1/WMV9 codec on the codec thread: open with STRUCT_C or start-code
// codec data, the decode loop (a frame per sample for simple and main
// profile, bitstream data units for advanced profile), flush, discontinuity
// and resync, the picture records with their pools, references, drops and
// display order. The two registration records are at the end.
#include <cstring>
#include <initializer_list>

#include "vcodec/logzone.h"
#include "vcodec/nextsample.h"
#include "vcodec/poolsize.h"
#include "vcodec/vc1/vc1.h"
#include "vcodec/vcodec_records.h"

static bitstream_t* const bs = &vcodecBitstream;

// ---- Open

void parse_struct_c(vc1_context_t* c) {
  uint32_t profile = bsGetBits(bs, 4);
  if (profile >= 12) {
    uint32_t reserved7 = bsGetBits(bs, 24);
    c->wmv9_mode = 0;
    c->PROFILE = 3;
    if (reserved7 != 0) VC1_FAIL(c, NE, OutOfBounds, ">Reserved7 not 0\n");
    return;
  }
  c->FRMRTQ_POSTPROC = (uint8_t)bsGetBits(bs, 3);
  c->BITRTQ_POSTPROC = (uint8_t)bsGetBits(bs, 5);
  c->LOOPFILTER = (uint8_t)bsGetBit(bs);
  uint32_t reserved3 = bsGetBit(bs);
  c->MULTIRES = (int32_t)bsGetBit(bs);
  bsGetBit(bs);  // Reserved4
  c->FASTUVMC = (uint8_t)bsGetBit(bs);
  c->EXTENDED_MV = (uint8_t)bsGetBit(bs);
  c->DQUANT = (uint8_t)bsGetBits(bs, 2);
  c->VSTRANSFORM = (uint8_t)bsGetBit(bs);
  uint32_t reserved5 = bsGetBit(bs);
  c->OVERLAP = (uint8_t)bsGetBit(bs);
  c->SYNCMARKER = (uint8_t)bsGetBit(bs);
  c->RANGERED = (int32_t)bsGetBit(bs);
  c->MAXBFRAMES = (int32_t)bsGetBits(bs, 3);
  c->QUANTIZER = (uint8_t)bsGetBits(bs, 2);
  c->FINTERPFLAG = (uint8_t)bsGetBit(bs);
  c->Reserved6 = (uint8_t)bsGetBit(bs);
  if (reserved3) VC1_FAIL(c, NE, OutOfBounds, ">Reserved3 not 0\n");
  if (reserved5) VC1_FAIL(c, NE, OutOfBounds, ">Reserved5 not 0\n");
  if (!c->Reserved6) log_message(3, LOG_VDEC, 1, "WARNING: WMV3 codec may not be fully supported\n");
  c->wmv9_mode = 1;
  c->PROFILE = profile < 4 ? 0 : 1;
  c->COLORDIFF_FORMAT = 1;
  c->FCM = VC1_PROGRESSIVE;
  c->TTFRM = 0;
}

int vc1_open_codec_data(vc1_context_t* c, const uint8_t* codecData) {
  c->ASPECT_RATIO = 1;
  c->Reserved6 = 1;
  c->width = (int32_t)vcodecConfig.width;
  c->height = (int32_t)vcodecConfig.height;
  c->FCM = VC1_PROGRESSIVE;
  if (!codecData) return 1;
  if (bsShowBits(bs, 24) != 0x000001) {
    parse_struct_c(c);
    return 1;
  }
  // Start-code codec data: sequence header, entry point, user data.
  for (;;) {
    bsByteAlign(bs);
    while (bsShowBits(bs, 24) != 0x000001 && bs->bitCount >= 8) bsSkipBits(bs, 8);
    if (bs->bitCount < 32) break;
    bsSkipBits(bs, 24);
    vc1_annexe_bdu(c, bsGetBits(bs, 8));
  }
  c->wmv9_mode = 0;
  return 1;
}

// The open entries differ only in the profile mode they preset.
static int open_in_mode(void* ctx, const uint8_t* codecData, uint8_t wmv9Mode) {
  vc1_context_t* c = static_cast<vc1_context_t*>(ctx);
  c->wmv9_mode = wmv9Mode;
  vc1_open_codec_data(c, codecData);
  // Failures of the codec data were reported; the run starts clean.
  c->resync = 0;
  return 1;
}

int wmv9_open(void* ctx, const uint8_t* codecData, uint32_t, const vcodec_t*) {
  return open_in_mode(ctx, codecData, 1);
}

int vc1_open(void* ctx, const uint8_t* codecData, uint32_t, const vcodec_t*) { return open_in_mode(ctx, codecData, 0); }

void vc1_flush(void* ctx) {
  log_message(2, LOG_VDEC, 1, "VC1 flush\n");
  static_cast<vc1_context_t*>(ctx)->flush_request = 1;
}

void vc1_run(void* ctx) { vc1_decode(static_cast<vc1_context_t*>(ctx)); }

static void vc1_close(void*) { noop(); }

int vc1_log_zone(const char* name) {
  static const char* const kZones[] = {"vld",
                                       "next_start_code",
                                       "bitplane_coding_syntax",
                                       "VOPDQUANT",
                                       "BLOCK",
                                       "INTRA_BLOCK",
                                       "B_MAIN_ADV_MB",
                                       "P_SIMPLE_MAIN_ADV_MB",
                                       "I_AND_BI_SIMPLE_MAIN_MB",
                                       "SIMPLE_MAIN_PICTURE",
                                       "I_SIMPLE_MAIN_PICTURE",
                                       "ADVANCED_FRAME_LAYER",
                                       "B_INTERLACED_FRAME_PICTURE",
                                       "P_INTERLACED_FRAME_PICTURE",
                                       "I_AND_BI_INTERLACED_FRAME_PICTURE",
                                       "I_AND_BI_INTERLACED_FIELDPIC",
                                       "P_INTERLACED_FIELDPIC",
                                       "B_INTERLACED_FIELDPIC",
                                       "SKIPPED_ADV_PICTURE",
                                       "B_ADV_PICTURE",
                                       "B_MAIN_PICTURE",
                                       "P_ADV_PICTURE",
                                       "P_SIMPLE_MAIN_PICTURE",
                                       "I_AND_BI_ADV_PICTURE",
                                       "BI_MAIN_PICTURE",
                                       "SLICE_ADV",
                                       "HRD_FULLNESS",
                                       "ENTRYPOINT_LAYER",
                                       "HRD_PARAM",
                                       "SEQUENCE_LAYER",
                                       "User_data_parameters",
                                       "STRUCT_C"};
  return vcodecLogZone(kZones, name);
}

// ---- Data units

void vc1_annexe_bdu(vc1_context_t* c, uint32_t suffix) {
  switch (suffix) {
    case 0x0A: c->end_of_sequence = 1; return;  // no payload: nothing to test after it
    case 0x0B: SLICE_ADV(c); return;
    case 0x0C: vc1_field_layer(c); return;
    case 0x0D: ADVANCED_FRAME_LAYER(c, 0); return;
    case 0x0E: ENTRYPOINT_LAYER(c); break;
    case 0x0F: SEQUENCE_LAYER(c); break;
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F: User_data_parameters(c); break;
    default:
      if (suffix >= 0x80) {
        VC1_FAIL(c, EQ, OutOfBounds, ">SMPTE Forbidden %02X\n", suffix);
        return;
      }
      log_message(3, LOG_VDEC, 1, "SMPTE Reserved %02X\n", suffix);
      User_data_parameters(c);
      break;
  }
  // The unit's trailing bits, when the reader has not yet met the next
  // start code: a 1, then 0 up to the byte boundary.
  if (bs->byteLimit != 0 || bs->endOfStream || bs->discontinuity || c->flush_request) return;
  if (!bsGetBit(bs)) VC1_FAIL(c, NE, BadMarkerBit, ">Stop bit not 1\n");
  while (bs->bitCount > 0 && (bs->bitCount & 7) != 0)
    if (bsGetBit(bs)) VC1_FAIL(c, NE, BadMarkerBit, ">Padding bit not 0\n");
}

// ---- Flush, discontinuity, errors

void vc1_skip_to_end(vc1_context_t* c) {
  bsByteAlign(bs);
  for (;;) {
    if (c->flush_request || bs->endOfStream || bs->discontinuity) return;
    bsLoad(bs);
    if (bs->bitCount < 8) return;
    bsSkipBits(bs, bs->bitCount & ~7);
  }
}

// A picture left with one field: the missing field's job never runs, so
// the picture leaves for display with the one field (not shown).
static void close_missing_field(vc1_picture_t* p) {
  au2qvx_t* ctx = p->decoded ? p->decoded->engine : nullptr;
  if (!ctx || p->structure_mask == 3 || !(vsampleFlags(p->decoded) & VS_ENGINE_STARTED)) return;
  vsampleMarkFlags(p->decoded, VS_MPE_SKIPPED);
  qvxhal_end_missing_job((p->structure_mask & 1) ? &ctx->job2 : &ctx->job1);
  p->structure_mask = 3;
}

void vc1_handle_flush(vc1_context_t* c, int force) {
  bool discontinuity = bs->discontinuity || c->end_of_sequence;
  if (!c->flush_request && !discontinuity && !force && !c->resync) return;
  if (c->current_picture && !discontinuity) {
    VideoSample_t* s = c->current_picture->decoded;
    vsampleMarkFlags(s, VS_MPE_SKIPPED);
    if (s->engine && s->engine->job) MPE_SKIP_SET(s->engine->job);
  }
  vc1_flush_pictures(c);
  if (c->resync) vc1_skip_to_end(c);
  c->end_of_sequence = 0;
  c->resync = 0;
  vcodecEndFlushStep(discontinuity, &c->flush_request);
}

// ---- Pictures

bool vc1_alloc_pools(vc1_context_t* c) {
  vsampleLayout_t layout = {};
  uint32_t w = vcodecPoolSize((uint32_t)c->width, vcodecConfig.width);
  uint32_t h = vcodecPoolSize((uint32_t)c->height, vcodecConfig.height);
  layout.colorSpace = CS_YUV420;
  layout.width = w;
  layout.height = h;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.frameRateNum = 0;
  layout.frameRateDen = 1;
  if (c->FRAMERATE_FLAG) {
    static const uint32_t kNum[8] = {0, 24000, 25000, 30000, 50000, 60000, 48000, 72000};
    if (c->FRAMERATEIND == 0) {
      layout.frameRateNum = c->FRAMERATENR < 8 ? kNum[c->FRAMERATENR] : 0;
      layout.frameRateDen = c->FRAMERATEDR == 1 ? 1000 : c->FRAMERATEDR == 2 ? 1001 : 0;
    } else {
      layout.frameRateNum = c->FRAMERATEEXP + 1u;
      layout.frameRateDen = 32;
    }
  }
  static const uint8_t kAspect[14][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                         {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};
  if (c->ASPECT_RATIO == 15) {
    layout.aspectNum = c->ASPECT_HORIZ_SIZE;
    layout.aspectDen = c->ASPECT_VERT_SIZE;
  } else if (c->ASPECT_RATIO < 14) {
    layout.aspectNum = kAspect[c->ASPECT_RATIO][0];
    layout.aspectDen = kAspect[c->ASPECT_RATIO][1];
  } else {
    layout.aspectNum = layout.aspectDen = 1;
  }
  layout.cropRight = w - 1;
  layout.cropBottom = h - 1;
  if (!vcodecAllocVideoSamples(VC1_POOL_DECODED, &layout, VC1_DECODED_COUNT)) return false;
  // The other pools take the engine's picture format that the main pool
  // set; the size words as given, so the pictures made above stay.
  vsampleLayout_t same = layout;
  same.alloc_width = same.alloc_height = 0;
  vcodecAllocVideoSamples(VC1_POOL_COPIES, &same, VC1_COPIES_COUNT);
  same.alloc_width = same.alloc_height = 0;
  vcodecAllocVideoSamples(VC1_POOL_SKIPPED, &same, VC1_SKIPPED_COUNT);
  c->free_pictures = c->busy_pictures = nullptr;
  for (vc1_picture_t& p : c->pictures) {
    p = vc1_picture_t{};
    vcodecListAppend(&c->free_pictures, &p);
  }
  return true;
}

vc1_picture_t* vc1_alloc_picture(vc1_context_t* c) {
  if (c->mb_width != c->pool_mb_width || c->mb_height != c->pool_mb_height) {
    vc1_flush_pictures(c);
    if (!vc1_alloc_pools(c)) return nullptr;  // dropped; the next picture asks again
    c->pool_mb_width = c->mb_width;
    c->pool_mb_height = c->mb_height;
  }
  vc1_picture_t* p = c->free_pictures;
  uint32_t pool = c->PTYPE == VC1_SKIPPED ? VC1_POOL_SKIPPED : VC1_POOL_DECODED;
  // A pool that could not be made would block the wait for a picture.
  if (!p || vsPools[pool].total == 0) {
    VC1_FAIL(c, EQ, OutOfPictures, ">Out of Pictures!\n");
    return nullptr;
  }
  vcodecListUnlink(&c->free_pictures, p);
  vcodecListAppend(&c->busy_pictures, p);
  p->structure_mask = 0;
  p->range = p->intensity_sample = nullptr;
  p->range_post = 0;
  p->intensity = 0;
  VideoSample_t* s = vcodecTakeVideoSample(pool);
  p->decoded = s;
  if (!s) {  // a flush ended the wait: the picture is dropped
    vc1_release_picture(c, p);
    return nullptr;
  }
  if (c->PTYPE == VC1_I || c->PTYPE == VC1_BI) s->flags |= VS_I_PICTURE | VS_FORGET_B_DROP;
  if (c->PTYPE == VC1_P || c->PTYPE == VC1_SKIPPED) s->flags |= VS_P_PICTURE;
  if (c->PTYPE == VC1_B) s->flags |= VS_B_PICTURE;
  if (c->FCM != VC1_PROGRESSIVE) s->flags |= VS_INTERLACED;
  return p;
}

void vc1_release_picture(vc1_context_t* c, vc1_picture_t* p) {
  if (!p) return;
  for (VideoSample_t** s : {&p->decoded, &p->range, &p->intensity_sample}) {
    if (*s) vsampleRelease(*s);
    *s = nullptr;
  }
  p->intensity = 0;
  p->range_post = 0;
  vcodecListUnlink(&c->busy_pictures, p);
  vcodecListAppend(&c->free_pictures, p);
}

void vc1_range_sample(vc1_picture_t* p) {
  if (p->range) return;
  p->range = vcodecTakeVideoSample(VC1_POOL_COPIES);  // none after a flush ended the wait: not converted
}

// Whether the picture fits the engine: the pools are made only for such sizes.
static bool vc1_size_fits(const vc1_context_t* c) {
  return c->mb_width >= 1 && c->mb_height >= 1 && c->mb_width <= VC1_MAX_MB_WIDTH &&
         c->mb_width * c->mb_height <= VC1_MAX_MBS;
}

void vc1_drop_picture(vc1_context_t* c) {
  VideoSample_t* s = c->current_picture->decoded;
  // Read atomically: the first field of the picture may be in the engine.
  const uint32_t flags = vsampleFlags(s);
  bool drop = (flags & VS_NOT_RENDERED) != 0;
  if (!c->second_field && vcodecDropPicture(flags)) drop = true;
  if (c->flush_request || c->mb_width * c->mb_height > VC1_MAX_MBS) drop = true;
  c->drop_picture = drop;
  if (drop) vsampleMarkFlags(s, VS_DROPPED);
}

static const char kTypeLetters[] = "IPBbS";

static void shift_refs(vc1_field_t* list[2], vc1_field_t* f) {
  list[1] = list[0];
  list[0] = f;
}

static bool unusable(const vc1_field_t* f) {
  return !f || !f->owner || !f->owner->decoded || (vsampleFlags(f->owner->decoded) & VS_NOT_RENDERED);
}

static void choose_field_refs(vc1_context_t* c, vc1_picture_t* p) {
  vc1_field_t** same = c->top_field ? c->top_field_refs : c->bottom_field_refs;
  vc1_field_t** opposite = c->top_field ? c->bottom_field_refs : c->top_field_refs;
  vc1_field_t** r = c->field_refs;
  bool check[4] = {false, false, false, false};
  if (c->PTYPE == VC1_P) {
    if (c->NUMREF == 1) {
      r[0] = same[0];
      r[1] = opposite[0];
    } else if (c->REFFIELD == 1) {
      r[0] = r[1] = same[0];
    } else {
      r[0] = r[1] = opposite[0];
    }
    check[0] = check[1] = true;
  } else if (c->PTYPE == VC1_B || c->PTYPE == VC1_BI) {
    vc1_field_t** top = c->top_field_refs;
    vc1_field_t** bottom = c->bottom_field_refs;
    if (c->top_field) {
      r[0] = top[1];
      r[1] = c->TFF ? bottom[1] : &p->bottom;
      r[2] = top[0];
      r[3] = bottom[0];
    } else {
      r[0] = bottom[1];
      r[1] = c->TFF ? &p->top : top[1];
      r[2] = bottom[0];
      r[3] = top[0];
    }
    // A BI field is intra coded: it needs no reference.
    if (c->PTYPE == VC1_B) check[0] = check[1] = check[2] = check[3] = true;
  }
  for (int i = 0; i < 4; i++) {
    if (!check[i]) continue;
    bool bad;
    if (c->PTYPE == VC1_P && c->NUMREF == 1) bad = r[i] && unusable(r[i]);  // a missing second reference is allowed
    else bad = unusable(r[i]) && r[i] != &p->top && r[i] != &p->bottom;
    if (bad) vsampleMarkFlags(p->decoded, VS_BAD_REF);
  }
}

void vc1_start_picture(vc1_context_t* c) {
  c->mb_width = (c->width + 15) / 16;
  c->mb_height = (c->height + 15) / 16;
  if (c->PTYPE == VC1_SKIPPED) {
    c->FCM = VC1_PROGRESSIVE;
    c->MVMODE = 0;
  }
  bool field = c->FCM == VC1_FIELD_INTERLACE;
  vc1_picture_t* p = c->current_picture;
  // A picture still waiting for its second field when something else comes
  // is ended with the field it has; so is one whose size changed since (an
  // entry point or sequence header between the fields): the field would not
  // fit its picture.
  bool resized = c->mb_width != c->pool_mb_width || c->mb_height != c->pool_mb_height;
  if (p && (!field || p->structure_mask == 3 || resized)) {
    vc1_end_incomplete(c);
    p = nullptr;
  }
  vc1_field_t* rec;
  if (p) {
    if (p->structure_mask == 1) {
      c->top_field = 0;
      rec = &p->bottom;
      rec->structure = 2;
    } else {
      c->top_field = 1;
      rec = &p->top;
      rec->structure = 1;
    }
    c->second_field = 1;
  } else {
    if (!vc1_size_fits(c)) {
      // No pools for a size the engine cannot decode: the picture is dropped.
      if (c->mb_width > VC1_MAX_MB_WIDTH)
        VC1_FAIL(c, GT, UnsupportedMedia, ">mb_width %d too large %d\n", c->mb_width, VC1_MAX_MB_WIDTH);
      c->drop_picture = 1;
      return;
    }
    p = vc1_alloc_picture(c);
    if (!p || !p->decoded) {
      c->drop_picture = 1;
      return;
    }
    if (field) {
      c->top_field = c->TFF ? 1 : 0;
      rec = c->TFF ? &p->top : &p->bottom;
      rec->structure = c->TFF ? 1 : 2;
    } else {
      c->top_field = 1;
      rec = &p->top;
      rec->structure = 3;
      p->bottom.owner = p;
    }
    p->id = c->next_picture_id++;
    p->decoded->pictureNumber = p->id;
    p->type = kTypeLetters[c->PTYPE <= 4 ? c->PTYPE : 0];
    p->byte_count = 0;
    c->second_field = 0;
  }
  c->current_picture = p;
  p->current_field = rec;
  p->structure_mask |= (uint32_t)rec->structure;
  rec->owner = p;
  rec->type = kTypeLetters[c->PTYPE <= 4 ? c->PTYPE : 0];
  rec->PTYPE = c->PTYPE;
  p->RANGEREDFRM = c->RANGEREDFRM;
  c->FRFD = 0;
  c->forward_reference = c->backward_reference = nullptr;
  for (vc1_field_t*& f : c->field_refs) f = nullptr;

  VideoSample_t* s = p->decoded;
  if (c->PTYPE == VC1_P || c->PTYPE == VC1_SKIPPED) {
    c->forward_reference = c->last_reference;
  } else if (c->PTYPE == VC1_B || c->PTYPE == VC1_BI) {
    c->forward_reference = c->previous_reference;
    c->backward_reference = c->last_reference;
  }
  auto bad = [](const vc1_picture_t* r) { return !r || !r->decoded || (vsampleFlags(r->decoded) & VS_NOT_RENDERED); };
  if (!field) {
    // A BI picture is intra coded: it needs no reference.
    if ((c->PTYPE == VC1_P || c->PTYPE == VC1_SKIPPED || c->PTYPE == VC1_B) && bad(c->forward_reference))
      vsampleMarkFlags(s, VS_BAD_REF);
    if (c->PTYPE == VC1_B && bad(c->backward_reference)) vsampleMarkFlags(s, VS_BAD_REF);
  } else {
    choose_field_refs(c, p);
  }
  vc1_start_picture_engine(c);
}

void vc1_reset_picture_layer(vc1_context_t* c) {
  vc1_finish_picture(c);
  for (vc1_bitplane_t* bp :
       {&c->ACPRED, &c->OVERFLAGS, &c->MVTYPEMB, &c->SKIPMB, &c->DIRECTMB, &c->FIELDTX, &c->FORWARDMB}) {
    bp->coded = 0;
    bp->INVERT = 0;
    bp->IMODE = 0;
    memset(bp->plane, 0, sizeof bp->plane);
  }
  c->slice_count = 0;
  c->SLICE_ADDR = 0;
  c->CONDOVER = 0;
  c->intensity_comp = 0;
  c->drop_picture = 0;
  c->mb_width = (c->width + 15) / 16;
  c->mb_height = (c->height + 15) / 16;
}

static void vc1_output(vc1_context_t* c, vc1_picture_t* p) {
  if (!p || !p->decoded) return;
  p->output_number = c->output_count++;
  VideoSample_t* shown = p->range_post && p->range ? p->range : p->decoded;
  shown->compressedSize = p->byte_count;
  if (!vcodecConfig.vcDecodeOrder) qvxhal_picture_done(shown);
}

void vc1_end_incomplete(vc1_context_t* c) {
  if (!c->current_picture) return;
  vc1_output_current(c);
  c->second_field = 0;
}

void vc1_output_current(vc1_context_t* c) {
  vc1_picture_t* p = c->current_picture;
  if (!p) return;
  close_missing_field(p);
  vc1_output(c, p);
  vc1_release_picture(c, p);
  c->current_picture = nullptr;
}

void vc1_finish_picture(vc1_context_t* c) {
  vc1_picture_t* p = c->current_picture;
  if (!p) return;
  VideoSample_t* s = p->decoded;
  vc1_field_t* f = p->current_field;
  int ptype = f ? f->PTYPE : c->PTYPE;
  bool decodeOrder = vcodecConfig.vcDecodeOrder != 0;
  if (ptype != VC1_SKIPPED) {
    if (c->resync) vsampleMarkFlags(s, VS_MPE_SKIPPED);
    if (c->job_pending && s->engine) qvxhal_submit_picture(s->engine);
    c->job_pending = 0;
  }
  p->byte_count += bs->byteCount;
  if (c->resync) vsampleMarkFlags(s, VS_MPE_SKIPPED);
  bool complete = p->structure_mask == 3;
  if (decodeOrder && complete) qvxhal_picture_done(s);
  updatePicCurrent(s);
  if (complete) {
    if (ptype == VC1_B || ptype == VC1_BI) {
      vc1_output_current(c);
    } else {
      vc1_output(c, c->delayed_picture);
      c->delayed_picture = p;
    }
  }
  if (ptype == VC1_I || ptype == VC1_P || ptype == VC1_SKIPPED) {
    if (f && f->structure == 3) {
      shift_refs(c->top_field_refs, &p->top);
      shift_refs(c->bottom_field_refs, &p->bottom);
    } else if (f) {
      shift_refs(f->structure == 1 ? c->top_field_refs : c->bottom_field_refs, f);
      c->second_field = !c->second_field;
    }
    if (complete) {
      vc1_release_picture(c, c->previous_reference);
      c->previous_reference = c->last_reference;
      c->last_reference = p;
    }
  }
  c->RANGEREDFRM = 0;
  c->intensity_comp = 0;
  if (complete) {
    c->current_picture = nullptr;
    c->second_field = 0;
    c->picture_count++;
    c->MVMODE = 0;
    c->dquant_active = c->PQDIFF = c->ABSPQ = c->DQUANTFRM = c->DQPROFILE = c->DQSBEDGE = c->DQDBEDGE = c->DQBILEVEL =
        0;
    c->FOURMVSWITCH = c->TWOMVBPTAB = c->HALFQP = 0;
    c->NUMREF = 0;
    c->FCM = VC1_PROGRESSIVE;
  }
}

void vc1_flush_pictures(vc1_context_t* c) {
  vc1_finish_picture(c);
  vc1_output(c, c->delayed_picture);
  vc1_output_current(c);
  vc1_release_picture(c, c->previous_reference);
  vc1_release_picture(c, c->last_reference);
  c->last_reference = c->previous_reference = c->current_picture = c->delayed_picture = nullptr;
  c->forward_reference = c->backward_reference = nullptr;
  for (vc1_field_t*& f : c->top_field_refs) f = nullptr;
  for (vc1_field_t*& f : c->bottom_field_refs) f = nullptr;
  for (vc1_field_t*& f : c->field_refs) f = nullptr;
  c->second_field = 0;
}

// ---- Decode loop

// Data remains in the sample: its last node is not reached, or has bytes,
// or a byte is still cached.
static bool data_remains(void) {
  return !(bs->flags & BB_PACKET_LAST) || bs->position < bs->length || bs->bitCount >= 8;
}

// Resumes at the start code the reader stopped at (if any): a new unit.
static void resume_pending(void) {
  uint32_t kind = bs->startCode[BS_PENDING_KIND];
  if (kind) {
    bs->cache = bs->startCode[BS_PENDING_CACHE];
    bs->bitCount = 24;
    bs->byteCount = 3;
  }
  bs->startCodeState = kind == 2 ? BS_SC_INSIDE : BS_SC_SEARCHING;
  bs->startCode[BS_PENDING_KIND] = 0;
  bs->byteLimit = 0;
}

// Drops bytes up to a start code prefix in the top of the cache.
static bool find_start_code(vc1_context_t* c) {
  bsByteAlign(bs);
  for (;;) {
    if (c->flush_request || bs->endOfStream || bs->discontinuity) return false;
    bsLoad(bs);
    if (bs->bitCount >= 24 && (bs->cache >> 8) == 0x000001) return true;
    if (bs->bitCount < 8) return false;
    bsSkipBits(bs, 8);
  }
}

// The sample (or the stream) opens with a start code prefix.
static bool opens_with_start_code(void) {
  if (bs->bitCount != 0 || bs->position + 3 > bs->length || !bs->data) return false;
  const uint8_t* d = bs->data + bs->position;
  return d[0] == 0 && d[1] == 0 && d[2] == 1;
}

static void advanced_units(vc1_context_t* c) {
  // A packetized sample starts afresh: a start code the last one stopped at
  // (it ended early, on an error or a flush) belongs to that sample.
  if (!c->streaming) bs->startCode[BS_PENDING_KIND] = 0;
  bs->unstuffing = BS_UNSTUFF_EPB;
  bs->byteCount = bs->bitCount > 0 ? (uint32_t)(bs->bitCount + 7) / 8 : 0;
  if (bs->startCode[BS_PENDING_KIND] && bs->byteLimit) {
    resume_pending();
  } else {
    bs->byteLimit = 0;
    bs->startCodeState = BS_SC_SEARCHING;
  }
  // An empty sample (a container's dropped frame) carries no picture.
  if (!c->streaming && (bs->flags & BB_PACKET) && bs->packetLength == 0) return;
  if (!c->streaming && !opens_with_start_code()) {
    // A packetized frame without a start code: its header comes first.
    bs->startCodeState = BS_SC_INSIDE;
    bs->history = 0xFFFFFFFFu;
    ADVANCED_FRAME_LAYER(c, 0);
  }
  while (!c->flush_request && data_remains() && !bs->endOfStream && !bs->discontinuity && !c->resync) {
    if (!c->streaming) resume_pending();
    if (find_start_code(c)) {
      bsSkipBits(bs, 24);
      vc1_annexe_bdu(c, bsGetBits(bs, 8));
    }
    if (c->streaming) resume_pending();
  }
  // A streaming reader keeps looking for start codes: an error skips to the next one.
  if (!c->streaming) bs->startCodeState = BS_SC_OFF;
}

static void vc1_handle_flush_forced(vc1_context_t* c, int force) { vc1_handle_flush(c, force); }

void vc1_decode(vc1_context_t* c) {
  c->streaming = vcodecConfig.streaming != 0;
  qvxhal_open(VCODEC_VC1);
  while (!bs->endOfStream) {
    if (c->wmv9_mode) {
      if (bs->flags & BB_PACKET) {
        bs->byteCount = bs->bitCount > 0 ? (uint32_t)(bs->bitCount + 7) / 8 : 0;
        bs->byteLimit = bs->packetLength;
        SIMPLE_MAIN_PICTURE(c, bs->packetLength);
      } else if (c->streaming) {
        // Simple and main profile pictures come only in samples: streamed
        // data cannot be decoded, and is read over instead of spun on.
        vc1_skip_to_end(c);
      }
    } else {
      advanced_units(c);
    }
    vc1_handle_flush(c, 0);
    if (!c->streaming) vcodecNextSample(c, vc1_handle_flush_forced, false);
  }
  vc1_flush_pictures(c);
  qvxhal_close();
}

const vcodec_t wmv9_codec = {
    .name = "wmv9",
    .description = "Microsoft Windows Media v9 (WMV3)",
    .type = VCODEC_WMV9,
    .contextSize = VC1_CONTEXT_BYTES,
    .open = wmv9_open,
    .flush = vc1_flush,
    .run = vc1_run,
    .close = vc1_close,
};

const vcodec_t vc1_codec = {
    .name = "vc1",
    .description = "SMPTE VC-1 Video Decoder",
    .type = VCODEC_VC1,
    .contextSize = VC1_CONTEXT_BYTES,
    .open = vc1_open,
    .flush = vc1_flush,
    .run = vc1_run,
    .close = vc1_close,
};
