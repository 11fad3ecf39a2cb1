// The control's site: seven interfaces answering through one object, and the
// control's creation, activation, drawing and release.
#include "player/controlsite.h"

// Hosts one media control: it creates the control, activates it in the host window, draws it when
// it has no window of its own, and passes play commands on to it. SetHostWindow has to come first,
// because CreateControl activates the control with m_hwndHost and m_rcControl. During activation
// the control calls back into the site methods, which answer from those same two fields. Once
// CreateControl has filled m_pMP the play wrappers work; before that, and after ReleaseControl,
// they do nothing and the HRESULT ones return S_FALSE.
CControlSite::CControlSite() = default;
// Releases none of the held interfaces, so ReleaseControl has to run before the object goes.
CControlSite::~CControlSite() = default;

// ---- IUnknown
HRESULT CControlSite::QueryInterface(REFIID iid, void** out) {
  // Each base has its own table at its own address, so every answer needs the cast to exactly that
  // base. IUnknown goes out through the IDispatch base each time, which keeps the pointer the same
  // for COM's identity comparison.
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDispatch) *out = static_cast<IDispatch*>(this);
  else if (iid == IID_IErrorInfo) *out = static_cast<IErrorInfo*>(this);
  else if (iid == IID_IOleClientSite) *out = static_cast<IOleClientSite*>(this);
  else if (iid == IID_IOleContainer) *out = static_cast<IOleContainer*>(this);
  else if (iid == IID_IOleControlSite) *out = static_cast<IOleControlSite*>(this);
  else if (iid == IID_IOleInPlaceFrame) *out = static_cast<IOleInPlaceFrame*>(this);
  else if (iid == IID_IOleInPlaceSite || iid == IID_IOleInPlaceSiteEx || iid == IID_IOleInPlaceSiteWindowless)
    *out = static_cast<IOleInPlaceSiteWindowless*>(this);
  else return E_NOINTERFACE;
  // Counted only on success; the E_NOINTERFACE path leaves the count alone and *out null.
  ++m_cRef;
  return S_OK;
}

ULONG CControlSite::AddRef() { return ++m_cRef; }

ULONG CControlSite::Release() {
  // The test keeps the unsigned count from wrapping below zero when there are more releases than
  // references.
  if (m_cRef > 0) --m_cRef;  // never deletes: the object lives as long as the main window
  return m_cRef;
}

// ---- IDispatch: the ambient properties
HRESULT CControlSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CControlSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// No names are known here: each non-null name gets DISPID_UNKNOWN and makes the result
// DISP_E_UNKNOWNNAME. With a count of 0 the loop does not run and the result is S_OK.
HRESULT CControlSite::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i)
    if (names && names[i]) {
      if (ids) ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
  return hr;
}

HRESULT CControlSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  // The comparison is exact, so a call that combines DISPATCH_PROPERTYGET with another flag passes
  // here and meets the second null test below.
  if (!result && flags == DISPATCH_PROPERTYGET) return E_INVALIDARG;
  if (id == DISPID_AMBIENT_USERMODE || id == DISPID_AMBIENT_MESSAGEREFLECT) {
    if (!result) return E_INVALIDARG;
    VariantInit(result);
    result->vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the constant must be used and not a C++ true.
    result->boolVal = VARIANT_TRUE;
  }
  return S_OK;
}

// ---- IErrorInfo
HRESULT CControlSite::GetGUID(GUID*) { return E_NOTIMPL; }
HRESULT CControlSite::GetSource(BSTR*) { return E_NOTIMPL; }
HRESULT CControlSite::GetDescription(BSTR*) { return E_NOTIMPL; }
HRESULT CControlSite::GetHelpFile(BSTR*) { return E_NOTIMPL; }
HRESULT CControlSite::GetHelpContext(DWORD*) { return E_NOTIMPL; }

// ---- IOleClientSite
HRESULT CControlSite::SaveObject() { return E_NOTIMPL; }
HRESULT CControlSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
HRESULT CControlSite::GetContainer(IOleContainer**) { return E_NOTIMPL; }

// Only a windowless control is drawn from here, on a DC borrowed from the host. Without
// m_pWindowless there is nothing to do, and S_FALSE means no DC was available.
HRESULT CControlSite::ShowObject() {
  if (!m_pWindowless) return S_OK;
  HDC dc = ::GetDC(m_hwndHost);
  if (!dc) return S_FALSE;
  DrawControl(dc, &m_rcControl);
  ::ReleaseDC(m_hwndHost, dc);
  return S_OK;
}

HRESULT CControlSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT CControlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// ---- IOleContainer
HRESULT CControlSite::ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) { return E_NOTIMPL; }
HRESULT CControlSite::EnumObjects(DWORD, IEnumUnknown**) { return E_NOTIMPL; }
HRESULT CControlSite::LockContainer(BOOL) { return E_NOTIMPL; }

