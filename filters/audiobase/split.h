// The split form of the audio decoder filters' processing, which most audio
// filters of the kit use over a layout-2 codec library: ProcessInput hands
// one input sample to the library's consume entry, ProcessOutput drains its
// produce entry into output samples until it needs more input, and end of
// stream drains through ProcessOutput. Receive is the template's.
#pragma once

#include "filters/audiobase/codecfilter.h"

// The split form's reports and answers; a filter whose loop ends at the
// first refused delivery sets stopOnRefusal.
inline constexpr AudioProcessPolicy kSplitFormPolicy = {
    .input = L"ProcessInput()",
    .reportRefusal = true,
    .output = L"ProcessOutput()",
    .keepWithoutBuffer = false,
    .stopOnRefusal = false,
    .checkRelease = false,
};

class CSplitAudioDecoderFilter : public CCodecAudioDecoderFilter<CodecBufferDesc2> {
 public:
  CSplitAudioDecoderFilter(LPCWSTR name, REFCLSID clsid, HRESULT* phr, const CodecEntrySet<CodecBufferDesc2>* codec,
                           const GUID* inputSubtype, BOOL useOutputQueue = FALSE, int outputQueueLength = 5)
      : CCodecAudioDecoderFilter(name, clsid, phr, codec, inputSubtype, useOutputQueue, outputQueueLength) {
    m_policy = kSplitFormPolicy;
  }

  // ProcessInput, then ProcessOutput.
  HRESULT Process(IMediaSample* sample) override;
  // The library's end of stream, then ProcessOutput drains what is left.
  HRESULT OnEndOfStream() override;

  // S_OK, E_FAIL when the library refuses the input, or the sample's
  // GetPointer failure.
  HRESULT ProcessInput(IMediaSample* sample);
  // Output buffers until the library needs more input. S_FALSE at once
  // while the output pin is unconnected (the library keeps its output); the
  // answer of the last delivery otherwise, or the error that ended the loop.
  HRESULT ProcessOutput() { return DeliverOutput(); }
};
