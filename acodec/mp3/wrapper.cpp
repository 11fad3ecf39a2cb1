#include "acodec/mp3/wrapper.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "acodec/codec_debug.h"

namespace mp3 {
namespace {

constexpr int kFormatMax = 128;
constexpr int32_t kFrameRoom = 9216;  // output room a decoding call needs
constexpr uint32_t kDecodeRoom = 32768;

#define PRINT(fmt, ...) codec_debug_print(codec_widen_format(fmt), ##__VA_ARGS__)

// The hold on a change of format: frames in a format other than the
// stream's are held; kFramesToChange of them in a row, each following the
// one before without lost sync, change the stream's format. Fewer, followed
// by a frame in the stream's format or found only after lost sync, were
// false headers (after a seek, in damaged data, or in frames a
// demultiplexer cut) and go.
constexpr int kFramesToChange = 3;

struct FormatGate {
  std::vector<uint8_t> held;  // the PCM of the held frames
  int rate, channels, frames;
  int64_t first_byte, last_byte;  // where the first and last held frames begin in the input
};

enum class GateAnswer { kPass, kHeld, kChanged };

void gate_clear(FormatGate& g) {
  g.held.clear();
  g.frames = 0;
}

bool gate_changed(const FormatGate& g) { return g.frames >= kFramesToChange; }

// One decoded frame against the stream's format (rate 0: not known yet,
// every frame passes).
GateAnswer gate_frame(FormatGate& g, int stream_rate, int stream_channels, const Mp3FrameFormat& frame,
                      int64_t frame_byte, const uint8_t* pcm, size_t size) {
  if (!stream_rate || (frame.sampleRate == stream_rate && frame.channels == stream_channels)) {
    gate_clear(g);
    return GateAnswer::kPass;
  }
  if (g.frames && (frame.sampleRate != g.rate || frame.channels != g.channels || frame.afterResync)) gate_clear(g);
  if (!g.frames) {
    g.rate = frame.sampleRate;
    g.channels = frame.channels;
    g.first_byte = frame_byte;
  }
  g.last_byte = frame_byte;
  g.held.insert(g.held.end(), pcm, pcm + size);
  return ++g.frames < kFramesToChange ? GateAnswer::kHeld : GateAnswer::kChanged;
}

// The start of an input sample in the bytes given to the decoder, and its
// time when it had one. A sample's time belongs to the first frame that
// begins in it, which may be decoded only with the next sample's bytes;
// a frame carried over from the sample before comes ahead of it.
struct InputMark {
  int64_t byte;
  int64_t time;  // milliseconds
  bool timed;
};

// The marks of the samples whose frames have not all been decoded. A frame
// takes the last mark at or before its first byte; a frame spans a few
// samples at most, so the oldest marks can go when the list is full.
struct InputMarks {
  static constexpr int kMax = 64;
  InputMark marks[kMax];
  int count;

