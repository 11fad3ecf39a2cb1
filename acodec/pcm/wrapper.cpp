#include "acodec/pcm/wrapper.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "acodec/codec_debug.h"
#include "acodec/pcm/pcm_internal.h"

namespace pcm {

namespace {

constexpr uint32_t kFormatMax = 128;
constexpr uint32_t kAssemblySize = 0x30000;
constexpr uint32_t kLeftoverSize = 0x20000;
// More kept input than this asks for another output buffer at once.
constexpr uint32_t kDrainThreshold = 2048;
constexpr uint32_t kPassedFlags = CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY | CODEC_BUF_SYNC_POINT;

struct PcmDecoderState {
  PcmMode mode;
  bool endOfStream, flushing, setupPending, formatSet, firstInput;
  bool lowRatePcm;          // tag 1 at 24 kHz or less: small steps, and no mute after a flush
  bool linearPcm;           // PCM, extensible or AIFF: no start mute (exact from the first sample)
  bool flushedBeforeSetup;  // the mute and fade of that flush wait for the format
  uint32_t minStepInput;    // a step runs only on at least this much input
  BYTE format[kFormatMax];
  uint32_t formatLength;
  PcmFormat pcmFormat;
  uint32_t rate, channels;  // the stream's format as the data gave it
  bool produced;            // PCM went out in that format: PCM_GetOutput announces it
  uint32_t outFlags;
  int64_t outTime;
  // The last input, until a produce call decodes it.
  const BYTE* pendingData;
  uint32_t pendingLength;
  uint32_t pendingFlags;
  int64_t pendingTime;
  uint32_t leftover;
  // Where the kept bytes play (ms; -1: unknown): output that starts with
  // them starts there, not at the next input's time (one IMA ADPCM block
  // of AVI kept for room went out 0.26 s late, the rest of the sound after it).
  int64_t leftoverTime;
  bool stoppedForRoom;  // the last pass ended with the output buffer full
};

// One decoder's record: the state, the PCM library's state of its stream,
// and beside them the assembly and leftover areas, which PCM_DecoderInit
// does not clear (always written before they are read).
struct PcmDecoder : CodecInstance, PcmDecoderState {
  PcmLibraryState lib;
  BYTE assembly[kAssemblySize];
  BYTE leftoverBytes[kLeftoverSize];
};

PcmDecoder* state_of(CodecInstance* instance) { return static_cast<PcmDecoder*>(instance); }

// Decodes the kept bytes and `input` into `output` until less than one
// step's room is left or too little input remains; keeps the rest. At end
// of stream (`draining`) every whole step left is decoded. `taken`: the
// input bytes decoded or kept; the rest (an input larger than the areas
// hold) waits in the input for the next call.
void do_process_input(PcmDecoder& s, const BYTE* input, uint32_t length, BYTE* output, uint32_t size,
                      uint32_t* produced, bool draining, uint32_t* taken) {
  *produced = 0;
  *taken = length;
  s.stoppedForRoom = false;
  const uint32_t minStep = draining ? 1 : s.minStepInput;
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return;
  if (s.setupPending) {
    s.leftover = 0;
    s.outTime = 0;
    s.mode = PCM_MODE_NONE;
    reset_pcm_library(s.lib, PCM_RESET_STREAM_START, s.lowRatePcm || s.linearPcm, &s.pcmFormat);
    s.setupPending = false;
    setup_pcm_format(s.lib, input, length, &s.pcmFormat, &s.mode, s.format, s.formatLength);
    s.rate = s.pcmFormat.rate;
    s.channels = s.pcmFormat.channels;
    if (s.flushedBeforeSetup) arm_mute_and_fade(s.lib, s.rate, s.channels, 1, 2, false);
    s.flushedBeforeSetup = false;
  }
  if (s.mode == PCM_MODE_MPEG_LPCM) {
    if (input) decode_mpeg_lpcm_packet(s.lib, output, produced, size, length, input);
    return;
  }
  const BYTE* data = input;
  uint32_t available = length;
  const uint32_t kept = s.leftover;  // data's first bytes, kept from before
  if (s.leftover > 0) {
    // Behind the kept bytes, as much of the input as the assembly holds.
    *taken = std::min(length, kAssemblySize - s.leftover);
    memcpy(s.assembly, s.leftoverBytes, s.leftover);
    if (*taken) memcpy(s.assembly + s.leftover, input, *taken);
    data = s.assembly;
    available = s.leftover + *taken;
    s.leftover = 0;
  }
  uint32_t pos = 0, out = 0;
  while (available - pos >= minStep && (out == 0 || out + PCM_MAX_STEP_OUTPUT < size)) {
    uint32_t written = 0;
    int used = decode_wav_audio(s.lib, &s.pcmFormat, output + out, &written, size - out, out == 0, data + pos,
                                available - pos);
    if (used < 0) {
      codec_debug_print(L"Error while decoding input_size_in_bytes_decoded %d.", used);
      *produced = out;
      return;  // the rest of this input is dropped
    }
    if (written > 0) {
      s.rate = s.pcmFormat.rate;
      s.channels = s.pcmFormat.channels;
    }
    if (static_cast<uint32_t>(used) > available - pos) {
      codec_debug_print(L"PCMDEC do_process_input input_size_in_bytes_decoded %d > %d insize\n", used, available - pos);
      used = static_cast<int>(available - pos);
    }
    out += written;
    pos += static_cast<uint32_t>(used);
    if (used == 0) break;  // a block waits for more input, or for room
  }
  const uint32_t remaining = available - pos;
  s.stoppedForRoom = out > 0 && remaining >= minStep;
  if (remaining > kLeftoverSize && (pos > 0 || out > 0) && input) {
    // More than the leftover holds: the input's part of it stays in the
    // input, the kept bytes not yet decoded stay kept.
    *taken = pos > kept ? pos - kept : 0;
    if (pos < kept) {
      memmove(s.leftoverBytes, data + pos, kept - pos);
      s.leftover = kept - pos;
    }
  } else if (remaining > kLeftoverSize) {
    codec_debug_print(L"PCMDEC: ERRX do_process_input %x > %x\n", remaining, kLeftoverSize);
  } else if (remaining > 0) {
    memmove(s.leftoverBytes, data + pos, remaining);
    s.leftover = remaining;
  }
  *produced = out;
}

}  // namespace

int PCM_DecoderInit(CodecInstance** instance, int) {
  PCM_DecoderClose(instance);
  auto* state = new (std::nothrow) PcmDecoder;
  if (!state) return E_OUTOFMEMORY;
  *instance = state;
  PcmDecoder& s = *state;
  static_cast<PcmDecoderState&>(s) = PcmDecoderState{};
  reset_pcm_library(s.lib, PCM_RESET_STREAM_START, false, &s.pcmFormat);
  s.setupPending = s.firstInput = true;
  s.minStepInput = 2048;
  s.outTime = -1;
  return 0;
}

int PCM_DecoderClose(CodecInstance** instance) {
  delete state_of(*instance);
  *instance = nullptr;
  return 0;
}

int PCM_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX*) {
  if (!instance) return E_FAIL;
  PcmDecoder& s = *state_of(instance);
  if (!format || length < 0) length = 0;
  uint32_t n = static_cast<uint32_t>(length);
  if (s.formatSet && n == s.formatLength && memcmp(format, s.format, n) == 0) return 0;
  if (n > kFormatMax) {
    codec_debug_print(L"PCMDEC: PCM_SetInput ERROR setup_size %d > \n", length);
    n = kFormatMax;
  }
  if (n) memcpy(s.format, format, n);
  s.formatLength = n;
  s.formatSet = s.setupPending = true;
  WAVEFORMATEX w{};
  memcpy(&w, s.format, std::min<uint32_t>(n, sizeof w));
  s.lowRatePcm = n >= 16 && w.wFormatTag == 1 && w.nSamplesPerSec <= 24000;
  s.linearPcm = n >= 16 && is_linear_tag(w.wFormatTag);
  s.minStepInput = s.lowRatePcm ? 256 : 2048;
  return 0;
}

