// Test filter: a sink registered for MEDIATYPE_Text / MEDIASUBTYPE_TestData
// that accepts the type when connecting (SINK_ACCEPT 1) or refuses it
// (SINK_ACCEPT 0, saying so for the person), with the merit SINK_MERIT.
// Built twice.
#include "dshow/streams.h"
#include "tests/dshow/filters/testsink.h"
#include "platform/wince/refusal.h"

#if SINK_ACCEPT
#define SINK_CLSID CLSID_TestAcceptSink
#define SINK_NAME L"Test Accepting Sink"
#else
#define SINK_CLSID CLSID_TestRefuseSink
#define SINK_NAME L"Test Refusing Sink"
#endif

namespace {

class SinkPin : public CBaseInputPin {
 public:
  SinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr) : CBaseInputPin(L"Sink pin", filter, lock, phr, L"In") {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    // SINK_ACCEPT is fixed at build time, so the refusing build turns down every type, the one it
    // is registered for included, and leaves its note each time it is asked.
    if (!SINK_ACCEPT) {
      kit::refusal_note(L"test data is refused by the refusing sink");
      return S_FALSE;
    }
    return mt->majortype == MEDIATYPE_Text && mt->subtype == MEDIASUBTYPE_TestData ? S_OK : S_FALSE;
  }
};

class Sink : public CBaseFilter {
 public:
  // m_lock is declared ahead of m_pin, so it is already constructed when the pin's constructor
  // gets its address; keep the fields in that order.
  Sink(LPUNKNOWN outer, HRESULT* phr) : CBaseFilter(SINK_NAME, outer, &m_lock, SINK_CLSID), m_pin(this, &m_lock, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new Sink(outer, phr); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

 private:
  CCritSec m_lock;
  SinkPin m_pin;
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Text, &MEDIASUBTYPE_TestData}};
// The TRUE marks the pin as rendered, meaning the stream ends here; the next FALSE makes it an
// input. The type count of 1 must match kTypes.
const AMOVIESETUP_PIN kPins[] = {{L"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
const AMOVIESETUP_FILTER kSetup = {&SINK_CLSID, SINK_NAME, SINK_MERIT, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {{SINK_NAME, &SINK_CLSID, Sink::CreateInstance, nullptr, &kSetup}};
// Must equal the number of entries in g_Templates, since the base classes walk the array by this
// count.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