  void clear() { count = 0; }
  void add(const InputMark& mark) {
    if (count == kMax) {
      std::memmove(marks, marks + 1, sizeof marks[0] * (kMax - 1));
      count--;
    }
    marks[count++] = mark;
  }
  // The mark of the sample the frame at `byte` begins in, taken with those
  // before it; false when no mark lies at or before it.
  bool take(int64_t byte, InputMark* out) {
    int n = 0;
    while (n < count && marks[n].byte <= byte) n++;
    if (!n) return false;
    *out = marks[n - 1];
    std::memmove(marks, marks + n, sizeof marks[0] * (count - n));
    count -= n;
    return true;
  }
};

// One decoder's record.
struct dshmp3audec : CodecInstance {
  mp3dec_info* decoder;
  Mp3StreamInfo info;
  int end_of_stream, flushing, open_pending;
  // The published rate and channels (the stream information record), which
  // time the output until a buffer's own format is known.
  int info_rate, info_channels;
  uint32_t output_flags;
  // A frame found where the one before it ended (not by a search through
  // other bytes) went into the buffer being made: it was decoded, though
  // the start mute may have silenced it. False syncs in damaged data are
  // found by searching.
  bool decoded_in_sync;
  int format_length;
  BYTE format[kFormatMax];
  int format_set;
  int time_seen;
  // The bytes given to the decoder since the start or the last flush, and
  // the marks of the input samples among them.
  int64_t input_bytes;
  InputMarks marks;
  // The buffer being made: whether a frame in it took a sample's time, that
  // time, and the samples of the buffer before that frame.
  bool buffer_anchored;
  int64_t anchor_time;
  int64_t anchor_offset;
  // The clock of the output: the first sample of the next buffer lies
  // clock_samples samples (at clock_rate) after clock_time (milliseconds).
  int64_t clock_time, clock_samples;
  int clock_rate;
  // The format of the PCM put out: of the stream (0: the input format's
  // until a change), of the buffer being filled (0 before its first frame),
  // and of the last buffer, which GetOutput answers and the filter
  // announces with the sample's media type (0 before any). One buffer holds
  // one format; the frames that change it open the next.
  int stream_rate, stream_channels;
  int buffer_rate, buffer_channels;
  int out_rate, out_channels;
  FormatGate gate;
  // The current input sample, read in place while the caller holds it;
  // what is left when it lets the sample go is copied into `kept`
  // (MP3_KeepRemainingInput).
  const uint8_t* input;
  std::vector<uint8_t> kept;
  size_t input_pos, input_remaining, input_consumed;
  uint32_t input_flags;
};

dshmp3audec* state_of(CodecInstance* instance) { return static_cast<dshmp3audec*>(instance); }

void decoder_print(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The decoder's messages carry no '%' once formatted.
  for (char* c = text; *c; c++)
    if (*c == '%') *c = '?';
  codec_debug_print(codec_widen_format(text));
}

// The decoder's messages go to the debug output once the wrapper is linked.
const bool kPrintSet = (mp3_debug_print = decoder_print, true);

bool check_mp3_structs(dshmp3audec& s) {
  if (!s.decoder) {
    s.decoder = mp3dec_create();
    if (!s.decoder) {
      PRINT("MP3DEC: check_mp3_structs Could not malloc mp3dec_info\n");
      return false;
    }
  }
  return true;
}

bool open_mp3(dshmp3audec& s) {
  if (!check_mp3_structs(s)) {
    PRINT("MP3DEC: open_mp3 check_mp3_structs fail\n");
    return false;
  }
  reset_mp3_decoder(s.decoder);
  gate_clear(s.gate);
  s.info_rate = s.info_channels = 0;
  return true;
}

// The stream's format: the input format's until the frames changed it.
void stream_format(const dshmp3audec& s, int* rate, int* channels) {
  *rate = s.stream_rate;
  *channels = s.stream_channels;
  if (*rate || s.format_length < static_cast<int>(sizeof(WAVEFORMATEX) - 2)) return;
  WAVEFORMATEX in{};
  std::memcpy(&in, s.format, std::min<int>(s.format_length, sizeof in));
  *rate = static_cast<int>(std::min<DWORD>(in.nSamplesPerSec, INT32_MAX));
  *channels = in.nChannels;
}

// A frame that begins at `byte` of the input goes into the buffer after
// `offset` samples: the first that begins in a sample with a time sets the
// buffer's.
void anchor_frame(dshmp3audec& s, int64_t byte, int64_t offset) {
  InputMark mark;
  if (s.marks.take(byte, &mark) && mark.timed && !s.buffer_anchored) {
    s.buffer_anchored = true;
    s.anchor_time = mark.time;
    s.anchor_offset = offset;
  }
}

// The held frames of a new format open the buffer at `out`.
void place_held(dshmp3audec& s, uint8_t* out) {
  std::memcpy(out, s.gate.held.data(), s.gate.held.size());
  s.buffer_rate = s.gate.rate;
  s.buffer_channels = s.gate.channels;
  anchor_frame(s, s.gate.first_byte, 0);
  InputMark later;  // the marks of the other held frames go with them
  s.marks.take(s.gate.last_byte, &later);
  gate_clear(s.gate);
}

void drop_input(dshmp3audec& s) {
  s.input = nullptr;
  s.input_pos = s.input_remaining = s.input_consumed = 0;
}

// Decodes from data (the input's bytes from s.input_bytes on) into out
// (room bytes, after `preceding` bytes of the buffer) until the input is
// used or less than a frame's room is left.
void mp3_chain(dshmp3audec& s, const uint8_t* data, int32_t len, int16_t* out, int32_t room, int32_t preceding,
               int32_t* produced, int32_t* consumed) {
  *produced = *consumed = 0;
  while ((*consumed < len || mp3_bytes_pending(s.decoder)) && room - *produced >= kFrameRoom) {
    if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) {
      *produced = 0;
      *consumed = len;
      return;
    }
    int32_t size = room - *produced;
    const int32_t before = *consumed;
    int32_t used = mp3_decode(out + *produced / 2, &size, data + *consumed, len - *consumed, &s.info, s.decoder);
    if (used < 0) {
      PRINT("MP3DEC: mp3_chain Error while decoding: input_bytes_decoded %d\n", used);
      *consumed = len;
      return;
    }
    if (s.info.sampleRate > 4000) s.info_rate = s.info.sampleRate;
    if (s.info.channels > 0) s.info_channels = s.info.channels;
    if (used > len - *consumed) {
      PRINT("MP3DEC: mp3_chain input_bytes_decoded %d > %d insize !!!!!!!!!!!!!!!!!!!!\n", used, len - *consumed);
      used = len - *consumed;
    }
    *consumed += used;
    if (size == MP3_ZERO_RUN) continue;  // zero bytes between frames (a gap, padding): decoding goes on after them
    if (size > 0) {
      Mp3FrameFormat frame{};
      mp3_last_frame(s.decoder, &frame);
      const int64_t frame_byte = s.input_bytes + before + frame.startOffset;
      int rate = 0, channels = 0;
      stream_format(s, &rate, &channels);
      const auto* pcm = reinterpret_cast<const uint8_t*>(out + *produced / 2);
      const GateAnswer answer = gate_frame(s.gate, rate, channels, frame, frame_byte, pcm, static_cast<size_t>(size));
      if (answer == GateAnswer::kHeld) continue;
      if (answer == GateAnswer::kChanged) {
        s.stream_rate = s.gate.rate;
        s.stream_channels = s.gate.channels;
        // The new format opens the next buffer, or this one while it is empty.
        if (*produced > 0 || s.gate.held.size() > static_cast<size_t>(room)) return;
        *produced = static_cast<int32_t>(s.gate.held.size());
        place_held(s, reinterpret_cast<uint8_t*>(out));
        continue;
      }
      s.buffer_rate = frame.sampleRate;
      s.buffer_channels = frame.channels;
      anchor_frame(s, frame_byte, (preceding + *produced) / (2 * std::max(frame.channels, 1)));
      if (!frame.afterResync) s.decoded_in_sync = true;
      *produced += size;
    }
    if (used == 0 && size <= 0) {  // no progress: the rest would only spin
      *consumed = len;
      return;
    }
  }
}

}  // namespace