int PCM_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int) {
  if (!instance) return E_FAIL;
  PcmDecoder& s = *state_of(instance);
  if (!s.formatSet || s.formatLength < 16) {
    codec_debug_print(L"PCMDEC: PCM_GetOutput input not initialized\n");
    return E_FAIL;
  }
  WAVEFORMATEX w{};
  memcpy(&w, s.format, std::min<uint32_t>(s.formatLength, sizeof w));
  out->wFormatTag = 1;
  out->cbSize = 0;
  out->nChannels = w.nChannels == 0 || w.nChannels > 2 ? 2 : w.nChannels;
  out->nSamplesPerSec = w.nSamplesPerSec;
  // Once PCM went out: the format the data gave (a header in the data, an
  // LPCM packet's), which the filter announces where it differs.
  if (s.produced && s.channels >= 1 && s.channels <= 2 && s.rate > 0) {
    out->nChannels = static_cast<WORD>(s.channels);
    out->nSamplesPerSec = s.rate;
  }
  out->wBitsPerSample = 16;
  out->nBlockAlign = static_cast<WORD>(out->nChannels * 2);
  out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
  return 0;
}

int PCM_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc* input) {
  if (!instance) return E_FAIL;
  PcmDecoder& s = *state_of(instance);
  s.endOfStream = false;
  if (s.firstInput) {
    s.pendingData = nullptr;
    s.pendingLength = 0;
    s.pendingFlags = 0;
    s.pendingTime = 0;
    s.outFlags = 0;
    s.outTime = 0;
    s.firstInput = false;
  }
  if (__atomic_load_n(&s.flushing, __ATOMIC_ACQUIRE)) return 0;
  s.pendingFlags = input->flags;
  s.pendingTime = input->flags & CODEC_BUF_TIME_VALID ? input->time : 0;
  s.pendingData = input->data;
  s.pendingLength = input->length;
  return 0;
}

