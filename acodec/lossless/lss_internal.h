// The lossless library's state, shared by its FLAC path (lss.cpp) and its
// APE path (ape.cpp). One record per process, reached through g_lss.
#pragma once

#include <cstdint>

#include "acodec/lossless/ape/ape.h"
#include "acodec/lossless/flacfront.h"
#include "acodec/lossless/lss.h"

namespace lossless {

constexpr int kRingSlots = 16;
constexpr int kSlotBytes = 32768;
constexpr int kFormatBytes = 512;

struct RingSlot {
  BYTE data[kSlotBytes];
  int offset;      // read position
  int remaining;   // bytes not yet read
  uint32_t flags;  // the input's CODEC_BUF_* flags
  int64_t time;    // ms; 0 unless the input's time was valid
};

struct LosslessState {
  int kind_detected;
  int end_of_stream;
  int flushing;
  int reopen;
  int startup;
  int outputs_this_call;
  int marker_pending;
  int restart_after_flush;
  int sample_rate;
  int channels;
  int input_set;
  int ring_reset_pending;
  int staging_fill;
  int output_size;
  int decoder_open;  // the FLAC front end has opened the stream
  OggFlacFile flac;
  OggFlacStreamInfo* stream_info;
  InbandFormatMarker marker;
  int decode_errors;
  int format_length;
  BYTE format_block[kFormatBytes];
  int ring_write, ring_read, staging_threshold, ring_pending;
  int ape_first_read_done;
  int ape_parse_pos, ape_parse_length;
  const BYTE* ape_parse_source;
  ape::ApeFileInfo ape_info;
  int ape_header_bytes;  // the first input's bytes before the first frame
  RingSlot ring[kRingSlots];
  uint32_t pending_flags;
  int64_t pending_time;
  // Added: the front end reported the end of its input at end of stream.
  int flac_finished;
};

extern LosslessState* g_lss;
extern int LosslessStreamKind;

// The output's bits per sample (8 or 16), from the stored format block.
int output_bits();

// The APE path (ape.cpp).
int analyze_current_ape(ape::ApeFileInfo* info);
int open_ape_decoder(ape::ApeFileInfo* info);
int decode_ape_blocks(BYTE* buffer, int size);
void close_ape_decoder();
// Moves a slot read to its end out of the ring, keeping its discontinuity
// and time for the next output.
void retire_slot(RingSlot* slot, uint32_t carriedFlags);

}  // namespace lossless
