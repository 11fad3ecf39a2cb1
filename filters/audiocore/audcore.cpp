#include "filters/audiocore/audcore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "acodec/codec_debug.h"
#include "filters/audiocore/eq.h"
#include "filters/audiocore/fft.h"

namespace audiocore {

namespace {

constexpr int kAnalysisValues = 2 * FFT_SIZE;  // one channel's samples, read as 2048 complex values
constexpr int kSpectrumBands = AUDIOCORE_SPECTRUM_BANDS;

struct AudioCoreState {
  int initialised;
  int channels_in_use;
  WAVEFORMATEX input_format;
  WAVEFORMATEX output_format;
  int32_t sample_rate;
  int32_t channel_count;

  int32_t analysis[kAnalysisValues];
  int32_t spectrum[kSpectrumBands];
  int32_t history[2][kSpectrumBands];
  int history_row;
  int64_t analysis_interval;  // frames skipped between analyses
  int64_t skip;
  int collected;

  uint64_t stat_bytes;
  uint32_t stat_crc;
  int stat_armed;

  int eq_enabled;
  int32_t eq_bands;  // as last set; applied when 3 or 5
  int32_t gains[EQ_MAX_BANDS];
  eq_state eq;

  const BYTE* pending;
  uint32_t pending_remaining;
  uint32_t pending_consumed;
  uint32_t pending_flags;
  int64_t pending_time;

  int time_seen;
  int64_t last_time;
  int64_t frames_since_time;

  int flushing;
};

// One record per filter instance: its state, and the lock that every entry
// takes (the control interface's calls arrive on other threads than the
// streaming one). Two instances share nothing, so a graph built to look at
// a file never touches the one that plays.
struct AudioCore : CodecInstance {
  std::mutex lock;
  AudioCoreState state{};
};

AudioCore* core_of(CodecInstance* instance) { return static_cast<AudioCore*>(instance); }

// Takes the record's lock and points *s at its state; *s stays null (and
// the entry answers E_FAIL, as before Init) when there is no record.
std::unique_lock<std::mutex> enter(CodecInstance* instance, AudioCoreState** s) {
  if (!instance) return {};
  AudioCore* core = core_of(instance);
  *s = &core->state;
  return std::unique_lock<std::mutex>(core->lock);
}

uint16_t kCrcTable[256];
const bool kCrcTableReady = [] {
  for (int i = 0; i < 256; i++) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; b++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    kCrcTable[i] = crc;
  }
  return true;
}();

void set_default_av_vars(AudioCoreState* s) {
  s->initialised = 1;
  s->channels_in_use = 0;
  s->eq_enabled = 0;
  s->collected = 0;
}

// Sums |real part| over each octave band's bins, averages with the previous
// analysis and squares in 64 bits (a loud band's sum squared exceeds 32 bits).
void compute_octave_spectrum(AudioCoreState* s) {
  static_assert(sizeof(fft_complex) == 2 * sizeof(int32_t));
  auto* bins = reinterpret_cast<fft_complex*>(s->analysis);
  fft_forward(bins);
  if (s->history_row >= 2) s->history_row = 0;
  static const struct {
    int first, last, shift;
  } kBands[] = {{1, 1, 0},    {2, 3, 1},     {4, 7, 2},     {8, 15, 2},     {16, 31, 2},    {32, 63, 2},
                {64, 127, 2}, {128, 255, 2}, {256, 511, 2}, {512, 1023, 3}, {1024, 1535, 4}};
  int32_t values[kSpectrumBands] = {};
  for (size_t b = 0; b < std::size(kBands); b++) {
    int64_t sum = 0;
    for (int k = kBands[b].first; k <= kBands[b].last; k++) sum += bins[k].re < 0 ? -int64_t{bins[k].re} : bins[k].re;
    values[b] = static_cast<int32_t>(std::min<int64_t>(sum >> kBands[b].shift, INT32_MAX));
  }
  std::memcpy(s->history[s->history_row], values, sizeof values);
  for (int b = 0; b < kSpectrumBands; b++) {
    const int64_t m = (int64_t{s->history[0][b]} + s->history[1][b]) >> 1;
    s->spectrum[b] = static_cast<int32_t>(std::min<int64_t>((m * m) >> 12, INT32_MAX));
  }
  s->history_row++;
}

// Appends the first channel's sample of each frame of the block, after the
// interval of skipped frames; analyses once 4096 are in.
void analyse(AudioCoreState* s, const BYTE* block, uint32_t frames, uint32_t frame_bytes) {
  if (s->skip < s->analysis_interval) {
    s->skip += frames;
    return;
  }
  for (uint32_t f = 0; f < frames && s->collected < kAnalysisValues; f++) {
    int16_t v;
    std::memcpy(&v, block + static_cast<size_t>(f) * frame_bytes, sizeof v);
    s->analysis[s->collected++] = v;
  }
  if (s->collected == kAnalysisValues) {
    compute_octave_spectrum(s);
    s->skip = 0;
    s->collected = 0;
  }
}

// The equaliser over whole frames of the output block. Allocator buffers
// are aligned; a block that is not goes through an aligned copy.
void equalise(AudioCoreState* s, BYTE* block, uint32_t samples) {
  if ((reinterpret_cast<uintptr_t>(block) & (alignof(int16_t) - 1)) == 0) {
    multi_band_eq(&s->eq, reinterpret_cast<int16_t*>(block), static_cast<int>(samples));
    return;
  }
  int16_t bounce[4096];
  for (uint32_t done = 0; done < samples;) {
    const uint32_t n = std::min<uint32_t>(samples - done, 4096);
    std::memcpy(bounce, block + done * 2, n * 2);
    multi_band_eq(&s->eq, bounce, static_cast<int>(n));
    std::memcpy(block + done * 2, bounce, n * 2);
    done += n;
  }
}

bool is_band_id(int id, int base) { return id >= base && id < base + EQ_MAX_BANDS; }

}  // namespace

