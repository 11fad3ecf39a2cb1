// ITE back end: converts a decoded YUV picture into an RGB output buffer,
// cropping and scaling on the way, with one ITE request per picture.
#pragma once

#include <cstddef>
#include <cstdint>

struct VideoSample_t;

// Word 0 of every request; its low 16 bits are the request's size in bytes.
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
  uint32_t magic;                                        // 0  ITE_REQUEST_MAGIC
  uint32_t cacheFlush;                                   // 1  bit 0: write the data cache back first
  uint32_t hScale;                                       // 2  horizontal scale-ratio register
  uint32_t vScale;                                       // 3  vertical scale-ratio register
  uint32_t unity;                                        // 4  1: both ratios 1:1 and progressive
  uint32_t filter[ITE_FILTER_TABLES][ITE_FILTER_TAPS];   // 5..196 six filter tables
  uint32_t csc[ITE_CSC_WORDS];                           // 197..208 colour conversion
  uint32_t word209;                                      // 209 not written
  uint32_t inFormat;                                     // 210 input format code
  uint32_t srcSize;                                      // 211 height << 16 | width
  uint32_t yAddr;                                        // 212 first luma sample (physical)
  uint32_t yStride;                                      // 213
  uint32_t cbAddr;                                       // 214 first Cb sample (physical)
  uint32_t cbStride;                                     // 215
  uint32_t crAddr;                                       // 216 first Cr sample (physical)
  uint32_t crStride;                                     // 217
  uint32_t outFormat;                                    // 218 ITE_OUT_*
  uint32_t outHeight;                                    // 219 rows
  uint32_t outAddr;                                      // 220 first output pixel (physical)
  uint32_t outStride;                                    // 221 bytes
  uint32_t word222;                                      // 222 not written
  uint32_t enable;                                       // 223 1
  uint32_t word224[6];                                   // 224..229 not written
  uint32_t tickStart;                                    // 230 conversion start, engine ticks
  uint32_t tickEnd;                                      // 231 conversion end, engine ticks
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

// The three prepared requests.
enum { QVXBE_PROGRESSIVE = 0, QVXBE_INTERLACED = 1, QVXBE_DOWNSCALE = 2 };

// Filter tables and conversion sets loaded into the requests.
extern const uint32_t qvxbeTableA[ITE_FILTER_TAPS];
extern const uint32_t qvxbeTableB[ITE_FILTER_TAPS];
extern const uint32_t qvxbeTableC[ITE_FILTER_TAPS];
extern const uint16_t qvxbeCscSets[ITE_CSC_SETS][ITE_CSC_WORDS];

// The renderer record's entries.
int vrqvxbe_open(void);
int vrqvxbe_allocBuffer(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask);
void vrqvxbe_render(VideoSample_t* src, VideoSample_t* out);
void vrqvxbe_close(void);

// Loads conversion set `set` and the two filter tables into a request
// (first table into 0, 2, 4; second into 1, 3, 5). A set of 5 or more is refused.
void init_csc(iteRequest_t* req, uint32_t set, const uint32_t* first, const uint32_t* second);

// Scale-ratio register for source size a and output size b (0x10000 = 1:1).
uint32_t vrqvxbe_get_scale_ratio_register(uint32_t a, uint32_t b);

// Copies a picture into the dump buffers and writes it to the YUV or CRC dump.
void vrqvxbe_dump_picture(VideoSample_t* pic);

// Test access: the prepared request of one kind; the kind chosen by the last
// render (-1 when it ended before choosing one); requests sent so far.
iteRequest_t* qvxbeRequest(int kind);
int qvxbeLastRequestKind(void);
uint32_t qvxbeSubmitCount(void);
