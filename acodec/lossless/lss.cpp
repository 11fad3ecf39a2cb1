// The LSS_ entry set: the input ring, stream-kind detection, the staging
// that feeds the FLAC front end, the produce loop and the in-band marker.
// The APE path lives in ape.cpp.
#include "acodec/lossless/lss.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acodec/codec_debug.h"
#include "acodec/lossless/flacmeta.h"
#include "acodec/lossless/lss_internal.h"
#include "acodec/lossless/oggpages.h"

namespace lossless {

LosslessState* g_lss;
int LosslessStreamKind;

namespace {

constexpr int kStartupThreshold = 32768;  // staged before the front end opens
constexpr int kRunningThreshold = 17000;  // staged before each frame
constexpr int kOtherStartupThreshold = 8192;
// The largest FLAC frame the staging is grown for (65535 samples of 8
// channels at 24 bits, with headers): a STREAMINFO claiming more is capped.
constexpr uint32_t kMaxFrameBound = 65535u * 8 * 3 + 1024;
// The largest Ogg page: a header of 27 bytes, 255 lacing values, 255 x 255
// bytes of body.
constexpr int kMaxOggPage = 27 + 255 + 255 * 255;
// The staging grows to hold a stream's metadata before the front end opens
// (an Ogg FLAC header with a large PADDING or PICTURE block); past this the
// front end opens over what is there.
constexpr int kMaxStartupStaging = 16 << 20;
constexpr int kSkipSlack = 16;
constexpr uint32_t kBitReaderBytes = 8192;
constexpr int kMaxDecodeErrors = 32;
constexpr int kMarkerBytes = 96;

// The staging: bytes for libFLAC, consumed from the front (staging_fill
// bytes from g_stagingStart on; moved down only when an append needs the
// room). At least 64 KB; grown so that a whole frame above the threshold
// and a slot fit.
BYTE* g_staging;
int g_stagingCapacity;
int g_stagingStart;
// Decoded bytes of a frame that did not fit in the last output buffer.
std::vector<BYTE> g_held;
size_t g_heldOffset;
// An Ogg FLAC stream's header pages (identification and metadata packets),
// kept to reopen the stream after a flush.
std::vector<BYTE> g_oggHeader;
// STREAMINFO's largest frame, kept across restarts (a native stream reopened
// mid-way has no STREAMINFO).
uint32_t g_maxFrameBytes;
// A native stream's metadata is staged without the blocks nobody reads.
FlacMetadataSkip g_skip;
// The kept Ogg header went into the staging at the last restart.
bool g_oggHeaderStaged;
// The page boundaries of an Ogg FLAC stream's staged bytes.
OggPageScan g_pages;

bool flac_kind(int kind) { return kind % 2 == 1; }

void reset_held() {
  g_held.clear();
  g_heldOffset = 0;
}
size_t held_bytes() { return g_held.size() - g_heldOffset; }

// What must be staged before a frame is decoded: the whole frame. libFLAC's
// Ogg layer fills each read of its bit reader (8 KB) from as many packets
// as it takes, so for Ogg FLAC the frame and 8 KB more, in whole pages
// (staged_ready() counts only those).
int running_threshold() {
  const uint32_t frame = std::min(g_maxFrameBytes, kMaxFrameBound);
  if (LosslessStreamKind == LSS_KIND_OGG_FLAC)
    return static_cast<int>(std::max<uint32_t>(kRunningThreshold, frame + kBitReaderBytes));
  return static_cast<int>(std::max<uint32_t>(kRunningThreshold, frame));
}

// The staged bytes that libFLAC can be given: for Ogg FLAC those of whole
// pages.
int staged_ready() {
  const LosslessState* s = g_lss;
  if (LosslessStreamKind != LSS_KIND_OGG_FLAC) return s->staging_fill;
  const int64_t front = g_pages.at - s->staging_fill;
  return static_cast<int>(std::max<int64_t>(0, g_pages.completeEnd - front));
}

bool grow_staging(int want) {
  if (g_stagingCapacity >= want) return true;
  auto* grown = static_cast<BYTE*>(realloc(g_staging, static_cast<size_t>(want)));
  if (!grown) return false;
  g_staging = grown;
  g_stagingCapacity = want;
  return true;
}

// Room for `threshold` bytes and one more slot (and the bytes the metadata
// skip may hold back from an earlier slot, and an Ogg page not yet whole).
bool ensure_staging(int threshold) {
  const int page = LosslessStreamKind == LSS_KIND_OGG_FLAC ? kMaxOggPage : 0;
  return grow_staging(std::max(65536, threshold + page + kSlotBytes + kSkipSlack));
}

// The length of the Ogg pages before the first page that begins an audio
// packet (a FLAC frame, sync 0xFFF8): the stream's header. 0 when there is
// none; `incomplete` tells whether the staged bytes end inside well-formed
// pages before that page is reached (more input would tell).
size_t ogg_header_length(const BYTE* data, size_t length, bool* incomplete = nullptr) {
  size_t at = 0;
  bool ranOut = true;
  for (int pages = 0; pages < 4096; pages++) {
    if (at + 27 > length) break;
    if (memcmp(data + at, "OggS", 4) != 0) {
      ranOut = false;
      break;
    }
    const size_t segments = data[at + 26];
    if (at + 27 + segments > length) break;
    size_t body = 0;
    for (size_t s = 0; s < segments; s++) body += data[at + 27 + s];
    const size_t start = at + 27 + segments;
    if (start + 2 > length) break;
    const bool continued = data[at + 5] & 1;
    if (!continued && body >= 2 && data[start] == 0xFF && (data[start + 1] & 0xFE) == 0xF8) {
      if (incomplete) *incomplete = false;
      return pages > 0 ? at : 0;
    }
    at = start + body;
    ranOut = pages + 1 < 4096;
  }
  if (incomplete) *incomplete = ranOut;
  return 0;
}

// The FLAC read callback: up to size x count bytes from the front of the
// staging; what is left moves down.
size_t read_staged_input(void* buffer, size_t size, size_t count, void*) {
  LosslessState* s = g_lss;
  if (!s || size == 0) return 0;
  const size_t wanted = size * count;
  const size_t give = std::min(wanted, static_cast<size_t>(s->staging_fill));
  if (give == 0) return 0;
  memcpy(buffer, g_staging + g_stagingStart, give);
  s->staging_fill -= static_cast<int>(give);
  g_stagingStart = s->staging_fill ? g_stagingStart + static_cast<int>(give) : 0;
  return give / size;
}

void close_front_end() {
  LosslessState* s = g_lss;
  ov_close_flac(&s->flac);
  s->stream_info = nullptr;
  s->decoder_open = 0;
}

// Opens the FLAC front end over what is staged.
void open_front_end() {
  LosslessState* s = g_lss;
  s->startup = 0;
  // The header of an Ogg FLAC stream is kept once, from its first open.
  if (LosslessStreamKind == LSS_KIND_OGG_FLAC && g_oggHeader.empty()) {
    const BYTE* staged = g_staging + g_stagingStart;
    const size_t n = ogg_header_length(staged, static_cast<size_t>(s->staging_fill));
    if (n) g_oggHeader.assign(staged, staged + n);
  }
  if (ov_open_flac(&s->flac, s, read_staged_input, LosslessStreamKind, output_bits()) != 0) {
    codec_debug_print(L"LOSSLESSDEC: fill_input_buffer !startup_input_valid.\n");
    close_front_end();
    return;
  }
  s->decoder_open = 1;
  s->flac_finished = 0;
  s->stream_info = s->flac.vi;
  if (s->stream_info && s->stream_info->maxFrameBytes) g_maxFrameBytes = s->stream_info->maxFrameBytes;
  s->staging_threshold = running_threshold();
  ensure_staging(s->staging_threshold);
}

// Whether the front end can open over what is staged: the start-up amount,
// and the whole of the stream's metadata (libFLAC reads it in one go); for
// Ogg FLAC also the whole pages of the bit reader's first read behind it.
bool startup_ready() {
  const LosslessState* s = g_lss;
  if (LosslessStreamKind == LSS_KIND_FLAC) return s->staging_fill >= s->staging_threshold && flac_skip_done(&g_skip);
  if (LosslessStreamKind != LSS_KIND_OGG_FLAC) return s->staging_fill >= s->staging_threshold;
  if (s->staging_fill + kMaxOggPage + kSlotBytes + kSkipSlack > kMaxStartupStaging) return true;
  bool incomplete = false;
  const size_t header = g_oggHeaderStaged ? g_oggHeader.size()
                                          : ogg_header_length(g_staging + g_stagingStart,
                                                              static_cast<size_t>(s->staging_fill), &incomplete);
  return !incomplete && s->staging_fill >= s->staging_threshold &&
         static_cast<size_t>(staged_ready()) >= header + kBitReaderBytes;
}

// Copies one slot's bytes to the end of the staging, which has the room; a
// native stream's metadata passes through the skip.
void append_staged(const BYTE* data, int length) {
  LosslessState* s = g_lss;
  if (g_stagingStart + s->staging_fill + length + kSkipSlack > g_stagingCapacity) {
    memmove(g_staging, g_staging + g_stagingStart, static_cast<size_t>(s->staging_fill));
    g_stagingStart = 0;
  }
  BYTE* end = g_staging + g_stagingStart + s->staging_fill;
  if (LosslessStreamKind == LSS_KIND_FLAC) {
    s->staging_fill += static_cast<int>(flac_skip_filter(&g_skip, data, static_cast<size_t>(length), end));
  } else {
    memcpy(end, data, static_cast<size_t>(length));
    s->staging_fill += length;
    ogg_scan(&g_pages, data, static_cast<size_t>(length));
  }
}

// Stages one slot's bytes for the front end; E_FAIL when they do not fit
// (the slot then stays pending) or there are none.
int fill_input_buffer(const BYTE* data, int length) {
  LosslessState* s = g_lss;
  if (s->restart_after_flush) {
    s->restart_after_flush = 0;
    s->reopen = 1;
    if (LosslessStreamKind != LSS_KIND_APE) close_front_end();
  }
  if (s->reopen) {
    s->marker_pending = 0;
    s->reopen = 0;
    s->startup = 1;
    s->staging_fill = 0;
    g_stagingStart = 0;
    flac_skip_reset(&g_skip);
    ogg_scan_reset(&g_pages);
    g_oggHeaderStaged = false;
    // Ogg FLAC cannot open in the middle: its kept header goes first, and
    // libogg finds the next page of the new input behind it; new input
    // that starts the stream again brings its own.
    const bool streamStart = length >= 6 && memcmp(data, "OggS", 4) == 0 && (data[5] & 2);
    if (LosslessStreamKind == LSS_KIND_OGG_FLAC && !g_oggHeader.empty() && !streamStart &&
        ensure_staging(static_cast<int>(g_oggHeader.size()) + kStartupThreshold)) {
      memcpy(g_staging, g_oggHeader.data(), g_oggHeader.size());
      s->staging_fill = static_cast<int>(g_oggHeader.size());
      ogg_scan(&g_pages, g_oggHeader.data(), g_oggHeader.size());
      g_oggHeaderStaged = true;
    }
  }
  if (s->startup) s->staging_threshold = flac_kind(LosslessStreamKind) ? kStartupThreshold : kOtherStartupThreshold;
  // Before the front end opens the staging grows to hold the metadata.
  const int needed = s->staging_fill + length + kSkipSlack;
  const bool room =
      ensure_staging(s->staging_threshold) &&
      (needed <= g_stagingCapacity || (s->startup && needed <= kMaxStartupStaging && grow_staging(needed)));
  int result = S_OK;
  if (length <= 0) {
    result = E_FAIL;
  } else if (!room) {
    codec_debug_print(L"LOSSLESSDEC: fill_input_buffer ERROR fill %x > %x\n", s->staging_fill + length,
                      g_stagingCapacity);
    result = E_FAIL;
  } else {
    append_staged(data, length);
  }
  if (s->startup && LosslessStreamKind != LSS_KIND_APE && startup_ready()) open_front_end();
  return result;
}

int detect_stream_kind(const BYTE* data, int length) {
  LosslessState* s = g_lss;
  if (length >= 4 && memcmp(data, "MAC ", 4) == 0) {
    s->ape_parse_source = data;
    s->ape_parse_pos = 0;
    s->ape_parse_length = length;
    if (analyze_current_ape(&s->ape_info) == 0) {
      LosslessStreamKind = LSS_KIND_APE;
      s->ape_first_read_done = 0;
      open_ape_decoder(&s->ape_info);
      // The marker carries the stream's own rate and channels.
      s->sample_rate = s->ape_info.sample_rate;
      s->channels = s->ape_info.channels;
      s->marker_pending = 1;
      return LSS_KIND_APE;
    }
  }
  for (int i = 0; i + 28 <= length; i++) {
    if (memcmp(data + i, "OggS", 4) != 0) continue;
    for (int k = 0; k <= 50 && i + 4 + k + 6 <= length; k++)
      if (memcmp(data + i + 4 + k, "vorbis", 6) == 0) return LSS_KIND_OGG_VORBIS;
    return LSS_KIND_OGG_FLAC;
  }
  return LSS_KIND_FLAC;
}

bool can_decode() {
  const LosslessState* s = g_lss;
  if (!s->decoder_open || s->flac_finished) return false;
  return staged_ready() >= s->staging_threshold || (s->end_of_stream && s->ring_pending == 0);
}

// Empties the staging, the ring and the held output and restarts the
// stream at the next input.
void reset_as_after_flush() {
  LosslessState* s = g_lss;
  s->staging_fill = 0;
  s->marker_pending = 0;
  s->end_of_stream = 0;
  s->pending_flags = 0;
  s->pending_time = 0;
  s->ring_write = s->ring_read = s->ring_pending = 0;
  for (RingSlot& slot : s->ring) {
    slot.offset = slot.remaining = 0;
    slot.flags = 0;
    slot.time = 0;
  }
  reset_held();
  s->restart_after_flush = 1;
  s->ring_reset_pending = 1;
  s->flac_finished = 0;
  if (LosslessStreamKind == LSS_KIND_APE) {
    LosslessStreamKind = LSS_KIND_APE_FLUSHED;
    s->ape_first_read_done = 0;
    s->kind_detected = 0;
    s->reopen = 1;
  }
}

// Decodes FLAC frames into `buffer`: what a frame too large for the room
// left could not place is held and goes first into the next buffer.
int do_process_input(BYTE* buffer, int size) {
  LosslessState* s = g_lss;
  if (!s->input_set || __atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE)) return 0;
  s->outputs_this_call = 0;
  s->output_size = size;
  s->staging_threshold = s->decoder_open ? running_threshold() : kStartupThreshold;
  size_t pos = 0;
  const size_t room = static_cast<size_t>(size);
  if (held_bytes()) {
    const size_t align = static_cast<size_t>(std::max(1, s->channels)) * (output_bits() / 8);
    pos = std::min(held_bytes(), room / align * align);
    memcpy(buffer, g_held.data() + g_heldOffset, pos);
    g_heldOffset += pos;
    if (!held_bytes()) reset_held();
  }
  while (pos < room && can_decode()) {
    const int before = s->staging_fill;
    const long n = ov_read(&s->flac, reinterpret_cast<char*>(buffer + pos), static_cast<int>(room - pos), nullptr);
    const bool stuck = n < 0 || (n == 0 && s->staging_fill == before);
    if (stuck) {
      if (s->end_of_stream && ov_ended()) {
        s->flac_finished = 1;  // the stream is decoded to its end
        break;
      }
      if (++s->decode_errors >= kMaxDecodeErrors) {
        s->decode_errors = 0;
        if (LosslessStreamKind != LSS_KIND_OGG_VORBIS) reset_as_after_flush();
        s->staging_fill = 0;
        break;
      }
      continue;
    }
    s->decode_errors = 0;
    if (s->stream_info && (s->stream_info->rate != s->sample_rate || s->stream_info->channels != s->channels)) {
      s->sample_rate = s->stream_info->rate;
      s->channels = s->stream_info->channels;
      s->marker_pending = 1;
    }
    if (n == 0) continue;
    const size_t bytes = static_cast<size_t>(n);
    s->outputs_this_call++;
    if (bytes <= room - pos) {
      pos += bytes;
      continue;
    }
    // Whole sample frames fill the buffer; the rest waits for the next.
    const size_t align = static_cast<size_t>(std::max(1, s->channels)) * (output_bits() / 8);
    const size_t fits = (room - pos) / align * align;
    const BYTE* frame = ov_packed();
    memcpy(buffer + pos, frame, fits);
    g_held.assign(frame + fits, frame + bytes);
    g_heldOffset = 0;
    pos += fits;
    break;
  }
  return static_cast<int>(pos);
}

}  // namespace

