// JPEG pictures through the stand-alone player, end to end (standard input
// /dev/null, so each operator pause goes on at once): the committed files
// decode to one picture that matches libjpeg's luma and ffmpeg's chroma;
// the forms the decoder refuses end with their error kinds; damaged and
// hostile files end cleanly.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "common/checksum.h"
#include "program.h"
#include "testhost.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Floors the decoder meets on every committed file (it gives at least
// 72.44 dB luma with |d| <= 1, and 61.56 dB chroma).
constexpr double kLumaFloor = 72.0;
constexpr int kLumaMaxDiff = 1;
constexpr double kChromaFloor = 61.0;

using kit_test::read_bytes;
using kit_test::write_bytes;
using Outcome = kit_test::ProgramRun;

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/jpeg/" + name; }

// A plane: w x h samples, row after row.
struct Plane {
  int w = 0, h = 0;
  bytes_t px;
  uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

struct Match {
  double psnr;
  int maxDiff;
};

// Compares the top-left w x h samples of two planes.
Match compare(const Plane& a, const Plane& b, int w, int h) {
  double se = 0;
  int worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int d = std::abs(a.at(x, y) - b.at(x, y));
      se += d * d;
      worst = std::max(worst, d);
    }
  return {se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / se), worst};
}

// libjpeg's Y plane (binary PGM).
Plane read_pgm(const std::string& path) {
  bytes_t b = read_bytes(path);
  std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 32));
  std::istringstream in(head);
  std::string magic;
  int w, h, max;
  in >> magic >> w >> h >> max;
  size_t offset = (size_t)in.tellg() + 1;
  return Plane{w, h, bytes_t(b.begin() + (long)offset, b.end())};
}

class JpegPlayer : public kit_test::HostTest {
 protected:
  Outcome run(std::vector<std::string> args) {
    for (const char* f : {"dump_112x80.yuv", "dump_104x80.yuv"}) std::remove(env.path(f).c_str());
    return kit_test::run_program(env.dir(), SONDREL, args);
  }

  // The one YUV dump of the last run, or empty when none was written.
  std::string dump_name() {
    for (const char* f : {"dump_112x80.yuv", "dump_104x80.yuv"}) {
      struct stat st;
      if (stat(env.path(f).c_str(), &st) == 0) return f;
    }
    return "";
  }

  static void expect_clean_end(const Outcome& r) { kit_test::expect_clean_end(r); }
};

struct Fixture {
  const char* name;
  int chromaW, chromaH;  // ffmpeg's chroma plane of a 100 x 75 picture; the 97 x 75 one is (w+1)/2 wide
  int scans;
};

TEST_F(JpegPlayer, PicturesMatchIndependentDecoders) {
  const Fixture fixtures[] = {
      {"s420", 50, 38, 1}, {"s422", 50, 75, 1}, {"s444", 100, 75, 1}, {"q5", 50, 38, 1}, {"prog", 50, 38, 10},
  };
  for (const Fixture& f : fixtures) {
    for (int width : {100, 97}) {
      std::string name = std::string(f.name) + "_" + std::to_string(width);
      SCOPED_TRACE(name);
      Outcome r = run({"+vrDump", data(name + ".jpg")});
      EXPECT_EQ(r.code, 0) << r.output;
      EXPECT_TRUE(r.has("VCODEC: JPEG file (.JPG) Decoder")) << r.output;
      EXPECT_TRUE(r.has("(1 pictures for 1 frames")) << r.output;
      EXPECT_EQ(r.count("sos_end  hit [ENTER]: "), f.scans) << r.output;
      std::string dump = dump_name();
      ASSERT_FALSE(dump.empty()) << r.output;

      // The dump: the picture's layout (whole MCUs), luma then each chroma
      // plane in the picture's own sampling.
      int W = dump == "dump_112x80.yuv" ? 112 : 104, H = 80;
      int DW = f.chromaW == 100 ? W : W / 2, DH = f.chromaH == 75 ? H : H / 2;
      bytes_t d = read_bytes(env.path(dump));
      ASSERT_EQ(d.size(), (size_t)(W * H + 2 * DW * DH)) << "one picture";
      Plane y{W, H, bytes_t(d.begin(), d.begin() + W * H)};
      Plane cb{DW, DH, bytes_t(d.begin() + W * H, d.begin() + W * H + DW * DH)};
      Plane cr{DW, DH, bytes_t(d.begin() + W * H + DW * DH, d.end())};

      Plane ref = read_pgm(data(name + ".pgm"));
      ASSERT_EQ(ref.w, width);
      Match luma = compare(y, ref, width, 75);
      EXPECT_GE(luma.psnr, kLumaFloor);
      EXPECT_LE(luma.maxDiff, kLumaMaxDiff);

      int cw = f.chromaW == 100 ? width : (width + 1) / 2, ch = f.chromaH;
      bytes_t planes = read_bytes(data(name + ".yuv"));
      ASSERT_EQ(planes.size(), (size_t)(width * 75 + 2 * cw * ch));
      Plane refCb{cw, ch, bytes_t(planes.begin() + width * 75, planes.begin() + width * 75 + cw * ch)};
      Plane refCr{cw, ch, bytes_t(planes.begin() + width * 75 + cw * ch, planes.end())};
      // The whole chroma plane: a 4:2:2 or 4:4:4 picture's lower and right
      // parts too.
      int w = std::min(cw, DW), h = std::min(ch, DH);
      EXPECT_EQ(w, cw);
      EXPECT_EQ(h, ch);
      EXPECT_GE(compare(cb, refCb, w, h).psnr, kChromaFloor);
      EXPECT_GE(compare(cr, refCr, w, h).psnr, kChromaFloor);
    }
  }
}

