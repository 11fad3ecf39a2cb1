// The VRB_ library driven as the filter drives it: its time conversions
// and output format; then, on the fixtures, packets and raw Ogg pages cut
// anywhere give the same PCM, the announced format and 100 ms aggregates, what end
// of stream hands out, times, a flush, large and cut headers, and damaged
// pages.
#include <gtest/gtest.h>

#include "acodec/vorbis/ivorbis.h"
#include "tests/acodec/vorbis/hastrel_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace hastrel_test;
using namespace vorbis;

struct Fixture {
  const char* name;
  unsigned channels;
  DWORD rate;
};
const Fixture kFixtures[] = {{"q-1", 2, 44100},        {"q0", 2, 44100},        {"q4", 2, 44100},
                             {"q10", 2, 44100},        {"mono22", 1, 22050},    {"r48", 2, 48000},
                             {"comment20k", 1, 44100}, {"comments40", 1, 44100}};

bytes_t ogg(const std::string& name) { return kit_test::read_bytes(data("vorbis/" + name + ".ogg")); }
std::vector<int16_t> reference(const std::string& name) { return read_flac(data("vorbis/" + name + ".ref.flac")); }

class Vrb : public kit_test::HostTest {
 protected:
  void TearDown() override {
    VRB_DecoderClose(&dec);
    kit_test::HostTest::TearDown();
  }
};

TEST_F(Vrb, TimeConversionsRound) {
  const struct {
    int64_t rate, ms, granule;
  } toGranule[] = {{44100, 0, 0},  {44100, 1000, 44100}, {44100, 1, 44},  {22050, 1, 22}, {22500, 1, 22},
                   {22501, 1, 23}, {44100, 3, 132},      {48000, 7, 336}, {1, 501, 1},    {1, 500, 0}};
  for (const auto& c : toGranule) EXPECT_EQ(ms_to_granule(c.rate, c.ms), c.granule) << c.rate << " " << c.ms;
  const struct {
    int64_t rate, samples, ms;
  } toMs[] = {{44100, 44100, 1000}, {44100, 44, 1}, {44100, 66, 1}, {44100, 67, 2}, {48000, 24, 0},
              {48000, 25, 1},       {3, 1, 333},    {3, 2, 667},    {0, 100, -1}};
  for (const auto& c : toMs) EXPECT_EQ(granule_to_ms(c.rate, c.samples), c.ms) << c.rate << " " << c.samples;
}

TEST_F(Vrb, OutputFormatFollowsTheStoredBlock) {
  VRB_DecoderInit(&dec, 0);
  WAVEFORMATEX out{};
  EXPECT_EQ(VRB_GetOutput(dec, &out, sizeof out), E_FAIL);
  EXPECT_TRUE(debug.contains("vorbisdeclib: VRB_GetOutput input not initialized"));

  BYTE block[24] = {1, 0, 0, 0};  // private: 1 channel, 22050 Hz
  const uint32_t rate = 22050;
  memcpy(block + 4, &rate, 4);
  ASSERT_EQ(VRB_SetInput(dec, VRB_INPUT_PRIVATE, block, sizeof block), 0);
  ASSERT_EQ(VRB_GetOutput(dec, &out, sizeof out), 0);
  EXPECT_EQ(out.wFormatTag, 1);
  EXPECT_EQ(out.nChannels, 1);
  EXPECT_EQ(out.nSamplesPerSec, 22050u);
  EXPECT_EQ(out.nBlockAlign, 2);
  EXPECT_EQ(out.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(out.wBitsPerSample, 16);
  EXPECT_EQ(out.cbSize, 0);

  // A block over 512 bytes is kept in part; over 8 channels read as 2.
  bytes_t large(600);
  WAVEFORMATEX wfx = wave_format(9, 32000);
  wfx.cbSize = 600 - 18;
  memcpy(large.data(), &wfx, sizeof wfx);
  ASSERT_EQ(VRB_SetInput(dec, VRB_INPUT_WAVEFORMATEX, large.data(), 600), 0);
  EXPECT_TRUE(debug.contains("vorbisdeclib: VRB_SetInput setup_size 600 > "));
  ASSERT_EQ(VRB_GetOutput(dec, &out, sizeof out), 0);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 32000u);
  EXPECT_EQ(out.nAvgBytesPerSec, 128000u);

  EXPECT_EQ(VRB_SetInput(dec, VRB_INPUT_WAVEFORMATEX, large.data(), 12), E_INVALIDARG);
  EXPECT_EQ(VRB_SetInput(dec, VRB_INPUT_PRIVATE, large.data(), 4), E_INVALIDARG);
}

