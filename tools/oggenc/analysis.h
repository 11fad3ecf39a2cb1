// The encoder's running state: PCM collection and pre- and post-
// extrapolation, cutting the input into blocks, the block records with
// their packet buffers and block memory, the analysis of a block and the
// (unmanaged) bit-rate stage.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>

#include "tools/oggenc/envelope.h"
#include "tools/oggenc/fft.h"
#include "tools/oggenc/floor1.h"
#include "tools/oggenc/info.h"
#include "tools/oggenc/mdct.h"
#include "tools/oggenc/psy.h"
#include "tools/oggenc/residue2.h"

struct venc_block;

struct venc_bitrate_state {
  int managed;
  long reserved[8];
  venc_block* vb;  // the block waiting for its packet
};

struct venc_backend {
  venc_envelope ve;
  venc_mdct_lookup transform[2];
  int window[2];  // window index per block size: exponent minus 6
  venc_fft_lookup fft_look[2];
  int modebits;
  venc_floor1_look flr[2];
  venc_residue_look residue[2];
  venc_psy_lookup psy[4];
  oggpack_buffer header[3];
  int have_headers;
  venc_bitrate_state bms;
};

struct venc_analysis_state {
  int analysisp;
  venc_stream_info* vi;
  int32_t** pcm;  // per channel, 2^23 full scale
  int32_t** pcmret;
  long pcm_storage;
  long pcm_current;
  long pcm_returned;
  int preextrapolate;
  long eofflag;  // 0 none, > 0 the end of the real samples, -1 done
  long lW, W, nW;
  long centerW;
  int64_t granulepos;
  int64_t sequence;
  int64_t glue_bits, time_bits, floor_bits, res_bits;
  venc_backend* backend_state;
};

// Block memory: an 8-byte aligned bump area; requests that do not fit
// retire it to a list, and before the next block one area of the whole
// size replaces them.
struct venc_block_chain {
  void* ptr;
  venc_block_chain* next;
};

enum { VENC_BLOCKTYPE_IMPULSE = 0, VENC_BLOCKTYPE_PADDING = 1, VENC_BLOCKTYPE_TRANSITION = 0, VENC_BLOCKTYPE_LONG = 1 };

struct venc_block {
  int32_t** pcm;
  oggpack_buffer opb;  // the packet (variant 7 of the reference's 15)
  long lW, W, nW;
  int pcmend;
  int mode;
  int eofflag;
  int64_t granulepos;
  int64_t sequence;
  venc_analysis_state* vd;
  void* localstore;
  long localtop;
  long localalloc;
  long totaluse;
  venc_block_chain* reap;
  int64_t glue_bits, time_bits, floor_bits, res_bits;
  int blocktype;
};

int venc_analysis_init(venc_analysis_state* v, venc_stream_info* vi);
void venc_analysis_state_clear(venc_analysis_state* v);
int venc_block_init(venc_analysis_state* v, venc_block* vb);
int venc_block_clear(venc_block* vb);
void* venc_block_alloc(venc_block* vb, long bytes);

// The three header packets; they live in the backend until the next
// venc_analysis_buffer call.
int venc_headers_out(venc_analysis_state* v, const venc_comments* vc, ogg_packet* op, ogg_packet* op_comm,
                     ogg_packet* op_code);
int32_t** venc_analysis_buffer(venc_analysis_state* v, int vals);
// vals > 0 appends; vals <= 0 ends the input.
int venc_analysis_wrote(venc_analysis_state* v, int vals);
// 1 when a block was cut into vb, 0 when more input is needed.
int venc_analysis_blockout(venc_analysis_state* v, venc_block* vb);
int venc_analyse_block(venc_block* vb, ogg_packet* op);

int venc_bitrate_init(venc_analysis_state* v);
int venc_bitrate_addblock(venc_block* vb);
int venc_bitrate_flushpacket(venc_analysis_state* v, ogg_packet* op);
int venc_bitrate_managed(const venc_block* vb);
