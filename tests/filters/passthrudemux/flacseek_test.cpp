// The native FLAC seeker over a long file in memory, made here by libFLAC
// (an hour of 8 kHz mono at level 0, a seek point every 10 s, as flac
// writes by default): each seek finds the frame that holds the sample and
// reads a few hundred KB at most, counted through the reader, wherever in
// the file it lands and with or without the SEEKTABLE.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/passthrudemux/flacseek.h"
#include "tests/acodec/lossless/flacmemory.h"
#include "formats/flac.h"
#include "testhost.h"
#include "tests/filters/passthrudemux/memreader.h"

namespace {

constexpr unsigned kRate = 8000;
constexpr uint64_t kSamples = 3600ull * kRate;

// The bytes each read asked for, beside where it began.
struct CountingReader : pttest::MemReader {
  using pttest::MemReader::MemReader;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
    bytes += length;
    return pttest::MemReader::SyncRead(position, length, buffer);
  }
  LONGLONG bytes = 0;
};

// A tone under a few bits of noise: frames of differing sizes.
std::vector<BYTE> encode(bool seekTable) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, 1);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, kRate);
  FLAC__stream_encoder_set_compression_level(e, 0);
  FLAC__stream_encoder_set_total_samples_estimate(e, kSamples);
  FLAC__StreamMetadata* table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table, 10 * kRate, kSamples);
  if (seekTable) FLAC__stream_encoder_set_metadata(e, &table, 1);
  flac_test::EncodedFlac out;
  EXPECT_EQ(flac_test::init_encoded(e, &out), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  std::vector<FLAC__int32> pcm(1 << 16);
  uint32_t noise = 1;
  for (uint64_t done = 0; done < kSamples; done += pcm.size()) {
    for (size_t i = 0; i < pcm.size(); i++) {
      noise = noise * 1664525u + 1013904223u;
      pcm[i] = static_cast<FLAC__int32>(((done + i) % 40) * 300) + static_cast<FLAC__int32>(noise >> 26);
    }
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, pcm.data(), static_cast<unsigned>(pcm.size())));
  }
  EXPECT_TRUE(FLAC__stream_encoder_finish(e));
  FLAC__stream_encoder_delete(e);
  FLAC__metadata_object_delete(table);
  return out.file;
}

// Past "fLaC" and the metadata blocks.
LONGLONG first_frame(const std::vector<BYTE>& file) {
  size_t at = 4;
  for (bool last = false; !last && at + 4 <= file.size();
       at += 4 + (file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]))
    last = file[at] & 0x80;
  return static_cast<LONGLONG>(at);
}

class FlacSeekCost : public kit_test::HostTest {};

TEST_F(FlacSeekCost, EachSeekFindsTheFrameReadingAFewHundredKilobytes) {
  for (bool seekTable : {true, false}) {
    SCOPED_TRACE(seekTable ? "with a SEEKTABLE" : "without one");
    const std::vector<BYTE> file = encode(seekTable);
    CountingReader r(file);
    CPTReader reader(&r, nullptr);
    CFlacSeeker seeker;
    ASSERT_TRUE(seeker.Load(&reader, 0, first_frame(file)));
    ASSERT_EQ(seeker.Rate(), kRate);
    for (double t : {0.05, 9.99, 10.0, 615.3, 1799.9, 2400.0, 3590.0, 3599.9}) {
      SCOPED_TRACE(t);
      const auto sample = static_cast<uint64_t>(t * kRate);
      r.bytes = 0;
      r.reads = 0;
      LONGLONG offset = 0;
      uint64_t frameSample = 0;
      seeker.Find(sample, &offset, &frameSample);
      // Level 0 codes frames of 1152 samples.
      EXPECT_EQ(frameSample, sample / 1152 * 1152);
      formats::FlacFrameHeader h{};
      ASSERT_LT(static_cast<size_t>(offset) + 16, file.size());
      ASSERT_TRUE(formats::flac_frame_header(file.data() + offset, 16, &h));
      EXPECT_EQ(h.number * 1152, frameSample);
      // The old search read 64 KB for every seek point up to the time (23
      // MB in 360 reads for the last minute); by the table's two points
      // around the time it reads up to 82 KB in 7 reads here, by the frame
      // headers alone 232 KB in 20.
      EXPECT_LE(r.bytes, (seekTable ? 96 : 256) << 10) << r.reads << " reads";
      EXPECT_LE(r.reads, seekTable ? 8 : 24);
    }
  }
}

}  // namespace
