// The OggVorbisEnc_ wrapper: its input ring, the answers of produce, the
// refused formats, pages kept when the output is too small, a complete
// stream at end of input, and the channel swap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "ivorbis_support.h"
#include "testhost.h"
#include "tools/oggenc/wrapper.h"

namespace {

// Samples are interleaved 16-bit little-endian, left then right, so a frame takes 4 bytes and 1024
// frames take 4096. The phase comes from the absolute frame index, so a block made with a later
// start continues the same tone. A frequency of 0 gives a silent channel.
std::vector<unsigned char> tone_block(int frames, int start, double hz_left, double hz_right) {
  std::vector<unsigned char> out;
  for (int i = start; i < start + frames; i++) {
    for (double hz : {hz_left, hz_right}) {
      const int16_t s = hz > 0 ? static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / 44100.0))) : 0;
      out.push_back(static_cast<unsigned char>(s & 0xff));
      out.push_back(static_cast<unsigned char>((s >> 8) & 0xff));
    }
  }
  return out;
}

// The descriptor only points into the caller's vector, so the vector must outlive it and must not
// be resized while it is in use. The defaults are the one format the wrapper accepts;
// RefusedFormats overrides them one at a time.
CodecBufferDesc input(std::vector<unsigned char>& bytes, int channels = 2, int rate = 44100, int bps = 2) {
  CodecBufferDesc d = {};
  d.data = bytes.data();
  d.length = static_cast<uint32_t>(bytes.size());
  d.size = d.length;
  d.channels = channels;
  d.sampleRate = rate;
  d.bytesPerSample = bps;
  return d;
}

// Produces until the wrapper stops delivering, `size` bytes at a time.
std::vector<unsigned char> drain(size_t size, int* last = nullptr) {
  std::vector<unsigned char> out, buf(size);
  for (;;) {
    CodecBufferDesc d = {};
    d.data = buf.data();
    d.size = static_cast<uint32_t>(size);
    const int r = OggVorbisEnc_ProduceOutputBuffer(&d);
    // Stored before the exit test, so the caller sees the code that ended the loop and can tell a
    // wait for input from E_FAIL. S_OK with no bytes also ends it, otherwise the loop could spin
    // forever.
    if (last) *last = r;
    if (r != S_OK || d.length == 0) break;
    EXPECT_LE(d.length, size);
    out.insert(out.end(), buf.begin(), buf.begin() + d.length);
  }
  return out;
}

std::vector<ivorbis_test::Packet> packets_of(const std::vector<unsigned char>& stream) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal. The detour through a file is needed because ogg_packets takes a file
  // name.
  char name[] = "/tmp/wrapper_test_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(fd);
  auto packets = ivorbis_test::ogg_packets(name);
  unlink(name);
  return packets;
}

TEST(OggencWrapper, ShortInputWaitsThenEndOfStreamFinishes) {
  OggVorbisEnc_EncoderInit(0);
  std::vector<unsigned char> pcm = tone_block(1000, 0, 440, 660);  // 4000 bytes: no slot
  CodecBufferDesc in = input(pcm);
  EXPECT_EQ(OggVorbisEnc_ConsumeInputBuffer(&in), 0);
  int last = 0;
  EXPECT_TRUE(drain(8192, &last).empty());
  EXPECT_EQ(last, CODEC_NEED_MORE_INPUT);

  // The 4000 bytes fall 96 short of a 4096-byte slot, so only the end of stream gets them encoded.
  OggVorbisEnc_EndOfStream();
  const std::vector<unsigned char> stream = drain(8192, &last);
  EXPECT_EQ(last, E_FAIL);  // finished and delivered
  auto packets = packets_of(stream);
  // A Vorbis stream starts with three header packets, so a fourth means that at least one audio
  // packet came out.
  ASSERT_GE(packets.size(), 4u);
  EXPECT_TRUE(packets.back().eos);
  // The last granule position is the stream's length in frames: 1000, not the 1024 of a padded
  // slot. Decoded to two channels, that is 2000 samples.
  EXPECT_EQ(packets.back().granule, 1000);
  const ivorbis_test::Decoded d = ivorbis_test::decode(packets);
  EXPECT_EQ(d.pcm.size(), 2000u);
  OggVorbisEnc_EncoderClose();
}

TEST(OggencWrapper, RingHoldsFifteenSlots) {
  kit_test::DebugCapture debug;
  OggVorbisEnc_EncoderInit(0);
  std::vector<unsigned char> pcm = tone_block(1024, 0, 440, 440);
  CodecBufferDesc in = input(pcm);
  // Each block fills exactly one slot, so fourteen leave one free. The fifteenth is still taken
  // whole (insize 0) but reports the full ring; the sixteenth finds no room and keeps all its 4096
  // bytes.
  for (int i = 0; i < 14; i++) OggVorbisEnc_ConsumeInputBuffer(&in);
  EXPECT_FALSE(debug.contains("ERROR"));
  OggVorbisEnc_ConsumeInputBuffer(&in);
  EXPECT_TRUE(debug.contains("OggVorbisEnc: OggVorbisEnc_ConsumeInputBuffer ERROR num_ibufs 15, insize still 0"));
  EXPECT_FALSE(debug.contains("at end"));
  OggVorbisEnc_ConsumeInputBuffer(&in);
  EXPECT_TRUE(debug.contains("OggVorbisEnc: OggVorbisEnc_ConsumeInputBuffer ERROR at end insize still 4096"));
  // The fifteen slots are encoded: 15 x 1024 frames.
  OggVorbisEnc_EndOfStream();
  auto packets = packets_of(drain(8192));
  ASSERT_FALSE(packets.empty());
  // 15360 frames, so the sixteenth block left no trace in the stream.
  EXPECT_EQ(packets.back().granule, 15 * 1024);
  OggVorbisEnc_EncoderClose();
}

