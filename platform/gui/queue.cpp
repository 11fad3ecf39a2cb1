// Per-thread message queues: sent messages first, then posted ones, then
// WM_QUIT, due timers and paints, as on the platform. Timers run on the
// window system's clock, which the headless backend moves only on request.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core.h"

namespace kit::gui {

struct sent_t {
  MSG msg{};
  LRESULT result = 0;
  bool done = false;
  std::mutex m;
  std::condition_variable cv;
};

struct gui_timer_t {
  HWND window;
  UINT_PTR id;
  UINT interval;
  DWORD due;
  TIMERPROC proc;
};

struct queue_t {
  DWORD thread = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<sent_t>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<gui_timer_t> timers;
  MSG last{};
  // Made when the thread first sleeps; anything that gives the thread work
  // writes it, so the sleep in poll() ends at once. Read without the lock:
  // waking takes no lock, so any lock may be held by the waker.
  std::atomic<int> wakeFd{-1};
  ~queue_t() {
    if (wakeFd >= 0) close(wakeFd);
  }
  void wake() {
    cv.notify_all();
    if (int fd = wakeFd.load(); fd >= 0) {
      uint64_t one = 1;
      ssize_t n = write(fd, &one, sizeof one);
      (void)n;  // the counter is already non-zero when it cannot grow
    }
  }
};

void note_key(UINT message, WPARAM vk);  // input.cpp: the key state

namespace {

std::mutex queuesLock;
std::map<DWORD, std::shared_ptr<queue_t>> queues;
std::atomic<DWORD> virtualClock{0};
UINT_PTR nextTimerId = 0x7F00;  // ids chosen for SetTimer(NULL, ...)

std::shared_ptr<queue_t> queue_of(DWORD thread, bool create) {
  std::lock_guard<std::mutex> g(queuesLock);
  auto it = queues.find(thread);
  if (it != queues.end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<queue_t>();
  q->thread = thread;
  queues[thread] = q;
  return q;
}

DWORD real_ms() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool in_filter(const MSG& m, HWND window, UINT lo, UINT hi) {
  if (window && m.hwnd != window && !IsChild(window, m.hwnd)) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Runs the sent messages waiting in the queue (called by the owner thread).
bool run_sent(queue_t* q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<sent_t> s;
    {
      std::lock_guard<std::mutex> g(q->m);
      if (q->sent.empty()) return any;
      s = q->sent.front();
      q->sent.pop_front();
    }
    any = true;
    LRESULT r = 0;
    if (wptr w = find(s->msg.hwnd)) r = call_proc(w, s->msg.message, s->msg.wParam, s->msg.lParam);
    std::lock_guard<std::mutex> g(s->m);
    s->result = r;
    s->done = true;
    s->cv.notify_all();
  }
}

// Under q->m: the index of the first due timer (in due order), or -1.
int due_timer(queue_t* q, HWND window) {
  DWORD now = clock_ms();
  int best = -1;
  for (size_t i = 0; i < q->timers.size(); ++i) {
    const gui_timer_t& t = q->timers[i];
    if (window && t.window != window) continue;
    if (static_cast<int32_t>(now - t.due) < 0) continue;
    if (best < 0 || static_cast<int32_t>(t.due - q->timers[best].due) < 0) best = static_cast<int>(i);
  }
  return best;
}

MSG make_msg(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  MSG msg{h, m, wp, lp, clock_ms(), {0, 0}};
  return msg;
}

// Finds the next message without waiting. Sent messages are handled on the way.
bool peek(queue_t* q, MSG* out, HWND window, UINT lo, UINT hi, bool remove) {
  run_sent(q);
  {
    std::lock_guard<std::mutex> g(q->m);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!in_filter(*it, window, lo, hi)) continue;
      *out = *it;
      if (remove) q->posted.erase(it);
      q->last = *out;
      // The key state follows the keys taken from the queue, whether or not
      // a window procedure sees them (an accelerator, a window gone: the Alt
      // of an Alt+F4 is released after its window closed).
      if (remove) note_key(out->message, out->wParam);
      return true;
    }
    if (q->quit && (lo == 0 && hi == 0)) {
      *out = make_msg(nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0);
      if (remove) q->quit = false;
      return true;
    }
    if ((lo == 0 && hi == 0) || (WM_TIMER >= lo && WM_TIMER <= hi)) {
      int i = due_timer(q, window);
      if (i >= 0) {
        gui_timer_t& t = q->timers[static_cast<size_t>(i)];
        *out = make_msg(t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        if (remove) t.due = clock_ms() + std::max<UINT>(t.interval, 1);
        q->last = *out;
        return true;
      }
    }
  }
  if ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) {
    HWND p = next_invalid_window(q->thread);
    if (p && (!window || p == window || IsChild(window, p))) {
      *out = make_msg(p, WM_PAINT, 0, 0);
      q->last = *out;
      return true;
    }
  }
  return false;
}

// Sleeps until anything arrives in the queue or the backend has input, or
// ms pass (ms < 0: no limit). Nothing polls: the thread sleeps in poll() on
// its wake-up counter and the backend's connection.
void wait_queue(queue_t* q, int ms) {
  if (backend_real_time()) {
    backend_poll(0);  // input already read lies in the library's buffer
    present();        // an exposure it brought is drawn before sleeping
  }
  {
    std::lock_guard<std::mutex> g(q->m);
    if (!q->posted.empty() || !q->sent.empty() || q->quit) return;
    if (q->wakeFd < 0) q->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  // Without a wake-up counter (no descriptor left) sleep in short slices.
  if (q->wakeFd < 0 && (ms < 0 || ms > 10)) ms = 10;
  pollfd fds[2] = {{q->wakeFd.load(), POLLIN, 0}, {backend_connection(), POLLIN, 0}};
  ::poll(fds, 2, ms);  // a negative descriptor is passed over
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    ssize_t r = read(fds[0].fd, &count, sizeof count);
    (void)r;
  }
  if (backend_real_time()) backend_poll(0);
}

// Next due time of this queue's timers, in ms from now; -1 for none.
int next_timer_in(queue_t* q) {
  std::lock_guard<std::mutex> g(q->m);
  int best = -1;
  DWORD now = clock_ms();
  for (auto& t : q->timers) {
    int in = std::max(0, static_cast<int32_t>(t.due - now));
    if (best < 0 || in < best) best = in;
  }
  return best;
}

}  // namespace

