// Headers: sequence layer, entry point, user data, the advanced frame,
// field and slice layers, the simple/main frame, and the picture headers of
// every profile and frame coding mode, each read into the context.
#include "vcodec/vc1/vc1.h"

static bitstream_t* const bs = &vcodecBitstream;

static inline uint8_t bits8(int n) { return (uint8_t)bsGetBits(bs, n); }

// ---- Sequence layer

void SEQUENCE_LAYER(vc1_context_t* c) {
  if (c->flush_request) return;
  c->PROFILE = bits8(2);
  c->LEVEL = bits8(3);
  c->COLORDIFF_FORMAT = bits8(2);
  c->FRMRTQ_POSTPROC = bits8(3);
  c->BITRTQ_POSTPROC = bits8(5);
  c->POSTPROCFLAG = bits8(1);
  c->MAX_CODED_WIDTH = (uint16_t)bsGetBits(bs, 12);
  c->MAX_CODED_HEIGHT = (uint16_t)bsGetBits(bs, 12);
  c->PULLDOWN = bits8(1);
  c->INTERLACE = bits8(1);
  c->TFCNTRFLAG = bits8(1);
  c->FINTERPFLAG = bits8(1);
  c->RESERVED = bits8(1);
  c->PSF = bits8(1);
  c->DISPLAY_EXT = bits8(1);
  if (c->DISPLAY_EXT) {
    c->DISP_HORIZ_SIZE = (uint16_t)bsGetBits(bs, 14);
    c->DISP_VERT_SIZE = (uint16_t)bsGetBits(bs, 14);
    c->ASPECT_RATIO_FLAG = bits8(1);
    if (c->ASPECT_RATIO_FLAG) {
      c->ASPECT_RATIO = bits8(4);
      if (c->ASPECT_RATIO == 15) {
        c->ASPECT_HORIZ_SIZE = bits8(8);
        c->ASPECT_VERT_SIZE = bits8(8);
      }
    }
    c->FRAMERATE_FLAG = bits8(1);
    if (c->FRAMERATE_FLAG) {
      c->FRAMERATEIND = bits8(1);
      if (c->FRAMERATEIND == 0) {
        c->FRAMERATENR = bits8(8);
        c->FRAMERATEDR = bits8(4);
      } else {
        c->FRAMERATEEXP = (uint16_t)bsGetBits(bs, 16);
      }
    }
    c->COLOR_FORMAT_FLAG = bits8(1);
    if (c->COLOR_FORMAT_FLAG) {
      c->COLOR_PRIM = bits8(8);
      c->TRANSFER_CHAR = bits8(8);
      c->MATRIX_COEF = bits8(8);
    }
  }
  c->HRD_PARAM_FLAG = bits8(1);
  if (c->HRD_PARAM_FLAG) HRD_PARAM(c);
  if (c->DISPLAY_EXT) {
    c->DISP_HORIZ_SIZE++;
    c->DISP_VERT_SIZE++;
  }
  c->width = 2 * (c->MAX_CODED_WIDTH + 1);
  c->height = 2 * (c->MAX_CODED_HEIGHT + 1);
}

void HRD_PARAM(vc1_context_t* c) {
  if (c->flush_request) return;
  c->HRD_NUM_LEAKY_BUCKETS = bits8(5);
  c->BIT_RATE_EXPONENT = bits8(4);
  c->BUFFER_SIZE_EXPONENT = bits8(4);
  for (int n = 1; n <= c->HRD_NUM_LEAKY_BUCKETS; n++) {
    c->HRD_RATE[n] = (uint16_t)bsGetBits(bs, 16);
    c->HRD_BUFFER[n] = (uint16_t)bsGetBits(bs, 16);
  }
}

// ---- Entry point and user data

