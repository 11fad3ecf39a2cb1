// spxdec: decodes a Speex file (Ogg) through the SPX_ library as
// the filter drives it (2 KB inputs, 64 KB output buffers) and writes the
// PCM to a file or standard output. For the benchmark.
//
//   spxdec FILE [OUT]     (16-bit output; "-" or no OUT: standard output)
#include "acodec/speex/spx.h"
#include "tests/support/codecdrive.h"

int main(int argc, char** argv) {
  static const kit_test::CodecDrive<CodecBufferDesc2> kSpxdec = {
      .name = "spxdec",
      .library = &speex::kSpxEntrySet,
      .inputSize = 2048,
      .formatTag = 0xA109,  // the format block carries no more than a shape
  };
  return kit_test::run_codec_drive(kSpxdec, argc, argv);
}
