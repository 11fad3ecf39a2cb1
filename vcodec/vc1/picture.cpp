// Engine jobs: the values a picture derives after its header, its MPE job
// with the processor's range and intensity work, and the data transaction
// builder: the firmware of the picture's mode, its data image patched with
// tables, coding sets, bitplanes, parameters and reference addresses, and
// the rest of the data unit in the input FIFO.
#include <cstring>

#include "vcodec/dataimage.h"
#include "vcodec/ififo.h"
#include "vcodec/vc1/tables.h"
#include "vcodec/vc1/vc1.h"

// Carries a picture from its parsed header to the hardware in two stages that share the context c
// and the job hung on the decoded sample's engine. vc1_start_picture_engine completes the derived
// values and reserves the range and intensity copies, then either opens a job or, for a skipped
// picture, reuses the reference's planes. vc1_submit_data later fills the job's current
// transaction and is called again for later slices, each of which closes the transaction before
// it. It does nothing until vc1_start_job has raised job_pending. The derived values must be final
// before the parameter block is built, because the block copies them as they stand.
static bitstream_t* const bs = &vcodecBitstream;

// Code images by mode, in the order of the engine's code buffers.
static const firmware_image_t* const kImages[VC1_MODES] = {&vc1__PROGRESSIVE, &vc1__INTERLACE_FRAME,
                                                           &vc1__INTERLACE_FIELD, &vc1__SKIP};

// Indexed by mode, so the order must follow vc1_mode_t. The offsets depend on each other: skipBits
// lies two bytes past the last table header the mode patches (progressive 6780 + 12 + 2 = 6794,
// frame 6816 + 12 + 2 = 6830, field 6804 + 12 + 2 = 6818). The two coding sets and the parameter
// block are adjacent, 168 bytes apart: 6848, 7016, 7184.
const vc1_image_layout_t vc1_layouts[3] = {
    {.fw = &vc1__PROGRESSIVE,
     .intraSet = 6848,
     .interSet = 7016,
     .plane = {7234, 8138, 8590, 9042, 9494, 0, 0},
     .planeRaw = {7227, 7229, 7230, 7231, 7232, 0, 0},
     .planesPresent = 7226,
     .skipBits = 6794,
     .bitCount = 6796,
     .pictureCount = 6800,
     .sliceCount = 6804,
     .mbWidth = 6806,
     .rows = 6808,
     .mbs = 6810,
     .sliceAddr = 6812,
     .bottom = 6814,
     .anchorMode = 6815,
     .anchorHalfPel = 6816,
     .anchorBuffer = 6820,
     .refLuma = {6824, 6828, 6832},
     .refChroma = {6836, 6840, 6844},
     .params = 7184,
     .bfractionScale = 7224},
    {.fw = &vc1__INTERLACE_FRAME,
     .intraSet = 6884,
     .interSet = 7052,
     .plane = {7270, 8174, 0, 8626, 9078, 7722, 0},
     .planeRaw = {7263, 7265, 0, 7267, 7268, 7264, 0},
     .planesPresent = 7262,
     .skipBits = 6830,
     .bitCount = 6832,
     .pictureCount = 6836,
     .sliceCount = 6840,
     .mbWidth = 6842,
     .rows = 6844,
     .mbs = 6846,
     .sliceAddr = 6848,
     .bottom = 6850,
     .anchorMode = 6851,
     .anchorHalfPel = 6852,
     .anchorBuffer = 6856,
     .refLuma = {6860, 6864, 6868},
     .refChroma = {6872, 6876, 6880},
     .params = 7220,
     .bfractionScale = 7260},
    {.fw = &vc1__INTERLACE_FIELD,
     .intraSet = 6872,
     .interSet = 7040,
     .plane = {7258, 8162, 0, 0, 0, 7710, 8614},
     .planeRaw = {7251, 7253, 0, 0, 0, 7252, 7257},
     .planesPresent = 7250,
     .skipBits = 6818,
     .bitCount = 6820,
     .pictureCount = 6824,
     .sliceCount = 6828,
     .mbWidth = 6830,
     .rows = 6832,
     .mbs = 6834,
     .sliceAddr = 6836,
     .bottom = 6838,
     .anchorMode = 6839,
     .anchorHalfPel = 6840,
     .anchorBuffer = 6844,
     .refLuma = {6848, 6852, 6856},
     .refChroma = {6860, 6864, 6868},
     .params = 7208,
     .bfractionScale = 7248},
};

