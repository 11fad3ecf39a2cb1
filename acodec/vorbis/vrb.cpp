// VRB_: packets or raw Ogg pages into the ivorbis decoder, PCM out in
// aggregates of about 100 ms.
#include "vrb.h"

#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "acodec/codec_debug.h"
#include "acodec/vorbis/ivorbis.h"

namespace vorbis {

using namespace ivorbis;

namespace {

constexpr int kFormatBytes = 512;
constexpr uint32_t kAggregateBytes = 131072;
constexpr uint32_t kThresholdLimit = 48000;
// An Ogg page is at most 27 + 255 + 255 x 255 bytes; the leftover holds a
// whole one and the 512 bytes that must follow it before it is taken.
constexpr size_t kMaxPage = 27 + 255 + 255 * 255;
constexpr size_t kPageMargin = 512;
constexpr size_t MAX_LEFTOVER_SIZE = 67584;
static_assert(MAX_LEFTOVER_SIZE > kMaxPage + kPageMargin, "a whole page and its margin fit");
// A packet spread over pages is gathered whole: the buffer starts at 16 KB
// and grows as a packet needs, up to 16 MB (far above any Vorbis packet an
// encoder writes; a longer one is taken as damaged).
constexpr size_t kContinuedStart = 16384;
constexpr size_t kMaxPacket = 16u << 20;
constexpr int kMaxChannels = 8;

// What the library stands in for a comment header it skips: no vendor, no
// comments, the framing bit.
const BYTE kEmptyCommentHeader[16] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};

// One decoder's record.
struct ModuleState : CodecInstance {
  int inputKind;  // 1: the private block, 0: WAVEFORMATEX
  int rawOgg;
  int flushing;
  int formatPending;  // the first output takes the format and its 200 ms threshold
  uint32_t outputRate;
  uint32_t outputChannels;
  int inputSet;
  int formatLength;
  uint32_t inputFlags;
  int64_t inputTime;
  int64_t runningTime;  // kind 2
  int rebaseRunning;    // kind 2: the next timed input sets the running time (after a flush)
  int64_t outputTime;
  int64_t firstChunkTime;
  uint32_t firstChunkFlags;
  uint32_t fill;
  uint32_t threshold;
  int draining;  // end of stream: the aggregate goes out below the threshold
  int ready;
  int64_t packetCount;
  ivorbis_info vi;
  ivorbis_comment vc;
  ivorbis_dsp_state vd;
  ivorbis_block vb;
  VRB_OutputCallback callback;
  void* callbackContext;
  // Ogg pages.
  size_t leftoverLength;
  size_t continuedLength;
  size_t continuedSize;  // bytes allocated at `continued`
  int skipping;          // inside a header packet skipped unstored (see page_packet)
  int oversizeSaid;      // a packet over kMaxPacket was refused, which is said once
  BYTE format[kFormatBytes];
  int order[kMaxChannels];
  BYTE* aggregate;
  BYTE* leftover;
  BYTE* continued;
};

ModuleState* state_of(CodecInstance* instance) { return static_cast<ModuleState*>(instance); }

// Products in 128 bits: times and granule positions come from the stream
// and may be anything.
int64_t clamp64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void release(ModuleState& s) {
  s.runningTime = 0;
  ivorbis_block_clear(&s.vb);
  ivorbis_dsp_clear(&s.vd);
  ivorbis_comment_clear(&s.vc);
  ivorbis_info_clear(&s.vi);
  free(s.leftover);
  free(s.continued);
  free(s.aggregate);
  s.leftover = s.continued = s.aggregate = nullptr;
  s.continuedSize = 0;
  s.ready = 0;
}

uint32_t read32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Channels and rate of the stored block (WAVEFORMATEX: nChannels at 2,
// nSamplesPerSec at 4; private block: channels at 0, rate at 4).
uint32_t stored_channels(ModuleState& s) {
  return s.inputKind == 1 ? read32(s.format) : static_cast<uint32_t>(s.format[2] | s.format[3] << 8);
}
uint32_t stored_rate(ModuleState& s) { return read32(s.format + 4); }

// The timing state a failed packet or a flush drops; what is aggregated is
// lost with it.
void drop_timing(ModuleState& s) {
  s.formatPending = 0;
  s.inputFlags = 0;
  s.inputTime = 0;
  s.outputTime = 0;
  s.firstChunkTime = 0;
  s.firstChunkFlags = 0;
  s.fill = 0;
  __atomic_store_n(&s.flushing, 0, __ATOMIC_RELEASE);
}

int handle_header_packet(ModuleState& s, ivorbis_packet* op) {
  op->b_o_s = op->packet[0] == 1;
  const int r = ivorbis_synthesis_headerin(&s.vi, &s.vc, op);
  if (r != 0) {
    codec_debug_print(L"vorbisdeclib: ivorbis_handle_header_packet couldn't read header packet %d\n", r);
    return E_FAIL;
  }
  switch (op->packet[0]) {
    case 1:
      if (s.vi.channels > kMaxChannels) {
        codec_debug_print(L"vorbisdeclib: dshvorbisaudec->vi.channels %d > %d\n", s.vi.channels, kMaxChannels);
        s.vi.channels = 2;
      }
      if (s.vi.channels > 6) codec_debug_print(L"vorbisdeclib: Using NONE channel layout for more than 8 channels\n");
      // Decoded channels keep their order in the frame; the decoder holds
      // at most two.
      for (int i = 0; i < kMaxChannels; i++) s.order[i] = i;
      break;
    case 5: {
      int e = _vds_shared_init(&s.vd, &s.vi);
      if (e != 0) {
        codec_debug_print(L"vorbisdeclib: couldn't initialize synthesis %d\n", e);
        return E_FAIL;
      }
      e = ivorbis_block_init(&s.vb, &s.vd);
      if (e != 0) {
        codec_debug_print(L"vorbisdeclib: couldn't initialize block %d\n", e);
        return E_FAIL;
      }
      s.ready = 1;
      break;
    }
    default: break;
  }
  return 0;
}

int handle_audio_packet(ModuleState& s, ivorbis_packet* op) {
  if (!s.ready) return E_FAIL;
  int r = ivorbis_synthesis(&s.vb, op);
  if (r != 0) {
    codec_debug_print(L"vorbisdeclib: ivorbis_synthesis result %d\n", r);
    return E_FAIL;
  }
  r = ivorbis_blockin(&s.vd, &s.vb);
  if (r < 0) {
    // The previous block's PCM was never read out: it is dropped so that
    // the next packet laps again.
    s.vd.pcm_current = 0;
    s.vd.pcm_returned = 0;
    return E_FAIL;
  }
  if (ivorbis_pcm_available(&s.vd) > 0 && s.callback) s.callback(s.callbackContext);
  return 0;
}

// A header packet before the set-up is complete, an audio packet, or
// nothing for an empty packet and headers once the decoder is ready.
int handle_packet(ModuleState& s, ivorbis_packet* op) {
  if (op->bytes <= 0) return 0;
  if (op->packet[0] & 1) return s.ready ? 0 : handle_header_packet(s, op);
  return handle_audio_packet(s, op);
}

// ---- Raw Ogg pages (RFC 3533) ----

// Room for `length` bytes of a continued packet: the buffer doubles from
// its size until they fit (at most kMaxPacket).
bool reserve_continued(ModuleState& s, size_t length) {
  if (length <= s.continuedSize) return true;
  size_t size = s.continuedSize ? s.continuedSize : kContinuedStart;
  while (size < length) size *= 2;
  if (size > kMaxPacket) size = kMaxPacket;
  BYTE* grown = static_cast<BYTE*>(realloc(s.continued, size));
  if (!grown) return false;
  s.continued = grown;
  s.continuedSize = size;
  return true;
}

// Hands one packet of a page on: whole, or joined with the part held from
// the pages before. `continues` means it goes on in the next page.
//
// A header packet spread over pages beyond 16 KB that the decoder does not
// read is skipped without being stored: a comment header before the
// set-up (cover art makes it hundreds of KB; nothing reads its comments),
// which counts as read through an empty one, and any header once the
// decoder is set up (ignored then). Every other packet is gathered whole,
// up to kMaxPacket.
void page_packet(ModuleState& s, const BYTE* data, size_t length, bool continues, bool eos, int64_t granule) {
  if (s.skipping) {
    if (!continues) {
      s.skipping = 0;
      ivorbis_packet op{const_cast<BYTE*>(kEmptyCommentHeader), sizeof kEmptyCommentHeader, 0, 0, -1, s.packetCount++};
      handle_packet(s, &op);
    }
    return;
  }
  if (s.continuedLength > 0 || continues) {
    const size_t total = s.continuedLength + length;
    const BYTE* head = s.continuedLength > 0 ? s.continued : data;
    const size_t headLength = s.continuedLength > 0 ? s.continuedLength : length;
    const bool header = headLength > 0 && (head[0] & 1);
    const bool comment = headLength >= 7 && head[0] == 3 && memcmp(head + 1, "vorbis", 6) == 0;
    if (total > kContinuedStart && header && (comment || s.ready)) {
      codec_debug_print(L"vorbisdeclib: header packet of more than %d bytes (type %d) skipped\n",
                        static_cast<int>(kContinuedStart), head[0]);
      s.continuedLength = 0;
      s.skipping = 1;
      page_packet(s, data, 0, continues, eos, granule);
      return;
    }
    if (total > kMaxPacket || !reserve_continued(s, total)) {
      // The rest of the packet, on the pages after, is skipped as the tail
      // of a packet not held.
      s.continuedLength = 0;
      if (total <= kMaxPacket) {
        codec_debug_print(L"vorbisdeclib: packet of %d bytes dropped: no memory\n", static_cast<int>(total));
      } else if (!s.oversizeSaid) {
        s.oversizeSaid = 1;
        codec_refusal(nullptr,
                      L"a Vorbis packet spread over Ogg pages passes %d MB: it is taken as damaged and dropped",
                      static_cast<int>(kMaxPacket >> 20));
      }
      return;
    }
    memcpy(s.continued + s.continuedLength, data, length);
    s.continuedLength = total;
    if (continues) return;
    data = s.continued;
    length = s.continuedLength;
    s.continuedLength = 0;
  }
  ivorbis_packet op{const_cast<BYTE*>(data), static_cast<long>(length), 0, eos ? 1 : 0, granule, s.packetCount++};
  handle_packet(s, &op);
}

// The pages of bytes[0, n) that can be taken: complete, and (unless
// `final`) followed by more than 512 bytes. Answers how many bytes were
// used; the rest starts a page (or may start one) and is kept.
size_t take_pages(ModuleState& s, const BYTE* b, size_t n, bool final) {
  size_t pos = 0;
  for (;;) {
    size_t at = pos;
    while (at + 4 <= n && memcmp(b + at, "OggS", 4) != 0) at++;
    if (at + 4 > n) return n >= 3 && n - 3 > pos ? n - 3 : pos;  // keep a capture pattern cut in two
    if (at + 27 > n || at + 27 + b[at + 26] > n) return at;
    const BYTE type = b[at + 5];
    const int segments = b[at + 26];
    const BYTE* lacing = b + at + 27;
    size_t body = 0;
    for (int i = 0; i < segments; i++) body += lacing[i];
    const size_t end = at + 27 + segments + body;
    if (end > n || (!final && n - end <= kPageMargin)) return at;
    int64_t granule = 0;
    for (int i = 7; i >= 0; i--) granule = granule << 8 | b[at + 6 + i];

    // A packet cut off by a lost page is dropped; a page that continues a
    // packet not held begins with a tail that is skipped.
    const bool continuation = type & 0x01;
    if (!continuation && (s.continuedLength > 0 || s.skipping)) {
      s.continuedLength = 0;
      s.skipping = 0;
    }
    bool skipTail = continuation && s.continuedLength == 0 && !s.skipping;
    // Granule and end of stream belong to the last packet that ends on the
    // page.
    int lastEnd = segments - 1;
    while (lastEnd >= 0 && lacing[lastEnd] == 255) lastEnd--;
    const BYTE* data = b + at + 27 + segments;
    size_t start = 0, length = 0;
    for (int i = 0; i < segments; i++) {
      length += lacing[i];
      if (lacing[i] == 255 && i + 1 < segments) continue;
      const bool continues = lacing[i] == 255;
      if (skipTail) {
        skipTail = false;
      } else {
        const bool lastEnding = i == lastEnd;
        page_packet(s, data + start, length, continues, lastEnding && (type & 0x04), lastEnding ? granule : -1);
      }
      start += length;
      length = 0;
    }
    pos = end;
  }
}

// Keeps bytes[0, n) as the leftover, or drops them when they do not fit.
void keep_leftover(ModuleState& s, const BYTE* b, size_t n) {
  if (n > MAX_LEFTOVER_SIZE) {
    codec_debug_print(L"vorbisdeclib: ERROR!!! (insize - pos)  %d > %d MAX_LEFTOVER_SIZE\n", static_cast<int>(n),
                      static_cast<int>(MAX_LEFTOVER_SIZE));
    n = 0;
  }
  if (n > 0 && b != s.leftover) memmove(s.leftover, b, n);
  s.leftoverLength = n;
}

// Answers whether the buffer was taken as Ogg pages; `result` is then the
// consume entry's answer.
bool check_for_un_demuxed_ogg_stream(ModuleState& s, const BYTE* data, size_t length, int* result) {
  *result = 0;
  if (length >= 4 && memcmp(data, "OggS", 4) == 0) s.rawOgg = 1;
  if (!s.rawOgg) return false;
  if (!s.leftover) {
    s.leftover = static_cast<BYTE*>(malloc(MAX_LEFTOVER_SIZE));
    if (!s.leftover) {
      codec_debug_print(L"vorbisdeclib: dsh_vorbisau_open_decoder leftover malloc failed\n");
      *result = E_FAIL;
      return true;
    }
  }
  if (!s.continued) {
    if (!reserve_continued(s, kContinuedStart)) {
      codec_debug_print(L"vorbisdeclib: dsh_vorbisau_open_decoder page_table_tempbuf malloc failed\n");
      *result = E_FAIL;
      return true;
    }
  }
  if (s.leftoverLength == 0) {
    const size_t used = take_pages(s, data, length, false);
    keep_leftover(s, data + used, length - used);
    return true;
  }
  // Joined with what is held, as much at a time as the leftover holds.
  while (length > 0) {
    const size_t room = MAX_LEFTOVER_SIZE - s.leftoverLength;
    const size_t take = length < room ? length : room;
    memcpy(s.leftover + s.leftoverLength, data, take);
    s.leftoverLength += take;
    data += take;
    length -= take;
    size_t used = take_pages(s, s.leftover, s.leftoverLength, false);
    // Full without a page to take: no valid page is this long, so the
    // capture pattern at its start was false.
    if (used == 0 && s.leftoverLength == MAX_LEFTOVER_SIZE) used = 4;
    keep_leftover(s, s.leftover + used, s.leftoverLength - used);
  }
  return true;
}

// ---- PCM out ----

// A PCM word (1.0 = 2^27) as a 16-bit sample: shifted down, saturated.
inline int16_t to_int16(int32_t word) {
  const int32_t v = word >> 12;
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Writes the available PCM as 16-bit words into `out`; the byte count, or
// -1 when it does not fit in `room` samples per channel (the PCM is then
// dropped).
int InterleaveInt16(ModuleState& s, BYTE* out, int room) {
  const int channels = s.vi.channels < IV_MAX_CHANNELS ? s.vi.channels : IV_MAX_CHANNELS;
  int written = 0;
  for (int available; (available = ivorbis_pcm_available(&s.vd)) > 0;) {
    ivorbis_pcm_out(&s.vd);
    if (written + available > room) {
      codec_debug_print(L"vorbisdeclib: InterleaveInt16  mem error %d > %d\n", written + available, room);
      ivorbis_pcm_read(&s.vd, available);
      return -1;
    }
    int16_t* frame = reinterpret_cast<int16_t*>(out) + static_cast<size_t>(written) * channels;
    if (channels == 2 && s.order[0] == 0 && s.order[1] == 1) {
      // Both channels in one pass: the writes stay sequential.
      const int32_t* left = s.vd.pcmret[0];
      const int32_t* right = s.vd.pcmret[1];
      int i = 0;
#if defined(__SSE2__)
      // Four frames at a time: the same shift, and the pack saturates as
      // to_int16 does.
      for (; i + 4 <= available; i += 4) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi32(l, r), 12);
        const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi32(l, r), 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + 2 * i), _mm_packs_epi32(first, second));
      }
#endif
      for (; i < available; i++) {
        frame[2 * i] = to_int16(left[i]);
        frame[2 * i + 1] = to_int16(right[i]);
      }
    } else {
      for (int j = 0; j < channels; j++) {
        const int32_t* pcm = s.vd.pcmret[j];
        int16_t* o = frame + s.order[j];
        for (int i = 0; i < available; i++) o[static_cast<size_t>(i) * channels] = to_int16(pcm[i]);
      }
    }
    ivorbis_pcm_read(&s.vd, available);
    written += available;
  }
  return written * channels * 2;
}

