// The stand-alone player: `sondrel [options] filename ...`.
//
// Options are +name[=value] (on) or -name[=value] (off), names matched without
// regard to case, numbers in decimal, 0x hexadecimal or leading-0 octal; each
// applies to the files after it. Every other argument is played in turn. The
// error hook do_assert decides, for every failed check of the library, whether
// the program goes on; a fatal error ends it with the error kind as exit code.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "sondrel/player.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"
#include "vrender/vrender.h"

// Turns each command-line argument into either a settings change or a playback. parse_option finds
// the name in the options table and calls its handler, which writes to the shared configuration
// structures or to globals; main sets their defaults once, so changes carry over from file to
// file. For a file, main runs startRun, playerStart, playerWaitEnd and playerReport in that order,
// because the report relies on the start time and counters that startRun resets. Errors come in
// through do_assert, whose errorCount spans the whole run, while unsupportedMedia starts again
// with each file.
char optDemux[32];
char optAcodec[32];
uint32_t seekTest;
uint32_t seekCount = 100;

namespace {

// Player settings.
LONG errorCount;        // counted errors since the program started
LONG unsupportedMedia;  // UnsupportedMedia raised while the current file played
bool nothingShown;      // a file showed no picture: each was refused as unsupported media
uint32_t errorLimit;
// While this is set, the first counted error is already fatal, so errorLimit has an effect only
// after -assert.
uint32_t assertOnError = 1;
uint32_t optDb = 1, optRandomIoctl, optLeft, optRight;  // stored; nothing reads them
int64_t runStart;                                       // 100-nanosecond units

// One second is 10,000,000 units; playerReport divides by the same number to get back to seconds.
int64_t systemTime(void) {
  using namespace std::chrono;
  return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(system_clock::now().time_since_epoch()).count();
}

// Every exit goes through here: output is flushed and the process ends at
// once, without running destructors under threads that may still be busy.
void hostExit(int code) {
  // _exit does not flush stdio buffers, so text still waiting in them would be lost without this.
  fflush(nullptr);
  // A process's exit status has 8 bits: -1 becomes 255 and -2 becomes 254.
  _exit(code & 0xFF);
}

// plus is 1 for '+' and 0 for '-'. value is null when the argument has no '='; number is
// meaningful only when hasNumber is set. The lambdas in the table capture nothing, which is what
// lets them convert to this plain pointer type.
typedef void (*optionHandler_t)(int plus, const char* value, uint32_t number, int hasNumber);

struct option_t {
  const char* name;
  size_t length;
  optionHandler_t handler;
  const char* help;  // for --help
};

[[noreturn]] void show_help(const char* argument);

void usageLine(void) { fprintf(stderr, "usage: sondrel [+|-]option[=value] ... filename ...  (sondrel --help)\n"); }

// A bad value of an option: the check line names the handler, then the
// error policy decides; going on after it is not possible.
void badValue(const char* handler, errorKind kind, const char* format, const char* value) {
  log_check_line(chkEQ, handler, __FILE__, __LINE__);
  log_message(LOG_NOTIFY, LOG_MISC, 1, format, value ? value : "");
  usageLine();
  // With the default policy the process ends in here with the error kind as its exit code. When
  // do_assert returns because errors are only counted, the exit below gives 255. Callers rely on
  // this function not coming back.
  do_assert(kind);
  kit::process_exit(-1);
}

// Stores a text option's value (at most 31 characters).
void textOption(const char* handler, const char* missing, char* target, const char* value) {
  if (!value) badValue(handler, BadString, missing, nullptr);
  // The 32 is the size of optDemux and optAcodec, and any other target passed in must hold as many
  // bytes. A longer value is cut and still terminated.
  snprintf(target, 32, "%s", value);
}

uint32_t numberOption(const char* handler, const char* value, uint32_t number, int hasNumber) {
  // hasNumber is 0 both for a missing value and for one without leading digits, such as abc; a
  // plain 0 is a valid number.
  if (!hasNumber) badValue(handler, BadNumber, ">invalid number: %s\n", value);
  return number;
}

// ---- Log zones of the decoders: all six options work on the vdec mask.
enum { ZONE_MPEG1, ZONE_MPEG2, ZONE_MPEG4, ZONE_MSMPEG4, ZONE_H264, ZONE_VC1 };
// The ZONE_ constants index this table and playerLogZones alike, so all three have to keep the
// same order: entry 4 is h264 in each.
const struct zoneOption_t {
  const char* handler;
  const char* codec;
  const char* badZone;
} zoneOptions[6] = {
    {"opt_m1log", "mpeg1", ">bad mpeg1 log zone: %s\n"}, {"opt_m2log", "mpeg2", ">bad mpeg2 log zone: %s\n"},
    {"opt_m4log", "mpeg4", ">bad mpeg4 log zone: %s\n"}, {"opt_msm4log", "msmpeg4", ">bad msmpeg4 log zone: %s\n"},
    {"opt_h264log", "h264", ">bad h264 log zone: %s\n"}, {"opt_vc1log", "vc1", ">bad vc1 log zone: %s\n"},
};

// Looks the zone name up with the decoder's own function and sets (+) or clears (-) its bit in the
// one mask shared by all six options.
void zoneOption(int which, int plus, const char* value) {
  const zoneOption_t& z = zoneOptions[which];
  if (!value) badValue(z.handler, BadString, ">Must provide log log zone\n", nullptr);
  logZoneLookup_t lookup = playerLogZones[which];
  if (!lookup) {
    log_message(LOG_NOTIFY, LOG_MISC, 1, ">the %s decoder is not in this build: log zone %s ignored\n", z.codec, value);
    return;
  }
  int zone = lookup(value);
  // 0 is the lookup's answer for an unknown name. If the error policy lets the program go on, the
  // mask stays as it was.
  if (zone == 0) {
    log_check_line(chkEQ, z.handler, __FILE__, __LINE__);
    log_message(LOG_NOTIFY, LOG_MISC, 1, z.badZone, value);
    do_assert(BadZone);
    return;
  }
  // The remainder keeps the shift within 32 bits: zone 35 gives bit 3, mask 8.
  uint32_t bit = 1u << (zone % 32);
  if (plus) logZoneMask[LOG_VDEC] |= bit;
  else logZoneMask[LOG_VDEC] &= ~bit;
}

// Gives an option without effect a table entry, so that parse_option recognises it and does not
// end the program with the unknown-option help.
void accepted(int, const char*, uint32_t, int) {}

// sizeof counts the terminator, so "demux" gives 6 - 1 = 5. This holds for string literals only,
// not for a pointer.
#define OPTION(name, handler, help) \
  { name, sizeof(name) - 1, handler, help }

// The 56 options, in the order they are matched and listed.
const option_t options[] = {
    OPTION(
        "demux",
        [](int, const char* v, uint32_t, int) { textOption("opt_demux", ">Must provide demux\n", optDemux, v); },
        "=NAME  demultiplexer instead of the probe's choice (vraw, araw, mpeg, mp4, avi, asf, mkv, rcv)"),
    OPTION(
        "vcodec",
        [](int, const char* v, uint32_t, int) {
          textOption("opt_vcodec", ">Must provide vcodec\n", vcodecOverride, v);
        },
        "=NAME  codec instead of the one of the track's FOURCC"),
    OPTION(
        "acodec",
        [](int, const char* v, uint32_t, int) { textOption("opt_acodec", ">Must provide acodec\n", optAcodec, v); },
        "=NAME  accepted; no effect"),
    OPTION(
        "voutput",
        [](int, const char* v, uint32_t, int) { textOption("opt_voutput", ">Must provide voutput\n", voutputName, v); },
        "=NAME  output: null, file or qvxlcd (default)"),
    OPTION("summary", accepted, "accepted; no effect"),
    OPTION(
        "assert", [](int plus, const char*, uint32_t, int) { assertOnError = plus; },
        "+ every counted error ends the program (default); - errors are counted"),
    OPTION(
        "errorCount",
        [](int, const char* v, uint32_t n, int has) { errorLimit = numberOption("opt_errorCount", v, n, has); },
        "=N  end the program at the Nth counted error; 0 no limit"),
    OPTION(
        "db", [](int plus, const char*, uint32_t, int) { optDb = plus; }, "accepted; no effect"),
    OPTION(
        "log", [](int, const char* v, uint32_t, int) { log_parse(v); },
        "=LEVEL or =MODULE.LEVEL  log levels (notify, info, debug, trace)"),
    OPTION(
        "vcDecodeOrder", [](int plus, const char*, uint32_t, int) { vcodecConfig.vcDecodeOrder = plus; },
        "pictures in decode order"),
    OPTION(
        "vcDumpBb", [](int plus, const char*, uint32_t, int) { vcodecConfig.vcDumpBb = plus; },
        "hex dump of every bit-buffer the codec takes"),
    OPTION(
        "picstart", [](int, const char* v, uint32_t n, int has) { picStart = numberOption("opt_picstart", v, n, has); },
        "=N  first picture whose log lines print"),
    OPTION(
        "picend", [](int, const char* v, uint32_t n, int has) { picEnd = numberOption("opt_picend", v, n, has); },
        "=N  last picture whose log lines print"),
    OPTION(
        "picstop", [](int, const char* v, uint32_t n, int has) { picStop = numberOption("opt_picstop", v, n, has); },
        "=N  end the program at picture N"),
    OPTION(
        "vrCrc", [](int plus, const char*, uint32_t, int) { vrenderConfig.crcDump = plus; },
        "per-frame CRC-32 file of the rendered pictures"),
    OPTION(
        "vrCrop", [](int plus, const char*, uint32_t, int) { vrenderConfig.crop = plus; }, "cropping in the renderer"),
    OPTION(
        "vrDump", [](int plus, const char*, uint32_t, int) { vrenderConfig.yuvDump = plus; },
        "raw planar YUV dump of the rendered pictures"),
    OPTION(
        "vrDumpLimit",
        [](int, const char* v, uint32_t n, int has) {
          vrenderConfig.dumpLimit = numberOption("opt_vrDumpLimit", v, n, has);
        },
        "=N  most frames dumped"),
    OPTION(
        "voNumerator",
        [](int, const char* v, uint32_t n, int has) {
          voutputConfig.numerator = numberOption("opt_voNumerator", v, n, has);
        },
        "=N  size scale numerator of the LCD output"),
    OPTION(
        "voDenominator",
        [](int, const char* v, uint32_t n, int has) {
          voutputConfig.denominator = numberOption("opt_voDenominator", v, n, has);
        },
        "=N  size scale denominator of the LCD output"),
    OPTION(
        "voDelay",
        [](int, const char* v, uint32_t n, int has) { voutputConfig.delay = numberOption("opt_voDelay", v, n, has); },
        "=MS  pause after each picture shown"),
    OPTION(
        "qvxBufferPercentage",
        [](int, const char* v, uint32_t n, int has) {
          vcodecConfig.qvxBufferPercentage = numberOption("opt_qvxBufferPercentage", v, n, has);
        },
        "=N  engine buffer percentage (36)"),
    OPTION(
        "qvxExtra",
        [](int, const char* v, uint32_t n, int has) {
          vcodecConfig.qvxExtra = numberOption("opt_qvxExtra", v, n, has);
        },
        "=N  extra picture buffers per pool"),
    OPTION(
        "qvxSubmit",
        [](int plus, const char*, uint32_t, int) {
          // These three fields mean "off", so the sign is inverted: +qvxSubmit stores 0 in them
          // and -qvxSubmit stores 1. beSubmit below means "on" and takes the sign as it is.
          vcodecConfig.qvxSubmitOff = vcodecConfig.bsaSubmitOff = vcodecConfig.mpeSubmitOff = !plus;
          vrenderConfig.beSubmit = plus;
        },
        "submission of BSA, MPE and back-end requests"),
    OPTION(
        "qvxTrace", [](int plus, const char*, uint32_t, int) { vcodecConfig.qvxTrace = plus; }, "accepted; no effect"),
    OPTION(
        "qvxPerf", [](int plus, const char*, uint32_t, int) { vcodecConfig.qvxPerf = vrenderConfig.perf = plus; },
        "performance capture of the engine blocks and the back end"),
    OPTION(
        "qvxPipeline", [](int plus, const char*, uint32_t, int) { vcodecConfig.qvxPipeline = plus; },
        "engine work through the submission threads"),
    OPTION(
        "bsaBuffers",
        [](int, const char* v, uint32_t n, int has) {
          vcodecConfig.bsaBuffers = numberOption("opt_bsaBuffers", v, n, has);
        },
        "=N  BSA transactions (25)"),
    OPTION(
        "bsaError", [](int plus, const char*, uint32_t, int) { vcodecConfig.bsaError = plus; },
        "report failed BSA transactions"),
    OPTION(
        "bsaSubmit",
        [](int plus, const char*, uint32_t, int) {
          // The two signs are not mirror images: after -bsaSubmit +bsaSubmit, BSA submission is on
          // again but MPE submission stays off until +mpeSubmit or +qvxSubmit.
          if (plus) vcodecConfig.bsaSubmitOff = 0;
          else vcodecConfig.bsaSubmitOff = vcodecConfig.mpeSubmitOff = 1;
        },
        "- BSA and MPE submission off; + BSA submission on"),
    OPTION(
        "mpeSubmit", [](int plus, const char*, uint32_t, int) { vcodecConfig.mpeSubmitOff = !plus; }, "MPE submission"),
    OPTION("yuv_width", accepted, "accepted; no effect"),
    OPTION("yuv_height", accepted, "accepted; no effect"),
    OPTION("yuv_prompt", accepted, "accepted; no effect"),
    OPTION(
        "m1log", [](int plus, const char* v, uint32_t, int) { zoneOption(ZONE_MPEG1, plus, v); },
        "=ZONE  MPEG-1 log zone"),
    OPTION(
        "m2log", [](int plus, const char* v, uint32_t, int) { zoneOption(ZONE_MPEG2, plus, v); },
        "=ZONE  MPEG-2 log zone"),
    OPTION(
        "m4log", [](int plus, const char* v, uint32_t, int) { zoneOption(ZONE_MPEG4, plus, v); },
        "=ZONE  MPEG-4 log zone"),
    OPTION(
        "msm4log", [](int plus, const char* v, uint32_t, int) { zoneOption(ZONE_MSMPEG4, plus, v); },
        "=ZONE  MS-MPEG4 log zone"),
    OPTION(
        "h264log", [](int plus, const char* v, uint32_t, int) { zoneOption(ZONE_H264, plus, v); },
        "=ZONE  H.264 log zone"),
    OPTION(
        "vc1log", [](int plus, const char* v, uint32_t, int) { zoneOption(ZONE_VC1, plus, v); },
        "=ZONE  VC-1 log zone"),
    OPTION(
        "ff", [](int plus, const char*, uint32_t, int) { vcodecConfig.dropP = vcodecConfig.dropB = plus; },
        "+ I pictures only"),
    OPTION(
        "ff2",
        [](int plus, const char*, uint32_t n, int has) {
          // The number is optional here, so numberOption, which rejects a missing one, is not
          // used: +ff2=20 asks for 20 seeks, and a bare +ff2 keeps the count already set, at first
          // 100.
          seekTest = plus;
          if (has) seekCount = n;
        },
        "[=N]  random-seek test, N seeks (100)"),
    OPTION(
        "Is", [](int plus, const char*, uint32_t, int) { vcodecConfig.dropI = !plus; }, "- drops I pictures"),
    OPTION(
        "Ps", [](int plus, const char*, uint32_t, int) { vcodecConfig.dropP = !plus; }, "- drops P pictures"),
    OPTION(
        "Bs", [](int plus, const char*, uint32_t, int) { vcodecConfig.dropB = !plus; }, "- drops B pictures"),
    OPTION(
        "watchdog",
        [](int plus, const char*, uint32_t n, int has) {
          vcodecConfig.watchdog = plus;
          // The period changes only when the watchdog is switched on with a number; -watchdog=5
          // switches it off and leaves the period alone.
          if (plus && has) vcodecConfig.watchdogPeriod = n;
        },
        "[=SECONDS]  codec watchdog (on, 3 s)"),
    OPTION("ves", accepted, "accepted; no effect"),
    OPTION("feSubmit", accepted, "accepted; no effect"),
    OPTION(
        "beSubmit", [](int plus, const char*, uint32_t, int) { vrenderConfig.beSubmit = plus; },
        "submission of back-end requests"),
    OPTION(
        "vsync", [](int plus, const char*, uint32_t, int) { voutputConfig.lcdSubmit = plus; }, "LCD submission"),
    OPTION(
        "lcdSubmit", [](int plus, const char*, uint32_t, int) { voutputConfig.lcdSubmit = plus; }, "LCD submission"),
    OPTION(
        "randomIoctl", [](int plus, const char*, uint32_t, int) { optRandomIoctl = plus; }, "accepted; no effect"),
    OPTION(
        "left", [](int plus, const char*, uint32_t, int) { optLeft = plus; }, "accepted; no effect"),
    OPTION(
        "right", [](int plus, const char*, uint32_t, int) { optRight = plus; }, "accepted; no effect"),
    OPTION("dumpCabac", accepted, "accepted; no effect"),
    OPTION(
        "pause", [](int plus, const char*, uint32_t, int) { voutputConfig.pause = plus; }, "accepted; no effect"),
};
// Adding or removing an entry stops the build until this count is changed with it.
static_assert(sizeof options / sizeof options[0] == 56);

// Ends the program after listing the option names. argument is the option that matched nothing, or
// null when main found no file to play.
[[noreturn]] void show_help(const char* argument) {
  log_message(LOG_NOTIFY, LOG_MISC, 1, ">usage: player [options] filename\n");
  log_message(LOG_NOTIFY, LOG_MISC, 1, ">Only one filename is permitted\n");
  log_message(LOG_NOTIFY, LOG_MISC, 1, ">Options are of the format +/-option=value\n");
  for (const option_t& o : options) log_message(LOG_NOTIFY, LOG_MISC, 1, "> %s\n", o.name);
  if (argument) log_message(LOG_NOTIFY, LOG_MISC, 1, ">unknown option: %s\n", argument);
  usageLine();
  // A failed check goes to the error policy, which by default ends the program here; the exit
  // below is for a run in which errors are only counted.
  LOG_ASSERT(EQ, BadNumber, ">please try again\n");
  kit::process_exit(-1);
}

void printHelp(void) {
  printf(
      "usage: sondrel [options] filename ...\n\n"
      "Plays each file in turn and reports its timing. Options are +name[=value] (on)\n"
      "or -name[=value] (off); names are matched without regard to case; numbers are\n"
      "decimal, 0x hexadecimal or leading-0 octal. An option applies to the files after it.\n\n");
  for (const option_t& o : options) {
    // A help text that starts with the value's form ("=N  ...") shows it
    // after the name.
    const char* text = o.help;
    int valueLength = 0;
    if (text[0] == '=' || text[0] == '[') {
      // Two spaces separate the value's form from the description, so single spaces may occur
      // inside the form. For "[=N]  random-seek test" the gap is at 4: the form is "[=N]" and text
      // moves on to "random-seek test".
      const char* gap = strstr(text, "  ");
      valueLength = gap ? (int)(gap - text) : 0;
      text = gap ? gap + 2 : text;
    }
    char form[64];
    // The precision limits the second string to the form at the start of the help text, giving
    // "+/-ff2[=N]"; a length of 0 adds nothing to the name.
    snprintf(form, sizeof form, "+/-%s%.*s", o.name, valueLength, o.help);
    printf("  %-30s %s\n", form, text);
  }
  printf(
      "\nExit code: 0 no error, 1 errors were counted, otherwise the error kind of a\n"
      "fatal error; 255 after a bad option or the picture stop, 254 after a reader\n"
      "failure when errors are not fatal.\n");
}

// Base-0 unsigned conversion into 32 bits: the value is cut to 32 bits the
// way a 32-bit conversion would (a leading '-' negates modulo 2^32; too
// large a number gives 0xFFFFFFFF).
uint32_t readNumber(const char* text, int* hasNumber) {
  *hasNumber = 0;
  if (!text) return 0;
  char* end = nullptr;
  // strtoull sets errno on failure but does not clear it on success, so an old ERANGE would be
  // mistaken for an overflow.
  errno = 0;
  // Base 0 takes the base from the prefix: 16, 0x10 and 020 all give 16.
  unsigned long long v = strtoull(text, &end, 0);
  // Nothing was converted: the text is empty or does not begin with a number, and *hasNumber stays
  // 0.
  if (end == text) return 0;
  *hasNumber = 1;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool negative = *p == '-';
  if (errno == ERANGE) return 0xFFFFFFFFu;
  if (negative) {
    // strtoull returns a negative number modulo 2^64, and negating it again recovers the size. For
    // -5 the magnitude is 5 and the result 4294967291; a magnitude that does not fit 32 bits gives
    // the maximum.
    unsigned long long magnitude = 0ull - v;
    if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    return (uint32_t)(0u - (uint32_t)magnitude);
  }
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
}

// Returns 1 when the argument was an option and has been applied, 0 when it is a file to play. For
// +picstop=0x10 the name is the 7 characters "picstop", value points to "0x10" and number is 16.
int parse_option(int index, const char* argument) {
  log_message(LOG_NOTIFY, LOG_MISC, 1, ">argv[%d]: %s\n", index, argument);
  if (argument[0] != '+' && argument[0] != '-') return 0;
  char name[1024];
  const char* equals = strchr(argument + 1, '=');
  size_t length = equals ? (size_t)(equals - argument - 1) : strlen(argument + 1);
  // Leaves room for the terminator. No option name is anywhere near 1023 characters, so a cut name
  // cannot match one by accident.
  if (length > sizeof name - 1) length = sizeof name - 1;
  memcpy(name, argument + 1, length);
  name[length] = 0;
  const char* value = equals ? equals + 1 : nullptr;
  int hasNumber = 0;
  uint32_t number = readNumber(value, &hasNumber);
  for (const option_t& o : options) {
    // The whole name has to match, which keeps ff and ff2 apart whatever their order in the table.
    if (strcasecmp(o.name, name) == 0) {
      o.handler(argument[0] == '+', value, number, hasNumber);
      return 1;
    }
  }
  // Does not return, which is why no value follows. A lone "-" or "+" ends up here too, since its
  // name is empty.
  show_help(argument);
}

// Resets what is counted per file. errorCount and the option settings are left alone, because both
// are meant to span files.
void startRun(void) {
  vrenderConfig.interlaced = 0;
  vrenderConfig.progressive = 0;
  vrenderConfig.notRendered = 0;
  picCurrent = 0;
  picPlaceholders = 0;
  voutputConfig.prepared = 0;
  unsupportedMedia = 0;
  runStart = systemTime();
}

}  // namespace

