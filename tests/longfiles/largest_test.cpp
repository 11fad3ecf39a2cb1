// The largest frames and headers each container carries, made at test time
// by the tools people make them with, played whole through graphrun --fast
// --wav against an independent decoder (tests/support/wholeplay.h): each
// crosses every buffer on its way to the decoder (the demultiplexer's
// element limits and samples, the library's input ring and staging) and
// must play from its first sample to its last, or be refused by name.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wholeplay.h"
#include "tests/support/sanitizer_rows.h"

namespace {

// Two channels that differ, so that a lost or repeated piece shows.
constexpr const char* kStereo =
    "aevalsrc='0.3*sin(2*PI*(200+20*t)*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*(300+10*t)*t)+0.05*(random(1)-0.5)'";

struct Case {
  const char* name;
  // A shell command run in the test's folder that writes `file` ($FF is
  // "ffmpeg -v error -y -nostdin", $S the stereo source as a lavfi filter).
  const char* make;
  const char* file;
  kit_test::WholeCheck check;
  // The independent decoder when not ffmpeg: a command that writes ref.wav.
  const char* reference = nullptr;
};

constexpr kit_test::WholeCheck kLossless{.lossless = true, .floorDb = 0, .frame = 0};

const Case kCases[] = {
    // Matroska blocks past the 4 MB an element was once allowed: 1,048,576
    // and 2,097,152 samples of 48 kHz stereo PCM (4 and 8 MB), several in a
    // cluster.
    {"MatroskaPcmBlocksOf4MB", "$FF -f lavfi -i $S:d=30:s=48000 -af asetnsamples=n=1048576 -c:a pcm_s16le in.mka",
     "in.mka", kLossless},
    {"MatroskaPcmBlocksOf8MB", "$FF -f lavfi -i $S:d=50:s=48000 -af asetnsamples=n=2097152 -c:a pcm_s16le in.mka",
     "in.mka", kLossless},
    // An attachment of 20 MB before the clusters.
    {"MatroskaAttachmentOf20MB",
     "head -c 20000000 /dev/zero > cover.bin && $FF -f lavfi -i $S:d=10:s=48000 -c:a pcm_s16le src.mka && "
     "mkvmerge -q -o in.mka --attachment-mime-type application/octet-stream --attach-file cover.bin src.mka",
     "in.mka", kLossless},
    // AVI chunks of 4 MB.
    {"AviPcmChunksOf4MB", "$FF -f lavfi -i $S:d=30:s=48000 -af asetnsamples=n=1048576 -c:a pcm_s16le in.avi", "in.avi",
     kLossless},
    // Ogg FLAC packets over many pages: 5.1 at 96 kHz in 24 bits (a subset
    // stream, about 200 KB a frame), stereo in blocks of 65,535 samples,
    // eight channels at 16,384.
    {"OggFlac51At96kHz24Bit",
     "$FF -f lavfi -i $S:d=12:s=96000 -af 'pan=5.1|c0=c0|c1=c1|c2=0.5*c0|c3=0.5*c1|c4=c0-c1|c5=c1-c0' "
     "-c:a pcm_s24le src.wav && flac --silent --ogg -b 16384 -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .floorDb = 0, .frame = 16384}},
    {"OggFlacStereoBlocksOf65535",
     "$FF -f lavfi -i $S:d=20:s=44100 src.wav && flac --silent --lax --ogg -b 65535 -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .floorDb = 0, .frame = 65535}},
    {"OggFlacEightChannels",
     "$FF -f lavfi -i $S:d=12:s=48000 -af 'pan=7.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1|c6=c0|c7=c1' src.wav && "
     "flac --silent --lax --ogg -b 16384 -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .floorDb = 0, .frame = 16384}},
    // Native FLAC: the largest block, and metadata of the largest size a
    // block may have (padding; a picture) before the frames.
    {"FlacBlocksOf65535",
     "$FF -f lavfi -i $S:d=20:s=44100 src.wav && flac --silent --lax -b 65535 -o in.flac src.wav",
     "in.flac",
     {.lossless = true, .floorDb = 0, .frame = 65535}},
    // The same with STREAMINFO's frame sizes unknown (0), as a writer that
    // cannot seek back leaves them: the frames are bounded by the blocks.
    {"FlacBlocksOf65535WithoutFrameSizes",
     "$FF -f lavfi -i $S:d=20:s=44100 src.wav && flac --silent --lax -b 65535 -o in.flac src.wav && "
     "python3 -c \"d = bytearray(open('in.flac', 'rb').read()); d[12:18] = bytes(6); open('in.flac', 'wb').write(d)\"",
     "in.flac",
     {.lossless = true, .floorDb = 0, .frame = 65535}},
    {"FlacPaddingOf16MB",
     "$FF -f lavfi -i $S:d=10:s=44100 src.wav && flac --silent -o in.flac src.wav && "
     "metaflac --add-padding=16777215 in.flac",
     "in.flac",
     {.lossless = true, .floorDb = 0, .frame = 4096}},
    {"FlacPaddingOf16MBBehindId3v2",
     "$FF -f lavfi -i $S:d=10:s=44100 src.wav && flac --silent -o plain.flac src.wav && "
     "metaflac --add-padding=16777215 plain.flac && "
     "(printf 'ID3\\003\\000\\000\\000\\000\\016\\047'; head -c 1831 /dev/zero; cat plain.flac) > in.flac",
     "in.flac",
     {.lossless = true, .floorDb = 0, .frame = 4096}},
    {"FlacPictureOf8MB",
     "$FF -f lavfi -i $S:d=10:s=44100 src.wav && flac --silent -o in.flac src.wav && "
     "$FF -f lavfi -i 'nullsrc=s=1840x1840,geq=random(1)*255:random(2)*255:random(3)*255' -frames:v 1 -c:v png "
     "cover.png && "
     "metaflac --import-picture-from=cover.png in.flac",
     "in.flac",
     {.lossless = true, .floorDb = 0, .frame = 4096}},
    // Ogg FLAC with a header packet of 8 MB (padding).
    {"OggFlacPaddingOf8MB",
     "$FF -f lavfi -i $S:d=10:s=44100 src.wav && flac --silent --ogg --padding=8388608 -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .floorDb = 0, .frame = 4096}},
    {"OggFlacPictureOf8MB",
     "$FF -f lavfi -i $S:d=10:s=44100 src.wav && "
     "$FF -f lavfi -i 'nullsrc=s=1840x1840,geq=random(1)*255:random(2)*255:random(3)*255' -frames:v 1 -c:v png "
     "cover.png && "
     "flac --silent --ogg --picture=cover.png -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .floorDb = 0, .frame = 4096}},
    // Ogg FLAC whose header passes 16 MB: 9 MB of padding and an 8 MB picture.
    {"OggFlacHeaderOf17MB",
     "$FF -f lavfi -i $S:d=10:s=44100 src.wav && "
     "$FF -f lavfi -i 'nullsrc=s=1840x1840,geq=random(1)*255:random(2)*255:random(3)*255' -frames:v 1 -c:v png "
     "cover.png && "
     "flac --silent --ogg --padding=9000000 --picture=cover.png -o in.oga src.wav",
     "in.oga",
     {.lossless = true, .floorDb = 0, .frame = 4096}},
    // Speex with a comment header of 1.3 MB (a cover picture as taggers
    // write it into a Vorbis comment), over many pages.
    {"SpeexCommentOf1MB",
     "$FF -f lavfi -i $S:d=10:s=16000 -ac 1 src.wav && speexenc --quiet -w src.wav plain.spx && "
     "(printf ';FFMETADATA1\\nMETADATA_BLOCK_PICTURE='; head -c 1000000 /dev/zero | base64 -w0; echo) > meta.txt && "
     "$FF -i plain.spx -i meta.txt -map 0 -map_metadata 1 -c copy in.spx",
     "in.spx",
     {.lossless = false, .floorDb = 30, .frame = 320},
     "speexdec --quiet --force-wb in.spx ref.wav"},
};

class LargestFrames : public kit_test::HostTest, public ::testing::WithParamInterface<Case> {
 protected:
  kit_test::ProgramRun shell(const std::string& command, int seconds = 240) {
    const std::string vars = std::string("FF='ffmpeg -v error -y -nostdin'; S=\"") + kStereo + "\"; ";
    return kit_test::run_program(env.dir(), "/bin/sh", {"-c", vars + command}, {}, seconds);
  }
};

TEST_P(LargestFrames, PlayWholeAsAnIndependentDecoderDecodesThem) {
  const Case& c = GetParam();
  kit_test::ProgramRun made = shell(c.make);
  ASSERT_EQ(made.code, 0) << "could not make the file (" << c.make << "): " << made.output;
  const std::string decode = std::string("$FF -i ") + c.file + " -map 0:a:0 -c:a pcm_s32le ref.wav";
  made = shell(c.reference ? c.reference : decode);
  ASSERT_EQ(made.code, 0) << "the reference decoder could not decode it: " << made.output;
  kit_test::expect_plays_whole(env.dir(), KIT_GRAPHRUN, c.file, c.check);
}

INSTANTIATE_TEST_SUITE_P(Containers, LargestFrames,
                         ::testing::ValuesIn(kit_test::sanitizer_rows(kCases, {"MatroskaPcmBlocksOf4MB",
                                                                               "OggFlacStereoBlocksOf65535"})),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
