// Kernel and core-library subset that the kit calls, by the names the kit uses.
// On Linux: real threads, one handle table for every waitable object, files,
// an in-memory registry saved to a text file, and debug output on stderr.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include <strings.h>

// ---- Types: every 32-bit word of the platform stays 32-bit here.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t __int64;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef wchar_t TCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef BYTE* LPBYTE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPTSTR;
typedef const WCHAR* LPCTSTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
typedef LONG HRESULT;

typedef void* HANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define TEXT(s) L##s
#define _T(s) L##s

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu

// ---- Errors (GetLastError)
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_TIMEOUT 1460
#define ERROR_HANDLE_EOF 38
#define ERROR_GEN_FAILURE 31
#define ERROR_DEV_NOT_EXIST 55
#define ERROR_BUSY 170
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_NOT_OWNER 288
#define ERROR_INVALID_NAME 123

DWORD GetLastError(void);
void SetLastError(DWORD err);

// ---- Handles and waits
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_ABANDONED_0 0x80u
#define MAXIMUM_WAIT_OBJECTS 64u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Named events, semaphores and mutexes share one name space in a process.
// Named semaphores (maximum count up to 64) and named mutexes are also shared
// with other processes of the user, through locked files in the folder named
// by KIT_RUNTIME_DIR (default /tmp/mediakit-<uid>): a process that ends
// releases what it held. The second create of a name reports
// ERROR_ALREADY_EXISTS and ignores the initial state and count.
BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL PulseEvent(HANDLE h);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE h);

#define CreateEvent CreateEventW
#define CreateSemaphore CreateSemaphoreW
#define CreateMutex CreateMutexW

// ---- Critical sections (recursive, like the platform's)
typedef struct _CRITICAL_SECTION {
  void* impl;  // owned by the stand-in
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// ---- Threads
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID arg);
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
// SetThreadPriority levels 0 (time critical) .. 7 (idle) are the 256-level
// priorities 248 .. 255.
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define CE_THREAD_PRIO_256_NORMAL 251  // priority of a new thread

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID arg, DWORD flags,
                    DWORD* threadId);
DWORD ResumeThread(HANDLE h);
BOOL CeSetThreadPriority(HANDLE h, int priority);
int CeGetThreadPriority(HANDLE h);
BOOL SetThreadPriority(HANDLE h, int priority);
int GetThreadPriority(HANDLE h);
BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode);
HANDLE GetCurrentThread(void);  // pseudo-handle valid in the calling thread
DWORD GetCurrentThreadId(void);
void ExitThread(DWORD exitCode);

void Sleep(DWORD milliseconds);
DWORD GetTickCount(void);
// The current time in UTC, to the millisecond.
typedef struct _SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
void GetSystemTime(LPSYSTEMTIME time);
// A pseudo-random 32-bit value (the kernel's generator; not for secrets).
DWORD Random(void);
BOOL QueryPerformanceCounter(LONGLONG* count);
BOOL QueryPerformanceFrequency(LONGLONG* frequency);

// ---- Interlocked
LONG InterlockedIncrement(LONG volatile* p);
LONG InterlockedDecrement(LONG volatile* p);
LONG InterlockedExchange(LONG volatile* p, LONG v);
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v);
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);

// ---- Memory
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);

// ---- Files. Names are wide; converted to UTF-8 at this boundary.
// A name of the form "XXXn:" is a device and goes to the device manager.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_NO_BUFFERING 0x20000000u  // accepted; the page cache stays in use
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED ov);
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED ov);
DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE h, DWORD* sizeHigh);
BOOL FlushFileBuffers(HANDLE h);
BOOL DeleteFileW(LPCWSTR name);
BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned,
                     LPOVERLAPPED ov);
#define CreateFile CreateFileW
#define DeleteFile DeleteFileW

// ---- Text
#define CP_ACP 0u
#define CP_UTF8 65001u
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inChars, LPWSTR out, int outChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inChars, LPSTR out, int outBytes,
                        LPCSTR defaultChar, BOOL* usedDefault);

