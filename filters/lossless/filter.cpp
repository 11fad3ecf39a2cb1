// ombrith: the lossless audio decoder filter (APE, FLAC, Ogg FLAC). The
// audio decoder template in its split form over the LSS_ library, one
// instance at a time on the device (a named mutex).
#include <new>

#include "filters/audiobase/singleinstance.h"
#include "filters/audiobase/split.h"
#include "filters/debugreport.h"
#include "acodec/lossless/lss.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_OMBRITH;

KIT_GUID(CLSID_LosslessDecoderFilter, 0xb380606b, 0xb500, 0x4001, 0xab, 0xa9, 0x63, 0x5d, 0x24, 0xd9, 0x55, 0x04);

namespace {

CSingleInstance g_singleInstance(L"BRISOLTLOSSLESSDECODERSINGLEMUTEX");

class CLosslessDecoderFilter : public CSplitAudioDecoderFilter {
 public:
  explicit CLosslessDecoderFilter(HRESULT* phr)
      : CSplitAudioDecoderFilter(L"CLosslessDecoderFilter", CLSID_LosslessDecoderFilter, phr, &lossless::kLssEntrySet,
                                 &MEDIASUBTYPE_FLAC_Audio) {
    m_policy.followsFormat = true;  // FLAC frames may change rate or channels
  }
  ~CLosslessDecoderFilter() override { g_singleInstance.Release(); }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CLosslessDecoderFilter>(g_singleInstance, phr);
  }

  // APE whatever the major type; FLAC only as audio.
  HRESULT InputCheckMediaType(const CMediaType* mt) override {
    if (IsEqualGUID(mt->subtype, MEDIASUBTYPE_APE)) return S_OK;
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_FLAC_Audio)) return S_OK;
    return E_INVALIDARG;
  }

  // A WAVEFORMATEX is stored; the Vorbis private format is refused; any
  // other format leaves the library without one (no output types then).
  HRESULT InputSetMediaType(CMediaType* mt) override {
    if (IsEqualGUID(mt->formattype, FORMAT_VorbisPrivate)) {
      FilterDebugReport(m_codec->setInputFailed, static_cast<unsigned>(E_FAIL));
      return E_FAIL;
    }
    if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->Format() || mt->FormatLength() < sizeof(WAVEFORMATEX))
      return S_OK;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
    ULONG length = sizeof(WAVEFORMATEX) + wfx->cbSize;
    if (length > mt->FormatLength()) length = mt->FormatLength();  // never past the block
    return SetInput(mt->Format(), static_cast<int>(length), wfx);
  }
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_FLAC_Audio},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_APE}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_LosslessDecoderFilter, L"Brisolt Lossless Audio Decoder Filter", 0x00800801,
                                   2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Lossless Audio Decoder Filter", &CLSID_LosslessDecoderFilter, CLosslessDecoderFilter::CreateInstance,
     nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