uint16_t crc16_xmodem(uint16_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; i++) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ data[i]]);
  return crc;
}

int AUDCORE_Init(CodecInstance** instance) {
  if (!instance) return E_FAIL;
  AUDCORE_Close(instance);
  auto* core = new (std::nothrow) AudioCore();
  if (!core) return E_FAIL;
  AudioCoreState* s = &core->state;
  eq_init(&s->eq);
  set_default_av_vars(s);
  *instance = core;
  return 0;
}

// The equaliser goes off with the record: nothing of it is left behind.
int AUDCORE_Close(CodecInstance** instance) {
  if (!instance || !*instance) return 0;
  delete core_of(*instance);
  *instance = nullptr;
  return 0;
}

int AUDCORE_SetInput(CodecInstance* instance, int kind, const WAVEFORMATEX* format, int length) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (!s->initialised) return E_FAIL;
  if (kind != AUDCORE_FORMAT_WAVEFORMATEX) {
    codec_debug_print(L"AUDCORE_PP: AUDCORE_SetInput invalid format\n");
    return E_FAIL;
  }
  if (!format || length < static_cast<int>(sizeof(WAVEFORMATEX)))
    codec_debug_print(L"AUDCORE_PP: AUDCORE_SetInput NEW format but not enough for WAVEFORMATEX\n");
  else std::memcpy(&s->input_format, format, sizeof(WAVEFORMATEX));
  if (s->input_format.nChannels != 2) return E_FAIL;  // stereo only
  // The equaliser, spectrum and timing read 16-bit samples: 8-bit PCM would
  // come out as noise, so it goes to the renderer without this library.
  // 0 and more than 16 bits are taken (and described as 16), as decoders
  // deliver 16 bits of deeper sources.
  if (s->input_format.wBitsPerSample > 0 && s->input_format.wBitsPerSample < 16) return E_FAIL;
  s->channels_in_use = 2;
  s->sample_rate = static_cast<int32_t>(std::min<DWORD>(s->input_format.nSamplesPerSec, INT32_MAX));
  s->channel_count = s->input_format.nChannels;
  s->output_format = s->input_format;
  return 0;
}