// ---- Debug output on stderr (or the installed sink), one line per line of
// text: each thread's text is collected until a line feed ends it, so a
// message without one continues on the same line as the thread's next
// message (as on the platform's debug port); what is left is written when
// the thread ends. Carriage returns are dropped.
// Wide formats follow the platform: %s and %c take wide text, %hs and %hc
// narrow, %ls and %lc wide; %ld is 32-bit, %lld and %I64d 64-bit.
void NKDbgPrintfW(LPCWSTR format, ...);
void OutputDebugStringW(LPCWSTR text);
// Formats a wide string with the platform's rules; returns characters written
// (without the terminator), output always terminated when size > 0.
int kit_vswprintf(WCHAR* out, size_t size, LPCWSTR format, va_list args);
int wsprintfW(LPWSTR out, LPCWSTR format, ...);

// ---- Registry: an in-memory tree loaded from and saved to the file named by
// KIT_REGISTRY (default: $XDG_CONFIG_HOME or ~/.config, file mediakit.reg).
typedef struct kit_hkey* HKEY;
typedef HKEY* PHKEY;
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, DWORD access,
                     LPSECURITY_ATTRIBUTES sa, PHKEY result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, LPBYTE data, DWORD* dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, LPWSTR cls, DWORD* clsChars,
                   void* lastWrite);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, DWORD* type, LPBYTE data,
                   DWORD* dataSize);
LONG RegFlushKey(HKEY key);

// ---- CRT names the kit uses
#define _stricmp strcasecmp
#define _strnicmp strncasecmp
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);

// ---- Stand-in controls (not platform calls): used by hosts and tests.
namespace kit {

// Process exit goes through one hook so a test can observe the code.
// The default hook calls std::exit(code). When a hook returns,
// process_exit throws exit_exception: a thread made by CreateThread then ends
// with the code as its exit code; elsewhere the caller (a test) catches it.
typedef void (*exit_hook_t)(int code);
exit_hook_t set_exit_hook(exit_hook_t hook);  // returns the previous hook
[[noreturn]] void process_exit(int code);
struct exit_exception {
  int code;
};

// Debug output: each line (UTF-8, without its line feed) goes to the sink;
// the default sink (nullptr) writes it to stderr followed by a line feed.
typedef void (*debug_sink_t)(const char* line, void* ctx);
void set_debug_sink(debug_sink_t sink, void* ctx);
// Writes out the calling thread's unfinished line, if any.
void debug_flush();

// Registry persistence: load from / save to the KIT_REGISTRY file (or a path).
// The tree is loaded on first use; every change is saved at once (written
// to a temporary file, then renamed) unless the file already holds that text.
// registry_clear empties the tree and forgets the loaded state, so the next
// call loads KIT_REGISTRY again.
bool registry_load(const char* path = nullptr);
bool registry_save(const char* path = nullptr);
void registry_clear();
// Between begin and end (they nest) changes are kept in memory and saved
// once, at the outermost end or at RegFlushKey; other processes see none of
// them before, and the file is looked at once, so reads in the batch see one
// state. A registration that deletes and sets again what the file already
// holds then writes nothing.
void registry_batch_begin();
void registry_batch_end();
// A batch for one scope.
struct registry_batch {
  registry_batch() { registry_batch_begin(); }
  ~registry_batch() { registry_batch_end(); }
  registry_batch(const registry_batch&) = delete;
  registry_batch& operator=(const registry_batch&) = delete;
};
// The registry file in use (KIT_REGISTRY, or the per-user default).
const char* registry_path();

// The folder of the named objects' lock files (KIT_RUNTIME_DIR or default).
const char* runtime_dir();

// Threads blocked in a wait on the object right now (tests synchronise on it).
int waiting_threads(HANDLE h);

// Waits until every thread made by CreateThread whose end is already
// signalled has left the system, its thread-local storage released (a
// handle is signalled a moment before that). A leak check run after a
// thread was waited for then sees nothing the thread still held.
void join_ended_threads();

// Device manager hook: CreateFileW of a device name ("BSA1:") and the
// DeviceIoControl/CloseHandle of the resulting handle are routed here.
struct device_ops_t {
  // returns an opaque open context, or nullptr with SetLastError on failure
  void* (*open)(const char* name, DWORD access, DWORD share);
  BOOL (*ioctl)(void* ctx, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned);
  BOOL (*close)(void* ctx);
};
void set_device_ops(const device_ops_t* ops);

// UTF-8 <-> wide helpers for the file-system and console boundary.
void to_utf8(const WCHAR* in, char* out, size_t outBytes);
void to_wide(const char* in, WCHAR* out, size_t outChars);

}  // namespace kit
