// mirovel: the audio post-processing filter between an audio decoder and
// the audio renderer. The audio decoder template over the AUDCORE_ library:
// it takes the decoders' DecodedPCM (stereo, while post-processing is
// enabled), equalises it and puts out plain PCM; IAudioCore sets the
// equaliser and reads the spectrum and statistics. No single-instance
// mutex: each instance has its own library record (a graph built for a
// file's Properties never touches the one that plays).
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "filters/audiobase/codecfilter.h"
#include "filters/audiobase/pins.h"
#include "filters/audiocore/audcore.h"
#include "filters/debugreport.h"
#include "filters/iaudiocore.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_AUDIOCORE;

namespace {

using namespace audiocore;

constexpr int kEncodePathBytes = 256;
// The encode path widened, for the debug line; one per process.
WCHAR g_encodePathWide[kEncodePathBytes];

class CMirovel;

// IAudioCore as an embedded object whose IUnknown is the filter's.
class CAudioCoreControl : public IAudioCore {
 public:
  explicit CAudioCoreControl(CMirovel* filter) : m_filter(filter) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT SetEq(int bandCount, int band, int gainDb) override;
  HRESULT GetEq(int* bandCount, int band, int* gainDb) override;
  HRESULT SetEqBandFrequency(int band, int centreIndex) override;
  HRESULT GetEqBandFrequency(int band, int* centreIndex) override;
  HRESULT SetEqBandWidth(int band, int width) override;
  HRESULT GetEqBandWidth(int band, int* width) override;
  HRESULT GetSpectrum(int index, int* value) override;
  HRESULT SetPostProcEnable(int enable) override;
  HRESULT GetPostProcEnable(int* enable) override;
  HRESULT SetReservedSetting1(int mode, int value) override;
  HRESULT GetReservedSetting1(int* mode, int* value) override;
  HRESULT SetReservedSetting2(int value) override;
  HRESULT GetReservedSetting2(int* value) override;
  HRESULT SetReservedSetting3(int value1, int value2) override;
  HRESULT GetReservedSetting3(int* value1, int* value2) override;
  HRESULT SetReservedSetting4(int value) override;
  HRESULT GetReservedSetting4(int* value) override;
  HRESULT SetReservedSetting5(int value) override;
  HRESULT GetReservedSetting5(int* value) override;
  HRESULT SetAudioEncode(int enable) override;
  HRESULT GetAudioEncode(int* enable) override;
  HRESULT SetAudioEncodeName(const WCHAR* name) override;
  HRESULT GetAudioEncodeName(WCHAR* name) override;
  HRESULT ReservedNoOp() override { return S_OK; }
  HRESULT ResetStatistics() override;
  HRESULT GetStatistics(AudioCoreStatistics* stats) override;

 private:
  CMirovel* m_filter;
};

class CMirovel : public CCodecAudioDecoderFilter<CodecBufferDesc2> {
 public:
  explicit CMirovel(HRESULT* phr)
      : CCodecAudioDecoderFilter(L"CMirovel", CLSID_Mirovel, phr, &kAudcoreEntrySet, &MEDIASUBTYPE_DecodedPCM),
        m_control(this) {
    m_iInputBufferSize = 1;  // the upstream allocator decides
    m_iInputBufferCount = 1;
    m_iOutputBufferSize = 65536;
    m_iOutputBufferCount = 2;
    m_encodeSupport = 0;
    m_bReportsNothingDecoded = false;  // its input is decoded already
    m_policy = {.input = L"Process (input)",
                .reportRefusal = true,
                .output = L"Process (output)",
                .keepWithoutBuffer = false,
                .stopOnRefusal = true,
                .checkRelease = false,
                .followsFormat = true};
  }

  static CUnknown* CreateInstance(LPUNKNOWN, HRESULT* phr) {
    *phr = S_OK;
    auto* filter = new (std::nothrow) CMirovel(phr);
    if (!filter) *phr = E_OUTOFMEMORY;
    return filter;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAudioCore)) return GetInterface(static_cast<IAudioCore*>(&m_control), ppv);
    return CCodecAudioDecoderFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT Stop() override {
    HRESULT hr = CCodecAudioDecoderFilter::Stop();
    if (!m_reconnectPending) return hr;
    hr = ReconnectInput();
    if (hr != S_OK) {
      FilterDebugReport(L"Failed to reconnect filter on stop hr = %08X", hr);
      return hr;
    }
    m_reconnectPending = 0;
    return hr;
  }