int AUDCORE_ChangeInput(CodecInstance* instance, const WAVEFORMATEX* format, int length) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (!s->initialised || !format || length < static_cast<int>(sizeof(WAVEFORMATEX))) return E_FAIL;
  // Up to eight channels (a FLAC part of 5.1, say) pass as they came, as
  // mono does: the equaliser works on stereo only.
  if (format->nChannels < 1 || format->nChannels > 8 || format->nSamplesPerSec == 0) return E_FAIL;
  if (format->wBitsPerSample > 0 && format->wBitsPerSample < 16) return E_FAIL;
  // The time since the last stamp, counted in the old format, is kept.
  if (s->sample_rate > 1000) s->last_time += s->frames_since_time * 1000 / s->sample_rate;
  s->frames_since_time = 0;
  s->input_format = *format;
  s->channels_in_use = format->nChannels;
  s->sample_rate = static_cast<int32_t>(std::min<DWORD>(format->nSamplesPerSec, INT32_MAX));
  s->channel_count = format->nChannels;
  s->output_format = *format;
  s->analysis_interval = s->sample_rate;
  s->collected = 0;
  return 0;
}

int AUDCORE_GetOutput(CodecInstance* instance, int kind, WAVEFORMATEX* format, int) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (kind != AUDCORE_FORMAT_WAVEFORMATEX) {
    codec_debug_print(L"AUDCORE_PP: AUDCORE_GetOutput invalid format\n");
    return E_FAIL;
  }
  if (s->input_format.nChannels == 0) {
    codec_debug_print(L"AUDCORE_PP: AUDCORE_GetOutput input not initialized\n");
    return E_FAIL;
  }
  if (!format) return E_FAIL;
  WORD bits = s->output_format.wBitsPerSample;
  if (bits == 0 || bits > 16) {
    codec_debug_print(L"AUDCORE_PP: AUDCORE_GetOutput WARNING output BitsPerSample %d clamped to 16\n",
                      static_cast<int>(bits));
    bits = 16;
  }
  std::memset(format, 0, sizeof *format);
  format->wFormatTag = 1;  // PCM
  format->nChannels = s->output_format.nChannels;
  format->nSamplesPerSec = s->output_format.nSamplesPerSec;
  format->wBitsPerSample = bits;
  format->nBlockAlign = static_cast<WORD>(bits * format->nChannels / 8);
  format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
  format->cbSize = 0;
  s->analysis_interval = s->sample_rate;
  s->collected = 0;
  return 0;
}

int AUDCORE_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* in) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  s->pending = nullptr;
  s->pending_remaining = 0;
  s->pending_flags = 0;
  s->pending_consumed = 0;
  s->pending_time = 0;
  if (!in) return E_FAIL;
  if (s->flushing) return 0;
  s->pending_flags = in->flags;
  if (in->flags & CODEC_BUF_TIME_VALID) {
    s->pending_time = in->time;
    s->time_seen = 1;
  }
  uint32_t length = in->length;
  if (in->size != 0 && length > in->size) length = in->size;  // never past the buffer
  if (!in->data) length = 0;
  s->pending = in->data;
  s->pending_remaining = length;
  if (s->stat_armed && length > 0) {
    s->stat_crc = crc16_xmodem(static_cast<uint16_t>(s->stat_crc), in->data, length);
    s->stat_bytes += length;
  }
  return 0;
}

int AUDCORE_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* out) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (!out) return E_FAIL;
  out->length = 0;
  uint32_t n = 0;
  if (!s->flushing && s->pending_remaining > 0 && out->data) {
    n = std::min(s->pending_remaining, out->size);
    const uint32_t frame_bytes = s->channels_in_use > 0 ? 2u * static_cast<uint32_t>(s->channels_in_use) : 4u;
    const uint32_t frames = n / frame_bytes;
    // The block is copied, then filtered in the output buffer: the input
    // sample stays as upstream delivered it. Bytes past the last whole frame
    // pass unfiltered.
    std::memcpy(out->data, s->pending + s->pending_consumed, n);
    if (s->eq_enabled && s->channels_in_use == 2) equalise(s, out->data, 2 * frames);
    analyse(s, out->data, frames, frame_bytes);
    s->pending_consumed += n;
    s->pending_remaining -= n;
  }
  if (n == 0) {
    out->flags = 0;
    return CODEC_NEED_MORE_INPUT;
  }
  out->length = n;
  // A block's time is that of its first frame: the frames before it since
  // the last stamp. (Counted to its end, a block after a format change,
  // whose blocks last another time, was stamped ahead of the sound.)
  int64_t d = 0;
  const uint32_t frames = s->channel_count > 0 ? n / (2 * static_cast<uint32_t>(s->channel_count)) : 0;
  if (s->sample_rate > 1000) d = s->frames_since_time * 1000 / s->sample_rate;
  s->frames_since_time += frames;
  out->flags = 0;
  if (s->pending_flags & CODEC_BUF_TIME_VALID) {
    out->flags |= CODEC_BUF_TIME_VALID;
    out->time = s->pending_time;
    s->last_time = s->pending_time;
    s->frames_since_time = frames;
  } else if (s->time_seen) {
    const int64_t t = s->last_time + d;
    out->time = t > 0 ? t : 0;
    if (t > 0) out->flags |= CODEC_BUF_TIME_VALID;
  }
  out->flags |= s->pending_flags & (CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
  // Only the first block of an input carries its time and marks.
  s->pending_time = 0;
  s->pending_flags = 0;
  return 0;
}