int MP3_DecoderInit(CodecInstance** instance, int) {
  MP3_DecoderClose(instance);
  auto* state = new (std::nothrow) dshmp3audec();
  if (!state) {
    PRINT("MP3DEC: check_mp3_structs Could not malloc dshmp3audec\n");
    return E_FAIL;
  }
  *instance = state;
  dshmp3audec& s = *state;
  if (!check_mp3_structs(s)) {
    PRINT("MP3DEC: MP3_DecoderInit check_mp3_structs fail\n");
    return E_FAIL;
  }
  s.open_pending = 1;
  s.format_set = 0;
  s.format_length = 0;
  s.end_of_stream = s.flushing = 0;
  return 0;
}

int MP3_DecoderClose(CodecInstance** instance) {
  if (dshmp3audec* s = state_of(*instance)) {
    mp3dec_destroy(s->decoder);
    delete s;
    *instance = nullptr;
  }
  return 0;
}

int MP3_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX*) {
  if (!instance || !check_mp3_structs(*state_of(instance))) {
    PRINT("MP3DEC: MP3_SetInput check_mp3_structs fail\n");
    return E_FAIL;
  }
  dshmp3audec& s = *state_of(instance);
  if (length < 0 || !format) length = 0;
  if (length > kFormatMax) {
    PRINT("MP3DEC: MP3_SetInput ERROR size %d > %d\n", length, kFormatMax);
    length = kFormatMax;
  }
  if (s.format_set && s.format_length == length && std::memcmp(s.format, format, length) == 0) return 0;
  if (length) std::memcpy(s.format, format, length);
  s.format_length = length;
  s.format_set = 1;
  return 0;
}

