// The engine requests as the drivers read them: one bsaRequest_t per BSA
// submit, one mpeRequest_t per MPE submit, the IFIFO descriptor list a BSA
// request points at, and one iteRequest_t per ITE submit. The library writes
// them, the drivers read them: this header is their one shared definition. Every word is 32-bit little-endian; the
// sizes are part of the driver interface and never change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ioctl.h"

// Word 0 of each request; the low 16 bits are the request's size in bytes.
#define BSA_REQUEST_MAGIC 0x03210090u
#define MPE_REQUEST_MAGIC 0x04050050u

// Word numbers of bsaRequest_t. 0..25 are written by the library before the
// submit, 26..33 are the driver's results, 34/35 are engine tick stamps.
enum bsaWord {
  BSA_W_MAGIC = 0,        // BSA_REQUEST_MAGIC
  BSA_W_ZERO = 1,         // 0
  BSA_W_MODE = 2,         // 0x04000000; 0 for the jpeg codec
  BSA_W_3 = 3,            // 0x8000
  BSA_W_4 = 4,            // 130
  BSA_W_MAILBOX1_IN = 5,  // 0xDEADBEEF: initial firmware mailboxes 1..3
  BSA_W_MAILBOX2_IN = 6,
  BSA_W_MAILBOX3_IN = 7,
  BSA_W_LOADER = 8,       // loader control word, 16
  BSA_W_CODE_ADDR = 9,    // physical address of the code image
  BSA_W_CODE_LEN = 10,    // bytes of code image
  BSA_W_DATA_ADDR = 11,   // physical address of the (patched) data image
  BSA_W_DATA_LEN = 12,    // bytes of data image
  BSA_W_NEIGH_ADDR = 13,  // neighbour buffer (second half for a bottom field)
  BSA_W_NEIGH_SIZE = 14,  // neighbour size (half for a field)
  BSA_W_OFIFO0_START = 15,
  BSA_W_OFIFO0_END = 16,
  BSA_W_OFIFO0_CTRL = 17,  // 16
  BSA_W_OFIFO1_START = 18,
  BSA_W_OFIFO1_END = 19,
  BSA_W_OFIFO1_CTRL = 20,  // 16
  BSA_W_PMM_ADDR = 21,
  BSA_W_DESC_ADDR = 22,   // physical address of the IFIFO descriptor list
  BSA_W_DESC_COUNT = 23,  // IFIFO descriptors in the list
  BSA_W_24 = 24,          // 12
  BSA_W_25 = 25,          // not written by the library
  BSA_W_STATUS = 26,      // 0 (0x10: skipped, not sent); driver: 0x80 success
  BSA_W_OFIFO0_POS = 27,  // OFIFO0 write position after the run
  BSA_W_OFIFO1_POS = 28,  // OFIFO1 write position after the run
  BSA_W_PMM_POS = 29,     // PMM register after the run
  BSA_W_MAILBOX1 = 30,
  BSA_W_MAILBOX2 = 31,  // low 16 bits: macroblocks decoded
  BSA_W_MAILBOX3 = 32,
  BSA_W_BITCOUNTER = 33,  // bits consumed
  BSA_W_TSTART = 34,      // run start / end in engine ticks (optional)
  BSA_W_TEND = 35,
  BSA_WORDS = 36
};

#define BSA_STATUS_OK 0x80u
#define BSA_STATUS_SKIP 0x10u

struct bsaRequest_t {
  uint32_t w[BSA_WORDS];
};
static_assert(sizeof(bsaRequest_t) == 144, "bsaRequest_t is 144 bytes");
static_assert((BSA_REQUEST_MAGIC & 0xFFFF) == sizeof(bsaRequest_t), "magic holds the size");

// Word numbers of mpeRequest_t. The driver copies words 2..17 into the block.
enum mpeWord {
  MPE_W_MAGIC = 0,  // MPE_REQUEST_MAGIC
  MPE_W_FLAGS = 1,  // bit 0: write the data cache back before the job
  MPE_W_PMM_ADDR = 2,
  MPE_W_LUMA_ADDR = 3,  // base of the picture's luma allocation
  MPE_W_CB_ADDR = 4,    // base of the Cb (interleaved chroma) allocation
  MPE_W_STRIDES = 5,    // luma stride | (chroma stride << 14)
  MPE_W_CODEC6 = 6,     // 6..10: codec-specific
  MPE_W_CODEC7 = 7,
  MPE_W_CODEC8 = 8,
  MPE_W_CONTEXT = 9,   // context word: a change resets the block
  MPE_W_CODEC10 = 10,  // intensity compensation: bits 10..15 scale, 4..9 shift
  MPE_W_11 = 11,       // 0x00040001
  MPE_W_SCRATCH_ADDR = 12,
  MPE_W_MB_WIDTH2 = 13,  // width in macroblocks x 2
  MPE_W_14 = 14,         // 0
  MPE_W_15 = 15,         // 0
  MPE_W_CODEC16 = 16,    // codec-specific
  MPE_W_CR_ADDR = 17,    // Cr base (Cb base + 1 for interleaved chroma)
  MPE_W_TSTART = 18,     // job start / end in engine ticks (optional)
  MPE_W_TEND = 19,
  MPE_WORDS = 20
};