int output_bits() {
  const LosslessState* s = g_lss;
  WAVEFORMATEX wfx;
  memcpy(&wfx, s->format_block, sizeof wfx);
  return wfx.wBitsPerSample >= 1 && wfx.wBitsPerSample <= 8 ? 8 : 16;
}

void retire_slot(RingSlot* slot, uint32_t carriedFlags) {
  LosslessState* s = g_lss;
  const uint32_t flags = slot->flags & carriedFlags;
  s->pending_flags |= flags;
  if (flags & CODEC_BUF_TIME_VALID) s->pending_time = slot->time;
  slot->offset = slot->remaining = 0;
  slot->flags = 0;
  slot->time = 0;
  s->ring_read = (s->ring_read + 1) % kRingSlots;
  s->ring_pending--;
}

int LSS_StreamKind() { return LosslessStreamKind; }

int LSS_DecoderInit(int) {
  if (g_lss) LSS_DecoderClose();
  g_lss = static_cast<LosslessState*>(calloc(1, sizeof(LosslessState)));
  if (!g_lss) return E_FAIL;
  LosslessStreamKind = LSS_KIND_OGG_VORBIS;
  g_lss->startup = 1;
  g_lss->reopen = 1;
  g_lss->ring_reset_pending = 1;
  g_lss->marker_pending = 1;
  g_maxFrameBytes = 0;
  g_oggHeader.clear();
  reset_held();
  return S_OK;
}

