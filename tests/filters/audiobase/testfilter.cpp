// The test codec's filter file: the template in the first processing form
// (CLSID_TestCodecForm1), in the second (CLSID_TestCodecForm2) and in the
// first with an output queue (CLSID_TestCodecQueued); one instance of any at
// a time, its input Audio/PCM.
#include <new>
#include <type_traits>

#include "filters/audiobase/codecfilter.h"
#include "filters/audiobase/split.h"
#include "filters/audiobase/singleinstance.h"
#include "filters/debugreport.h"
#include "tests/filters/audiobase/testcodec.h"
#include "tests/filters/audiobase/testfilter.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_VELITRA;  // no prefix of its own: borrows the AAC filter's

namespace {

CSingleInstance g_singleInstance(L"KITTESTAUDIOCODECSINGLEMUTEX");

// Layout 1 runs the first processing form, layout 2 the split form.
template <class Desc>
using FormBase = std::conditional_t<std::is_same_v<Desc, CodecBufferDesc2>, CSplitAudioDecoderFilter,
                                    CCodecAudioDecoderFilter<CodecBufferDesc>>;

template <class Desc>
class CTestCodecFilter : public FormBase<Desc> {
 public:
  CTestCodecFilter(REFCLSID clsid, const CodecEntrySet<Desc>* codec, HRESULT* phr, BOOL queued)
      : FormBase<Desc>(L"CTestCodecFilter", clsid, phr, codec, &MEDIASUBTYPE_PCM, queued, 5) {
    this->m_iOutputBufferSize = 4096;
    this->m_iOutputBufferCount = 3;
  }
  ~CTestCodecFilter() override { g_singleInstance.Release(); }
};

template <class Desc>
CUnknown* create(REFCLSID clsid, const CodecEntrySet<Desc>* codec, HRESULT* phr, BOOL queued = FALSE) {
  if (FAILED(g_singleInstance.Acquire())) {
    *phr = E_FAIL;
    return nullptr;
  }
  auto* f = new (std::nothrow) CTestCodecFilter<Desc>(clsid, codec, phr, queued);
  if (!f) {
    g_singleInstance.Release();
    *phr = E_OUTOFMEMORY;
  }
  return f;
}

CUnknown* CreateForm1(LPUNKNOWN, HRESULT* phr) { return create(CLSID_TestCodecForm1, &testcodec::kForm1, phr); }
CUnknown* CreateForm2(LPUNKNOWN, HRESULT* phr) { return create(CLSID_TestCodecForm2, &testcodec::kForm2, phr); }
CUnknown* CreateQueued(LPUNKNOWN, HRESULT* phr) { return create(CLSID_TestCodecQueued, &testcodec::kForm1, phr, TRUE); }

const AMOVIESETUP_MEDIATYPE kInput[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kOutput[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DecodedPCM},
                                         {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {{L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInput},
                                 {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kOutput}};
// Never chosen by the graph: tests place it themselves.
const AMOVIESETUP_FILTER kSetup1 = {&CLSID_TestCodecForm1, L"Test codec, first form", MERIT_DO_NOT_USE, 2, kPins};
const AMOVIESETUP_FILTER kSetup2 = {&CLSID_TestCodecForm2, L"Test codec, second form", MERIT_DO_NOT_USE, 2, kPins};
const AMOVIESETUP_FILTER kSetup3 = {&CLSID_TestCodecQueued, L"Test codec, output queue", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test codec, first form", &CLSID_TestCodecForm1, CreateForm1, nullptr, &kSetup1},
    {L"Test codec, second form", &CLSID_TestCodecForm2, CreateForm2, nullptr, &kSetup2},
    {L"Test codec, output queue", &CLSID_TestCodecQueued, CreateQueued, nullptr, &kSetup3},
};
int g_cTemplates = 3;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
