// Logging, the error-kind names, log_parse and the check lines.
#include "log.h"
#include "log_refusal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/wince/refusal.h"

// Filters, formats and prints the library's messages, and translates error kinds and log options.
// Assertion lines, printed refusals and log_parse's own output pass through log_message, which
// tests level, zone and picture window before it formats, then hands the text to osal_debug_print
// for widening and output. The filter arrays are shared by all callers and have no lock. The names
// here are indexed by errorKind, so their order must follow that enum.
const char* const errorKindName[ERROR_KINDS] = {
    "errNone",       "NotImpl",      "BadNumber",        "BadString",      "BadZone",       "BadParam",
    "NullParam",     "BadContext",   "BadFont",          "BadGuid",        "AllocFailed",   "PicStop",
    "Watchdog",      "TimedOut",     "UnsupportedMedia", "BadReader",      "BadDemux",      "BadCodec",
    "BadRenderer",   "BadTrack",     "BadFourCC",        "BadSample",      "BadReserved",   "NullSample",
    "FileFailed",    "OutOfBounds",  "BadColorSpace",    "BadGeometry",    "WidthTooLarge", "HeightTooLarge",
    "OutOfPictures", "NullRefPic",   "QVXFailed",        "BadBitsRequest", "BadPicture",    "BadStartCode",
    "BadMacroblock", "BadMarkerBit", "BadVLC",           "Bad8x8",
};

const char* errorKindString(int kind) { return kind >= 0 && kind < ERROR_KINDS ? errorKindName[kind] : "?"; }

void noop(void) {}

// Indexed by the LOG_ module numbers: "vsample" stands at 10, which is LOG_VSAMPLE.
// log_module_index returns these positions.
static const char* const moduleNames[LOG_MODULES] = {
    "misc",    "buffer",  "reader",  "demux",   "vcodec",  "acodec", "vdec", "adec",
    "vrender", "arender", "vsample", "voutput", "aoutput", "qvx",    "adhd",
};

// Named modules start at notify with zone bit 0; the unnamed slots are open.
uint8_t logLevel[LOG_SLOTS] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
// Slots 15 to 31 get mask 0 here, so log_message drops their messages until a mask is set, as
// log_parse does for every slot when given a bare level name.
uint32_t logZoneMask[LOG_SLOTS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
uint32_t picCurrent = 0;
uint32_t picStart = 0;
// With start 0 and this end, the window lets every picture number through.
uint32_t picEnd = 0xFFFFFFFFu;

#define LOG_TEXT_MAX 1024  // bytes, with the terminator

void osal_debug_print(const char* format, ...) {
  char text[LOG_TEXT_MAX];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  WCHAR wide[LOG_TEXT_MAX];
  // A length of -1 converts the terminator too. A result of 0 means the conversion failed, and an
  // empty string is printed instead of an unset buffer.
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, LOG_TEXT_MAX) == 0) wide[0] = 0;
  wide[LOG_TEXT_MAX - 1] = 0;
  NKDbgPrintfW(L"%s", wide);
}

// The message without the format's one leading '>', cut to LOG_TEXT_MAX - 1.
static void format_message(char* text, const char* format, va_list ap) {
  // Just one mark is dropped: ">>x" prints as ">x".
  if (*format == '>') format++;
  vsnprintf(text, LOG_TEXT_MAX, format, ap);
}

void log_message(int level, int module, uint32_t zoneBits, const char* format, ...) {
  // The range test must precede the array reads below, as module is used as an index.
  if (module < 0 || module >= LOG_SLOTS || !format) return;
  // A level equal to the threshold passes: with threshold 2, levels 2 and 3 print and level 1 does
  // not.
  if (level < logLevel[module]) return;
  // One common bit is enough; zoneBits of 0 never passes.
  if (!(logZoneMask[module] & zoneBits)) return;
  uint32_t current = __atomic_load_n(&picCurrent, __ATOMIC_RELAXED);  // the codec thread counts on
  if (current < picStart || current > picEnd) return;
  char text[LOG_TEXT_MAX];
  va_list ap;
  va_start(ap, format);
  format_message(text, format, ap);
  va_end(ap);
  // The text goes in as an argument, because a percent sign in it would otherwise be read as a
  // conversion.
  osal_debug_print("%s", text);
}

namespace {

// A refusal's text, printed as log_message prints it when `print`, and
// noted as a sentence: without its line feed and full stop.
void refusal(bool print, const char* format, va_list ap) {
  char text[LOG_TEXT_MAX];
  format_message(text, format, ap);
  // Printing is still subject to log_message's filter, while the note below is made either way.
  if (print) log_message(3, LOG_MISC, 1, "%s", text);
  std::string sentence(text);
  // Strips a whole run of such endings: "Too large..\n" becomes "Too large".
  while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r' || sentence.back() == '.'))
    sentence.pop_back();
  WCHAR wide[LOG_TEXT_MAX];
  kit::to_wide(sentence.c_str(), wide, LOG_TEXT_MAX);
  kit::refusal_note(wide);
}

}  // namespace

void log_refusal(const char* format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  refusal(true, format, ap);
  va_end(ap);
}

void log_refusal_sentence(const char* format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  refusal(false, format, ap);
  va_end(ap);
}