// ---- IOleControlSite
HRESULT CControlSite::OnControlInfoChanged() { return E_NOTIMPL; }
HRESULT CControlSite::LockInPlaceActive(BOOL) { return E_NOTIMPL; }
HRESULT CControlSite::GetExtendedControl(IDispatch**) { return E_NOTIMPL; }
HRESULT CControlSite::TransformCoords(POINTL*, POINTF*, DWORD) { return E_NOTIMPL; }
// S_FALSE tells the control that the site did not use the keystroke, so the control goes on
// handling it.
HRESULT CControlSite::TranslateAccelerator(MSG*, DWORD) { return S_FALSE; }
HRESULT CControlSite::OnFocus(BOOL) { return S_OK; }
HRESULT CControlSite::ShowPropertyFrame() { return E_NOTIMPL; }

// ---- IOleWindow
HRESULT CControlSite::GetWindow(HWND* window) {
  if (!window) return E_INVALIDARG;
  *window = m_hwndHost;
  return m_hwndHost ? S_OK : S_FALSE;
}
HRESULT CControlSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// ---- IOleInPlaceFrame
HRESULT CControlSite::GetBorder(LPRECT) { return E_NOTIMPL; }
HRESULT CControlSite::RequestBorderSpace(LPCRECT) { return E_NOTIMPL; }
HRESULT CControlSite::SetBorderSpace(LPCRECT) { return E_NOTIMPL; }
HRESULT CControlSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
HRESULT CControlSite::InsertMenus(HMENU, void*) { return E_NOTIMPL; }
HRESULT CControlSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
HRESULT CControlSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT CControlSite::SetStatusText(LPCOLESTR) { return E_NOTIMPL; }
HRESULT CControlSite::EnableModeless(BOOL) { return E_NOTIMPL; }
HRESULT CControlSite::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

// ---- IOleInPlaceSiteWindowless
HRESULT CControlSite::CanInPlaceActivate() { return E_NOTIMPL; }

// The same rectangle serves as position and clip, so the control is never clipped to less than its
// area. Both pointers are filled only after the DoVerb calls in CreateControl; until then the
// rectangle reaches the control through DoVerb and GetWindowContext.
HRESULT CControlSite::SetObjectRects(const RECT* rect) {
  if (m_pWindowless) return m_pWindowless->SetObjectRects(rect, rect);
  if (m_pInPlace) return m_pInPlace->SetObjectRects(rect, rect);
  return E_FAIL;
}

HRESULT CControlSite::OnInPlaceActivate() { return SetObjectRects(&m_rcControl); }
HRESULT CControlSite::OnUIActivate() { return S_OK; }

