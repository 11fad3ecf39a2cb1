// fallowin: encodes raw 16-bit little-endian stereo 44.1 kHz PCM into an Ogg
// Vorbis file.
//   fallowin [-s] [-q] -i<input.pcm> -o<output.ogg>
// The input is opened first; the encode goes to a temporary file beside the
// output, which replaces the output only once it is complete, so a failed
// run leaves an existing output as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wince/files.h"
#include "tools/oggenc/wrapper.h"

namespace {

bool verbose = true;
int swap_channels = 0;
FILE* input = nullptr;
FILE* output = nullptr;
std::string input_path, output_path;  // as given
bool output_named = false;
bool output_verbose = false;  // -q silences only what follows it
unsigned char in_block[4096];
unsigned char out_block[8192];

// The encode's temporary file while it exists, and what it replaces. A
// fixed buffer: the signal handler reads it.
char temp_path[PATH_MAX + 16];
std::string target_path;

[[noreturn]] void invalid_argument() {
  std::printf("Invalid argument.  Type fallowin -h for help.\n");
  std::exit(1);
}

// A failure: the message, the temporary file (when there is one) removed,
// exit code 1.
[[noreturn]] void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  if (temp_path[0]) unlink(temp_path);
  std::exit(1);
}

void remove_temp_and_die(int signal) {
  if (temp_path[0]) unlink(temp_path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A device path ("\Storage Card\...") lies under the device root.
bool host_path(const char* path, std::string* host) {
  *host = path;
  if (path[0] != '\\') return true;
  std::wstring wide(path, path + std::strlen(path));
  return kit::host_path(wide.c_str(), host);
}

void open_input(const char* path) {
  if (input) fail("Only one -i and one -o may be given.\n");
  input_path = path;
  if (verbose) std::printf("Opening %s for read.\n", path);
  std::string host;
  if (host_path(path, &host)) input = std::fopen(host.c_str(), "rb");
  if (!input) {
    std::printf("Could not open for read %s.\n", path);
    std::exit(1);
  }
}

// -o only names the output: it is opened once the input is known good.
void name_output(const char* path) {
  if (output_named) fail("Only one -i and one -o may be given.\n");
  output_named = true;
  output_path = path;
  output_verbose = verbose;
}

[[noreturn]] void cannot_open_output() { fail("Could not open for write %s\n", output_path.c_str()); }

// Opens the output: a device or pipe is written in place; a file (new or
// existing) is written as a temporary file in its folder, with the mode the
// file has or a new one would get. A link is followed: the file it names is
// replaced, the link stays.
void open_output() {
  std::string host;
  if (output_path.empty() || !host_path(output_path.c_str(), &host)) cannot_open_output();
  struct stat in = {}, out = {};
  const bool exists = stat(host.c_str(), &out) == 0;
  if (exists && fstat(fileno(input), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    fail("The output %s is the input file.\n", output_path.c_str());
  if (exists && !S_ISREG(out.st_mode)) {
    output = std::fopen(host.c_str(), "wb");
    if (!output) cannot_open_output();
  } else {
    target_path = host;
    struct stat link = {};
    char real[PATH_MAX];
    if (lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && realpath(host.c_str(), real)) target_path = real;
    const size_t slash = target_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_path : target_path.substr(slash + 1);
    const std::string temp = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    if (temp.size() >= sizeof temp_path) cannot_open_output();
    std::memcpy(temp_path, temp.c_str(), temp.size() + 1);
    const mode_t mask = umask(0);
    umask(mask);
    const int fd = mkstemp(temp_path);
    if (fd < 0) {
      temp_path[0] = 0;
      cannot_open_output();
    }
    if (fchmod(fd, exists ? out.st_mode & 07777 : 0666 & ~mask) != 0 || !(output = fdopen(fd, "wb"))) {
      close(fd);
      cannot_open_output();
    }
  }
  if (output_verbose) std::printf("Opening %s for write.\n", output_path.c_str());
}

void write_output(const unsigned char* data, size_t length) {
  if (std::fwrite(data, 1, length, output) != length)
    fail("Could not write the output %s: %s.\n", output_path.c_str(), std::strerror(errno));
}

// Flushes the output to the disk and puts it in the place of the old one.
void finish_output() {
  int failed = std::fflush(output) != 0 ? errno : 0;
  if (!failed && temp_path[0] && fsync(fileno(output)) != 0) failed = errno;
  if (std::fclose(output) != 0 && !failed) failed = errno;
  output = nullptr;
  if (!failed && temp_path[0] && rename(temp_path, target_path.c_str()) != 0) failed = errno;
  if (failed) fail("Could not write the output %s: %s.\n", output_path.c_str(), std::strerror(failed));
  temp_path[0] = 0;
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD start = GetTickCount();
  std::printf("_MSC_VER %x,\n", 0x579);
  std::printf("UNDER_CE %x\n", 0x600);

  if (argc < 2) {
    open_input("\\Storage Card\\toredown.wav");
    name_output("\\Storage Card\\e.ogg");
  } else {
    for (int i = 1; i < argc; i++) {
      const char* arg = argv[i];
      if (arg[0] != '-') invalid_argument();
      switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
        case 'h':
          std::puts("fallowin.exe [-s] -ifile.pcm -ofilename.ogg");
          std::puts("-s   swap left and right channels");
          std::puts("-q   quiet (suppress messages)");
          return 0;
        case 's':
          swap_channels = 1;
          if (verbose) std::printf("Swapping left and right channels\n");
          break;
        case 'i': open_input(arg + 2); break;
        case 'o': name_output(arg + 2); break;
        case 'q': verbose = false; break;
        default: invalid_argument();
      }
    }
    if (!input || !output_named) invalid_argument();
  }
  // A signal that ends the run takes the temporary file with it; a file-size
  // limit fails the write instead of ending the run.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_temp_and_die);
  std::signal(SIGXFSZ, SIG_IGN);
  open_output();

  OggVorbisEnc_EncoderInit(swap_channels);
  CodecBufferDesc in = {};
  in.data = in_block;
  in.size = sizeof in_block;
  in.channels = 2;
  in.sampleRate = 44100;
  in.bytesPerSample = 2;
  CodecBufferDesc out = {};

  // 64-bit: inputs over 2 GB count right.
  int64_t total_in = 0, total_out = 0, mark = 0;
  bool eos = false;
  for (;;) {
    const size_t got = std::fread(in_block, 1, sizeof in_block, input);
    if (got < sizeof in_block && std::ferror(input))
      fail("Could not read %s: %s.\n", input_path.c_str(), std::strerror(errno));
    if (got > 0) {
      total_in += static_cast<int64_t>(got);
      in.length = static_cast<uint32_t>(got);
      OggVorbisEnc_ConsumeInputBuffer(&in);
      if (got < sizeof in_block) {
        OggVorbisEnc_EndOfStream();
        eos = true;
      }
    } else if (!eos) {
      if (total_in == 0) fail("The input %s is empty.\n", input_path.c_str());
      OggVorbisEnc_EndOfStream();
      eos = true;
    }
    for (;;) {
      out.data = out_block;
      out.size = sizeof out_block;
      if (OggVorbisEnc_ProduceOutputBuffer(&out) != S_OK || out.length == 0) break;
      total_out += out.length;
      write_output(out_block, out.length);
      if (mark < total_in) {
        if (verbose)
          std::printf("output %9" PRId64 ",  %9" PRId64 " input, cumulative encode ratio %d%%\n", total_out, total_in,
                      static_cast<int>(total_out * 100 / total_in));
        mark += 1000000;
      }
    }
    if (got == 0) break;
  }

  const DWORD elapsed = GetTickCount() - start;
  const int64_t duration_ms = total_in * 5 / 882;
  // Short inputs: a ratio over zero is reported as 0.
  const int64_t ratio = total_in ? total_out * 100 / total_in : 0;
  const int64_t kbps = duration_ms ? total_out * 8 / duration_ms : 0;
  const uint64_t percent = duration_ms ? uint64_t(elapsed) * 100 / uint64_t(duration_ms) : 0;
  const double times = elapsed ? double(duration_ms) / elapsed : 0.0;
  std::printf("\ncompression: output is %" PRId64 "%% of input. Target bitrae 128 kbps, actual %" PRId64
              " kbps,\n%d ms to encode, %" PRIu64 "%% of real time or %f times real time\n",
              ratio, kbps, static_cast<int>(elapsed), percent, times);
  OggVorbisEnc_EncoderClose();
  finish_output();
  std::fclose(input);
  return 0;
}