int LSS_DecoderClose() {
  LosslessState* s = g_lss;
  if (!s) return S_OK;
  s->reopen = 1;
  if (LosslessStreamKind != LSS_KIND_APE) close_front_end();
  close_ape_decoder();
  free(g_staging);
  g_staging = nullptr;
  g_stagingStart = 0;
  g_stagingCapacity = 0;
  reset_held();
  g_held.shrink_to_fit();
  g_oggHeader.clear();
  g_oggHeader.shrink_to_fit();
  free(s);
  g_lss = nullptr;
  return S_OK;
}

int LSS_SetInput(const BYTE* format, int length, const WAVEFORMATEX*) {
  LosslessState* s = g_lss;
  if (!s || !format || length <= 0) return S_OK;
  const int kept = std::min(length, kFormatBytes);
  if (s->input_set && s->format_length == kept && memcmp(s->format_block, format, static_cast<size_t>(kept)) == 0)
    return S_OK;
  s->format_length = length;
  if (length > kFormatBytes) {
    codec_debug_print(L"LOSSLESSDEC: preserve %x bytes > %x\n", length, kFormatBytes);
    s->format_length = kFormatBytes;
  }
  memset(s->format_block, 0, sizeof s->format_block);
  memcpy(s->format_block, format, static_cast<size_t>(s->format_length));
  s->input_set = 1;
  return S_OK;
}

