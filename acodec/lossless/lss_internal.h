// The lossless library's record of one decoder, shared by its FLAC path
// (lss.cpp) and its APE path (ape.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "acodec/lossless/ape/ape.h"
#include "acodec/waiting_input.h"
#include "acodec/lossless/flacfront.h"
#include "acodec/lossless/flacmeta.h"
#include "acodec/lossless/lss.h"
#include "acodec/lossless/oggpages.h"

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
  int restart_after_flush;
  // The format of the PCM produced last (0 before the first): what
  // LSS_GetOutput announces once it is known.
  int sample_rate;
  int channels;
  int input_set;
  int ring_reset_pending;
  int staging_fill;
  int output_size;
  int decoder_open;  // the FLAC front end has opened the stream
  OggFlacFile flac;
  OggFlacStreamInfo* stream_info;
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

// One decoder: the state (calloc'd, so that the ring's half megabyte is only
// touched as it is used) and what its two paths keep beside it.
struct LosslessDecoder : CodecInstance {
  LosslessState* s = nullptr;
  int kind = LSS_KIND_OGG_VORBIS;  // the stream kind (LSS_KIND_*)
  // The staging: bytes for libFLAC, consumed from the front (staging_fill
  // bytes from stagingStart on; moved down only when an append needs the
  // room). At least 64 KB; grown so that a whole frame above the threshold
  // and a slot fit.
  BYTE* staging = nullptr;
  int stagingCapacity = 0;
  int stagingStart = 0;
  // Decoded bytes of a frame that did not fit in the last output buffer, or
  // whose format differs from what that buffer held, and their format.
  std::vector<BYTE> held;
  size_t heldOffset = 0;
  // Input the ring had no room for, in order.
  InputQueue waiting;
  int heldChannels = 0, heldRate = 0;
  // An Ogg FLAC stream's header pages (identification and metadata
  // packets), kept to reopen the stream after a flush.
  std::vector<BYTE> oggHeader;
  // STREAMINFO's largest frame, kept across restarts (a native stream
  // reopened mid-way has no STREAMINFO).
  uint32_t maxFrameBytes = 0;
  // A native stream's metadata is staged without the blocks nobody reads.
  FlacMetadataSkip skip{};
  // The kept Ogg header went into the staging at the last restart.
  bool oggHeaderStaged = false;
  // The page boundaries of an Ogg FLAC stream's staged bytes.
  OggPageScan pages{};
  // An Ogg FLAC header did not fit the largest staging; its refusal was
  // said, and is yet to be answered by a produce call.
  bool headerPastStaging = false;
  bool refusalSaid = false;
  bool refusalPending = false;
  // The APE path, kept for the decoder's lifetime: the descriptor, the WAV
  // header data and the seek table that the stream information points at;
  // the decompressor; one request's blocks as it writes them.
  ape::ApeHeaderStore apeHeaderStore;
  std::unique_ptr<ape::IApeDecompress> apeDecompress;
  std::vector<BYTE> apeBlocks;
  int64_t apeBlocksLeft = 0;
  // APE input moved out of the ring as it comes: a frame is decoded whole
  // (its check covers it all) and may be larger than the ring (1 MB and
  // more at the highest levels). Each piece keeps its input's flags and
  // time for the output that follows its last byte.
  struct ApePiece {
    std::vector<BYTE> bytes;
    size_t offset;
    uint32_t flags;
    int64_t time;
  };
  std::deque<ApePiece> apeInput;
  int64_t apeInputBytes = 0;  // not yet read
  int64_t apeInputNeed = 0;   // held before a decode, unless the stream has ended
};

// The output's bits per sample (8 or 16), from the stored format block.
int output_bits(LosslessDecoder& d);

// The APE path (ape.cpp).
int analyze_current_ape(LosslessDecoder& d, ape::ApeFileInfo* info);
int open_ape_decoder(LosslessDecoder& d, ape::ApeFileInfo* info);
int decode_ape_blocks(LosslessDecoder& d, BYTE* buffer, int size, bool* checked);
// Moves the ring's pending slots to the APE input; true when it holds what
// the next decode may read (or the stream has ended).
bool take_ape_input(LosslessDecoder& d);
void reset_ape_input(LosslessDecoder& d);
void close_ape_decoder(LosslessDecoder& d);
// Moves a slot read to its end out of the ring, keeping its discontinuity
// and time for the next output.
void retire_slot(LosslessDecoder& d, RingSlot* slot, uint32_t carriedFlags);
// Keeps an input's flags (those of carriedFlags) and time for the next output.
void carry_input_flags(LosslessState* s, uint32_t flags, int64_t time, uint32_t carriedFlags);

}  // namespace lossless