// +vrCrc checksums the planes +vrDump writes, each in the picture's own
// sampling: a change in any chroma row of a 4:2:2 or 4:4:4 picture shows.
TEST_F(JpegPlayer, CrcListCoversTheDumpedPlanes) {
  const struct {
    const char* file;
    uint32_t w, chromaW, chromaH;  // the layout (whole MCUs) is W x 80
  } cases[] = {{"s420_100.jpg", 112, 56, 40}, {"s422_100.jpg", 112, 56, 80}, {"s444_100.jpg", 104, 104, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string name = "dump_" + std::to_string(c.w) + "x80";
    std::remove(env.path(name + ".crc").c_str());
    Outcome r = run({"+vrDump", "+vrCrc", data(c.file)});
    ASSERT_EQ(r.code, 0) << r.output;
    bytes_t d = read_bytes(env.path(name + ".yuv"));
    const uint32_t luma = c.w * 80, chroma = c.chromaW * c.chromaH;
    ASSERT_EQ(d.size(), (size_t)(luma + 2 * chroma));
    char want[80];
    snprintf(want, sizeof want, "Frame      0: 0x%08X 0x%08X 0x%08X", checksum_crc32(d.data(), 1, c.w, c.w, 80),
             checksum_crc32(d.data() + luma, 1, c.chromaW, c.chromaW, c.chromaH),
             checksum_crc32(d.data() + luma + chroma, 1, c.chromaW, c.chromaW, c.chromaH));
    EXPECT_EQ(kit_test::crc_lines(env.dir(), name + ".crc"), std::vector<std::string>{want});
  }
}

// The same coefficients in one interleaved scan (transformed as each MCU is
// decoded) and in one scan per component (stored, transformed at the end):
// the same visible samples. The padding column differs: a scan of one
// component does not code it.
TEST_F(JpegPlayer, SeparateScansGiveTheInterleavedSamples) {
  bytes_t dumps[2];
  const char* names[2] = {"s420_97.jpg", "separate_97.jpg"};
  for (int i = 0; i < 2; i++) {
    Outcome r = run({"+vrDump", data(names[i])});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.count("sos_end  hit [ENTER]: "), i == 0 ? 1 : 3) << r.output;
    ASSERT_EQ(dump_name(), "dump_112x80.yuv") << r.output;
    dumps[i] = read_bytes(env.path("dump_112x80.yuv"));
  }
  ASSERT_EQ(dumps[0].size(), dumps[1].size());
  const int W = 112, H = 80, planeOffsets[3] = {0, W * H, W * H + W * H / 4};
  const int widths[3] = {W, W / 2, W / 2}, visibleW[3] = {97, 49, 49}, visibleH[3] = {75, 38, 38};
  int differences = 0;
  for (int p = 0; p < 3; p++)
    for (int y = 0; y < visibleH[p]; y++)
      for (int x = 0; x < visibleW[p]; x++) {
        size_t at = (size_t)planeOffsets[p] + (size_t)y * widths[p] + x;
        differences += dumps[0][at] != dumps[1][at];
      }
  EXPECT_EQ(differences, 0);
}