int AUDCORE_BeginFlush(CodecInstance* instance) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  s->flushing = 1;
  return 0;
}

int AUDCORE_EndFlush(CodecInstance* instance) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  s->pending = nullptr;
  s->pending_remaining = 0;
  s->pending_consumed = 0;
  s->pending_flags = 0;
  s->pending_time = 0;
  s->time_seen = 0;
  s->last_time = 0;
  s->frames_since_time = 0;
  s->flushing = 0;
  return 0;
}

int AUDCORE_EndOfStream(CodecInstance* instance) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  s->time_seen = 0;
  s->frames_since_time = 0;
  return 0;
}

int AUDCORE_SetParameter(CodecInstance* instance, int id, int32_t value, int size) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (size != 4 || !s->initialised) return E_FAIL;
  if (id < AUDCORE_PARAM_EQ_GAIN || id > AUDCORE_PARAM_EQ_BANDS) {
    codec_debug_print(L"AUDCORE_PP: SetParam Unknown flag %08X\n", static_cast<unsigned>(id));
    return E_FAIL;
  }
  if (id == AUDCORE_PARAM_EQ_BANDS) {
    s->eq_bands = value;
    return 0;
  }
  const bool layout = s->eq_bands == 3 || s->eq_bands == 5;
  int band;
  int32_t gain;
  if (is_band_id(id, AUDCORE_PARAM_EQ_GAIN)) {
    band = id - AUDCORE_PARAM_EQ_GAIN;
    gain = value;
  } else {
    band = id - (is_band_id(id, AUDCORE_PARAM_EQ_FREQUENCY) ? AUDCORE_PARAM_EQ_FREQUENCY : AUDCORE_PARAM_EQ_WIDTH);
    if (!layout) return 0;  // nothing to change in no layout
    if (band >= s->eq_bands) {
      codec_debug_print(L"AUDCORE_PP AUDCORE_SetParameter: ERROR band %d not possible\n", band);
      return E_FAIL;
    }
    int width = 0, centre = 0;
    get_band_params(&s->eq, s->eq_bands, band, &width, &centre);
    if (is_band_id(id, AUDCORE_PARAM_EQ_FREQUENCY)) set_band_params(&s->eq, s->eq_bands, band, width, value);
    else if (value >= 1 && value <= 100) set_band_params(&s->eq, s->eq_bands, band, value, centre);
    gain = s->gains[band];
  }
  if (band >= s->eq_bands) {
    codec_debug_print(L"AUDCORE_PP AUDCORE_SetParameter: ERROR band %d not possible\n", band);
    return E_FAIL;
  }
  if (gain < -12 || gain > 12) {
    codec_debug_print(L"AUDCORE_PP AUDCORE_SetParameter: ERROR eq db %d out of range\n", gain);
    gain = 0;
  }
  s->gains[band] = gain;
  if (!layout) {
    // The gain is kept for later, but nothing was applied: a failure.
    codec_debug_print(L"AUDCORE_PP AUDCORE_SetParameter: ERROR number of eq band %d must be 3 or 5\n", s->eq_bands);
    return E_FAIL;
  }
  const int rate_index = s->sample_rate <= 48000 ? 0 : s->sample_rate <= 96000 ? 1 : 2;
  s->eq.band_count = s->eq_bands;
  const int r = s->eq_bands == 3 ? change_gain_3_band_eq(s->gains, rate_index, &s->eq)
                                 : change_gain_5_band_eq(s->gains, rate_index, &s->eq);
  s->eq_enabled = r == 0;
  return 0;
}

