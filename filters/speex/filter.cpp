// torvane: the Speex decoder filter (Speex in Ogg). The audio decoder
// template in its split form over the SPX_ library, one instance at a time
// on the device (a named mutex).
#include <new>

#include "filters/audiobase/pins.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/audiobase/split.h"
#include "filters/debugreport.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "acodec/speex/spx.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_HASTREL;

KIT_GUID(CLSID_SPEEXDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc1);

namespace {

CSingleInstance g_singleInstance(L"BRISOLTSPEEXDECODERSINGLEMUTEX");

class CSPEEXDecoderFilter : public CSplitAudioDecoderFilter {
 public:
  explicit CSPEEXDecoderFilter(HRESULT* phr)
      : CSplitAudioDecoderFilter(L"CSPEEXDecoderFilter", CLSID_SPEEXDecoderFilter, phr, &speex::kSpxEntrySet,
                                 &MEDIASUBTYPE_Speex_Audio) {
    m_policy.stopOnRefusal = true;  // the loop ends at the first refused delivery
    m_policy.followsFormat = true;  // the Speex header names the decoder's rate and channels
    m_policy.outputDecoded = true;  // only decoded frames come out, silent or not
  }
  ~CSPEEXDecoderFilter() override { g_singleInstance.Release(); }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CSPEEXDecoderFilter>(g_singleInstance, phr);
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
