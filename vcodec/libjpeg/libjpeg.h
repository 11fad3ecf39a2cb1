// JPEG and MJPG on the engine (codec type 14, the filter build): libjpeg
// parses each picture and runs its decompression; our own entropy decoder
// and coefficient controller, installed through libjpeg's method pointers,
// turn every 8 x 8 block into engine input (OFIFO0: tables and coefficient
// symbols; OFIFO1: one position mark per block). The picture goes to the
// engine in strips of 128 rows, one MPE job and one picture each.
//
// Files: parse.cpp (record, run loop, libjpeg glue: error and source
// managers, strips and pictures), qvx2.cpp (bit writers, block headers,
// marks, PMM descriptor), qvx2_mpe.cpp (size check, layout choice, block
// positions), entropy.cpp (the replaced entropy decoder and coefficient
// controller and the hook that installs them).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "vcodec/vcodec.h"

extern const vcodec_t libjpeg_codec;

namespace libjpeg {

// Engine layouts (index into qvx2_yuv_format_table), then MCU shapes that
// are an engine layout with every vertical factor doubled (ffmpeg writes
// 4:2:2 as Y 2x2, Cb and Cr 1x2, and 4:4:4 as 1x2 throughout): the same
// planes, each MCU two of the layout's stacked.
enum {
  LAYOUT_420,
  LAYOUT_422,
  LAYOUT_444,
  LAYOUT_411,
  LAYOUT_422V,
  LAYOUT_400,
  LAYOUT_422_TALL,
  LAYOUT_444_TALL,
  LAYOUTS
};

// Block kinds.
inline constexpr uint8_t KIND_Y = 1, KIND_CB = 16, KIND_CR = 32;

struct qvx2Layout_t {
  const char* name;
  uint8_t lumaAcross;  // luma blocks across per MCU
  uint8_t lumaDown;    // luma blocks down per MCU
  uint8_t kinds[8];    // block kinds of the MCU in order, ended by 0
  uint8_t x[8], y[8];  // a block's place in its component's part of the MCU, in blocks
  uint8_t chromaDown;  // blocks down per MCU of each chroma component
  uint8_t engine;      // the engine layout the planes have (the colour format - 1)
};
extern const qvx2Layout_t qvx2_yuv_format_table[LAYOUTS];

// Widest picture: its macroblock column (9 bits in a mark) must fit.
inline constexpr uint32_t kMaxWidth = 8176;

// One bit writer over an engine buffer: fields are appended least
// significant bit first into 32-bit words; nothing is stored past `end`.
struct qvx2Writer_t {
  uint32_t bits;   // the word being filled
  uint32_t count;  // bits in it
  uint32_t* first;
  uint32_t* next;
  const char* name;
  uint32_t* end;  // one past the buffer
  int overflow;   // a word did not fit
};

// The writer state of the engine JPEG path: one decoder at a time.
struct qvx2State_t {
  qvx2Writer_t ofifo0;
  uint8_t tables[4][64];  // engine quantisation tables, zigzag order
  uint8_t sendMask;       // tables to send with the next block header
  uint8_t lastMask;       // restored into sendMask at every strip end
  uint8_t kind;           // of the current block
  int32_t blockEnded;     // a block's data was written since the last header
  qvx2Writer_t ofifo1;
  int32_t markPending;  // a mark was written in this strip
  uint32_t width, height;
  uint32_t widthBlocks, heightBlocks;
  uint8_t layout;
  uint32_t mbCol, mbRow;
  uint32_t blockCol, blockRow;
  uint32_t stripStart;       // first macroblock row of the strip (luma)
  uint32_t stripStartBlock;  // the same in the current block's own plane
  uint32_t component, mcuCol, mcuRow;
  uint32_t blockNumber;
  int32_t outside;
  int32_t restart;
  int32_t refused;      // the size or layout was refused: the picture ends
  int32_t unsupported;  // the picture cannot go to the engine (">image not supported")
};
extern qvx2State_t qvx2;

// ---- qvx2_mpe.cpp
// Stores the size; refuses (and sets `refused`) sizes the engine path cannot take.
void qvx2_init(uint32_t width, uint32_t height);
// Chooses the layout from the MCU's block count and largest horizontal factor.
void qvx2_yuv_format(int blocks, int hFactor, int vFactor);
// Kind, position and outside flag of block n of the current MCU.
void qvx2_block_position(uint32_t n);

// ---- qvx2.cpp
void qvx2_writer_start(qvx2Writer_t* w, uint8_t* buffer, uint32_t bytes);
// A word that does not fit: reported once, the writer stops.
void qvx2_store_past_end(qvx2Writer_t* w, uint32_t word);
// Appends a field of up to 32 bits: fields go into a 64-bit window and
// whole 32-bit words leave it.
inline void qvx2_put(qvx2Writer_t* w, uint32_t value, uint32_t bits) {
  uint64_t v = bits >= 32 ? value : value & ((1u << bits) - 1);
  uint64_t acc = w->bits | v << w->count;
  uint32_t count = w->count + bits;
  if (count >= 32) {
    if (w->next && w->next < w->end) *w->next++ = (uint32_t)acc;
    else qvx2_store_past_end(w, (uint32_t)acc);
    acc >>= 32;
    count -= 32;
  }
  w->bits = (uint32_t)acc;
  w->count = count;
}
uint32_t qvx2_words(const qvx2Writer_t* w);  // whole words stored
void ofifo0_block_header(uint32_t n);
void ofifo0_end_block(void);
void ofifo1_mark(void);
void ofifo0_flush(void);
void ofifo1_flush(void);
// Fills a strip's 16-byte PMM descriptor.
void libjpeg_setup_pmm(uint32_t* pmm, uint32_t ofifo1Pa, uint32_t ofifo0Pa, uint32_t macroblocks, uint32_t ofifo1Words,
                       uint32_t ofifo0Words);

// A symbol of 15 bits: run (bits 0-5), level as an 8-bit two's-complement
// value (bits 6-13), last (bit 14). Levels outside -127..126 are escaped:
// level field 0x7F, then the level in 13 bits (held to -4096..4095).
inline void ofifo0_symbol(int run, int level, int last) {
  if (qvx2.outside) return;
  qvx2Writer_t* w = &qvx2.ofifo0;
  uint32_t head = (uint32_t)(run & 0x3F) | (last ? 1u << 14 : 0);
  if (level >= -127 && level <= 126) {
    qvx2_put(w, head | ((uint32_t)level & 0xFF) << 6, 15);
  } else {
    if (level > 4095) level = 4095;
    if (level < -4096) level = -4096;
    qvx2_put(w, head | 0x7Fu << 6 | ((uint32_t)level & 0x1FFF) << 15, 28);
  }
}

// ---- entropy.cpp
// Set after jpeg_read_header: the input controller's start of input pass
// then runs qvx2_init and installs the replaced routines.
void qvx2_install_hook(j_decompress_ptr cinfo);
// A new strip: the engine starts its DC prediction from 0 again.
void qvx2_reset_prediction(void);

// ---- parse.cpp
// The codec context (52 bytes on the 32-bit platform; the picture pointer is
// native here).
struct libjpegContext_t {
  uint32_t width;
  uint32_t height;
  uint32_t mbAcross;
  uint32_t mbDown;
  uint32_t stripMode;
  uint32_t stripStart;   // first macroblock row of the current strip
  uint32_t stripRows;    // 8
  uint32_t pictureRows;  // macroblock rows of a strip picture
  uint32_t rowsDecoded;
  uint32_t poolMade;
  uint32_t lastStrip;
  uint32_t colorFormat;  // layout index + 1
  VideoSample_t* picture;
  // Beyond the specified record: the strip pool's layout (made again when
  // it changes) and a flush request for the run loop.
  uint32_t poolWidth, poolHeight, poolFormat;
  vcFlag<int> flushRequest;
};

}  // namespace libjpeg
