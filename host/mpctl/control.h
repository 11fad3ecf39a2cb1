// The media-player control object: the main interface, graph access, OLE
// embedding (windowless in-place object, view, control) and the event
// connection point. Every method runs on the GUI thread; events and graph
// notifications reach the sinks through the task queue, in order.
#pragma once

#include "host/mpctl/ole.h"  // first: the window system's types
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dshow/base/unknown.h"
#include "host/mpctl/clip.h"
#include "host/mpctl/events.h"
#include "host/mpctl/mpctl.h"

namespace kit::mpctl {

class Control;

// IControlGraphAccess inside the control.
class GraphAccess : public IControlGraphAccess {
 public:
  explicit GraphAccess(Control* control) : m_control(control) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  KIT_MPCTL_GRAPH_RESERVED
  HRESULT GetFilterGraph(IGraphBuilder** graph) override;

 private:
  Control* m_control;
};

class Control : public CUnknown,
                public IMediaPlayerMain,
                public IOleObject,
                public IOleInPlaceObjectWindowless,
                public IOleInPlaceActiveObject,
                public IViewObjectEx,
                public IOleControl,
                public IConnectionPointContainer {
 public:
  Control(LPUNKNOWN outer, HRESULT* phr);
  // Stops a playing graph first.
  ~Control() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Runs what the task queue holds; returns how many tasks ran.
  int DeliverEvents() { return m_tasks.Run(); }

  // ---- IDispatch (no type library here: names and Invoke fail)
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

  // ---- IMediaPlayerMain
  KIT_MPCTL_MAIN_UNUSED
  HRESULT get_CurrentPosition(double* seconds) override;
  HRESULT put_CurrentPosition(double seconds) override;
  HRESULT get_Duration(double* seconds) override;
  HRESULT get_ImageSourceWidth(LONG* width) override;
  HRESULT get_ImageSourceHeight(LONG* height) override;
  HRESULT get_CanScan(VARIANT_BOOL* can) override;
  HRESULT get_CanSeek(VARIANT_BOOL* can) override;
  HRESULT get_FileName(BSTR* name) override;
  HRESULT put_FileName(BSTR name) override;
  HRESULT get_ErrorCorrection(BSTR* text) override;
  HRESULT get_Bandwidth(LONG* bandwidth) override { return Zero(bandwidth); }
  HRESULT get_SourceProtocol(LONG* protocol) override { return Zero(protocol); }
  HRESULT get_ReceivedPackets(LONG* packets) override { return Zero(packets); }
  HRESULT get_RecoveredPackets(LONG* packets) override { return Zero(packets); }
  HRESULT get_LostPackets(LONG* packets) override { return Zero(packets); }
  HRESULT get_AutoStart(VARIANT_BOOL* on) override { return GetFlag(m_autoStart, on); }
  HRESULT put_AutoStart(VARIANT_BOOL on) override { return PutFlag(m_autoStart, on); }
  HRESULT get_AutoRewind(VARIANT_BOOL* on) override { return GetFlag(m_autoRewind, on); }
  HRESULT put_AutoRewind(VARIANT_BOOL on) override { return PutFlag(m_autoRewind, on); }
  HRESULT get_Rate(double* rate) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_PlayCount(LONG* count) override;
  HRESULT put_PlayCount(LONG count) override;
  HRESULT get_CodecCount(LONG* count) override;
  HRESULT get_IsDurationValid(VARIANT_BOOL* valid) override;
  HRESULT get_OpenState(LONG* state) override;
  HRESULT get_SendWarningEvents(VARIANT_BOOL* on) override { return GetFlag(m_sendWarnings, on); }
  HRESULT put_SendWarningEvents(VARIANT_BOOL on) override { return PutFlag(m_sendWarnings, on); }
  HRESULT get_SendErrorEvents(VARIANT_BOOL* on) override { return GetFlag(m_sendErrors, on); }
  HRESULT put_SendErrorEvents(VARIANT_BOOL on) override { return PutFlag(m_sendErrors, on); }
  HRESULT get_PlayState(LONG* state) override;
  HRESULT get_DisplaySize(LONG* size) override;
  HRESULT put_DisplaySize(LONG size) override;
  HRESULT get_ErrorDescription(BSTR* text) override;
  HRESULT get_ErrorCode(LONG* code) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_ShowControls(VARIANT_BOOL* on) override { return GetFlag(m_show[0], on); }
  HRESULT put_ShowControls(VARIANT_BOOL on) override { return PutFlag(m_show[0], on); }
  HRESULT get_ShowPositionControls(VARIANT_BOOL* on) override { return GetFlag(m_show[1], on); }
  HRESULT put_ShowPositionControls(VARIANT_BOOL on) override { return PutFlag(m_show[1], on); }
  HRESULT get_ShowTracker(VARIANT_BOOL* on) override { return GetFlag(m_show[2], on); }
  HRESULT put_ShowTracker(VARIANT_BOOL on) override { return PutFlag(m_show[2], on); }
  HRESULT get_EnablePositionControls(VARIANT_BOOL* on) override { return GetFlag(m_show[3], on); }
  HRESULT put_EnablePositionControls(VARIANT_BOOL on) override { return PutFlag(m_show[3], on); }
  HRESULT get_EnableTracker(VARIANT_BOOL* on) override { return GetFlag(m_show[4], on); }
  HRESULT put_EnableTracker(VARIANT_BOOL on) override { return PutFlag(m_show[4], on); }
  HRESULT get_ShowStatusBar(VARIANT_BOOL* on) override { return GetFlag(m_show[5], on); }
  HRESULT put_ShowStatusBar(VARIANT_BOOL on) override { return PutFlag(m_show[5], on); }
  HRESULT get_ShowAudioControls(VARIANT_BOOL* on) override { return GetFlag(m_show[6], on); }
  HRESULT put_ShowAudioControls(VARIANT_BOOL on) override { return PutFlag(m_show[6], on); }
  HRESULT get_Mute(VARIANT_BOOL* on) override { return GetFlag(m_mute, on); }
  HRESULT put_Mute(VARIANT_BOOL on) override;
  HRESULT get_HasMultipleItems(VARIANT_BOOL* several) override;
  HRESULT get_AutoSize(VARIANT_BOOL* on) override { return GetFlag(m_autoSize, on); }
  HRESULT put_AutoSize(VARIANT_BOOL on) override { return PutFlag(m_autoSize, on); }
  HRESULT Play() override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT GetCodecDescription(LONG index, BSTR* text) override;
  HRESULT GetMediaInfoString(LONG type, BSTR* text) override;
  HRESULT Cancel() override;
  HRESULT Next() override;
  HRESULT Previous() override;

  // ---- IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD saveOption) override;
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent, LPCRECT pos) override;
  HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(LPCRECT pos, LPCRECT clip) override;
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  HRESULT GetDropTarget(IDropTarget**) override { return E_NOTIMPL; }
  // Alt+Enter (full screen on and off) is the control's own key.
  HRESULT TranslateAccelerator(LPMSG msg) override;
  HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }

  // ---- IViewObjectEx
  HRESULT Draw(DWORD aspect, LONG index, void* aspectData, DVTARGETDEVICE* target, HDC targetDC, HDC draw,
               LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*cont)(ULONG_PTR), ULONG_PTR contArg) override;
  HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override { return E_NOTIMPL; }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD, DWORD, IAdviseSink*) override { return E_NOTIMPL; }
  HRESULT GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }
  HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target, LPSIZEL size) override;
  HRESULT GetRect(DWORD aspect, LPRECTL rect) override;
  HRESULT GetViewStatus(DWORD* status) override;
  HRESULT QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT loc, LONG closeHint, DWORD* hit) override;
  HRESULT QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT loc, LONG closeHint, DWORD* hit) override;
  HRESULT GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) override { return E_NOTIMPL; }

  // ---- IOleControl
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG* msg) override;
  HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT FreezeEvents(BOOL freeze) override;

  // ---- IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // The status line Draw paints: the play state, and the position and
  // duration while a clip is open ("Playing  0:01 / 0:04").
  std::wstring StatusText();

 private:
  friend class GraphAccess;
  static HRESULT Zero(LONG* out);
  static HRESULT GetFlag(bool flag, VARIANT_BOOL* out);
  static HRESULT PutFlag(bool& flag, VARIANT_BOOL value);

  // Queues an event for the sinks (dropped while events are frozen).
  void Raise(DISPID id, std::vector<EventArg> args = {});
  void SetOpenState(LONG state);
  void SetPlayState(LONG state);
  // Closes the clip (its graph) and forgets the playlist unless asked.
  void CloseClip(bool keepPlaylist);
  // Opens entry `index` of the playlist (its first source that opens), or
  // the name itself when there is no playlist; sets the error on failure.
  HRESULT OpenEntry(size_t index);
  HRESULT OpenName(const std::wstring& name);
  // Closes the clip and opens the first entry that opens from `first` on,
  // stepping by `step` (1 or -1); playing goes on in it. Failure closes all.
  HRESULT GoToEntry(size_t first, int step);
  // Sets the error (its description naming the clip and `reason`, the
  // sentence its error carried) and raises it.
  void Fail(HRESULT hr, const std::wstring& name, const std::wstring& reason);
  // A failure that leaves playback going, as a warning: once a clip for
  // each reason (or text, without one).
  void Warn(LONG code, HRESULT hr, const std::wstring& text, const std::wstring& reason);
  // Why an error event came: the sentences the graph sent just before it
  // (EC_REFUSAL), which it takes; of `filter` alone when the event names
  // one. The last, as a sentence, or empty.
  std::wstring TakeReason(LONG_PTR filter);
  // Why the open failed or left a stream out: the build's last sentence.
  std::wstring BuildReason() const;
  // Once a clip opened: what it renders.
  void SurveyStreams();
  // A video stream the survey found left is said, once the clip is open and
  // playing: a container that shows the warning as it comes must not hold
  // the open back (the sound plays while the person reads it).
  void WarnVideoLeft();
  HRESULT ApplyVolume();
  // Asks the site for the size the display size gives the picture.
  void ApplyDisplaySize();
  // Full screen: a topmost window over the whole screen shows the picture
  // while the display size is full screen and a clip is open.
  void UpdateFullScreen();
  void LeaveFullScreen();  // back to the size before full screen
  HWND HostWindow();       // the container's window, from the in-place site
  static LRESULT FullScreenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // After the end of the last entry: repeat, or stop (and rewind).
  void EndOfStream();

  // The window on the creating (GUI) thread whose message runs the task
  // queue: events reach the sinks through that thread's message loop.
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Wake();
  // Asks a windowless container to repaint the control's rectangle.
  void Invalidate();
  HWND m_window = nullptr;
  std::atomic<bool> m_wakePosted{false};
  TaskQueue m_tasks;
  EventPoint m_point{GetOwner(), this};
  GraphAccess m_graphAccess{this};
  std::unique_ptr<Clip> m_clip;

  // What the player set and reads.
  std::wstring m_name;
  std::vector<std::vector<std::wstring>> m_entries;  // the playlist's, when the name is one
  size_t m_entry = 0;
  std::wstring m_entryName;  // the source the open entry was read from
  LONG m_openState = MP_OPEN_CLOSED;
  LONG m_playState = MP_PLAY_CLOSED;
  LONG m_playCount = 1;
  LONG m_played = 0;  // passes completed of the current count
  bool m_autoStart = true, m_autoRewind = true, m_autoSize = true;
  bool m_sendWarnings = false, m_sendErrors = false, m_mute = false;
  bool m_show[7] = {true, true, true, true, true, false, true};
  double m_rate = 1.0;
  LONG m_volume = 0;
  LONG m_displaySize = MP_SIZE_NORMAL;
  LONG m_windowedSize = MP_SIZE_NORMAL;  // the display size before full screen
  HWND m_fullScreen = nullptr;
  std::wstring m_errorText;
  LONG m_errorCode = 0;
  // The failure whose error event is being raised: what its handlers read.
  struct Error {
    std::wstring text;
    LONG code;
  };
  const Error* m_raisedError = nullptr;
  HRESULT m_stoppedBy = S_OK;  // the error that stopped the open clip
  // The refusals of the current clip's build, and those the graph sent
  // while it plays (EC_REFUSAL) that no error event has taken yet: each
  // goes with the error its filter raises just after it, never with a
  // later one. Then the clip's renderers, the streams that played nothing
  // (by filter) and the warnings given.
  struct Refusal {
    std::wstring text;
    LONG_PTR filter;  // the filter that sent it
  };
  std::vector<std::wstring> m_buildRefusals;
  std::vector<Refusal> m_pending;
  int m_renderers = 0;
  bool m_videoLeft = false;
  std::vector<LONG_PTR> m_failedStreams;
  std::vector<std::wstring> m_warned;
  int m_frozen = 0;
  DWORD m_settleUntil = 0;  // repaints go on until then after a seek while not playing
  // Why the last rate asked for was not taken, shown instead of the status
  // line until m_noteUntil.
  std::wstring m_note;
  DWORD m_noteUntil = 0;

  // Embedding.
  IOleClientSite* m_site = nullptr;
  bool m_inPlace = false, m_visible = false;
  RECT m_rect{0, 0, 0, 0};
  SIZEL m_extent{0, 0};
};

}  // namespace kit::mpctl
