// Logging, error kinds and the error hook of the media library.
//
// Every message goes through log_message, filtered by level, module, zone
// bits and the host's picture window, to the kernel debug output. A failed
// check logs an assertion line (">ASSERTxx in func() file:line ") and a
// message that begins with ">", then raises one error kind to the host's
// do_assert (codecs and the engine layer through vcodecError, which lives in
// the codec core). Nothing is unwound: after the hook returns, the failing
// routine takes its own failure path.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

// ---- Error kinds. The stand-alone player exits with the kind, so the
// numbers are part of the external interface.
enum errorKind {
  errNone = 0,
  NotImpl = 1,
  BadNumber = 2,
  BadString = 3,
  BadZone = 4,
  BadParam = 5,
  NullParam = 6,
  BadContext = 7,
  BadFont = 8,
  BadGuid = 9,
  AllocFailed = 10,
  PicStop = 11,
  Watchdog = 12,
  TimedOut = 13,
  UnsupportedMedia = 14,
  BadReader = 15,
  BadDemux = 16,
  BadCodec = 17,
  BadRenderer = 18,
  BadTrack = 19,
  BadFourCC = 20,
  BadSample = 21,
  BadReserved = 22,
  NullSample = 23,
  FileFailed = 24,
  OutOfBounds = 25,
  BadColorSpace = 26,
  BadGeometry = 27,
  WidthTooLarge = 28,
  HeightTooLarge = 29,
  OutOfPictures = 30,
  NullRefPic = 31,
  QVXFailed = 32,
  BadBitsRequest = 33,
  BadPicture = 34,
  BadStartCode = 35,
  BadMacroblock = 36,
  BadMarkerBit = 37,
  BadVLC = 38,
  Bad8x8 = 39,
};
#define ERROR_KINDS 40

// Names indexed by kind ("errNone" ... "Bad8x8").
extern const char* const errorKindName[ERROR_KINDS];
// The kind's name, or "?" for a number outside 0..39.
const char* errorKindString(int kind);

// The host's error hook: called exactly once per failed check, after the
// assertion line and its message. Each host program defines it (link time).
void do_assert(errorKind kind);

// (vcodecError, which records the kind in vcodecConfig before calling
// do_assert, is declared by the codec core.)

// The empty routine for record entries with nothing to do.
void noop(void);

// ---- Log levels, modules and state
#define LOG_VERBOSE 0
#define LOG_DEBUG 1
#define LOG_INFO 2
#define LOG_NOTIFY 3

#define LOG_MISC 0
#define LOG_BUFFER 1
#define LOG_READER 2
#define LOG_DEMUX 3
#define LOG_VCODEC 4
#define LOG_ACODEC 5
#define LOG_VDEC 6
#define LOG_ADEC 7
#define LOG_VRENDER 8
#define LOG_ARENDER 9
#define LOG_VSAMPLE 10
#define LOG_VOUTPUT 11
#define LOG_AOUTPUT 12
#define LOG_QVX 13
#define LOG_ADHD 14
#define LOG_MODULES 15  // named modules; 15 also means "no such module"
#define LOG_SLOTS 32

// Per-module threshold (a message passes at or above it) and zone mask.
// Set before playback (log_parse, the host's options), then only read.
extern uint8_t logLevel[LOG_SLOTS];
extern uint32_t logZoneMask[LOG_SLOTS];
// The host's picture window: messages print only while
// picStart <= picCurrent <= picEnd. The codec thread counts picCurrent on
// while other threads log: both sides use relaxed atomic operations.
extern uint32_t picCurrent;
extern uint32_t picStart;
extern uint32_t picEnd;

// Prints one message when it passes the filter; one leading '>' of the
// format is dropped; cut to 1023 characters.
void log_message(int level, int module, uint32_t zoneBits, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Writes formatted text (at most 1023 characters) to the kernel debug output
// whatever the log levels; the text is passed as data, never as a format.
void osal_debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Module number of a name (case-insensitive), else LOG_MODULES (15).
int log_module_index(const char* name);
// Applies a log option: "info" (all modules) or "module.LEVEL".
void log_parse(const char* text);

// ---- Check lines
enum checkRelation { chkEQ, chkNE, chkGT, chkGE, chkLT, chkLE, chkWarnEQ, chkWarnGT };
// Logs ">ASSERTxx in %s() %s:%d " (or ">WARNxx ...") at level 3, module 0,
// zone bit 1; the file is shown relative to the source tree.
void log_check_line(checkRelation relation, const char* function, const char* file, int line);
// Check lines then name every file under `folder` (relative to the source
// tree, ending in '/') as `name`; nullptr restores the files' own names. The
// host sets it at start, before a check can run; one rename at a time.
void log_rename_sources(const char* folder, const char* name);

// LOG_CHECK(EQ): the assertion line of the enclosing function.
#define LOG_CHECK(rel) log_check_line(chk##rel, __func__, __FILE__, __LINE__)
// The assertion line and its message (which begins with '>'); the caller
// then raises the kind (do_assert, or vcodecError in codec code).
#define LOG_FAIL(rel, ...)                    \
  do {                                        \
    LOG_CHECK(rel);                           \
    log_message(3, LOG_MISC, 1, __VA_ARGS__); \
  } while (0)
// A whole failed check of the runtime: lines, then do_assert(kind).
#define LOG_ASSERT(rel, kind, ...) \
  do {                             \
    LOG_FAIL(rel, __VA_ARGS__);    \
    do_assert(kind);               \
  } while (0)
// A warning: line and message only. rel is EQ or GT.
#define LOG_WARN(rel, ...)                    \
  do {                                        \
    LOG_CHECK(Warn##rel);                     \
    log_message(3, LOG_MISC, 1, __VA_ARGS__); \
  } while (0)

// A refusal for the person: the message printed as log_message prints it,
// and, whatever the log levels, noted as a sentence (without its '>', line
// feed and full stop) for the filter whose call the code runs in, which says
// it with its event (kit::refusal_note). LOG_REFUSE(rel, ...) as LOG_FAIL,
// rel one of EQ ... WarnGT.
void log_refusal(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define LOG_REFUSE(rel, ...)  \
  do {                        \
    LOG_CHECK(rel);           \
    log_refusal(__VA_ARGS__); \
  } while (0)
