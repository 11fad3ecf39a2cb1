// A codec library for the template's tests, in both descriptor layouts:
// each input byte b becomes the two 16-bit samples b and -b; a produce call
// writes at most 1000 bytes, so one input takes several; the end of the
// stream adds four samples of 0x7F7F (or what the controls say). The controls make entries fail and the
// counters show which entries ran.
#pragma once

#include <atomic>

#include "acodec/codec.h"

namespace testcodec {

struct Controls {
  int failSetInput, failGetOutput, failConsume, failProduce, failBeginFlush, failEndFlush;
  int endOfStreamResult;  // what EndOfStream answers (non-zero: no drain)
  int swallow;            // consume keeps nothing: the input decodes to nothing
  int endBytes;           // bytes the end of the stream adds (0: 8)
  int endValue;           // their value (0x7F unless set; -1: zero)
  int idle;               // produce answers 0 with nothing; in a flush, this many times
};
struct Counters {
  int init, close, setInput, consume, produce, beginFlush, endFlush, endOfStream;
};
extern Controls controls;
extern Counters counters;
// Produce calls that answered with nothing (controls.idle), and those of
// them made while a flush was on; read by the test while the filter runs.
extern std::atomic<int> idleCalls, idleCallsInFlush;
void reset();

extern const CodecEntrySet<CodecBufferDesc> kForm1;   // layout 1: the first processing form
extern const CodecEntrySet<CodecBufferDesc2> kForm2;  // layout 2: the second

}  // namespace testcodec
