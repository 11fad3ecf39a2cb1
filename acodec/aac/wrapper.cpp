#include "acodec/aac/wrapper.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "acodec/aac/aac.h"
#include "acodec/codec_debug.h"
#include "acodec/waiting_input.h"
#include "formats/adts.h"

namespace aac {
namespace {

constexpr int kFormatMax = 128;
constexpr int kSyncUndetermined = 63, kSyncRaw = 0, kSyncAdif = 1, kSyncAdts = 2;
// Room a frame needs in the output buffer (a stereo frame with SBR).
constexpr uint32_t kFrameRoom = 16384;
// Undecoded bytes before a frame of an unframed stream counts as whole: the
// largest raw_data_block of a stereo stream (6144 bits per channel).
constexpr int kStereoFrameBound = 1536;
// Bytes kept from input that holds no sync: a header may start this far
// before the end (a 13-bit length, and two bytes of the next header).
constexpr int kSyncTail = 8192 + 8;

#define PRINT(...) codec_debug_print(codec_widen_format(__VA_ARGS__))
#define PRINTF(fmt, ...) codec_debug_print(codec_widen_format(fmt), __VA_ARGS__)

// One decoder's record.
struct aac_wrapper_state : CodecInstance {
  int format_length;
  BYTE format_block[kFormatMax];
  aac_lore* lore;
  int end_of_stream;
  int flushing;  // set by BeginFlush on another thread: __atomic access
  int input_format_set;
  uint32_t output_flags;
  int64_t output_time_candidate;
  // Milliseconds of frames kept back before the first sample of the next
  // buffer (the stream's first frame): its stamp is the input's plus these.
  int64_t output_lead;
  int64_t output_clock;
  int output_duration;
  int mute_count;
  int reset_pending;
  uint8_t staging[SIZE_AUDIO_IN_BUF + 4];
  const uint8_t* input_data;
  int input_remaining;
  int input_offset;
  uint32_t input_flags;
  int64_t input_time;
  int size_leftover_input;
  uint8_t leftover[SIZE_AUDIO_IN_BUF];
  int sync_mode;
  int raw;
  int adts_seen_while_raw;
  int sync_byte;
  int configuration_from_format;
  uint8_t format_configuration[kFormatMax - 18];
  int format_configuration_length;
  int decoder_initialised;
  int output_sample_rate, output_channels;
  int configuration_channels;
  int bytes_per_sample;
  int resync_count;
  uint8_t generated_configuration[2];
  uint16_t resync_byte;
  int16_t* frame_sample_buffer;
  int stream_channels;  // channels the stream's header announced (frame bound)
  // The format as stored (adjusted) and as received.
  int format_tag, sample_rate, channels, received_rate, received_channels, bits_per_sample;
  aac_configuration configuration;
  filterlore* filters;
  void* frame_vars;
  // The consumed sample's bytes: the filter releases the sample when Receive
  // returns, and a produce call may come later (no output buffer free, end of
  // stream), so the library decodes from its own copy.
  InputQueue input;
};

aac_wrapper_state* state_of(CodecInstance* instance) { return static_cast<aac_wrapper_state*>(instance); }

int rate_to_index(int rate) {
  static const int kFloor[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  for (int i = 0; i < 11; i++)
    if (rate >= kFloor[i]) return i;
  return 11;
}

using formats::adts_frame_length;  // needs six bytes
using formats::adts_sync;
int adts_channels(const uint8_t* p) { return (p[2] & 1) << 2 | p[3] >> 6; }

// The largest ADTS frame of a channel configuration: 6144 bits of raw data
// per channel and a header with CRC (configuration 0 and 7: 8 channels).
int adts_frame_limit(int configuration) {
  const int channels = configuration == 0 || configuration >= 7 ? 8 : configuration;
  return 768 * channels + 9;
}

// A whole frame starts at p: ADTS frames by their length; unframed data
// once more bytes remain than the largest frame, or at the end of the stream.
bool frame_ready(aac_wrapper_state& s, const uint8_t* p, int remaining) {
  if (remaining <= 0) return false;
  if (s.raw) return remaining >= 10 || s.end_of_stream;
  if (remaining >= 6 && adts_sync(p)) {
    const int length = adts_frame_length(p);
    if (length >= 7) return length <= remaining;
  }
  const int bound = std::max(kStereoFrameBound, 768 * s.stream_channels);
  return remaining >= bound || s.end_of_stream;
}

bool leftover_ready(aac_wrapper_state& s) { return !s.raw && frame_ready(s, s.leftover, s.size_leftover_input); }

bool check_for_sync(aac_wrapper_state& s, const uint8_t* data, int length, int* offset) {
  *offset = 0;
  if (!s.decoder_initialised && s.format_tag == WAVE_FORMAT_AAC_FRAMED) {
    s.raw = 0;
    return true;
  }
  if (length < 3) return false;
  for (int i = 0; i <= length - 4; i++) {
    if (s.sync_mode == kSyncRaw) {
      if (data[i] == s.sync_byte) {
        *offset = i;
        return true;
      }
      continue;
    }
    if (adts_sync(data + i)) {
      if (length - i < 6) {
        PRINT("Not enough data to parse ADTS header\n");
        return false;
      }
      const int next = i + adts_frame_length(data + i);
      if (next == length && s.end_of_stream && next > i) {  // the stream's last frame
        *offset = i;
        return true;
      }
      if (next >= length - 2) return false;
      if (adts_sync(data + next)) {
        *offset = i;
        return true;
      }
      continue;
    }
    if (std::memcmp(data + i, "ADIF", 4) == 0) {
      s.sync_mode = kSyncAdif;
      *offset = i;
      return true;
    }
    if (s.sync_mode == kSyncAdif && data[i] == s.sync_byte) {
      *offset = i;
      return true;
    }
  }
  PRINT("check_for_sync no syncpoint\n");
  return false;
}

bool adts_parse(aac_wrapper_state& s, const uint8_t* data, int length, int* offset) {
  s.sync_mode = kSyncUndetermined;
  *offset = 0;
  if (length < 4) return false;
  if (s.format_tag == WAVE_FORMAT_AAC_FRAMED) {
    s.raw = 1;
    return false;
  }
  // Raw access units with their configuration: whatever their bytes look
  // like, they carry no ADTS or ADIF header.
  if (s.configuration_from_format) {
    s.raw = 1;
    return false;
  }
  if (std::memcmp(data, "ADIF", 4) == 0) {
    s.sync_mode = kSyncAdif;
    s.raw = 0;
    return true;
  }
  const uint32_t n = static_cast<uint32_t>(length);
  for (uint32_t i = 0; i < n && i < n - 1450u && i < 1450u && i + 6 <= n; i++) {
    if (!adts_sync(data + i)) continue;
    const int index = (data[i + 2] >> 2) & 0xF;
    const int frame_length = adts_frame_length(data + i);
    const int limit = adts_frame_limit(adts_channels(data + i));
    if (frame_length < 14 || frame_length > limit) {
      PRINTF("adts_parse bad frame_length %d  limits %d to %d\n", frame_length, 14, limit);
      continue;
    }
    if (index > 12) continue;
    *offset = static_cast<int>(i);
    s.sync_mode = kSyncAdts;
    if (s.raw) s.adts_seen_while_raw = 1;
    return true;
  }
  return false;
}

void use_downmix(aac_wrapper_state& s) {
  if (!s.lore) {  // the decoder never opened: no configuration to change
    PRINT("chain conf NULL\n");
    return;
  }
  // 5 and 6 channels in the standard's order (C, L, R, SL, SR, LFE) fold
  // with their surround and LFE; a front-only fold would lose them.
  s.configuration.downmatrix = 1;
  s.configuration.downmix_type = 0;
  if (set_aac_configuration(s.lore, &s.configuration) != 0) PRINT("chain set_aac_configuration failed\n");
}

// Keeps data[from, to) as the leftover.
void save_leftover(aac_wrapper_state& s, const uint8_t* data, int from, int to) {
  const int n = to - from;
  s.size_leftover_input = 0;
  if (n <= 0) return;
  if (n > SIZE_AUDIO_IN_BUF) {
    PRINTF("aacdeclib ERROR Chain failed leftover save %d > %d\n", n, SIZE_AUDIO_IN_BUF);
    return;
  }
  std::memmove(s.leftover, data + from, static_cast<size_t>(n));
  s.size_leftover_input = n;
}

// Initialises the decoder on the stream's first bytes at data[*pos]; false
// when that fails (the caller drops the data).
bool initialise(aac_wrapper_state& s, const uint8_t* data, int length, int* pos) {
  int offset = 0;
  if (adts_parse(s, data + *pos, length - *pos, &offset)) s.raw = 0;
  if (s.raw) {
    s.configuration_channels = std::min(s.received_channels, 2);
    if (s.received_channels > 2) use_downmix(s);
    if (!s.configuration_from_format) {
      // LC, the received rate's index, the channel configuration.
      const int index = rate_to_index(s.received_rate);
      s.generated_configuration[0] = static_cast<uint8_t>(0x10 | index >> 1);
      s.generated_configuration[1] = static_cast<uint8_t>((index & 1) << 7 | s.configuration_channels << 3);
    }
  }
  const bool header = adts_parse(s, data + *pos, length - *pos, &offset);
  uint32_t rate = 0;
  uint8_t channels = 0;
  if (!header && s.raw) {
    const uint8_t* configuration = s.configuration_from_format ? s.format_configuration : s.generated_configuration;
    const uint32_t configurationLength = s.configuration_from_format ? s.format_configuration_length : 2;
    if (aac_decoder_init(s.lore, configuration, configurationLength, &rate, &channels, 2) != 0) {
      PRINT("chain framed_by_demux case with generated audio_specific_config init failed\n");
      PRINT("Chain failed decoder init");
      return false;
    }
    if (s.format_tag == WAVE_FORMAT_AAC_FRAMED) {
      s.sync_byte = *pos < length ? data[*pos] : 0;
      s.raw = 0;
      s.sync_mode = kSyncRaw;
    }
  } else {
    *pos += offset;  // the header adts_parse found
    const long used = aac_decoder_init(s.lore, data + *pos, static_cast<uint32_t>(length - *pos), &rate, &channels, 0);
    if (used < 0) {
      PRINTF("chain bad init, aac_decoder_init bytes_used %d\n", static_cast<int>(used));
      PRINT("Chain failed decoder init");
      return false;
    }
    if (channels > 2) use_downmix(s);
    if (s.sync_mode == kSyncAdif) {
      // Past the header; the first block's first byte marks the next ones.
      *pos = std::min(length, *pos + static_cast<int>(used));
      s.sync_byte = *pos < length ? data[*pos] : 0;
    }
  }
  s.stream_channels = channels;
  s.decoder_initialised = 1;
  s.output_sample_rate = s.output_channels = 0;
  return true;
}

// aac_chain's answers besides 0.
enum : int {
  kChainNoSync = 23,      // no sync found: the input went to the leftover
  kChainOutputFull = 25,  // a frame's samples did not fit the output
  kChainInitFailed = 26,  // the decoder could not be set up from the input
};

// Decodes whole frames of leftover + input into out. consumed: the bytes of
// the input used up (all of it when the rest went to the leftover).
int aac_chain(aac_wrapper_state& s, const uint8_t* input, int input_length, uint8_t* out, uint32_t out_size,
              uint32_t* produced, int* consumed) {
  *produced = 0;
  *consumed = 0;
  const uint8_t* data = input;
  int length = input_length;
  // The input bytes this call takes: behind a leftover, as many as the
  // staging buffer holds; the rest stays in the input for the next call.
  int taken = input_length;
  const int leftover = s.size_leftover_input;
  if (leftover > 0) {
    taken = std::clamp(input_length, 0, SIZE_AUDIO_IN_BUF - leftover);
    std::memcpy(s.staging, s.leftover, static_cast<size_t>(leftover));
    if (taken > 0) std::memcpy(s.staging + leftover, input, static_cast<size_t>(taken));
    data = s.staging;
    length = leftover + taken;
  } else if (input_length <= 0) {
    return 0;
  }
  s.size_leftover_input = 0;

  int pos = 0;
  // Without frame headers (ADIF, units split by the demultiplexer) the
  // leftover starts where the last whole frame ended: searching for the sync
  // byte there could only skip into a frame (its first byte varies).
  const bool headerless = s.sync_mode == kSyncAdif || s.sync_mode == kSyncRaw;
  if (!s.raw && !s.adts_seen_while_raw && !(s.decoder_initialised && headerless)) {
    if (!check_for_sync(s, data, length, &pos)) {
      // Bytes without two chained frames hold none before their last
      // possible frame: from a full buffer, only that tail waits for more
      // input (the rest would stall it).
      const int keep_from = length > SIZE_AUDIO_IN_BUF - kSyncTail ? length - kSyncTail : 0;
      if (keep_from > 0) PRINTF("chain no sync in %d bytes: %d dropped\n", length, keep_from);
      save_leftover(s, data, keep_from, length);
      *consumed = taken;
      return kChainNoSync;
    }
  }
  if (!s.decoder_initialised && !initialise(s, data, length, &pos)) {
    *consumed = input_length;
    return kChainInitFailed;
  }

  while (!__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE) && out_size - *produced >= kFrameRoom &&
         frame_ready(s, data + pos, length - pos)) {
    const uint8_t* p = data + pos;
    const int remaining = length - pos;
    if (s.resync_byte == 0 && (p[0] & 0x21) == 0x21) s.resync_byte = p[0];
    aac_frame_info info{};
    const int16_t* pcm = aac_frame_decode(s.lore, &info, p, static_cast<uint32_t>(remaining));
    int used = static_cast<int>(std::min<uint32_t>(info.bytesconsumed, 0x7FFFFFFF));
    if (info.error_code > 0) {
      used = std::max(used, 10);
      while (used < remaining && p[used] != s.resync_byte) used++;
    }
    if (used > remaining) {
      PRINTF("chain info.bytesconsumed %d > %d input_size\n", used, remaining);
      used = remaining;
    }
    if (pcm && info.channel_count > 2) {
      // More channels than the format announced and no fold yet: this
      // frame's samples interleave all of them, which no one downstream
      // could read. From the next frame on they are folded to stereo (set
      // at the first frame, whose samples the decoder holds back anyway,
      // where the header named no layout).
      use_downmix(s);
      pcm = nullptr;
    }
    if (pcm && info.held_back && *produced == 0 && info.sample_rate)
      s.output_lead += (int64_t{info.held_back} * 1000 + info.sample_rate / 2) / info.sample_rate;
    if (pcm && info.sample_count > 0) {
      const int channels = static_cast<int>(info.channel_count);
      if (static_cast<int>(info.sample_rate) != s.output_sample_rate || channels != s.output_channels) {
        s.output_sample_rate = static_cast<int>(info.sample_rate);
        s.output_channels = channels;
        s.bytes_per_sample = 2;
      }
      const uint32_t bytes = info.sample_count * 2;
      if (*produced + bytes > out_size) {
        PRINTF("Output buffer too large %d + %d > %d\n", *produced, bytes, out_size);
        *consumed = input_length;
        s.size_leftover_input = 0;
        return kChainOutputFull;
      }
      std::memcpy(out + *produced, pcm, bytes);
      *produced += bytes;
    }
    pos += used;
    if (used == 0) break;
    if (s.raw && length - pos < 10 && !s.end_of_stream) break;
  }

  if (!s.raw && length - pos <= SIZE_AUDIO_IN_BUF) {
    save_leftover(s, data, pos, length);
    *consumed = taken;
  } else if (!s.raw) {
    // More undecoded input than the leftover holds (the input itself, no
    // leftover before it): it stays in the input.
    *consumed = pos;
  } else if (pos < leftover) {
    // Raw data stays in the input; what is left of the old leftover stays.
    save_leftover(s, data, pos, leftover);
    *consumed = 0;
  } else {
    *consumed = pos - leftover;
  }
  return 0;
}

// Bytes of the last input that no produce call decoded go to the leftover
// before a new input replaces them (a raw tail under 10 bytes is dropped).
void keep_undecoded_input(aac_wrapper_state& s) {
  const int n = s.input_remaining;
  s.input_remaining = 0;
  if (n <= 0 || (s.raw && s.decoder_initialised && n < 10)) return;
  if (s.size_leftover_input + n > SIZE_AUDIO_IN_BUF) {
    PRINTF("aacdeclib ERROR Chain failed leftover save %d > %d\n", s.size_leftover_input + n, SIZE_AUDIO_IN_BUF);
    s.size_leftover_input = 0;
    return;
  }
  std::memcpy(s.leftover + s.size_leftover_input, s.input_data + s.input_offset, static_cast<size_t>(n));
  s.size_leftover_input += n;
}

void free_decoder(aac_wrapper_state& s) {
  std::free(s.frame_vars);
  s.frame_vars = nullptr;
  aac_filterlore_destroy(s.filters);
  s.filters = nullptr;
  aac_destroy(s.lore);
  s.lore = nullptr;
  std::free(s.frame_sample_buffer);
  s.frame_sample_buffer = nullptr;
}

int dsh_aacau_open_decoder(aac_wrapper_state& s) {
  s.frame_sample_buffer = static_cast<int16_t*>(std::malloc(SAMPLE_BUFFER_BYTES));
  if (!s.frame_sample_buffer) {
    PRINT("dsh_aacau_open_decoder frame_sample_buffer malloc failed\n");
    return E_FAIL;
  }
  s.frame_vars = std::malloc(aac_frame_vars_size());
  if (!s.frame_vars) {
    PRINT("dsh_aacau_open_decoder aac_frame_vars malloc failed\n");
    return E_FAIL;
  }
  s.filters = aac_filterlore_create();
  if (!s.filters) {
    PRINT("dsh_aacau_open_decoder filterlore malloc failed\n");
    return E_FAIL;
  }
  s.lore = aac_create(1, s.frame_vars, s.filters, s.frame_sample_buffer);
  if (!s.lore) {
    PRINT("dsh_aacau_open_decoder lore malloc failed\n");
    return E_FAIL;
  }
  s.sync_mode = kSyncUndetermined;
  s.configuration = {.default_sampling_rate = 44100, .default_object_type = 2, .downmatrix = 0, .downmix_type = 16};
  if (set_aac_configuration(s.lore, &s.configuration) != 0) {
    PRINT("dsh_aacau_open_decoder configuration failed\n");
    return E_FAIL;
  }
  return 0;
}

}  // namespace

int AAC_DecoderInit(CodecInstance** instance, int) {
  AAC_DecoderClose(instance);  // opened twice: the first state goes
  auto* state = new (std::nothrow) aac_wrapper_state();
  if (!state) return E_OUTOFMEMORY;
  *instance = state;
  aac_wrapper_state& s = *state;
  s.reset_pending = 1;
  s.output_time_candidate = -1;
  return dsh_aacau_open_decoder(s);
}

int AAC_DecoderClose(CodecInstance** instance) {
  aac_wrapper_state* s = state_of(*instance);
  if (!s) return 0;
  free_decoder(*s);
  delete s;
  *instance = nullptr;
  return 0;
}

int AAC_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received) {
  if (!instance) return E_FAIL;
  aac_wrapper_state& s = *state_of(instance);
  if (!format || length < static_cast<int>(sizeof(WAVEFORMATEX))) return E_INVALIDARG;
  if (s.input_format_set && length == s.format_length && std::memcmp(format, s.format_block, length) == 0) return 0;
  if (length > kFormatMax) {
    // Not an AAC format block: refused, so the connection fails instead of
    // connecting a filter that would never produce a sample.
    PRINTF("AACDEC: AAC_SetInput %x > %x, likely not a valid aac stream.\n", length, kFormatMax);
    return E_INVALIDARG;
  }
  s.format_length = length;
  std::memcpy(s.format_block, format, static_cast<size_t>(length));
  s.input_format_set = 1;
  WAVEFORMATEX stored;
  std::memcpy(&stored, s.format_block, sizeof stored);
  if (!received) received = &stored;
  s.format_tag = stored.wFormatTag;
  s.sample_rate = static_cast<int>(stored.nSamplesPerSec);
  s.channels = stored.nChannels;
  s.received_rate = static_cast<int>(received->nSamplesPerSec);
  s.received_channels = received->nChannels;
  s.bits_per_sample = 16;
  // An AudioSpecificConfig after the header (two bytes, or more with an
  // extension or a program configuration): the stream is raw access units.
  const int configuration = std::min<int>(received->cbSize, length - 18);
  s.configuration_from_format = received->cbSize >= 2 && configuration >= 2;
  s.format_configuration_length = s.configuration_from_format ? configuration : 0;
  if (s.configuration_from_format) std::memcpy(s.format_configuration, s.format_block + 18, configuration);
  if (s.format_tag != WAVE_FORMAT_AAC_FRAMED) s.raw = 1;
  return 0;
}