// The pictures after an entry point are coded at its coded size, or at the
// sequence's maximum when it gives none (the pools follow at the next
// picture). A size beyond the maximum, or one before any sequence header,
// changes nothing.
static void apply_coded_size(vc1_context_t* c) {
  if (!c->MAX_CODED_WIDTH || !c->MAX_CODED_HEIGHT) return;
  bool own = c->CODED_SIZE_FLAG && c->CODED_WIDTH <= c->MAX_CODED_WIDTH && c->CODED_HEIGHT <= c->MAX_CODED_HEIGHT;
  c->width = 2 * ((own ? c->CODED_WIDTH : c->MAX_CODED_WIDTH) + 1);
  c->height = 2 * ((own ? c->CODED_HEIGHT : c->MAX_CODED_HEIGHT) + 1);
}

void ENTRYPOINT_LAYER(vc1_context_t* c) {
  if (c->flush_request) return;
  c->BROKEN_LINK = bits8(1);
  c->CLOSED_ENTRY = bits8(1);
  c->PANSCAN_FLAG = bits8(1);
  c->REFDIST_FLAG = bits8(1);
  c->LOOPFILTER = bits8(1);
  c->FASTUVMC = bits8(1);
  c->EXTENDED_MV = bits8(1);
  c->DQUANT = bits8(2);
  c->VSTRANSFORM = bits8(1);
  c->OVERLAP = bits8(1);
  c->QUANTIZER = bits8(2);
  if (c->HRD_PARAM_FLAG) HRD_FULLNESS(c);
  c->CODED_SIZE_FLAG = bits8(1);
  if (c->CODED_SIZE_FLAG) {
    c->CODED_WIDTH = (uint16_t)bsGetBits(bs, 12);
    c->CODED_HEIGHT = (uint16_t)bsGetBits(bs, 12);
  }
  // Without extended motion vectors there is no extended differential range.
  c->EXTENDED_DMV = c->EXTENDED_MV ? bits8(1) : 0;
  c->RANGE_MAPY_FLAG = bits8(1);
  if (c->RANGE_MAPY_FLAG) c->RANGE_MAPY = bits8(3);
  c->RANGE_MAPUV_FLAG = bits8(1);
  if (c->RANGE_MAPUV_FLAG) c->RANGE_MAPUV = bits8(3);
  apply_coded_size(c);
}

void HRD_FULLNESS(vc1_context_t* c) {
  if (c->flush_request) return;
  for (int n = 1; n <= c->HRD_NUM_LEAKY_BUCKETS; n++) c->HRD_FULLNESS[n] = bits8(8);
}

void User_data_parameters(vc1_context_t* c) {
  for (;;) {
    if (c->flush_request) return;
    bsLoad(bs);
    // The unit's data is used up (its end, or the next start code).
    if (bs->bitCount < 8) return;
    // The flushing byte: 0x80 and 23 zero bits (zeros past the unit's end).
    if ((bs->cache & 0xFFFFFFFEu) == 0x80000000u) return;
    bsSkipBits(bs, 8);
  }
}

// ---- Advanced frame, field and slice layers

// The picture header by FCM and PTYPE; a skipped picture has none.
static void picture_header(vc1_context_t* c) {
  static void (*const kHeaders[3][4])(vc1_context_t*) = {
      {I_AND_BI_ADV_PICTURE, P_ADV_PICTURE, B_ADV_PICTURE, I_AND_BI_ADV_PICTURE},
      {I_AND_BI_INTERLACED_FRAME_PICTURE, P_INTERLACED_FRAME_PICTURE, B_INTERLACED_FRAME_PICTURE,
       I_AND_BI_INTERLACED_FRAME_PICTURE},
      {I_AND_BI_INTERLACED_FIELDPIC, P_INTERLACED_FIELDPIC, B_INTERLACED_FIELDPIC, I_AND_BI_INTERLACED_FIELDPIC},
  };
  if (c->PTYPE < 0 || c->PTYPE > 3 || c->FCM < 1 || c->FCM > 3) return;
  kHeaders[c->FCM - 1][c->PTYPE](c);
}

