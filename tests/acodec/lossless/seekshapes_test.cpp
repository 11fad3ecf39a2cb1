// Seeks in the uncommon shapes of native FLAC land on the frame that holds
// the time asked and play from there as libFLAC decodes the whole file,
// bit-exact to the end, and the position counts from that frame: frames of
// 32768 and 65535 samples, widths outside the subset (4, 15, 23, 32 bits),
// and streams that start at a frame, behind other bytes or not. The files
// are made here by libFLAC; a stream that starts at a frame is a file's
// frames from the fourth on, without "fLaC" and the metadata.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/acodec/lossless/flacmemory.h"
#include "tests/acodec/lossless/lossless_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace lossless_test;

using Encoded = flac_test::EncodedFlac;

// Two tones, one a channel, under a little noise, at `bits`.
std::vector<FLAC__int32> tones(unsigned rate, unsigned channels, unsigned bits, double seconds) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<FLAC__int32> pcm(frames * channels);
  const double top = std::ldexp(0.4, static_cast<int>(bits) - 1);
  uint32_t noise = 7;
  for (size_t i = 0; i < frames; i++)
    for (unsigned c = 0; c < channels; c++) {
      noise = noise * 1664525u + 1013904223u;
      const double v = top * std::sin(2 * M_PI * (440.0 + 110 * c) * static_cast<double>(i) / rate);
      pcm[i * channels + c] = static_cast<FLAC__int32>(v) + static_cast<FLAC__int32>(noise >> 30);
    }
  return pcm;
}

Encoded encode(const std::vector<FLAC__int32>& pcm, unsigned rate, unsigned channels, unsigned bits, unsigned block) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, rate);
  FLAC__stream_encoder_set_compression_level(e, 5);
  FLAC__stream_encoder_set_streamable_subset(e, false);  // the widths and blocks outside it
  FLAC__stream_encoder_set_blocksize(e, block);
  Encoded out;
  EXPECT_EQ(flac_test::init_encoded(e, &out), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, pcm.data(), static_cast<unsigned>(pcm.size() / channels)));
  EXPECT_TRUE(FLAC__stream_encoder_finish(e));
  FLAC__stream_encoder_delete(e);
  return out;
}

struct Decoded {
  std::vector<int16_t> pcm;  // the top 16 bits, or the sample shifted up to 16
  unsigned channels = 0;
};

FLAC__StreamDecoderWriteStatus keep(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                    const FLAC__int32* const buffer[], void* client) {
  auto* out = static_cast<Decoded*>(client);
  const int shift = static_cast<int>(frame->header.bits_per_sample) - 16;
  out->channels = frame->header.channels;
  for (unsigned i = 0; i < frame->header.blocksize; i++)
    for (unsigned c = 0; c < frame->header.channels; c++)
      out->pcm.push_back(static_cast<int16_t>(shift >= 0 ? buffer[c][i] >> shift : buffer[c][i] * (1 << -shift)));
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void ignore_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// libFLAC's decoding of a whole file.
Decoded decode(const std::string& path) {
  Decoded out;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  EXPECT_EQ(FLAC__stream_decoder_init_file(d, path.c_str(), keep, nullptr, ignore_error, &out),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(d));
  FLAC__stream_decoder_delete(d);
  return out;
}

class FlacSeekShapes : public kit_test::HostTest {
 protected:
  // Plays `file` from `seek` s; what it played and graphrun's lines.
  kit_test::ProgramRun Play(const std::string& file, double seek, std::vector<int16_t>* pcm) {
    char arg[32];
    snprintf(arg, sizeof arg, "--seek=%.3f", seek);
    kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, {arg, "--fast", "--wav=" + env.path("out.wav"), file},
                              {"KIT_FILTER_PATH=" KIT_LOSSLESS_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    const bytes_t bytes = wav_data(kit_test::read_bytes(env.path("out.wav")));
    pcm->assign(bytes.size() / 2, 0);
    memcpy(pcm->data(), bytes.data(), pcm->size() * 2);
    return run;
  }

  // Each seek plays from the first sample of the frame that holds the
  // time (counted from `origin`, the stream's first sample) to the end, as
  // `reference` has it, and the position ends where the stream does.
  void SeeksLand(const std::string& file, const Decoded& reference, size_t origin, unsigned rate, unsigned block,
                 std::initializer_list<double> seeks) {
    const size_t total = reference.pcm.size() / reference.channels;
    ASSERT_GT(total, origin);
    const double seconds = static_cast<double>(total - origin) / rate;
    for (double t : seeks) {
      SCOPED_TRACE(t);
      std::vector<int16_t> out;
      const kit_test::ProgramRun run = Play(file, t, &out);
      const size_t first = (origin + static_cast<size_t>(std::floor(t * rate))) / block * block;
      ASSERT_EQ(out.size(), (total - first) * reference.channels) << run.output;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.pcm.begin() + first * reference.channels));
      EXPECT_NEAR(kit_test::number_after(run.output, "\nposition "), seconds, 0.002) << run.output;
      EXPECT_FALSE(run.has("ERROR")) << run.output;
    }
  }
};