// Null and unknown names both give LOG_MODULES, which is no valid index into moduleNames; callers
// must compare before using it.
int log_module_index(const char* name) {
  if (!name) return LOG_MODULES;
  for (int i = 0; i < LOG_MODULES; i++)
    if (strcasecmp(name, moduleNames[i]) == 0) return i;
  return LOG_MODULES;
}

// ---- Check lines

static const char* const checkFormats[] = {
    ">ASSERTEQ in %s() %s:%d ", ">ASSERTNE in %s() %s:%d ", ">ASSERTGT in %s() %s:%d ", ">ASSERTGE in %s() %s:%d ",
    ">ASSERTLT in %s() %s:%d ", ">ASSERTLE in %s() %s:%d ", ">WARNEQ in %s() %s:%d ",   ">WARNGT in %s() %s:%d ",
};

// The host's rename of one folder's files (log_rename_sources).
static const char* renamedFolder = nullptr;
static const char* renamedAs = nullptr;

// Keeps the pointers, not copies, so both strings must outlive their use in check lines. If either
// is null, both are cleared, which lets source_relative test the folder alone.
void log_rename_sources(const char* folder, const char* name) {
  renamedFolder = folder && name ? folder : nullptr;
  renamedAs = renamedFolder ? name : nullptr;
}

// The file name relative to the source tree: this file's own path names the
// tree's root.
static const char* source_relative(const char* file) {
  static const char self[] = __FILE__;
  static const char tail[] = "common/log.cpp";
  size_t n = sizeof self - 1, t = sizeof tail - 1;
  // Without the expected ending the root's length is unknown, and the path is shown as given.
  if (!file || n < t || strcmp(self + n - t, tail) != 0) return file ? file : "?";
  // If this file is "/src/common/log.cpp", n is 19 and t is 14, so the root is the 5 characters
  // "/src/" and "/src/common/perf.cpp" shows as "common/perf.cpp".
  size_t root = n - t;
  const char* relative = strncmp(file, self, root) == 0 ? file + root : file;
  if (renamedFolder && strncmp(relative, renamedFolder, strlen(renamedFolder)) == 0) return renamedAs;
  return relative;
}

void log_check_line(checkRelation relation, const char* function, const char* file, int line) {
  // The relation is the index into checkFormats, so that table must keep the order of
  // checkRelation.
  log_message(3, LOG_MISC, 1, checkFormats[relation], function ? function : "?", source_relative(file), line);
}

// ---- log_parse

#define LOG_WORD_MAX 100

void log_parse(const char* text) {
  if (!text || !*text) {
    LOG_ASSERT(EQ, BadString, ">Must provide log domain.zone.level\n");
    return;
  }
  // All modules at once: a level name begins the text.
  static const struct {
    const char* name;
    int level;
  } levels[] = {{"notify", 3}, {"info", 2}, {"debug", 1}, {"verbose", 0}, {"trace", 0}};
  for (auto& l : levels) {
    // Only the beginning is compared, so "information" also selects info, and whatever follows the
    // level name is ignored.
    if (strncasecmp(text, l.name, strlen(l.name)) != 0) continue;
    // Levels below 2 raise BadZone, but once the hook returns they are applied all the same.
    if (l.level < 2) LOG_ASSERT(LT, BadZone, ">Log level %s can only be used in DEBUG builds\n", l.name);
    for (int i = 0; i < LOG_SLOTS; i++) {
      logLevel[i] = (uint8_t)l.level;
      logZoneMask[i] = 0xFFFFFFFFu;
    }
    return;
  }
  // One module: "module.level"; each word is cut to its buffer.
  char module[LOG_WORD_MAX + 1], level[LOG_WORD_MAX + 1];
  size_t m = 0, v = 0;
  const char* p = text;
  while (*p && *p != '.') {
    // Extra characters are consumed but not stored, leaving room for the terminator in the
    // 101-byte buffer.
    if (m < LOG_WORD_MAX) module[m++] = *p;
    p++;
  }
  module[m] = 0;
  if (*p == '.') {
    // A space or comma ends the level: "vdec.info,x" yields "info" and the rest is not looked at.
    for (p++; *p && *p != ' ' && *p != ','; p++)
      if (v < LOG_WORD_MAX) level[v++] = *p;
  }
  level[v] = 0;
  int index = log_module_index(module);
  if (index == LOG_MODULES) {
    log_message(3, LOG_MISC, 1, ">Log zones available: ");
    for (int i = 0; i < LOG_MODULES; i++) log_message(3, LOG_MISC, 1, ">%s ", moduleNames[i]);
    log_message(3, LOG_MISC, 1, ">\n");
    LOG_ASSERT(EQ, BadString, ">bad log zone '%s' [%s]\n", module, text);
    return;
  }
  int threshold = 1;  // any other word
  // A missing level counts as trace, so "vdec" and "vdec." both open the module fully.
  if (!*level || strcasecmp(level, "TRACE") == 0) threshold = 0;
  else if (strcasecmp(level, "DEBUG") == 0) threshold = 1;
  else if (strcasecmp(level, "INFO") == 0) threshold = 2;
  else if (strcasecmp(level, "NOTIFY") == 0) threshold = 3;
  if (threshold < 2) LOG_ASSERT(LT, BadZone, ">Log [%s.%s] can only be used in DEBUG builds\n", module, level);
  logLevel[index] = (uint8_t)threshold;
  // Choosing a level for a module also opens all its zones.
  logZoneMask[index] = 0xFFFFFFFFu;
}