// Every fixture as packets, against oggdec; the filter's floor is 75 dB and
// 8 LSB over the common length after lag alignment.
TEST_F(Vrb, PacketsMatchOggdec) {
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const bytes_t pcm = decode(packet_inputs(ogg_packets(ogg(f.name))), wave_format(f.channels, f.rate));
    const std::vector<int16_t> ref = reference(f.name);
    const Comparison c = compare(samples(pcm), ref, f.channels, 0);
    printf("%-11s packets: %.1f dB, peak %d LSB, lag %ld, %zu frames (oggdec %zu)\n", f.name, c.snr, c.peak, c.lag,
           pcm.size() / (2 * f.channels), ref.size() / f.channels);
    EXPECT_GE(c.snr, kSnrFloor);
    EXPECT_LE(c.peak, kPeakFloor);
    EXPECT_EQ(c.lag, 0);
    // The total length is oggdec's within one long block.
    EXPECT_NEAR(static_cast<double>(pcm.size() / (2 * f.channels)), static_cast<double>(ref.size() / f.channels), 2048);
  }
}

// Raw pages cut into pieces of any size give the PCM of the packets, cut
// where the last page's granule position ends the stream (as oggdec).
TEST_F(Vrb, PagesInAnyPiecesMatchPackets) {
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const bytes_t file = ogg(f.name);
    const WAVEFORMATEX wfx = wave_format(f.channels, f.rate);
    const bytes_t packets = decode(packet_inputs(ogg_packets(file)), wfx);
    const std::vector<int16_t> ref = reference(f.name);
    for (size_t piece : {size_t{2048}, size_t{333}, size_t{65536}, file.size()}) {
      SCOPED_TRACE(piece);
      const bytes_t pages = decode(pieces(file, piece), wfx);
      EXPECT_TRUE(VRB_RawOgg(dec));
      ASSERT_LE(pages.size(), packets.size());
      EXPECT_TRUE(std::equal(pages.begin(), pages.end(), packets.begin()));
      EXPECT_EQ(pages.size() / (2 * f.channels), ref.size() / f.channels);
    }
  }
}

// Stereo 44100 Hz: the format announced, a threshold of 17640 bytes
// (100 ms) that every buffer but the last reaches; the last one comes at
// end of stream. Kind 2 times: each buffer starts where the one before ended.
TEST_F(Vrb, FormatAndHundredMillisecondBuffers) {
  decode(packet_inputs(ogg_packets(ogg("q4"))), wave_format(2, 44100));
  EXPECT_EQ(VRB_AggregateThreshold(dec), 17640u);
  const auto& outputs = Drain::outputs();
  const auto& descs = Drain::descs();
  ASSERT_GT(outputs.size(), 5u);
  WAVEFORMATEX announced{};
  ASSERT_EQ(VRB_GetOutput(dec, &announced, sizeof announced), 0);
  EXPECT_EQ(announced.nChannels, 2);
  EXPECT_EQ(announced.nSamplesPerSec, 44100u);
  int64_t time = 0;
  for (size_t n = 0; n < outputs.size(); n++) {
    if (n + 1 < outputs.size()) {
      EXPECT_GE(outputs[n].size(), 17640u) << n;
    }
    EXPECT_LT(outputs[n].size(), 17640u + 8192u) << n;
    EXPECT_TRUE(descs[n].flags & CODEC_BUF_TIME_VALID);
    EXPECT_EQ(descs[n].time, time) << n;
    time += static_cast<int64_t>(250 * outputs[n].size() / 44100);
  }
  EXPECT_LT(outputs.back().size(), 17640u);  // the end of the stream, under 100 ms
}

// Mono 22050 Hz: room per channel is the buffer size over 2; one channel
// announced and a threshold of 4410 bytes.
TEST_F(Vrb, MonoFormatAndThreshold) {
  decode(packet_inputs(ogg_packets(ogg("mono22"))), wave_format(1, 22050));
  EXPECT_EQ(VRB_AggregateThreshold(dec), 4410u);
  WAVEFORMATEX announced{};
  ASSERT_EQ(VRB_GetOutput(dec, &announced, sizeof announced), 0);
  EXPECT_EQ(announced.nChannels, 1);
  for (size_t n = 0; n + 1 < Drain::outputs().size(); n++) EXPECT_GE(Drain::outputs()[n].size(), 4410u);
}