TEST_F(JpegPlayer, GeometryOfA420Picture) {
  Outcome r = run({"+vrDump", "+log=vdec.INFO", data("s420_100.jpg")});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("SOF0")) << r.output;
  EXPECT_TRUE(r.has("C 0: H 2, V 2")) << r.output;
  EXPECT_TRUE(r.has("C 2: H 1, V 1")) << r.output;
  EXPECT_TRUE(r.has("Number of MCUs: 35")) << r.output;
  EXPECT_TRUE(r.has("SOS: Ns 3, Ss 0, Se 63, Ah 0, Al 0")) << r.output;
  EXPECT_EQ(dump_name(), "dump_112x80.yuv");
}

TEST_F(JpegPlayer, RefusedFormsEndWithTheirKinds) {
  const struct {
    const char* file;
    int code;
    const char* message;
  } cases[] = {
      {"gray.jpg", 26, "unknown color format (1,0,0)"},
      {"lossless.jpg", 25, "unsupported JPEG encoding SOF FFC3"},
      {"arith.jpg", 25, "unsupported JPEG encoding SOF FFC9"},
      {"p12.jpg", 14, "Unsupported JPEG data precision 12"},
      {"restart.jpg", 25, "restart interval 7 not supported"},
      {"dhp.jpg", 37, "BAD marker FFDE not supported"},
      {"corrupt.jpg", 38, "bad VLC: ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Outcome r = run({"+vrDump", data(c.file)});
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_TRUE(r.has(c.message)) << r.output;
    EXPECT_TRUE(dump_name().empty()) << "no picture";
    expect_clean_end(r);
  }
}

TEST_F(JpegPlayer, GoingOnAfterARefusalShowsNoFalsePicture) {
  // Frames that cannot be decoded, and a greyscale frame without planes,
  // give no picture; a skipped DHP segment leaves the picture intact.
  for (const char* file : {"gray.jpg", "lossless.jpg", "arith.jpg", "restart.jpg"}) {
    SCOPED_TRACE(file);
    Outcome r = run({"-assert", "+vrDump", data(file)});
    EXPECT_EQ(r.code, 1) << r.output;  // errors were counted
    EXPECT_TRUE(dump_name().empty()) << r.output;
    expect_clean_end(r);
  }
  run({"+vrDump", data("s420_100.jpg")});
  bytes_t clean = read_bytes(env.path("dump_112x80.yuv"));
  Outcome r = run({"-assert", "+vrDump", data("dhp.jpg")});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(read_bytes(env.path("dump_112x80.yuv")), clean);
}

TEST_F(JpegPlayer, WhatSurroundsThePictureChangesNothing) {
  run({"+vrDump", data("s420_100.jpg")});
  bytes_t clean = read_bytes(env.path("dump_112x80.yuv"));
  ASSERT_FALSE(clean.empty());
  // Two pictures back to back: the first is decoded, the second drained.
  for (const char* file : {"two.jpg", "thumb.jpg", "junk.jpg"}) {
    SCOPED_TRACE(file);
    Outcome r = run({"+vrDump", data(file)});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("(1 pictures for 1 frames")) << r.output;
    EXPECT_EQ(read_bytes(env.path("dump_112x80.yuv")), clean);
  }
}

// ---- Hostile headers: copies of the 4:2:0 file with one field patched.

struct Segment {
  size_t at;  // offset of the marker
  uint8_t marker;
};

// Marker segments up to and including the first SOS.
std::vector<Segment> segments(const bytes_t& b) {
  std::vector<Segment> out;
  for (size_t at = 2; at + 4 <= b.size();) {
    out.push_back({at, b[at + 1]});
    if (b[at + 1] == 0xDA) break;
    at += 2 + (b[at + 2] << 8 | b[at + 3]);
  }
  return out;
}

size_t find(const bytes_t& b, uint8_t marker) {
  for (const Segment& s : segments(b))
    if (s.marker == marker) return s.at;
  ADD_FAILURE() << "no marker " << (int)marker;
  return 0;
}

