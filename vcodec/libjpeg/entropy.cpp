// Our entropy decoder and single-pass coefficient controller inside
// libjpeg, installed through its method pointers. The entropy decoder reads
// the scan's Huffman codes (T.81 F.2.2) and writes each block's DC
// difference and AC run/level symbols into OFIFO0; the coefficient
// controller writes one position mark per block into OFIFO1 instead of
// transforming, and produces no samples: the engine reconstructs them.
//
// libjpeg calls these routines and may long-jump out of them through its
// error manager: nothing here has a destructor.
#include "vcodec/libjpeg/libjpeg.h"

#include <cstring>

extern "C" {
#include <jpegint.h>
}
#include <jerror.h>

#include "common/log.h"

namespace libjpeg {

namespace {

// Bits of lookahead of a table's fast entries.
constexpr int kFastBits = 10;

// A Huffman table derived from libjpeg's JHUFF_TBL (T.81 C.2, F.2.2.3).
struct huffTable_t {
  int32_t maxcode[18];    // largest code of each length, -1 none
  int32_t valoffset[18];  // index of a length's first value minus its first code
  uint16_t look[256];     // codes of up to 8 bits: length << 8 | value; 0 longer
  uint8_t values[256];
  // For the next kFastBits of the window: the decoded value (bits 16-31,
  // signed) when the code and its magnitude bits both fit, the symbol (bits
  // 8-15), magnitude bits still to read (bits 4-7), bits the entry takes
  // (bits 0-3; 0 for a longer code, decoded bit by bit).
  uint32_t fast[1 << kFastBits];
};

struct entropy_t {
  jpeg_entropy_decoder pub;
  uint64_t bits;                  // bit window, most significant first
  int count;                      // valid bits in it
  int lastDc[MAX_COMPS_IN_SCAN];  // libjpeg's DC predictors
  unsigned restartsToGo;
  const huffTable_t* dc[MAX_COMPS_IN_SCAN];
  const huffTable_t* ac[MAX_COMPS_IN_SCAN];
  huffTable_t dcTables[NUM_HUFF_TBLS];
  huffTable_t acTables[NUM_HUFF_TBLS];
  uint8_t dcMade[NUM_HUFF_TBLS], acMade[NUM_HUFF_TBLS];
};

struct coef_t {
  jpeg_d_coef_controller pub;
  JDIMENSION mcuCtr;  // next MCU column of the row (survives a suspension)
  int vertOffset;     // MCU row within the iMCU row
  int rowsPerIMCU;
};

// The input controller's own start of input pass, wrapped by ours.
void (*originalStartInputPass)(j_decompress_ptr);
bool installed;
int32_t enginePred[MAX_COMPS_IN_SCAN];  // the DC the engine has summed up per component

// The value of s magnitude bits m (T.81 F.2.2.1 EXTEND); s is 1 to 15.
inline int extend(uint32_t m, int s) { return m < (1u << (s - 1)) ? (int)m - (1 << s) + 1 : (int)m; }

void make_fast(huffTable_t* t, const uint8_t* size, const uint32_t* code, int codes, bool isDc) {
  memset(t->fast, 0, sizeof t->fast);
  for (int i = 0; i < codes; i++) {
    const int l = size[i];
    if (l > kFastBits) continue;
    const uint8_t v = t->values[i];
    const int s = isDc ? v : v & 15;
    const uint32_t first = code[i] << (kFastBits - l);
    for (uint32_t k = 0; k < (1u << (kFastBits - l)); k++) {
      const uint32_t index = first + k;
      uint32_t entry = (uint32_t)v << 8;
      if (s == 0) {
        entry |= (uint32_t)l;
      } else if (l + s <= kFastBits) {
        const uint32_t m = (index >> (kFastBits - l - s)) & ((1u << s) - 1);
        entry |= (uint32_t)(l + s) | (uint32_t)(uint16_t)extend(m, s) << 16;
      } else {
        entry |= (uint32_t)l | (uint32_t)s << 4;
      }
      t->fast[index] = entry;
    }
  }
}

void make_table(j_decompress_ptr cinfo, bool isDc, int no, huffTable_t* t) {
  JHUFF_TBL* h = isDc ? cinfo->dc_huff_tbl_ptrs[no] : cinfo->ac_huff_tbl_ptrs[no];
  if (!h) ERREXIT1(cinfo, JERR_NO_HUFF_TABLE, no);
  uint8_t size[257];
  uint32_t code[257];
  int p = 0;
  for (int l = 1; l <= 16; l++) {
    int n = h->bits[l];
    if (n < 0 || p + n > 256) ERREXIT(cinfo, JERR_BAD_HUFF_TABLE);
    while (n--) size[p++] = (uint8_t)l;
  }
  size[p] = 0;
  const int codes = p;
  uint32_t c = 0;
  int si = codes ? size[0] : 0;
  for (p = 0; p < codes;) {
    while (p < codes && size[p] == si) code[p++] = c++;
    if (c > (1u << si)) ERREXIT(cinfo, JERR_BAD_HUFF_TABLE);  // codes overflow their length
    c <<= 1;
    si++;
  }
  memset(t->look, 0, sizeof t->look);
  p = 0;
  for (int l = 1; l <= 16; l++) {
    if (h->bits[l]) {
      t->valoffset[l] = p - (int32_t)code[p];
      p += h->bits[l];
      t->maxcode[l] = (int32_t)code[p - 1];
    } else {
      t->maxcode[l] = -1;
    }
  }
  t->maxcode[17] = 0x7FFFFFFF;
  for (int i = 0; i < codes; i++) {
    uint8_t v = h->huffval[i];
    if (isDc && v > 15) ERREXIT(cinfo, JERR_BAD_HUFF_TABLE);
    t->values[i] = v;
    if (size[i] <= 8) {
      uint32_t first = code[i] << (8 - size[i]);
      for (uint32_t k = 0; k < (1u << (8 - size[i])); k++) t->look[first + k] = (uint16_t)(size[i] << 8 | v);
    }
  }
  make_fast(t, size, code, codes, isDc);
}

// Fills the window to at least 57 bits, or up to a marker, which stays for
// libjpeg's marker reader (cinfo->unread_marker). False: the source suspended.
bool fill(j_decompress_ptr cinfo, entropy_t* e) {
  jpeg_source_mgr* src = cinfo->src;
  if (cinfo->unread_marker == 0) {
    // Plain data bytes straight from the buffer; an 0xFF or the buffer's
    // end is left to the loop below.
    const JOCTET* p = src->next_input_byte;
    const JOCTET* end = p + src->bytes_in_buffer;
    uint64_t bits = e->bits;
    int count = e->count;
    while (count <= 56 && p < end && *p != 0xFF) {
      bits |= (uint64_t)*p++ << (56 - count);
      count += 8;
    }
    src->bytes_in_buffer = (size_t)(end - p);
    src->next_input_byte = p;
    e->bits = bits;
    e->count = count;
  }
  while (e->count <= 56 && cinfo->unread_marker == 0) {
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
    int c = *src->next_input_byte++;
    src->bytes_in_buffer--;
    if (c == 0xFF) {
      do {  // fill bytes, then a stuffed zero or a marker
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
        c = *src->next_input_byte++;
        src->bytes_in_buffer--;
      } while (c == 0xFF);
      if (c != 0) {
        cinfo->unread_marker = c;
        break;
      }
      c = 0xFF;
    }
    e->bits |= (uint64_t)c << (56 - e->count);
    e->count += 8;
  }
  return true;
}

// Makes n bits (up to 16) available where the data has them. Past a marker
// the data reads as zeros: taking such bits gives libjpeg's warning once
// and marks the segment's data as insufficient.
inline bool need(j_decompress_ptr cinfo, entropy_t* e, int n) { return e->count >= n || fill(cinfo, e); }

inline uint32_t take(j_decompress_ptr cinfo, entropy_t* e, int n) {
  if (!n) return 0;
  uint32_t v = (uint32_t)(e->bits >> (64 - n));
  e->bits <<= n;
  if (n > e->count) {
    if (!e->pub.insufficient_data) {
      WARNMS(cinfo, JWRN_HIT_MARKER);
      e->pub.insufficient_data = TRUE;
    }
    e->count = 0;
  } else {
    e->count -= n;
  }
  return v;
}

// One Huffman-coded value; -1 when the source suspended.
inline int decode(j_decompress_ptr cinfo, entropy_t* e, const huffTable_t* t) {
  if (!need(cinfo, e, 16)) return -1;
  uint16_t look = t->look[e->bits >> 56];
  if (look) {
    take(cinfo, e, look >> 8);
    return look & 0xFF;
  }
  int l = 9;
  int32_t code = (int32_t)(e->bits >> (64 - 9));
  while (l <= 16 && code > t->maxcode[l]) {
    l++;
    code = (int32_t)(e->bits >> (64 - l));
  }
  if (l > 16) {
    WARNMS(cinfo, JWRN_HUFF_BAD_CODE);
    return 0;
  }
  take(cinfo, e, l);
  return t->values[(t->valoffset[l] + code) & 0xFF];
}

// The value of s magnitude bits; s is 0 to 15.
inline bool receive(j_decompress_ptr cinfo, entropy_t* e, int s, int* value) {
  if (!s) {
    *value = 0;
    return true;
  }
  if (!need(cinfo, e, s)) return false;
  *value = extend(take(cinfo, e, s), s);
  return true;
}

// One symbol and its value (0 without magnitude bits); false when the
// source suspended. With 31 bits in the window (the longest code and
// magnitude) a fast entry takes the symbol, mostly with its value; near a
// marker or the end of the data every bit goes through need and take.
inline bool symbol(j_decompress_ptr cinfo, entropy_t* e, const huffTable_t* t, int* rs, int* value) {
  if (e->count < 31) fill(cinfo, e);
  if (e->count >= 31) {
    const uint32_t entry = t->fast[e->bits >> (64 - kFastBits)];
    if (const int taken = entry & 15) {
      e->bits <<= taken;
      e->count -= taken;
      *rs = (int)(entry >> 8 & 0xFF);
      const int more = (int)(entry >> 4 & 15);
      if (!more) {
        *value = (int16_t)(entry >> 16);
        return true;
      }
      *value = extend((uint32_t)(e->bits >> (64 - more)), more);
      e->bits <<= more;
      e->count -= more;
      return true;
    }
  }
  const int r = decode(cinfo, e, t);
  if (r < 0) return false;
  *rs = r;
  return receive(cinfo, e, r & 15, value);
}

bool process_restart(j_decompress_ptr cinfo) {
  entropy_t* e = reinterpret_cast<entropy_t*>(cinfo->entropy);
  cinfo->marker->discarded_bytes += (unsigned)(e->count / 8);
  e->count = 0;
  e->bits = 0;
  if (!(*cinfo->marker->read_restart_marker)(cinfo)) return false;
  for (int ci = 0; ci < cinfo->comps_in_scan; ci++) e->lastDc[ci] = enginePred[ci] = 0;
  qvx2.restart = 1;
  e->restartsToGo = cinfo->restart_interval;
  if (cinfo->unread_marker == 0) e->pub.insufficient_data = FALSE;
  return true;
}

// Writes the DC difference that brings the engine's predictor of the
// component to libjpeg's DC of the block. The engine sums the differences
// of the blocks it receives; blocks outside the picture are not sent, so
// their differences are carried into the next block that is.
void write_dc(int ci, int dc) {
  if (qvx2.outside) return;
  int diff = dc - enginePred[ci];
  if (diff > 4095) diff = 4095;
  if (diff < -4096) diff = -4096;
  enginePred[ci] += diff;
  ofifo0_symbol(0, diff, 0);
}

boolean decode_mcu(j_decompress_ptr cinfo, JBLOCKROW*) {
  entropy_t* e = reinterpret_cast<entropy_t*>(cinfo->entropy);
  if (cinfo->restart_interval && e->restartsToGo == 0 && !process_restart(cinfo)) return FALSE;
  for (int n = 0; n < cinfo->blocks_in_MCU; n++) {
    const int ci = cinfo->MCU_membership[n];
    ofifo0_block_header((uint32_t)n);
    if (e->pub.insufficient_data) {
      // Nothing left of this segment: the block is all zero, as libjpeg's.
      write_dc(ci, 0);
      ofifo0_symbol(0, 0, 1);
      ofifo0_end_block();
      continue;
    }
    int rs, v;
    if (!symbol(cinfo, e, e->dc[ci], &rs, &v)) return FALSE;
    e->lastDc[ci] += v;
    write_dc(ci, e->lastDc[ci]);
    const huffTable_t* ac = e->ac[ci];
    for (int k = 1; k < 64; k++) {
      if (!symbol(cinfo, e, ac, &rs, &v)) return FALSE;
      int run = rs >> 4;
      if (rs & 15) {
        k += run;
        if (k > 63) {  // a run past the block's end (corrupt data): cut to the last coefficient
          run -= k - 63;
          k = 63;
        }
        ofifo0_symbol(run, v, k >= 63);
        if (k >= 63) ofifo0_end_block();
      } else if (run != 15) {  // end of block
        ofifo0_symbol(run, 0, 1);
        ofifo0_end_block();
        break;
      } else {  // sixteen zeros
        k += 15;
        if (k > 63) k = 63;
        ofifo0_symbol(15, 0, k >= 63);
        if (k >= 63) ofifo0_end_block();
      }
    }
  }
  if (cinfo->restart_interval) e->restartsToGo--;
  return TRUE;
}

// Decoders of scans the engine path does not take: the picture is marked
// unsupported and libjpeg is told to suspend, so jpeg_start_decompress or
// jpeg_read_scanlines returns and the picture ends.
boolean refuse(const char* what) {
  if (what) fputs(what, stderr);
  qvx2.unsupported = 1;
  return FALSE;
}
boolean decode_mcu_DC_first(j_decompress_ptr, JBLOCKROW*) { return refuse("DC progressive\n"); }
boolean decode_mcu_AC_first(j_decompress_ptr, JBLOCKROW*) { return refuse("AC progressive\n"); }
boolean decode_mcu_DC_refine(j_decompress_ptr, JBLOCKROW*) { return refuse("DC refine\n"); }
boolean decode_mcu_AC_refine(j_decompress_ptr, JBLOCKROW*) { return refuse("AC refine\n"); }
boolean decode_mcu_sub(j_decompress_ptr, JBLOCKROW*) { return refuse("found decode_mcu_sub() \n"); }
boolean decode_mcu_scans(j_decompress_ptr, JBLOCKROW*) { return refuse("several scans\n"); }
boolean decode_mcu_refused(j_decompress_ptr, JBLOCKROW*) { return refuse(nullptr); }

// The block kind of a scan component as the engine layouts order them.
uint8_t kind_of(const jpeg_component_info* comp) {
  return comp->component_index == 0 ? KIND_Y : comp->component_index == 1 ? KIND_CB : KIND_CR;
}

// The MCU must be what the chosen layout says: luma blocks across and down,
// a column of chromaDown blocks of each chroma component, in that order.
bool layout_matches(j_decompress_ptr cinfo) {
  const qvx2Layout_t& L = qvx2_yuv_format_table[qvx2.layout];
  int kinds = 0;
  while (kinds < 8 && L.kinds[kinds]) kinds++;
  if (cinfo->blocks_in_MCU != kinds) return false;
  for (int n = 0; n < kinds; n++)
    if (L.kinds[n] != kind_of(cinfo->cur_comp_info[cinfo->MCU_membership[n]])) return false;
  if (cinfo->comps_in_scan == 1) return true;  // one block per MCU
  for (int ci = 0; ci < cinfo->comps_in_scan; ci++) {
    const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
    const bool luma = comp->component_index == 0;
    if (comp->MCU_width != (luma ? L.lumaAcross : 1) || comp->MCU_height != (luma ? L.lumaDown : L.chromaDown))
      return false;
  }
  return true;
}

// Engine table i: scan component i's quantisation values in zigzag order.
// The engine takes 8-bit values: a larger one makes the picture unsupported.
void latch_engine_tables(j_decompress_ptr cinfo) {
  for (int i = 0; i < cinfo->comps_in_scan && i < 4; i++) {
    const JQUANT_TBL* q = cinfo->cur_comp_info[i]->quant_table;
    if (!q) continue;
    for (int k = 0; k < 64; k++) {
      unsigned v = q->quantval[jpeg_natural_order[k]];
      if (v > 255) {
        LOG_FAIL(GT, ">quantisation value %u above 255\n", v);
        do_assert(FileFailed);
        qvx2.unsupported = 1;
      }
      qvx2.tables[i][k] = (uint8_t)v;
    }
    qvx2.sendMask |= (uint8_t)(1 << i);
  }
}

void start_pass_huff_decoder(j_decompress_ptr cinfo) {
  entropy_t* e = reinterpret_cast<entropy_t*>(cinfo->entropy);
  if (!qvx2.refused) {
    qvx2_yuv_format(cinfo->blocks_in_MCU, cinfo->max_h_samp_factor, cinfo->max_v_samp_factor);
    if (!qvx2.refused && !layout_matches(cinfo)) {
      LOG_FAIL(EQ, ">MCU of %d blocks does not match layout %s\n", cinfo->blocks_in_MCU,
               qvx2_yuv_format_table[qvx2.layout].name);
      do_assert(BadColorSpace);
      qvx2.refused = 1;
    }
  }
  latch_engine_tables(cinfo);
  if (qvx2.refused || qvx2.unsupported) {
    e->pub.decode_mcu = decode_mcu_refused;
  } else if (cinfo->progressive_mode) {
    if (cinfo->Ss == 0) e->pub.decode_mcu = cinfo->Ah == 0 ? decode_mcu_DC_first : decode_mcu_DC_refine;
    else e->pub.decode_mcu = cinfo->Ah == 0 ? decode_mcu_AC_first : decode_mcu_AC_refine;
  } else if (cinfo->Ss != 0 || cinfo->Se != 63 || cinfo->arith_code) {
    e->pub.decode_mcu = decode_mcu_sub;
  } else if (cinfo->inputctl->has_multiple_scans) {
    // libjpeg's buffered path would call us without the block positions.
    e->pub.decode_mcu = decode_mcu_scans;
  } else {
    e->pub.decode_mcu = decode_mcu;
    for (int ci = 0; ci < cinfo->comps_in_scan; ci++) {
      const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
      int d = comp->dc_tbl_no, a = comp->ac_tbl_no;
      if (d < 0 || d >= NUM_HUFF_TBLS) ERREXIT1(cinfo, JERR_NO_HUFF_TABLE, d);
      if (a < 0 || a >= NUM_HUFF_TBLS) ERREXIT1(cinfo, JERR_NO_HUFF_TABLE, a);
      if (!e->dcMade[d]) make_table(cinfo, true, d, &e->dcTables[d]), e->dcMade[d] = 1;
      if (!e->acMade[a]) make_table(cinfo, false, a, &e->acTables[a]), e->acMade[a] = 1;
      e->dc[ci] = &e->dcTables[d];
      e->ac[ci] = &e->acTables[a];
    }
  }
  for (int ci = 0; ci < MAX_COMPS_IN_SCAN; ci++) e->lastDc[ci] = enginePred[ci] = 0;
  qvx2.restart = 1;
  e->count = 0;
  e->bits = 0;
  e->restartsToGo = cinfo->restart_interval;
  e->pub.insufficient_data = FALSE;
}

// ---- Coefficient controller (single pass)

void start_imcu_row(j_decompress_ptr cinfo) {
  coef_t* c = reinterpret_cast<coef_t*>(cinfo->coef);
  if (cinfo->comps_in_scan > 1) c->rowsPerIMCU = 1;
  else if (cinfo->input_iMCU_row < cinfo->total_iMCU_rows - 1) c->rowsPerIMCU = cinfo->cur_comp_info[0]->v_samp_factor;
  else c->rowsPerIMCU = cinfo->cur_comp_info[0]->last_row_height;
  c->mcuCtr = 0;
  c->vertOffset = 0;
}

void coef_start_input_pass(j_decompress_ptr cinfo) {
  cinfo->input_iMCU_row = 0;
  start_imcu_row(cinfo);
}

int coef_consume_data(j_decompress_ptr) { return JPEG_SUSPENDED; }

void coef_start_output_pass(j_decompress_ptr cinfo) { cinfo->output_iMCU_row = 0; }

int decompress_onepass(j_decompress_ptr cinfo, JSAMPIMAGE) {
  coef_t* c = reinterpret_cast<coef_t*>(cinfo->coef);
  const JDIMENSION lastCol = cinfo->MCUs_per_row - 1;
  const JDIMENSION lastRow = cinfo->total_iMCU_rows - 1;
  // The MCU row in the picture: the iMCU row, or for a one-component scan
  // the block row (an iMCU row may hold several).
  const uint32_t rowBase =
      cinfo->comps_in_scan > 1 ? cinfo->input_iMCU_row : cinfo->input_iMCU_row * cinfo->cur_comp_info[0]->v_samp_factor;
  for (int y = c->vertOffset; y < c->rowsPerIMCU; y++) {
    for (JDIMENSION col = c->mcuCtr; col <= lastCol; col++) {
      qvx2.component = 0;
      qvx2.mcuCol = col;
      qvx2.mcuRow = rowBase + (uint32_t)y;
      qvx2_block_position(0);
      if (!(*cinfo->entropy->decode_mcu)(cinfo, nullptr)) {
        c->vertOffset = y;
        c->mcuCtr = col;
        return JPEG_SUSPENDED;
      }
      int blkn = 0;
      for (int ci = 0; ci < cinfo->comps_in_scan; ci++) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        const int useful = col < lastCol ? comp->MCU_width : comp->last_col_width;
        for (int yi = 0; yi < comp->MCU_height; yi++) {
          if (cinfo->input_iMCU_row < lastRow || y + yi < comp->last_row_height) {
            for (int xi = 0; xi < useful; xi++) {
              qvx2.component = (uint32_t)ci;
              qvx2.mcuCol = col;
              qvx2.mcuRow = rowBase + (uint32_t)y;
              qvx2_block_position((uint32_t)(blkn + yi * comp->MCU_width + xi));
              if (!qvx2.outside) ofifo1_mark();
            }
          }
        }
        blkn += comp->MCU_blocks;
      }
    }
    c->mcuCtr = 0;
  }
  cinfo->output_iMCU_row++;
  if (++cinfo->input_iMCU_row < cinfo->total_iMCU_rows) {
    start_imcu_row(cinfo);
    return JPEG_ROW_COMPLETED;
  }
  (*cinfo->inputctl->finish_input_pass)(cinfo);
  return JPEG_SCAN_COMPLETED;
}

bool colour_supported(j_decompress_ptr cinfo) {
  return (cinfo->num_components == 3 && cinfo->jpeg_color_space == JCS_YCbCr) ||
         (cinfo->num_components == 1 && cinfo->jpeg_color_space == JCS_GRAYSCALE);
}

// The input controller's start of input pass: the first call (inside
// jpeg_start_decompress, after libjpeg has made its decoder objects) checks
// the picture size and puts our entropy decoder and, for one-scan pictures,
// our coefficient controller in place of libjpeg's. libjpeg's own routine
// then sets the scan up, latches the tables and starts our objects.
void start_input_pass_hook(j_decompress_ptr cinfo) {
  if (!installed) {
    installed = true;
    qvx2_init(cinfo->image_width, cinfo->image_height);
    if (!qvx2.refused && !colour_supported(cinfo)) {
      const J_COLOR_SPACE cs = cinfo->jpeg_color_space;
      const char* name = cs == JCS_RGB ? "RGB" : cs == JCS_CMYK ? "CMYK" : cs == JCS_YCCK ? "CMYK (YCCK)" : "other";
      LOG_REFUSE(EQ, ">%s JPEG (colour space %d, %d components) is not decoded: YCbCr and greyscale are\n", name,
                 (int)cs, cinfo->num_components);
      do_assert(BadColorSpace);
      qvx2.refused = 1;
    }
    // The engine path decodes Huffman-coded blocks only.
    if (!qvx2.refused && cinfo->arith_code) {
      LOG_REFUSE(EQ, ">arithmetic-coded JPEG is not decoded: Huffman-coded is\n");
      do_assert(FileFailed);
      qvx2.unsupported = 1;
    }
    auto* e = static_cast<entropy_t*>((*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE, sizeof(entropy_t)));
    memset(e, 0, sizeof *e);
    e->pub.start_pass = start_pass_huff_decoder;
    e->pub.decode_mcu = decode_mcu_refused;
    cinfo->entropy = &e->pub;
    if (!cinfo->inputctl->has_multiple_scans) {
      auto* c = static_cast<coef_t*>((*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE, sizeof(coef_t)));
      memset(c, 0, sizeof *c);
      c->pub.start_input_pass = coef_start_input_pass;
      c->pub.consume_data = coef_consume_data;
      c->pub.start_output_pass = coef_start_output_pass;
      c->pub.decompress_data = decompress_onepass;
      c->pub.coef_arrays = nullptr;
      cinfo->coef = &c->pub;
    }
  }
  (*originalStartInputPass)(cinfo);
}

}  // namespace

void qvx2_install_hook(j_decompress_ptr cinfo) {
  installed = false;
  originalStartInputPass = cinfo->inputctl->start_input_pass;
  cinfo->inputctl->start_input_pass = start_input_pass_hook;
}

void qvx2_reset_prediction(void) {
  for (int32_t& p : enginePred) p = 0;
}

}  // namespace libjpeg