int LSS_GetOutput(WAVEFORMATEX* out, int size) {
  const LosslessState* s = g_lss;
  if (!s || !s->input_set) {
    codec_debug_print(L"LOSSLESSDEC: LSS_GetOutput input not initialized\n");
    return E_FAIL;
  }
  if (!out || size < static_cast<int>(sizeof(WAVEFORMATEX))) return E_FAIL;
  WAVEFORMATEX in;
  memcpy(&in, s->format_block, sizeof in);
  memset(out, 0, sizeof *out);
  out->wFormatTag = WAVE_FORMAT_PCM;
  out->nChannels = in.nChannels;
  out->nSamplesPerSec = in.nSamplesPerSec;
  out->wBitsPerSample = static_cast<WORD>(output_bits());
  out->nBlockAlign = static_cast<WORD>(out->wBitsPerSample * out->nChannels / 8);
  out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
  out->cbSize = 0;
  return S_OK;
}

int LSS_ConsumeInputBuffer(CodecBufferDesc2* input) {
  LosslessState* s = g_lss;
  if (!s) return E_FAIL;
  s->end_of_stream = 0;
  if (s->ring_reset_pending) {
    s->ring_write = s->ring_read = s->ring_pending = 0;
    s->ring_reset_pending = 0;
  }
  if (__atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE)) return S_OK;
  // An empty input is not stored: nothing would ever read its slot.
  if (!input || !input->data || input->length == 0) return S_OK;
  int length = static_cast<int>(std::min<uint32_t>(input->length, 0x7FFFFFFF));
  if (!s->kind_detected) {
    LosslessStreamKind = detect_stream_kind(input->data, length);
    s->kind_detected = 1;
  }
  // Ogg Vorbis is refused at once (the front end says why), whatever the
  // stream's length.
  if (LosslessStreamKind == LSS_KIND_OGG_VORBIS) {
    ov_open_flac(&s->flac, s, read_staged_input, LosslessStreamKind, output_bits());
    return E_FAIL;
  }
  if (s->ring_pending > kRingSlots - 2) {
    codec_debug_print(L"LOSSLESSDEC: LSS_ConsumeInputBuffer ERROR! %d in buffers\n", s->ring_pending);
    return E_FAIL;
  }
  RingSlot& slot = s->ring[s->ring_write];
  slot.flags = input->flags;
  slot.time = (input->flags & CODEC_BUF_TIME_VALID) ? input->time : 0;
  if (length > kSlotBytes) {
    codec_debug_print(L"LOSSLESSDEC: LSS_ConsumeInputBuffer size %d > %d \n", length, kSlotBytes);
    length = kSlotBytes;
  }
  memcpy(slot.data, input->data, static_cast<size_t>(length));
  slot.offset = 0;
  slot.remaining = length;
  s->ring_pending++;
  s->ring_write = (s->ring_write + 1) % kRingSlots;
  return S_OK;
}