HRESULT CControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                                       OLEINPLACEFRAMEINFO* info) {
  if (!frame || !doc) return E_INVALIDARG;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The frame pointer handed out is a new reference that the caller releases, so it is counted as
  // in QueryInterface.
  ++m_cRef;
  *doc = nullptr;
  // Both rectangles are optional here and get the same value, matching what SetObjectRects passes
  // later.
  if (pos) *pos = m_rcControl;
  if (clip) *clip = m_rcControl;
  if (info) {
    info->cb = 20;
    info->fMDIApp = FALSE;
    info->hwndFrame = m_hwndHost;
    // A null table with a count of 0 says that the frame has no accelerators of its own.
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT CControlSite::Scroll(SIZEL) { return E_NOTIMPL; }
HRESULT CControlSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
HRESULT CControlSite::OnInPlaceDeactivate() { return E_NOTIMPL; }
HRESULT CControlSite::DiscardUndoState() { return E_NOTIMPL; }
HRESULT CControlSite::DeactivateAndUndo() { return E_NOTIMPL; }

// Base behaviour: the host's client area takes the rectangle's size.
HRESULT CControlSite::OnPosRectChange(LPCRECT pos) {
  if (!pos) return E_INVALIDARG;
  RECT window, client;
  if (::GetWindowRect(m_hwndHost, &window) && ::GetClientRect(m_hwndHost, &client)) {
    int dw = (window.right - window.left) - (client.right - client.left);
    int dh = (window.bottom - window.top) - (client.bottom - client.top);
    ::SetWindowPos(m_hwndHost, nullptr, 0, 0, pos->right - pos->left + dw, pos->bottom - pos->top + dh,
                   SWP_NOMOVE | SWP_NOZORDER);
    ::GetClientRect(m_hwndHost, &m_rcControl);
  }
  // Also reached when a rectangle query failed; the control then gets the previous m_rcControl
  // again.
  return SetObjectRects(&m_rcControl);
}

HRESULT CControlSite::OnInPlaceActivateEx(BOOL*, DWORD) { return SetObjectRects(&m_rcControl); }
HRESULT CControlSite::OnInPlaceDeactivateEx(BOOL) { return E_NOTIMPL; }
HRESULT CControlSite::RequestUIActivate() { return E_NOTIMPL; }
// S_OK lets the control run without a window. It then depends on the host's window for its DC,
// capture, focus and repainting, which the methods below provide.
HRESULT CControlSite::CanWindowlessActivate() { return S_OK; }
// The second test matters when there is no host: ::GetCapture returns null when this thread holds
// no capture, and null would equal a null m_hwndHost.
HRESULT CControlSite::GetCapture() { return ::GetCapture() == m_hwndHost && m_hwndHost ? S_OK : S_FALSE; }

HRESULT CControlSite::SetCapture(BOOL capture) {
  if (capture) ::SetCapture(m_hwndHost);
  else ::ReleaseCapture();
  return S_OK;
}

HRESULT CControlSite::GetFocus() { return ::GetFocus() == m_hwndHost && m_hwndHost ? S_OK : S_FALSE; }

HRESULT CControlSite::SetFocus(BOOL focus) {
  ::SetFocus(focus ? m_hwndHost : nullptr);
  return E_NOTIMPL;
}

// The rectangle and flags are ignored: the DC covers the host's whole client area. Each one must
// come back through ReleaseDC.
HRESULT CControlSite::GetDC(LPCRECT, DWORD, HDC* dc) {
  if (!dc) return E_INVALIDARG;
  *dc = ::GetDC(m_hwndHost);
  return S_OK;
}

// The DC that GetDC handed out goes back to the window system, so a control
// that draws often does not use up DCs.
HRESULT CControlSite::ReleaseDC(HDC dc) {
  if (dc) ::ReleaseDC(m_hwndHost, dc);
  return S_OK;
}

// The rectangle is in the host's client coordinates, and null marks the whole client area for
// repainting.
HRESULT CControlSite::InvalidateRect(LPCRECT rect, BOOL erase) {
  ::InvalidateRect(m_hwndHost, rect, erase);
  return S_OK;
}

HRESULT CControlSite::InvalidateRgn(HRGN, BOOL) { return E_NOTIMPL; }
HRESULT CControlSite::ScrollRect(int, int, LPCRECT, LPCRECT) { return E_NOTIMPL; }
HRESULT CControlSite::AdjustRect(LPRECT) { return E_NOTIMPL; }
HRESULT CControlSite::OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return E_NOTIMPL; }

// ---- The control
HRESULT CControlSite::CreateControl(REFCLSID clsid) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_pControl));
  if (FAILED(hr)) return hr;
  IOleObject* object = nullptr;
  hr = m_pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  IOleClientSite* site = static_cast<IOleClientSite*>(this);
  // The site must be set before the verbs, because in-place activation asks it for the window and
  // rectangles.
  object->SetClientSite(site);
  object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, m_hwndHost, &m_rcControl);
  object->DoVerb(OLEIVERB_SHOW, nullptr, site, 0, m_hwndHost, &m_rcControl);
  object->Release();
  // The plain in-place interface is only tried when the windowless one is refused, so at most one
  // of the two pointers is set.
  if (FAILED(m_pControl->QueryInterface(IID_IOleInPlaceObjectWindowless, reinterpret_cast<void**>(&m_pWindowless))))
    m_pControl->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&m_pInPlace));
  hr = m_pControl->QueryInterface(IID_MediaPlayerMain, reinterpret_cast<void**>(&m_pMP));
  if (FAILED(hr)) return hr;
  ApplyDisplayMode();
  m_pMP->put_AutoStart(VARIANT_FALSE);
  m_pMP->put_AutoSize(VARIANT_TRUE);
  m_pMP->put_AutoRewind(VARIANT_TRUE);
  ApplyRepeat();
  ApplyZoom();
  return S_OK;
}

// Leaves the status bar as the only visible part of the control's own interface. The minimum size
// is then updated from the host's outer rectangle, in screen coordinates.
void CControlSite::ApplyDisplayMode() {
  if (!m_pMP) return;
  m_pMP->put_ShowTracker(VARIANT_FALSE);
  m_pMP->put_EnableTracker(VARIANT_FALSE);
  m_pMP->put_ShowControls(VARIANT_FALSE);
  m_pMP->put_ShowAudioControls(VARIANT_FALSE);
  m_pMP->put_ShowPositionControls(VARIANT_FALSE);
  m_pMP->put_EnablePositionControls(VARIANT_FALSE);
  m_pMP->put_ShowStatusBar(VARIANT_TRUE);
  RECT window;
  if (::GetWindowRect(m_hwndHost, &window)) UpdateMinimumSize(window);
}