int AUDCORE_GetParameter(CodecInstance* instance, int id, int32_t* value, int* size) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (!value) return E_FAIL;
  *value = 0;
  if (id < AUDCORE_PARAM_EQ_GAIN || id > AUDCORE_PARAM_SPECTRUM_COUNT) {
    codec_debug_print(L"AUDCORE_PP: GetParam Unknown flag %08X\n", static_cast<unsigned>(id));
    if (size) *size = 4;
    return E_FAIL;
  }
  if (is_band_id(id, AUDCORE_PARAM_EQ_GAIN)) {
    *value = s->gains[id - AUDCORE_PARAM_EQ_GAIN];
  } else if (is_band_id(id, AUDCORE_PARAM_EQ_FREQUENCY) || is_band_id(id, AUDCORE_PARAM_EQ_WIDTH)) {
    const bool centre = is_band_id(id, AUDCORE_PARAM_EQ_FREQUENCY);
    const int band = id - (centre ? AUDCORE_PARAM_EQ_FREQUENCY : AUDCORE_PARAM_EQ_WIDTH);
    if (s->eq_bands == 3 || s->eq_bands == 5) {
      // A band the layout does not have has no centre or width; the other
      // layout's settings are not touched.
      int width = 0, index = 0;
      if (!get_band_params(&s->eq, s->eq_bands, band, &width, &index)) return E_FAIL;
      *value = centre ? index : width;
    }
  } else if (id == AUDCORE_PARAM_EQ_BANDS) {
    *value = s->eq_bands;
  } else if (id == AUDCORE_PARAM_SPECTRUM_COUNT) {
    *value = kSpectrumBands;
  } else {
    *value = s->spectrum[id - AUDCORE_PARAM_SPECTRUM];
  }
  return 0;
}

int AUDCORE_ResetStatistics(CodecInstance* instance) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  s->stat_bytes = 0;
  s->stat_crc = 0;
  s->stat_armed = 1;
  return 0;
}

int AUDCORE_GetStatistics(CodecInstance* instance, AudioCoreStatistics* stats) {
  AudioCoreState* s = nullptr;
  std::unique_lock<std::mutex> lock = enter(instance, &s);
  if (!s) return E_FAIL;
  if (!stats) return E_FAIL;
  stats->crc = s->stat_crc;
  stats->bytes = s->stat_bytes;
  stats->sampleRate = s->sample_rate;
  stats->channels = s->channel_count;
  if (s->channel_count == 0 || s->sample_rate < 1000) return E_FAIL;  // keeps counting
  stats->durationMs =
      static_cast<int64_t>(s->stat_bytes * 1000 / (static_cast<uint64_t>(s->channel_count) * s->sample_rate * 2));
  s->stat_armed = 0;
  return 0;
}

namespace {

int init_entry(CodecInstance** instance, int) { return AUDCORE_Init(instance); }
int set_input_entry(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX*) {
  return AUDCORE_SetInput(instance, AUDCORE_FORMAT_WAVEFORMATEX, reinterpret_cast<const WAVEFORMATEX*>(format), length);
}
int get_output_entry(CodecInstance* instance, WAVEFORMATEX* format, int size) {
  return AUDCORE_GetOutput(instance, AUDCORE_FORMAT_WAVEFORMATEX, format, size);
}

}  // namespace

const CodecEntrySet<CodecBufferDesc2> kAudcoreEntrySet = {
    .DecoderInit = init_entry,
    .DecoderClose = AUDCORE_Close,
    .SetInput = set_input_entry,
    .GetOutput = get_output_entry,
    .ConsumeInputBuffer = AUDCORE_ConsumeInputBuffer,
    .ProduceOutputBuffer = AUDCORE_ProduceOutputBuffer,
    .BeginFlush = AUDCORE_BeginFlush,
    .EndFlush = AUDCORE_EndFlush,
    .EndOfStream = AUDCORE_EndOfStream,
    .setInputFailed = L"AUDCORE_SetInput failed: 0x%08X",
    .getOutputFailed = L"AUDCORE_GetOutput FAILED (%08X)",
    .consumeName = L"AUDCORE_ConsumeInputBuffer",
    .produceName = L"AUDCORE_ProduceOutputBuffer",
};

}  // namespace audiocore
