// Top-level windows of other processes of the user: each process with
// windows listens on a socket in the runtime folder (gui-<pid>.sock); other
// processes ask it to find a window, to deliver WM_COPYDATA and to bring a
// window to the front. A window of another process has a handle with bit 1
// set: its process id in the high 32 bits, its own handle in the low ones.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <thread>

#include "core.h"

namespace kit::gui {
namespace {

// Lets processes of one user find and reach each other's top-level windows, with one request per
// connection. On the asking side FindWindowW tries find_local, then find_remote; the handle found
// there is later taken apart by send_remote and foreground_remote, and these three send their
// requests through ask. On the answering side start_window_server starts a thread in
// server_t::run, which accepts connections and hands them one at a time to serve. An answer of 0
// means no window or no success, and ask's callers treat a broken connection the same way.
enum : uint32_t { REQ_FIND = 1, REQ_COPYDATA = 2, REQ_FOREGROUND = 3 };
constexpr uint32_t MAX_PAYLOAD = 1u << 20;  // larger requests are refused

// Sent as raw memory, so both ends must agree on the layout. The explicit pad brings it to
// 4+4+8+4+4 = 24 bytes, with no hidden padding of undefined content.
struct request_t {
  uint32_t kind;
  uint32_t handle;
  uint64_t data;
  uint32_t length;  // payload bytes that follow
  uint32_t pad;
};

std::string socket_path(long pid) { return std::string(kit::runtime_dir()) + "/gui-" + std::to_string(pid) + ".sock"; }

bool write_all(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    // A send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return; without it SIGPIPE could end the process.
    ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    b += w, n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    ssize_t r = recv(fd, b, n, 0);
    // Zero means the peer closed early. A receive timeout also ends up here, as an error other
    // than EINTR, so a short message counts as failure.
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    b += r, n -= static_cast<size_t>(r);
  }
  return true;
}

// Two zero-terminated UTF-8 strings, each after a presence byte.
std::vector<char> pack_names(LPCWSTR cls, LPCWSTR title) {
  std::vector<char> out;
  for (LPCWSTR s : {cls, title}) {
    // The presence byte keeps nullptr (any) apart from an empty string. Class "AB" with a null
    // title packs to five bytes: 1, 'A', 'B', 0, 0.
    out.push_back(s ? 1 : 0);
    if (s) {
      char buf[1024];
      kit::to_utf8(s, buf, sizeof buf);
      out.insert(out.end(), buf, buf + std::strlen(buf) + 1);
    }
  }
  return out;
}

// Reverses pack_names. Returns false when a presence byte or a terminator is missing; the outputs
// may then be partly filled.
bool unpack_names(const std::vector<char>& in, std::wstring* cls, bool* hasCls, std::wstring* title, bool* hasTitle) {
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    if (at >= in.size()) return false;
    bool has = in[at++] != 0;
    std::wstring value;
    if (has) {
      auto end = std::find(in.begin() + static_cast<long>(at), in.end(), '\0');
      if (end == in.end()) return false;
      std::string s(in.begin() + static_cast<long>(at), end);
      // UTF-8 text has at least as many bytes as wide units, so its byte count plus one for the
      // terminator is room enough.
      std::vector<WCHAR> w(s.size() + 1);
      kit::to_wide(s.c_str(), w.data(), w.size());
      value = w.data();
      at = static_cast<size_t>(end - in.begin()) + 1;
    }
    (i == 0 ? *hasCls : *hasTitle) = has;
    (i == 0 ? *cls : *title) = value;
  }
  return true;
}

