/*
 * Moves work to the GUI thread in posting order and sends the control's events to its sinks. The
 * queue is shared between threads: its lock guards the tasks, the hook and the closed flag, and is
 * let go before a hook or a task runs. The sink list has no lock, so Advise, Unadvise and Fire
 * belong on one thread. Each stored sink holds one reference until Unadvise or the destructor
 * releases it.
 */
#include "host/mpctl/events.h"

namespace kit::mpctl {

void TaskQueue::Post(std::function<void()> task) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed) return;
    m_tasks.push_back(std::move(task));
    // Copied under the lock and called after it, so a hook that posts or calls SetWake does not
    // wait on a mutex its own thread holds.
    wake = m_wake;
  }
  if (wake) wake();
}

int TaskQueue::Run() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Checked before each task: one that calls Close ends the loop, and is still counted.
      if (m_closed || m_tasks.empty()) return ran;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
    ran++;
  }
}

void TaskQueue::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_wake = std::move(wake);
}

void TaskQueue::Close() {
  // Declared before the guard, hence destroyed after the unlock: captured objects may then use the
  // queue as they die.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(m_lock);
  m_closed = true;
  m_wake = nullptr;
  dropped.swap(m_tasks);
}

EventPoint::~EventPoint() {
  for (Sink& s : m_sinks) s.sink->Release();
}

HRESULT EventPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = DIID_MediaPlayerEvents;
  return S_OK;
}

HRESULT EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = m_container;
  m_container->AddRef();
  return S_OK;
}

HRESULT EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  if (m_sinks.size() >= kMaxSinks) return CONNECT_E_ADVISELIMIT;
  IDispatch* d = nullptr;
  if (FAILED(sink->QueryInterface(DIID_MediaPlayerEvents, reinterpret_cast<void**>(&d))) || !d) {
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = m_nextCookie++;
  m_sinks.push_back({*cookie, d});
  return S_OK;
}

HRESULT EventPoint::Unadvise(DWORD cookie) {
  for (size_t i = 0; i < m_sinks.size(); i++) {
    if (m_sinks[i].cookie != cookie) continue;
    IDispatch* d = m_sinks[i].sink;
    // Out of the list before Release, which may run code that comes back here.
    m_sinks.erase(m_sinks.begin() + static_cast<std::ptrdiff_t>(i));
    d->Release();
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT EventPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  return E_NOTIMPL;
}

void EventPoint::Fire(DISPID id, const std::vector<EventArg>& args) {
  if (m_sinks.empty()) return;
  std::vector<VARIANT> v(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    // With three arguments args[0] lands in v[2] and args[2] in v[0].
    VARIANT& out = v[args.size() - 1 - i];  // the last argument first
    VariantInit(&out);
    const EventArg& a = args[i];
    switch (a.kind) {
      case EventArg::Long: out.vt = VT_I4, out.lVal = static_cast<LONG>(a.number); break;
      case EventArg::Double: out.vt = VT_R8, out.dblVal = a.number; break;
      case EventArg::Short: out.vt = VT_I2, out.iVal = static_cast<SHORT>(a.number); break;
      case EventArg::Text: out.vt = VT_BSTR, out.bstrVal = SysAllocString(a.text.c_str()); break;
    }
  }
  DISPPARAMS params{v.data(), nullptr, static_cast<UINT>(v.size()), 0};
  // A handler may unadvise: call a counted copy of the list.
  std::vector<IDispatch*> sinks;
  for (Sink& s : m_sinks) {
    s.sink->AddRef();
    sinks.push_back(s.sink);
  }
  for (IDispatch* d : sinks) {
    VARIANT result;
    VariantInit(&result);
    // The HRESULT is ignored, so a failing sink does not keep the later ones from their call.
    d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    d->Release();
  }
  for (VARIANT& a : v) VariantClear(&a);
}

}  // namespace kit::mpctl