// Formats other than 16-bit stereo 44.1 kHz are refused with their message,
// and every later produce fails without encoding.
TEST(OggencWrapper, RefusedFormats) {
  struct Case {
    int channels, rate, bps;
    const char* message;
  };
  // Each row departs from the accepted format in one field only, so the message can be tied to
  // that field.
  const Case cases[] = {{1, 44100, 2, "Input channels 1 != 2"},
                        {2, 48000, 2, "Input samples_per_second 48000 != 44100"},
                        {2, 44100, 1, "Input input_samplesize 1 != 2"}};
  for (const Case& c : cases) {
    kit_test::DebugCapture debug;
    OggVorbisEnc_EncoderInit(0);
    std::vector<unsigned char> pcm = tone_block(1024, 0, 440, 440);
    CodecBufferDesc in = input(pcm, c.channels, c.rate, c.bps);
    OggVorbisEnc_ConsumeInputBuffer(&in);
    int last = 0;
    EXPECT_TRUE(drain(8192, &last).empty());
    EXPECT_EQ(last, E_FAIL);
    EXPECT_TRUE(debug.contains(c.message)) << c.message;
    // More input and an end of stream after the refusal must not revive the encoder: the second
    // drain is still empty and still ends in E_FAIL.
    OggVorbisEnc_ConsumeInputBuffer(&in);
    OggVorbisEnc_EndOfStream();
    EXPECT_TRUE(drain(8192, &last).empty());
    EXPECT_EQ(last, E_FAIL);
    OggVorbisEnc_EncoderClose();
  }
}

// An output buffer smaller than a page: nothing is lost, the pieces make up
// the same stream as large buffers give.
TEST(OggencWrapper, SmallOutputBuffersLoseNothing) {
  std::vector<unsigned char> pcm = tone_block(44100, 0, 440, 3000);
  std::vector<size_t> sizes;
  std::vector<std::vector<ivorbis_test::Packet>> runs;
  for (size_t size : {size_t(8192), size_t(100)}) {
    OggVorbisEnc_EncoderInit(0);
    std::vector<unsigned char> stream;
    for (size_t at = 0; at < pcm.size(); at += 4096) {
      std::vector<unsigned char> block(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + 4096));
      CodecBufferDesc in = input(block);
      OggVorbisEnc_ConsumeInputBuffer(&in);
      // 44100 frames are 176400 bytes: 43 full blocks and a last one of 272. That short block
      // triggers the end of stream, so a tone length that is a multiple of 1024 frames would never
      // finish here.
      if (block.size() < 4096) OggVorbisEnc_EndOfStream();
      const auto out = drain(size);
      stream.insert(stream.end(), out.begin(), out.end());
    }
    const auto out = drain(size);
    stream.insert(stream.end(), out.begin(), out.end());
    OggVorbisEnc_EncoderClose();
    sizes.push_back(stream.size());
    runs.push_back(packets_of(stream));
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); i++) EXPECT_EQ(runs[0][i].data, runs[1][i].data) << "packet " << i;
  EXPECT_EQ(runs[1].back().granule, 44100);
  EXPECT_TRUE(runs[1].back().eos);
}

// With the swap flag the first sample of a frame goes to channel 1.
TEST(OggencWrapper, SwapFlag) {
  for (int swap : {0, 1}) {
    OggVorbisEnc_EncoderInit(swap);
    std::vector<unsigned char> pcm = tone_block(8192, 0, 1000, 0);
    // 8192 frames fill 8 of the 15 slots, so a single call can take the whole tone.
    CodecBufferDesc in = input(pcm);
    OggVorbisEnc_ConsumeInputBuffer(&in);
    OggVorbisEnc_EndOfStream();
    auto packets = packets_of(drain(8192));
    const ivorbis_test::Decoded d = ivorbis_test::decode(packets);
    double energy[2] = {};
    for (size_t i = 0; i < d.pcm.size(); i++) energy[i % 2] += double(d.pcm[i]) * d.pcm[i];
    // Only the left input carries a tone, so its energy must land in channel 0 without the swap
    // and in channel 1 with it. The factor of 1000 is 30 dB and leaves room for coding noise; the
    // + 1 keeps the test meaningful when the other channel decodes to pure zeros.
    EXPECT_GT(energy[swap], 1000 * (energy[1 - swap] + 1)) << "swap " << swap;
    OggVorbisEnc_EncoderClose();
  }
}

}  // namespace
