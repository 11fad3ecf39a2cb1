// quorlen: the PCM decoder filter (LPCM, WAV and AIFF data, G.711 and the
// ADPCM formats). The audio decoder template over the PCM_ library, one
// instance at a time on the device (a named mutex).
#include <cstring>
#include <new>

#include "filters/audiobase/codecfilter.h"
#include "filters/audiobase/pins.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/debugreport.h"
#include "acodec/pcm/wrapper.h"
#include "filters/mediatypes.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_QUORLEN;

KIT_GUID(CLSID_PCMDecoderFilter, 0xd671081f, 0x883c, 0x439f, 0xb4, 0x7e, 0xeb, 0xd3, 0xb3, 0xcf, 0x86, 0x6c);
// WAVE tags as media subtypes (the AVI filter types audio by its tag): IMA
// ADPCM (0x0011), 0x0010, and the formats the library decodes from WAV
// files as well, MS ADPCM (0x0002), A-law (0x0006) and mu-law (0x0007).
KIT_GUID(MEDIASUBTYPE_WAVE_IMA_ADPCM, 0x00000011, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIASUBTYPE_WAVE_TAG_0010, 0x00000010, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIASUBTYPE_WAVE_MS_ADPCM, 0x00000002, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIASUBTYPE_WAVE_ALAW, 0x00000006, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIASUBTYPE_WAVE_MULAW, 0x00000007, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

namespace {

CSingleInstance g_singleInstance(L"BRISOLTPCMDECODERSINGLEMUTEX");

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_LPCM_Audio},    {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_IMA_ADPCM},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_TAG_0010}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_MS_ADPCM},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_ALAW},     {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_MULAW}};

class CPCMDecoderFilter : public CCodecAudioDecoderFilter<CodecBufferDesc> {
 public:
  explicit CPCMDecoderFilter(HRESULT* phr)
      : CCodecAudioDecoderFilter(L"CPCMDecoderFilter", CLSID_PCMDecoderFilter, phr, &pcm::kPcmEntrySet,
                                 &MEDIASUBTYPE_LPCM_Audio) {
    m_policy = {.input = L"Process (Input)",
                .reportRefusal = true,
                .output = L"Process (Output)",
                .keepWithoutBuffer = false,
                .stopOnRefusal = true,
                .checkRelease = false,
                .followsFormat = true,  // the data's own header may name another format
                .outputDecoded = true};
  }
  ~CPCMDecoderFilter() override { g_singleInstance.Release(); }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CPCMDecoderFilter>(g_singleInstance, phr);
  }

  HRESULT InputCheckMediaType(const CMediaType* mt) override {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio)) return E_INVALIDARG;
    for (const AMOVIESETUP_MEDIATYPE& type : kInputTypes)
      if (IsEqualGUID(mt->subtype, *type.clsMinorType)) return S_OK;
    return E_INVALIDARG;
  }

  // A type of more channels than the library folds (AVI and Matroska give
  // them as they are; a WAV header says so itself) is said by name before
  // any packet: 10 channels played as stereo, five times as long.
  HRESULT InputSetMediaType(CMediaType* mt) override {
    const HRESULT hr = CCodecAudioDecoderFilter::InputSetMediaType(mt);
    if (FAILED(hr)) return hr;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
    m_formatRefusal.clear();
    if (wfx->nChannels > 8)
      m_formatRefusal = std::to_wstring(wfx->nChannels) + L" channels are not decoded: 1 to 8 are";
    return S_OK;
  }

  // Consume, then produce until the library needs more input. An input
  // that no produce call took is dropped before its sample goes back.
  HRESULT Process(IMediaSample* sample) override {
    const HRESULT hr = CCodecAudioDecoderFilter::Process(sample);
    pcm::PCM_DropPendingInput(m_instance);
    return hr;
  }
};

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, std::size(kInputTypes), kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_PCMDecoderFilter, L"Brisolt PCM Decoder Filter", 0x00800801, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt PCM Decoder Filter", &CLSID_PCMDecoderFilter, CPCMDecoderFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
