/*
 * Follows each accepted input sample with a drain of the codec's output before returning; a
 * refused sample is reported and its error returned without draining.
 */
#include "filters/audiobase/split.h"

#include "filters/audiobase/pins.h"
#include "filters/debugreport.h"

HRESULT CSplitAudioDecoderFilter::Process(IMediaSample* sample) {
  HRESULT hr = ProcessInput(sample);
  if (FAILED(hr)) {
    FilterDebugReport(L"Process() ProcessInput failed (%08X)", hr);
    return hr;
  }
  return ProcessOutput();
}

HRESULT CSplitAudioDecoderFilter::OnEndOfStream() {
  if (m_codec->EndOfStream(m_instance) != 0) return S_OK;  // nothing to drain
  return ProcessOutput();
}

HRESULT CSplitAudioDecoderFilter::ProcessInput(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return ConsumeInput(sample);
}
