// velitra: the AAC decoder filter. The audio decoder template over the AAC_
// library, one instance at a time on the device (a named mutex), with the
// input format adjusted to what the library puts out (rates of 24 kHz and
// below doubled by SBR, every stream stereo).
#include <algorithm>
#include <cstring>
#include <new>

#include "acodec/aac/aac.h"
#include "acodec/aac/wrapper.h"
#include "filters/audiobase/codecfilter.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/debugreport.h"
#include "filters/mediatypes.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_VELITRA;

KIT_GUID(CLSID_AACDecoderFilter, 0x313f1007, 0x5458, 0x4275, 0x81, 0x43, 0xe7, 0x60, 0xa1, 0xd7, 0x3d, 0x0f);

namespace {

CSingleInstance g_singleInstance(L"BRISOLTAACDECODERSINGLEMUTEX");

class CAACDecoderFilter : public CCodecAudioDecoderFilter<CodecBufferDesc> {
 public:
  explicit CAACDecoderFilter(HRESULT* phr)
      : CCodecAudioDecoderFilter(L"CAACDecoderFilter", CLSID_AACDecoderFilter, phr, &aac::kAacEntrySet,
                                 &MEDIASUBTYPE_AAC_Audio) {
    m_policy.followsFormat = true;  // the frames' rate or channels may differ from the header's
  }
  ~CAACDecoderFilter() override { g_singleInstance.Release(); }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CAACDecoderFilter>(g_singleInstance, phr);
  }

  // The library decodes SBR streams at twice the rate and puts out stereo:
  // the format it is given (and announces downstream) says so.
  HRESULT InputSetMediaType(CMediaType* mt) override {
    if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->Format() ||
        mt->FormatLength() < sizeof(WAVEFORMATEX)) {
      FilterDebugReport(L"AAC_SetInput failed: 0x%08X", static_cast<unsigned>(E_FAIL));
      return E_FAIL;
    }
    WAVEFORMATEX received;
    std::memcpy(&received, mt->Format(), sizeof received);
    WAVEFORMATEX adjusted = received;
    // A block that carries the stream's AudioSpecificConfig (Matroska's
    // A_AAC) gives the rate the library puts out: ffmpeg's writes an
    // explicit "no SBR" for cores of 24 kHz and below, which stay undoubled.
    const ULONG carried = std::min<ULONG>(received.cbSize, mt->FormatLength() - sizeof(WAVEFORMATEX));
    const uint32_t configured = carried >= 2 ? aac::aac_configuration_rate(mt->Format() + 18, carried) : 0;
    if (configured) adjusted.nSamplesPerSec = configured;
    else if (adjusted.nSamplesPerSec <= 24000) adjusted.nSamplesPerSec *= 2;
    if (adjusted.nChannels == 1 || adjusted.nChannels >= 3) adjusted.nChannels = 2;
    std::memcpy(mt->Format(), &adjusted, sizeof adjusted);
    ULONG length = sizeof(WAVEFORMATEX) + received.cbSize;
    if (length > mt->FormatLength()) length = mt->FormatLength();  // never past the block
    // The library has band tables for sampling indices 0 to 11: a stream at
    // 7350 Hz (index 12) is said by name before any packet, as ADTS says it.
    m_formatRefusal.clear();
    const int index = carried >= 2 ? (mt->Format()[18] & 7) << 1 | mt->Format()[19] >> 7 : -1;
    if (index == 12 || (index < 0 && received.nSamplesPerSec == 7350))
      m_formatRefusal = L"AAC at 7350 Hz (sampling index 12) is not decoded";
    else if (index == 13 || index == 14)
      m_formatRefusal = L"AAC of sampling index " + std::to_wstring(index) + L" (reserved) is not decoded";
    return SetInput(mt->Format(), static_cast<int>(length), &received);
  }
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_AAC_Audio}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_AACDecoderFilter, L"Brisolt AAC Decoder Filter", 0x00800801, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt AAC Decoder Filter", &CLSID_AACDecoderFilter, CAACDecoderFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