// Samples per channel each audio packet yields, from the decoder itself.
std::vector<int64_t> packet_samples(const std::vector<Packet>& packets) {
  static ivorbis::ivorbis_info vi;
  static ivorbis::ivorbis_comment vc;
  static ivorbis::ivorbis_dsp_state vd;
  static ivorbis::ivorbis_block vb;
  std::vector<int64_t> out;
  for (size_t n = 0; n < packets.size(); n++) {
    bytes_t copy = packets[n].bytes;
    ivorbis::ivorbis_packet op{copy.data(), static_cast<long>(copy.size()), n == 0, 0, -1, static_cast<int64_t>(n)};
    if (n < 3) {
      if (ivorbis::ivorbis_synthesis_headerin(&vi, &vc, &op) != 0) return {};
      if (n == 2 && (ivorbis::_vds_shared_init(&vd, &vi) != 0 || ivorbis::ivorbis_block_init(&vb, &vd) != 0)) return {};
      out.push_back(0);
      continue;
    }
    int64_t count = 0;
    if (ivorbis::ivorbis_synthesis(&vb, &op) == 0 && ivorbis::ivorbis_blockin(&vd, &vb) == 0) {
      count = ivorbis::ivorbis_pcm_available(&vd);
      ivorbis::ivorbis_pcm_read(&vd, static_cast<int>(count));
    }
    out.push_back(count);
  }
  ivorbis::ivorbis_block_clear(&vb);
  ivorbis::ivorbis_dsp_clear(&vd);
  ivorbis::ivorbis_comment_clear(&vc);
  ivorbis::ivorbis_info_clear(&vi);
  return out;
}

// Kind 1 (the private block): each packet's time becomes its granule
// position; a buffer's time is that position less what was written, so
// with each packet stamped where its PCM ends, each buffer is stamped
// where its PCM starts.
TEST_F(Vrb, PrivateBlockTimesFromGranulePositions) {
  const std::vector<Packet> packets = ogg_packets(ogg("q4"));
  const std::vector<int64_t> counts = packet_samples(packets);
  ASSERT_EQ(counts.size(), packets.size());
  Drain::clear();
  VRB_DecoderInit(&dec, 0);
  BYTE block[24] = {2};
  const uint32_t rate = 44100;
  memcpy(block + 4, &rate, 4);
  VRB_SetInput(dec, VRB_INPUT_PRIVATE, block, sizeof block);
  int64_t end = 0;
  for (size_t n = 0; n < packets.size(); n++) {
    end += counts[n];
    bytes_t copy = packets[n].bytes;
    CodecBufferDesc2 in{};
    in.data = copy.data();
    in.length = in.size = static_cast<uint32_t>(copy.size());
    in.time = end * 1000 / 44100;
    in.flags = CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT;
    VRB_ConsumeInputBuffer(dec, &in, Drain::run, nullptr);
  }
  const auto& descs = Drain::descs();
  ASSERT_GT(descs.size(), 5u);
  int64_t start = 0;
  for (size_t n = 0; n < descs.size(); n++) {
    EXPECT_EQ(descs[n].flags, static_cast<uint32_t>(CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT)) << n;
    EXPECT_NEAR(static_cast<double>(descs[n].time), static_cast<double>(start * 1000 / 44100), 1) << n;
    start += descs[n].length / 4;
  }
}

