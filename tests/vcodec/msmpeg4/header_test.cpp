// MS-MPEG4 v1, v2, v3 and WMV7 in this process: the picture header words of
// every data image the engine was loaded with against an independent parse
// of the same headers; slice structure, selectors, the firmware's result
// bytes, references and the mended faults.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "platform/mempool/mempool.h"
#include "testhost.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vcodec/vcodec.h"

using namespace msm_test;

namespace {

// The header fields as this test reads them, kept from picture to picture
// as the format does (a field a picture does not carry keeps its value).
struct fields_t {
  uint32_t f[18] = {};  // 1..17 as numbered by the format; 15 is 16-bit
  uint32_t headerBits = 0;
  bool badStart = false;
};

// Reads one picture header of `version` from `s` into `h`.
void parse(int version, const bytes_t& s, fields_t& h) {
  bits_t b(s);
  auto sel = [&](int first) {
    h.f[first] = b.get(1);
    if (h.f[first]) h.f[first + 1] = b.get(1);
  };
  h.badStart = false;
  if (version == 1) {
    if (b.get(32) != 0x100) {
      h.badStart = true;
      return;
    }
    b.get(5);
  }
  h.f[1] = b.get(2);
  h.f[2] = b.get(5);
  auto absent = [&] { h.f[17] = version == 4 && h.f[15] > 50 ? b.get(1) : 0; };
  if (h.f[1] == 0) {
    h.f[3] = b.get(5);
    if (version == 4) {
      h.f[14] = b.get(5);
      h.f[15] = b.get(11);
      h.f[16] = b.get(1);
      absent();
    }
    if (version >= 3) {
      if (!h.f[17]) {
        sel(4);
        sel(6);
      }
      h.f[8] = b.get(1);
    }
  } else {
    if (version >= 2) h.f[9] = b.get(1);
    absent();
    if (version >= 3) {
      if (!h.f[17]) sel(10);
      h.f[12] = b.get(1);
      h.f[13] = b.get(1);
    }
  }
  h.headerBits = (uint32_t)b.at;
}

struct field_t {
  uint32_t offset;
  int bytes;
  uint32_t value;
  const char* name;
};

// The words the data image must hold for a picture.
std::vector<field_t> expected(int version, const fields_t& h, uint32_t counter, uint32_t mbw, uint32_t mbh,
                              uint32_t altBit) {
  uint32_t pad = h.headerBits % 8;  // the partial byte's bits already read
  uint32_t slices = version == 1 ? 0 : std::max(1, (int)h.f[3] - 22);
  uint32_t sliceHeight = version == 1 ? h.f[3] : mbh / slices;
  uint32_t mps = mbw * sliceHeight;
  std::vector<field_t> v = {{2, 2, pad, "pad"}};
  auto add = [&](std::initializer_list<field_t> more) { v.insert(v.end(), more); };
  switch (version) {
    case 1:
      add({{8, 4, counter, "counter"},
           {12, 4, mbw, "mb_width"},
           {16, 4, mbh, "mb_height"},
           {20, 4, mps, "mbs/slice"},
           {24, 1, h.f[1], "type"},
           {25, 1, h.f[2], "quantiser"},
           {26, 1, h.f[3], "frame_mode"}});
      break;
    case 2:
      add({{16, 4, counter, "counter"},
           {20, 4, mbw, "mb_width"},
           {24, 4, mbh, "mb_height"},
           {28, 4, mps, "mbs/slice"},
           {32, 1, h.f[1], "type"},
           {33, 1, h.f[2], "quantiser"},
           {34, 1, h.f[3], "frame_mode"},
           {35, 1, h.f[9], "P flag 1"}});
      break;
    case 3:
      add({{20, 4, counter, "counter"},
           {24, 4, mbw, "mb_width"},
           {28, 4, mbh, "mb_height"},
           {32, 4, mps, "mbs/slice"},
           {49, 1, altBit, "alternating bit"}});
      for (uint32_t k = 1; k <= 13; k++) v.push_back({35 + k, 1, h.f[k], "field 1..13"});
      break;
    default:
      add({{8, 4, counter, "counter"},
           {12, 4, mbw, "mb_width"},
           {16, 4, mbh, "mb_height"},
           {20, 4, mps, "mbs/slice"},
           {33, 1, h.f[17], "selectors absent"},
           {38, 1, altBit, "alternating bit"}});
      for (uint32_t k = 1; k <= 9; k++) v.push_back({23 + k, 1, h.f[k], "field 1..9"});
      for (uint32_t k = 10; k <= 13; k++) v.push_back({24 + k, 1, h.f[k], "field 10..13"});
      break;
  }
  return v;
}

const uint32_t kTypes[5] = {0, VCODEC_MSMPEG4V1, VCODEC_MSMPEG4V2, VCODEC_MSMPEG4V3, VCODEC_WMV7};
const char* const kTags[5] = {"", "fwmsmpeg4v1", "fwmsmpeg4v2", "fwmsmpeg4v3", "fwwmv7"};

// Reference Y of the data image (0 without a reference).
uint32_t refY(int version, const bytes_t& d) {
  static const uint32_t at[5] = {0, 28, 36, 52, 40};
  return le(d, at[version], 4);
}

// Plays the samples and checks every image against the independent parse;
// returns the result for further checks.
run_result_t playAndCompare(int version, const std::vector<bytes_t>& samples, run_options_t opt = {}) {
  opt.type = kTypes[version];
  run_result_t r = play(opt, samples);
  EXPECT_TRUE(r.opened);
  fields_t h;
  uint32_t counter = 0, altBit = 0;
  size_t image = 0;
  for (size_t i = 0; i < samples.size(); i++) {
    parse(version, samples[i], h);
    if (h.badStart) continue;
    SCOPED_TRACE("picture " + std::to_string(i));
    if (image >= r.images.size()) {
      ADD_FAILURE() << "no data image for the picture";
      break;
    }
    const run_image_t& img = r.images[image++];
    EXPECT_EQ(img.tag, kTags[version]);
    for (const field_t& f : expected(version, h, counter, (opt.width + 15) / 16, (opt.height + 15) / 16, altBit))
      EXPECT_EQ(le(img.data, f.offset, f.bytes), f.value) << f.name << " at " << f.offset;
    EXPECT_EQ(refY(version, img.data) != 0, h.f[1] == 1) << "reference of a P picture only";
    altBit = (h.f[1] == 1 && h.f[16]) ? 1 - altBit : 0;
    h.f[17] = 0;
    counter++;
  }
  EXPECT_EQ(image, r.images.size());
  return r;
}

std::vector<bytes_t> aviSamples(const std::string& name) {
  std::vector<bytes_t> out;
  for (auto& c : avi_frames(read_file(data_path(name)))) out.push_back(c.bytes);
  return out;
}

// A synthetic sample: header bits, then payload bytes.
bytes_t sample(std::initializer_list<std::pair<uint32_t, int>> header, size_t payload = 200, uint8_t seed = 1) {
  bitwriter_t w;
  for (auto& [v, n] : header) w.put(v, n);
  bytes_t body;
  for (size_t i = 0; i < payload; i++) body.push_back((uint8_t)(seed * 37 + i * 11));
  w.bytes(body);
  return w.out;
}

// MS-MPEG4 v1: start code, 5 skipped bits, type, quantiser, frame_mode for I.
bytes_t v1(uint32_t type, uint32_t quant, uint32_t frameMode, size_t payload = 200, uint32_t code = 0x100) {
  if (type == 0) return sample({{code, 32}, {3, 5}, {type, 2}, {quant, 5}, {frameMode, 5}}, payload);
  return sample({{code, 32}, {3, 5}, {type, 2}, {quant, 5}}, payload);
}

class Msmpeg4 : public kit_test::HostTest {};

TEST_F(Msmpeg4, EncodedStreamsHeadersReachTheDataImage) {
  for (int version : {2, 3, 4}) {
    const char* file = version == 2 ? "msmpeg4v2.avi" : version == 3 ? "msmpeg4v3.avi" : "wmv7.avi";
    SCOPED_TRACE(file);
    std::vector<bytes_t> samples = aviSamples(file);
    ASSERT_EQ(samples.size(), 25u);
    run_result_t r = playAndCompare(version, samples);
    ASSERT_EQ(r.shown.size(), 25u);
    for (uint32_t i = 0; i < 25; i++) {
      EXPECT_EQ(r.shown[i].number, i);
      bool intra = i % 12 == 0;
      EXPECT_EQ(r.shown[i].flags & 0xF0, intra ? 0x90u : 0x20u) << i;
      EXPECT_EQ(r.shown[i].flags & VS_NOT_RENDERED, 0u) << i;
    }
    EXPECT_TRUE(kit_test::asserts().empty());
  }
}

TEST_F(Msmpeg4, TableAddressesPointAtTheCopiedTables) {
  // v3 at data-image offset 60, WMV7 at 48: the fourteen tables one after
  // another in engine memory, each beginning with its first rows.
  static const uint32_t sizes[14] = {63, 127, 119, 119, 119, 119, 132, 185, 103, 148, 168, 103, 1099, 1099};
  for (int version : {3, 4}) {
    uint32_t base = version == 3 ? 60 : 48;
    std::vector<uint32_t> first;
    run_options_t opt = options(kTypes[version]);
    opt.firmware = [&](const std::string&, const uint8_t* data, uint32_t) {
      if (!first.empty()) return;
      for (uint32_t i : {0u, 1u, 12u, 13u}) {
        uint32_t pa = (uint32_t)(data[base + 4 * i] | data[base + 4 * i + 1] << 8 | data[base + 4 * i + 2] << 16 |
                                 (uint32_t)data[base + 4 * i + 3] << 24);
        const uint32_t* words = static_cast<const uint32_t*>(kit::mempool::phys_to_host(pa, 4));
        first.push_back(words ? words[0] : 0);
      }
    };
    run_result_t r = play(opt, aviSamples(version == 3 ? "msmpeg4v3.avi" : "wmv7.avi"));
    ASSERT_FALSE(r.images.empty());
    uint32_t offset = 0;
    for (int i = 0; i < 14; i++) {
      EXPECT_EQ(le(r.images[0].data, base + 4 * i, 4) - le(r.images[0].data, base, 4), offset) << "table " << i;
      offset += 4 * sizes[i];
    }
    EXPECT_EQ(first, (std::vector<uint32_t>{0x02000003, 0x00050003, 0x00000003, 0x00030009}));
  }
}

TEST_F(Msmpeg4, Version1BadStartCodeDropsOnlyItsSample) {
  std::vector<bytes_t> s = {v1(0, 8, 3), v1(1, 8, 0), v1(1, 8, 0, 200, 0x1B6), v1(0, 9, 9), v1(1, 9, 0)};
  run_result_t r = playAndCompare(1, s);
  EXPECT_TRUE(debug.contains("bad start code 000001B6"));
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{OutOfBounds});
  ASSERT_EQ(r.images.size(), 4u);
  EXPECT_EQ(le(r.images[0].data, 20, 4), 33u);  // slice height 3 of 11 macroblocks
  // The finish step after the bad sample handed the held picture on; the
  // next I picture starts again.
  ASSERT_EQ(r.shown.size(), 4u);
  EXPECT_EQ(r.shown[3].flags & VS_NOT_RENDERED, 0u);
}

