// glandor: the MP3 decoder filter. The audio decoder template over the MP3_
// library, one instance at a time on the device (a named mutex), with the
// IMP3DecoderInfo interface through which the pass-through demultiplexer
// reads the stream's bit rate. It prints none of the template's messages.
#include <cstring>
#include <new>

#include "filters/audiobase/codecfilter.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/debugreport.h"
#include "acodec/mp3/wrapper.h"
#include "filters/mp3info.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_FILES;  // no prefix: nothing printed

KIT_GUID(CLSID_MP3DecoderFilter, 0xc8f59247, 0x8faa, 0x42d9, 0x93, 0xa6, 0xef, 0x32, 0x96, 0x16, 0x44, 0xb2);
KIT_GUID(MEDIASUBTYPE_MPEG1AudioPayload, 0x00000050, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIASUBTYPE_WaveTag55, 0x00000055, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

namespace {

CSingleInstance g_singleInstance(L"BRISOLTMP3DECODERSINGLEMUTEX");

class CMP3DecoderFilter : public CCodecAudioDecoderFilter<CodecBufferDesc> {
 public:
  explicit CMP3DecoderFilter(HRESULT* phr)
      : CCodecAudioDecoderFilter(L"CMP3DecoderFilter", CLSID_MP3DecoderFilter, phr, &mp3::kMp3EntrySet,
                                 &MEDIASUBTYPE_MPEG2_AUDIO),
        m_info(this) {
    m_iInputBufferSize = 8192;
    m_policy.followsFormat = true;  // files joined by cat change rate
  }
  ~CMP3DecoderFilter() override { g_singleInstance.Release(); }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CMP3DecoderFilter>(g_singleInstance, phr);
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMP3DecoderInfo)) return GetInterface(static_cast<IMP3DecoderInfo*>(&m_info), ppv);
    return CCodecAudioDecoderFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // The library reads the sample in place: what it has not decoded is copied
  // before the sample goes back to its allocator.
  HRESULT Process(IMediaSample* sample) override {
    const HRESULT hr = CCodecAudioDecoderFilter::Process(sample);
    mp3::MP3_KeepRemainingInput(m_instance);
    return hr;
  }

  // MPEG-2 audio only as audio; the MPEG-1 and tag-0x55 kinds with any major
  // type.
  HRESULT InputCheckMediaType(const CMediaType* mt) override {
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_MPEG2_AUDIO)) return S_OK;
    for (const GUID* s : {&MEDIASUBTYPE_MPEG1AudioPayload, &MEDIASUBTYPE_MPEG1Payload, &MEDIASUBTYPE_MPEG1Packet,
                          &MEDIASUBTYPE_WaveTag55})
      if (IsEqualGUID(mt->subtype, *s)) return S_OK;
    return E_INVALIDARG;
  }

  HRESULT InputSetMediaType(CMediaType* mt) override {
    if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->Format() || mt->FormatLength() < sizeof(WAVEFORMATEX))
      return E_FAIL;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
    ULONG length = sizeof(WAVEFORMATEX) + wfx->cbSize;
    if (length > mt->FormatLength()) length = mt->FormatLength();  // never past the block
    return mp3::MP3_SetInput(m_instance, mt->Format(), static_cast<int>(length), wfx) ? E_FAIL : S_OK;
  }

 private:
  // IMP3DecoderInfo, its IUnknown the filter's.
  class CInfo : public IMP3DecoderInfo {
   public:
    explicit CInfo(CMP3DecoderFilter* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_owner->GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return m_owner->GetOwner()->AddRef(); }
    ULONG Release() override { return m_owner->GetOwner()->Release(); }
    HRESULT GetStreamInfo(void* info, int32_t* size) override {
      mp3::Mp3StreamInfo record;
      if (mp3::MP3_GetStreamInfo(m_owner->m_instance, &record) != 0) return E_FAIL;
      if (!info || !size) return E_POINTER;
      std::memcpy(info, &record, sizeof record);
      *size = sizeof record;
      return S_OK;
    }
    HRESULT GetBitrate(void* bitrate) override {
      int32_t value = 0;
      if (mp3::MP3_GetBitrate(m_owner->m_instance, &value) != 0) return E_FAIL;
      if (!bitrate) return E_POINTER;
      std::memcpy(bitrate, &value, 4);
      return S_OK;
    }

   private:
    CMP3DecoderFilter* m_owner;
  };
  CInfo m_info;
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},  {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_WaveTag55},
};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 5, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_MP3DecoderFilter, L"Brisolt MP3 Decoder Filter", 0x00800801, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt MP3 Decoder Filter", &CLSID_MP3DecoderFilter, CMP3DecoderFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