// Copies the aggregate (as much as the buffer holds) into `output`.
int deliver_aggregate(ModuleState& s, CodecBufferDesc2* output) {
  const uint32_t length = s.fill < output->size ? s.fill : output->size;
  memcpy(output->data, s.aggregate, length);
  output->length = length;
  if (s.inputKind == 1) {
    output->time = s.firstChunkTime;
    output->flags = s.firstChunkFlags;
  } else {
    // The buffer starts where the last one ended.
    uint32_t channels = s.outputChannels ? s.outputChannels : stored_channels(s);
    uint32_t rate = s.outputRate ? s.outputRate : stored_rate(s);
    output->time = s.runningTime;
    output->flags = s.firstChunkFlags | CODEC_BUF_TIME_VALID;
    if (channels > 0 && rate > 0)
      s.runningTime += static_cast<int64_t>(static_cast<uint64_t>(1000 / (2 * channels)) * length / rate);
  }
  memmove(s.aggregate, s.aggregate + length, s.fill - length);
  s.fill -= length;
  s.firstChunkTime = 0;
  s.firstChunkFlags = 0;
  return 0;
}

}  // namespace

int64_t ms_to_granule(int64_t rate, int64_t ms) {
  const __int128 product = static_cast<__int128>(rate) * ms;
  return clamp64(product / 1000 + (product % 1000 >= 501 ? 1 : 0));
}