TEST_F(Msmpeg4, SliceStructure) {
  struct {
    int version;
    uint32_t frameMode;
    uint32_t mbsPerSlice;
    bool error;
  } cases[] = {
      {3, 24, 44, false}, {3, 22, 99, false}, {3, 0, 99, false}, {3, 31, 11, false},
      {2, 23, 99, false}, {1, 9, 99, false},  {1, 0, 99, true},  {1, 10, 99, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " frame_mode " + std::to_string(c.frameMode));
    kit_test::reset_asserts();
    bytes_t s =
        c.version == 1 ? v1(0, 8, c.frameMode) : sample({{0, 2}, {8, 5}, {c.frameMode, 5}, {0, 1}, {0, 1}, {0, 1}});
    run_result_t r = play(options(kTypes[c.version]), {s});
    ASSERT_TRUE(r.opened);
    static const uint32_t at[5] = {0, 20, 28, 32, 20};
    if (c.error) {
      // Corrected and submitted, but not reconstructed.
      EXPECT_EQ(kit_test::asserts(), std::vector<int>{OutOfBounds});
      ASSERT_EQ(r.shown.size(), 1u);
      EXPECT_NE(r.shown[0].flags & VS_MPE_SKIPPED, 0u);
      EXPECT_TRUE(debug.contains("Bad slice height " + std::to_string(c.frameMode)));
    } else {
      EXPECT_TRUE(kit_test::asserts().empty());
      ASSERT_EQ(r.images.size(), 1u);
      EXPECT_EQ(le(r.images[0].data, at[c.version], 4), c.mbsPerSlice);
    }
  }
}

