// The elementary-stream headers: MPEG video sequence headers with and
// without their matrices, cut ones; H.264 sequence parameter sets under the
// two readers' policies (scaling lists, cropping, order-count types, codes
// that run out); MPEG-4 video object layers under the two readers' policies
// (shapes, markers, cut headers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/bitreader.h"
#include "formats/es.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MpegSequenceHeader, TableOfHeaders) {
  using namespace formats;
  // 720x576, aspect 2, 25 Hz, 9800 kbit/s (24500 x 400), marker, vbv 112.
  const Bytes base = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x17, 0xED, 0x23, 0x80};
  auto with = [&](uint8_t flags, size_t extra, uint8_t last = 0) {
    Bytes b = base;
    b[11] = static_cast<uint8_t>((b[11] & ~3) | flags);
    b.resize(b.size() + extra, 0x11);
    if (extra >= 64) b[75] = static_cast<uint8_t>((b[75] & ~1) | last);
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
    EsStatus status;
    uint32_t header_bytes;
  } cases[] = {
      {"no matrices", base, kEsOk, 12},
      {"non-intra matrix", with(1, 64), kEsOk, 76},
      {"intra matrix", with(2, 64, 0), kEsOk, 76},
      {"both matrices", with(2, 128, 1), kEsOk, 140},
      {"intra matrix cut", with(2, 40), kEsTruncated, 12},
      {"second matrix cut", with(2, 100, 1), kEsTruncated, 140},
      {"non-intra matrix cut", with(1, 63), kEsTruncated, 76},
      {"fixed fields cut", Bytes(base.begin(), base.begin() + 11), kEsTruncated, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MpegSequenceHeader h{};
    ASSERT_EQ(mpeg_sequence_header(c.bytes.data(), c.bytes.size(), &h), c.status);
    if (c.bytes.size() < kMpegSequenceBytes) continue;
    EXPECT_EQ(h.header_bytes, c.header_bytes);
    EXPECT_EQ(h.width, 720u);
    EXPECT_EQ(h.height, 576u);
    EXPECT_EQ(h.aspect_code, 2u);
    EXPECT_EQ(h.rate_code, 3u);
    EXPECT_EQ(h.bit_rate, 0x05FB4u);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.vbv_buffer_size, 0x70u);
    EXPECT_FALSE(h.constrained);
  }
  // Reserved codes and a missing marker are read as they stand.
  Bytes odd = base;
  odd[7] = 0xFF;
  odd[10] &= ~0x20;
  MpegSequenceHeader h;
  ASSERT_EQ(mpeg_sequence_header(odd.data(), odd.size(), &h), kEsOk);
  EXPECT_EQ(h.aspect_code, 15u);
  EXPECT_EQ(h.rate_code, 15u);
  EXPECT_FALSE(h.marker);
}

// Bits from a string of '0' and '1', spaces ignored.
Bytes bits(const std::string& s) {
  Bytes b;
  int n = 0;
  for (char c : s) {
    if (c == ' ') continue;
    if (n % 8 == 0) b.push_back(0);
    if (c == '1') b.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    n++;
  }
  return b;
}

