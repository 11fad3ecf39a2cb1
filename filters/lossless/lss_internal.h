// The lossless library's state, shared by its FLAC path (lss.cpp) and its
// APE path (ape.cpp). One record per process, reached through g_lss.
#pragma once

#include <cstdint>

#include "filters/lossless/flacfront.h"
#include "filters/lossless/lss.h"

namespace lossless {

constexpr int kRingSlots = 16;
constexpr int kSlotBytes = 32768;
constexpr int kFormatBytes = 512;
constexpr int kApeHeaderDataBytes = 64;

struct RingSlot {
  BYTE data[kSlotBytes];
  int offset;     // read position
  int remaining;  // bytes not yet read
  uint32_t flags; // the input's CODEC_BUF_* flags
  int64_t time;   // ms; 0 unless the input's time was valid
};

// What analyze_current_ape reads from an APE file's descriptor and header.
struct ApeFileInfo {
  int fileVersion;
  int compressionLevel;
  int formatFlags;
  uint32_t totalFrames;
  uint32_t blocksPerFrame;
  uint32_t finalFrameBlocks;
  int channels;
  int sampleRate;
  int bitsPerSample;
  int bytesPerSample;
  int blockAlign;
  uint32_t wavHeaderBytes;
  uint64_t wavDataBytes;
  uint32_t wavTerminatingBytes;
  uint64_t wavTotalBytes;
  uint32_t apeTotalBytes;      // 0: the input has no known size
  uint64_t totalBlocks;
  uint32_t lengthMs;           // 0
  uint32_t averageBitrate;     // 0
  uint32_t decompressedBitrate;
  uint32_t leadingBytes;       // bytes before the descriptor
  uint32_t seekTableElements;
  uint32_t* seekByteTable;
  void* seekBitTable;          // always null
  const BYTE* wavHeaderData;   // null when the header is to be created
  const BYTE* descriptor;
  // Added: the bytes of the first input that the header occupies.
  uint32_t headerEnd;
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
  int decoder_open;      // the FLAC front end has opened the stream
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
  ApeFileInfo ape_info;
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
int analyze_current_ape(ApeFileInfo* info);
int open_ape_decoder(ApeFileInfo* info);
int decode_ape_blocks(BYTE* buffer, int size);
void close_ape_decoder();
int read_ape_input(BYTE* buffer, int length);
// Moves a slot read to its end out of the ring, keeping its discontinuity
// and time for the next output.
void retire_slot(RingSlot* slot, uint32_t carriedFlags);

}  // namespace lossless