int64_t granule_to_ms(int64_t rate, int64_t samples) {
  if (rate <= 0) return -1;
  const __int128 product = static_cast<__int128>(samples) * 1000;
  return clamp64(product / rate + (product % rate > rate / 2 ? 1 : 0));
}

int VRB_DecoderInit(CodecInstance** instance, int) {
  VRB_DecoderClose(instance);
  auto* state = new (std::nothrow) ModuleState();
  if (!state) return E_OUTOFMEMORY;
  *instance = state;
  ModuleState& s = *state;
  s.formatPending = 1;
  s.outputTime = -1;
  s.threshold = 8192;
  return 0;
}

int VRB_DecoderClose(CodecInstance** instance) {
  ModuleState* s = state_of(*instance);
  if (!s) return 0;
  release(*s);
  delete s;
  *instance = nullptr;
  return 0;
}

int VRB_SetInput(CodecInstance* instance, int kind, const BYTE* block, int length) {
  if (!instance) return E_FAIL;
  ModuleState& s = *state_of(instance);
  if (!block || length < (kind == VRB_INPUT_PRIVATE ? 8 : static_cast<int>(sizeof(WAVEFORMATEX)))) return E_INVALIDARG;
  if (length > kFormatBytes) {
    codec_debug_print(L"vorbisdeclib: VRB_SetInput setup_size %d > \n", length, kFormatBytes);
    length = kFormatBytes;
  }
  const int newKind = kind == VRB_INPUT_PRIVATE ? 1 : 0;
  if (s.inputSet && s.formatLength == length && s.inputKind == newKind && memcmp(s.format, block, length) == 0)
    return 0;
  memset(s.format, 0, sizeof s.format);
  memcpy(s.format, block, static_cast<size_t>(length));
  s.formatLength = length;
  s.inputKind = newKind;
  s.inputSet = 1;
  return 0;
}