#define MPE_FLAGS_WRITEBACK 0x1u

struct mpeRequest_t {
  uint32_t w[MPE_WORDS];
};
static_assert(sizeof(mpeRequest_t) == 80, "mpeRequest_t is 80 bytes");
static_assert((MPE_REQUEST_MAGIC & 0xFFFF) == sizeof(mpeRequest_t), "magic holds the size");

// One IFIFO descriptor: a piece of slice bits by physical address. The last
// descriptor of a list has IFIFO_DESC_LAST in its length word.
#define IFIFO_DESC_LAST 0x80000000u
#define IFIFO_MAX_ENTRIES 100

struct ififoDesc_t {
  uint32_t addr;    // physical address of the piece
  uint32_t length;  // bytes, | IFIFO_DESC_LAST on the last descriptor
};
static_assert(sizeof(ififoDesc_t) == 8, "IFIFO descriptors are 8 bytes");

// Word 0 of every ITE request; its low 16 bits are the request's size in bytes.
#define ITE_REQUEST_MAGIC 0x050903A0u

// Output format codes (word 218).
#define ITE_OUT_RGB888 2u
#define ITE_OUT_RGB565 10u
#define ITE_OUT_RGB555 14u

// Input format bit added for pictures decoded by the engine (word 210).
#define ITE_IN_ENGINE 0x400u

#define ITE_FILTER_TABLES 6
#define ITE_FILTER_TAPS 32
#define ITE_CSC_WORDS 12
#define ITE_CSC_SETS 5

// Scale-ratio register value of 1:1.
#define ITE_SCALE_UNITY 0x10000u

// The ITE request: 232 little-endian 32-bit words, read by the ITE driver.
// Comments give the word numbers.
struct iteRequest_t {
  uint32_t magic;                                       // 0  ITE_REQUEST_MAGIC
  uint32_t cacheFlush;                                  // 1  bit 0: write the data cache back first
  uint32_t hScale;                                      // 2  horizontal scale-ratio register
  uint32_t vScale;                                      // 3  vertical scale-ratio register
  uint32_t unity;                                       // 4  1: both ratios 1:1 and progressive
  uint32_t filter[ITE_FILTER_TABLES][ITE_FILTER_TAPS];  // 5..196 six filter tables
  uint32_t csc[ITE_CSC_WORDS];                          // 197..208 colour conversion
  uint32_t word209;                                     // 209 not written
  uint32_t inFormat;                                    // 210 input format code
  uint32_t srcSize;                                     // 211 height << 16 | width
  uint32_t yAddr;                                       // 212 first luma sample (physical)
  uint32_t yStride;                                     // 213
  uint32_t cbAddr;                                      // 214 first Cb sample (physical)
  uint32_t cbStride;                                    // 215
  uint32_t crAddr;                                      // 216 first Cr sample (physical)
  uint32_t crStride;                                    // 217
  uint32_t outFormat;                                   // 218 ITE_OUT_*
  uint32_t outHeight;                                   // 219 rows
  uint32_t outAddr;                                     // 220 first output pixel (physical)
  uint32_t outStride;                                   // 221 bytes
  uint32_t word222;                                     // 222 not written
  uint32_t enable;                                      // 223 1
  uint32_t word224[6];                                  // 224..229 not written
  uint32_t tickStart;                                   // 230 conversion start, engine ticks
  uint32_t tickEnd;                                     // 231 conversion end, engine ticks
};
static_assert(sizeof(iteRequest_t) == 928, "iteRequest_t is 232 words");
static_assert(sizeof(iteRequest_t) == (ITE_REQUEST_MAGIC & 0xFFFFu), "magic holds the size");
static_assert(offsetof(iteRequest_t, filter) == 5 * 4);
static_assert(offsetof(iteRequest_t, csc) == 197 * 4);
static_assert(offsetof(iteRequest_t, inFormat) == 210 * 4);
static_assert(offsetof(iteRequest_t, outFormat) == 218 * 4);
static_assert(offsetof(iteRequest_t, enable) == 223 * 4);
static_assert(offsetof(iteRequest_t, tickStart) == 230 * 4);

// Word n of a request, for code that walks it by number.
inline uint32_t* iteRequestWords(iteRequest_t* r) { return reinterpret_cast<uint32_t*>(r); }
inline const uint32_t* iteRequestWords(const iteRequest_t* r) { return reinterpret_cast<const uint32_t*>(r); }
