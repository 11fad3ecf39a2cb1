/*
 * Registers a DirectShow filter as a COM class and supplies what its pass-through base class
 * leaves to it. The class factory reaches CreateInstance through g_Templates, and the constructor
 * then makes the input pin. CheckInputType judges the media types offered, and CreateDemux makes
 * the demultiplexer for a host.
 */
#include "filters/passthrudemux/filter.h"

#include <new>

#include "filters/mediatypes.h"
#include "filters/splitterbase/setuppins.h"
#include "filters/splitterbase/videoinfoext.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_ElementaryStream},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_AIFF},
    {&MEDIATYPE_Stream, &GUID_NULL},
};
const AMOVIESETUP_PIN kPins[] = {
    SplitterSetupPin(L"Input", FALSE, FALSE, kInputTypes),
};
const AMOVIESETUP_FILTER kSetup = {.clsID = &CLSID_PTDemux,
                                   .strName = L"Brisolt Pass Thru Demux Filter",
                                   .dwMerit = 0x00800802,
                                   .nPins = 1,
                                   .lpPin = kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Pass Thru Demux Filter", &CLSID_PTDemux, CWendrick::CreateInstance, nullptr, &kSetup},
};
// Must equal the number of entries in g_Templates, since the base classes' factory and
// registration code walk the array by it.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

// Out of memory gives null with *phr untouched; a failure inside the constructor gives an object
// and an error in *phr.
CUnknown* CWendrick::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new (std::nothrow) CWendrick(outer, phr); }

CWendrick::CWendrick(LPUNKNOWN outer, HRESULT* phr) : CPassThruFilter(L"CWendrick", outer, CLSID_PTDemux, phr) {
  m_streamSelect.filter = this;
  m_pInput = new (std::nothrow) CDemuxInputPin(this, phr);
  if (!m_pInput && phr) *phr = E_OUTOFMEMORY;
}

CWendrick::~CWendrick() = default;

HRESULT CWendrick::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IAMStreamSelect)) return GetInterface(static_cast<IAMStreamSelect*>(&m_streamSelect), ppv);
  if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IAMExtendedSeeking) ||
      IsEqualIID(riid, IID_IDispatch)) {
    // A refusal here is not final: the base class is asked next.
    HRESULT hr = SeekingQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) return hr;
  }
  return CPassThruFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CWendrick::CheckInputType(const CMediaType* mt) {
  // Both GUIDs must be null: a null major type with subtype WAVE falls through to S_FALSE.
  if (IsEqualGUID(mt->majortype, GUID_NULL) && IsEqualGUID(mt->subtype, GUID_NULL)) return S_OK;
  // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK.
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Stream)) return S_FALSE;
  for (const GUID* s : {&MEDIASUBTYPE_MPEG1Audio, &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG1System,
                        &MEDIASUBTYPE_ElementaryStream, &MEDIASUBTYPE_WAVE, &MEDIASUBTYPE_AIFF, &GUID_NULL})
    if (IsEqualGUID(mt->subtype, *s)) return S_OK;
  return S_FALSE;
}

CPTDemux* CWendrick::CreateDemux(IPassThruHost* host) { return new (std::nothrow) CPTDemux(host); }