void serve(int fd) {
  // Only processes of this user may talk to our windows.
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return;
  request_t rq;
  // The length is checked before the payload buffer is allocated. Returning here sends no answer,
  // which the asking side sees as a closed connection and reports as false from ask.
  if (!read_all(fd, &rq, sizeof rq) || rq.length > MAX_PAYLOAD) return;
  std::vector<char> payload(rq.length);
  if (rq.length && !read_all(fd, payload.data(), rq.length)) return;
  HWND local = reinterpret_cast<HWND>(static_cast<uintptr_t>(rq.handle));
  int64_t answer = 0;
  switch (rq.kind) {
    case REQ_FIND: {
      std::wstring cls, title;
      bool hasCls = false, hasTitle = false;
      if (unpack_names(payload, &cls, &hasCls, &title, &hasTitle))
        answer = static_cast<int64_t>(reinterpret_cast<uintptr_t>(
            find_local(hasCls ? cls.c_str() : nullptr, hasTitle ? title.c_str() : nullptr)));
      break;
    }
    case REQ_COPYDATA: {
      wptr w = find(local);
      // Child windows are refused like unknown handles: the answer stays 0.
      if (!w || w->parent) break;
      // The receiver gets exactly cbData bytes, in a block of that size.
      std::unique_ptr<uint8_t[]> copy(rq.length ? new uint8_t[rq.length] : nullptr);
      if (rq.length) std::memcpy(copy.get(), payload.data(), rq.length);
      COPYDATASTRUCT cds{static_cast<ULONG_PTR>(rq.data), rq.length, copy.get()};
      // The block is freed when this case ends, so the receiver has to copy what it wants to keep.
      // wParam is 0: the sender's window is not passed on.
      answer = SendMessageW(local, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
      break;
    }
    case REQ_FOREGROUND: {
      // Bit 0 may be set in the handle. It is cleared for the table lookup but left in place for
      // SetForegroundWindow.
      wptr w = find(reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(local) & ~static_cast<uintptr_t>(3)));
      if (w && !w->parent) answer = SetForegroundWindow(local);
      break;
    }
  }
  write_all(fd, &answer, sizeof answer);
}

struct server_t {
  int listenFd = -1;
  std::string path;
  std::thread thread;
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};

  void start() {
    path = socket_path(getpid());
    mkdir(kit::runtime_dir(), 0700);
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path, so a length equal to the array size is
    // already too long for the strcpy below.
    if (listenFd < 0 || path.size() >= sizeof addr.sun_path) return fail();
    std::strcpy(addr.sun_path, path.c_str());
    // A socket file left by an earlier process with the same id would make bind fail.
    unlink(path.c_str());
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd, 8) != 0) return fail();
    chmod(path.c_str(), 0600);
    // The pipe must exist before the thread starts, since run copies wake[0] into its poll set
    // once at the beginning.
    if (pipe2(wake, O_CLOEXEC) != 0) return fail();
    thread = std::thread([this] { run(); });
  }
  void fail() {
    std::fprintf(stderr, "gui: no window socket at %s: %s\n", path.c_str(), std::strerror(errno));
    if (listenFd >= 0) close(listenFd);
    // The value -1 tells the destructor that there is no thread to stop and no socket file to
    // remove.
    listenFd = -1;
  }
  void run() {
    // poll waits without a timeout, so the pipe is what gets the thread out of it at shutdown.
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stop) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{5, 0};  // a peer that stalls does not hold the server
      // The limit applies to a single recv. When it runs out, read_all fails, serve returns and
      // the connection is closed.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      serve(fd);
      close(fd);
    }
  }
  // Sets stop, wakes poll, and joins before closing anything: the thread still uses these
  // descriptors until it has ended.
  ~server_t() {
    if (listenFd < 0) return;
    stop = true;
    if (write(wake[1], "x", 1) < 0) {
    }
    if (thread.joinable()) thread.join();
    close(listenFd);
    close(wake[0]);
    close(wake[1]);
    unlink(path.c_str());
  }
};

server_t& server() {
  static server_t s;
  return s;
}

// One request to another process; false when it does not answer.
bool ask(long pid, const request_t& rq, const void* payload, int64_t* answer) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = socket_path(pid);
  bool ok = p.size() < sizeof addr.sun_path;
  if (ok) {
    std::strcpy(addr.sun_path, p.c_str());
    // The steps run in protocol order and stop at the first failure: connect, header, payload if
    // there is one, then the answer.
    ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && write_all(fd, &rq, sizeof rq) &&
         (!rq.length || write_all(fd, payload, rq.length)) && read_all(fd, answer, sizeof *answer);
  }
  close(fd);
  return ok;
}

}  // namespace