// End of stream hands out the aggregate under the threshold and the pages
// held back: a whole file in one input keeps its last page (nothing
// follows it) until then.
TEST_F(Vrb, EndOfStreamDeliversWhatIsHeld) {
  const bytes_t file = ogg("q4");
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  const bytes_t whole = decode({file}, wfx);
  Drain::clear();
  VRB_DecoderInit(&dec, 0);
  VRB_SetInput(dec, VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  bytes_t copy = file;
  CodecBufferDesc2 in{};
  in.data = copy.data();
  in.length = in.size = static_cast<uint32_t>(copy.size());
  VRB_ConsumeInputBuffer(dec, &in, Drain::run, nullptr);
  const size_t before = Drain::joined().size();
  EXPECT_LT(before + 17640, whole.size());  // the last page and the aggregate wait
  VRB_EndOfStream(dec);
  Drain::run();
  EXPECT_EQ(Drain::joined(), whole);
}

// One input; with a time in ms where `ms` is given.
void consume(const bytes_t& bytes, const int64_t* ms = nullptr) {
  bytes_t copy = bytes;  // the library must not keep a pointer into an input
  CodecBufferDesc2 in{};
  in.data = copy.data();
  in.length = in.size = static_cast<uint32_t>(copy.size());
  if (ms) {
    in.time = *ms;
    in.flags = CODEC_BUF_TIME_VALID;
  }
  VRB_ConsumeInputBuffer(dec, &in, Drain::run, nullptr);
}

// A flush before the first PCM loses none of it. A flush later drops what
// was aggregated; the decoder's overlap stays, so the PCM after it is the
// end of an unbroken decode.
TEST_F(Vrb, FlushDropsTheAggregate) {
  const std::vector<Packet> packets = ogg_packets(ogg("q4"));
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  const bytes_t all = decode(packet_inputs(packets), wfx);
  for (size_t at : {size_t{3}, size_t{20}}) {
    SCOPED_TRACE(at);
    Drain::clear();
    VRB_DecoderInit(&dec, 0);
    VRB_SetInput(dec, VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    for (size_t n = 0; n < at; n++) consume(packets[n].bytes);
    const size_t before = Drain::joined().size();
    VRB_BeginFlush(dec);
    consume(packets[at].bytes);  // dropped while flushing
    VRB_EndFlush(dec);
    Drain::clear();
    for (size_t n = at; n < packets.size(); n++) consume(packets[n].bytes);
    VRB_EndOfStream(dec);
    Drain::run();
    const bytes_t after = Drain::joined();
    ASSERT_FALSE(after.empty());
    ASSERT_LE(after.size(), all.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), all.end() - static_cast<long>(after.size())));
    if (at == 3) {
      EXPECT_EQ(after.size(), all.size());
    } else {
      EXPECT_LT(before + after.size(), all.size());  // the aggregate at the flush is gone
    }
  }
}

