// torvane: the Speex decoder filter (Speex in Ogg). The audio decoder
// template in its split form over the SPX_ library, one instance at a time
// on the device (a named mutex).
#include <cstring>
#include <new>

#include "filters/audiobase/pins.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/audiobase/split.h"
#include "filters/demuxbase/debugreport.h"
#include "filters/passthrudemux/mediatypes.h"
#include "filters/speex/spx.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_HASTREL;

KIT_GUID(CLSID_SPEEXDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc1);

namespace {

CSingleInstance g_singleInstance(L"BRISOLTSPEEXDECODERSINGLEMUTEX");

class CSPEEXDecoderFilter : public CSplitAudioDecoderFilter {
 public:
  explicit CSPEEXDecoderFilter(HRESULT* phr)
      : CSplitAudioDecoderFilter(L"CSPEEXDecoderFilter", CLSID_SPEEXDecoderFilter, phr, &speex::kSpxEntrySet,
                                 &MEDIASUBTYPE_Speex_Audio) {
    m_iInputBufferSize = 2048;
    m_iInputBufferCount = 1;
    m_iOutputBufferSize = 65536;
    m_iOutputBufferCount = 5;
    speex::SPX_DecoderInit(0);
  }
  ~CSPEEXDecoderFilter() override {
    speex::SPX_DecoderClose();
    g_singleInstance.Release();
  }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CSPEEXDecoderFilter>(g_singleInstance, phr);
  }

  HRESULT Process(IMediaSample* sample) override {
    HRESULT hr = ProcessInput(sample);
    if (FAILED(hr)) {
      FilterDebugReport(L"Process() ProcessInput failed (%08X)", hr);
      return hr;
    }
    return ProcessSpeexOutput();
  }
  HRESULT OnEndOfStream() override {
    if (m_codec->EndOfStream() != 0) return S_OK;
    return ProcessSpeexOutput();
  }

 private:
  // The split form's output loop, ending as soon as a delivery answers
  // anything but S_OK.
  HRESULT ProcessSpeexOutput() {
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
      const int r = speex::SPX_ProduceOutputBuffer(&out);
      if (r != 0 && r != CODEC_NEED_MORE_INPUT) {
        outSample->Release();
        FilterDebugReport(L"ProcessOutput() SPX_ProduceOutputBuffer failed 0x%08X", static_cast<unsigned>(r));
        return E_FAIL;
      }
      if (out.length > 0) {
        StampOutput(outSample, out);
        hr = m_pOutput->PutSample(outSample);
        if (hr != S_OK) return hr;
      } else {
        outSample->Release();
      }
      if (r == CODEC_NEED_MORE_INPUT) return S_OK;
    }
  }
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_Speex_Audio}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_SPEEXDecoderFilter, L"Brisolt Speex Audio Decoder Filter", 0x00800801, 2,
                                   kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Speex Audio Decoder Filter", &CLSID_SPEEXDecoderFilter, CSPEEXDecoderFilter::CreateInstance, nullptr,
     &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
