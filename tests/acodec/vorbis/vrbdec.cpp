// vrbdec: decodes an Ogg Vorbis file through the VRB_ library as the
// filter drives it with raw pages (2048-byte inputs, 65536-byte output
// buffers drained from the output callback) and writes the PCM to a file
// or standard output. For the benchmark.
//
//   vrbdec FILE [OUT]     ("-" or no OUT: standard output)
#include "acodec/vorbis/vrb.h"
#include "tests/support/codecdrive.h"

int main(int argc, char** argv) {
  // The library reports each page-mode input on the debug output.
  kit::set_debug_sink([](const char*, void*) {}, nullptr);
  static const kit_test::CodecDrive<CodecBufferDesc2> kVrbdec = {
      .name = "vrbdec",
      .library = &vorbis::kVrbEntrySet,
      .inputSize = 2048,
      .formatTag = 0x674F,  // the format block a demultiplexer would give; the library reads its rate and channels
      .setInput =
          [](CodecInstance* instance, const WAVEFORMATEX* wfx) {
            return vorbis::VRB_SetInput(instance, vorbis::VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(wfx),
                                        sizeof *wfx);
          },
      .consume =
          [](CodecInstance* instance, CodecBufferDesc2* input) {
            return vorbis::VRB_ConsumeInputBuffer(instance, input, kit_test::drain_codec_output<CodecBufferDesc2>,
                                                  nullptr);
          },
  };
  return kit_test::run_codec_drive(kVrbdec, argc, argv);
}