// ---- After the header

void vc1_intensity_sample(vc1_context_t* c, vc1_picture_t* ref) {
  if (!ref) return;
  // With a copy held and the same scale and shift, the lines below would store nothing new. A
  // changed pair keeps the sample and only replaces the values.
  if (ref->intensity_sample && ref->intensity && ref->LUMSCALE == c->LUMSCALE && ref->LUMSHIFT == c->LUMSHIFT) return;
  // None when a flush ended the wait: the job then goes without the copy.
  if (!ref->intensity_sample) ref->intensity_sample = vcodecTakeVideoSample(VC1_POOL_COPIES);
  // Set even when no sample was obtained. vc1_start_job sends the scale and shift on this flag
  // alone, while vc1_submit_data requests the copy only if the sample exists too.
  ref->intensity = 1;
  ref->LUMSCALE = c->LUMSCALE;
  ref->LUMSHIFT = c->LUMSHIFT;
}

// A missing reference, or one without a decoded sample, counts as equal, so callers may use the
// reference without a null test once this returns true.
static bool range_differs(const vc1_context_t* c, const vc1_picture_t* ref) {
  return ref && ref->decoded && ref->RANGEREDFRM != c->RANGEREDFRM;
}

void vc1_start_picture_engine(vc1_context_t* c) {
  vc1_picture_t* p = c->current_picture;
  bool converts = c->RANGEREDFRM || c->RANGE_MAPY_FLAG || c->RANGE_MAPUV_FLAG;
  bool fwd = range_differs(c, c->forward_reference), bwd = range_differs(c, c->backward_reference);
  // The picture's own conversion counts for the first field only, but a reference whose range
  // reduction differs must be converted for either field.
  c->range_convert = (!c->second_field && converts) || fwd || bwd;
  if (c->range_convert) {
    // Only a picture shown converted needs a copy of its own (a skipped one
    // shows its reference's planes).
    if (converts && c->PTYPE != VC1_SKIPPED) vc1_range_sample(p);
    if (fwd) vc1_range_sample(c->forward_reference);
    if (bwd) vc1_range_sample(c->backward_reference);
  }
  if (c->intensity_comp) vc1_intensity_sample(c, c->forward_reference);
  // PQDIFF 7 is the escape to an absolute quantizer. Otherwise the step is relative and starts at
  // one: PQUANT 10 with PQDIFF 2 gives 13.
  if (c->dquant_active == 1) c->ALTPQUANT = c->PQDIFF == 7 ? c->ABSPQ : c->PQUANT + c->PQDIFF + 1;
  if (c->wmv9_mode) {
    // RND carries over from picture to picture here, so this must run once per picture: I, P, P
    // gives 1, 0, 1. B and skipped pictures leave it alone, which keeps the alternation tied to
    // the P pictures.
    if (c->PTYPE == VC1_I || c->PTYPE == VC1_BI) c->RND = 1;
    else if (c->PTYPE == VC1_P) c->RND = 1 - c->RND;
  } else {
    c->RND = c->RNDCTRL;
  }
  if (c->PTYPE == VC1_P && !c->VSTRANSFORM) {
    // Without variable-size transforms the whole picture uses transform type 0. Setting both
    // values keeps older ones out of the parameter block.
    c->TTMBF = 1;
    c->TTFRM = 0;
  }
  if (c->PTYPE == VC1_B) {
    // 256 / denominator rounded to nearest, so the fraction becomes a multiple of 1/256: 2/3 gives
    // 85 * 2 = 170. Entry 0 is unused, because a denominator of 0, as left by a reserved BFRACTION
    // code, gives scale 0 through the range test.
    static const int kScale[9] = {0, 256, 128, 85, 64, 51, 43, 37, 32};
    int den = c->bfraction_den;
    c->bfraction_scale = den >= 1 && den <= 8 ? kScale[den] * c->bfraction_num : 0;
    if (!c->VSTRANSFORM) {
      c->TTMBF = 1;
      c->TTFRM = 0;
    }
    // Needs bfraction_scale from above. REFDIST 3 at fraction 1/2 gives (3 * 128) >> 8 = 1, the
    // forward distance rounded down.
    if (c->FCM == VC1_FIELD_INTERLACE) c->FRFD = (c->REFDIST * c->bfraction_scale) >> 8;
    if (c->FCM == VC1_FRAME_INTERLACE) c->MVMODE = VC1_MV_1MV;
  }
  if (!c->EXTENDED_MV) c->MVRANGE = 0;
  // Kept on the field because a later B picture reads them from its anchor in patch_params. They
  // are stored after the MVMODE override above, so the anchor shows the mode really used.
  p->current_field->FCM = c->FCM;
  p->current_field->MVMODE = c->MVMODE;
  vc1_drop_picture(c);
  if (c->PTYPE != VC1_SKIPPED) {
    vc1_start_job(c);
  } else {
    // It shows its reference as shown: a range-reduced one expanded. Those
    // planes are also what a later picture without range reduction predicts from.
    vc1_picture_t* ref = c->forward_reference;
    VideoSample_t* src = ref ? (ref->RANGEREDFRM && ref->range ? ref->range : ref->decoded) : nullptr;
    vcodecReusePicture(p->decoded, src);
  }
}