TEST_F(FlacSeekShapes, LargeFramesAndWidthsOutsideTheSubset) {
  const struct {
    unsigned rate, channels, bits, block;
    double seconds;
  } shapes[] = {{44100, 2, 16, 32768, 4.378}, {48000, 2, 16, 65535, 4.378}, {44100, 1, 24, 65535, 3.5},
                {44100, 2, 15, 4096, 2.0},    {44100, 1, 4, 4096, 2.0},     {44100, 1, 23, 4096, 2.0},
                {44100, 2, 32, 4096, 2.0}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s.bits) + " bits, frames of " + std::to_string(s.block));
    const Encoded encoded = encode(tones(s.rate, s.channels, s.bits, s.seconds), s.rate, s.channels, s.bits, s.block);
    const std::string file = env.path("shape.flac");
    kit_test::write_bytes(file, encoded.file);
    const Decoded reference = decode(file);
    ASSERT_EQ(reference.pcm.size(), static_cast<size_t>(s.seconds * s.rate) * s.channels);
    // Inside the first frame, inside a later one, and in the last.
    SeeksLand(file, reference, 0, s.rate, s.block, {0.3, 1.5, s.seconds - 0.05});
  }
}

TEST_F(FlacSeekShapes, StreamsThatStartAtAFrame) {
  const unsigned rate = 44100, block = 4096;
  const Encoded encoded = encode(tones(rate, 2, 16, 3.0), rate, 2, 16, block);
  const std::string whole = env.path("whole.flac");
  kit_test::write_bytes(whole, encoded.file);
  const Decoded reference = decode(whole);
  ASSERT_GT(encoded.frameOffsets.size(), 4u);
  const bytes_t frames(encoded.file.begin() + static_cast<long>(encoded.frameOffsets[3]), encoded.file.end());
  // Bytes that are not FLAC in front, with a sync code whose header's CRC-8
  // is wrong.
  const BYTE piece[] = {'j', 'o', 'i', 'n', 'e', 'd', ' ', 0xFF, 0xF8, 0xC9, 0x08, 0x00, 0x00, ' '};
  bytes_t junk;
  for (int k = 0; k < 40; k++) junk.insert(junk.end(), piece, piece + sizeof piece);
  for (bool behindJunk : {false, true}) {
    SCOPED_TRACE(behindJunk ? "behind other bytes" : "at the file's start");
    bytes_t file = behindJunk ? junk : bytes_t{};
    file.insert(file.end(), frames.begin(), frames.end());
    const std::string path = env.path("frames.flac");
    kit_test::write_bytes(path, file);
    SeeksLand(path, reference, 3 * block, rate, block, {0.05, 0.5, 1.0, 2.5});
  }
}

}  // namespace

// A stream whose rate changes at a frame (make-flacrates.sh: 2 s at 44.1
// kHz, then 2 s at 22.05 kHz, in frames of 4096), its second part numbered
// from 0 again or on from the first's: a seek plays from the frame that
// holds the time by the rate of the part it falls in, and the duration and
// position count each part at its own rate.
TEST_F(FlacSeekShapes, StreamsWhoseRateChanges) {
  for (const char* name : {"rates-joined.flac", "rates-renumbered.flac"}) {
    SCOPED_TRACE(name);
    const Decoded reference = decode(data(name));
    ASSERT_EQ(reference.pcm.size(), (88200u + 44100u) * 2);
    for (double t : {0.5, 1.99, 2.05, 3.5, 3.98}) {
      SCOPED_TRACE(t);
      std::vector<int16_t> out;
      const kit_test::ProgramRun run = Play(data(name), t, &out);
      const size_t first = t < 2 ? static_cast<size_t>(t * 44100) / 4096 * 4096
                                 : 88200 + static_cast<size_t>((t - 2) * 22050) / 4096 * 4096;
      ASSERT_EQ(out.size(), reference.pcm.size() - first * 2) << run.output;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.pcm.begin() + static_cast<long>(first) * 2));
      EXPECT_TRUE(run.has("\nduration 4.0000 s\n")) << run.output;
      EXPECT_NEAR(kit_test::number_after(run.output, "\nposition "), 4.0, 0.002) << run.output;
      EXPECT_FALSE(run.has("ERROR")) << run.output;
    }
  }
}
