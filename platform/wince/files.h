// Folders, attributes, copies, moves and file mapping, on the platform's
// paths: a name that begins with a backslash ("\My Documents\a.asx",
// "\Storage Card") lies under the device root, KIT_DEVICE_ROOT (default
// ~/.local/share/mediakit/device); a device path with a ".." that would leave
// the root is refused (ERROR_ACCESS_DENIED). Other names pass unchanged.
// The hidden attribute is kept per folder in a sidecar file ".hidden" (one
// name a line); folders named "Storage Card" carry the temporary attribute.
#pragma once

#include <string>

#include "platform/wince/wince.h"

#define MAX_PATH 260
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define ERROR_NO_MORE_FILES 18

typedef struct _FILETIME {
  DWORD dwLowDateTime, dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, WIN32_FIND_DATA, *LPWIN32_FIND_DATAW;

// Patterns: "*" and "?" in the last component, case-insensitive.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);
DWORD GetFileAttributesW(LPCWSTR name);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);  // hidden only; others are kept as they are
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);  // fails when the target exists
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);  // replaces the target in one step with that flag
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define GetFileAttributes GetFileAttributesW
#define SetFileAttributes SetFileAttributesW
#define CreateDirectory CreateDirectoryW
#define RemoveDirectory RemoveDirectoryW
#define MoveFile MoveFileW
#define MoveFileEx MoveFileExW
#define CopyFile CopyFileW

// File mapping, read-only or copy-on-write views of a whole file.
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_WRITE 0x0002u
HANDLE CreateFileForMappingW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                             DWORD flags, HANDLE templateFile);
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);
#define CreateFileForMapping CreateFileForMappingW
#define CreateFileMapping CreateFileMappingW

namespace kit {

// The host path of a platform path: false (ERROR_ACCESS_DENIED set) when a
// device path would leave the device root.
bool host_path(LPCWSTR name, std::string* out);
// The device root in use (KIT_DEVICE_ROOT, or the per-user default).
std::string device_root();
// Makes the folders every device has when they are missing: the root and
// "\My Documents", where programs keep their documents. False when they
// cannot be made.
bool make_device_folders();
// Writes `bytes` as the whole new content of a file, in one step: a
// temporary of a unique name beside the file, flushed, then renamed over
// it, so a reader sees the old file or the new one and a failed write
// (a full or read-only device) leaves the old one whole. A symbolic link is
// followed: the file it names is replaced and the link stays. An existing
// file keeps its permissions; one without its owner's write permission
// (FILE_ATTRIBUTE_READONLY) is not replaced (ERROR_ACCESS_DENIED). `sync` puts the new content on the disk
// before the rename (a power cut then leaves one or the other whole too).
// False with the last error set when it failed.
bool replace_file(const std::string& hostPath, const std::string& bytes, bool sync = true);
bool replace_file(LPCWSTR name, const std::string& bytes, bool sync = true);  // a platform path

}  // namespace kit