int VRB_GetOutput(CodecInstance* instance, WAVEFORMATEX* format, int length) {
  if (!instance) return E_FAIL;
  ModuleState& s = *state_of(instance);
  if (!s.inputSet) {
    codec_debug_print(L"vorbisdeclib: VRB_GetOutput input not initialized\n");
    return E_FAIL;
  }
  if (!format || length < static_cast<int>(sizeof(WAVEFORMATEX))) return E_INVALIDARG;
  uint32_t channels = stored_channels(s);
  if (channels > kMaxChannels) {
    channels = 2;
    if (s.inputKind == 1) {
      s.format[0] = 2;
      s.format[1] = s.format[2] = s.format[3] = 0;
    } else {
      s.format[2] = 2;
      s.format[3] = 0;
    }
  }
  const uint32_t rate = stored_rate(s);
  memset(format, 0, sizeof *format);
  format->wFormatTag = 1;
  format->nChannels = static_cast<WORD>(channels);
  format->nSamplesPerSec = rate;
  format->wBitsPerSample = 16;
  format->nBlockAlign = static_cast<WORD>(2 * channels);
  format->nAvgBytesPerSec = format->nBlockAlign * rate;
  format->cbSize = 0;
  static const int kSix[6] = {0, 2, 1, 4, 5, 3};  // L C R rL rR LFE as L R C LFE rL rR
  for (int i = 0; i < kMaxChannels; i++) s.order[i] = s.inputKind == 1 && channels == 6 && i < 6 ? kSix[i] : i;
  return 0;
}

