// The LSS_ entry set: the input ring, stream-kind detection, the staging
// that feeds the FLAC front end and the produce loop, which keeps one format
// in each output buffer.
// The APE path lives in ape.cpp.
#include "acodec/lossless/lss.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "acodec/codec_debug.h"
#include "acodec/lossless/flacmeta.h"
#include "acodec/lossless/lss_internal.h"
#include "acodec/lossless/oggpages.h"

namespace lossless {

namespace {

LosslessDecoder* state_of(CodecInstance* instance) { return static_cast<LosslessDecoder*>(instance); }

constexpr int kStartupThreshold = 32768;  // staged before the front end opens
constexpr int kRunningThreshold = 17000;  // staged before each frame
constexpr int kOtherStartupThreshold = 8192;
// The largest FLAC frame the staging is grown for (65535 samples of 8
// channels at 32 bits, a side channel at 33, with headers): a STREAMINFO
// claiming more is capped.
constexpr uint32_t kMaxFrameBound = 65535u * 8 * 33 / 8 + 1024;
// The largest Ogg page: a header of 27 bytes, 255 lacing values, 255 x 255
// bytes of body.
constexpr int kMaxOggPage = 27 + 255 + 255 * 255;
// The staging grows to hold a stream's metadata before the front end opens
// (an Ogg FLAC header with large PADDING and PICTURE blocks, 16 MB each at
// most); an Ogg FLAC header past this is refused by its size.
constexpr int kMaxStartupStaging = 64 << 20;
constexpr int kSkipSlack = 16;
constexpr uint32_t kBitReaderBytes = 8192;
constexpr int kMaxDecodeErrors = 32;

bool flac_kind(int kind) { return kind % 2 == 1; }

void reset_held(LosslessDecoder& d) {
  d.held.clear();
  d.heldOffset = 0;
}
size_t held_bytes(LosslessDecoder& d) { return d.held.size() - d.heldOffset; }

// What must be staged before a frame is decoded: the whole frame. libFLAC's
// Ogg layer fills each read of its bit reader (8 KB) from as many packets
// as it takes, so for Ogg FLAC the frame and 8 KB more, in whole pages
// (staged_ready(d) counts only those).
int running_threshold(LosslessDecoder& d) {
  const uint32_t frame = std::min(d.maxFrameBytes, kMaxFrameBound);
  if (d.kind == LSS_KIND_OGG_FLAC)
    return static_cast<int>(std::max<uint32_t>(kRunningThreshold, frame + kBitReaderBytes));
  return static_cast<int>(std::max<uint32_t>(kRunningThreshold, frame));
}

// Where the staging's first byte lies in the Ogg stream (as the page scan
// counts).
int64_t staged_front(LosslessDecoder& d) { return d.pages.at - d.s->staging_fill; }

// The staged bytes that libFLAC can be given: for Ogg FLAC those of whole
// pages.
int staged_ready(LosslessDecoder& d) {
  const LosslessState* s = d.s;
  if (d.kind != LSS_KIND_OGG_FLAC) return s->staging_fill;
  return static_cast<int>(std::max<int64_t>(0, d.pages.completeEnd - staged_front(d)));
}

bool grow_staging(LosslessDecoder& d, int want) {
  if (d.stagingCapacity >= want) return true;
  auto* grown = static_cast<BYTE*>(realloc(d.staging, static_cast<size_t>(want)));
  if (!grown) return false;
  d.staging = grown;
  d.stagingCapacity = want;
  return true;
}

// Room for `threshold` bytes and one more slot (and the bytes the metadata
// skip may hold back from an earlier slot, and an Ogg page not yet whole).
bool ensure_staging(LosslessDecoder& d, int threshold) {
  const int page = d.kind == LSS_KIND_OGG_FLAC ? kMaxOggPage : 0;
  return grow_staging(d, std::max(65536, threshold + page + kSlotBytes + kSkipSlack));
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

// The frame bound of an Ogg FLAC stream's header (its first page holds
// the mapping's first packet: 0x7F "FLAC", version, header count, "fLaC",
// STREAMINFO's block header and body); 0 when it holds none.
uint32_t ogg_flac_frame_bound(const BYTE* header, size_t length) {
  if (length < 27 || length < 27 + size_t{header[26]}) return 0;
  const size_t body = 27 + header[26];
  if (length < body + 17 + 34 || header[body] != 0x7F || memcmp(header + body + 1, "FLAC", 4) != 0 ||
      memcmp(header + body + 9, "fLaC", 4) != 0)
    return 0;
  return flac_frame_bound(header + body + 17);
}

// The FLAC read callback: up to size x count bytes from the front of the
// staging; what is left moves down.
size_t read_staged_input(void* buffer, size_t size, size_t count, void* source) {
  LosslessDecoder& d = *static_cast<LosslessDecoder*>(source);
  LosslessState* s = d.s;
  if (size == 0) return 0;
  const size_t wanted = size * count;
  size_t give = std::min(wanted, static_cast<size_t>(s->staging_fill));
  // A chained Ogg stream: the link being decoded ends where the next begins.
  const int64_t link = d.kind == LSS_KIND_OGG_FLAC ? ogg_next_link(&d.pages) : -1;
  if (link >= 0) give = std::min<size_t>(give, static_cast<size_t>(std::max<int64_t>(0, link - staged_front(d))));
  if (give == 0) return 0;
  memcpy(buffer, d.staging + d.stagingStart, give);
  s->staging_fill -= static_cast<int>(give);
  d.stagingStart = s->staging_fill ? d.stagingStart + static_cast<int>(give) : 0;
  return give / size;
}

void close_front_end(LosslessDecoder& d) {
  LosslessState* s = d.s;
  ov_close_flac(&s->flac);
  s->stream_info = nullptr;
  s->decoder_open = 0;
}

// Opens the FLAC front end over what is staged.
void open_front_end(LosslessDecoder& d) {
  LosslessState* s = d.s;
  s->startup = 0;
  // The header of an Ogg FLAC stream is kept once, from its first open.
  if (d.kind == LSS_KIND_OGG_FLAC && d.oggHeader.empty()) {
    const BYTE* staged = d.staging + d.stagingStart;
    const size_t n = ogg_header_length(staged, static_cast<size_t>(s->staging_fill));
    if (n) d.oggHeader.assign(staged, staged + n);
  }
  if (ov_open_flac(&s->flac, &d, read_staged_input, d.kind, output_bits(d)) != 0) {
    codec_debug_print(L"LOSSLESSDEC: fill_input_buffer !startup_input_valid.\n");
    close_front_end(d);
    // A native stream restarted inside damage finds no frame in what was
    // staged: it opens again over what follows, so that the stream goes on
    // at the next whole frames rather than ending there.
    if (d.kind == LSS_KIND_FLAC) s->startup = 1;
    if (d.headerPastStaging && !d.refusalSaid) {
      d.refusalSaid = true;
      d.refusalPending = true;
      codec_refusal(L"LOSSLESSDEC: the Ogg FLAC header passes the staging\n",
                    L"the Ogg FLAC stream is not played: its header (metadata) passes the %d bytes this decoder "
                    L"holds",
                    kMaxStartupStaging);
    }
    return;
  }
  s->decoder_open = 1;
  s->flac_finished = 0;
  s->stream_info = s->flac.vi;
  if (s->stream_info && s->stream_info->maxFrameBytes) d.maxFrameBytes = s->stream_info->maxFrameBytes;
  s->staging_threshold = running_threshold(d);
  ensure_staging(d, s->staging_threshold);
}

// Whether the front end can open over what is staged: the start-up amount,
// and the whole of the stream's metadata (libFLAC reads it in one go); for
// Ogg FLAC also the whole pages of the bit reader's first read behind it.
bool startup_ready(LosslessDecoder& d) {
  const LosslessState* s = d.s;
  if (d.kind == LSS_KIND_FLAC) return s->staging_fill >= s->staging_threshold && flac_skip_done(&d.skip);
  if (d.kind != LSS_KIND_OGG_FLAC) return s->staging_fill >= s->staging_threshold;
  bool incomplete = false;
  const size_t header = d.oggHeaderStaged ? d.oggHeader.size()
                                          : ogg_header_length(d.staging + d.stagingStart,
                                                              static_cast<size_t>(s->staging_fill), &incomplete);
  if (s->staging_fill + kMaxOggPage + kSlotBytes + kSkipSlack > kMaxStartupStaging) {
    // The staging is full: the front end opens over it, and a header that
    // is not all there is refused by its size.
    d.headerPastStaging = header == 0;
    return true;
  }
  // The first frame is read with the metadata's last read: it is staged
  // whole too.
  const BYTE* first = d.oggHeaderStaged ? d.oggHeader.data() : d.staging + d.stagingStart;
  const size_t frame = header ? std::min(ogg_flac_frame_bound(first, header), kMaxFrameBound) : 0;
  return !incomplete && s->staging_fill >= s->staging_threshold &&
         static_cast<size_t>(staged_ready(d)) >= header + frame + kBitReaderBytes;
}

// Copies one slot's bytes to the end of the staging, which has the room; a
// native stream's metadata passes through the skip.
void append_staged(LosslessDecoder& d, const BYTE* data, int length) {
  LosslessState* s = d.s;
  if (d.stagingStart + s->staging_fill + length + kSkipSlack > d.stagingCapacity) {
    memmove(d.staging, d.staging + d.stagingStart, static_cast<size_t>(s->staging_fill));
    d.stagingStart = 0;
  }
  BYTE* end = d.staging + d.stagingStart + s->staging_fill;
  if (d.kind == LSS_KIND_FLAC) {
    s->staging_fill += static_cast<int>(flac_skip_filter(&d.skip, data, static_cast<size_t>(length), end));
  } else {
    memcpy(end, data, static_cast<size_t>(length));
    s->staging_fill += length;
    ogg_scan(&d.pages, data, static_cast<size_t>(length));
  }
}

// Stages one slot's bytes for the front end; S_FALSE when they do not fit
// yet (the slot stays pending until the front end has taken staged bytes:
// no loss), E_FAIL when there are none or no memory for the staging.
int fill_input_buffer(LosslessDecoder& d, const BYTE* data, int length) {
  LosslessState* s = d.s;
  if (s->restart_after_flush) {
    s->restart_after_flush = 0;
    s->reopen = 1;
    if (d.kind != LSS_KIND_APE) close_front_end(d);
  }
  if (s->reopen) {
    s->reopen = 0;
    s->startup = 1;
    s->staging_fill = 0;
    d.stagingStart = 0;
    flac_skip_reset(&d.skip);
    ogg_scan_reset(&d.pages);
    d.oggHeaderStaged = false;
    // Ogg FLAC cannot open in the middle: its kept header goes first, and
    // libogg finds the next page of the new input behind it; new input
    // that starts the stream again brings its own.
    const bool streamStart = length >= 6 && memcmp(data, "OggS", 4) == 0 && (data[5] & 2);
    if (d.kind == LSS_KIND_OGG_FLAC && !d.oggHeader.empty() && !streamStart &&
        ensure_staging(d, static_cast<int>(d.oggHeader.size()) + kStartupThreshold)) {
      memcpy(d.staging, d.oggHeader.data(), d.oggHeader.size());
      s->staging_fill = static_cast<int>(d.oggHeader.size());
      ogg_scan(&d.pages, d.oggHeader.data(), d.oggHeader.size());
      d.oggHeaderStaged = true;
    }
  }
  if (s->startup) s->staging_threshold = flac_kind(d.kind) ? kStartupThreshold : kOtherStartupThreshold;
  // Before the front end opens the staging grows to hold the metadata.
  const int needed = s->staging_fill + length + kSkipSlack;
  const bool grown =
      ensure_staging(d, s->staging_threshold) &&
      (needed <= d.stagingCapacity || !s->startup || needed > kMaxStartupStaging || grow_staging(d, needed));
  int result = S_OK;
  if (length <= 0) {
    result = E_FAIL;
  } else if (!grown) {
    codec_debug_print(L"LOSSLESSDEC: fill_input_buffer ERROR no memory for %x staged bytes\n", needed);
    result = E_FAIL;
  } else if (needed > d.stagingCapacity) {
    // Before the front end opens nothing takes staged bytes: past the
    // largest staging this is a stream whose header never ends.
    if (s->startup)
      codec_debug_print(L"LOSSLESSDEC: fill_input_buffer ERROR the stream's header passes %x bytes\n",
                        kMaxStartupStaging);
    result = S_FALSE;
  } else {
    append_staged(d, data, length);
  }
  if (s->startup && d.kind != LSS_KIND_APE && startup_ready(d)) open_front_end(d);
  return result;
}

int detect_stream_kind(LosslessDecoder& d, const BYTE* data, int length) {
  LosslessState* s = d.s;
  if (length >= 4 && memcmp(data, "MAC ", 4) == 0) {
    s->ape_parse_source = data;
    s->ape_parse_pos = 0;
    s->ape_parse_length = length;
    if (analyze_current_ape(d, &s->ape_info) == 0) {
      d.kind = LSS_KIND_APE;
      s->ape_first_read_done = 0;
      open_ape_decoder(d, &s->ape_info);
      // The output has the stream's own rate and channels.
      s->sample_rate = s->ape_info.sample_rate;
      s->channels = s->ape_info.channels;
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

// The link of a chained Ogg FLAC stream has been decoded to its end and the
// next begins at the staging's front: the front end opens again on it
// (now, or when enough of it is staged). False when no link begins there.
bool start_next_link(LosslessDecoder& d) {
  LosslessState* s = d.s;
  if (d.kind != LSS_KIND_OGG_FLAC || ogg_next_link(&d.pages) != staged_front(d)) return false;
  ogg_pop_link(&d.pages);
  close_front_end(d);
  s->startup = 1;
  s->staging_threshold = kStartupThreshold;
  d.oggHeader.clear();  // the new link's header is kept for restarts
  d.oggHeaderStaged = false;
  if (startup_ready(d) || (s->end_of_stream && s->ring_pending == 0)) open_front_end(d);
  return true;
}

bool can_decode(LosslessDecoder& d) {
  const LosslessState* s = d.s;
  if (!s->decoder_open || s->flac_finished) return false;
  return staged_ready(d) >= s->staging_threshold || (s->end_of_stream && s->ring_pending == 0);
}

// Empties the staging, the ring and the held output and restarts the
// stream at the next input.
void reset_as_after_flush(LosslessDecoder& d) {
  LosslessState* s = d.s;
  s->staging_fill = 0;
  s->end_of_stream = 0;
  s->pending_flags = 0;
  s->pending_time = 0;
  s->ring_write = s->ring_read = s->ring_pending = 0;
  d.waiting.clear();
  for (RingSlot& slot : s->ring) {
    slot.offset = slot.remaining = 0;
    slot.flags = 0;
    slot.time = 0;
  }
  reset_held(d);
  reset_ape_input(d);
  s->restart_after_flush = 1;
  s->ring_reset_pending = 1;
  s->flac_finished = 0;
  if (d.kind == LSS_KIND_APE) {
    d.kind = LSS_KIND_APE_FLUSHED;
    s->ape_first_read_done = 0;
    s->kind_detected = 0;
    s->reopen = 1;
  }
}

// Keeps a decoded frame's bytes from `from` on, and its format, for the next
// buffer.
void hold_frame(LosslessDecoder& d, const BYTE* frame, size_t from, size_t bytes, const OggFlacStreamInfo& format) {
  d.held.assign(frame + from, frame + bytes);
  d.heldOffset = 0;
  d.heldChannels = format.channels;
  d.heldRate = format.rate;
}

// Decodes FLAC frames into `buffer`, all of one format: a frame in another
// format than the buffer's first (a stream may change its rate or channels
// at any frame, or name others in STREAMINFO) is held and opens the next
// buffer, as is what a frame too large for the room left could not place.
int do_process_input(LosslessDecoder& d, BYTE* buffer, int size) {
  LosslessState* s = d.s;
  if (!s->input_set || __atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE)) return 0;
  s->outputs_this_call = 0;
  s->output_size = size;
  s->staging_threshold = s->decoder_open ? running_threshold(d) : kStartupThreshold;
  const size_t sampleBytes = static_cast<size_t>(output_bits(d) / 8);
  size_t pos = 0;
  const size_t room = static_cast<size_t>(size);
  if (held_bytes(d)) {
    s->channels = d.heldChannels;
    s->sample_rate = d.heldRate;
    const size_t align = static_cast<size_t>(std::max(1, s->channels)) * sampleBytes;
    pos = std::min(held_bytes(d), room / align * align);
    memcpy(buffer, d.held.data() + d.heldOffset, pos);
    d.heldOffset += pos;
    if (held_bytes(d)) return static_cast<int>(pos);
    reset_held(d);
  }
  while (pos < room && can_decode(d)) {
    const int before = s->staging_fill;
    const long n = ov_read(&s->flac, reinterpret_cast<char*>(buffer + pos), static_cast<int>(room - pos), nullptr);
    const bool stuck = n < 0 || (n == 0 && s->staging_fill == before);
    if (stuck) {
      if (ov_ended(&s->flac) && start_next_link(d)) continue;
      if (s->end_of_stream && ov_ended(&s->flac)) {
        s->flac_finished = 1;  // the stream is decoded to its end
        break;
      }
      if (++s->decode_errors >= kMaxDecodeErrors) {
        s->decode_errors = 0;
        if (d.kind != LSS_KIND_OGG_VORBIS) reset_as_after_flush(d);
        s->staging_fill = 0;
        break;
      }
      continue;
    }
    s->decode_errors = 0;
    if (n == 0) continue;
    const size_t bytes = static_cast<size_t>(n);
    const OggFlacStreamInfo format = ov_frame_format(&s->flac);
    const BYTE* frame = ov_packed(&s->flac);
    if (format.channels != s->channels || format.rate != s->sample_rate) {
      if (pos > 0) {
        hold_frame(d, frame, 0, bytes, format);
        break;
      }
      s->channels = format.channels;
      s->sample_rate = format.rate;
    }
    s->outputs_this_call++;
    if (bytes <= room - pos) {
      pos += bytes;
      continue;
    }
    // Whole sample frames fill the buffer; the rest waits for the next.
    const size_t align = static_cast<size_t>(std::max(1, s->channels)) * sampleBytes;
    const size_t fits = (room - pos) / align * align;
    memcpy(buffer + pos, frame, fits);
    hold_frame(d, frame, fits, bytes, format);
    pos += fits;
    break;
  }
  return static_cast<int>(pos);
}

}  // namespace

int output_bits(LosslessDecoder& d) {
  const LosslessState* s = d.s;
  WAVEFORMATEX wfx;
  memcpy(&wfx, s->format_block, sizeof wfx);
  return wfx.wBitsPerSample >= 1 && wfx.wBitsPerSample <= 8 ? 8 : 16;
}

void carry_input_flags(LosslessState* s, uint32_t flags, int64_t time, uint32_t carriedFlags) {
  flags &= carriedFlags;
  s->pending_flags |= flags;
  if (flags & CODEC_BUF_TIME_VALID) s->pending_time = time;
}

// Claims the next free slot of the ring (one stays free: a full ring
// would read as an empty one).
static bool claim_slot(LosslessDecoder& d, InputSlot* ref) {
  LosslessState* s = d.s;
  if (s->ring_pending >= kRingSlots - 1) return false;
  RingSlot& slot = s->ring[s->ring_write];
  slot.offset = 0;
  *ref = {slot.data, kSlotBytes, &slot.remaining, &slot.flags, &slot.time};
  s->ring_pending++;
  s->ring_write = (s->ring_write + 1) % kRingSlots;
  return true;
}

// Fills free slots from the input that waits, oldest first.
static void refill_ring(LosslessDecoder& d) {
  d.waiting.refill([&d](InputSlot* ref) { return claim_slot(d, ref); });
}

void retire_slot(LosslessDecoder& d, RingSlot* slot, uint32_t carriedFlags) {
  LosslessState* s = d.s;
  carry_input_flags(s, slot->flags, slot->time, carriedFlags);
  slot->offset = slot->remaining = 0;
  slot->flags = 0;
  slot->time = 0;
  s->ring_read = (s->ring_read + 1) % kRingSlots;
  s->ring_pending--;
  refill_ring(d);
}

int LSS_StreamKind(CodecInstance* instance) { return instance ? state_of(instance)->kind : LSS_KIND_OGG_VORBIS; }

int LSS_DecoderInit(CodecInstance** instance, int) {
  LSS_DecoderClose(instance);
  auto* decoder = new (std::nothrow) LosslessDecoder();
  if (!decoder) return E_FAIL;
  // Zeroed by calloc: the ring's half megabyte is only touched as it is used.
  decoder->s = static_cast<LosslessState*>(calloc(1, sizeof(LosslessState)));
  if (!decoder->s) {
    delete decoder;
    return E_FAIL;
  }
  *instance = decoder;
  LosslessState* s = decoder->s;
  decoder->kind = LSS_KIND_OGG_VORBIS;
  s->startup = 1;
  s->reopen = 1;
  s->ring_reset_pending = 1;
  return S_OK;
}

int LSS_DecoderClose(CodecInstance** instance) {
  LosslessDecoder* decoder = state_of(*instance);
  if (!decoder) return S_OK;
  LosslessDecoder& d = *decoder;
  LosslessState* s = d.s;
  close_front_end(d);
  close_ape_decoder(d);
  free(d.staging);
  free(s);
  delete decoder;
  *instance = nullptr;
  return S_OK;
}

int LSS_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX*) {
  if (!instance || !format || length <= 0) return S_OK;
  LosslessState* s = state_of(instance)->s;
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

int LSS_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int size) {
  LosslessDecoder* d = state_of(instance);
  if (!d || !d->s->input_set) {
    codec_debug_print(L"LOSSLESSDEC: LSS_GetOutput input not initialized\n");
    return E_FAIL;
  }
  if (!out || size < static_cast<int>(sizeof(WAVEFORMATEX))) return E_FAIL;
  WAVEFORMATEX in;
  memcpy(&in, d->s->format_block, sizeof in);
  memset(out, 0, sizeof *out);
  out->wFormatTag = WAVE_FORMAT_PCM;
  // The format of the PCM produced last; the stored block's before that.
  out->nChannels = static_cast<WORD>(d->s->channels > 0 ? d->s->channels : in.nChannels);
  out->nSamplesPerSec = d->s->sample_rate > 0 ? static_cast<DWORD>(d->s->sample_rate) : in.nSamplesPerSec;
  out->wBitsPerSample = static_cast<WORD>(output_bits(*d));
  out->nBlockAlign = static_cast<WORD>(out->wBitsPerSample * out->nChannels / 8);
  out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
  out->cbSize = 0;
  return S_OK;
}

int LSS_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* input) {
  if (!instance) return E_FAIL;
  LosslessDecoder& d = *state_of(instance);
  LosslessState* s = d.s;
  s->end_of_stream = 0;
  if (s->ring_reset_pending) {
    s->ring_write = s->ring_read = s->ring_pending = 0;
    s->ring_reset_pending = 0;
    d.waiting.clear();
  }
  if (__atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE)) return S_OK;
  if (d.refusalSaid) return S_OK;  // the stream was refused: nothing more is kept
  // An empty input is not stored: nothing would ever read its slot.
  if (!input || !input->data || input->length == 0) return S_OK;
  int length = static_cast<int>(std::min<uint32_t>(input->length, 0x7FFFFFFF));
  if (!s->kind_detected) {
    d.kind = detect_stream_kind(d, input->data, length);
    s->kind_detected = 1;
  }
  // Ogg Vorbis is refused at once (the front end says why), whatever the
  // stream's length.
  if (d.kind == LSS_KIND_OGG_VORBIS) {
    ov_open_flac(&s->flac, &d, read_staged_input, d.kind, output_bits(d));
    return E_FAIL;
  }
  // An input larger than a slot fills as many as it needs (the pass-through
  // filter's samples are 64 KB); its flags and time go with the first. What
  // the ring has no room for waits, and fills slots as they are retired.
  if (!d.waiting.consume(input->data, static_cast<size_t>(length), input->flags, input->time,
                         [&d](InputSlot* ref) { return claim_slot(d, ref); })) {
    codec_refusal(L"LOSSLESSDEC: LSS_ConsumeInputBuffer ERROR! no room for the input\n",
                  L"the stream is not played: %llu bytes of it wait for a decoder that takes none of them (it holds "
                  L"%llu at most)",
                  static_cast<unsigned long long>(d.waiting.bytes() + static_cast<size_t>(length)),
                  static_cast<unsigned long long>(InputQueue::kMaxBytes));
    return E_FAIL;
  }
  return S_OK;
}

int LSS_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* output) {
  output->length = 0;
  output->flags = 0;
  output->time = 0;
  if (!instance || !output->data) return CODEC_NEED_MORE_INPUT;
  LosslessDecoder& d = *state_of(instance);
  LosslessState* s = d.s;
  const int size = static_cast<int>(std::min<uint32_t>(output->size, 0x7FFFFFFF));
  if (d.refusalPending) {
    d.refusalPending = false;
    return CODEC_STREAM_REFUSED;
  }
  int length = 0;
  const bool ape = d.kind == LSS_KIND_APE;
  bool apeChecked = false;
  if (ape) {
    if (!take_ape_input(d)) return CODEC_NEED_MORE_INPUT;
    length = decode_ape_blocks(d, output->data, size, &apeChecked);
  } else {
    if (__atomic_load_n(&s->flushing, __ATOMIC_ACQUIRE)) return CODEC_NEED_MORE_INPUT;
    // Every pending slot that fits is staged.
    while (s->ring_pending > 0) {
      RingSlot& slot = s->ring[s->ring_read];
      const int staged = fill_input_buffer(d, slot.data + slot.offset, slot.remaining);
      if (staged == S_FALSE) break;  // staged once the front end has taken more
      if (staged != S_OK) {
        codec_debug_print(L"LOSSLESSDEC: LSS_ProduceOutputBuffer fill_input_buffer fails %x\n",
                          static_cast<unsigned>(staged));
        break;
      }
      retire_slot(d, &slot, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
    }
    // A stream shorter than the start-up threshold opens at its end.
    if (s->end_of_stream && s->ring_pending == 0 && s->startup && s->staging_fill > 0 && flac_kind(d.kind))
      open_front_end(d);
    length = do_process_input(d, output->data, size);
  }
  if (length == 0) return CODEC_NEED_MORE_INPUT;
  output->length = static_cast<uint32_t>(length);
  if (s->pending_flags & CODEC_BUF_TIME_VALID) {
    output->flags |= CODEC_BUF_TIME_VALID;
    output->time = s->pending_time;
  }
  output->flags |= s->pending_flags & (CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
  // FLAC frames that fail decoding are passed over: what comes out was
  // decoded. APE gives silence for a frame that failed its check: its
  // blocks count when every frame they came from passed.
  if (!ape || apeChecked) output->flags |= CODEC_BUF_DECODED;
  s->pending_flags = 0;
  s->pending_time = 0;
  if (ape) return take_ape_input(d) ? S_OK : CODEC_NEED_MORE_INPUT;
  return s->ring_pending == 0 && !held_bytes(d) && !can_decode(d) ? CODEC_NEED_MORE_INPUT : S_OK;
}

int LSS_BeginFlush(CodecInstance* instance) {
  if (instance) __atomic_store_n(&state_of(instance)->s->flushing, 1, __ATOMIC_RELEASE);
  return S_OK;
}

int LSS_EndFlush(CodecInstance* instance) {
  if (!instance) return S_OK;
  LosslessDecoder& d = *state_of(instance);
  LosslessState* s = d.s;
  reset_as_after_flush(d);
  __atomic_store_n(&s->flushing, 0, __ATOMIC_RELEASE);
  return S_OK;
}

int LSS_EndOfStream(CodecInstance* instance) {
  if (instance) state_of(instance)->s->end_of_stream = 1;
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
