#include "filters/psdemux/caldrew.h"

#include <atomic>
#include <new>

#include "filters/demuxbase/seeking.h"
#include "filters/psparse/prescan.h"
#include "filters/splitterbase/setuppins.h"
#include "formats/soundmark.h"
#include "filters/psdemux/psdemux.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_PSDEMUX;

namespace {

// One filter per process.
std::atomic<bool> g_instance{false};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
    {&MEDIATYPE_Stream, &GUID_NULL},
};
const AMOVIESETUP_PIN kPins[] = {
    SplitterSetupPin(L"Input", FALSE, FALSE, kInputTypes),
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_PSDemux, L"Brisolt Program Stream Demux Filter", 0x00800802, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Program Stream Demux Filter", &CLSID_PSDemux, CCaldrew::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

CUnknown* CCaldrew::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (g_instance.exchange(true)) {
    FilterDebugReport(L"CCaldrew::CreateInstance() Can't Create PSDemux one already exists in this process");
    if (phr) *phr = E_FAIL;
    return nullptr;
  }
  auto* filter = new (std::nothrow) CCaldrew(outer, phr);
  if (!filter) {
    g_instance = false;
    if (phr) *phr = E_OUTOFMEMORY;
  }
  return filter;
}

CCaldrew::CCaldrew(LPUNKNOWN outer, HRESULT* phr) : CBaseDemuxFilter(L"CCaldrew", outer, CLSID_PSDemux, phr) {
  m_streamSelect.filter = this;
  m_pInput = new (std::nothrow) CDemuxInputPin(this, phr);
  if (!m_pInput && phr) *phr = E_OUTOFMEMORY;
}

CCaldrew::~CCaldrew() {
  // The base part destroys the engine, the pins and the seeking object.
  g_instance = false;
}

const void* CCaldrew::GetSetupData() { return &kSetup; }

HRESULT CCaldrew::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IAMStreamSelect)) return GetInterface(static_cast<IAMStreamSelect*>(&m_streamSelect), ppv);
  if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IAMExtendedSeeking) ||
      IsEqualIID(riid, IID_IDispatch)) {
    if (Seeking()) return SeekingQueryInterface(riid, ppv);
  }
  return CBaseDemuxFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCaldrew::CheckInputType(const CMediaType* mt) {
  if (!mt || !IsEqualGUID(*mt->Type(), MEDIATYPE_Stream)) return S_FALSE;
  const GUID& s = *mt->Subtype();
  return IsEqualGUID(s, MEDIASUBTYPE_MPEG1System) || IsEqualGUID(s, MEDIASUBTYPE_MPEG1Video) ||
                 IsEqualGUID(s, MEDIASUBTYPE_MPEG2_PROGRAM) || IsEqualGUID(s, GUID_NULL)
             ? S_OK
             : S_FALSE;
}

// Below this a program stream may hold too few packets for the prescan
// (ten video packets of 2 KB).
constexpr LONGLONG kShortProgramStream = 64 * 1024;

HRESULT CCaldrew::CompleteConnect(IPin* pin) {
  IAsyncReader* reader = m_pInput->PullPin()->Reader();
  if (!reader) return VFW_E_TYPE_NOT_ACCEPTED;
  reader->AddRef();
  HRESULT hr = S_OK;
  PTStreamDesc* desc = nullptr;
  // A sound file's samples may hold start codes: a file marked as one is
  // not looked into.
  BYTE mark[12] = {};
  if (reader->SyncRead(0, sizeof mark, mark) == S_OK &&
      formats::sound_mark(mark, sizeof mark) != formats::SoundMark::None) {
    hr = VFW_E_UNKNOWN_FILE_TYPE;
  } else {
    CPrescanReader prescan(reader, &hr);
    if (SUCCEEDED(hr)) hr = prescan.Prescan(&desc);
  }
  if (FAILED(hr) || !desc) {
    // A pack header first, but too few packets behind it to tell the
    // streams (a file cut short): said, as no other filter takes it.
    BYTE head[5] = {};
    LONGLONG total = 0, available = 0;
    if (reader->SyncRead(0, 5, head) == S_OK && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA &&
        SUCCEEDED(reader->Length(&total, &available)) && total < kShortProgramStream)
      FilterRefusal(L"a program stream of %lld bytes is too short to tell its streams (cut short?)",
                    static_cast<long long>(total));
    reader->Release();
    // A file that is no program stream is another filter's: the graph tries
    // this one on every file, and its not matching is no failure.
    if (hr != VFW_E_UNKNOWN_FILE_TYPE)
      FilterDebugReport(L"CBaseDemuxFilter::CompleteConnect() Prescan failed to find valid type(%08X)",
                        static_cast<unsigned>(hr));
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  bool programStream = desc->subtype && (IsEqualGUID(*desc->subtype, MEDIASUBTYPE_MPEG2_PROGRAM) ||
                                         IsEqualGUID(*desc->subtype, MEDIASUBTYPE_MPEG1System));
  PTStreamDescDelete(desc);
  if (!programStream) {
    reader->Release();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  hr = CBaseDemuxFilter::CompleteConnect(pin);
  reader->Release();
  return hr;
}

CBaseDemux* CCaldrew::CreateDemux(IDemuxReader*, IDemuxHost* host) { return new (std::nothrow) CPSDemux(host); }