int VRB_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* input, VRB_OutputCallback callback,
                           void* context) {
  if (!instance) return E_FAIL;
  ModuleState& s = *state_of(instance);
  s.callback = callback;
  s.callbackContext = context;
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return 0;
  s.draining = 0;
  s.inputFlags = input->flags;
  if (input->flags & CODEC_BUF_TIME_VALID) {
    s.inputTime = input->time;
    // The first timed input after a flush starts the new stream's time,
    // whatever it is (a frame just before the seek point is stamped a
    // little below 0): continued, the time would run on from the stream
    // before the flush.
    if (input->time == 0 || s.rebaseRunning) s.runningTime = input->time;
    s.rebaseRunning = 0;
  } else {
    s.inputTime = 0;
  }
  if (!input->data || input->length == 0) return 0;
  int result = 0;
  if (check_for_un_demuxed_ogg_stream(s, input->data, input->length, &result)) {
    codec_debug_print(L"vorbisdeclib: check_for_un_demuxed_ogg_stream result %d\n", result);
    return result;
  }
  ivorbis_packet op{input->data, static_cast<long>(input->length), 0, 0, 0, 0};
  if (!(input->data[0] & 1)) {
    op.granulepos = s.inputKind == 1 ? ms_to_granule(s.vi.rate, s.inputTime) : 0;
    op.packetno = s.packetCount++;
  }
  if (handle_packet(s, &op) != 0) drop_timing(s);
  return 0;
}