// Kind 2 after a flush (a seek: stream time starts again): the first
// timed input starts the running time, whatever its time (a frame just
// before the seek point is stamped a little below 0); it does not run on
// from the stream before the flush.
TEST_F(Vrb, RunningTimeStartsAgainAfterAFlush) {
  const std::vector<Packet> packets = ogg_packets(ogg("q4"));
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  for (int64_t first : {int64_t{-1}, int64_t{0}, int64_t{250}}) {
    SCOPED_TRACE(first);
    Drain::clear();
    VRB_DecoderInit(&dec, 0);
    VRB_SetInput(dec, VRB_INPUT_WAVEFORMATEX, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    const int64_t zero = 0;
    for (size_t n = 0; n < 60; n++) consume(packets[n].bytes, n == 3 ? &zero : nullptr);
    ASSERT_FALSE(Drain::descs().empty());
    ASSERT_GT(Drain::descs().back().time, 100);  // the first stream ran on
    VRB_BeginFlush(dec);
    VRB_EndFlush(dec);
    Drain::clear();
    for (size_t n = 60; n < packets.size(); n++) consume(packets[n].bytes, n == 60 ? &first : nullptr);
    VRB_EndOfStream(dec);
    Drain::run();
    const auto& descs = Drain::descs();
    ASSERT_GT(descs.size(), 2u);
    int64_t time = first;
    for (size_t n = 0; n < descs.size(); n++) {
      EXPECT_EQ(descs[n].time, time) << n;
      time += static_cast<int64_t>(250 * descs[n].length / 44100);
    }
  }
}

// Header packets of 8192 bytes and more are read; a comment header spread
// over pages beyond 16384 bytes is skipped unstored and counts as read; the
// stream plays as the file does.
TEST_F(Vrb, LargeCommentHeaders) {
  const bytes_t file = ogg("comment20k");
  const std::vector<Packet> packets = ogg_packets(file);
  ASSERT_GE(packets.at(1).bytes.size(), 20480u);
  const WAVEFORMATEX wfx = wave_format(1, 44100);
  const bytes_t direct = decode(packet_inputs(packets), wfx);
  const Comparison c = compare(samples(direct), reference("comment20k"), 1, 48);
  EXPECT_GE(c.snr, kSnrFloor);

  // The same packets in pages of 16 lacing values (4080 bytes): the
  // comment header spans six.
  const bytes_t paged = write_pages(packets, 16);
  EXPECT_EQ(packet_inputs(ogg_packets(paged)), packet_inputs(packets));
  const bytes_t pages = decode(pieces(paged, 2048), wfx);
  EXPECT_TRUE(debug.contains("vorbisdeclib: header packet of more than 16384 bytes (type 3) skipped"));
  ASSERT_GT(pages.size(), 10000u);
  EXPECT_TRUE(std::equal(pages.begin(), pages.end(), direct.begin()));
  // And the file's own single header page of 24 KB, whole.
  const bytes_t ownPages = decode(pieces(file, 2048), wfx);
  ASSERT_GT(ownPages.size(), 10000u);
  EXPECT_TRUE(std::equal(ownPages.begin(), ownPages.end(), direct.begin()));
}

// Other packets spread over pages are gathered whole however large: an
// audio packet padded to 300 KB (zeros after its last field) decodes as it
// does alone. One past 16 MB is refused with a sentence and dropped: the
// packets after it play as if it were not there.
TEST_F(Vrb, PacketsOverPagesAreWholeUpToSixteenMegabytes) {
  std::vector<Packet> packets = ogg_packets(ogg("q4"));
  ASSERT_GT(packets.size(), 40u);
  packets[10].bytes.resize(300 * 1024);
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  const bytes_t direct = decode(packet_inputs(packets), wfx);
  std::vector<Packet> withHuge = packets;
  withHuge.insert(withHuge.begin() + 20, Packet{bytes_t((16u << 20) + 1), -1});
  const bytes_t pages = decode(pieces(write_pages(withHuge, 255), 65536), wfx);
  ASSERT_GT(pages.size(), direct.size() / 2);
  ASSERT_LE(pages.size(), direct.size());
  EXPECT_TRUE(std::equal(pages.begin(), pages.end(), direct.begin()));
  EXPECT_TRUE(debug.contains("a Vorbis packet spread over Ogg pages passes 16 MB: it is taken as damaged and dropped"));
}

// Cut, truncated and bit-flipped pages: decoding goes on or ends, never
// out of bounds (the sanitizer build checks), and the intact pages before
// the damage decode as they should.
TEST_F(Vrb, DamagedPagesAreSafe) {
  const bytes_t file = ogg("q4");
  const WAVEFORMATEX wfx = wave_format(2, 44100);
  const bytes_t whole = decode(pieces(file, 2048), wfx);
  for (size_t cut = 100; cut < file.size(); cut += 4999) {
    const bytes_t part(file.begin(), file.begin() + static_cast<long>(cut));
    const bytes_t pcm = decode(pieces(part, 2048), wfx);
    // The complete pages decode as in the whole file; the cut one is lost.
    ASSERT_LE(pcm.size(), whole.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole.begin()));
  }
  // Bits flipped in the second half leave the first quarter's PCM alone.
  uint32_t seed = 1;
  for (int round = 0; round < 40; round++) {
    bytes_t damaged = file;
    for (int k = 0; k < 8; k++) {
      seed = seed * 1103515245 + 12345;
      damaged[file.size() / 2 + (seed >> 8) % (file.size() / 2)] ^= static_cast<BYTE>(1 << (seed >> 28 & 7));
    }
    for (const bytes_t& pcm : {decode(pieces(damaged, 2048 + static_cast<size_t>(round)), wfx),
                               decode(packet_inputs(ogg_packets(damaged)), wfx)}) {
      ASSERT_GT(pcm.size(), whole.size() / 4);
      EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(whole.size() / 4), whole.begin()));
    }
  }
  // Page headers claiming the most: 255 segments of 255 bytes, at the end.
  bytes_t huge(file.begin(), file.begin() + 8000);
  const BYTE header[27] = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 255};
  huge.insert(huge.end(), header, header + 27);
  huge.insert(huge.end(), 255, 255);
  huge.insert(huge.end(), 300, 0x55);
  decode(pieces(huge, 2048), wfx);
  decode({huge}, wfx);
}

}  // namespace