void ADVANCED_FRAME_LAYER(vc1_context_t* c, int continue_picture) {
  if (c->flush_request) return;
  if (!continue_picture) {
    vc1_reset_picture_layer(c);
    // A first field whose second never came ends here.
    vc1_end_incomplete(c);
    c->FCM = VC1_PROGRESSIVE;
    c->TFF = 1;
  }
  if (c->INTERLACE) c->FCM = vc1_read_FCM();
  if (c->FCM == VC1_FIELD_INTERLACE) c->FPTYPE = vc1_read_FPTYPE(c);
  else c->PTYPE = vc1_read_PTYPE(c);
  if (c->TFCNTRFLAG && c->PTYPE != VC1_SKIPPED) c->TFCNTR = bits8(8);
  if (c->PULLDOWN) {
    if (!c->INTERLACE || c->PSF) {
      c->RPTFRM = bits8(2);
    } else {
      c->TFF = bits8(1);
      c->RFF = bits8(1);
    }
  }
  if (c->PANSCAN_FLAG) {
    c->PS_PRESENT = bits8(1);
    if (c->PS_PRESENT) {
      bool interlaced = c->INTERLACE && !c->PSF;
      c->pan_scan_window_count = interlaced ? (c->PULLDOWN ? c->RFF + 2 : 2) : (c->PULLDOWN ? c->RPTFRM + 1 : 1);
      for (int i = 0; i < c->pan_scan_window_count && i < 4; i++) {
        c->PS_HOFFSET[i] = bsGetBitsLong(bs, 18);
        c->PS_VOFFSET[i] = bsGetBitsLong(bs, 18);
        c->PS_WIDTH[i] = (uint16_t)bsGetBits(bs, 14);
        c->PS_HEIGHT[i] = (uint16_t)bsGetBits(bs, 14);
      }
    }
  }
  if (c->FCM == VC1_FIELD_INTERLACE) {
    c->RNDCTRL = bits8(1);
    c->UVSAMP = bits8(1);
    if (c->REFDIST_FLAG && c->FPTYPE <= 3) c->REFDIST = vc1_read_REFDIST(c);
    if (c->FPTYPE >= 4) c->BFRACTION = vc1_read_BFRACTION(c);
  }
  picture_header(c);
  // A header that failed its checks (a reserved code) starts no picture.
  if (c->resync) return;
  if (c->slice_count == 0) {
    vc1_start_picture(c);
    if (c->PTYPE != VC1_SKIPPED && !c->drop_picture && c->submit_data) c->submit_data(c, 0);
  }
  if (c->drop_picture || c->flush_request) vc1_skip_to_end(c);
}

void SLICE_ADV(vc1_context_t* c) {
  c->slice_count++;
  c->SLICE_ADDR = (uint16_t)bsGetBits(bs, 9);
  c->PIC_HEADER_FLAG = bits8(1);
  if (c->PIC_HEADER_FLAG) ADVANCED_FRAME_LAYER(c, 1);
  // A slice before any picture header, or inside a picture with no engine
  // work (skipped, or without a record), has nowhere to go.
  bool nowhere = !c->submit_data || !c->current_picture || !c->job_pending;
  if (!c->drop_picture && !nowhere && !c->resync) c->submit_data(c, 0);
  if (c->drop_picture || c->flush_request || nowhere) vc1_skip_to_end(c);
}

void vc1_field_layer(vc1_context_t* c) {
  if (c->flush_request) return;
  vc1_reset_picture_layer(c);
  // Only a picture waiting for its second field takes one.
  if (!c->current_picture || c->FCM != VC1_FIELD_INTERLACE) {
    vc1_skip_to_end(c);
    return;
  }
  c->PTYPE = c->second_field_PTYPE;
  picture_header(c);
  if (c->resync) return;
  vc1_start_picture(c);
  if (!c->drop_picture && c->submit_data) c->submit_data(c, 0);
  if (c->drop_picture || c->flush_request) vc1_skip_to_end(c);
}

