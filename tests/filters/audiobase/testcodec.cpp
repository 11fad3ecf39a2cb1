/*
 * Acts as a decoder whose answers a test can steer. Consume expands input bytes into a pending PCM
 * buffer, and produce hands that buffer out in pieces until it is empty. Both descriptor layouts
 * run the same templates over the same file-level state, so the two entry tables cannot serve
 * separate streams at once. SetInput has to succeed after DecoderInit before GetOutput will
 * describe the fixed 8000 Hz mono format. Where an entry has a counter, it rises before the
 * failure controls are looked at, so refused calls are counted too.
 */
#include "tests/filters/audiobase/testcodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace testcodec {

Controls controls;
Counters counters;
std::atomic<int> idleCalls, idleCallsInFlush;

namespace {

constexpr size_t kMostPerCall = 1000;

std::vector<BYTE> g_pending;  // PCM still to hand out
bool g_inputSet = false, g_endOfStream = false, g_timeToSend = false;
std::atomic<bool> g_flushing{false};
uint32_t g_flags = 0;
int64_t g_time = 0;

// One test codec at a time (its state is this file's): no record.
int DecoderInit(CodecInstance** instance, int) {
  *instance = nullptr;
  counters.init++;
  g_pending.clear();
  g_inputSet = g_endOfStream = g_timeToSend = false;
  return 0;
}
int DecoderClose(CodecInstance**) {
  counters.close++;
  return 0;
}
int SetInput(CodecInstance*, const BYTE*, int, const WAVEFORMATEX*) {
  counters.setInput++;
  if (controls.failSetInput) return controls.failSetInput;
  g_inputSet = true;
  return 0;
}
int GetOutput(CodecInstance*, WAVEFORMATEX* wf, int size) {
  if (controls.failGetOutput) return controls.failGetOutput;
  if (!g_inputSet || size < static_cast<int>(sizeof *wf)) return E_FAIL;
  *wf = {.wFormatTag = WAVE_FORMAT_PCM,
         .nChannels = 1,
         .nSamplesPerSec = 8000,
         .nAvgBytesPerSec = 16000,
         .nBlockAlign = 2,
         .wBitsPerSample = 16,
         .cbSize = 0};
  return 0;
}

template <class Desc>
int Consume(CodecInstance*, Desc* in) {
  counters.consume++;
  if (controls.failConsume) return controls.failConsume;
  if (controls.swallow) return 0;
  for (uint32_t i = 0; i < in->length; i++) {
    // Byte 3 becomes the samples 3 and -3, stored as 03 00 FD FF; a byte is at most 255, so the
    // negation always fits 16 bits.
    const int16_t b = in->data[i], samples[2] = {b, static_cast<int16_t>(-b)};
    const BYTE* p = reinterpret_cast<const BYTE*>(samples);
    g_pending.insert(g_pending.end(), p, p + 4);
  }
  // Only the latest input's flags and time are kept: a second consume before the first is drained
  // replaces them.
  g_flags = in->flags;
  g_time = in->time;
  g_timeToSend = true;
  return 0;
}

template <class Desc>
int Produce(CodecInstance*, Desc* out) {
  counters.produce++;
  if (controls.failProduce) return controls.failProduce;
  if (controls.idle) {
    // Nothing to give, "call again": bounded, so a caller that never stops
    // asking still gets on, and the count shows it.
    out->length = 0;
    idleCalls++;
    if (!g_flushing) return idleCalls < 100000000 ? 0 : CODEC_NEED_MORE_INPUT;
    // With idle at 3, two calls in a flush answer 0 and the third asks for input. The count runs
    // on across flushes until reset() zeroes it.
    return ++idleCallsInFlush < controls.idle ? 0 : CODEC_NEED_MORE_INPUT;
  }
  if (g_endOfStream) {
    // Zero in a control means its default, so a tail of zero bytes needs a negative value.
    const BYTE value = controls.endValue < 0 ? 0 : controls.endValue ? static_cast<BYTE>(controls.endValue) : 0x7F;
    g_pending.insert(g_pending.end(), controls.endBytes ? static_cast<size_t>(controls.endBytes) : 8, value);
    g_endOfStream = false;
  }
  // With 2500 bytes pending and a 4096-byte buffer, three calls give 1000, 1000 and 500 bytes; the
  // third empties the buffer and so asks for input.
  const size_t n = std::min({g_pending.size(), kMostPerCall, static_cast<size_t>(out->size)});
  std::memcpy(out->data, g_pending.data(), n);
  g_pending.erase(g_pending.begin(), g_pending.begin() + static_cast<long>(n));
  out->length = static_cast<uint32_t>(n);
  // The time and marks go out once, on the first block that has data; flags outside the mask are
  // dropped.
  if (n && g_timeToSend) {
    out->flags = g_flags & (CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT);
    out->time = g_time;
    g_timeToSend = false;
  }
  return g_pending.empty() ? CODEC_NEED_MORE_INPUT : 0;
}

int BeginFlush(CodecInstance*) {
  counters.beginFlush++;
  // The flush state changes even when the control makes this entry report failure.
  g_flushing = true;
  return controls.failBeginFlush;
}
int EndFlush(CodecInstance*) {
  counters.endFlush++;
  g_flushing = false;
  g_pending.clear();
  return controls.failEndFlush;
}
int EndOfStream(CodecInstance*) {
  counters.endOfStream++;
  // Only arms the tail; the next produce call that is neither failing nor idle appends it behind
  // the PCM still pending.
  if (controls.endOfStreamResult == 0) g_endOfStream = true;
  return controls.endOfStreamResult;
}

}  // namespace

// Leaves pending PCM and the input and end-of-stream marks alone; DecoderInit clears those.
void reset() {
  controls = {};
  counters = {};
  idleCalls = idleCallsInFlush = 0;
  g_flushing = false;
}

const CodecEntrySet<CodecBufferDesc> kForm1 = {
    .DecoderInit = DecoderInit,
    .DecoderClose = DecoderClose,
    .SetInput = SetInput,
    .GetOutput = GetOutput,
    .ConsumeInputBuffer = Consume<CodecBufferDesc>,
    .ProduceOutputBuffer = Produce<CodecBufferDesc>,
    .BeginFlush = BeginFlush,
    .EndFlush = EndFlush,
    .EndOfStream = EndOfStream,
    .setInputFailed = L"TST_SetInput failed: 0x%08X",
    .getOutputFailed = L"TST_GetOutput FAILED (%08X)",
    .consumeName = L"TST_ConsumeInputBuffer",
    .produceName = L"TST_ProduceOutputBuffer",
    .initArgument = 1,
};
const CodecEntrySet<CodecBufferDesc2> kForm2 = {
    .DecoderInit = DecoderInit,
    .DecoderClose = DecoderClose,
    .SetInput = SetInput,
    .GetOutput = GetOutput,
    .ConsumeInputBuffer = Consume<CodecBufferDesc2>,
    .ProduceOutputBuffer = Produce<CodecBufferDesc2>,
    .BeginFlush = BeginFlush,
    .EndFlush = EndFlush,
    .EndOfStream = EndOfStream,
    .setInputFailed = L"TST_SetInput failed: 0x%08X",
    .getOutputFailed = L"TST_GetOutput FAILED (%08X)",
    .consumeName = L"TST_ConsumeInputBuffer",
    .produceName = L"TST_ProduceOutputBuffer",
    .initArgument = 1,
};

}  // namespace testcodec
