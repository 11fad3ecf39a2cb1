// pcmdec: decodes a WAV or AIFF file through the PCM_ library as the
// filter drives it (8 KB inputs, 64 KB output buffers) and writes the PCM
// to a file or standard output. For the benchmark.
//
//   pcmdec FILE [OUT]     ("-" or no OUT: standard output)
#include <cstring>

#include "acodec/pcm/wrapper.h"
#include "tests/support/codecdrive.h"

namespace {

// The format block a demultiplexer announces: the "fmt " chunk's fields.
void announce(WAVEFORMATEX* wfx, const BYTE* head, size_t length) {
  for (size_t at = 12; at + 24 <= length;) {
    uint32_t size;
    memcpy(&size, &head[at + 4], 4);
    if (memcmp(&head[at], "fmt ", 4) == 0) {
      memcpy(wfx, &head[at + 8], 16);
      break;
    }
    at += 8 + size + (size & 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const kit_test::CodecDrive<CodecBufferDesc> kPcmdec = {
      .name = "pcmdec",
      .library = &pcm::kPcmEntrySet,
      .inputSize = 8192,
      .formatTag = 1,
      .announce = announce,
  };
  return kit_test::run_codec_drive(kPcmdec, argc, argv);
}