  // DecodedPCM only, and only while post-processing is enabled.
  HRESULT InputCheckMediaType(const CMediaType* mt) override {
    if (m_enable && IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_DecodedPCM))
      return S_OK;
    return E_INVALIDARG;
  }

  // The library takes stereo only: another channel count fails here, and
  // graph building then connects the decoder's PCM to the renderer.
  HRESULT InputSetMediaType(CMediaType* mt) override {
    if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->Format() || mt->FormatLength() < sizeof(WAVEFORMATEX))
      return E_FAIL;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
    ULONG length = sizeof(WAVEFORMATEX) + wfx->cbSize;
    if (length > mt->FormatLength()) length = mt->FormatLength();  // never past the block
    return AUDCORE_SetInput(m_instance, AUDCORE_FORMAT_WAVEFORMATEX, wfx, static_cast<int>(length)) ? E_FAIL : S_OK;
  }

  // A change in the stream: the library takes mono too (the graph was
  // built through this filter, so nothing else would play it).
  HRESULT InputFormatChanged(const AM_MEDIA_TYPE* type) override {
    CMediaType mt(*type);
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
    if (InputCheckMediaType(&mt) != S_OK || !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !wfx ||
        mt.FormatLength() < sizeof(WAVEFORMATEX) ||
        AUDCORE_ChangeInput(m_instance, wfx, static_cast<int>(mt.FormatLength()))) {
      return RefuseFormatChange(wfx && mt.FormatLength() >= sizeof(WAVEFORMATEX) ? wfx : nullptr);
    }
    m_pInput->SetMediaType(&mt);
    return S_OK;
  }

  HRESULT OutputCheckMediaType(const CMediaType* mt) override {
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM)) return S_OK;
    return E_INVALIDARG;
  }

  // The template's type at position 0 only, as plain PCM; E_FAIL, as in
  // the template, when the library has no format to describe.
  HRESULT OutputGetMediaType(int position, CMediaType* mt) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    HRESULT hr = CCodecAudioDecoderFilter::OutputGetMediaType(position, mt);
    if (hr == S_OK) mt->SetSubtype(&MEDIASUBTYPE_PCM);
    return hr;
  }

 private:
  friend class CAudioCoreControl;

  HRESULT ReconnectInput();
  // Stores the name (cut to fit with its zero) and the encode path built
  // from it; no file is opened, nothing is encoded.
  void OggVorbisEnc_open_file(const WCHAR* name);

  // The library record, for the control interface's calls.
  CodecInstance* core() const { return m_instance; }

  CAudioCoreControl m_control;
  std::atomic<int> m_encodeSwitch{0};
  int m_encodeSupport = 0;  // no encoder exists
  std::mutex m_nameLock;    // the name and path, set and read from the GUI's threads
  WCHAR m_encodeName[AUDIOCORE_ENCODE_NAME_CHARS] = {};
  char m_encodePath[kEncodePathBytes] = {};
  std::atomic<int> m_enable{1};
  std::atomic<int> m_reconnectPending{0};
};

// At Stop, after post-processing was switched: the output is disconnected
// and rendered again behind the input's new agreement. Switched off, the
// input refuses the decoder, so the decoder's output is rendered instead:
// the graph then runs around this filter.
HRESULT CMirovel::ReconnectInput() {
  if (m_State != State_Stopped) return S_FALSE;
  if (!m_pInput || !m_pInput->IsConnected()) return S_OK;
  FILTER_INFO info{};
  HRESULT hr = QueryFilterInfo(&info);
  if (FAILED(hr)) return hr;
  if (!info.pGraph) return VFW_E_NOT_IN_GRAPH;
  IGraphBuilder* graph = nullptr;
  hr = info.pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) {
    info.pGraph->Release();
    return hr;
  }
  IPin* upstream = nullptr;
  m_pInput->ConnectedTo(&upstream);
  // The decoder's output is rendered around this filter once the input
  // refuses it (and only then).
  auto route_around = [&](HRESULT reconnected) {
    if (SUCCEEDED(reconnected) || m_enable || !upstream || m_pInput->IsConnected()) return reconnected;
    return graph->Render(upstream);
  };
  if (m_pOutput->IsConnected()) {
    IPin* downstream = nullptr;
    m_pOutput->ConnectedTo(&downstream);
    hr = graph->Disconnect(m_pOutput);
    // Both ends: the renderer's pin must be free for what comes next.
    if (SUCCEEDED(hr) && downstream) hr = graph->Disconnect(downstream);
    if (downstream) downstream->Release();
    if (FAILED(hr)) FilterDebugReport(L"Reconnect() Disconnect output FAILED(%08X)", hr);
    hr = graph->Reconnect(m_pInput);
    if (FAILED(hr)) FilterDebugReport(L"Reconnect() Reconnect input FAILED(%08X)", hr);
    if (SUCCEEDED(hr)) {
      hr = graph->Render(m_pOutput);
    } else {
      hr = route_around(hr);
    }
    if (FAILED(hr)) FilterDebugReport(L"Reconnect() Render output FAILED(%08X)", hr);
  } else {
    hr = graph->Reconnect(m_pInput);
    if (FAILED(hr)) FilterDebugReport(L"ReconnectInput() Reconnect input FAILED(%08X)", hr);
    hr = route_around(hr);
  }
  if (upstream) upstream->Release();
  graph->Release();
  info.pGraph->Release();
  if (hr >= 0) m_reconnectPending = 0;
  return hr;
}

