#include "filters/passthrudemux/framework.h"

#include <new>

#include "filters/mediatypes.h"

// ---- CPassThruPullPin

HRESULT CPassThruPullPin::AgreeAllocator(IMemAllocator*) {
  ALLOCATOR_PROPERTIES props{3, 0x20000, 1, 0};
  return m_pReader->RequestAllocator(nullptr, &props, &m_pAlloc);
}

CPullPin::PassStep CPassThruPullPin::ReadStep() {
  CFilterCall call(m_pFilter);
  HRESULT hr = m_pFilter->Receive(m_pReader);
  if (hr == PT_PROCESS_END) return PASS_END;
  return hr == PT_PROCESS_MORE ? PASS_MORE : PASS_STOP;
}

// ---- CPassThruFilter

CPassThruFilter::CPassThruFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseDemuxFilter(name, outer, clsid, phr) {
  m_host.filter = this;
}

CPassThruFilter::~CPassThruFilter() {
  if (m_pMp3Info) m_pMp3Info->Release();
}

CDemuxPullPin* CPassThruFilter::CreatePullPin(CDemuxInputPin* pin) {
  return new (std::nothrow) CPassThruPullPin(pin, this);
}

CBaseDemux* CPassThruFilter::CreateDemux(IDemuxReader*, IDemuxHost*) { return CreateDemux(&m_host); }

// The engine reads the source through the IAsyncReader itself.
HRESULT CPassThruFilter::InitEngine(IDemuxReader*) { return Engine()->Init(m_pInput->PullPin()->Reader()); }

HRESULT CPassThruFilter::BreakConnect() {
  {
    CAutoLock lock(&m_csMp3);
    if (m_pMp3Info) m_pMp3Info->Release();
    m_pMp3Info = nullptr;
  }
  return CBaseDemuxFilter::BreakConnect();
}

HRESULT CPassThruFilter::Receive(IAsyncReader* reader) {
  CAutoLock lock(&m_csReceive);
  HRESULT hr = m_pInput->CheckStreaming();
  if (hr != S_OK) return hr;  // flushing (S_FALSE) or stopped: the pass ends
  if (!Engine()) {
    hr = E_UNEXPECTED;
  } else {
    hr = Engine()->Process(reader);
    // A failed read or delivery ends the stream downstream, quietly.
    if (FAILED(hr) && hr != VFW_E_UNSUPPORTED_VIDEO) {
      EndOfStream();
      return S_FALSE;
    }
  }
  if (FAILED(hr)) m_pInput->StreamingError(hr);
  return hr;
}

// Only whole rates of at least 1 change how the file is read.
HRESULT CPassThruFilter::SetRate(double rate) {
  CAutoLock lock(&m_csSeek);
  if (!(rate > 0 && rate < 2147483648.0)) return E_INVALIDARG;
  // Audio samples go out at the file's pace whatever the rate: at another
  // rate the position would run away from what plays.
  if (rate != 1)
    for (CDemuxOutputPin* pin : m_outputs)
      if (pin->IsConnected() && IsEqualGUID(pin->CurrentMediaType().majortype, MEDIATYPE_Audio)) return E_NOTIMPL;
  // A new rate restarts reading where playback is, which a stream that
  // cannot seek cannot do: it would play again from the start.
  if (rate != 1 && !(m_pEngine && m_pEngine->IsStreamSeekable())) return E_NOTIMPL;
  return CBaseDemuxFilter::SetRate(rate < 1 ? 1 : static_cast<int>(rate));
}

HRESULT CPassThruFilter::GetCurrentPosition(LONGLONG* position, const GUID* format) {
  if (!m_pEngine) return E_UNEXPECTED;
  return m_pEngine->GetCurrentPosition(position, format);
}

void CPassThruFilter::FindMp3Decoder() {
  if (m_pMp3Info || !m_pGraph || !Engine() || !Engine()->Record() ||
      !IsEqualGUID(*Engine()->Record()->subtype, MEDIASUBTYPE_MPEG2_AUDIO))
    return;
  IEnumFilters* filters = nullptr;
  if (FAILED(m_pGraph->EnumFilters(&filters)) || !filters) return;
  IBaseFilter* filter = nullptr;
  ULONG got = 0;
  while (!m_pMp3Info && filters->Next(1, &filter, &got) == S_OK) {
    IMP3DecoderInfo* info = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IMP3DecoderInfo, reinterpret_cast<void**>(&info))) && info)
      m_pMp3Info = info;
    filter->Release();
  }
  filters->Release();
}

HRESULT CPassThruFilter::GetMp3Bitrate(LONG* bitRate) {
  CAutoLock lock(&m_csMp3);
  FindMp3Decoder();
  if (!m_pMp3Info) return E_FAIL;
  int32_t rate = 0;
  if (FAILED(m_pMp3Info->GetBitrate(&rate))) return E_FAIL;
  *bitRate = rate;
  return S_OK;
}
