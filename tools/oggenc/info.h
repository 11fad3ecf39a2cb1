// The encoder's stream description, its set-up record for the one supported
// configuration (44.1 kHz stereo, quality 40), the comment list and the three
// header packets.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>

#include "tools/oggenc/codebook.h"
#include "tools/oggenc/floor1.h"
#include "tools/oggenc/mapping0.h"
#include "tools/oggenc/psy_params.h"
#include "tools/oggenc/residue2.h"

// Status codes shared with the decoder.
enum {
  VENC_EFAULT = -129,
  VENC_EIMPL = -130,
  VENC_EINVAL = -131,
};

struct venc_mode {
  int blockflag;
  int windowtype;
  int transformtype;
  int mapping;
};

// High-level set-up values.
struct venc_highlevel {
  int base_setting;
  int quality;  // hundredths, after the +1 and the cap
  int managed;
  int impulse_block_p;
  int noise_normalize_p;
  int lowpass_hz;
  int ath_floating_db;
  int ath_absolute_db;
  int amplitude_track_dbpersec;
  int trigger_setting;
  int tone_mask_setting[4];
  int peak_limit_setting[4];
  int noise_bias_setting[4];
  int noise_compand_setting[4];
};

struct venc_codec_setup {
  long blocksizes[2];
  int modes;
  int maps;
  int floors;
  int residues;
  int books;
  venc_mode mode_param[2];
  venc_mapping0_params map_param[2];
  venc_floor1_params floor_param[2];
  venc_residue_params residue_param[2];
  const venc_static_book* book_param[256];
  venc_codebook* fullbooks;
  int halfrate_flag;
  venc_highlevel hi;
  // Psychoacoustic parameter sets: 0 impulse, 1 padding, 2 transition, 3 long.
  venc_psy_info psy_param[4];
  venc_psy_global psy_g_param;
};

struct venc_stream_info {
  int version;
  int channels;
  long rate;
  long bitrate_upper;
  long bitrate_nominal;
  long bitrate_lower;
  long bitrate_window;
  venc_codec_setup* codec_setup;
  int books_initialised;
  int lattice_books_packed;
};

struct venc_comments {
  char** user_comments;
  int* comment_lengths;
  int comments;
  const char* vendor;
};

void venc_stream_info_init(venc_stream_info* vi);
void venc_stream_info_clear(venc_stream_info* vi);
int venc_stream_block_size(const venc_stream_info* vi, int index);

void venc_comments_init(venc_comments* vc);
void venc_comments_add(venc_comments* vc, const char* text);
void venc_comments_add_tag(venc_comments* vc, const char* tag, const char* value);
int venc_comments_query_count(const venc_comments* vc, const char* tag);
const char* venc_comments_query(const venc_comments* vc, const char* tag, int index);
void venc_comments_clear(venc_comments* vc);
const char* venc_version_string();

// Set-up for variable bit rate at `quality` (hundredths); 0, VENC_EIMPL
// (no template, or a setting other than the one built) or VENC_EINVAL.
int venc_setup_quality(venc_stream_info* vi, int channels, long rate, int quality);
int venc_setup_complete(venc_stream_info* vi);

// The three header packets into `buffers` (owned by the caller, each an
// initialised writer); the packets point into them.
int venc_identification_header(const venc_stream_info* vi, oggpack_buffer* b, ogg_packet* op);
int venc_comment_header(const venc_comments* vc, oggpack_buffer* b, ogg_packet* op);
int venc_setup_header(venc_stream_info* vi, oggpack_buffer* b, ogg_packet* op);
// The comment header alone as packet 1 (op->packet allocated with malloc).
int venc_comment_header_out(const venc_comments* vc, ogg_packet* op);