void CMirovel::OggVorbisEnc_open_file(const WCHAR* name) {
  std::lock_guard<std::mutex> lock(m_nameLock);
  size_t n = 0;
  for (; n + 1 < AUDIOCORE_ENCODE_NAME_CHARS && name[n]; n++) m_encodeName[n] = name[n];
  for (size_t i = n; i < AUDIOCORE_ENCODE_NAME_CHARS; i++) m_encodeName[i] = 0;
  FilterDebugReport(L"OggVorbisEnc_open_file as TCHAR %s", m_encodeName);
  static const char kFolder[] = "\\Storage Card\\";
  size_t at = 0;
  for (; kFolder[at]; at++) m_encodePath[at] = kFolder[at];
  for (size_t i = 0; i < n && at + 1 < sizeof m_encodePath; i++)
    m_encodePath[at++] = static_cast<char>(m_encodeName[i] & 0xFF);  // the low byte
  std::memset(m_encodePath + at, 0, sizeof m_encodePath - at);
  for (size_t i = 0; i < sizeof m_encodePath; i++)
    g_encodePathWide[i] = static_cast<WCHAR>(static_cast<unsigned char>(m_encodePath[i]));
  FilterDebugReport(L"OggVorbisEnc_open_file as char %s", g_encodePathWide);
}

// ---- IAudioCore

HRESULT CAudioCoreControl::QueryInterface(REFIID riid, void** ppv) {
  return m_filter->GetOwner()->QueryInterface(riid, ppv);
}
ULONG CAudioCoreControl::AddRef() { return m_filter->GetOwner()->AddRef(); }
ULONG CAudioCoreControl::Release() { return m_filter->GetOwner()->Release(); }

bool valid_band(int band) { return band >= 0 && band < 5; }

HRESULT CAudioCoreControl::SetEq(int bandCount, int band, int gainDb) {
  if (bandCount < 1 || bandCount > 5 || !valid_band(band) || gainDb < -12 || gainDb > 12) return E_INVALIDARG;
  if (AUDCORE_SetParameter(m_filter->core(), AUDCORE_PARAM_EQ_BANDS, bandCount, 4) != 0) return E_FAIL;
  if (AUDCORE_SetParameter(m_filter->core(), AUDCORE_PARAM_EQ_GAIN + band, gainDb, 4) != 0) return E_FAIL;
  return S_OK;
}

HRESULT CAudioCoreControl::GetEq(int* bandCount, int band, int* gainDb) {
  if (!valid_band(band)) return E_FAIL;
  if (!bandCount || !gainDb) return E_POINTER;
  int size = 4;
  int32_t value = 0;
  if (AUDCORE_GetParameter(m_filter->core(), AUDCORE_PARAM_EQ_GAIN + band, &value, &size) != 0) return E_FAIL;
  *gainDb = value;
  if (AUDCORE_GetParameter(m_filter->core(), AUDCORE_PARAM_EQ_BANDS, &value, &size) != 0) return E_FAIL;
  *bandCount = value;
  return S_OK;
}

// A band setting through the library: E_FAIL for a band outside 0..4 or
// when the library refuses.
HRESULT set_band(CodecInstance* core, int base, int band, int value) {
  if (!valid_band(band)) return E_FAIL;
  return AUDCORE_SetParameter(core, base + band, value, 4) ? E_FAIL : S_OK;
}
HRESULT get_value(CodecInstance* core, int id, int* value) {
  if (!value) return E_POINTER;
  int size = 4;
  int32_t v = 0;
  const int r = AUDCORE_GetParameter(core, id, &v, &size);
  *value = v;
  return r ? E_FAIL : S_OK;
}

HRESULT CAudioCoreControl::SetEqBandFrequency(int band, int centreIndex) {
  return set_band(m_filter->core(), AUDCORE_PARAM_EQ_FREQUENCY, band, centreIndex);
}
HRESULT CAudioCoreControl::GetEqBandFrequency(int band, int* centreIndex) {
  return valid_band(band) ? get_value(m_filter->core(), AUDCORE_PARAM_EQ_FREQUENCY + band, centreIndex) : E_FAIL;
}
HRESULT CAudioCoreControl::SetEqBandWidth(int band, int width) {
  return set_band(m_filter->core(), AUDCORE_PARAM_EQ_WIDTH, band, width);
}
HRESULT CAudioCoreControl::GetEqBandWidth(int band, int* width) {
  return valid_band(band) ? get_value(m_filter->core(), AUDCORE_PARAM_EQ_WIDTH + band, width) : E_FAIL;
}
HRESULT CAudioCoreControl::GetSpectrum(int index, int* value) {
  if (index < 0 || index >= AUDIOCORE_SPECTRUM_BANDS) return E_FAIL;
  return get_value(m_filter->core(), AUDCORE_PARAM_SPECTRUM + index, value);
}