int AAC_GetOutput(CodecInstance* instance, WAVEFORMATEX* wf, int size) {
  if (!instance) return E_FAIL;
  aac_wrapper_state& s = *state_of(instance);
  if (!s.input_format_set) {
    PRINT("AACDEC: AAC_GetOutput input not initialized\n");
    return E_FAIL;
  }
  if (!wf || size < static_cast<int>(sizeof(WAVEFORMATEX))) return E_INVALIDARG;
  wf->wFormatTag = WAVE_FORMAT_PCM;
  // The frames' own format once one decoded (SBR's doubled rate, a fold),
  // the header's before.
  const int channels = s.output_channels > 0 ? s.output_channels : s.channels;
  wf->nChannels = static_cast<WORD>(channels);
  wf->nSamplesPerSec = static_cast<DWORD>(s.output_sample_rate > 0 ? s.output_sample_rate : s.sample_rate);
  wf->wBitsPerSample = 16;
  wf->nBlockAlign = static_cast<WORD>(channels * 2);
  wf->nAvgBytesPerSec = wf->nBlockAlign * wf->nSamplesPerSec;
  wf->cbSize = 0;
  return 0;
}

int AAC_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc* input) {
  if (!instance) return E_FAIL;
  aac_wrapper_state& s = *state_of(instance);
  if (s.reset_pending) {
    aac_buffer_reset(s.lore);
    s.input_remaining = s.input_offset = 0;
    s.input_flags = 0;
    s.input_time = 0;
    s.reset_pending = 0;
  }
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return 0;
  s.input_flags = input->flags;
  s.input_time = 0;
  s.output_lead = 0;  // a frame kept back from an input before has had its time
  if (input->flags & CODEC_BUF_TIME_VALID) {
    if (input->time < -100000 || input->time > 50000000) {
      PRINTF("AACDEC: AAC_ConsumeInputBuffer unreasonable  pts %I64d   !!!!!!\n", static_cast<long long>(input->time));
      s.input_flags &= ~static_cast<uint32_t>(CODEC_BUF_TIME_VALID);
    } else {
      s.input_time = input->time;
    }
  }
  keep_undecoded_input(s);
  const uint32_t length = input->data ? std::min(input->length, input->size ? input->size : input->length) : 0;
  s.input.clear();
  if (!s.input.consume(input->data, length, 0, 0, [](InputSlot*) { return false; })) {
    codec_refusal(L"AACDEC: AAC_ConsumeInputBuffer no room for the input\n",
                  L"the stream is not played: an input of %u bytes passes the %llu bytes this decoder holds",
                  static_cast<unsigned>(length), static_cast<unsigned long long>(InputQueue::kMaxBytes));
    s.input_remaining = 0;
    return E_FAIL;
  }
  size_t held = 0;
  s.input_data = s.input.front(&held);
  s.input_offset = 0;
  s.input_remaining = static_cast<int>(length);
  return 0;
}

