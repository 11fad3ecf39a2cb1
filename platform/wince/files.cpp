// Device paths under the device root, folder listing with the hidden and
// temporary attributes, moves, copies and file mapping.
#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "kernel.h"

namespace kit {

// Read from the environment on each call, so a change takes effect at the next path; an empty
// variable counts as unset.
std::string device_root() {
  if (const char* r = std::getenv("KIT_DEVICE_ROOT"); r && *r) return r;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/mediakit/device";
}

bool make_device_folders() {
  std::error_code ec;
  std::filesystem::create_directories(device_root() + "/My Documents", ec);
  return !ec;
}

// Rebuilds a device path from its parts: "\Storage Card\a\..\b.asx" collects Storage Card and a,
// takes a back, adds b.asx and gives the root plus "/Storage Card/b.asx". The empty part before
// the first backslash is dropped, and "\" alone gives the root.
bool host_path(LPCWSTR name, std::string* out) {
  std::string n = kernel::narrow(name);
  if (n.empty() || n[0] != '\\') {
    *out = n;
    return true;
  }
  // Components between backslashes; "." is dropped, ".." takes one back and
  // may never go above the root.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= n.size()) {
    // A forward slash also separates on the host, so it splits here too; otherwise "\a/../.."
    // would pass as one part and miss the ".." check.
    size_t next = n.find_first_of("\\/", at);
    std::string part = n.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (part == "..") {
      if (parts.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (next == std::string::npos) break;
    at = next + 1;
  }
  std::string p = device_root();
  for (auto& part : parts) p += "/" + part;
  *out = p;
  return true;
}

}  // namespace kit

namespace kit::kernel {
namespace {

// ENOTEMPTY shares 183 with EEXIST, so RemoveDirectoryW on a folder with files in it reports that
// code.
DWORD path_error_of(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY: return 183;  // ERROR_ALREADY_EXISTS
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return 112;  // ERROR_DISK_FULL
    default: return ERROR_GEN_FAILURE;
  }
}

const char* const SIDECAR = ".hidden";

std::string parent_of(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

std::string leaf_of(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::set<std::string> hidden_in(const std::string& dir) {
  std::set<std::string> names;
  std::ifstream in(dir + "/" + SIDECAR);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.insert(line);
  return names;
}

bool write_hidden(const std::string& dir, const std::set<std::string>& names) {
  std::string path = dir + "/" + SIDECAR;
  // With no names left the sidecar is deleted, and one that was never there counts as success.
  if (names.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  std::ofstream out(path, std::ios::trunc);
  for (auto& n : names) out << n << "\n";
  return static_cast<bool>(out);
}

DWORD attributes_of(const std::string& path, const struct stat& st, const std::set<std::string>& hidden) {
  std::string leaf = leaf_of(path);
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (hidden.count(leaf)) a |= FILE_ATTRIBUTE_HIDDEN;
  if (S_ISDIR(st.st_mode) && strcasecmp(leaf.c_str(), "Storage Card") == 0) a |= FILE_ATTRIBUTE_TEMPORARY;
  // NORMAL stands alone, given when no other bit is set. A file with another bit also gets
  // ARCHIVE, so a hidden read-only file is 0x23; a folder has DIRECTORY and gets neither.
  if (!a) a = FILE_ATTRIBUTE_NORMAL;
  else if (!S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  return a;
}

// FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before the Unix epoch: t =
// 0 gives 116444736000000000, high word 0x019DB1DE and low word 0xD53E8000.
FILETIME filetime_of(time_t t) {
  uint64_t v = (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// A snapshot: FindFirstFileW fills names once and next is the index of the first one not yet
// tried, so files made later do not appear.
struct Find : Object {
  Find() : Object(Kind::Find) {}
  std::string dir;
  std::vector<std::string> names;
  size_t next = 0;
  bool isFind = true;
};

// Fills d with the next name that still exists, or returns false and leaves d alone when none is
// left. next moves on before stat(), so a file deleted since the snapshot, or a link to nothing,
// is passed over. The sidecar is read on each call, so changed marks show.
bool fill(Find& f, WIN32_FIND_DATAW* d) {
  std::set<std::string> hidden = hidden_in(f.dir);
  while (f.next < f.names.size()) {
    const std::string& name = f.names[f.next++];
    struct stat st;
    std::string full = f.dir + "/" + name;
    if (stat(full.c_str(), &st) != 0) continue;
    *d = WIN32_FIND_DATAW{};
    d->dwFileAttributes = attributes_of(full, st, hidden);
    d->ftCreationTime = d->ftLastWriteTime = filetime_of(st.st_mtime);
    d->ftLastAccessTime = filetime_of(st.st_atime);
    d->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    d->nFileSizeLow = static_cast<DWORD>(st.st_size);
    kit::to_wide(name.c_str(), d->cFileName, MAX_PATH);
    return true;
  }
  return false;
}

// Owns its descriptor, a dup() made by CreateFileMappingW, so the mapping still works after the
// file handle is closed.
struct Mapping : Object {
  Mapping() : Object(Kind::Mapping) {}
  int fd = -1;
  bool writable = false;
  ~Mapping() override {
    if (fd >= 0) ::close(fd);
  }
};

// Guards views, which holds the length of each mapped view by its address: UnmapViewOfFile gets
// just the address, and munmap() needs both.
std::mutex viewsLock;
std::map<const void*, size_t> views;

}  // namespace
}  // namespace kit::kernel

using namespace kit::kernel;

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  std::string path;
  if (!pattern || !data || !kit::host_path(pattern, &path)) return INVALID_HANDLE_VALUE;
  auto f = std::make_shared<Find>();
  f->dir = parent_of(path);
  std::string mask = leaf_of(path);
  DIR* d = opendir(f->dir.c_str());
  if (!d) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : path_error_of(errno));
    return INVALID_HANDLE_VALUE;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // fnmatch() without FNM_PERIOD lets "*" match names with a leading dot, so the sidecar has to
    // be left out by name.
    if (n == "." || n == ".." || n == SIDECAR) continue;
    if (fnmatch(mask.c_str(), n.c_str(), FNM_CASEFOLD) == 0) f->names.push_back(n);
  }
  closedir(d);
  std::sort(f->names.begin(), f->names.end());
  // The first entry is filled before a handle exists, so a search without a match leaves nothing
  // to close.
  if (!fill(*f, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = insert(f);
  return h ? h : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto f = lookup_as<Find>(h, Kind::Find);
  if (!f || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!fill(*f, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  if (!lookup_as<Find>(h, Kind::Find)) return FALSE;
  return CloseHandle(h);
}

DWORD GetFileAttributesW(LPCWSTR name) {
  std::string path;
  if (!name || !kit::host_path(name, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(path_error_of(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes_of(path, st, hidden_in(parent_of(path)));
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  std::string path;
  if (!name || !kit::host_path(name, &path)) return FALSE;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(path_error_of(errno));
    return FALSE;
  }
  std::string dir = parent_of(path);
  std::set<std::string> hidden = hidden_in(dir);
  if (attributes & FILE_ATTRIBUTE_HIDDEN) hidden.insert(leaf_of(path));
  else hidden.erase(leaf_of(path));
  if (!write_hidden(dir, hidden)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  std::string path;
  if (!name || !kit::host_path(name, &path)) return FALSE;
  if (mkdir(path.c_str(), 0777) != 0) {
    SetLastError(path_error_of(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  std::string path;
  if (!name || !kit::host_path(name, &path)) return FALSE;
  // Listings do not show the sidecar, yet rmdir() would fail on a folder that holds just that, so
  // it goes first.
  unlink((path + "/" + SIDECAR).c_str());
  if (rmdir(path.c_str()) != 0) {
    SetLastError(path_error_of(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::string a, b;
  if (!from || !to || !kit::host_path(from, &a) || !kit::host_path(to, &b)) return FALSE;
  struct stat st;
  // lstat() sees a link itself, so a link to nothing also counts as an existing target.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && lstat(b.c_str(), &st) == 0) {
    SetLastError(183);  // ERROR_ALREADY_EXISTS
    return FALSE;
  }
  // rename replaces the target in one step: it is the old file or the new.
  if (rename(a.c_str(), b.c_str()) != 0) {
    SetLastError(path_error_of(errno));
    return FALSE;
  }
  // The hidden mark moves with the file; a replaced file's goes with it.
  std::set<std::string> src = hidden_in(parent_of(a));
  const bool hidden = src.erase(leaf_of(a)) > 0;
  if (hidden) write_hidden(parent_of(a), src);
  // Read after src is written: in a move within one folder both are the same sidecar, and an
  // earlier copy would bring the old name back.
  std::set<std::string> dst = hidden_in(parent_of(b));
  const bool was = dst.count(leaf_of(b)) > 0;
  // A visible file moved over a hidden one takes the mark off, a hidden one moved to an unmarked
  // name puts it on, and equal states need no write.
  if (hidden != was) {
    if (hidden) dst.insert(leaf_of(b));
    else dst.erase(leaf_of(b));
    write_hidden(parent_of(b), dst);
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  std::string a, b;
  if (!from || !to || !kit::host_path(from, &a) || !kit::host_path(to, &b)) return FALSE;
  int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(path_error_of(errno));
    return FALSE;
  }
  int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0666);
  if (out < 0) {
    SetLastError(errno == EEXIST ? 80u /* ERROR_FILE_EXISTS */ : path_error_of(errno));
    ::close(in);
    return FALSE;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write() may take less than it was given, so the rest goes again from done.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // close() can report a write error the file system put off, so its result counts.
  if (::close(out) != 0) ok = false;
  if (!ok) SetLastError(112);  // ERROR_DISK_FULL
  return ok;
}

// On the platform a file for mapping is a handle of its own; here it is the
// ordinary file handle.
HANDLE CreateFileForMappingW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                             DWORD flags, HANDLE templateFile) {
  return CreateFileW(name, access, share, sa, disposition, flags, templateFile);
}

// The failure value is null, not INVALID_HANDLE_VALUE. The size and name arguments are ignored: a
// view is measured against the file's size when it is mapped.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD, DWORD, LPCWSTR) {
  int fd = file_descriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto m = std::make_shared<Mapping>();
  m->fd = dup(fd);
  m->writable = protect == PAGE_READWRITE;
  if (m->fd < 0) return nullptr;
  return insert(m);
}

// The offset has to be a multiple of the page size, and bytes 0 means the rest of the file. With a
// file of 10000 bytes and 4096-byte pages, offset 4096 and bytes 0 map 5904, while bytes 6000 is
// refused.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = lookup_as<Mapping>(mapping, Kind::Mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  struct stat st;
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (fstat(m->fd, &st) != 0 || offset > static_cast<uint64_t>(st.st_size) ||
      offset % static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t left = static_cast<uint64_t>(st.st_size) - offset;
  size_t n = bytes ? bytes : static_cast<size_t>(left);
  // mmap() takes no zero length, so an empty file or an offset at its end is refused; touching
  // whole pages past the end would raise SIGBUS.
  if (n == 0 || n > left) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Writing needs both a PAGE_READWRITE mapping and FILE_MAP_WRITE, else the view is read-only;
  // MAP_SHARED carries what is written through to the file.
  bool write = (access & FILE_MAP_WRITE) && m->writable;
  void* p = mmap(nullptr, n, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(viewsLock);
  views[p] = n;
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  std::lock_guard<std::mutex> g(viewsLock);
  auto it = views.find(base);
  if (it == views.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // munmap() and erase() stay under one lock: between them another thread's mmap() may get the
  // same address, and its entry has to wait until the old one is gone.
  munmap(const_cast<void*>(base), it->second);
  views.erase(it);
  return TRUE;
}

namespace kit {
namespace {

// The process's file-creation mask, read once: umask() can only read it by
// setting it, which for that instant would change it under every other
// thread that makes a file.
mode_t creation_mask() {
  // The initializer of a static local runs once, even with several threads. The mask is read as
  // octal: 0022 leaves a new file 0666 & ~0022 = 0644.
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    const mode_t m = umask(0);  // a kernel without the line: set and put back, at first use only
    umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

bool replace_file(const std::string& hostPath, const std::string& bytes, bool sync) {
  using kernel::path_error_of;
  if (hostPath.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string target = hostPath;
  struct stat link {};
  if (lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(hostPath.c_str(), real)) {  // a link to nothing: not replaced by a file
      SetLastError(path_error_of(errno));
      return false;
    }
    target = real;
  }
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  // A file the device reports read-only is not written: the rename would
  // replace it whatever its mode (and root may write any file).
  if (exists && !(old.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Kept in the target's folder because rename() cannot cross file systems: "/x/a.asx" gets
  // "/x/.a.asx." and six characters that mkstemp() writes over the Xs in temp itself, which
  // rename() and unlink() then use.
  std::string temp = kernel::parent_of(target) + "/." + kernel::leaf_of(target) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    SetLastError(path_error_of(errno));
    return false;
  }
  // mkstemp() makes the file 0600, so the mode is set outright. failed keeps the first errno, and
  // once it is set the later steps are skipped, except close().
  int failed = fchmod(fd, exists ? old.st_mode & 07777 : 0666 & ~creation_mask()) != 0 ? errno : 0;
  for (size_t done = 0; !failed && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write() that moves nothing sets no errno, so it is taken as a full device instead of
    // looping.
    if (n <= 0) failed = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (!failed && sync && fsync(fd) != 0) failed = errno;
  if (close(fd) != 0 && !failed) failed = errno;
  // Up to here the target is untouched, so a failure costs just the temporary.
  if (!failed && rename(temp.c_str(), target.c_str()) != 0) failed = errno;
  if (failed) {
    unlink(temp.c_str());
    SetLastError(path_error_of(failed));
    return false;
  }
  return true;
}

bool replace_file(LPCWSTR name, const std::string& bytes, bool sync) {
  std::string path;
  if (!name || !host_path(name, &path)) return false;
  return replace_file(path, bytes, sync);
}

}  // namespace kit