int VRB_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* output) {
  if (!instance) return CODEC_NEED_MORE_INPUT;
  ModuleState& s = *state_of(instance);
  output->flags = 0;
  output->time = 0;
  output->length = 0;
  const int available = s.ready ? ivorbis_pcm_available(&s.vd) : 0;
  if (available <= 0) {
    if (s.draining && s.fill > 0 && s.aggregate) {
      deliver_aggregate(s, output);
      return s.fill > 0 ? 0 : CODEC_NEED_MORE_INPUT;
    }
    return CODEC_NEED_MORE_INPUT;
  }
  int room = 0;
  if (s.vi.channels == 0)
    codec_debug_print(L"vorbisdeclib: ERROR VRB_ProduceOutputBuffer channels %d, not set?\n", s.vi.channels);
  else room = static_cast<int>(output->size / (2u * static_cast<uint32_t>(s.vi.channels)));
  const int bytes = InterleaveInt16(s, output->data, room);
  if (bytes <= 0) return CODEC_NEED_MORE_INPUT;
  const uint32_t length = static_cast<uint32_t>(bytes);

  // The chunk's time: kind 1 from the decoder's granule position, kind 2
  // the input's.
  const int channels = s.vi.channels < IV_MAX_CHANNELS ? s.vi.channels : IV_MAX_CHANNELS;
  int64_t time = s.inputTime;
  if (s.inputKind == 1)
    time = granule_to_ms(s.vi.rate, clamp64(static_cast<__int128>(s.vd.granulepos) - length / (2 * channels)));
  uint32_t flags = CODEC_BUF_TIME_VALID | (s.inputFlags & (CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT));
  // The aggregate takes the time of its first chunk.
  if (s.fill == 0) {
    s.firstChunkTime = time;
    s.firstChunkFlags = flags;
  }

  if (s.formatPending) {
    s.outputRate = stored_rate(s);
    s.outputChannels = stored_channels(s) & 0xFFFF;
    if (s.outputChannels > 6) s.outputChannels = 2;
    s.formatPending = 0;
    s.threshold = static_cast<uint32_t>(s.outputChannels * s.outputRate * 200u / 1000u);
  }
  if (s.threshold > kThresholdLimit) s.threshold = kThresholdLimit;
  s.inputTime = 0;
  s.inputFlags = 0;

  if (!s.aggregate) s.aggregate = static_cast<BYTE*>(malloc(kAggregateBytes));
  if (!s.aggregate) {
    codec_debug_print(L"vorbisdeclib: VRB_ProduceOutputBuffer ERROR aggregate_output NULL\n");
    return CODEC_NEED_MORE_INPUT;  // the chunk is lost
  }
  if (s.fill + length > kAggregateBytes) {
    codec_debug_print(L"vorbisdeclib: VRB_ProduceOutputBuffer ERROR output_offset %d > %d\n",
                      static_cast<int>(s.fill + length), static_cast<int>(kAggregateBytes));
    return CODEC_NEED_MORE_INPUT;
  }
  memcpy(s.aggregate + s.fill, output->data, length);
  s.fill += length;
  if (s.fill < s.threshold && !s.draining) return CODEC_NEED_MORE_INPUT;
  deliver_aggregate(s, output);
  return s.fill > 0 ? 0 : CODEC_NEED_MORE_INPUT;
}

