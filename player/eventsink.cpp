// The control's events as virtual calls: arguments come from the parameter
// array in reverse order and are taken without type checks.
#include "player/eventsink.h"

// Subscribes to the media control's events and turns each one into a call to a handler. Connect
// registers this object at the control's connection point; from then on the control calls Invoke,
// which picks the handler by event id and unpacks its arguments. The handlers here are empty, so a
// derived class overrides just those it needs. m_pConnectionPoint and m_dwCookie hold the one
// subscription until Disconnect ends it.
CPlayerEventSink::CPlayerEventSink() = default;
// Does not unsubscribe: Disconnect has to run first, or the control keeps a pointer to a destroyed
// object.
CPlayerEventSink::~CPlayerEventSink() = default;

HRESULT CPlayerEventSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // The event interface is a dispatch interface whose events all arrive through Invoke, so one
  // IDispatch pointer answers for all three ids.
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID_MediaPlayerEvents) return E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  ++m_cSinkRef;
  return S_OK;
}

ULONG CPlayerEventSink::AddRef() { return ++m_cSinkRef; }

// Only counts, stopping at zero, and never deletes; the lifetime of the object is decided by its
// owner.
ULONG CPlayerEventSink::Release() {
  if (m_cSinkRef > 0) --m_cSinkRef;
  return m_cSinkRef;
}

HRESULT CPlayerEventSink::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CPlayerEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CPlayerEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

namespace {

// Argument i of the call (0 = first), reading the array from its end. A
// missing argument reads as an empty value.
const VARIANT& arg(const DISPPARAMS* params, UINT i) {
  // Zeroed, so a missing number reads as 0 and a missing string as a null pointer, which handlers
  // must expect.
  static VARIANT empty{};
  if (!params || !params->rgvarg || i >= params->cArgs) return empty;
  // With three arguments, argument 0 is rgvarg[2] and argument 2 is rgvarg[0]; argument 3 has
  // already been answered with the empty value.
  return params->rgvarg[params->cArgs - 1 - i];
}

}  // namespace

// Runs the handler before returning, so the control waits for it. String arguments still belong to
// the caller, and a handler that wants to keep one must copy it.
HRESULT CPlayerEventSink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                                 UINT*) {
  if (!result && flags == DISPATCH_PROPERTYGET) return E_INVALIDARG;
  switch (id) {
    // The union member read must match the type the control sends for that event, because vt is
    // not looked at. A new case needs the right member: dblVal, lVal, iVal, boolVal or bstrVal.
    case 2: OnPositionChange(arg(p, 0).dblVal, arg(p, 1).dblVal); break;
    case 51: OnDisplayModeChange(); break;
    case 3001: OnScriptCommand(arg(p, 0).bstrVal, arg(p, 1).bstrVal); break;
    case 3002: OnEndOfStream(arg(p, 0).lVal); break;
    case 3003: OnBuffering(arg(p, 0).boolVal); break;
    case 3004: OnDisconnect(arg(p, 0).lVal); break;
    case 3006: OnMarkerHit(arg(p, 0).lVal); break;
    case 3008: OnNewStream(); break;
    case 3009: OnWarning(arg(p, 0).lVal, arg(p, 1).lVal, arg(p, 2).bstrVal); break;
    case 3010: OnError(); break;
    case 3011: OnOpenStateChange(arg(p, 0).lVal, arg(p, 1).lVal); break;
    case 3012: OnPlayStateChange(arg(p, 0).lVal, arg(p, 1).lVal); break;
    // The negative ids are OLE's stock events, such as DISPID_CLICK at -600. Button and key
    // arguments are read as short, coordinates as LONG.
    case -600: OnClick(arg(p, 0).iVal, arg(p, 1).iVal, arg(p, 2).lVal, arg(p, 3).lVal); break;
    case -601: OnDblClick(arg(p, 0).iVal, arg(p, 1).iVal, arg(p, 2).lVal, arg(p, 3).lVal); break;
    case -602: OnKeyDown(arg(p, 0).iVal, arg(p, 1).iVal); break;
    case -603: OnKeyPress(arg(p, 0).iVal); break;
    case -604: OnKeyUp(arg(p, 0).iVal, arg(p, 1).iVal); break;
    case -605: OnMouseDown(arg(p, 0).iVal, arg(p, 1).iVal, arg(p, 2).lVal, arg(p, 3).lVal); break;
    case -606: OnMouseMove(arg(p, 0).iVal, arg(p, 1).iVal, arg(p, 2).lVal, arg(p, 3).lVal); break;
    case -607: OnMouseUp(arg(p, 0).iVal, arg(p, 1).iVal, arg(p, 2).lVal, arg(p, 3).lVal); break;
    case -609: OnReadyStateChange(arg(p, 0).lVal); break;
    // Ids without a case are refused, and no handler runs.
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

void CPlayerEventSink::OnDisconnect(LONG) {}
void CPlayerEventSink::Reserved() {}
void CPlayerEventSink::OnEndOfStream(LONG) {}
void CPlayerEventSink::OnKeyDown(short, short) {}
void CPlayerEventSink::OnKeyUp(short, short) {}
void CPlayerEventSink::OnKeyPress(short) {}
void CPlayerEventSink::OnMouseMove(short, short, LONG, LONG) {}
void CPlayerEventSink::OnMouseDown(short, short, LONG, LONG) {}
void CPlayerEventSink::OnMouseUp(short, short, LONG, LONG) {}
void CPlayerEventSink::OnClick(short, short, LONG, LONG) {}
void CPlayerEventSink::OnDblClick(short, short, LONG, LONG) {}
void CPlayerEventSink::OnOpenStateChange(LONG, LONG) {}
void CPlayerEventSink::OnPlayStateChange(LONG, LONG) {}
void CPlayerEventSink::OnScriptCommand(BSTR, BSTR) {}
void CPlayerEventSink::OnBuffering(VARIANT_BOOL) {}
void CPlayerEventSink::OnError() {}
void CPlayerEventSink::OnMarkerHit(LONG) {}
void CPlayerEventSink::OnWarning(LONG, LONG, BSTR) {}
void CPlayerEventSink::OnNewStream() {}
void CPlayerEventSink::OnPositionChange(double, double) {}
void CPlayerEventSink::OnDisplayModeChange() {}
void CPlayerEventSink::OnReadyStateChange(LONG) {}

// Does nothing when the control is null or offers no such events, and reports no failure;
// m_pConnectionPoint stays null then.
void CPlayerEventSink::Connect(IUnknown* control) {
  if (!control) return;
  IConnectionPointContainer* container = nullptr;
  if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(container->FindConnectionPoint(DIID_MediaPlayerEvents, &point)) && point) {
    m_pConnectionPoint = point;
    // The field takes its own reference next to the one from FindConnectionPoint. If Advise fails,
    // Disconnect drops the field's reference and the local one keeps point valid until its Release
    // below.
    point->AddRef();
    if (FAILED(point->Advise(static_cast<IDispatch*>(this), &m_dwCookie))) Disconnect();
    point->Release();
  }
  container->Release();
}

// Unadvise comes before Release because it is called through that reference. Clearing the pointer
// makes a second call return at once.
void CPlayerEventSink::Disconnect() {
  if (!m_pConnectionPoint) return;
  m_pConnectionPoint->Unadvise(m_dwCookie);
  m_pConnectionPoint->Release();
  m_pConnectionPoint = nullptr;
}