int MP3_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int) {
  const dshmp3audec* s = state_of(instance);
  if (!s || !s->format_set || s->format_length < static_cast<int>(sizeof(WAVEFORMATEX) - 2)) {
    PRINT("MP3DEC: MP3_GetOutput input not initialized\n");
    return E_FAIL;
  }
  WAVEFORMATEX in{};
  std::memcpy(&in, s->format, std::min<int>(s->format_length, sizeof in));
  WAVEFORMATEX o{};
  o.wFormatTag = 1;
  // What the frames decoded so far are in, once there are any.
  o.nChannels = s->out_rate ? static_cast<WORD>(s->out_channels) : in.nChannels;
  o.nSamplesPerSec = s->out_rate ? static_cast<DWORD>(s->out_rate) : in.nSamplesPerSec;
  o.wBitsPerSample = 16;
  o.nBlockAlign = static_cast<WORD>(o.nChannels * 2);
  o.nAvgBytesPerSec = o.nBlockAlign * o.nSamplesPerSec;
  o.cbSize = 0;
  *out = o;
  return 0;
}

int MP3_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc* in) {
  if (!instance) return 0;
  dshmp3audec& s = *state_of(instance);
  s.end_of_stream = 0;
  drop_input(s);
  s.input_flags = 0;
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return 0;
  if (s.open_pending) {
    if (!open_mp3(s)) {
      PRINT("MP3DEC: MP3_ConsumeInputBuffer failed init, exit\n");
      return 0;
    }
    s.open_pending = 0;
  }
  if (s.decoder) mp3_input_ended(s.decoder, false);
  s.input_flags = in->flags;
  const bool timed = (in->flags & CODEC_BUF_TIME_VALID) != 0;
  if (timed) s.time_seen = 1;
  if (in->data && in->length) {
    s.input = in->data;
    s.input_remaining = in->length;
    s.marks.add({s.input_bytes, timed ? in->time : 0, timed});
  }
  return 0;
}

int MP3_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc* out) {
  if (!instance) return CODEC_NEED_MORE_INPUT;
  dshmp3audec& s = *state_of(instance);
  const uint32_t room = std::min(out->size, kDecodeRoom);
  out->length = 0;
  out->flags = 0;
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) {
    drop_input(s);
    return CODEC_NEED_MORE_INPUT;
  }
  // The frames that changed the format open this buffer.
  uint32_t placed = 0;
  s.buffer_rate = s.buffer_channels = 0;
  s.buffer_anchored = false;
  if (gate_changed(s.gate) && s.gate.held.size() <= room) {
    placed = static_cast<uint32_t>(s.gate.held.size());
    out->length = placed;
    place_held(s, out->data);
  }
  if (s.input_remaining > 0 || (s.decoder && mp3_bytes_pending(s.decoder))) {
    out->time = 0;
    int32_t produced = 0, consumed = 0;
    mp3_chain(s, s.input + s.input_pos, static_cast<int32_t>(s.input_remaining),
              reinterpret_cast<int16_t*>(out->data + placed), static_cast<int32_t>(room - placed),
              static_cast<int32_t>(placed), &produced, &consumed);
    s.input_pos += consumed;
    s.input_remaining -= consumed;
    s.input_bytes += consumed;
    out->length = placed + static_cast<uint32_t>(produced);
    s.output_flags |= s.input_flags & (CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
  }
  if (out->length == 0) return CODEC_NEED_MORE_INPUT;

  s.input_flags = 0;
  if (s.buffer_rate) {
    s.out_rate = s.buffer_rate;
    s.out_channels = s.buffer_channels;
  }
  int rate = s.out_rate, channels = s.out_channels;
  if (!rate) rate = s.info_rate, channels = s.info_channels;
  if (channels > 0 && rate > 1000) {
    // The samples before a buffer in another format count at their own rate.
    if (rate != s.clock_rate) {
      if (s.clock_rate) s.clock_time += s.clock_samples * 1000 / s.clock_rate;
      s.clock_samples = 0;
      s.clock_rate = rate;
    }
    // A sample's time is that of its first frame: the frames carried over
    // from the sample before come just ahead of it.
    if (s.buffer_anchored) {
      s.clock_time = s.anchor_time;
      s.clock_samples = -s.anchor_offset;
    }
    if (s.buffer_anchored || s.time_seen) {
      const int64_t ms = s.clock_samples * 1000;
      out->time = s.clock_time + (ms >= 0 ? ms / rate : -((-ms + rate - 1) / rate));
      out->flags |= CODEC_BUF_TIME_VALID;
    }
    s.clock_samples += out->length / (2 * channels);
  } else if (s.buffer_anchored) {
    out->time = s.anchor_time;
    out->flags |= CODEC_BUF_TIME_VALID;
  }
  out->flags |= s.output_flags & (CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT);
  if (s.decoded_in_sync) out->flags |= CODEC_BUF_DECODED;
  s.decoded_in_sync = false;
  s.output_flags = 0;
  // A block stamped before the segment's start (the frame that holds a
  // seek's time, in a container that stamps each frame) goes out with its
  // time: the renderer plays the part from the start on.
  return (s.end_of_stream || s.input_remaining > 0 || gate_changed(s.gate) ||
          (s.decoder && mp3_bytes_pending(s.decoder)))
             ? 0
             : CODEC_NEED_MORE_INPUT;
}

