// Parametric stereo: the PS syntax on hand-made bits, the 20-to-34 band
// mapping, and the streams of make-aacps.sh against ffmpeg's decoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aac_run.h"
#include "aac_writer.h"
#include "acodec/aac/sbr/ps.h"
#include "acodec/aac/sbr/sbrdec.h"
#include "pcmbands.h"

using aacw::bit_writer;
using namespace aactest;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

// A PS header: enable_iid with iid_mode, enable_icc with icc_mode, enable_ext.
void header(bit_writer& w, int iid_mode, int icc_mode, int ext) {
  w.put(1, 1);
  w.put(1, 1);
  w.put((uint32_t)iid_mode, 3);
  w.put(1, 1);
  w.put((uint32_t)icc_mode, 3);
  w.put((uint32_t)ext, 1);
}

struct parsed {
  int bits;
  int header_flag;
  uint64_t reader_at;
};

parsed parse(aac::PsState& ps, bit_writer& w) {
  // Ones behind the data: a reader that ran on would read them.
  for (int i = 0; i < 64; i++) w.put(1, 1);
  aac::aac_bitreader br;
  aac::bitreader_init(&br, w.data().data(), (uint32_t)w.data().size());
  parsed p{};
  p.bits = aac::ps_data(&ps, &p.header_flag, &br);
  p.reader_at = aac::bitreader_bits_used(&br);
  return p;
}

TEST(PsSyntax, NothingIsReadBeforeTheFirstHeader) {
  aac::PsState ps;
  aac::ps_init(&ps);
  bit_writer w;
  w.put(0, 1);  // enable_ps_header 0
  parsed p = parse(ps, w);
  EXPECT_EQ(p.bits, 1);
  EXPECT_EQ(p.header_flag, 0);
  EXPECT_EQ(ps.header_seen, 0);
  EXPECT_EQ(ps.data_present, 0);
}

TEST(PsSyntax, HeaderModesSetTheParameterCounts) {
  struct {
    int iid_mode, icc_mode;
    int nr_iid, nr_ipdopd, nr_icc, use34;
  } cases[] = {
      {4, 1, 20, 11, 20, 0},                                            // fine IID in 20 bands
      {1, 2, 20, 11, 34, 1},                                            // ICC in 34 bands makes the frame 34-band
      {5, 3, 34, 17, 10, 1}, {0, 0, 10, 5, 10, 0}, {6, 7, 0, 0, 0, 0},  // reserved modes carry no parameters
  };
  for (const auto& c : cases) {
    aac::PsState ps;
    aac::ps_init(&ps);
    bit_writer w;
    header(w, c.iid_mode, c.icc_mode, 0);
    w.put(0, 1);  // frame_class 0
    w.put(0, 2);  // no envelopes: no IID or ICC data
    parsed p = parse(ps, w);
    EXPECT_EQ(p.header_flag, 1);
    EXPECT_EQ(p.bits, 10 + 3) << c.iid_mode;
    EXPECT_EQ(ps.nr_iid_par, c.nr_iid) << c.iid_mode;
    EXPECT_EQ(ps.nr_ipdopd_par, c.nr_ipdopd) << c.iid_mode;
    EXPECT_EQ(ps.nr_icc_par, c.nr_icc) << c.icc_mode;
    EXPECT_EQ(ps.use34, c.use34) << c.iid_mode << " " << c.icc_mode;
    EXPECT_EQ(ps.num_env, 0);
    EXPECT_EQ(ps.data_present, 1);
  }
}

// Reserved iid_mode 6: no IID value along time, one along frequency.
TEST(PsSyntax, ReservedModeReadsOneValueAlongFrequencyOnly) {
  for (int dt : {0, 1}) {
    aac::PsState ps;
    aac::ps_init(&ps);
    bit_writer w;
    header(w, 6, 0, 0);
    w.put(0, 1);             // frame_class 0
    w.put(1, 2);             // one envelope
    w.put((uint32_t)dt, 1);  // iid_dt
    if (!dt) w.put(1, 1);    // fine frequency book: "1" is 0
    w.put(0, 1);             // icc_dt 0, then 10 ICC values "0" (0)
    for (int i = 0; i < 10; i++) w.put(0, 1);
    parsed p = parse(ps, w);
    EXPECT_EQ(p.bits, 10 + 3 + 1 + (dt ? 0 : 1) + 1 + 10) << dt;
  }
}

