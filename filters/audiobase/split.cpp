#include "filters/audiobase/split.h"

#include <cstring>

#include "filters/audiobase/pins.h"
#include "filters/demuxbase/debugreport.h"

HRESULT CSplitAudioDecoderFilter::Process(IMediaSample* sample) {
  HRESULT hr = ProcessInput(sample);
  if (FAILED(hr)) {
    FilterDebugReport(L"Process() ProcessInput failed (%08X)", hr);
    return hr;
  }
  return ProcessOutput();
}

HRESULT CSplitAudioDecoderFilter::OnEndOfStream() {
  if (m_codec->EndOfStream() != 0) return S_OK;  // nothing to drain
  return ProcessOutput();
}

HRESULT CSplitAudioDecoderFilter::ProcessInput(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  CodecBufferDesc2 in;
  HRESULT hr = DescribeInput(sample, &in, L"ProcessInput() failed to get pInSample pointer (%08X)");
  if (FAILED(hr)) return hr;
  const int r = m_codec->ConsumeInputBuffer(&in);
  if (r != 0) {
    FilterDebugReport(L"ProcessInput() %s failed (%08X)", m_codec->consumeName, static_cast<unsigned>(r));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CSplitAudioDecoderFilter::ProcessOutput() {
  HRESULT answer = S_OK;
  for (;;) {
    CodecBufferDesc2 out;
    std::memset(&out, 0, sizeof out);
    if (!m_pOutput->IsConnected()) return S_FALSE;
    IMediaSample* outSample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&outSample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    hr = outSample->GetPointer(&out.data);
    if (FAILED(hr)) {
      FilterDebugReport(L"ProcessOutput() failed to get pOutSample pointer (%08X)", hr);
      outSample->Release();
      return hr;
    }
    out.size = static_cast<uint32_t>(outSample->GetSize());
    const int r = m_codec->ProduceOutputBuffer(&out);
    if (r != 0 && r != CODEC_NEED_MORE_INPUT) {
      outSample->Release();
      FilterDebugReport(L"ProcessOutput() %s failed 0x%08X", m_codec->produceName, static_cast<unsigned>(r));
      return E_FAIL;
    }
    if (out.length > 0) {
      StampOutput(outSample, out);  // the discontinuity flag is not passed on
      answer = m_pOutput->PutSample(outSample);
    } else {
      outSample->Release();
    }
    if (r == CODEC_NEED_MORE_INPUT) return answer;
  }
}
