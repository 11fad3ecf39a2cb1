// hastrel: the Vorbis audio decoder filter. The audio decoder template over
// the VRB_ library, whose consume entry delivers the PCM of each packet from
// inside through process_output; one instance at a time on the device (a
// named mutex).
#include <cstring>
#include <new>

#include "filters/audiobase/codecfilter.h"
#include "filters/audiobase/pins.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/debugreport.h"
#include "filters/mediatypes.h"
#include "acodec/vorbis/vrb.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_HASTREL;

KIT_GUID(CLSID_VORBISDecoderFilter, 0xd1e456e1, 0x47e5, 0x497a, 0xab, 0xa1, 0xa0, 0xc5, 0x7c, 0x3c, 0xe5, 0xc0);

namespace {

// The WAVE-format-tag subtypes {tag-0000-0010-8000-00AA00389B71}.
#define WAVE_TAG_SUBTYPE(name, tag) KIT_GUID(name, tag, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71)
WAVE_TAG_SUBTYPE(MEDIASUBTYPE_Vorbis674F, 0x674F);
WAVE_TAG_SUBTYPE(MEDIASUBTYPE_Vorbis6750, 0x6750);
WAVE_TAG_SUBTYPE(MEDIASUBTYPE_Vorbis6751, 0x6751);
WAVE_TAG_SUBTYPE(MEDIASUBTYPE_Vorbis6771, 0x6771);

CSingleInstance g_singleInstance(L"BRISOLTVORBISDECODERSINGLEMUTEX");

class CVORBISDecoderFilter : public CCodecAudioDecoderFilter<CodecBufferDesc2> {
 public:
  explicit CVORBISDecoderFilter(HRESULT* phr)
      : CCodecAudioDecoderFilter(L"CVORBISDecoderFilter", CLSID_VORBISDecoderFilter, phr, &vorbis::kVrbEntrySet,
                                 &MEDIASUBTYPE_Vorbis_Audio) {
    m_policy = {.input = L"ProcessInput()",
                .reportRefusal = false,
                .output = L"process_output",
                .keepWithoutBuffer = false,
                .stopOnRefusal = true,
                .checkRelease = false,
                .outputDecoded = true};  // only synthesised packets come out
  }
  ~CVORBISDecoderFilter() override { g_singleInstance.Release(); }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    return CreateSingleInstanceFilter<CVORBISDecoderFilter>(g_singleInstance, phr);
  }

  // One input sample into the library, which delivers its PCM through
  // process_output.
  HRESULT Process(IMediaSample* sample) override {
    CodecBufferDesc2 in;
    HRESULT hr = DescribeInput(sample, &in, m_policy.input);
    if (FAILED(hr)) return hr;
    const int r = vorbis::VRB_ConsumeInputBuffer(m_instance, &in, process_output, this);
    if (r != 0) {
      FilterDebugReport(L"Process VRB_ConsumeInputBuffer failed (%08X)", static_cast<unsigned>(r));
      return E_FAIL;
    }
    return S_OK;
  }

  // The pages held back and the last aggregate, below 100 ms, go out
  // before the end of the stream.
  HRESULT OnEndOfStream() override {
    const int r = vorbis::VRB_EndOfStream(m_instance);
    if (r != 0) {
      FilterDebugReport(L"VRB_EndOfStream returned %d\n", r);
      return E_FAIL;
    }
    const HRESULT hr = DeliverOutput();
    return FAILED(hr) ? hr : S_OK;
  }

 protected:
  // The library's output callback, from inside its consume entry: output
  // buffers until it needs more input.
  static HRESULT process_output(void* filter) { return static_cast<CVORBISDecoderFilter*>(filter)->DeliverOutput(); }

  // A negative time is none.
  void StampOutput(IMediaSample* sample, const CodecBufferDesc2& out) override {
    CodecBufferDesc2 stamped = out;
    if (stamped.time < 0) stamped.flags &= ~CODEC_BUF_TIME_VALID;
    CCodecAudioDecoderFilter::StampOutput(sample, stamped);
  }

 public:
  // The Vorbis subtype as audio, the three Vorbis format tags whatever the
  // major type; tag 0x6771 is registered but refused.
  HRESULT InputCheckMediaType(const CMediaType* mt) override {
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_Vorbis_Audio)) return S_OK;
    if (IsEqualGUID(mt->subtype, MEDIASUBTYPE_Vorbis674F) || IsEqualGUID(mt->subtype, MEDIASUBTYPE_Vorbis6750) ||
        IsEqualGUID(mt->subtype, MEDIASUBTYPE_Vorbis6751))
      return S_OK;
    return E_INVALIDARG;
  }

  // A WAVEFORMATEX with its extra bytes (as far as the block holds them) or
  // the 24-byte private block.
  HRESULT InputSetMediaType(CMediaType* mt) override {
    int r = E_FAIL;
    const BYTE* block = mt->Format();
    const ULONG size = block ? mt->FormatLength() : 0;
    if (IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) && size >= sizeof(WAVEFORMATEX)) {
      ULONG length = sizeof(WAVEFORMATEX) + reinterpret_cast<const WAVEFORMATEX*>(block)->cbSize;
      if (length > size) length = size;
      r = vorbis::VRB_SetInput(m_instance, vorbis::VRB_INPUT_WAVEFORMATEX, block, static_cast<int>(length));
    } else if (IsEqualGUID(mt->formattype, FORMAT_VorbisPrivate)) {
      r = vorbis::VRB_SetInput(m_instance, vorbis::VRB_INPUT_PRIVATE, block, static_cast<int>(size < 24 ? size : 24));
    }
    if (r != 0) {
      FilterDebugReport(L"VRB_SetInput failed: 0x%08X", static_cast<unsigned>(r == E_FAIL ? E_FAIL : r));
      return E_FAIL;
    }
    // The library decodes mono and stereo: more channels are said by name
    // before any packet, not decoded to nothing.
    const uint32_t channels = IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx)
                                  ? reinterpret_cast<const WAVEFORMATEX*>(block)->nChannels
                                  : (size >= 4 ? block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24 : 0);
    m_formatRefusal.clear();
    if (channels > 2)
      m_formatRefusal = L"Vorbis of " + std::to_wstring(channels) + L" channels is not decoded: mono and stereo are";
    return S_OK;
  }
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis_Audio},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis674F},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis6750},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis6751},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis6771}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 5, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_VORBISDecoderFilter, L"Brisolt Vorbis Audio Decoder Filter", 0x00800801, 2,
                                   kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Vorbis Audio Decoder Filter", &CLSID_VORBISDecoderFilter, CVORBISDecoderFilter::CreateInstance, nullptr,
     &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