int LSS_ProduceOutputBuffer(CodecBufferDesc2* output) {
  LosslessState* s = g_lss;
  output->length = 0;
  output->flags = 0;
  output->time = 0;
  if (!s || !output->data) return CODEC_NEED_MORE_INPUT;
  const int size = static_cast<int>(std::min<uint32_t>(output->size, 0x7FFFFFFF));
  int length = 0;
  const bool ape = LosslessStreamKind == LSS_KIND_APE;
  if (ape) {
    if (s->ring_pending < 8 && !s->end_of_stream) return CODEC_NEED_MORE_INPUT;
    length = decode_ape_blocks(output->data, size);
  } else {
    if (__atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE)) return CODEC_NEED_MORE_INPUT;
    // Every pending slot that fits is staged.
    while (s->ring_pending > 0) {
      RingSlot& slot = s->ring[s->ring_read];
      if (fill_input_buffer(slot.data + slot.offset, slot.remaining) != S_OK) {
        codec_debug_print(L"LOSSLESSDEC: LSS_ProduceOutputBuffer fill_input_buffer fails %x\n",
                          static_cast<unsigned>(E_FAIL));
        break;
      }
      retire_slot(&slot, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
    }
    // A stream shorter than the start-up threshold opens at its end.
    if (s->end_of_stream && s->ring_pending == 0 && s->startup && s->staging_fill > 0 && flac_kind(LosslessStreamKind))
      open_front_end();
    length = do_process_input(output->data, size);
  }
  if (length == 0) return CODEC_NEED_MORE_INPUT;
  output->length = static_cast<uint32_t>(length);
  if (s->pending_flags & CODEC_BUF_TIME_VALID) {
    output->flags |= CODEC_BUF_TIME_VALID;
    output->time = s->pending_time;
  }
  output->flags |= s->pending_flags & (CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
  if (s->marker_pending) {
    InbandFormatMarkerBuild(&s->marker, static_cast<uint32_t>(s->channels), static_cast<uint32_t>(s->sample_rate),
                            ape ? 0 : static_cast<uint32_t>(s->output_size));
    memcpy(output->data, s->marker.bytes, static_cast<size_t>(std::min(kMarkerBytes, size)));
    s->marker_pending = 0;
  }
  s->pending_flags = 0;
  s->pending_time = 0;
  if (ape) return s->ring_pending <= 7 && !s->end_of_stream ? CODEC_NEED_MORE_INPUT : S_OK;
  return s->ring_pending == 0 && !held_bytes() && !can_decode() ? CODEC_NEED_MORE_INPUT : S_OK;
}

int LSS_BeginFlush() {
  if (g_lss) __atomic_store_n(&g_lss->flushing, 1, __ATOMIC_RELEASE);
  return S_OK;
}

int LSS_EndFlush() {
  LosslessState* s = g_lss;
  if (!s) return S_OK;
  reset_as_after_flush();
  __atomic_store_n(&s->flushing, 0, __ATOMIC_RELEASE);
  return S_OK;
}

int LSS_EndOfStream() {
  if (g_lss) g_lss->end_of_stream = 1;
  return S_OK;
}

const CodecEntrySet<CodecBufferDesc2> kLssEntrySet = {
    .DecoderInit = LSS_DecoderInit,
    .DecoderClose = LSS_DecoderClose,
    .SetInput = LSS_SetInput,
    .GetOutput = LSS_GetOutput,
    .ConsumeInputBuffer = LSS_ConsumeInputBuffer,
    .ProduceOutputBuffer = LSS_ProduceOutputBuffer,
    .BeginFlush = LSS_BeginFlush,
    .EndFlush = LSS_EndFlush,
    .EndOfStream = LSS_EndOfStream,
    .setInputFailed = L"LSS_SetInput failed: 0x%08X",
    .getOutputFailed = L"LSS_GetOutput FAILED (%08X)",
    .consumeName = L"LSS_ConsumeInputBuffer",
    .produceName = L"LSS_ProduceOutputBuffer",
};

}  // namespace lossless
