// graphrun plays two.ts's AAC program through brunelle and velitra, and the
// AAC muxed into it from the test ADTS source through velitra, to the audio
// renderer: the graph picks velitra, connects it to the renderer with PCM
// (output position 1), and the WAV holds faad's PCM from its first sample
// to the stream's last frame. An HE-AAC stream in a transport stream gives the
// library's PCM at twice its core rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "aac_run.h"
#include "acodec/aac/sbr/sbrdec.h"
#include "program.h"
#include "tests/acodec/aac/pcmcompare.h"
#include "testhost.h"
#include "tests/support/wavdata.h"

namespace {

using kit_test::wav_data;
using velitra_test::snr_db;

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

class VelitraGraphrun : public kit_test::HostTest {
 protected:
  // The WAV's data after graphrun played `file` with the filters of
  // `filterPath`: exit 0, velitra's output to the renderer as stereo PCM at `rate`.
  std::vector<uint8_t> Play(const std::string& file, const std::string& filterPath, int rate = 48000,
                            std::string* output = nullptr) {
    const std::string wav = env.path("out.wav");
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--wav=" + wav, file},
                                                           {"KIT_FILTER_PATH=" + filterPath});
    if (output) *output = run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("\"Brisolt AAC Decoder Filter\".\"Input\" Audio/{9ECDAAE9-F0F5-4B0F-A028-634CF4031612}"))
        << run.output;
    EXPECT_TRUE(
        run.has("-> \"Audio Renderer\".\"Audio Input pin (rendered)\" Audio/PCM/WaveFormatEx 18 bytes (tag 1, " +
                std::to_string(rate) + " Hz, 2 ch, 16 bits)"))
        << run.output;
    EXPECT_TRUE(run.has("event EC_COMPLETE")) << run.output;
    return wav_data(kit_test::read_bytes(wav));
  }

  // faad's PCM from the first sample (the in-process test says why 69 dB),
  // and the end: every ADTS frame of the stream but the decoder's start-up
  // frame, 1024 stereo sample frames each, and no silence after them.
  static void CheckTwoTsAudio(const std::vector<uint8_t>& pcm) {
    ASSERT_GT(pcm.size(), 65536u);
    const std::vector<uint8_t> ref = kit_test::read_bytes(data("aac/filter/eng48.pcm"));
    ASSERT_GT(pcm.size(), ref.size());
    EXPECT_GE(snr_db(pcm.data(), ref.data(), ref.size()), 69.0);
    const size_t frames = aactest::split_adts(kit_test::read_bytes(data("aac/filter/eng48.aac"))).size();
    EXPECT_EQ(pcm.size(), (frames - 1) * 1024 * 4);
    const uint8_t* tail = pcm.data() + pcm.size() - 4096;
    EXPECT_FALSE(std::all_of(tail, tail + 4096, [](uint8_t b) { return b == 0; }));  // the audio reaches the end
  }
};

// two.ts's AAC program through brunelle and velitra to the audio renderer
// (graphrun hands the unrendered video pin to a capture sink).
TEST_F(VelitraGraphrun, TwoTsThroughBrunelleAndVelitra) {
  CheckTwoTsAudio(Play(data("tsdemux/two.ts"), KIT_TS_FILTERS));
}

// The same stream, as the ADTS file muxed in, from the test ADTS source.
TEST_F(VelitraGraphrun, AdtsThroughVelitraToTheAudioRenderer) {
  CheckTwoTsAudio(Play(data("aac/filter/eng48.aac"), KIT_FILTER_DIRS));
}

// HE-AAC (a 22050 Hz core with SBR, a coupled channel pair) beside MPEG-2
// video in a transport stream made by ffmpeg -c:a copy: brunelle and
// velitra give the library's 44100 Hz PCM of the ADTS stream muxed in, from
// its first sample to the end.
TEST_F(VelitraGraphrun, SbrInATransportStreamGivesTheLibrarysPcm) {
  const std::vector<uint8_t> pcm = Play(data("aac/filter/sbr.ts"), KIT_TS_FILTERS, 44100);
  aactest::decoder d;
  const aactest::decode_result r = aactest::decode_adts(kit_test::read_bytes(data("aac/filter/sbr.aac")), d);
  ASSERT_EQ(r.init, 0);
  ASSERT_EQ(r.rate, 44100u);
  ASSERT_GT(pcm.size(), 65536u);
  EXPECT_EQ(pcm.size(), r.pcm.size() * 2);
  const size_t n = std::min(pcm.size(), r.pcm.size() * 2);
  ASSERT_GT(n, 44100u * 4);  // more than a second compared
  const auto* library = reinterpret_cast<const uint8_t*>(r.pcm.data());
  EXPECT_EQ(std::memcmp(pcm.data(), library, n), 0);
  // The library decoded the SBR data (not only resampled): a header was read
  // and no frame failed.
  const auto* sbr = static_cast<const aac::SbrDecoder*>(d.lore->sbr_element[0]);
  ASSERT_NE(sbr, nullptr);
  EXPECT_GT(sbr->header_count, 0);
  for (const auto& f : r.frames) EXPECT_EQ(f.info.error_code, 0u);
}

// ffmpeg's AAC in Matroska: raw frames, the first of which holds bytes that
// look like an ADTS header. The track's AudioSpecificConfig reaches velitra
// in the format block, and the frames decode as raw ones (they used to be
// taken for ADTS: nothing but "adts_frame error").
TEST_F(VelitraGraphrun, RawFramesFromMatroskaAreNotTakenForAdts) {
  std::string output;
  const std::vector<uint8_t> pcm = Play(data("mkvdemux/aac_raw.mkv"), KIT_MKV_FILTERS, 48000, &output);
  EXPECT_NE(output.find("\"Audio 1\" out -> \"Brisolt AAC Decoder Filter\".\"Input\" Audio/"
                        "{9ECDAAE9-F0F5-4B0F-A028-634CF4031612}/WaveFormatEx 23 bytes"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("adts_frame error"), std::string::npos);
  const std::vector<uint8_t> ref = kit_test::read_bytes(data("mkvdemux/aac_raw.pcm"));
  ASSERT_GT(pcm.size(), ref.size());
  EXPECT_GE(snr_db(pcm.data(), ref.data(), ref.size()), 60.0);
}

// HE-AAC v2 in Matroska with the explicit hierarchical signalling of MP4
// files in its CodecPrivate (object type 29, the 22050 Hz mono core, SBR to
// 44100 Hz, then LC): the frames play as the same frames in ADTS do, and as
// ffmpeg decodes them (every packet used to fail the decoder's set-up, and
// the run ended in EC_ERRORABORT).
TEST_F(VelitraGraphrun, ExplicitParametricStereoSignallingInMatroska) {
  std::string output;
  const std::vector<uint8_t> pcm = Play(data("aac/ps20-explicit.mkv"), KIT_MKV_FILTERS, 44100, &output);
  EXPECT_EQ(output.find("failed decoder init"), std::string::npos) << output;
  aactest::decoder d;
  const aactest::decode_result r = aactest::decode_adts(kit_test::read_bytes(data("aac/ps20.aac")), d);
  ASSERT_EQ(r.init, 0);
  ASSERT_EQ(pcm.size(), r.pcm.size() * 2);
  EXPECT_EQ(std::memcmp(pcm.data(), r.pcm.data(), pcm.size()), 0);
  const std::vector<uint8_t> ref = kit_test::read_bytes(data("aac/ps20.pcm"));
  ASSERT_EQ(pcm.size(), ref.size());
  EXPECT_GE(snr_db(pcm.data(), ref.data(), ref.size()), 60.0);
}

}  // namespace