// Top-level window of this process by class and title (nullptr: any).
HWND find_local(const wchar_t* cls, const wchar_t* title) {
  std::lock_guard<std::recursive_mutex> g(table_lock());
  auto tops = top_levels();
  // Walks from the end of the list, so among several matches the last one in top_levels() wins.
  // Class names compare without case, titles exactly.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    wptr w = find(*it);
    if (!w) continue;
    if (cls && _wcsicmp(cls, w->cls->name.c_str()) != 0) continue;
    if (title && w->text != title) continue;
    return w->handle;
  }
  return nullptr;
}

void start_window_server() {
  static std::once_flag once;
  // start returns normally even when it fails, so a failed start is not tried again.
  std::call_once(once, [] { server().start(); });
}

bool is_remote(HWND h) { return (reinterpret_cast<uintptr_t>(h) & 2) != 0; }

HWND find_remote(LPCWSTR cls, LPCWSTR title) {
  DIR* dir = opendir(kit::runtime_dir());
  if (!dir) return nullptr;
  std::vector<char> names = pack_names(cls, title);
  HWND found = nullptr;
  while (dirent* e = readdir(dir)) {
    long pid;
    char tail[8];
    // The format consumes "so" itself, so "gui-1234.sock" gives pid 1234 and tail "ck". A longer
    // ending such as ".sock.old" gives "ck.old" and is skipped. %7s leaves room for the terminator
    // in tail.
    if (std::sscanf(e->d_name, "gui-%ld.so%7s", &pid, tail) != 2 || std::strcmp(tail, "ck") != 0) continue;
    // This process was searched by find_local already. Signal 0 sends nothing and just tests for
    // the process, which skips sockets left behind by dead ones.
    if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) != 0) continue;
    request_t rq{REQ_FIND, 0, 0, static_cast<uint32_t>(names.size()), 0};
    int64_t answer = 0;
    if (ask(pid, rq, names.data(), &answer) && answer) {
      // Process 1234 (0x4D2) with window 0x10 becomes 0x4D200000012; the 2 is the bit is_remote
      // tests.
      found = reinterpret_cast<HWND>((static_cast<uintptr_t>(pid) << 32) | static_cast<uint32_t>(answer) | 2);
      break;
    }
  }
  closedir(dir);
  return found;
}

LRESULT send_remote(HWND h, UINT message, WPARAM, LPARAM lp) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  long pid = static_cast<long>(v >> 32);
  // Both low bits go, because serve looks up the handle of a REQ_COPYDATA request as it arrives:
  // 0x12 becomes 0x10.
  uint32_t handle = static_cast<uint32_t>(v) & ~3u;
  if (message != WM_COPYDATA) return 0;  // only this crosses processes
  auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  // Applies the same size limit as serve, so an oversized block fails here without a connection. A
  // result of 0 can mean failure or the receiver's own 0.
  if (!cds || cds->cbData > MAX_PAYLOAD || (cds->cbData && !cds->lpData)) return 0;
  request_t rq{REQ_COPYDATA, handle, cds->dwData, cds->cbData, 0};
  int64_t answer = 0;
  return ask(pid, rq, cds->lpData, &answer) ? static_cast<LRESULT>(answer) : 0;
}

BOOL foreground_remote(HWND h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // Clears the remote mark but keeps bit 0 for the other side: 0x13 is sent as 0x11, looked up
  // there as 0x10 and passed to SetForegroundWindow as 0x11.
  request_t rq{REQ_FOREGROUND, static_cast<uint32_t>(v) & ~2u, 0, 0, 0};
  int64_t answer = 0;
  return ask(static_cast<long>(v >> 32), rq, nullptr, &answer) && answer;
}

}  // namespace kit::gui

using namespace kit::gui;

HWND FindWindowW(LPCWSTR cls, LPCWSTR title) {
  // Integer names are not pointers to text, and the searches below read both names as strings.
  if ((cls && IS_INTRESOURCE(cls)) || (title && IS_INTRESOURCE(title))) return nullptr;
  if (HWND h = find_local(cls, title)) return h;
  return find_remote(cls, title);
}
