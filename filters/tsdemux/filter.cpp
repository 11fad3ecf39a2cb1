/*
 * Exposes the transport-stream demultiplexer as a DirectShow filter and decides whether an input
 * really is a transport stream. CreateInstance claims the process-wide flag g_instance and the
 * destructor gives it back. CheckInputType goes by media type alone, so CreateDemux reads the
 * start of the data and hands over a CTSDemux only when the bytes pass. Track and stream selection
 * go through two member objects that point back to the filter.
 */
#include "filters/tsdemux/filter.h"

#include <atomic>
#include <memory>
#include <new>

#include "filters/tsdemux/engine.h"
#include "filters/splitterbase/setuppins.h"
#include "formats/soundmark.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_TSDEMUX;

namespace {

// Set while a CBrunelle exists.
std::atomic<bool> g_instance{false};

// The same two types that CheckInputType accepts; change both together.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT},
    {&MEDIATYPE_Stream, &GUID_NULL},
};
const AMOVIESETUP_PIN kPins[] = {
    SplitterSetupPin(L"Input", FALSE, FALSE, kInputTypes),
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_TSDemux, L"Brisolt Transport Stream Demux Filter", 0x00800802, 1, kPins};

}  // namespace

CBrunelle::CBrunelle(LPUNKNOWN outer, HRESULT* phr) : CBaseDemuxFilter(L"CBrunelle", outer, CLSID_TSDemux, phr) {
  m_trackSelect.filter = this;
  m_streamSelect.filter = this;
  m_pInput = new (std::nothrow) CDemuxInputPin(this, phr);
}

CBrunelle::~CBrunelle() { g_instance = false; }

CUnknown* CBrunelle::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  bool expected = false;
  // Tests and claims in one atomic step, so of two threads creating at once only one goes on.
  if (!g_instance.compare_exchange_strong(expected, true)) {
    FilterDebugReport(L"CBrunelle::CreateInstance() Can't Create TSDemux one already exists in this process");
    *phr = E_FAIL;
    return nullptr;
  }
  auto* filter = new (std::nothrow) CBrunelle(outer, phr);
  if (!filter) {
    // No destructor runs after a failed allocation, so the claim is dropped here; otherwise each
    // later creation would be refused.
    g_instance = false;
    *phr = E_OUTOFMEMORY;
  }
  return filter;
}

HRESULT CBrunelle::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IAMStreamSelect)) return GetInterface(static_cast<IAMStreamSelect*>(&m_streamSelect), ppv);
  if (IsEqualIID(riid, IID_ITrackSelect)) return GetInterface(static_cast<ITrackSelect*>(&m_trackSelect), ppv);
  // Offered only while Seeking() holds; otherwise the request falls through to the base class.
  if ((IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IAMExtendedSeeking) ||
       IsEqualIID(riid, IID_IDispatch)) &&
      Seeking())
    return SeekingQueryInterface(riid, ppv);
  return CBaseDemuxFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBrunelle::CheckInputType(const CMediaType* mt) {
  if (IsEqualGUID(*mt->Type(), MEDIATYPE_Stream) &&
      (IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_MPEG2_TRANSPORT) || IsEqualGUID(*mt->Subtype(), GUID_NULL)))
    return S_OK;
  return S_FALSE;
}

bool CBrunelle::IsTransportStream(const BYTE* data, ULONG length) {
  for (ULONG i = 0; length - i > 4 && i < length; i++) {
    if (data[i] != 0x47) continue;
    ULONG remaining = length - i;
    // Later offsets have even fewer bytes behind them, so the scan can end. In a block of 6016
    // bytes the last usable offset is 5452.
    if (remaining < 564) return false;
    ULONG span = remaining < 1504 ? remaining : 1504;
    bool all = true;
    // With 1504 bytes or more left, k runs from 188 to 1316; with 564 left, it takes only 188 and
    // 376. A miss moves the scan on by one byte.
    for (ULONG k = 188; k < span && all; k += 188) all = data[i + k] == 0x47;
    if (all) return true;
  }
  return false;
}

CBaseDemux* CBrunelle::CreateDemux(IDemuxReader* reader, IDemuxHost* host) {
  std::unique_ptr<CTSDemux> engine(new (std::nothrow) CTSDemux(host));
  if (!engine) return nullptr;
  LONGLONG length = 0;
  if (FAILED(reader->GetLength(&length)) || FAILED(reader->SetPosition(0))) return nullptr;
  BYTE* block = nullptr;
  ULONG size = engine->ReadBlock(&block, 32 * 188, reader);
  reader->SetPosition(0);
  // A block returned with size 0 goes on, so that owner frees it; IsTransportStream then refuses
  // the zero length.
  if (size == 0 && !block) return nullptr;
  std::unique_ptr<BYTE[]> owner(block);
  // A sound file's samples may hold a run of 0x47 every 188 bytes.
  if (formats::sound_mark(block, size) != formats::SoundMark::None || !IsTransportStream(block, size)) return nullptr;
  return engine.release();
}

const void* CBrunelle::GetSetupData() { return &kSetup; }

// ---- ITrackSelect: each method to the engine; none without one.

HRESULT CBrunelle::TrackSelect::SelectProgram(int index) {
  // Written out because the engine's method has another name, SelectProgramByIndex.
  CBaseDemux* engine = filter->Engine();
  return engine ? engine->SelectProgramByIndex(index) : VFW_E_UNSUPPORTED_STREAM;
}

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Transport Stream Demux Filter", &CLSID_TSDemux, CBrunelle::CreateInstance, nullptr, &kSetup},
};
// Must equal the number of entries in g_Templates.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