// ---- Elements shared by the picture headers

// PQINDEX with its quantizer, HALFQP and PQUANTIZER. HALFQP is read for
// PQINDEX up to 8; the interlaced headers set it to 0 above (the others
// leave it as the end of the last frame left it, 0).
static void picture_quantizer(vc1_context_t* c, bool clearHalfqp) {
  c->PQINDEX = bits8(5);
  vc1_set_pquant(c);
  if (c->PQINDEX <= 8) c->HALFQP = bits8(1);
  else if (clearHalfqp) c->HALFQP = 0;
  if (c->QUANTIZER == 1) {
    c->PQUANTIZER = bits8(1);
    c->nonuniform_quant = c->PQUANTIZER == 0;
  }
}

// ACPRED to the end of an advanced I or BI header, whatever the frame coding.
static void intra_tail(vc1_context_t* c) {
  bitplane_coding_syntax(c, &c->ACPRED);
  if (c->OVERLAP && c->PQUANT <= 8) {
    c->CONDOVER = vc1_read_CONDOVER();
    if (c->CONDOVER == 2) bitplane_coding_syntax(c, &c->OVERFLAGS);
  }
  c->TRANSACFRM = vc1_read_TRANSACFRM();
  c->TRANSACFRM2 = vc1_read_TRANSACFRM();
  c->TRANSDCTAB = bits8(1);
  if (c->DQUANT) VOPDQUANT(c);
}

// ---- Progressive picture headers (advanced profile)

// RNDCTRL to POSTPROC, shared by the three progressive headers.
static void adv_head(vc1_context_t* c, bool isB) {
  c->RNDCTRL = bits8(1);
  if (c->INTERLACE) c->UVSAMP = bits8(1);
  if (c->FINTERPFLAG) bsGetBit(bs);  // INTERPFRM
  if (isB) c->BFRACTION = vc1_read_BFRACTION(c);
  picture_quantizer(c, false);
  if (c->POSTPROCFLAG) bsGetBits(bs, 2);  // POSTPROC
}

// TTMBF, TTFRM, TRANSACFRM, TRANSDCTAB: the tail of P and B headers.
static void transform_tail(vc1_context_t* c) {
  if (c->VSTRANSFORM) {
    c->TTMBF = bits8(1);
    if (c->TTMBF) c->TTFRM = bits8(2);
  }
  c->TRANSACFRM = vc1_read_TRANSACFRM();
  c->TRANSDCTAB = bits8(1);
}

// The P header after its quantizer elements (advanced and simple/main).
static void p_progressive_tail(vc1_context_t* c) {
  c->MVMODE = vc1_read_MVMODE(c);
  if (c->intensity_comp) {
    c->MVMODE = vc1_read_MVMODE2(c);
    c->LUMSCALE = bits8(6);
    c->LUMSHIFT = bits8(6);
  }
  if (c->MVMODE == VC1_MV_MIXED) bitplane_coding_syntax(c, &c->MVTYPEMB);
  bitplane_coding_syntax(c, &c->SKIPMB);
  c->MVTAB = bits8(2);
  c->CBPTAB = bits8(2);
  if (c->DQUANT) VOPDQUANT(c);
  transform_tail(c);
}

// The B header after its quantizer elements (advanced and main).
static void b_progressive_tail(vc1_context_t* c) {
  c->MVMODE = vc1_read_MVMODE(c);
  bitplane_coding_syntax(c, &c->DIRECTMB);
  bitplane_coding_syntax(c, &c->SKIPMB);
  c->MVTAB = bits8(2);
  c->CBPTAB = bits8(2);
  if (c->DQUANT) VOPDQUANT(c);
  transform_tail(c);
}

void I_AND_BI_ADV_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  adv_head(c, false);
  intra_tail(c);
  c->submit_data = vc1_submit_data;
}

