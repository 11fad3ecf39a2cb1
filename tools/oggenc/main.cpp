// fallowin: encodes raw 16-bit little-endian stereo 44.1 kHz PCM into an Ogg
// Vorbis file.
//   fallowin [-s] [-q] -i<input.pcm> -o<output.ogg>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/wince/files.h"
#include "tools/oggenc/wrapper.h"

namespace {

bool verbose = true;
int swap_channels = 0;
FILE* input = nullptr;
FILE* output = nullptr;
unsigned char in_block[4096];
unsigned char out_block[8192];

[[noreturn]] void invalid_argument() {
  std::printf("Invalid argument.  Type fallowin -h for help.\n");
  std::exit(1);
}

// A device path ("\Storage Card\...") lies under the device root.
FILE* open_file(const char* path, const char* mode) {
  std::string host = path;
  if (path[0] == '\\') {
    std::wstring wide(path, path + std::strlen(path));
    if (!kit::host_path(wide.c_str(), &host)) return nullptr;
  }
  return std::fopen(host.c_str(), mode);
}

void open_input(const char* path) {
  if (verbose) std::printf("Opening %s for read.\n", path);
  input = open_file(path, "rb");
  if (!input) {
    std::printf("Could not open for read %s.\n", path);
    std::exit(1);
  }
}

void open_output(const char* path) {
  output = open_file(path, "wb");
  if (verbose) std::printf("Opening %s for write.\n", path);
  if (!output) {
    std::printf("Could not open for write %s\n", path);
    std::exit(1);
  }
}

void write_output(const unsigned char* data, size_t length) {
  if (std::fwrite(data, 1, length, output) != length) {
    std::printf("Could not write the output.\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD start = GetTickCount();
  std::printf("_MSC_VER %x,\n", 0x579);
  std::printf("UNDER_CE %x\n", 0x600);

  if (argc < 2) {
    open_input("\\Storage Card\\toredown.wav");
    open_output("\\Storage Card\\e.ogg");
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
        case 'o': open_output(arg + 2); break;
        case 'q': verbose = false; break;
        default: invalid_argument();
      }
    }
    if (!input || !output) invalid_argument();
  }

  OggVorbisEnc_EncoderInit(swap_channels);
  CodecBufferDesc in = {};
  in.data = in_block;
  in.size = sizeof in_block;
  in.channels = 2;
  in.sampleRate = 44100;
  in.bytesPerSample = 2;
  CodecBufferDesc out = {};

  int32_t total_in = 0, total_out = 0, mark = 0;
  bool eos = false;
  for (;;) {
    const size_t got = std::fread(in_block, 1, sizeof in_block, input);
    if (got > 0) {
      total_in += static_cast<int32_t>(got);
      in.length = static_cast<uint32_t>(got);
      OggVorbisEnc_ConsumeInputBuffer(&in);
      if (got < sizeof in_block) {
        OggVorbisEnc_EndOfStream();
        eos = true;
      }
    } else if (!eos) {
      OggVorbisEnc_EndOfStream();
      eos = true;
    }
    for (;;) {
      out.data = out_block;
      out.size = sizeof out_block;
      if (OggVorbisEnc_ProduceOutputBuffer(&out) != S_OK || out.length == 0) break;
      total_out += static_cast<int32_t>(out.length);
      write_output(out_block, out.length);
      if (mark < total_in) {
        if (verbose)
          std::printf("output %9d,  %9d input, cumulative encode ratio %d%%\n", total_out, total_in,
                      static_cast<int>(int64_t(total_out) * 100 / total_in));
        mark += 1000000;
      }
    }
    if (got == 0) break;
  }

  const DWORD elapsed = GetTickCount() - start;
  const int32_t duration_ms = static_cast<int32_t>(int64_t(total_in) * 5 / 882);
  // Short and empty inputs: a ratio over zero is reported as 0.
  const int ratio = total_in ? static_cast<int>(int64_t(total_out) * 100 / total_in) : 0;
  const int kbps = duration_ms ? static_cast<int>(int64_t(total_out) * 8 / duration_ms) : 0;
  const unsigned percent = duration_ms ? static_cast<unsigned>(uint64_t(elapsed) * 100 / unsigned(duration_ms)) : 0;
  const double times = elapsed ? double(duration_ms) / elapsed : 0.0;
  std::printf(
      "\ncompression: output is %d%% of input. Target bitrae 128 kbps, actual %d kbps,\n%d ms to encode, %d%% of real "
      "time or %f times real time\n",
      ratio, kbps, static_cast<int>(elapsed), percent, times);
  OggVorbisEnc_EncoderClose();
  if (std::fclose(output) != 0) {
    std::printf("Could not write the output.\n");
    return 1;
  }
  std::fclose(input);
  return 0;
}
