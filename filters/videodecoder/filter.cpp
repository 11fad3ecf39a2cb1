// The filter object: registration, creation with the system-wide engine
// lock, the media types it takes and offers, and IVDecoder.
#include <cstring>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "filters/videodecoder/marvask.h"
#include "platform/wince/refusal.h"

namespace {

// At most one filter per process.
bool vdecFilterExists = false;

// A FOURCC subtype: the four characters in the first word, first lowest.
constexpr GUID fourcc(const char (&c)[5]) {
  return {static_cast<uint32_t>(static_cast<uint8_t>(c[0])) | static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
              static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 |
              static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24,
          0x0000,
          0x0010,
          {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

struct SubtypeEntry {
  GUID subtype;
  int codecType;
};

// Tested in this order. MPEG1Video (MPEG-1 system streams) and MP4T_Video
// (MPEG-4 in program streams) are what the demultiplexer filters offer.
const SubtypeEntry kSubtypes[] = {
    {fourcc("DX50"), VCODEC_MPEG4},
    {fourcc("DIV4"), VCODEC_MPEG4},
    {fourcc("DIVX"), VCODEC_MPEG4},
    {fourcc("xvid"), VCODEC_MPEG4},
    {fourcc("XVID"), VCODEC_MPEG4},
    {fourcc("3IV2"), VCODEC_MPEG4},
    {MEDIASUBTYPE_MPEG4_Video, VCODEC_MPEG4},
    {MEDIASUBTYPE_MPEG1Payload, VCODEC_MPEG1},
    {MEDIASUBTYPE_MPEG2_VIDEO, VCODEC_MPEG2},
    {fourcc("WMV3"), VCODEC_WMV9},
    {fourcc("WVC1"), VCODEC_VC1},
    {fourcc("H264"), VCODEC_H264},
    {fourcc("h264"), VCODEC_H264},
    {fourcc("avc1"), VCODEC_H264},
    {fourcc("AVC1"), VCODEC_H264},
    {fourcc("DIV3"), VCODEC_MSMPEG4V3},
    {fourcc("MP43"), VCODEC_MSMPEG4V3},
    {fourcc("JPEG"), VCODEC_LIBJPEG},
    {fourcc("MJPG"), VCODEC_LIBJPEG},
    {MEDIASUBTYPE_MPEG1Video, VCODEC_MPEG1},
    {MEDIASUBTYPE_MP4T_Video, VCODEC_MPEG4},
};

// Byte offsets in the format blocks.
constexpr ULONG kBitRateAt = 32;           // dwBitRate
constexpr ULONG kAvgTimeAt = 40;           // AvgTimePerFrame
constexpr ULONG kVideoInfoHeaderAt = 48;   // bmiHeader of VIDEOINFOHEADER
constexpr ULONG kVideoInfo2HeaderAt = 72;  // bmiHeader of VIDEOINFOHEADER2 and MPEG2VIDEOINFO
constexpr ULONG kBitmapHeaderBytes = 40;
constexpr ULONG kSequenceHeaderCountAt = 116;  // MPEG2VIDEOINFO cbSequenceHeader
constexpr ULONG kSequenceHeaderAt = 132;

uint32_t read32(const BYTE* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPE1}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_VDecoderFilter, L"Brisolt video decoder", 0x801000, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt video decoder", &CLSID_VDecoderFilter, CVDecoderFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

int vdecCodecType(const GUID& subtype) {
  for (const SubtypeEntry& e : kSubtypes)
    if (IsEqualGUID(e.subtype, subtype)) return e.codecType;
  return 0;
}

// ---- Creation and destruction

CUnknown* CVDecoderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (vdecFilterExists) {
    *phr = E_FAIL;
    return nullptr;
  }
  return new CVDecoderFilter(outer, phr);
}

CVDecoderFilter::CVDecoderFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(nullptr, outer, CLSID_VDecoderFilter) {
  vdecFilterExists = true;
  HRESULT hr = S_OK;
  m_pInput = new CVDecoderInputPin(this, &hr);
  m_pOutput = new CVDecoderOutputPin(this, &hr);
  m_engineSemaphore = CreateSemaphoreW(nullptr, 1, 1, L"Vcodec_Access");
  if (m_engineSemaphore && WaitForSingleObject(m_engineSemaphore, 0) == WAIT_OBJECT_0) {
    m_holdsEngine = true;
  } else if (SUCCEEDED(hr)) {
    hr = VFW_E_FILTER_ACTIVE;  // another process decodes on the engine
  }
  if (SUCCEEDED(hr)) vcodecRegisterCodecs();
  if (FAILED(hr) && phr) *phr = hr;
}

CVDecoderFilter::~CVDecoderFilter() {
  if (m_started) vcodecStopPipeline();
  delete m_feeder;
  m_feeder = nullptr;
  if (m_engineSemaphore) {
    if (m_holdsEngine) ReleaseSemaphore(m_engineSemaphore, 1, nullptr);
    CloseHandle(m_engineSemaphore);
  }
  if (vcodecErrorContext == this) {  // the pipeline has stopped: no thread raises errors
    vcodecErrorSink = nullptr;
    vcodecRefusalSink = nullptr;
    vcodecErrorContext = nullptr;
  }
  vdecFilterExists = false;
}

HRESULT CVDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // With a reference, as COM requires: the holder releases it.
  if (IsEqualIID(riid, IID_IVDecoder)) return GetInterface(static_cast<IVDecoder*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Media types

// A subtype no codec takes, said with its FOURCC where it is one (the
// FOURCC subtypes share their last twelve bytes with MEDIASUBTYPE_H264).
void CVDecoderFilter::NoteUnknownCodec(const GUID& subtype) {
  GUID base = subtype;
  base.Data1 = MEDIASUBTYPE_H264.Data1;
  WCHAR sentence[128];
  if (IsEqualGUID(base, MEDIASUBTYPE_H264)) {
    char code[5] = {};
    for (int i = 0; i < 4; i++) {
      const char c = static_cast<char>(subtype.Data1 >> (8 * i));
      code[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    swprintf(sentence, 128, L"video of FOURCC %hs is not decoded: no codec of the kit takes it", code);
  } else {
    swprintf(sentence, 128, L"the video is of a kind no codec of the kit decodes");
  }
  kit::refusal_note(sentence);
}

HRESULT CVDecoderFilter::ReadVideoFormat(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height,
                                         REFERENCE_TIME* avgTimePerFrame) {
  ULONG header;
  if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || IsEqualGUID(mt->formattype, FORMAT_VideoInfoExt))
    header = kVideoInfoHeaderAt;
  else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt->formattype, FORMAT_MPEG2Video))
    header = kVideoInfo2HeaderAt;
  else return VFW_E_TYPE_NOT_ACCEPTED;
  // The whole bitmap header must lie inside the block.
  if (!mt->pbFormat || mt->cbFormat < header + kBitmapHeaderBytes) return VFW_E_TYPE_NOT_ACCEPTED;
  *width = static_cast<LONG>(read32(mt->pbFormat + header + 4));
  *height = static_cast<LONG>(read32(mt->pbFormat + header + 8));
  int64_t avg;
  memcpy(&avg, mt->pbFormat + kAvgTimeAt, 8);
  *avgTimePerFrame = avg;
  return S_OK;
}

HRESULT CVDecoderFilter::CheckInputType(const CMediaType* mt) {
  if (m_pInput->IsConnected()) return *mt == m_pInput->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
  return SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CVDecoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  HRESULT hr = CheckInputType(in);
  if (FAILED(hr)) return hr;
  if (IsEqualGUID(out->majortype, MEDIATYPE_Video) && IsEqualGUID(out->subtype, MEDIASUBTYPE_MPE1)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVDecoderFilter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  VIDEOINFOHEADER vih{};
  vih.dwBitRate = m_bitRate;
  vih.bmiHeader.biSize = kBitmapHeaderBytes;
  vih.bmiHeader.biWidth = m_width;
  vih.bmiHeader.biHeight = m_height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 12;
  // In 64 bits: a 12-bit row of up to 2^31 pixels times |height| (the
  // accepted sizes are far smaller: SetMediaType refuses what the codec
  // core does not take).
  const int64_t row = (static_cast<int64_t>(m_width) * 12 + 31) / 32 * 4;
  const int64_t size = row * std::llabs(static_cast<long long>(m_height));
  if (size < 0 || size > 0x7FFFFFFF) return E_UNEXPECTED;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(size);
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_MPE1);
  mt->SetFormatType(&FORMAT_VideoInfo);
  if (!mt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih)) return E_OUTOFMEMORY;
  mt->SetSampleSize(vih.bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT CVDecoderFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) {
  if (direction == PINDIR_INPUT) {
    // A new input type after streaming (the input was disconnected): the
    // running codec would lose its context under it, so its threads stop
    // first and start again with the next StartStreaming.
    if (m_started) {
      vcodecStopPipeline();
      m_started = false;
    }
    vcodecResetConfig();
    // The library's errors reach this filter from now on (no codec thread
    // runs here: the pipeline starts with streaming).
    vcodecErrorSink = vdecLibraryError;
    vcodecRefusalSink = vdecLibraryRefusal;
    vcodecErrorContext = this;
    delete m_feeder;
    m_feeder = nullptr;
    HRESULT hr = ReadVideoFormat(mt, &m_width, &m_height, &m_avgTimePerFrame);
    if (FAILED(hr)) return hr;
    if (m_avgTimePerFrame == 0) m_avgTimePerFrame = 333333;
    const int type = vdecCodecType(mt->subtype);
    vcodecConfig.type = static_cast<uint32_t>(type);
    if (type == 0) NoteUnknownCodec(mt->subtype);

    const BYTE* data = nullptr;
    size_t length = 0;
    if (type != 0) {
      ULONG from = 0;
      if (IsEqualGUID(mt->formattype, FORMAT_VideoInfoExt)) from = 96;
      else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) from = 112;
      else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) from = 88;
      if (from && mt->cbFormat > from) {
        data = mt->pbFormat + from;
        length = mt->cbFormat - from;
      } else if (IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
        if (mt->cbFormat < kSequenceHeaderCountAt + 4) return VFW_E_TYPE_NOT_ACCEPTED;
        const uint32_t count = read32(mt->pbFormat + kSequenceHeaderCountAt);
        if (count > 0) {
          // The sequence header must lie inside the block.
          if (mt->cbFormat < kSequenceHeaderAt || count > mt->cbFormat - kSequenceHeaderAt)
            return VFW_E_TYPE_NOT_ACCEPTED;
          data = mt->pbFormat + kSequenceHeaderAt;
          length = count;
        }
      }
    }
    m_feeder = new CVDecoderFeeder(data, length);

    // A negative height is a top-down picture of |height| rows; a negative
    // width is no picture at all.
    if (m_width < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    vcodecConfig.width = static_cast<uint32_t>(m_width);
    vcodecConfig.height = static_cast<uint32_t>(std::llabs(static_cast<long long>(m_height)));
    vcodecConfig.watchdog = 0;
    vcodecConfig.bsaError = 0;
    // JPEG and MJPG: one picture per sample, so a damaged picture ends at its
    // sample's end and the next sample's picture decodes.
    vcodecConfig.streaming = (type == VCODEC_WMV7 || type == VCODEC_WMV9 || type == VCODEC_VC1 ||
                              type == VCODEC_MSMPEG4V2 || type == VCODEC_MSMPEG4V3 || type == VCODEC_LIBJPEG)
                                 ? 0
                                 : 1;
    if (!vcodecConfigValid()) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (mt->pbFormat && mt->cbFormat >= kBitRateAt + 4) m_bitRate = read32(mt->pbFormat + kBitRateAt);
  return S_OK;
}

// ---- IVDecoder

HRESULT CVDecoderFilter::SetVideoOutput(BOOL enable) {
  CAutoLock lock(&m_lock);
  if (!enable) {
    m_videoOff = true;
  } else if (m_videoOff) {
    m_videoOff = false;
    m_resyncPending = true;
  }
  return S_OK;
}

HRESULT CVDecoderFilter::GetVideoOutput(BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = m_videoOff ? FALSE : TRUE;
  return S_OK;
}

// ---- Pins

CVDecoderInputPin::CVDecoderInputPin(CVDecoderFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Input", filter, phr, L"Input") {}
