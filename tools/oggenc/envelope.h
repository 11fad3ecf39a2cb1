// The envelope detector that chooses short blocks: a 128-point MDCT every
// 64 samples, seven trigger bands, pre- and post-echo marks.
#pragma once

#include <cstdint>

#include "mdct.h"
#include "psy_params.h"

#define VENC_ENV_AMP 17     // amplitude ring per band
#define VENC_ENV_NEARDC 15  // near-DC ring

struct venc_envelope_band {
  int begin;
  int end;                // length
  const int32_t* window;  // Q30
  int32_t total;          // 1 / sum of the window, Q30
};

struct venc_envelope_filter {
  int32_t ampbuf[VENC_ENV_AMP];  // Q23 dB
  int ampptr;
  int64_t nearDC[VENC_ENV_NEARDC];  // energies, Q23 (64 bits: a loud block overflows 32)
  int64_t nearDC_acc;
  int64_t nearDC_partialacc;
  int nearptr;
};

struct venc_envelope {
  int ch;
  int winlength;      // 128
  int searchstep;     // 64
  int32_t minenergy;  // Q23 dB
  const venc_psy_global* gi;
  venc_mdct_lookup mdct;
  const int32_t* mdct_win;  // Q23
  venc_envelope_band band[VENC_ENV_BANDS];
  venc_envelope_filter* filter;  // ch * VENC_ENV_BANDS
  int stretch;
  int* mark;
  long storage;
  long current;
  long curmark;
  long cursor;
};

// gi must outlive the state. long_blocksize sets the cursor (half of it).
void venc_envelope_init(venc_envelope* e, int channels, const venc_psy_global* gi, long long_blocksize);
void venc_envelope_clear(venc_envelope* e);

// One channel's trigger bits for one 128-sample window at data: 1 and 4 on a
// pre-echo trigger, 2 on a post-echo one. Exposed for the tests.
int venc_envelope_amp(venc_envelope* e, const int32_t* data, venc_envelope_filter* filters);

// Searches the analysis buffers (pcm[ch], pcm_current samples filled) for the
// next window: 1 the next block is long, 0 short (curmark set), -1 more data
// is needed. centerW, W and blocksizes[2] as in the analysis state.
int venc_envelope_search(venc_envelope* e, int32_t* const* pcm, long pcm_current, long centerW, int W,
                         const long* blocksizes);
// Whether a mark lies in the current block's span (or the current mark does).
int venc_envelope_mark(const venc_envelope* e, long centerW, int lW, int W, int nW, const long* blocksizes);
// Moves the marks and positions down by shift samples (a multiple of 64).
void venc_envelope_shift(venc_envelope* e, long shift);