TEST_F(Msmpeg4, Wmv7SelectorsFollowTheRateThreshold) {
  // I: frame_mode, ext1, ext2, alternation; the selectors-absent flag only
  // above 50; then the selectors unless absent; the I flag.
  std::vector<bytes_t> s = {
      sample({{0, 2}, {8, 5}, {23, 5}, {5, 5}, {50, 11}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}}),
      sample({{1, 2}, {8, 5}, {1, 1}, {0, 1}, {1, 1}, {0, 1}}),  // P: flag 1, selector 0, flags 2 and 3
      sample({{0, 2}, {8, 5}, {23, 5}, {5, 5}, {51, 11}, {0, 1}, {1, 1}, {0, 1}}),
      sample({{1, 2}, {8, 5}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}),                  // P: flag 1, absent, flags 2 and 3
      sample({{1, 2}, {8, 5}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}}),  // P: present, selector 1 1
  };
  run_result_t r = playAndCompare(4, s);
  ASSERT_EQ(r.images.size(), 5u);
  EXPECT_EQ(r.images[0].data[28], 1);  // I selector A, second bit: read at 50
  EXPECT_EQ(r.images[2].data[33], 1);  // selectors absent at 51 ...
  EXPECT_EQ(r.images[2].data[28], 1);  // ... so selector A keeps the earlier picture's bits
  EXPECT_EQ(r.images[3].data[33], 1);
  EXPECT_EQ(r.images[4].data[33], 0);
  EXPECT_EQ(r.images[4].data[35], 1);
}

