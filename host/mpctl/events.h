// The control's events: the connection point that keeps the sinks, and the
// queue that hands every event (and every graph notification) to the GUI
// thread in the order it was raised, never inside the call that raised it.
#pragma once

#include "host/mpctl/ole.h"  // first: the window system's types
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "host/mpctl/mpctl.h"

namespace kit::mpctl {

// Work for the GUI thread. Post() may be called from any thread; Run()
// runs on the GUI thread what was posted, in order, including what the
// tasks post meanwhile. The wake hook tells the GUI thread's message loop
// that work is waiting.
class TaskQueue {
 public:
  void Post(std::function<void()> task);
  // Runs the tasks posted so far and those they post; returns how many ran.
  int Run();
  void SetWake(std::function<void()> wake);
  // Pending tasks are dropped, and later posts too (the owner is going).
  void Close();

 private:
  std::mutex m_lock;
  std::deque<std::function<void()>> m_tasks;
  std::function<void()> m_wake;
  bool m_closed = false;
};

// One argument of an event.
struct EventArg {
  enum Kind { Long, Double, Short, Text } kind;
  double number;
  std::wstring text;
  static EventArg L(LONG v) { return {Long, static_cast<double>(v), {}}; }
  static EventArg D(double v) { return {Double, v, {}}; }
  static EventArg S(SHORT v) { return {Short, static_cast<double>(v), {}}; }
  static EventArg T(const std::wstring& v) { return {Text, 0, v}; }
};

// The connection point of DIID_MediaPlayerEvents. Its IUnknown delegates
// to the control.
class EventPoint : public IConnectionPoint {
 public:
  EventPoint(IUnknown* owner, IConnectionPointContainer* container) : m_owner(owner), m_container(container) {}
  ~EventPoint();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return m_owner->AddRef(); }
  ULONG Release() override { return m_owner->Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // Calls Invoke(dispid) on every sink, the arguments in reverse order as
  // dispatch has them; texts are the control's and freed afterwards.
  void Fire(DISPID id, const std::vector<EventArg>& args);

  static constexpr size_t kMaxSinks = 16;

 private:
  struct Sink {
    DWORD cookie;
    IDispatch* sink;
  };
  IUnknown* m_owner;
  IConnectionPointContainer* m_container;
  std::vector<Sink> m_sinks;
  DWORD m_nextCookie = 1;
};

}  // namespace kit::mpctl
