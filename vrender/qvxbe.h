// ITE back end: converts a decoded YUV picture into an RGB output buffer,
// cropping and scaling on the way, with one ITE request per picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/engine/requests.h"

struct VideoSample_t;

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