void do_assert(errorKind kind) {
  // Returns before the count and the policy, so even with +assert an unsupported picture does not
  // end the program.
  if (kind == UnsupportedMedia) {  // not counted; noted for the end of the file
    InterlockedIncrement(&unsupportedMedia);
    return;
  }
  LONG count = InterlockedIncrement(&errorCount);
  // The count comes from the increment itself, so threads failing at the same moment get different
  // numbers. After -assert +errorCount=3 the first two errors return to the caller and the third
  // is fatal; a Watchdog error is fatal under any setting.
  bool fatal = kind == Watchdog || assertOnError || (errorLimit != 0 && (uint32_t)count >= errorLimit);
  if (!fatal) return;
  log_message(LOG_NOTIFY, LOG_MISC, 1, ">Picture count %d\n", (int)picCurrent);
  playerReport();
  kit::process_exit(kind);
}

// "pictures" are the pictures decoded (not the placeholders of packed
// streams), "frames" the pictures shown (not those the renderer dropped).
void playerReport(void) {
  int64_t elapsed = (systemTime() - runStart) / 10000000;
  uint32_t seen = vrenderConfig.interlaced + vrenderConfig.progressive;
  // The values are unsigned, so the compare keeps the difference from wrapping to a huge number
  // when the dropped pictures reach or exceed those seen. With 310 seen and 10 not rendered, 300
  // frames remain, reported as 10s at 30fps and 12s at 25fps.
  uint32_t frames = seen > vrenderConfig.notRendered ? seen - vrenderConfig.notRendered : 0;
  uint32_t pictures = picCurrent > picPlaceholders ? picCurrent - picPlaceholders : 0;
  log_message(LOG_NOTIFY, LOG_MISC, 1,
              ">Done in %d seconds ... (%d pictures for %d frames: real-time is either %ds @ 30fps or %ds @ 25fps)\n",
              (int)elapsed, (int)pictures, (int)frames, (int)(frames / 30), (int)(frames / 25));
}

