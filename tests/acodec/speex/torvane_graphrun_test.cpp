// graphrun plays the Speex clips through the file source, the pass-through
// demultiplexer and torvane to the audio renderer: narrowband and
// ultra-wideband come out at 16000 Hz, the rate the renderer takes, and
// every clip's PCM equals speexdec --force-wb's past the look-ahead.
#include <gtest/gtest.h>

#include "tests/acodec/speex/speex_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wavdata.h"

namespace {

using namespace speex_test;
using kit_test::wav_data;

class TorvaneGraphrun : public kit_test::HostTest {};

TEST_F(TorvaneGraphrun, ClipsPlayAtSixteenKilohertzAsSpeexdecDecodes) {
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.name);
    const std::string wav = env.path("out.wav");
    const kit_test::ProgramRun run = kit_test::run_program(
        env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, data(c.name)}, {"KIT_FILTER_PATH=" KIT_SPEEX_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("-> \"Brisolt Speex Audio Decoder Filter\".\"Input\" Audio/")) << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    const bytes_t pcm = wav_data(kit_test::read_bytes(wav));
    EXPECT_TRUE(renderer_takes(run.output, c.channels, 16000)) << run.output;
    const Reference ref = reference(c.name);
    EXPECT_EQ(differing_blocks(pcm, c.lookahead, ref, 0), std::vector<size_t>{});
  }
}

}  // namespace

namespace {

// Cut mid-page, and also with bytes damaged all through, a clip's run ends
// in time: at its end when audio reached the renderer; with exit 3 and the
// stream named when none did (these short clips lose their only audio page).
TEST_F(TorvaneGraphrun, CutAndDamagedClipsEndInTime) {
  for (const char* clip : {"stereo.spx", "uwb.spx"}) {
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(clip) + (damaged ? " damaged" : " cut"));
      bytes_t file = kit_test::read_bytes(data(clip));
      uint32_t seed = 11;
      for (size_t at = 200; damaged && at < file.size(); at += 301) {
        seed = seed * 1103515245 + 12345;
        file[at] = static_cast<BYTE>(seed >> 16);
      }
      file.resize(file.size() * 3 / 4);
      const std::string path = env.path(std::string(damaged ? "damaged-" : "cut-") + clip);
      kit_test::write_bytes(path, file);
      const kit_test::ProgramRun run =
          kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", path}, {"KIT_FILTER_PATH=" KIT_SPEEX_FILTERS});
      if (run.has("-> \"Audio Renderer\" 0 samples: nothing reached")) {
        EXPECT_EQ(run.code, 3) << run.output;
      } else {
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
      }
    }
  }
}

}  // namespace