HRESULT CAudioCoreControl::SetPostProcEnable(int enable) {
  if (enable != 0 && enable != 1) return E_INVALIDARG;
  if (m_filter->m_enable.exchange(enable) != enable) m_filter->m_reconnectPending = 1;
  return S_OK;
}
HRESULT CAudioCoreControl::GetPostProcEnable(int* enable) {
  if (!enable) return E_POINTER;
  *enable = m_filter->m_enable;
  return S_OK;
}

// The reserved settings check their values and store nothing.
HRESULT zero(int* a, int* b = nullptr) {
  if (!a) return E_POINTER;
  *a = 0;
  if (b) *b = 0;
  return S_OK;
}
HRESULT CAudioCoreControl::SetReservedSetting1(int mode, int value) {
  if (mode == 0) return S_OK;
  if (mode == 1 && static_cast<unsigned>(value) - 1 < 3) return S_OK;
  return E_INVALIDARG;
}
HRESULT CAudioCoreControl::GetReservedSetting1(int* mode, int* value) { return value ? zero(mode, value) : E_POINTER; }
HRESULT CAudioCoreControl::SetReservedSetting2(int value) { return value == 0 || value == 1 ? S_OK : E_INVALIDARG; }
HRESULT CAudioCoreControl::GetReservedSetting2(int* value) { return zero(value); }
HRESULT CAudioCoreControl::SetReservedSetting3(int value1, int value2) {
  return static_cast<unsigned>(value1) < 256 && static_cast<unsigned>(value2) < 256 ? S_OK : E_INVALIDARG;
}
HRESULT CAudioCoreControl::GetReservedSetting3(int* value1, int* value2) {
  return value2 ? zero(value1, value2) : E_POINTER;
}
HRESULT CAudioCoreControl::SetReservedSetting4(int value) {
  return value >= -127 && value <= 127 ? S_OK : E_INVALIDARG;
}
HRESULT CAudioCoreControl::GetReservedSetting4(int* value) { return zero(value); }
HRESULT CAudioCoreControl::SetReservedSetting5(int value) { return value == 0 || value == 1 ? S_OK : E_INVALIDARG; }
HRESULT CAudioCoreControl::GetReservedSetting5(int* value) { return zero(value); }

HRESULT CAudioCoreControl::SetAudioEncode(int enable) {
  FilterDebugReport(L"SetAudioEncode enable %d", enable);
  if (m_filter->m_encodeSupport) m_filter->m_encodeSwitch = enable;
  return S_OK;
}
HRESULT CAudioCoreControl::GetAudioEncode(int* enable) {
  if (!enable) return E_POINTER;
  *enable = m_filter->m_encodeSwitch;
  FilterDebugReport(L"GetAudioEncode enable %d", *enable);
  return S_OK;
}

HRESULT CAudioCoreControl::SetAudioEncodeName(const WCHAR* name) {
  if (!name) return E_POINTER;
  m_filter->OggVorbisEnc_open_file(name);
  std::lock_guard<std::mutex> lock(m_filter->m_nameLock);
  FilterDebugReport(L"SetAudioEncodeName %s", m_filter->m_encodeName);
  return S_OK;
}
HRESULT CAudioCoreControl::GetAudioEncodeName(WCHAR* name) {
  std::lock_guard<std::mutex> lock(m_filter->m_nameLock);
  if (name) std::memcpy(name, m_filter->m_encodeName, sizeof m_filter->m_encodeName);  // zero-filled after the name
  FilterDebugReport(L"GetAudioEncodeName %s", m_filter->m_encodeName);
  return S_OK;
}

HRESULT CAudioCoreControl::GetStatistics(AudioCoreStatistics* stats) {
  if (!stats) return E_POINTER;
  return AUDCORE_GetStatistics(m_filter->core(), stats) ? E_FAIL : S_OK;
}
HRESULT CAudioCoreControl::ResetStatistics() { return AUDCORE_ResetStatistics(m_filter->core()) ? E_FAIL : S_OK; }

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_Mirovel, L"Brisolt Audio PostProc Core Filter", 0x00800801, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Audio PostProc Core Filter", &CLSID_Mirovel, CMirovel::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
