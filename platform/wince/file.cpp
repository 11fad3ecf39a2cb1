// Files and devices. Wide names become UTF-8 paths; a name of the form
// "XXXn:" ("BSA1:", "MEM1:") is a device and goes to the installed device
// operations, as do DeviceIoControl and CloseHandle of its handle.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "files.h"
#include "kernel.h"

namespace kit::kernel {
namespace {

// Owns fd, which closes when the last shared_ptr goes; a call that holds one from file_of() keeps
// its descriptor open until it returns.
struct File : Object {
  explicit File(int f) : Object(Kind::File), fd(f) {}
  ~File() override { ::close(fd); }
  int fd;
};

// Keeps the operations it was opened with, so a later set_device_ops() changes new opens only. ops
// is borrowed and must outlive the device; ctx is released by close(), not by destruction.
struct Device : Object {
  Device(const device_ops_t* o, void* c) : Object(Kind::Device), ops(o), ctx(c) {}
  const device_ops_t* ops;
  void* ctx;
  BOOL close() override { return ops->close ? ops->close(ctx) : TRUE; }
};

std::atomic<const device_ops_t*> deviceOps{nullptr};

// EEXIST becomes ERROR_FILE_EXISTS here, while path_error_of() in files.cpp gives 183 for it.
DWORD error_of(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    default: return ERROR_GEN_FAILURE;
  }
}

// Three ASCII letters, one digit and a colon: "MEM1:" passes, "COM10:" has six characters and
// fails.
bool is_device_name(const std::string& n) {
  if (n.size() != 5 || n[4] != ':' || n[3] < '0' || n[3] > '9') return false;
  for (int i = 0; i < 3; i++) {
    char c = n[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::shared_ptr<File> file_of(HANDLE h) { return lookup_as<File>(h, Kind::File); }

}  // namespace
}  // namespace kit::kernel

using namespace kit::kernel;

void kit::set_device_ops(const kit::device_ops_t* ops) { deviceOps = ops; }

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path;
  if (!kit::host_path(name, &path)) return INVALID_HANDLE_VALUE;
  if (is_device_name(path)) {
    const kit::device_ops_t* ops = deviceOps.load();
    if (!ops || !ops->open) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // Cleared first so that, after a failed open, a code the driver set can be told from none;
    // ERROR_DEV_NOT_EXIST fills in for none.
    SetLastError(ERROR_SUCCESS);
    void* ctx = ops->open(path.c_str(), access, 0);
    if (!ctx) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DEV_NOT_EXIST);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = insert(std::make_shared<Device>(ops, ctx));
    if (!h) {
      // Device has no destructor that releases ctx, so without a handle it has to be closed here.
      if (ops->close) ops->close(ctx);
      return INVALID_HANDLE_VALUE;
    }
    return h;
  }
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
  else if (access & GENERIC_WRITE) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!(access & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // Has to be asked before open(), which may create the file; the answer is used only for the last
  // error at the end.
  bool existed = (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && stat(path.c_str(), &st) == 0;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    SetLastError(error_of(errno));
    return INVALID_HANDLE_VALUE;
  }
  // open() accepts a folder for reading, so it is turned away here; for writing it has already
  // failed with EISDIR.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = insert(std::make_shared<File>(fd));
  if (!h) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // A good handle can come with ERROR_ALREADY_EXISTS: OPEN_ALWAYS on a present file gives that, on
  // a new one ERROR_SUCCESS.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Moves the whole count through read() or write(), as the platform's calls do;
// a read stops early only at the end of the file.
template <class Buf, class Op>
static BOOL transfer(HANDLE h, Buf buffer, DWORD count, DWORD* moved, Op op) {
  if (moved) *moved = 0;
  auto f = file_of(h);
  if (!f) return FALSE;
  if (!buffer && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  BOOL ok = TRUE;
  // A short read() or write() goes round again from buffer + done; a count of 0 skips the loop and
  // succeeds, even with a null buffer.
  while (done < count) {
    ssize_t n = op(f->fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(error_of(errno));
      ok = FALSE;
    }
    if (n <= 0) break;  // an error, or the end of the file
    done += (DWORD)n;
  }
  if (moved) *moved = done;
  return ok;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED) {
  return transfer(h, (char*)buffer, toRead, read, [](int fd, char* p, size_t n) { return ::read(fd, p, n); });
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED) {
  return transfer(h, (const char*)buffer, toWrite, written,
                  [](int fd, const char* p, size_t n) { return ::write(fd, p, n); });
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
  auto f = file_of(h);
  if (!f) return INVALID_SET_FILE_POINTER;
  // Given distanceHigh, the two halves form one signed 64-bit distance: high -1 and low 0xFFFFFFF6
  // make -10, high 0 with the same low makes 4294967286. Without it, distance alone is
  // sign-extended.
  int64_t offset =
      distanceHigh ? (int64_t)(((uint64_t)(uint32_t)*distanceHigh << 32) | (uint32_t)distance) : (int64_t)distance;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? lseek(f->fd, 0, SEEK_CUR) : lseek(f->fd, 0, SEEK_END);
  // A target before the start is caught ahead of the final lseek(), whose EINVAL would come out as
  // ERROR_GEN_FAILURE: base 100 with offset -101 gives -1 and so ERROR_NEGATIVE_SEEK.
  if (base < 0 || (offset < 0 && (int64_t)base + offset < 0)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = lseek(f->fd, (off_t)((int64_t)base + offset), SEEK_SET);
  if (pos < 0) {
    SetLastError(error_of(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = (LONG)((uint64_t)pos >> 32);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so callers need the
  // cleared last error to tell success from failure.
  SetLastError(ERROR_SUCCESS);
  return (DWORD)pos;
}

DWORD GetFileSize(HANDLE h, DWORD* sizeHigh) {
  auto f = file_of(h);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(error_of(errno));
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
  SetLastError(ERROR_SUCCESS);
  return (DWORD)st.st_size;
}

BOOL FlushFileBuffers(HANDLE h) {
  auto f = file_of(h);
  if (!f) return FALSE;
  // EINVAL means the descriptor, a pipe for one, does not support syncing; that counts as flushed.
  if (fsync(f->fd) != 0 && errno != EINVAL) {
    SetLastError(error_of(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  if (!kit::host_path(name, &path)) return FALSE;
  if (unlink(path.c_str()) != 0) {
    SetLastError(error_of(errno));
    return FALSE;
  }
  return TRUE;
}

// The number is borrowed: the File behind h still closes it, so CreateFileMappingW takes a dup().
// The result is -1 when h is not a file.
int kit::kernel::file_descriptor(HANDLE h) {
  auto f = file_of(h);
  return f ? f->fd : -1;
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned,
                     LPOVERLAPPED) {
  auto o = lookup(h);
  if (!o) return FALSE;
  // lookup() takes any kind of handle, so a file handle ends here; the static cast below relies on
  // this check.
  if (o->kind != Kind::Device) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto d = std::static_pointer_cast<Device>(o);
  if (!d->ops->ioctl) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return d->ops->ioctl(d->ctx, code, in, inSize, out, outSize, returned);
}
