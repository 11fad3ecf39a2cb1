// Floor type 1: parameters, look-up, the fit of the posts to a block's
// spectrum and mask, the packet encoding with the rendered floor, and the
// set-up description.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>

#include "tools/oggenc/codebook.h"

enum { VENC_FLOOR1_MAX_POSTS = 65, VENC_FLOOR1_UNUSED = 0x8000 };

struct venc_floor1_params {
  int partitions;
  int partitionclass[31];
  int class_dim[16];
  int class_subs[16];        // subclass bits
  int class_book[16];        // master book, -1 none
  int class_subbook[16][8];  // -1 none
  int mult;                  // 1 to 4
  int postlist[VENC_FLOOR1_MAX_POSTS];
  // Fit parameters, whole numbers in the quantised units.
  int maxover;
  int maxunder;
  int maxerr;
  int twofitweight;
  int twofitatten;  // dB
  int n;            // fitting range in bins
};

struct venc_floor1_look {
  int sorted_index[VENC_FLOOR1_MAX_POSTS];
  int forward_index[VENC_FLOOR1_MAX_POSTS];
  int reverse_index[VENC_FLOOR1_MAX_POSTS];
  int hineighbor[VENC_FLOOR1_MAX_POSTS - 2];
  int loneighbor[VENC_FLOOR1_MAX_POSTS - 2];
  int posts;
  int n;
  int quant_q;
  const venc_floor1_params* vi;
  long phrasebits;
  long postbits;
  long frames;
};

void venc_floor1_pack(const venc_floor1_params* info, oggpack_buffer* b);
void venc_floor1_look_init(venc_floor1_look* look, const venc_floor1_params* info);
// Post values (0..1023, VENC_FLOOR1_UNUSED added for an unused post) fitted
// to the log MDCT and log mask (Q23 dB, look->n bins); false when every post
// is unused (a silent channel).
bool venc_floor1_fit(const venc_floor1_look* look, const int32_t* logmdct, const int32_t* logmask, int* posts);
// Writes the floor of one channel and renders it (integer post amplitudes
// per bin, n bins); `posts` null writes a silent channel. Returns the
// non-zero flag. Codebooks are the stream's encoding books.
int venc_floor1_encode(oggpack_buffer* b, venc_floor1_look* look, const venc_codebook* books, const int* posts,
                       int* ilogmask, int n);