TEST_F(Msmpeg4, Version3AlternatingBitFromTheFirmwareResults) {
  // The firmware reports after each I picture: values valid, extension
  // values 25 and 300, alternation enabled.
  run_options_t opt;
  opt.firmware = [](const std::string& tag, const uint8_t* data, uint32_t) {
    if (tag != "fwmsmpeg4v3" || data[36] != 0) return;
    uint32_t pa = (uint32_t)(data[12] | data[13] << 8 | data[14] << 16 | (uint32_t)data[15] << 24);
    uint8_t* d = static_cast<uint8_t*>(kit::mempool::phys_to_host(pa, 16));
    if (!d) return;
    const uint8_t report[5] = {1, 25, 300 & 0xFF, 300 >> 8, 1};
    memcpy(d + 4, report, sizeof report);
  };
  auto intra = [] { return sample({{0, 2}, {8, 5}, {23, 5}, {0, 1}, {0, 1}, {0, 1}}); };
  auto inter = [] { return sample({{1, 2}, {8, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}); };
  std::vector<bytes_t> s = {intra(), inter(), inter(), inter(), intra(), inter(), inter()};
  opt.type = VCODEC_MSMPEG4V3;
  run_result_t r = play(opt, s);
  ASSERT_EQ(r.images.size(), 7u);
  std::vector<int> bits;
  for (auto& img : r.images) bits.push_back(img.data[49]);
  EXPECT_EQ(bits, (std::vector<int>{0, 0, 1, 0, 1, 0, 1}));
  for (uint32_t pipeline : {0u, 1u}) {
    opt.pipeline = pipeline;
    r = play(opt, s);
    ASSERT_EQ(r.images.size(), 7u);
    EXPECT_EQ(r.images[2].data[49], 1) << "pipeline " << pipeline;
  }
}

TEST_F(Msmpeg4, PicturesWithoutAReferenceAreDroppedAndStillShown) {
  auto intra = [] { return sample({{0, 2}, {8, 5}, {23, 5}}); };
  auto inter = [] { return sample({{1, 2}, {8, 5}, {1, 1}}); };
  run_result_t r = play(options(VCODEC_MSMPEG4V2), {inter(), inter(), intra(), inter()});
  ASSERT_EQ(r.shown.size(), 4u);
  EXPECT_EQ(r.shown[0].flags & (VS_BAD_REF | VS_DROPPED), VS_BAD_REF | VS_DROPPED);
  EXPECT_EQ(r.shown[1].flags & (VS_BAD_REF | VS_DROPPED), VS_BAD_REF | VS_DROPPED);
  EXPECT_EQ(r.shown[2].flags & VS_NOT_RENDERED, 0u);
  EXPECT_EQ(r.shown[3].flags & VS_NOT_RENDERED, 0u);
  EXPECT_EQ(r.images.size(), 2u);  // dropped pictures never reach the engine
}

TEST_F(Msmpeg4, InputFifoStartsWithThePartialByte) {
  // v2 I: 12 header bits, so the 4 bits left of the second byte go first
  // (pad 4), then 3 payload bytes.
  run_result_t r = play(options(VCODEC_MSMPEG4V2), {sample({{0, 2}, {8, 5}, {23, 5}}, 3)});
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(le(r.images[0].data, 2, 2), 4u);
  EXPECT_EQ(r.images[0].inputBits, 32u);
  // WMV7 I of exactly 32 header bits and nothing after them: the FIFO gets
  // 16 zero bytes.
  r = play(options(VCODEC_WMV7),
           {sample({{0, 2}, {8, 5}, {23, 5}, {5, 5}, {10, 11}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}, 0)});
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(le(r.images[0].data, 2, 2), 0u);
  EXPECT_EQ(r.images[0].inputBits, 128u);
}

TEST_F(Msmpeg4, FlushBetweenSamples) {
  auto intra = [] { return sample({{0, 2}, {8, 5}, {23, 5}}); };
  auto inter = [] { return sample({{1, 2}, {8, 5}, {1, 1}}); };
  for (uint32_t decodeOrder : {0u, 1u}) {
    run_options_t opt = options(VCODEC_MSMPEG4V2);
    opt.flushAfter = 2;
    opt.decodeOrder = decodeOrder;
    run_result_t r = play(opt, {intra(), inter(), inter(), intra(), inter()});
    EXPECT_TRUE(kit_test::asserts().empty());
    ASSERT_GE(r.shown.size(), 3u);
    size_t n = r.shown.size();
    EXPECT_EQ(r.shown[n - 3].flags & (VS_BAD_REF | VS_DROPPED), VS_BAD_REF | VS_DROPPED) << decodeOrder;
    EXPECT_EQ(r.shown[n - 2].flags & VS_NOT_RENDERED, 0u);
    EXPECT_EQ(r.shown[n - 1].flags & VS_NOT_RENDERED, 0u);
    EXPECT_EQ(r.shown[n - 1].number, 4u);
  }
}

TEST_F(Msmpeg4, OpenRefusesWhatItCannotDecode) {
  struct {
    uint32_t width, height, streaming;
    bool opens;
  } cases[] = {{176, 144, 0, true}, {0, 144, 0, false}, {176, 0, 0, false}, {176, 144, 1, false}};
  for (auto& c : cases) {
    for (int version = 1; version <= 4; version++) {
      run_result_t r = play(options(kTypes[version], c.width, c.height, c.streaming), {});
      EXPECT_EQ(r.opened, c.opens) << version << " " << c.width << "x" << c.height << " streaming " << c.streaming;
    }
  }
}

TEST_F(Msmpeg4, PictureLargerThanItsInputFifoIsRefused) {
  // 99 macroblocks give an input FIFO of 38016 bytes.
  auto intra = [](size_t payload) { return sample({{0, 2}, {8, 5}, {23, 5}}, payload); };
  run_result_t r = play(options(VCODEC_MSMPEG4V2), {intra(40000), intra(100), sample({{1, 2}, {8, 5}, {1, 1}})});
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{UnsupportedMedia});
  EXPECT_TRUE(debug.contains("does not fit the video engine's input buffer of 38016 bytes for 176 x 144"));
  ASSERT_EQ(r.shown.size(), 3u);
  EXPECT_NE(r.shown[0].flags & VS_MPE_SKIPPED, 0u);
  EXPECT_EQ(r.shown[1].flags & VS_NOT_RENDERED, 0u);
  EXPECT_EQ(r.shown[2].flags & VS_NOT_RENDERED, 0u);
  ASSERT_EQ(r.images.size(), 2u);
}

}  // namespace

// The msm4log option names zones by these numbers.
TEST(Msmpeg4LogZones, NamesGiveTheirZoneNumbersWhateverTheCase) {
  EXPECT_EQ(msmpeg4_log_zone("vld"), 1);
  EXPECT_EQ(msmpeg4_log_zone("videoobjectplaneheader"), 4);
  EXPECT_EQ(msmpeg4_log_zone("block"), 20);
  EXPECT_EQ(msmpeg4_log_zone("picture"), 0);
  EXPECT_EQ(msmpeg4_log_zone(nullptr), 0);
}
