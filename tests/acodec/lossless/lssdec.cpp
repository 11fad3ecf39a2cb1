// lssdec: decodes a FLAC, Ogg FLAC or APE file through the LSS_ library as
// the filter drives it (32 KB inputs, 64 KB output buffers) and writes the
// PCM to a file or standard output. For the benchmark.
//
//   lssdec FILE [OUT]     (16-bit output; "-" or no OUT: standard output)
#include "acodec/lossless/lss.h"
#include "tests/support/codecdrive.h"

int main(int argc, char** argv) {
  static const kit_test::CodecDrive<CodecBufferDesc2> kLssdec = {
      .name = "lssdec",
      .library = &lossless::kLssEntrySet,
      .inputSize = 32768,
      .formatTag = 0x674F,
  };
  return kit_test::run_codec_drive(kLssdec, argc, argv);
}