TEST(H264Sps, PoliciesOverSets) {
  using namespace formats;
  // profile_idc, constraint flags and level (24 bits), then the rest.
  const std::string baseline = "01000010 00000000 00011110";
  const std::string high = "01100100 00000000 00101000";
  // id 0, log2 0, poc 2, refs 1, no gaps, 45x36 MBs (720x576), frame only,
  // direct 8x8, cropping 0,0,0,4.
  const std::string size = "00000101101 00000100100";                     // 45 x 36 MBs: 720x576
  const std::string rest = "1 011 010 0 " + size + " 1 1 1 1 1 1 00101";  // log2 0, poc 2, refs 1, no gaps,
                                                                          // frame only, crop bottom 4
  const std::string tail = "1 " + rest;                                   // seq_parameter_set_id 0
  // 4:2:0, 8 bits, no bypass; a scaling matrix of list 0 only (one delta
  // of -8 ends it), then the set as above.
  const std::string high_tail = "1 010 1 1 0 1 1 000010001 0000000 " + rest;
  const H264SpsPolicy demuxbase = {
      .scaling_lists = false, .stop_at_bad_code = true, .any_poc_type = true, .cropping = false};
  const H264SpsPolicy full{};
  const struct {
    const char* what;
    std::string sps;
    H264SpsPolicy policy;
    EsStatus status;
    uint32_t width_mbs, height_units;
    uint32_t crop_bottom;
  } cases[] = {
      {"baseline", baseline + tail, full, kEsOk, 44, 35, 4},
      {"baseline, to the frame flag", baseline + tail, demuxbase, kEsOk, 44, 35, 0},
      {"poc type 3 refused", baseline + "1 1 00100 010 0 " + size + " 1", full, kEsBadSyntax, 0, 0, 0},
      {"poc type 3 taken", baseline + "1 1 00100 010 0 " + size + " 1", demuxbase, kEsOk, 44, 35, 0},
      // 32 zeros: the id is refused and the 1 after them is the next code
      // (so the rest reads as a type 0 order count).
      {"32 zeros in the id, read on", baseline + std::string(32, '0') + " 1 " + rest, full, kEsOk, 44, 35, 4},
      {"32 zeros in the id, refused", baseline + std::string(32, '0') + " 1 " + rest, demuxbase, kEsBadSyntax, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = bits(c.sps);
    BitReader r = BitReader::over(b.data(), b.size());
    H264Sps sps;
    ASSERT_EQ(h264_sps(r, c.policy, &sps), c.status);
    if (c.status != kEsOk || !c.width_mbs) continue;
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(sps.width_mbs_minus1, c.width_mbs);
    EXPECT_EQ(sps.height_map_units_minus1, c.height_units);
    EXPECT_TRUE(sps.frame_mbs_only);
    EXPECT_EQ(sps.crop_bottom, c.crop_bottom);
  }
  // A high-profile set with a scaling list: read, its size follows; stepped
  // over as the presence byte, the fields after it are misread.
  const Bytes h = bits(high + high_tail);
  BitReader r = BitReader::over(h.data(), h.size());
  H264Sps sps;
  ASSERT_EQ(h264_sps(r, full, &sps), kEsOk);
  EXPECT_EQ(sps.profile_idc, 100u);
  EXPECT_EQ(sps.width_mbs_minus1, 44u);
  EXPECT_EQ(sps.crop_bottom, 4u);
  r = BitReader::over(h.data(), h.size());
  EXPECT_TRUE(h264_sps(r, demuxbase, &sps) != kEsOk || sps.width_mbs_minus1 != 44u);
  // Cut before the size: the reader's overrun tells.
  const Bytes cut = bits(baseline + "1 1 011");
  r = BitReader::over(cut.data(), cut.size());
  h264_sps(r, full, &sps);
  EXPECT_TRUE(r.overrun());
}

TEST(Mpeg4Vol, TableOfHeadersUnderBothPolicies) {
  using namespace formats;
  // Up to the shape: random access 0, type 1, no verid, aspect 1, no
  // control parameters.
  const std::string head = "0 00000001 0 0001 0";
  // With control parameters and VBV parameters, each half closed by a marker.
  const std::string vbv = "0 00000001 0 0001 1 010 1 " + std::string(15, '0') + " 1 " + std::string(15, '0') + " 1 " +
                          std::string(15, '0') + " 1 000 " + std::string(11, '0') + " 1 " + std::string(15, '0') + " 1";
  // Rectangular, marker, resolution 25 (fixed rate: 5 bits), marker, fixed
  // rate, 176x144 with their markers.
  auto size = [](const std::string& shape, const std::string& resolution, const std::string& last) {
    return shape + " 1 " + resolution + " 1 1 00001 1 0000010110000 1 0000010010000 " + last;
  };
  const std::string res25 = "0000000000011001";
  const std::string res0 = std::string(16, '0');
  // The first n bits of a header: cut inside the height.
  auto cut = [](std::string s, size_t n) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s.substr(0, n);
  };
  const Mpeg4VolPolicy stop{.stop_at_fault = true}, on{.stop_at_fault = false};
  const struct {
    const char* what;
    std::string vol;
    Mpeg4VolPolicy policy;
    EsStatus status;
    uint32_t width, height;
    bool overrun;
  } cases[] = {
      {"rectangular", head + size("00", res25, "1"), stop, kEsOk, 176, 144, false},
      {"rectangular, read on", head + size("00", res25, "1"), on, kEsOk, 176, 144, false},
      {"with VBV parameters", vbv + size("00", res25, "1"), stop, kEsOk, 176, 144, false},
      {"grayscale: no size", head + size("11", res25, "1"), stop, kEsBadSyntax, 0, 0, false},
      {"grayscale, read on", head + size("11", res25, "1"), on, kEsBadSyntax, 176, 144, false},
      {"binary shape", head + size("01", res25, "1"), stop, kEsBadSyntax, 0, 0, false},
      {"resolution 0", head + size("00", res0, "1"), stop, kEsBadSyntax, 0, 0, false},
      {"last marker missing: the size stands", head + size("00", res25, "0"), stop, kEsBadSyntax, 176, 144, false},
      {"cut in the height", cut(head + size("00", res25, ""), 61), stop, kEsBadSyntax, 176, 0, true},
      {"cut in the height, read on", cut(head + size("00", res25, ""), 61), on, kEsBadSyntax, 176, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = bits(c.vol);
    BitReader r = BitReader::over(b.data(), b.size());
    Mpeg4Vol vol;
    EXPECT_EQ(mpeg4_vol(r, c.policy, &vol), c.status);
    EXPECT_EQ(vol.width, c.width);
    EXPECT_EQ(vol.height, c.height);
    EXPECT_EQ(r.overrun(), c.overrun);
  }
  // A failing VBV marker: no further field is read when stopping; read on,
  // the size after it is still read but refused.
  std::string broken = vbv;
  const size_t marker = std::string("0 00000001 0 0001 1 010 1 ").size() + 15 + 1;
  ASSERT_EQ(broken[marker], '1');
  broken[marker] = '0';
  const Bytes b = bits(broken + size("00", res25, "1"));
  for (const auto& [policy, width] : {std::pair{stop, 0u}, std::pair{on, 176u}}) {
    BitReader r = BitReader::over(b.data(), b.size());
    Mpeg4Vol vol;
    EXPECT_EQ(mpeg4_vol(r, policy, &vol), kEsBadSyntax);
    EXPECT_EQ(vol.width, width);
  }
}

}  // namespace
