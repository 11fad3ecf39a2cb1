// Seeks in a long FLAC land on the frame that holds the time asked (by the
// SEEKTABLE, and by the frame headers' sample numbers where there is none),
// and the position counts from that frame; Ogg FLAC by its pages' granule
// positions. The file is made here by
// libFLAC from the two seconds of mono.flac: five minutes whose first half
// is quiet and second half loud, so the bytes of a second differ by half the
// file.
#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/acodec/lossless/lossless_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace lossless_test;

constexpr unsigned kRate = 44100, kBlock = 4096;

FLAC__StreamDecoderWriteStatus keep(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                    const FLAC__int32* const buffer[], void* out) {
  auto* pcm = static_cast<std::vector<int16_t>*>(out);
  for (unsigned i = 0; i < frame->header.blocksize; i++) pcm->push_back(static_cast<int16_t>(buffer[0][i]));
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void ignore_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// libFLAC's decoding of a mono file.
std::vector<int16_t> decode(const std::string& path, bool ogg = false) {
  std::vector<int16_t> pcm;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  EXPECT_EQ(ogg ? FLAC__stream_decoder_init_ogg_file(d, path.c_str(), keep, nullptr, ignore_error, &pcm)
                : FLAC__stream_decoder_init_file(d, path.c_str(), keep, nullptr, ignore_error, &pcm),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  FLAC__stream_decoder_process_until_end_of_stream(d);
  FLAC__stream_decoder_delete(d);
  return pcm;
}

// flac -5's encoding, with a seek point every 10 s or none; Ogg FLAC (flac
// --ogg) has none.
void encode(const std::string& path, const std::vector<int16_t>& pcm, bool seekTable, bool ogg = false) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, 1);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, kRate);
  FLAC__stream_encoder_set_compression_level(e, 5);
  FLAC__stream_encoder_set_total_samples_estimate(e, pcm.size());
  FLAC__StreamMetadata* table = nullptr;
  if (seekTable) {
    table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table, 10 * kRate, pcm.size());
    FLAC__metadata_object_seektable_template_sort(table, true);
    FLAC__stream_encoder_set_metadata(e, &table, 1);
  }
  ASSERT_EQ(ogg ? FLAC__stream_encoder_init_ogg_file(e, path.c_str(), nullptr, nullptr)
                : FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  std::vector<FLAC__int32> wide(pcm.begin(), pcm.end());
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<unsigned>(wide.size())));
  EXPECT_TRUE(FLAC__stream_encoder_finish(e));
  FLAC__stream_encoder_delete(e);
  if (table) FLAC__metadata_object_delete(table);
}

class LongFlacSeek : public kit_test::HostTest {
 protected:
  kit_test::ProgramRun Play(const std::string& file, const std::vector<std::string>& options, bytes_t* pcm) {
    std::vector<std::string> args = options;
    args.push_back("--fast");
    args.push_back("--wav=" + env.path("out.wav"));
    args.push_back(file);
    kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_LOSSLESS_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    *pcm = wav_data(kit_test::read_bytes(env.path("out.wav")));
    return run;
  }
};

TEST_F(LongFlacSeek, SeeksLandOnTheFrameThatHoldsTheTimeAndCountFromIt) {
  const std::vector<int16_t> part = decode(data("mono.flac"));
  ASSERT_EQ(part.size(), 2u * kRate);
  std::vector<int16_t> pcm;
  for (int k = 0; k < 150; k++)
    for (int16_t v : part) pcm.push_back(static_cast<int16_t>(k < 75 ? v / 32 : v));
  const double seconds = static_cast<double>(pcm.size()) / kRate;
  for (bool seekTable : {true, false}) {
    SCOPED_TRACE(seekTable ? "with a SEEKTABLE" : "without one");
    const std::string file = env.path(seekTable ? "table.flac" : "plain.flac");
    encode(file, pcm, seekTable);
    ASSERT_EQ(decode(file), pcm);
    for (double t : {1.3, 31.01, 62.5, 95.27, 130.0, 149.9, 150.05, 201.7, 260.33, 298.7}) {
      SCOPED_TRACE(t);
      char seek[32], stop[32];
      snprintf(seek, sizeof seek, "--seek=%.3f", t);
      snprintf(stop, sizeof stop, "--at=%.3f:stop", t + 0.5);
      bytes_t out;
      Play(file, {seek, stop}, &out);
      // From the first sample of the frame that holds t: flac -d --skip's.
      const size_t first = static_cast<size_t>(std::floor(t * kRate)) / kBlock * kBlock;
      ASSERT_GE(out.size(), 2u * kRate / 4);
      ASSERT_LE(first + out.size() / 2, pcm.size());
      EXPECT_EQ(memcmp(out.data(), pcm.data() + first, out.size()), 0);
    }
    // Played to the end, the position counts from the frame found: it ends
    // where the file ends.
    bytes_t out;
    const kit_test::ProgramRun run = Play(file, {"--seek=200.05"}, &out);
    const size_t first = static_cast<size_t>(200.05 * kRate) / kBlock * kBlock;
    EXPECT_EQ(out.size(), (pcm.size() - first) * 2);
    EXPECT_NEAR(kit_test::number_after(run.output, "\nposition "), seconds, 0.002) << run.output;
    EXPECT_NEAR(kit_test::number_after(run.output, "\nduration at end "), seconds, 0.002) << run.output;
  }
  // Ogg FLAC: from the page after the last that ends at or before the time
  // asked (a page holds a few frames), counted from there.
  const std::string ogg = env.path("long.oga");
  encode(ogg, pcm, false, true);
  ASSERT_EQ(decode(ogg, true), pcm);
  for (double t : {31.01, 149.9, 260.33}) {
    SCOPED_TRACE(t);
    char seek[32];
    snprintf(seek, sizeof seek, "--seek=%.3f", t);
    bytes_t out;
    const kit_test::ProgramRun run = Play(ogg, {seek}, &out);
    ASSERT_GT(out.size(), 0u);
    ASSERT_LE(out.size() / 2, pcm.size());
    const size_t first = pcm.size() - out.size() / 2;
    EXPECT_LE(first, static_cast<size_t>(t * kRate));
    EXPECT_GT(first + kRate, static_cast<size_t>(t * kRate));
    EXPECT_EQ(memcmp(out.data(), pcm.data() + first, out.size()), 0);
    EXPECT_NEAR(kit_test::number_after(run.output, "\nposition "), seconds, 0.002) << run.output;
  }
}

}  // namespace