int AAC_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc* output) {
  if (!instance) return E_FAIL;
  aac_wrapper_state& s = *state_of(instance);
  s.output_flags = 0;
  s.output_time_candidate = 0;
  output->length = 0;
  output->flags = 0;
  if (s.raw && !s.end_of_stream && s.size_leftover_input + s.input_remaining < 10) return CODEC_NEED_MORE_INPUT;

  if (s.input_remaining > 0 || leftover_ready(s) || (s.size_leftover_input > 0 && s.end_of_stream)) {
    uint32_t produced = 0;
    int consumed = 0, r;
    // Input larger than the staging buffer goes in one buffer's worth at a
    // time: on until a frame decodes or the input is used up.
    for (;;) {
      if (leftover_ready(s) || s.input_remaining <= 0) {
        r = aac_chain(s, nullptr, 0, output->data, output->size, &produced, &consumed);
        break;
      }
      r = aac_chain(s, s.input_data + s.input_offset, s.input_remaining, output->data, output->size, &produced,
                    &consumed);
      s.input_offset += consumed;
      s.input_remaining -= consumed;
      if (s.input_remaining <= 0) s.input_offset = s.input_remaining = 0;
      if (produced > 0 || consumed <= 0 || s.input_remaining <= 0 || (r != 0 && r != kChainNoSync)) break;
    }
    if (r != kChainNoSync) {
      output->length = produced;
      if (s.input_flags & CODEC_BUF_TIME_VALID) {
        s.output_flags |= CODEC_BUF_TIME_VALID;
        s.output_time_candidate = s.input_time + s.output_lead;
      }
      if (s.input_flags & CODEC_BUF_DISCONTINUITY) {
        s.output_flags |= CODEC_BUF_DISCONTINUITY;
        s.end_of_stream = 0;
      }
      if (s.input_flags & CODEC_BUF_SYNC_POINT) s.output_flags |= CODEC_BUF_SYNC_POINT;
      s.input_flags = 0;
      s.input_time = 0;
    }
  }

  if (s.end_of_stream && output->length == 0) {
    // Everything decoded has gone out: the stream resets as after a flush.
    // No buffer of silence follows (it added up to 0.37 s to every file).
    AAC_EndFlush(instance);
    return CODEC_NEED_MORE_INPUT;
  }
  if (output->length == 0) return CODEC_NEED_MORE_INPUT;
  // Only frames that decoded come out (a frame that fails gives nothing):
  // the stream played, silent or not.
  output->flags |= CODEC_BUF_DECODED;

  const uint64_t per_second =
      static_cast<uint64_t>(s.bytes_per_sample) * static_cast<uint64_t>(s.output_channels) * s.output_sample_rate;
  s.output_duration = per_second ? static_cast<int>(static_cast<uint64_t>(output->length) * 1000 / per_second) : 0;
  if (s.output_flags & CODEC_BUF_TIME_VALID) {
    const int64_t candidate = s.output_time_candidate;
    if (candidate < 10000 || std::llabs(candidate - s.output_clock) > 250) s.resync_count = 20;
    if (s.resync_count > 0) {
      s.output_clock = candidate;
      s.resync_count--;
      output->flags |= CODEC_BUF_TIME_VALID;
      output->time = candidate;
      if (s.output_flags & CODEC_BUF_SYNC_POINT) output->flags |= CODEC_BUF_SYNC_POINT;
    }
  }
  s.output_clock += s.output_duration;
  if (s.output_flags & CODEC_BUF_DISCONTINUITY) output->flags |= CODEC_BUF_DISCONTINUITY;
  if (s.mute_count > 0) {
    const uint64_t mute = static_cast<uint64_t>(s.bytes_per_sample) * s.output_channels * s.mute_count * 4096;
    std::memset(output->data, 0, static_cast<size_t>(std::min<uint64_t>(output->size, mute)));
    s.mute_count = 0;
  }
  s.output_time_candidate = 0;
  s.output_lead = 0;
  s.output_flags = 0;
  if (leftover_ready(s) || s.end_of_stream || s.input_remaining >= (s.raw ? 11 : 1)) return 0;
  return CODEC_NEED_MORE_INPUT;
}