void P_ADV_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  adv_head(c, false);
  if (c->EXTENDED_MV) c->MVRANGE = vc1_read_MVRANGE();
  p_progressive_tail(c);
  c->submit_data = vc1_submit_data;
}

void B_ADV_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  adv_head(c, true);
  if (c->EXTENDED_MV) c->MVRANGE = vc1_read_MVRANGE();
  b_progressive_tail(c);
  c->submit_data = vc1_submit_data;
}

// ---- Simple and main profile

void SIMPLE_MAIN_PICTURE(vc1_context_t* c, uint32_t frameSize) {
  if (c->flush_request) return;
  c->FCM = VC1_PROGRESSIVE;
  c->TFF = 1;
  vc1_reset_picture_layer(c);
  if (frameSize < 2) {
    c->PTYPE = VC1_SKIPPED;
  } else {
    if (c->FINTERPFLAG) bsGetBit(bs);  // INTERPFRM
    bsGetBits(bs, 2);                  // FRMCNT
    if (c->RANGERED) c->RANGEREDFRM = bits8(1);
    c->PTYPE = vc1_read_PTYPE(c);
    if (c->PTYPE == VC1_B) c->BFRACTION = vc1_read_BFRACTION(c);
  }
  switch (c->PTYPE) {
    case VC1_I:
    case VC1_BI: I_SIMPLE_MAIN_PICTURE(c); break;
    case VC1_P: P_SIMPLE_MAIN_PICTURE(c); break;
    case VC1_B: B_MAIN_PICTURE(c); break;
  }
  if (c->resync) return;
  vc1_start_picture(c);
  if (c->PTYPE != VC1_SKIPPED && !c->drop_picture && c->submit_data) c->submit_data(c, 0);
  if (c->drop_picture || c->flush_request) vc1_skip_to_end(c);
}

// BF to RESPIC, shared by the three simple/main headers.
static void main_head(vc1_context_t* c) {
  if (c->PTYPE == VC1_I || c->PTYPE == VC1_BI) bsGetBits(bs, 7);  // BF
  picture_quantizer(c, false);
  if (c->EXTENDED_MV) c->MVRANGE = vc1_read_MVRANGE();
  if (c->MULTIRES && (c->PTYPE == VC1_I || c->PTYPE == VC1_P)) bsGetBits(bs, 2);  // RESPIC
}

void I_SIMPLE_MAIN_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  main_head(c);
  c->TRANSACFRM = vc1_read_TRANSACFRM();
  c->TRANSACFRM2 = vc1_read_TRANSACFRM();
  c->TRANSDCTAB = bits8(1);
  c->submit_data = vc1_submit_data;
}

void P_SIMPLE_MAIN_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  main_head(c);
  p_progressive_tail(c);
  c->submit_data = vc1_submit_data;
}

void B_MAIN_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  main_head(c);
  b_progressive_tail(c);
  c->submit_data = vc1_submit_data;
}

// ---- Interlaced field headers

// PQINDEX to POSTPROC, shared by the field and frame headers.
static void interlaced_quant(vc1_context_t* c) {
  picture_quantizer(c, true);
  if (c->POSTPROCFLAG) bsGetBits(bs, 2);  // POSTPROC
}

static void mv_ranges(vc1_context_t* c) {
  if (c->EXTENDED_MV) c->MVRANGE = vc1_read_MVRANGE();
  c->DMVRANGE = c->EXTENDED_DMV ? vc1_read_DMVRANGE() : 0;
}

void I_AND_BI_INTERLACED_FIELDPIC(vc1_context_t* c) {
  if (c->flush_request) return;
  interlaced_quant(c);
  intra_tail(c);
  c->submit_data = vc1_submit_data;
}

