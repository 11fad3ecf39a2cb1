// A file decoder over one codec library, driven as its filter drives it:
// FILE read in fixed-size input buffers, each one consumed and the library's
// output drained into 64 KB buffers written to OUT, then end of stream and a
// last drain. The programs (lssdec, spxdec, pcmdec, vrbdec) differ only in
// their library, input size and format block, so each one is a record here.
//
//   <name> FILE [OUT]     ("-" or no OUT: standard output)
//
// Include it from the program's one source file: it holds the host's hook.
#pragma once

#include <cstdio>
#include <vector>

#include "common/log.h"
#include "fileargs.h"
#include "acodec/codec.h"

// The host's error hook (the shared runtime's checks report through it).
void do_assert(errorKind kind) { fprintf(stderr, "error %d\n", static_cast<int>(kind)); }

namespace kit_test {

template <class Desc>
struct CodecDrive {
  const char* name;                    // for the usage line
  const CodecEntrySet<Desc>* library;  // its entries
  size_t inputSize;                    // bytes per input buffer
  // The format block announced: this tag, 2 channels, 44100 Hz, 16 bits;
  // then `announce` (when set) puts the file's own fields over it from the
  // first input buffer, as a demultiplexer would.
  WORD formatTag;
  void (*announce)(WAVEFORMATEX* format, const BYTE* head, size_t length) = nullptr;
  // For a library whose SetInput or ConsumeInputBuffer takes other
  // arguments than the record's (null: the record's entry).
  int (*setInput)(CodecInstance* instance, const WAVEFORMATEX* format) = nullptr;
  int (*consume)(CodecInstance* instance, Desc* input) = nullptr;
};

// The run under way: its decoder and where it writes (one run per process).
template <class Desc>
struct CodecDriveOutput {
  static inline int (*produce)(CodecInstance* instance, Desc* output) = nullptr;
  static inline CodecInstance* instance = nullptr;
  static inline FILE* to = nullptr;
  static inline bool ok = true;  // false once a write failed
};

// Produce calls until the library wants more input, each buffer's bytes
// written out; E_FAIL once a write failed. Also fits a library's output
// callback, for one that drains from inside its consume call.
template <class Desc>
HRESULT drain_codec_output(void* = nullptr) {
  using Output = CodecDriveOutput<Desc>;
  static std::vector<BYTE> out(65536);
  for (;;) {
    Desc d{};
    d.data = out.data();
    d.size = static_cast<uint32_t>(out.size());
    const int r = Output::produce(Output::instance, &d);
    if (d.length && fwrite(out.data(), 1, d.length, Output::to) != d.length) Output::ok = false;
    if (!Output::ok) return E_FAIL;
    if (r != 0) return S_OK;
  }
}

// The program's main: 0 when every input was taken and all output written,
// 1 otherwise, 2 for a usage error.
template <class Desc>
int run_codec_drive(const CodecDrive<Desc>& drive, int argc, char** argv) {
  FileArgs files;
  if (const int code = open_file_args(drive.name, argc, argv, &files)) return code;
  FILE* const in = files.in;
  FILE* const to = files.out;
  CodecDriveOutput<Desc>::produce = drive.library->ProduceOutputBuffer;
  CodecDriveOutput<Desc>::to = to;
  std::vector<BYTE> sample(drive.inputSize);
  size_t n = fread(sample.data(), 1, sample.size(), in);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = drive.formatTag;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  if (drive.announce) drive.announce(&wfx, sample.data(), n);
  CodecInstance*& instance = CodecDriveOutput<Desc>::instance;
  drive.library->DecoderInit(&instance, drive.library->initArgument);
  if (drive.setInput) drive.setInput(instance, &wfx);
  else drive.library->SetInput(instance, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  bool ok = true;
  while (ok && n > 0) {
    Desc d{};
    d.data = sample.data();
    d.length = d.size = static_cast<uint32_t>(n);
    const int r = drive.consume ? drive.consume(instance, &d) : drive.library->ConsumeInputBuffer(instance, &d);
    ok = r == 0 && drain_codec_output<Desc>() == S_OK;
    if (ok) n = fread(sample.data(), 1, sample.size(), in);
  }
  drive.library->EndOfStream(instance);
  ok = ok && drain_codec_output<Desc>() == S_OK;
  drive.library->DecoderClose(&instance);
  fclose(in);
  if (to != stdout) fclose(to);
  return ok ? 0 : 1;
}

}  // namespace kit_test