// IPD/OPD in the extension: size 15 with an escape of 3 declares 144 bits;
// what follows the phase block and its reserved bit is skipped. A block
// that runs past its size leaves the reader at the declared end, without
// phase.
TEST(PsSyntax, ExtensionEndsWhereItsSizeSays) {
  struct {
    int size_field, escape;
    bool overrun;
  } cases[] = {{15, 3, false}, {1, 0, true}};
  for (const auto& c : cases) {
    aac::PsState ps;
    aac::ps_init(&ps);
    bit_writer w;
    header(w, 1, 1, 1);
    w.put(0, 1);                               // frame_class 0
    w.put(1, 2);                               // one envelope
    w.put(0, 1);                               // iid_dt
    for (int i = 0; i < 20; i++) w.put(0, 1);  // IID "0" = 0
    w.put(0, 1);                               // icc_dt
    for (int i = 0; i < 20; i++) w.put(0, 1);  // ICC "0" = 0
    w.put((uint32_t)c.size_field, 4);
    if (c.size_field == 15) w.put((uint32_t)c.escape, 8);
    size_t ext_start = w.bit_count();
    int size = c.size_field + c.escape;
    w.put(0, 2);  // ps_extension_id 0
    w.put(1, 1);  // enable_ipdopd
    w.put(0, 1);  // ipd_dt, 11 IPD values "1" (0)
    for (int i = 0; i < 11; i++) w.put(1, 1);
    w.put(0, 1);  // opd_dt, 11 OPD values "1" (0)
    for (int i = 0; i < 11; i++) w.put(1, 1);
    w.put(0, 1);  // reserved
    while (w.bit_count() < ext_start + 8 * (size_t)size) w.put(1, 1);
    parsed p = parse(ps, w);
    EXPECT_EQ(p.reader_at, ext_start + 8 * (uint64_t)size) << c.size_field;
    EXPECT_EQ((uint64_t)p.bits, p.reader_at);
    EXPECT_EQ(ps.enable_ipdopd, c.overrun ? 0 : 1) << c.size_field;
  }
}

TEST(PsMapping, TwentyBandsOntoThirtyFour) {
  std::vector<int> index(34, 99);
  for (int i = 0; i < 20; i++) index[(size_t)i] = i;
  aac::ps_map_20_to_34(index.data(), 34);
  // Each target one 20-band index or the mean of two, from the unmapped
  // values.
  EXPECT_EQ(index, (std::vector<int>{0,  0,  1,  2,  2,  3,  4,  4,  5,  5,  6,  7,  8,  8,  9,  9,  10,
                                     11, 12, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 18, 19, 19}));
  // The mean shifts arithmetically: -3 and -2 give -3.
  std::vector<int> negative(34, 0);
  negative[0] = -3;
  negative[1] = -2;
  aac::ps_map_20_to_34(negative.data(), 34);
  EXPECT_EQ(negative[0], -3);
  EXPECT_EQ(negative[1], -3);
  EXPECT_EQ(negative[2], -2);
  // Phase parameters: only the first 17 targets.
  std::vector<int> phase(34, 7);
  for (int i = 0; i < 11; i++) phase[(size_t)i] = i % 8;
  aac::ps_map_20_to_34(phase.data(), 17);
  EXPECT_EQ(phase[16], 10 % 8);
  EXPECT_EQ(phase[17], 7);
}

// PS is built for 32 slots: a 960-sample frame puts the mono result out on
// both channels.
TEST(PsFrame, ShortFramesGiveTwoEqualChannels) {
  std::unique_ptr<aac::SbrPool, void (*)(aac::SbrPool*)> pool(aac::sbr_pool_create(), aac::sbr_pool_destroy);
  aac::SbrDecoder* sbr = aac::initSbrDec(pool.get(), 960, 0, 44100, 0, 0);
  aac::PsState ps;
  aac::ps_init(&ps);
  sbr->ps = &ps;
  std::vector<int32_t> left(2048), right(2048, 12345);
  for (size_t i = 0; i < 960; i++) left[i] = (int32_t)((i * 7919) % 20000 - 10000) << 14;
  ASSERT_EQ(aac::sbr_decode_frame_ps(sbr, left.data(), right.data(), 0, 0), 0);
  for (size_t i = 0; i < 1920; i++) ASSERT_EQ(right[i], left[i]) << i;
  sbr->ps = nullptr;
}

struct ps_case {
  const char* name;
  int rate;
};

void PrintTo(const ps_case& c, std::ostream* out) { *out << c.name; }

class PsStream : public ::testing::TestWithParam<ps_case> {};