// Called while a Process may run: only the flag; EndFlush (after the
// streaming thread left) resets the rest.
int AAC_BeginFlush(CodecInstance* instance) {
  if (!instance) return 0;
  aac_wrapper_state& s = *state_of(instance);
  __atomic_store_n(&s.flushing, 1, __ATOMIC_RELEASE);
  return 0;
}

int AAC_EndOfStream(CodecInstance* instance) {
  if (!instance) return 0;
  aac_wrapper_state& s = *state_of(instance);
  s.end_of_stream = 1;
  return 0;
}

int AAC_EndFlush(CodecInstance* instance) {
  if (!instance) return 0;
  aac_wrapper_state& s = *state_of(instance);
  s.size_leftover_input = 0;
  s.output_flags = 0;
  s.output_time_candidate = 0;
  s.output_lead = 0;
  s.end_of_stream = 0;
  s.input_remaining = s.input_offset = 0;
  s.input_flags = 0;
  s.input_time = 0;
  s.reset_pending = 1;
  s.mute_count = 4;
  s.resync_count = 10;
  __atomic_store_n(&s.flushing, 0, __ATOMIC_RELEASE);
  return 0;
}

const CodecEntrySet<CodecBufferDesc> kAacEntrySet = {
    .DecoderInit = AAC_DecoderInit,
    .DecoderClose = AAC_DecoderClose,
    .SetInput = AAC_SetInput,
    .GetOutput = AAC_GetOutput,
    .ConsumeInputBuffer = AAC_ConsumeInputBuffer,
    .ProduceOutputBuffer = AAC_ProduceOutputBuffer,
    .BeginFlush = AAC_BeginFlush,
    .EndFlush = AAC_EndFlush,
    .EndOfStream = AAC_EndOfStream,
    .setInputFailed = L"AAC_SetInput failed: 0x%08X",
    .getOutputFailed = L"AAC_GetOutput FAILED (%08X)",
    .consumeName = L"AAC_ConsumeInputBuffer",
    .produceName = L"AAC_ProduceOutputBuffer",
    .initArgument = 1,
};

}  // namespace aac