int VRB_BeginFlush(CodecInstance* instance) {
  if (ModuleState* s = state_of(instance)) __atomic_store_n(&s->flushing, 1, __ATOMIC_RELEASE);
  return 0;
}

int VRB_EndFlush(CodecInstance* instance) {
  if (!instance) return 0;
  ModuleState& s = *state_of(instance);
  drop_timing(s);
  s.draining = 0;
  s.rebaseRunning = 1;
  return 0;
}

int VRB_EndOfStream(CodecInstance* instance) {
  if (!instance) return 0;
  ModuleState& s = *state_of(instance);
  s.draining = 1;
  if (s.rawOgg && s.leftover && s.leftoverLength > 0) {
    take_pages(s, s.leftover, s.leftoverLength, true);
    s.leftoverLength = 0;
  }
  return 0;
}

uint32_t VRB_AggregateThreshold(CodecInstance* instance) { return instance ? state_of(instance)->threshold : 0; }
bool VRB_RawOgg(CodecInstance* instance) { return instance && state_of(instance)->rawOgg != 0; }

const CodecEntrySet<CodecBufferDesc2> kVrbEntrySet = {
    .DecoderInit = VRB_DecoderInit,
    .DecoderClose = VRB_DecoderClose,
    .SetInput = nullptr,
    .GetOutput = VRB_GetOutput,
    .ConsumeInputBuffer = nullptr,
    .ProduceOutputBuffer = VRB_ProduceOutputBuffer,
    .BeginFlush = VRB_BeginFlush,
    .EndFlush = VRB_EndFlush,
    .EndOfStream = VRB_EndOfStream,
    .setInputFailed = L"VRB_SetInput failed: 0x%08X",
    .getOutputFailed = L"VRB_GetOutput FAILED (%08X)",
    .consumeName = L"VRB_ConsumeInputBuffer",
    .produceName = L"VRB_ProduceOutputBuffer",
};

}  // namespace vorbis
