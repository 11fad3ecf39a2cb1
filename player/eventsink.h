// The sink of the control's dispatch events: Invoke turns each DISPID into a
// virtual handler call; the handlers do nothing here. Release never deletes
// the object.
#pragma once

#include "player/kestova.h"

class CPlayerEventSink : public IDispatch {
 public:
  CPlayerEventSink();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;
  virtual ~CPlayerEventSink();

  // The 22 handler slots, in order (one reserved).
  virtual void OnDisconnect(LONG result);
  virtual void Reserved();
  virtual void OnEndOfStream(LONG result);
  virtual void OnKeyDown(short keyCode, short shiftState);
  virtual void OnKeyUp(short keyCode, short shiftState);
  virtual void OnKeyPress(short characterCode);
  virtual void OnMouseMove(short button, short shiftState, LONG x, LONG y);
  virtual void OnMouseDown(short button, short shiftState, LONG x, LONG y);
  virtual void OnMouseUp(short button, short shiftState, LONG x, LONG y);
  virtual void OnClick(short button, short shiftState, LONG x, LONG y);
  virtual void OnDblClick(short button, short shiftState, LONG x, LONG y);
  virtual void OnOpenStateChange(LONG oldState, LONG newState);
  virtual void OnPlayStateChange(LONG oldState, LONG newState);
  virtual void OnScriptCommand(BSTR type, BSTR parameter);
  virtual void OnBuffering(VARIANT_BOOL start);
  virtual void OnError();
  virtual void OnMarkerHit(LONG marker);
  virtual void OnWarning(LONG type, LONG parameter, BSTR description);
  virtual void OnNewStream();
  virtual void OnPositionChange(double oldPosition, double newPosition);
  virtual void OnDisplayModeChange();
  virtual void OnReadyStateChange(LONG readyState);

  // Connects to the control's events (Advise); a missing connection point
  // leaves the player without events. Disconnect undoes it.
  void Connect(IUnknown* control);
  void Disconnect();

  ULONG m_cSinkRef = 0;
  DWORD m_dwCookie = 0;
  IConnectionPoint* m_pConnectionPoint = nullptr;
};