int MP3_KeepRemainingInput(CodecInstance* instance) {
  if (!instance) return 0;
  dshmp3audec& s = *state_of(instance);
  if (s.input_remaining == 0 || s.input == s.kept.data()) return 0;
  s.kept.assign(s.input + s.input_pos, s.input + s.input_pos + s.input_remaining);
  s.input = s.kept.data();
  s.input_pos = 0;
  return 0;
}

int MP3_BeginFlush(CodecInstance* instance) {
  if (dshmp3audec* s = state_of(instance)) __atomic_store_n(&s->flushing, 1, __ATOMIC_RELEASE);
  return 0;
}

int MP3_EndFlush(CodecInstance* instance) {
  if (!instance) return 0;
  dshmp3audec& s = *state_of(instance);
  if (!open_mp3(s)) return E_FAIL;
  // After a seek the input may begin inside a frame, where its data can
  // look like a header.
  mp3_entered_anywhere(s.decoder);
  s.open_pending = 0;
  s.output_flags = 0;
  s.input_bytes = 0;
  s.marks.clear();
  s.clock_time = s.clock_samples = 0;
  s.clock_rate = 0;
  s.time_seen = 0;
  s.end_of_stream = 0;
  drop_input(s);
  __atomic_store_n(&s.flushing, 0, __ATOMIC_RELEASE);
  return 0;
}

int MP3_EndOfStream(CodecInstance* instance) {
  if (!instance) return 0;
  dshmp3audec& s = *state_of(instance);
  s.end_of_stream = 1;
  s.time_seen = 0;
  if (s.decoder) mp3_input_ended(s.decoder, true);
  return 0;
}

int MP3_GetStreamInfo(CodecInstance* instance, Mp3StreamInfo* out) {
  const dshmp3audec* s = state_of(instance);
  if (!s || !s->decoder || !out) return E_FAIL;
  get_mp3_stream_info(out, nullptr, nullptr, s->decoder);
  return 0;
}

int MP3_GetBitrate(CodecInstance* instance, int32_t* bitrate) {
  const dshmp3audec* s = state_of(instance);
  if (!s || !s->decoder || !bitrate) return E_FAIL;
  get_mp3_stream_info(nullptr, nullptr, bitrate, s->decoder);
  return 0;
}

int MP3_GetParameter(CodecInstance* instance, int32_t code, void* out, int32_t* size) {
  if (!out || !size) return E_FAIL;
  *size = 4;
  if (code == MP3_PARAM_STREAM_INFO) {
    Mp3StreamInfo info;
    if (MP3_GetStreamInfo(instance, &info) != 0) return E_FAIL;
    std::memcpy(out, &info, sizeof info);
    *size = sizeof info;
    return 0;
  }
  if (code == MP3_PARAM_BITRATE) {
    int32_t bitrate = 0;
    if (MP3_GetBitrate(instance, &bitrate) != 0) return E_FAIL;
    std::memcpy(out, &bitrate, 4);
    return 0;
  }
  PRINT("MP3DEC: GetParam Unknown flag %08X\n", code);
  std::memset(out, 0, 4);
  return E_FAIL;
}

const CodecEntrySet<CodecBufferDesc> kMp3EntrySet = {
    .DecoderInit = MP3_DecoderInit,
    .DecoderClose = MP3_DecoderClose,
    .SetInput = MP3_SetInput,
    .GetOutput = MP3_GetOutput,
    .ConsumeInputBuffer = MP3_ConsumeInputBuffer,
    .ProduceOutputBuffer = MP3_ProduceOutputBuffer,
    .BeginFlush = MP3_BeginFlush,
    .EndFlush = MP3_EndFlush,
    .EndOfStream = MP3_EndOfStream,
    .setInputFailed = L"MP3_SetInput failed: 0x%08X",
    .getOutputFailed = L"MP3_GetOutput FAILED (%08X)",
    .consumeName = L"MP3_ConsumeInputBuffer",
    .produceName = L"MP3_ProduceOutputBuffer",
};

}  // namespace mp3