// Ends the activation and drops every reference. A second call returns at the first test, because
// m_pControl is null by then.
void CControlSite::ReleaseControl() {
  if (!m_pControl) return;
  IOleObject* object = nullptr;
  if (SUCCEEDED(m_pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
    // Hiding comes while the site is still attached, since the verb is given that site;
    // SetClientSite(nullptr) then makes the control drop its reference to it.
    object->DoVerb(OLEIVERB_HIDE, nullptr, static_cast<IOleClientSite*>(this), 0, m_hwndHost, &m_rcControl);
    object->SetClientSite(nullptr);
    object->Release();
  }
  // The main interface and the in-place objects go before the last reference.
  if (m_pMP) m_pMP->Release();
  if (m_pInPlace) m_pInPlace->Release();
  if (m_pWindowless) m_pWindowless->Release();
  m_pControl->Release();
  m_pControl = nullptr;
  m_pMP = nullptr;
  m_pInPlace = nullptr;
  m_pWindowless = nullptr;
}

void CControlSite::SetHostWindow(HWND window) {
  m_hwndHost = window;
  // A failed query, as with a null window, leaves an empty rectangle instead of the old window's
  // size.
  if (!::GetClientRect(window, &m_rcControl)) m_rcControl = RECT{0, 0, 0, 0};
}

void CControlSite::DrawControl(HDC dc, const RECT* rect) {
  if (!m_pControl) return;
  IViewObjectEx* view = nullptr;
  if (FAILED(m_pControl->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view)))) return;
  // A windowless control draws where the caller asks; for any other control the rect argument is
  // ignored and the control's own rectangle is used.
  const RECT* bounds = m_pWindowless ? rect : &m_rcControl;
  view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, bounds, bounds, nullptr, 0);
  view->Release();
}

HRESULT CControlSite::OpenName(const WCHAR* name) {
  if (!m_pMP) return S_FALSE;
  // Error and warning events are switched on before the name is set, so that problems while
  // opening are reported too.
  m_pMP->put_SendErrorEvents(VARIANT_TRUE);
  m_pMP->put_SendWarningEvents(VARIANT_TRUE);
  BSTR text = SysAllocString(name);
  // SysAllocString returns null both for a null name and when memory runs out, so both end as
  // E_INVALIDARG.
  if (!text) return E_INVALIDARG;
  HRESULT hr = m_pMP->put_FileName(text);
  // The string stays ours after the call, as for any BSTR input argument, and is freed whether or
  // not opening succeeded.
  SysFreeString(text);
  return hr;
}

HRESULT CControlSite::CloseName() {
  if (!m_pMP) return S_FALSE;
  // A null BSTR counts as an empty string, so this clears the file name.
  return m_pMP->put_FileName(nullptr);
}

HRESULT CControlSite::Play() {
  if (!m_pMP) return S_FALSE;
  // Playback starts at normal speed, whatever rate was set before.
  m_pMP->put_Rate(1.0);
  return m_pMP->Play();
}

HRESULT CControlSite::Pause() { return m_pMP ? m_pMP->Pause() : S_FALSE; }

HRESULT CControlSite::StopAndRewind() {
  if (!m_pMP) return S_FALSE;
  HRESULT hr = m_pMP->Stop();
  double duration = 0;
  VARIANT_BOOL valid = VARIANT_FALSE;
  m_pMP->get_Duration(&duration);
  m_pMP->get_IsDurationValid(&valid);
  if (!valid) duration = 0;
  if (SUCCEEDED(hr) && duration > 0) return m_pMP->put_CurrentPosition(0.0);
  return hr;
}

HRESULT CControlSite::ToggleMute() {
  if (!m_pMP) return S_FALSE;
  VARIANT_BOOL muted = VARIANT_FALSE;
  if (FAILED(m_pMP->get_Mute(&muted))) return S_FALSE;
  // VARIANT_TRUE is -1, so the state is flipped by choosing a constant; the ! operator would give
  // 1.
  return m_pMP->put_Mute(muted ? VARIANT_FALSE : VARIANT_TRUE);
}

HRESULT CControlSite::TogglePlayCount() {
  if (!m_pMP) return S_FALSE;
  LONG count = 1;
  if (FAILED(m_pMP->get_PlayCount(&count))) return S_FALSE;
  // A count of 0 means endless repeat, as IsPlayForever reads it. So 0 becomes 1, while 1, 3 or
  // any other count becomes 0.
  return m_pMP->put_PlayCount(count == 0 ? 1 : 0);
}

// False as well when there is no control or the count cannot be read.
bool CControlSite::IsPlayForever() {
  LONG count = 1;
  return m_pMP && SUCCEEDED(m_pMP->get_PlayCount(&count)) && count == 0;
}