void PCM_DropPendingInput(CodecInstance* instance) {
  if (!instance) return;
  PcmDecoder& s = *state_of(instance);
  s.pendingData = nullptr;
  s.pendingLength = 0;
}

int PCM_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc* output) {
  if (!instance) return CODEC_NEED_MORE_INPUT;
  PcmDecoder& s = *state_of(instance);
  const bool endOfStream = s.endOfStream;
  s.endOfStream = false;
  output->length = 0;
  const bool pending = s.pendingData != nullptr;
  // Kept bytes are drained first when the last pass stopped for room; kept
  // bytes that wait for the rest of a block wait for the next input.
  const bool drain = (s.leftover > kDrainThreshold && s.stoppedForRoom) || (s.leftover > 0 && endOfStream);
  if (!pending && !drain && !endOfStream) return CODEC_NEED_MORE_INPUT;
  output->time = 0;
  output->flags = 0;
  uint32_t produced = 0, taken = 0;
  bool ran = false;
  if (drain) {
    do_process_input(s, nullptr, 0, output->data, output->size, &produced, endOfStream, &taken);
    ran = true;
  } else if (pending) {
    const bool kept = s.leftover > 0 && s.leftoverTime >= 0;
    do_process_input(s, s.pendingData, s.pendingLength, output->data, output->size, &produced, endOfStream, &taken);
    // An input larger than the areas goes on in the next buffer.
    s.pendingData = taken < s.pendingLength ? s.pendingData + taken : nullptr;
    s.pendingLength = taken < s.pendingLength ? s.pendingLength - taken : 0;
    s.outFlags = s.pendingFlags & kPassedFlags;
    s.outTime = kept && (s.outFlags & CODEC_BUF_TIME_VALID) ? s.leftoverTime : s.pendingTime;
    s.pendingFlags = 0;
    s.pendingTime = 0;
    ran = true;
  }
  // What is kept now plays right after what this pass decoded.
  const uint64_t bytesPerSecond = static_cast<uint64_t>(s.rate) * s.channels * 2;
  if (ran && s.leftover > 0)
    s.leftoverTime = pending && !drain && (s.outFlags & CODEC_BUF_TIME_VALID) && bytesPerSecond > 0
                         ? s.outTime + static_cast<int64_t>(produced * 1000ull / bytesPerSecond)
                         : -1;
  if (s.lib.refused) {
    s.lib.refused = false;  // said once; the rest of the stream is used up unplayed
    return CODEC_STREAM_REFUSED;
  }
  if (ran && produced > 0) postprocess_pcm_output(s.lib, output->data, &produced);
  // More than one buffer's worth was left: the end comes with the next
  // buffer. The stream ends with its last sample (no padding with silence).
  if (endOfStream && s.stoppedForRoom && s.leftover > 0) s.endOfStream = true;
  output->length = produced;
  if (produced > 0) {
    output->flags = s.outFlags;
    output->time = s.outTime;
    s.produced = true;
    s.outFlags = 0;
    s.outTime = 0;
  }
  if (endOfStream && !s.endOfStream) {
    PCM_EndFlush(instance);
    return CODEC_NEED_MORE_INPUT;
  }
  // Another buffer at once while input still waits: the next input would
  // otherwise replace it.
  const bool more = s.pendingData != nullptr || (s.leftover > kDrainThreshold && s.stoppedForRoom) || s.endOfStream;
  return more ? 0 : CODEC_NEED_MORE_INPUT;
}

