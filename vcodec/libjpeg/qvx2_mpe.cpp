// The engine side of the JPEG path: the picture-size check, the choice of
// the engine layout for the scan's MCU, and where each block of an MCU lies
// in the engine's 16 x 16 macroblocks.
#include "vcodec/libjpeg/libjpeg.h"

#include <cstring>

#include "common/log.h"
#include "common/log_refusal.h"

namespace libjpeg {

qvx2State_t qvx2;

const qvx2Layout_t qvx2_yuv_format_table[LAYOUTS] = {
    {.name = "420",
     .lumaAcross = 2,
     .lumaDown = 2,
     .kinds = {1, 1, 1, 1, 16, 32},
     .x = {0, 1, 0, 1},
     .y = {0, 0, 1, 1},
     .chromaDown = 1,
     .engine = LAYOUT_420},
    {.name = "422",
     .lumaAcross = 2,
     .lumaDown = 1,
     .kinds = {1, 1, 16, 32},
     .x = {0, 1},
     .y = {},
     .chromaDown = 1,
     .engine = LAYOUT_422},
    {.name = "444",
     .lumaAcross = 1,
     .lumaDown = 1,
     .kinds = {1, 16, 32},
     .x = {},
     .y = {},
     .chromaDown = 1,
     .engine = LAYOUT_444},
    {.name = "411",
     .lumaAcross = 4,
     .lumaDown = 1,
     .kinds = {1, 1, 1, 1, 16, 32},
     .x = {0, 1, 2, 3},
     .y = {},
     .chromaDown = 1,
     .engine = LAYOUT_411},
    {.name = "422V",
     .lumaAcross = 1,
     .lumaDown = 2,
     .kinds = {1, 1, 16, 32},
     .x = {},
     .y = {0, 1},
     .chromaDown = 1,
     .engine = LAYOUT_422V},
    {.name = "400",
     .lumaAcross = 1,
     .lumaDown = 1,
     .kinds = {1},
     .x = {},
     .y = {},
     .chromaDown = 1,
     .engine = LAYOUT_400},
    {.name = "422 (Y 2x2, chroma 1x2)",
     .lumaAcross = 2,
     .lumaDown = 2,
     .kinds = {1, 1, 1, 1, 16, 16, 32, 32},
     .x = {0, 1, 0, 1, 0, 0, 0, 0},
     .y = {0, 0, 1, 1, 0, 1, 0, 1},
     .chromaDown = 2,
     .engine = LAYOUT_422},
    {.name = "444 (1x2)",
     .lumaAcross = 1,
     .lumaDown = 2,
     .kinds = {1, 1, 16, 16, 32, 32},
     .x = {},
     .y = {0, 1, 0, 1, 0, 1},
     .chromaDown = 2,
     .engine = LAYOUT_444},
};

void qvx2_init(uint32_t width, uint32_t height) {
  qvx2.width = width;
  qvx2.height = height;
  // A mark holds the macroblock column in 9 bits: 511 x 16 + 15 = 8191
  // pixels would need column 511 of a width of 8176 + 16; wider pictures
  // (and 8192, which the check below names) are refused.
  if (width > kMaxWidth) {
    LOG_FAIL(GE, ">JPEG width too large: %d\n", (int)width);
    log_message(3, LOG_MISC, 1, ">max is %d\n", (int)kMaxWidth);
    log_refusal_sentence("JPEG width too large: %d, max is %d", (int)width, (int)kMaxWidth);
    do_assert(WidthTooLarge);
    qvx2.refused = 1;
    return;
  }
  if (height >= 8192) {
    LOG_FAIL(GE, ">JPEG height too large: %d\n", (int)height);
    log_message(3, LOG_MISC, 1, ">max is 8191\n");
    log_refusal_sentence("JPEG height too large: %d, max is 8191", (int)height);
    do_assert(HeightTooLarge);
    qvx2.refused = 1;
    return;
  }
  qvx2.widthBlocks = (width + 7) / 8;
  qvx2.heightBlocks = (height + 7) / 8;
  memset(&qvx2.ofifo0, 0, sizeof qvx2.ofifo0);
  memset(&qvx2.ofifo1, 0, sizeof qvx2.ofifo1);
  qvx2.ofifo0.name = "OFIFO0";
  qvx2.ofifo1.name = "OFIFO1";
}

void qvx2_yuv_format(int blocks, int hFactor, int vFactor) {
  int layout;
  switch (blocks) {
    case 1: layout = LAYOUT_400; break;
    case 3: layout = LAYOUT_444; break;
    case 4: layout = hFactor == 2 ? LAYOUT_422 : LAYOUT_422V; break;
    case 6:
      if (hFactor == 2) {
        layout = LAYOUT_420;
      } else if (hFactor == 4) {
        layout = LAYOUT_411;
      } else if (hFactor == 1 && vFactor == 2) {
        layout = LAYOUT_444_TALL;
      } else {
        LOG_FAIL(EQ, ">h_samp_factor: %d\n", hFactor);
        do_assert(BadColorSpace);
        qvx2.refused = 1;
        return;
      }
      break;
    case 8:
      if (hFactor == 2 && vFactor == 2) {
        layout = LAYOUT_422_TALL;
        break;
      }
      [[fallthrough]];
    default:
      LOG_FAIL(EQ, ">Can't handle %d blocks in MCU\n", blocks);
      do_assert(BadColorSpace);
      qvx2.refused = 1;
      return;
  }
  qvx2.layout = (uint8_t)layout;
}

// The block's column and row in its own plane: an MCU holds lumaAcross x
// lumaDown luma blocks and one column of chromaDown blocks of each chroma
// plane (a one-component scan: one block, its MCU position is the block's).
// Macroblocks hold 2 x 2 blocks of each plane.
void qvx2_block_position(uint32_t n) {
  const qvx2Layout_t& L = qvx2_yuv_format_table[qvx2.layout];
  qvx2.blockNumber = n;
  qvx2.kind = n < 8 ? L.kinds[n] : 0;
  uint32_t x = qvx2.mcuCol, y = qvx2.mcuRow;
  if (qvx2.kind == KIND_Y) {
    x = x * L.lumaAcross + L.x[n];
    y = y * L.lumaDown + L.y[n];
    qvx2.stripStartBlock = qvx2.stripStart;
  } else {
    y = y * L.chromaDown + L.y[n];
    // A chroma plane has chromaDown / lumaDown of the luma rows: its strip
    // starts at that fraction of the luma strip's first macroblock row.
    qvx2.stripStartBlock = qvx2.stripStart * L.chromaDown / L.lumaDown;
  }
  qvx2.mbCol = x / 2;
  qvx2.blockCol = x % 2;
  qvx2.mbRow = y / 2;
  qvx2.blockRow = y % 2;
  qvx2.outside = x >= qvx2.widthBlocks || y >= qvx2.heightBlocks;
}

}  // namespace libjpeg