// Streams of make-aacps.sh: against ffmpeg's decoding at 30 dB or better in
// both channels, every third-octave band above the crossover within 1 dB,
// and the two channels really apart.
TEST_P(PsStream, MatchesIndependentDecoder) {
  const ps_case& c = GetParam();
  auto file = read_file(data(std::string(c.name) + ".aac"));
  ASSERT_FALSE(file.empty());
  decoder d;
  decode_result r = decode_adts(file, d);
  ASSERT_EQ(r.init, 0);
  EXPECT_EQ(r.rate, (uint32_t)c.rate);
  EXPECT_EQ(r.channels, 2);
  auto frames = split_adts(file);
  ASSERT_EQ(r.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); i++) ASSERT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
  auto* sbr = static_cast<aac::SbrDecoder*>(d.lore->sbr_element[0]);
  ASSERT_NE(sbr, nullptr);
  ASSERT_NE(sbr->ps, nullptr);
  EXPECT_EQ(sbr->ps_in_use, 1);
  EXPECT_EQ(d.lore->element_ps_active[0], 1);
  auto want = read_pcm(data(std::string(c.name) + ".pcm"));
  ASSERT_EQ(r.pcm.size(), want.size());
  double crossover = sbr->kx * (double)c.rate / 128;
  std::vector<int16_t> got[2];
  for (int ch = 0; ch < 2; ch++) {
    got[ch] = channel_of(r.pcm, ch);
    expect_near_reference(got[ch], channel_of(want, ch), c.rate, crossover, 30.0,
                          std::string(c.name) + " channel " + std::to_string(ch));
  }
  int worst = 0;
  EXPECT_LT(snr(got[0], got[1], &worst), 10.0) << "left and right nearly equal";
}

// Decoders in one process keep their SBR and PS state apart: streams decoded
// frame by frame in turn give what each gives decoded alone.
TEST(PsStreams, InterleavedDecodersGiveTheirOwnOutput) {
  const char* names[] = {"ps20", "ps34", "sbr-coupled", "psipd"};
  struct stream {
    std::vector<uint8_t> file;
    std::unique_ptr<decoder> d;
    size_t at = 0;
    std::vector<int16_t> pcm;
    bool done = false;
  };
  std::vector<stream> streams;
  for (const char* name : names) {
    stream s;
    s.file = read_file(data(std::string(name) + ".aac"));
    ASSERT_FALSE(s.file.empty()) << name;
    s.d = std::make_unique<decoder>();
    uint32_t rate = 0;
    uint8_t channels = 0;
    long init = aac::aac_decoder_init(s.d->lore, s.file.data(), (uint32_t)s.file.size(), &rate, &channels, 0);
    ASSERT_EQ(init, 0) << name;
    streams.push_back(std::move(s));
  }
  for (bool any = true; any;) {
    any = false;
    for (stream& s : streams) {
      if (s.done) continue;
      if (s.at >= s.file.size()) {
        s.done = true;
        continue;
      }
      aac::aac_frame_info info{};
      const int16_t* out =
          aac::aac_frame_decode(s.d->lore, &info, s.file.data() + s.at, (uint32_t)(s.file.size() - s.at));
      if (out) s.pcm.insert(s.pcm.end(), out, out + info.sample_count);
      if (info.bytesconsumed == 0) s.done = true;
      s.at += info.bytesconsumed;
      any = true;
    }
  }
  for (size_t i = 0; i < streams.size(); i++) {
    decoder alone;
    decode_result r = decode_adts(streams[i].file, alone);
    ASSERT_FALSE(r.pcm.empty()) << names[i];
    EXPECT_TRUE(r.pcm == streams[i].pcm) << names[i] << ": interleaved decoding differs";
  }
}

// The same on two threads at once: no working array is shared either.
TEST(PsStreams, DecodersOnTwoThreadsGiveTheirOwnOutput) {
  const char* names[] = {"ps20", "ps34"};
  std::vector<int16_t> alone[2], together[2];
  std::vector<uint8_t> files[2];
  for (int i = 0; i < 2; i++) {
    files[i] = read_file(data(std::string(names[i]) + ".aac"));
    ASSERT_FALSE(files[i].empty()) << names[i];
    decoder d;
    alone[i] = decode_adts(files[i], d).pcm;
    ASSERT_FALSE(alone[i].empty()) << names[i];
  }
  for (int round = 0; round < 4; round++) {
    std::thread threads[2];
    for (int i = 0; i < 2; i++)
      threads[i] = std::thread([&, i] {
        decoder d;
        together[i] = decode_adts(files[i], d).pcm;
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(together[i] == alone[i]) << names[i] << " round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, PsStream,
                         ::testing::Values(ps_case{"ps20", 44100}, ps_case{"ps10", 44100}, ps_case{"psipd", 44100},
                                           ps_case{"ps34", 44100}, ps_case{"ps34map", 44100}, ps_case{"ps24", 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