void P_INTERLACED_FIELDPIC(vc1_context_t* c) {
  if (c->flush_request) return;
  interlaced_quant(c);
  c->NUMREF = (int32_t)bsGetBit(bs);
  if (!c->NUMREF) c->REFFIELD = bits8(1);
  mv_ranges(c);
  c->MVMODE = vc1_read_MVMODE(c);
  if (c->intensity_comp) {
    c->MVMODE = vc1_read_MVMODE2(c);
    int both = vc1_read_INTCOMPFIELD() == 1;
    c->LUMSCALE = bits8(6);
    c->LUMSHIFT = bits8(6);
    if (both) bsGetBits(bs, 12);  // LUMSCALE2, LUMSHIFT2
  }
  c->MBMODETAB = (uint8_t)vc1_read_MBMODETAB(c);
  c->MVTAB = (uint8_t)vc1_read_IMVTAB(c);
  c->CBPTAB = bits8(3);
  if (c->MVMODE == VC1_MV_MIXED) c->FOURMVBPTAB = bits8(2);
  if (c->DQUANT) VOPDQUANT(c);
  transform_tail(c);
  c->submit_data = vc1_submit_data;
}

void B_INTERLACED_FIELDPIC(vc1_context_t* c) {
  if (c->flush_request) return;
  interlaced_quant(c);
  mv_ranges(c);
  c->MVMODE = vc1_read_MVMODE(c);
  bitplane_coding_syntax(c, &c->FORWARDMB);
  c->MBMODETAB = (uint8_t)vc1_read_MBMODETAB(c);
  c->MVTAB = (uint8_t)vc1_read_IMVTAB(c);
  c->CBPTAB = bits8(3);
  if (c->MVMODE == VC1_MV_MIXED) c->FOURMVBPTAB = bits8(2);
  if (c->DQUANT) VOPDQUANT(c);
  transform_tail(c);
  c->submit_data = vc1_submit_data;
}

// ---- Interlaced frame headers

static void frame_head(vc1_context_t* c) {
  c->RNDCTRL = bits8(1);
  c->UVSAMP = bits8(1);
  interlaced_quant(c);
}

void I_AND_BI_INTERLACED_FRAME_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  frame_head(c);
  bitplane_coding_syntax(c, &c->FIELDTX);
  intra_tail(c);
  c->submit_data = vc1_submit_data;
}

void P_INTERLACED_FRAME_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  frame_head(c);
  mv_ranges(c);
  c->FOURMVSWITCH = (uint8_t)vc1_read_4MVSWITCH(c);
  // INTCOMP: the forward reference is intensity-compensated, as in the
  // other P pictures.
  if (bsGetBit(bs)) {
    c->intensity_comp = 1;
    c->LUMSCALE = bits8(6);
    c->LUMSHIFT = bits8(6);
  }
  bitplane_coding_syntax(c, &c->SKIPMB);
  c->MBMODETAB = (uint8_t)vc1_read_MBMODETAB(c);
  c->MVTAB = (uint8_t)vc1_read_IMVTAB(c);
  c->CBPTAB = bits8(3);
  c->TWOMVBPTAB = bits8(2);
  if (c->FOURMVSWITCH) c->FOURMVBPTAB = bits8(2);
  if (c->DQUANT) VOPDQUANT(c);
  transform_tail(c);
  c->submit_data = vc1_submit_data;
}

void B_INTERLACED_FRAME_PICTURE(vc1_context_t* c) {
  if (c->flush_request) return;
  frame_head(c);
  c->BFRACTION = vc1_read_BFRACTION(c);
  mv_ranges(c);
  bsGetBit(bs);  // INTCOMP: no luminance parameters follow in a B picture
  bitplane_coding_syntax(c, &c->DIRECTMB);
  bitplane_coding_syntax(c, &c->SKIPMB);
  c->MBMODETAB = (uint8_t)vc1_read_MBMODETAB(c);
  c->MVTAB = (uint8_t)vc1_read_IMVTAB(c);
  c->CBPTAB = bits8(3);
  c->TWOMVBPTAB = bits8(2);
  c->FOURMVBPTAB = bits8(2);
  if (c->DQUANT) VOPDQUANT(c);
  transform_tail(c);
  c->submit_data = vc1_submit_data;
}