TEST_F(JpegPlayer, HostileHeadersAreRefused) {
  const bytes_t base = read_bytes(data("s420_100.jpg"));
  const size_t sof = find(base, 0xC0), dht = find(base, 0xC4), dqt = find(base, 0xDB), sos = find(base, 0xDA);
  auto set = [&](size_t at, std::initializer_list<uint8_t> v) {
    bytes_t b = base;
    std::copy(v.begin(), v.end(), b.begin() + (long)at);
    return b;
  };
  // A well-formed frame header with a fourth component: CMYK, refused as a
  // colour space (BadColorSpace) rather than as out of bounds.
  bytes_t four = base;
  four[sof + 3] += 3;
  four[sof + 9] = 4;
  const uint8_t extra[] = {4, 0x11, 0};
  four.insert(four.begin() + (long)(sof + 10 + 9), extra, extra + 3);
  // A second frame header in the same picture.
  bytes_t twice = base;
  size_t sofLength = 2 + (base[sof + 2] << 8 | base[sof + 3]);
  twice.insert(twice.begin() + (long)(sof + sofLength), base.begin() + (long)sof,
               base.begin() + (long)(sof + sofLength));

  const struct {
    const char* what;
    bytes_t file;
    int code = 25;  // OutOfBounds
  } cases[] = {
      {"Nf 4", set(sof + 9, {4})},
      {"four components", four, 26},
      {"Nf 0", set(sof + 9, {0})},
      {"H 0", set(sof + 11, {0x02})},
      {"V 0", set(sof + 11, {0x20})},
      {"Tq 4", set(sof + 12, {4})},
      {"X 0", set(sof + 7, {0, 0})},
      {"Y 0", set(sof + 5, {0, 0})},
      {"X 9000", set(sof + 7, {0x23, 0x28})},
      {"second SOF", twice},
      {"DHT Tc 2", set(dht + 4, {0x20})},
      {"DHT Th 4", set(dht + 4, {0x04})},
      {"DHT 272 codes", set(dht + 5, {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17})},
      {"DHT longer than its segment", set(dht + 2, {0, 20})},
      {"DQT Tq 4", set(dqt + 4, {0x04})},
      {"DQT longer than its segment", set(dqt + 2, {0, 40})},
      {"Ns 4", set(sos + 4, {4})},
      {"Td 4", set(sos + 6, {0x40})},
      {"Ta 4", set(sos + 6, {0x04})},
      {"Se 64", set(sos + 12, {64})},
      {"Ss above Se", set(sos + 11, {10, 5})},
      {"a component twice in a scan", set(sos + 7, {base[sos + 5]})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(env.path("hostile.jpg"), c.file);
    Outcome r = run({"+vrDump", env.path("hostile.jpg")});
    EXPECT_EQ(r.code, c.code) << r.output;
    expect_clean_end(r);
    // Going on after the refusal ends too, without a hang or a bad read.
    r = run({"-assert", "+vrDump", env.path("hostile.jpg")});
    EXPECT_EQ(r.code, 1) << r.output;
    expect_clean_end(r);
  }
}

TEST_F(JpegPlayer, DamagedFilesEndCleanly) {
  for (const char* name : {"s420_100.jpg", "prog_97.jpg", "s422_97.jpg"}) {
    const bytes_t base = read_bytes(data(name));
    std::vector<bytes_t> copies;
    for (int fifth = 1; fifth <= 4; fifth++)
      copies.emplace_back(base.begin(), base.begin() + (long)(base.size() * fifth / 5));
    for (int i = 1; i <= 8; i++) {
      bytes_t b = base;
      b[b.size() * i / 9] ^= (uint8_t)(0x55 + i);
      copies.push_back(b);
    }
    for (size_t i = 0; i < copies.size(); i++) {
      SCOPED_TRACE(std::string(name) + " copy " + std::to_string(i));
      write_bytes(env.path("damaged.jpg"), copies[i]);
      Outcome r = run({"+vrDump", env.path("damaged.jpg")});
      expect_clean_end(r);
      // A cut file always ends with an error kind.
      if (i < 4) {
        EXPECT_NE(r.code, 0) << r.output;
      }
      r = run({"-assert", "+vrDump", env.path("damaged.jpg")});
      expect_clean_end(r);
    }
  }
}

TEST_F(JpegPlayer, InputWithoutAPictureEnds) {
  write_bytes(env.path("nosoi.jpg"), bytes_t{'n', 'o', 0xFF, 0xD9, 0xFF, 0xD8 - 1, 0xFF});
  Outcome r = run({"+vrDump", env.path("nosoi.jpg")});
  EXPECT_EQ(r.code, 35) << r.output;  // BadStartCode
  EXPECT_TRUE(r.has("no SOI marker in the input")) << r.output;
  // Only the start of a picture: the marker loop ends with the input.
  write_bytes(env.path("soi.jpg"), bytes_t{0xFF, 0xD8, 0xFF, 0xDB, 0x00});
  r = run({"-assert", "+vrDump", env.path("soi.jpg")});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(r.has("bad marker 0000")) << r.output;
  expect_clean_end(r);
}

}  // namespace