int main(int argc, char** argv) {
  // Installed before anything can fail, so that an exit during option parsing also goes through
  // hostExit.
  kit::set_exit_hook(hostExit);
  // The whole command line is searched first: --help after a file name prints the help and plays
  // nothing.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      printHelp();
      return 0;
    }
  }

  // The defaults have to be in place before the loop below, or they would overwrite what the
  // options set.
  vcodecResetConfig();
  vrenderConfigDefaults(&vrenderConfig);
  voutputConfigDefaults(&voutputConfig);
  // An error in an option can reach playerReport before any file has started; without a start time
  // it would report the seconds since the clock's epoch.
  startRun();

  int played = 0;
  for (int i = 1; i < argc; i++) {
    if (parse_option(i, argv[i])) continue;
    startRun();
    playerStart(argv[i]);
    // The report has to wait for the end of playback, since its counters are still growing until
    // then.
    playerWaitEnd();
    playerReport();
    played++;
    // A file whose every picture was refused played nothing (none reached
    // the output, whichever it is): said, and the exit is not a success
    // (the kind that refused them).
    if (unsupportedMedia != 0 && voutputConfig.prepared == 0) {
      log_message(LOG_NOTIFY, LOG_MISC, 1, ">%s: no picture shown, every one refused as unsupported media\n", argv[i]);
      // Never cleared again, so one such file marks the exit code even if later files play.
      nothingShown = true;
    }
  }
  if (!played) show_help(nullptr);
  fflush(nullptr);
  // Reached with a non-zero count only when the errors were not fatal. They take precedence over a
  // file that showed nothing.
  if (errorCount != 0) return 1;
  return nothingShown ? UnsupportedMedia : 0;
}