int PCM_BeginFlush(CodecInstance* instance) {
  if (!instance) return 0;
  PcmDecoder& s = *state_of(instance);
  __atomic_store_n(&s.flushing, true, __ATOMIC_RELEASE);
  return 0;
}

int PCM_EndFlush(CodecInstance* instance) {
  if (!instance) return 0;
  PcmDecoder& s = *state_of(instance);
  s.leftover = 0;
  leave_stream_position(s.lib);
  // A flush mutes and fades in whether or not the first input was decoded
  // before it (a seek while paused races the first sample): before set-up
  // the format is not known and set-up clears the library, so the mute is
  // armed there.
  if (s.setupPending) s.flushedBeforeSetup = true;
  else arm_mute_and_fade(s.lib, s.rate, s.channels, 1, 2, false);
  s.outFlags = 0;
  s.outTime = 0;
  s.endOfStream = false;
  s.firstInput = true;
  __atomic_store_n(&s.flushing, false, __ATOMIC_RELEASE);
  return 0;
}

int PCM_EndOfStream(CodecInstance* instance) {
  if (!instance) return 0;
  PcmDecoder& s = *state_of(instance);
  s.endOfStream = true;
  return 0;
}

uint32_t PCM_LeftoverBytes(CodecInstance* instance) { return instance ? state_of(instance)->leftover : 0; }

const CodecEntrySet<CodecBufferDesc> kPcmEntrySet = {
    .DecoderInit = PCM_DecoderInit,
    .DecoderClose = PCM_DecoderClose,
    .SetInput = PCM_SetInput,
    .GetOutput = PCM_GetOutput,
    .ConsumeInputBuffer = PCM_ConsumeInputBuffer,
    .ProduceOutputBuffer = PCM_ProduceOutputBuffer,
    .BeginFlush = PCM_BeginFlush,
    .EndFlush = PCM_EndFlush,
    .EndOfStream = PCM_EndOfStream,
    .setInputFailed = L"PCM_SetInput failed: 0x%08X",
    .getOutputFailed = L"PCM_GetOutput FAILED (%08X)",
    .consumeName = L"PCM_ConsumeInputBuffer",
    .produceName = L"PCM_ProduceOutputBuffer",
};

}  // namespace pcm
