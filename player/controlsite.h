// The container side of the one media-player control: seven site
// interfaces on one object with one shared count, the control's creation,
// in-place activation, drawing and release, and thin wrappers around the
// control's play operations. The object lives as long as the main window:
// Release never deletes it.
#pragma once

#include "player/kestova.h"

class CControlSite : public IDispatch,
                     public IErrorInfo,
                     public IOleClientSite,
                     public IOleContainer,
                     public IOleControlSite,
                     public IOleInPlaceFrame,
                     public IOleInPlaceSiteWindowless {
 public:
  CControlSite();

  // IUnknown (every table answers through the primary one)
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch: ambient properties
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;
  virtual ~CControlSite();
  // IErrorInfo
  HRESULT GetGUID(GUID* guid) override;
  HRESULT GetSource(BSTR* source) override;
  HRESULT GetDescription(BSTR* description) override;
  HRESULT GetHelpFile(BSTR* file) override;
  HRESULT GetHelpContext(DWORD* context) override;
  // IOleClientSite
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT GetContainer(IOleContainer** container) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(BOOL show) override;
  HRESULT RequestNewObjectLayout() override;
  // IOleContainer
  HRESULT ParseDisplayName(IBindCtx* context, LPOLESTR name, ULONG* eaten, IMoniker** out) override;
  HRESULT EnumObjects(DWORD flags, IEnumUnknown** objects) override;
  HRESULT LockContainer(BOOL lock) override;
  // IOleControlSite
  HRESULT OnControlInfoChanged() override;
  HRESULT LockInPlaceActive(BOOL lock) override;
  HRESULT GetExtendedControl(IDispatch** control) override;
  HRESULT TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) override;
  HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) override;
  HRESULT OnFocus(BOOL gotFocus) override;
  HRESULT ShowPropertyFrame() override;
  // IOleWindow (frame and site)
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceFrame
  HRESULT GetBorder(LPRECT border) override;
  HRESULT RequestBorderSpace(LPCRECT widths) override;
  HRESULT SetBorderSpace(LPCRECT widths) override;
  HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  HRESULT InsertMenus(HMENU shared, void* widths) override;
  HRESULT SetMenu(HMENU shared, HOLEMENU ole, HWND active) override;
  HRESULT RemoveMenus(HMENU shared) override;
  HRESULT SetStatusText(LPCOLESTR text) override;
  HRESULT EnableModeless(BOOL enable) override;
  HRESULT TranslateAccelerator(LPMSG msg, WORD id) override;
  // IOleInPlaceSiteWindowless
  HRESULT CanInPlaceActivate() override;
  HRESULT OnInPlaceActivate() override;
  HRESULT OnUIActivate() override;
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                           OLEINPLACEFRAMEINFO* info) override;
  HRESULT Scroll(SIZEL extent) override;
  HRESULT OnUIDeactivate(BOOL undoable) override;
  HRESULT OnInPlaceDeactivate() override;
  HRESULT DiscardUndoState() override;
  HRESULT DeactivateAndUndo() override;
  HRESULT OnPosRectChange(LPCRECT pos) override;
  HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override;
  HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) override;
  HRESULT RequestUIActivate() override;
  HRESULT CanWindowlessActivate() override;
  HRESULT GetCapture() override;
  HRESULT SetCapture(BOOL capture) override;
  HRESULT GetFocus() override;
  HRESULT SetFocus(BOOL focus) override;
  HRESULT GetDC(LPCRECT rect, DWORD flags, HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT InvalidateRect(LPCRECT rect, BOOL erase) override;
  HRESULT InvalidateRgn(HRGN region, BOOL erase) override;
  HRESULT ScrollRect(int dx, int dy, LPCRECT scroll, LPCRECT clip) override;
  HRESULT AdjustRect(LPRECT rect) override;
  HRESULT OnDefWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // ---- Control operations used by the player
  HRESULT CreateControl(REFCLSID clsid);
  void ApplyDisplayMode();
  void ReleaseControl();
  void SetHostWindow(HWND window);
  void DrawControl(HDC dc, const RECT* rect);
  HRESULT OpenName(const WCHAR* name);
  HRESULT CloseName();
  HRESULT Play();
  HRESULT Pause();
  HRESULT StopAndRewind();
  HRESULT ToggleMute();
  HRESULT TogglePlayCount();
  bool IsPlayForever();
  // Sets the control's rectangles on the windowless or in-place object
  // (E_FAIL without either).
  HRESULT SetObjectRects(const RECT* rect);

  // Hooks the player window implements; the control's creation calls them.
  virtual void ApplyRepeat() = 0;
  virtual void ApplyZoom() = 0;
  // Widens the remembered minimum window size (skin and layout).
  virtual void UpdateMinimumSize(const RECT& window) = 0;

  // ---- Fields, in order
  IMediaPlayerMain* m_pMP = nullptr;  // the control's main interface
  IUnknown* m_pControl = nullptr;     // its IUnknown
  ULONG m_cRef = 0;                   // shared by the seven tables
  HWND m_hwndHost = nullptr;
  RECT m_rcControl = {0, 0, 0, 0};
  IOleInPlaceObjectWindowless* m_pWindowless = nullptr;
  IOleInPlaceObject* m_pInPlace = nullptr;  // only when there is no windowless object
  int m_displayMode = 10;                   // status bar only
};
