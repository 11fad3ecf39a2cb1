// The engine's VC-1 tables: VLC tables and AC coding sets in the engine's
// own format, and where each firmware image expects them and the picture's
// parameters in its data image.
#pragma once

#include <cstdint>

#include "vcodec/brisolt/firmware.h"

// One engine table: a 12-byte header (204 for "constant") and the table.
struct vc1_vlc_patch_t {
  const char* name;
  const uint8_t* header;
  uint32_t headerBytes;
  const uint8_t* table;
  uint32_t tableBytes;
};

// An AC coding set. The first VC1_CODING_SET_COPIED bytes go into the data
// image as they are; the set's AC table follows through `ac`.
#define VC1_CODING_SET_COPIED 168
struct vc1_coding_set_t {
  char name[24];
  uint8_t params[144];  // run and level parameters (engine data)
  const vc1_vlc_patch_t* ac;
};

// Table families, each indexed by its header element.
enum vc1_family_t {
  VC1_DC_LUMA,         // TRANSDCTAB
  VC1_DC_CHROMA,       // TRANSDCTAB
  VC1_CBPCY_PROG,      // CBPTAB
  VC1_CBPCY_INTER,     // ICBPTAB
  VC1_MVDIFF,          // MVTAB
  VC1_ONE_MV,          // IMVTAB
  VC1_TWO_MV,          // IMVTAB
  VC1_MBMODE_ONE,      // MBMODETAB
  VC1_MBMODE_MIXED,    // MBMODETAB
  VC1_MBMODE_FRM_4MV,  // MBMODETAB
  VC1_MBMODE_FRM,      // MBMODETAB
  VC1_MVBP,            // 4MVBPTAB
  VC1_TWO_MVBP,        // 2MVBPTAB
  VC1_CONSTANT,
  VC1_FAMILIES
};

// The table of a family at an index (taken modulo the family's count).
const vc1_vlc_patch_t* vc1_table(vc1_family_t family, int index);
// The coding sets: intra (true) or inter, of the PQINDEX range, at index 0-2.
const vc1_coding_set_t* vc1_coding_set(bool intra, int PQINDEX, int index);

// Picture modes: the three coded modes by FCM, then the skip image.
enum vc1_mode_t { VC1_MODE_PROGRESSIVE, VC1_MODE_FRAME, VC1_MODE_FIELD, VC1_MODE_SKIP, VC1_MODES };

// Byte offsets of one coded mode's data image (0: the mode has no such item).
struct vc1_image_layout_t {
  const firmware_image_t* fw;
  uint32_t intraSet, interSet;
  // Planes: ACPRED, OVERFLAGS, MVTYPEMB, SKIPMB, DIRECTMB, FIELDTX, FORWARDMB.
  uint32_t plane[7], planeRaw[7];
  uint32_t planesPresent;
  uint32_t skipBits, bitCount, pictureCount, sliceCount, mbWidth, rows, mbs, sliceAddr, bottom;
  uint32_t anchorMode, anchorHalfPel, anchorBuffer;
  uint32_t refLuma[3], refChroma[3];
  uint32_t params;
  uint32_t bfractionScale;
};
extern const vc1_image_layout_t vc1_layouts[3];

// Shared table offsets (every coded mode).
#define VC1D_DC_LUMA 4
#define VC1D_DC_LUMA_HDR 6516
#define VC1D_DC_CHROMA 1156
#define VC1D_DC_CHROMA_HDR 6528
#define VC1D_INTRA_AC 2292
#define VC1D_INTRA_AC_HDR 6540
#define VC1D_INTER_AC 4420
#define VC1D_INTER_AC_HDR 6552
#define VC1D_CONSTANT 2292
#define VC1D_CONSTANT_HDR 6564
// Slots taken by the mode-dependent tables.
#define VC1D_SLOT_A 4372  // progressive MV table
#define VC1D_SLOT_B 3868  // progressive CBPCY, interlaced MV table
#define VC1D_SLOT_C 5716  // interlaced CBPCY
#define VC1D_SLOT_MBMODE 6332
#define VC1D_SLOT_MVBP 6212
#define VC1D_SLOT_TWO_MVBP 6444
#define VC1D_HDR_6768 6768
#define VC1D_HDR_6780 6780
#define VC1D_HDR_MBMODE 6804
#define VC1D_HDR_MVBP 6792
#define VC1D_HDR_TWO_MVBP 6816

// The skip image's words.
#define VC1D_SKIP_MB_WIDTH 6782
#define VC1D_SKIP_ROWS 6784
#define VC1D_SKIP_MBS 6786
#define VC1D_SKIP_LUMA 6800
#define VC1D_SKIP_CHROMA 6812

// The parameter block: 39 bytes in this order.
#define VC1_PARAMS_BYTES 39