void vc1_start_job(vc1_context_t* c) {
  vc1_picture_t* p = c->current_picture;
  int structure = c->FCM == VC1_FIELD_INTERLACE ? (c->top_field ? QVX_TOP_FIELD : QVX_BOTTOM_FIELD) : QVX_FRAME;
  au2qvx_t* ctx = qvxhal_init_picture(p->decoded, structure);
  if (!ctx) return;
  // Raised only once an engine context exists. On the early return above it keeps its previous
  // value.
  c->job_pending = 1;
  au2mpe_t* job = ctx->job;
  uint32_t* w = job->req.w;
  // Width fills the low nine bits and height starts at bit 9, so a width above 511 would run into
  // the height. 120 by 68 macroblocks gives 120 + 68 * 512 = 34936.
  w[MPE_W_CODEC6] = (uint32_t)c->mb_width | (uint32_t)c->mb_height << 9;
  w[MPE_W_CODEC7] = ((uint32_t)c->PQUANT & 0x3F) << 8;
  w[MPE_W_CODEC8] = c->FCM == VC1_PROGRESSIVE ? 0x100u : 0x200u;
  uint32_t ctxWord = c->wmv9_mode ? 0x10u : 0x18u;
  if (c->FCM == VC1_FIELD_INTERLACE) ctxWord |= 0x180;
  if (c->FCM == VC1_FRAME_INTERLACE) ctxWord |= 0x100;
  if (c->PROFILE == 1) ctxWord |= 0x400;
  w[MPE_W_CONTEXT] = ctxWord;
  const vc1_picture_t* fwd = c->forward_reference;
  // Both stay zero unless the forward reference is marked for intensity compensation, which
  // vc1_start_picture_engine does before it opens the job.
  uint32_t scale = fwd && fwd->intensity ? fwd->LUMSCALE : 0, shift = fwd && fwd->intensity ? fwd->LUMSHIFT : 0;
  // Shift sits in bits 4 to 9 and scale in bits 10 to 15, each cut to six bits so neither can
  // spill into its neighbour. Scale 32 and shift 5 add 32768 + 80.
  uint32_t w10 = 8u | (c->OVERLAP != 0) | (c->LOOPFILTER ? 4u : 0u) | (scale & 0x3F) << 10 | (shift & 0x3F) << 4;
  if (c->PTYPE == VC1_I || c->PTYPE == VC1_BI) w10 |= (uint32_t)c->CONDOVER << 17;
  w[MPE_W_CODEC10] = w10;
  // The second field's job writes the copy as the first field's did (an
  // entry point between the fields changes nothing of the picture): the map
  // runs once both jobs are complete, in whichever of them ends last.
  if (!c->second_field) {
    p->range_post = 0;
    // Expansion and mapping both write to p->range, so without that sample neither is requested.
    // The map below is OR-ed in, since a picture can need both.
    if (p->range && c->RANGEREDFRM) p->range_post = MPE_POST_EXPAND;
    if (p->range && (c->RANGE_MAPY_FLAG || c->RANGE_MAPUV_FLAG)) {
      p->range_post |= MPE_POST_MAP;
      p->range_map[0] = c->RANGE_MAPY_FLAG;
      p->range_map[1] = c->RANGE_MAPY;
      p->range_map[2] = c->RANGE_MAPUV_FLAG;
      p->range_map[3] = c->RANGE_MAPUV;
    }
  }
  if (p->range_post) {
    job->flags |= p->range_post;
    job->postOutput = p->range;
    memcpy(job->rangeMap, p->range_map, sizeof job->rangeMap);
  }
  // The code images are copied only while the flag is clear. Each transaction then points at
  // qvxCodeBuffer[mode], so buffers, kImages and vc1_mode_t must keep one order.
  if (!qvxhal.qvxCodeLoaded) {
    for (int m = 0; m < VC1_MODES; m++) memcpy(qvxhal.qvxCodeBuffer[m].va, kImages[m]->code, kImages[m]->codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  if (c->drop_picture || c->flush_request) MPE_SKIP_SET(job);
}

// ---- The data transaction

// Copies a table and its header; OR-ing tables combine into what is there.
static void patch_table(uint8_t* d, uint32_t dataBytes, const vc1_vlc_patch_t* t, uint32_t at, uint32_t headerAt,
                        bool orInto) {
  // Header and table are bounds-checked separately. One that would run past the data image is left
  // out whole, never cut short.
  if (headerAt + t->headerBytes <= dataBytes) memcpy(d + headerAt, t->header, t->headerBytes);
  if (at + t->tableBytes > dataBytes) return;
  if (!orInto) {
    memcpy(d + at, t->table, t->tableBytes);
    return;
  }
  for (uint32_t i = 0; i < t->tableBytes; i++) d[at + i] |= t->table[i];
}

static uint8_t mvmode_code(int mvmode) {
  // Translates the readers' mode numbers into those of the parameter block: 1 becomes 3, 4 becomes
  // 2, 5 becomes 0. Anything outside 0 to 5 also gives 0.
  static const uint8_t kCode[6] = {0, 3, 4, 1, 2, 0};
  return mvmode >= 0 && mvmode <= 5 ? kCode[mvmode] : 0;
}

static void patch_tables(vc1_context_t* c, int mode, uint8_t* d, uint32_t n) {
  const vc1_image_layout_t& L = vc1_layouts[mode];
  bool intraPicture = c->PTYPE == VC1_I || c->PTYPE == VC1_BI;
  bool predicted = c->PTYPE == VC1_P || c->PTYPE == VC1_B;
  patch_table(d, n, vc1_table(VC1_DC_LUMA, c->TRANSDCTAB), VC1D_DC_LUMA, VC1D_DC_LUMA_HDR, false);
  patch_table(d, n, vc1_table(VC1_DC_CHROMA, c->TRANSDCTAB), VC1D_DC_CHROMA, VC1D_DC_CHROMA_HDR, false);
  const vc1_coding_set_t* intra = vc1_coding_set(true, c->PQINDEX, intraPicture ? c->TRANSACFRM2 : c->TRANSACFRM);
  const vc1_coding_set_t* inter = vc1_coding_set(false, c->PQINDEX, c->TRANSACFRM);
  // The 168 bytes are the 24-byte name and 144 bytes of parameters. The ac pointer after them
  // stays behind, as it means something only to the processor.
  memcpy(d + L.intraSet, intra, VC1_CODING_SET_COPIED);
  memcpy(d + L.interSet, inter, VC1_CODING_SET_COPIED);
  patch_table(d, n, intra->ac, VC1D_INTRA_AC, VC1D_INTRA_AC_HDR, false);
  patch_table(d, n, inter->ac, VC1D_INTER_AC, VC1D_INTER_AC_HDR, false);
  // The constant table shares offset 2292 with the intra AC table, so it has to be OR-ed in after
  // the plain copies. In the other order the AC copy would wipe out its bits.
  patch_table(d, n, vc1_table(VC1_CONSTANT, 0), VC1D_CONSTANT, VC1D_CONSTANT_HDR, true);
  // Slot B and the two shared headers change roles with the mode: progressive keeps CBPCY in slot
  // B with header 6768, while the interlaced modes put the motion vector table there and move
  // CBPCY to slot C with header 6780.
  if (mode == VC1_MODE_PROGRESSIVE) {
    patch_table(d, n, vc1_table(VC1_MVDIFF, c->MVTAB), VC1D_SLOT_A, VC1D_HDR_6780, true);
    patch_table(d, n, vc1_table(VC1_CBPCY_PROG, c->CBPTAB), VC1D_SLOT_B, VC1D_HDR_6768, true);
    return;
  }
  patch_table(d, n, vc1_table(VC1_CBPCY_INTER, c->CBPTAB), VC1D_SLOT_C, VC1D_HDR_6780, true);
  if (mode == VC1_MODE_FRAME) {
    // Intra pictures have no motion vectors, so the CBPCY table is the last one they need.
    if (!predicted) return;
    patch_table(d, n, vc1_table(VC1_ONE_MV, c->MVTAB), VC1D_SLOT_B, VC1D_HDR_6768, true);
    vc1_family_t mb = c->PTYPE == VC1_P && c->FOURMVSWITCH ? VC1_MBMODE_FRM_4MV : VC1_MBMODE_FRM;
    patch_table(d, n, vc1_table(mb, c->MBMODETAB), VC1D_SLOT_MBMODE, VC1D_HDR_MBMODE, true);
    patch_table(d, n, vc1_table(VC1_MVBP, c->FOURMVBPTAB), VC1D_SLOT_MVBP, VC1D_HDR_MVBP, true);
    patch_table(d, n, vc1_table(VC1_TWO_MVBP, c->TWOMVBPTAB), VC1D_SLOT_TWO_MVBP, VC1D_HDR_TWO_MVBP, true);
    return;
  }
  if (!predicted) return;
  // Only a field P picture with a single reference field uses the one-reference table. With NUMREF
  // 1, and in every B field, a vector must also select its field.
  vc1_family_t mv = c->PTYPE == VC1_P && c->NUMREF == 0 ? VC1_ONE_MV : VC1_TWO_MV;
  patch_table(d, n, vc1_table(mv, c->MVTAB), VC1D_SLOT_B, VC1D_HDR_6768, true);
  vc1_family_t mb = c->MVMODE == VC1_MV_MIXED ? VC1_MBMODE_MIXED : VC1_MBMODE_ONE;
  patch_table(d, n, vc1_table(mb, c->MBMODETAB), VC1D_SLOT_MBMODE, VC1D_HDR_MBMODE, true);
  patch_table(d, n, vc1_table(VC1_MVBP, c->FOURMVBPTAB), VC1D_SLOT_MVBP, VC1D_HDR_MVBP, true);
}

static void patch_bitplanes(vc1_context_t* c, int mode, uint8_t* d, int rows) {
  const vc1_image_layout_t& L = vc1_layouts[mode];
  // The order must match plane[] and planeRaw[] in the layout, as one index serves all three.
  const vc1_bitplane_t* planes[7] = {&c->ACPRED,   &c->OVERFLAGS, &c->MVTYPEMB, &c->SKIPMB,
                                     &c->DIRECTMB, &c->FIELDTX,   &c->FORWARDMB};
  for (int i = 0; i < 7; i++) {
    // Offset 0 means the mode has no such plane. Writing it anyway would overwrite the start of
    // the data image.
    if (!L.plane[i]) continue;
    const vc1_bitplane_t* bp = planes[i];
    if (bp->coded) {
      vc1_pack_bitplane(bp, rows * c->mb_width, d + L.plane[i]);
      d[L.planesPresent] = 1;
    }
    // Written for uncoded planes too. A raw plane has its bits in the macroblock layer, so the
    // engine needs this flag instead of packed data.
    d[L.planeRaw[i]] = bp->IMODE == VC1_RAW;
  }
}

static void patch_params(vc1_context_t* c, int mode, uint8_t* d, int rows) {
  const vc1_image_layout_t& L = vc1_layouts[mode];
  // The distance from bitCount up to the next multiple of eight: 13 gives 3, 16 gives 0. It is
  // taken before vc1_submit_data passes the same bitstream to copy_bits_to_ififo.
  imagePut16(d, L.skipBits, (uint32_t)(-bs->bitCount) & 7);
  imagePut32(d, L.pictureCount, c->picture_count);
  imagePut16(d, L.sliceCount, (uint32_t)c->slice_count);
  imagePut16(d, L.mbWidth, (uint32_t)c->mb_width);
  imagePut16(d, L.rows, (uint32_t)rows);
  imagePut16(d, L.mbs, (uint32_t)(rows * c->mb_width));
  // Rows of the second field continue from the first in SLICE_ADDR, while the engine counts within
  // one field: with 34 rows, address 40 becomes 6.
  imagePut16(d, L.sliceAddr, c->SLICE_ADDR >= rows ? c->SLICE_ADDR - rows : c->SLICE_ADDR);
  imagePut8(d, L.bottom, 1u - c->top_field);
  if (c->PTYPE == VC1_B) {
    // The anchor is the field or picture whose stored motion a B picture draws on. Frame-coded
    // pictures use the top field entry of the backward reference. Without an anchor, the image's
    // own values stay.
    const vc1_field_t* anchor = c->FCM == VC1_FIELD_INTERLACE ? c->field_refs[2]
                                : c->backward_reference       ? &c->backward_reference->top
                                                              : nullptr;
    if (anchor) {
      imagePut8(d, L.anchorMode, anchor->FCM == 1 ? 0 : anchor->FCM == 2 ? 2 : 3);
      imagePut8(d, L.anchorHalfPel, anchor->MVMODE == 3 || anchor->MVMODE == 5);
      const VideoSample_t* s = anchor->owner ? anchor->owner->decoded : nullptr;
      const au2qvx_t* e = s ? s->engine : nullptr;
      // An odd structure value selects neigh and an even one neighHalf. An anchor without an
      // engine context gives address 0.
      imagePut32(d, L.anchorBuffer, e ? ((anchor->structure & 1) ? e->neigh.pa : e->neighHalf.pa) : 0);
    }
    imagePut16(d, L.bfractionScale, (uint32_t)c->bfraction_scale);
  }
  // The position in this list is the format, so a new or moved entry shifts all that follow. FCM
  // goes in counted from zero, unlike in the context.
  const uint8_t block[VC1_PARAMS_BYTES] = {c->Reserved6,
                                           c->PROFILE,
                                           c->INTERLACE,
                                           c->FASTUVMC,
                                           c->DQUANT,
                                           (uint8_t)c->PTYPE,
                                           c->PQINDEX,
                                           (uint8_t)c->PQUANT,
                                           (uint8_t)c->nonuniform_quant,
                                           c->HALFQP,
                                           (uint8_t)c->MVRANGE,
                                           (uint8_t)c->TRANSACFRM,
                                           (uint8_t)c->TRANSACFRM2,
                                           c->TRANSDCTAB,
                                           (uint8_t)(c->FCM - 1),
                                           c->TFF,
                                           (uint8_t)c->RND,
                                           (uint8_t)c->CONDOVER,
                                           c->dquant_active,
                                           c->DQUANTFRM,
                                           c->DQPROFILE,
                                           c->DQSBEDGE,
                                           c->DQDBEDGE,
                                           c->DQBILEVEL,
                                           (uint8_t)c->ALTPQUANT,
                                           mvmode_code(c->MVMODE),
                                           c->MVTAB,
                                           c->CBPTAB,
                                           c->TTMBF,
                                           c->TTFRM,
                                           (uint8_t)c->DMVRANGE,
                                           c->FOURMVSWITCH,
                                           c->MBMODETAB,
                                           c->TWOMVBPTAB,
                                           c->FOURMVBPTAB,
                                           (uint8_t)c->REFDIST,
                                           (uint8_t)c->NUMREF,
                                           c->REFFIELD,
                                           (uint8_t)c->FRFD};
  memcpy(d + L.params, block, sizeof block);
}

// Input bits of the transaction: its bytes less the zero bytes that end the
// data and the four the engine reads ahead, at least 0.
static uint32_t data_bits(const au2bsa_t* t) {
  int64_t total = 0;
  // Limits the count to the size of the entry array before either loop indexes it.
  int n = t->entryCount < IFIFO_MAX_ENTRIES ? t->entryCount : IFIFO_MAX_ENTRIES;
  for (int i = 0; i < n; i++) total += t->entries[i].length;
  int64_t zeros = 0;
  for (int i = n - 1; i >= 0; i--) {
    const uint8_t* p = t->entries[i].va;
    int32_t len = t->entries[i].length;
    int32_t k = len;
    while (k > 0 && p && p[k - 1] == 0) k--;
    zeros += len - k;
    // Goes on to the previous entry only if this one was all zeros. Entries of 100 and 20 bytes,
    // the last ending in three zeros, give (120 - 3 - 4) * 8 = 904 bits.
    if (k > 0 || !p) break;
  }
  int64_t bits = (total - zeros - 4) * 8;
  return bits > 0 ? (uint32_t)bits : 0;
}

void vc1_submit_data(vc1_context_t* c, int) {
  vc1_picture_t* p = c->current_picture;
  VideoSample_t* s = p ? p->decoded : nullptr;
  au2qvx_t* ctx = s ? s->engine : nullptr;
  if (!ctx || !c->job_pending || !ctx->job || !ctx->job->bsa) return;
  au2mpe_t* job = ctx->job;
  // A later slice first closes the transaction the previous one filled, then takes a fresh one.
  // Without the pipeline the old one is submitted here and given back at once.
  if (c->slice_count != 0) {
    au2bsa_t* done = job->bsa;
    job->bsaCount++;
    qvxhal_bsa_prepare_transaction(done);
    if (vcodecConfig.qvxPipeline) {
      qvxhal_bsa_queue(done);
    } else {
      bsa_hw_submit(done);
      qvxhal_put_bsa_transaction(done);
    }
    job->bsa = qvxhal_get_bsa_transaction(job);
  }
  au2bsa_t* t = job->bsa;
  if (c->drop_picture || c->flush_request) {
    MPE_SKIP_SET(job);
    return;
  }
  // Tests for dimensions that do not fill whole macroblocks: 1080 & 15 is 8, so a picture 1080
  // lines high sets the flag.
  if (!c->wmv9_mode && ((c->width & 15) || (c->height & 15))) job->flags |= MPE_PAD_REFS;

  // References, in up to three positions.
  VideoSample_t* pos[3] = {nullptr, nullptr, nullptr};
  auto sample = [](const vc1_field_t* f) { return f && f->owner ? f->owner->decoded : nullptr; };
  vc1_picture_t* fwd = c->forward_reference;
  vc1_picture_t* bwd = c->backward_reference;
  // The position tells the engine which reference an address belongs to. A field P picture with
  // one reference uses field_refs[1] alone, placed first. A B field also gets its own picture
  // third, since its second field can predict from its first.
  if (c->FCM != VC1_FIELD_INTERLACE) {
    pos[0] = fwd ? fwd->decoded : nullptr;
    pos[1] = bwd ? bwd->decoded : nullptr;
  } else if (c->PTYPE == VC1_P) {
    if (c->NUMREF == 1) {
      pos[0] = sample(c->field_refs[0]);
      pos[1] = sample(c->field_refs[1]);
    } else {
      pos[0] = sample(c->field_refs[1]);
    }
  } else if (c->PTYPE == VC1_B) {
    pos[0] = fwd ? fwd->decoded : nullptr;
    pos[1] = bwd ? bwd->decoded : nullptr;
    pos[2] = s;
  }
  // Registered before the conversions below replace entries of pos, so the job's references are
  // the decoded samples and not their copies. The picture itself keeps its address in pos but is
  // not its own reference.
  for (VideoSample_t* r : pos)
    if (r && r != s) qvxhal_add_reference(ctx, r);

  bool fwdConverted = false;
  if (c->range_convert) {
    if (range_differs(c, fwd) && fwd->range) {
      // A reduced reference under a full-range picture is expanded. Without the expand flag the
      // conversion goes the other way.
      job->flags |= MPE_RANGE1 | (fwd->RANGEREDFRM ? MPE_RANGE1_EXPAND : 0);
      job->range1Src = fwd->decoded;
      job->range1Dst = fwd->range;
      pos[0] = fwd->range;
      fwdConverted = true;
    }
    if (range_differs(c, bwd) && bwd->range) {
      job->flags |= MPE_RANGE2 | (bwd->RANGEREDFRM ? MPE_RANGE2_EXPAND : 0);
      job->range2Src = bwd->decoded;
      job->range2Dst = bwd->range;
      pos[1] = bwd->range;
    }
  }
  // Comes after the range step because the copies chain: decoded to range, then range to
  // intensity_sample. Prediction must read the last copy made, so pos[0] is replaced again.
  if (fwd && fwd->intensity && fwd->intensity_sample) {
    job->flags |= MPE_INTENSITY;
    job->intensitySrc = fwdConverted ? fwd->range : fwd->decoded;
    job->intensityDst = fwd->intensity_sample;
    pos[0] = fwd->intensity_sample;
  }

  t->codeLength = 0;
  t->dataLength = 0;
  // With a bad reference no image is built and both lengths stay zero, though the input data is
  // still copied below.
  bool patched = !(vsampleFlags(s) & VS_BAD_REF);
  int rows = vc1_bitplane_rows(c);
  const vc1_image_layout_t* layout = nullptr;
  if (patched) {
    int mode = c->PTYPE == VC1_SKIPPED ? VC1_MODE_SKIP : c->FCM - 1;
    // An FCM of 0 would give index -1, so values outside the table fall back to progressive.
    if (mode < 0 || mode > VC1_MODE_SKIP) mode = VC1_MODE_PROGRESSIVE;
    const firmware_image_t* fw = kImages[mode];
    t->code = qvxhal.qvxCodeBuffer[mode];
    t->codeLength = (int32_t)fw->codeBytes;
    t->dataLength = (int32_t)fw->dataBytes;
    uint8_t* d = t->data.va;
    // Each transaction starts from a clean copy of the image. The OR-ed tables depend on this,
    // since bits left from an earlier picture would mix with the new ones.
    memcpy(d, fw->data, fw->dataBytes);
    if (mode == VC1_MODE_SKIP) {
      imagePut16(d, VC1D_SKIP_MB_WIDTH, (uint32_t)c->mb_width);
      imagePut16(d, VC1D_SKIP_ROWS, (uint32_t)rows);
      imagePut16(d, VC1D_SKIP_MBS, (uint32_t)(rows * c->mb_width));
      imagePut32(d, VC1D_SKIP_LUMA, pos[0] ? pos[0]->planes.yBasePhys : 0);
      imagePut32(d, VC1D_SKIP_CHROMA, pos[0] ? pos[0]->planes.uBasePhys : 0);
    } else {
      layout = &vc1_layouts[mode];
      patch_tables(c, mode, d, fw->dataBytes);
      patch_bitplanes(c, mode, d, rows);
      patch_params(c, mode, d, rows);
      for (int i = 0; i < 3; i++) {
        // Unused positions get address 0, which replaces whatever the image holds there.
        imagePut32(d, layout->refLuma[i], pos[i] ? pos[i]->planes.yBasePhys : 0);
        imagePut32(d, layout->refChroma[i], pos[i] ? pos[i]->planes.uBasePhys : 0);
      }
    }
  }
  copy_bits_to_ififo(t, bs);
  // Has to follow the copy, because data_bits measures the entries of the filled transaction. The
  // skip image has no such field, so layout is null for it.
  if (layout) imagePut32(t->data.va, layout->bitCount, data_bits(t));
  // Tested again because a flush may have been requested while the data was being copied.
  if (c->flush_request) MPE_SKIP_SET(job);
}
