// Test filter: a "decoder" of PCM that takes every sample and delivers
// none, and reports no error: a stream it is in plays nothing. Its merit
// puts it before the audio renderer. Built into a folder of its own, so only
// the test that wants it has it. With KIT_SWALLOW_SAYS set, every sample
// it swallows is refused in those words, with an error that lets the rest
// play on: one sentence said in many calls.
#include <cstdlib>

#include "dshow/streams.h"
#include "platform/wince/refusal.h"

namespace {

// {5A1C7E33-9D42-4B8A-B6E1-0F2C4D6E8A13}
KIT_GUID(CLSID_TestSwallow, 0x5a1c7e33, 0x9d42, 0x4b8a, 0xb6, 0xe1, 0x0f, 0x2c, 0x4d, 0x6e, 0x8a, 0x13);

class Swallow : public CTransformFilter {
 public:
  Swallow(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"Test Swallowing Decoder", outer, CLSID_TestSwallow) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new Swallow(outer, phr); }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType*) override { return CheckInputType(in); }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 1;
    request->cbBuffer = 65536;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  HRESULT Transform(IMediaSample*, IMediaSample*) override {
    if (const char* says = std::getenv("KIT_SWALLOW_SAYS")) {
      kit::refusal_note(std::wstring(says, says + std::char_traits<char>::length(says)));
      NotifyEvent(EC_ERROR_STILLPLAYING, E_FAIL, 0);
    }
    return S_FALSE;  // nothing goes out
  }
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestSwallow, L"Test Swallowing Decoder", 0x00A00000, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test Swallowing Decoder", &CLSID_TestSwallow, Swallow::CreateInstance, nullptr, &kSetup}};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