DWORD clock_ms() { return backend_real_time() ? real_ms() : virtualClock.load(); }
void clock_advance(DWORD ms) { virtualClock += ms; }

queue_t* my_queue() {
  thread_local std::shared_ptr<queue_t> mine;
  if (!mine) mine = queue_of(GetCurrentThreadId(), true);
  return mine.get();
}

bool queue_busy() {
  queue_t* q = my_queue();
  {
    std::lock_guard<std::mutex> g(q->m);
    if (!q->posted.empty() || !q->sent.empty() || due_timer(q, nullptr) >= 0) return true;
  }
  return next_invalid_window(q->thread) != nullptr;
}

bool pump_one() {
  queue_t* q = my_queue();
  if (backend_real_time()) backend_poll(0);
  if (run_sent(q)) return true;
  MSG msg;
  {
    std::lock_guard<std::mutex> g(q->m);
    if (q->posted.empty() && due_timer(q, nullptr) < 0 && !next_invalid_window(q->thread)) return false;
  }
  if (!peek(q, &msg, nullptr, 0, 0, true)) return false;
  if (msg.message == WM_QUIT) {  // left for the program's own loop
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  // Inside a modal dialog the driver's input goes through its dialog keys.
  if (HWND modal = current_modal(); modal && dialog_message(modal, &msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

void kill_window_timers(HWND h) {
  auto q = my_queue();
  std::lock_guard<std::mutex> g(q->m);
  q->timers.erase(
      std::remove_if(q->timers.begin(), q->timers.end(), [&](const gui_timer_t& t) { return t.window == h; }),
      q->timers.end());
}

void wake_all_queues() {
  std::lock_guard<std::mutex> g(queuesLock);
  for (auto& [k, q] : queues) q->wake();
}

bool my_queue_exists() {
  auto q = queue_of(GetCurrentThreadId(), false);
  return q && q->wakeFd >= 0;
}

void wake_thread(DWORD thread) {
  if (thread == GetCurrentThreadId()) return;
  if (auto q = queue_of(thread, false)) q->wake();
}

void reset_queue() {
  queue_t* q = my_queue();
  std::lock_guard<std::mutex> g(q->m);
  q->posted.clear();
  q->timers.clear();
  q->quit = false;
}

// Posts to the queue of the thread that owns the window.
bool post_to(const wptr& w, const MSG& msg) {
  auto q = queue_of(w->thread, true);
  std::lock_guard<std::mutex> g(q->m);
  q->posted.push_back(msg);
  q->wake();
  return true;
}

}  // namespace kit::gui

using namespace kit::gui;

BOOL PostMessageW(HWND h, UINT message, WPARAM wp, LPARAM lp) {
  if (!h) return PostThreadMessageW(GetCurrentThreadId(), message, wp, lp);
  wptr w = find(h);
  if (!w) {
    SetLastError(1400);
    return FALSE;
  }
  return post_to(w, make_msg(h, message, wp, lp)) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wp, LPARAM lp) {
  auto q = queue_of(thread, thread == GetCurrentThreadId());
  if (!q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(q->m);
  q->posted.push_back(make_msg(nullptr, message, wp, lp));
  q->wake();
  return TRUE;
}

void PostQuitMessage(int code) {
  queue_t* q = my_queue();
  std::lock_guard<std::mutex> g(q->m);
  q->quit = true;
  q->quitCode = code;
  q->wake();
}

LRESULT SendMessageW(HWND h, UINT message, WPARAM wp, LPARAM lp) {
  if (is_remote(h)) return send_remote(h, message, wp, lp);
  wptr w = find(h);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  if (w->thread == GetCurrentThreadId()) return call_proc(w, message, wp, lp);
  // Another thread's window: queue it there and wait, running what is sent
  // to this thread meanwhile so two threads sending to each other go on.
  auto s = std::make_shared<sent_t>();
  s->msg = make_msg(h, message, wp, lp);
  auto q = queue_of(w->thread, true);
  {
    std::lock_guard<std::mutex> g(q->m);
    q->sent.push_back(s);
    q->wake();
  }
  queue_t* mine = my_queue();
  for (;;) {
    {
      std::unique_lock<std::mutex> g(s->m);
      if (s->done) return s->result;
      s->cv.wait_for(g, std::chrono::milliseconds(5));
      if (s->done) return s->result;
    }
    run_sent(mine);
    if (!find(h)) {
      // destroyed meanwhile: the message is dropped if it was still waiting
      std::lock_guard<std::mutex> g(q->m);
      auto it = std::find(q->sent.begin(), q->sent.end(), s);
      if (it != q->sent.end()) {
        q->sent.erase(it);
        return 0;
      }
    }
  }
}

BOOL PeekMessageW(LPMSG msg, HWND h, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  queue_t* q = my_queue();
  if (backend_real_time()) backend_poll(0);
  return peek(q, msg, h, lo, hi, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND h, UINT lo, UINT hi) {
  if (!msg) return -1;
  queue_t* q = my_queue();
  for (;;) {
    if (peek(q, msg, h, lo, hi, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    present();
    int wait = next_timer_in(q);
    if (!backend_real_time() && wait >= 0) wait = -1;  // virtual timers move only by advance_time
    wait_queue(q, wait);
  }
}

BOOL WaitMessage(void) {
  queue_t* q = my_queue();
  if (queue_busy()) return TRUE;
  present();
  wait_queue(q, backend_real_time() ? next_timer_in(q) : -1);
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  // Printable keys also give WM_CHAR: the driver and the X11 backend send it
  // themselves, so nothing is added here.
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    if (!msg->hwnd || find(msg->hwnd)) proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(clock_ms()));
    return 0;
  }
  wptr w = find(msg->hwnd);
  if (!w) return 0;  // destroyed, or a thread message: dropped
  if (w->thread != GetCurrentThreadId()) return 0;
  LRESULT r = call_proc(w, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT && find(msg->hwnd) && w->invalid) ValidateRect(msg->hwnd, nullptr);
  return r;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) { return proc ? proc(h, m, wp, lp) : 0; }

DWORD GetMessagePos(void) {
  queue_t* q = my_queue();
  return static_cast<DWORD>(MAKELONG(q->last.pt.x, q->last.pt.y));
}

LONG GetMessageTime(void) { return static_cast<LONG>(my_queue()->last.time); }

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc) {
  if (h && !find(h)) return 0;
  queue_t* q = my_queue();
  std::lock_guard<std::mutex> g(q->m);
  if (!h) id = nextTimerId++;
  for (auto& t : q->timers)
    if (t.window == h && t.id == id) {
      t.interval = ms;
      t.due = clock_ms() + std::max<UINT>(ms, 1);
      t.proc = proc;
      return h ? 1 : id;
    }
  q->timers.push_back(gui_timer_t{h, id, ms, clock_ms() + std::max<UINT>(ms, 1), proc});
  return h ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  queue_t* q = my_queue();
  std::lock_guard<std::mutex> g(q->m);
  auto before = q->timers.size();
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                 [&](const gui_timer_t& t) { return t.window == h && t.id == id; }),
                  q->timers.end());
  return q->timers.size() != before ? TRUE : FALSE;
}

// ---- The driver's pumping

namespace kit::gui {

DWORD now() { return clock_ms(); }

int pump_until_idle() {
  int n = 0;
  while (pump_one()) {
    ++n;
    if (n > 1000000) {  // a window that keeps posting to itself
      std::fprintf(stderr, "gui: pump_until_idle gave up after %d messages\n", n);
      break;
    }
  }
  present();
  return n;
}

void advance_time(DWORD ms) {
  pump_until_idle();
  if (backend_real_time()) {
    DWORD end = real_ms() + ms;
    while (static_cast<int32_t>(real_ms() - end) < 0) {
      if (!pump_one()) wait_queue(my_queue(), static_cast<int>(std::min<DWORD>(10, end - real_ms())));
    }
    pump_until_idle();
    return;
  }
  // Step to each timer's due time in turn, so timers fire at their times.
  DWORD left = ms;
  queue_t* q = my_queue();
  while (left > 0) {
    int in = next_timer_in(q);
    if (in == 0) in = 1;  // handled by the last pump; due again no sooner than 1 ms on
    DWORD step = (in < 0 || static_cast<DWORD>(in) > left) ? left : static_cast<DWORD>(in);
    clock_advance(step);
    left -= step;
    pump_until_idle();
  }
}

bool pump_until(const std::function<bool()>& pred, DWORD timeoutMs) {
  DWORD start = real_ms();
  for (;;) {
    while (pump_one()) {
      if (pred()) return true;
    }
    present();
    if (pred()) return true;
    DWORD gone = real_ms() - start;
    if (gone >= timeoutMs) return false;
    queue_t* q = my_queue();
    std::unique_lock<std::mutex> g(q->m);
    if (q->posted.empty() && q->sent.empty())
      q->cv.wait_for(g, std::chrono::milliseconds(std::min<DWORD>(10, timeoutMs - gone)));
  }
}

}  // namespace kit::gui
