// MPEG-4 Part 2 video through the stand-alone player, end to end: the
// committed files play to the end with every picture shown in display
// order; refused tools, damaged and hostile streams end cleanly with their
// error kinds; the engine requests of a B-VOP carry its times and
// references (read back from the engine model through the trace host).
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "crcref.h"
#include "m4stream.h"
#include "program.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace {

using Outcome = kit_test::ProgramRun;

using kit_test::read_bytes;
using kit_test::write_bytes;

class Mpeg4Player : public kit_test::HostTest {
 protected:
  static std::string data(const std::string& name) { return std::string(KIT_DATA) + "/mpeg4/" + name; }

  // Runs a player in the test's folder with extra environment words; output
  // and errors go to one file.
  Outcome run(const char* program, std::vector<std::string> args, std::vector<std::string> vars = {}) {
    kit_test::remove_dumps(env.dir());
    return kit_test::run_program(env.dir(), program, args, vars);
  }

  // The per-picture CRC lines of the last run, in the order shown.
  std::vector<std::string> crcs() {
    std::vector<std::string> lines;
    std::ifstream in(env.path("dump_176x144.crc"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Frame", 0) == 0) lines.push_back(line.substr(line.find(':')));
    return lines;
  }

  // A run that ended by itself, without a sanitizer report.
  static void expect_clean_end(const Outcome& r) { kit_test::expect_clean_end(r); }
};

// vop_coding_type of every VOP of a raw stream, in decode order.
std::vector<int> vop_types(const std::vector<uint8_t>& s) {
  std::vector<int> types;
  for (size_t i = 0; i + 4 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) types.push_back(s[i + 4] >> 6);
  return types;
}

// Display order of decode-order indices: a B-VOP leaves at once, an anchor
// when the next anchor comes, the last anchor at the end.
std::vector<int> display_order(const std::vector<int>& types) {
  std::vector<int> order;
  int pending = -1;
  for (int i = 0; i < (int)types.size(); i++) {
    if (types[i] == 2) {
      order.push_back(i);
      continue;
    }
    if (pending >= 0) order.push_back(pending);
    pending = i;
  }
  if (pending >= 0) order.push_back(pending);
  return order;
}

TEST_F(Mpeg4Player, CommittedFilesPlayToTheEnd) {
  std::vector<std::string> reference;
  for (const char* name : {"clip.m4v", "clip_xvid.avi", "clip_dx50.avi", "clip.mp4", "qpel.m4v", "interlaced.m4v"}) {
    SCOPED_TRACE(name);
    Outcome r = run(SONDREL, {"+vrCrc", data(name)});
    kit_test::expect_crc_reference(data(name), env.dir());
    kit_test::expect_whole_play(r, "VCODEC: ISO/IEC 14496-2 MPEG4 Video Decoder", 25);
    std::vector<std::string> shown = crcs();
    EXPECT_EQ(shown.size(), 25u);
    // The containers carry the same VOPs as the raw stream.
    if (reference.empty()) {
      reference = shown;
    } else if (std::string(name).find("clip") == 0) {
      EXPECT_EQ(shown, reference);
    }
  }
}

TEST_F(Mpeg4Player, PicturesLeaveInDisplayOrder) {
  for (const char* name : {"clip.m4v", "qpel.m4v", "interlaced.m4v"}) {
    SCOPED_TRACE(name);
    std::vector<int> types = vop_types(read_bytes(data(name)));
    ASSERT_EQ(types.size(), 25u);
    ASSERT_NE(std::count(types.begin(), types.end(), 2), 0) << "the stream has B-VOPs";
    run(SONDREL, {"+vrCrc", "+vcDecodeOrder", data(name)});
    std::vector<std::string> decoded = crcs();
    run(SONDREL, {"+vrCrc", data(name)});
    std::vector<std::string> shown = crcs();
    ASSERT_EQ(decoded.size(), 25u);
    ASSERT_EQ(shown.size(), 25u);
    std::vector<int> order = display_order(types);
    EXPECT_NE(decoded, shown);
    for (int i = 0; i < 25; i++) EXPECT_EQ(shown[i], decoded[order[i]]) << "display position " << i;
  }
}

TEST_F(Mpeg4Player, RefusedToolDropsEveryVop) {
  Outcome r = run(TRACE_HOST, {"+vrCrc", data("partitioned.m4v")});
  // The player counts no unsupported media as an error, but a file none of
  // whose pictures is shown did not play.
  EXPECT_EQ(r.code, 14) << r.output;  // UnsupportedMedia
  EXPECT_TRUE(r.has("no picture shown, every one refused as unsupported media")) << r.output;
  EXPECT_EQ(r.count("data_partitioned 1 != 0 not supported"), 25) << r.output;
  EXPECT_TRUE(r.has("error kinds: first UnsupportedMedia, last UnsupportedMedia")) << r.output;
  EXPECT_TRUE(r.has("Done in ")) << r.output;
  EXPECT_TRUE(crcs().empty()) << "no dropped picture is shown";
  expect_clean_end(r);
}

// A layer and three VOPs: I at 0, P at 3000 and B at 1000 ticks of 30000.
std::vector<uint8_t> ipb_stream(int interlaced, int quantType) {
  m4::Bits b;
  m4::sequence(b);
  m4::Layer l;
  l.resolution = 30000;
  l.interlaced = interlaced;
  l.quantType = quantType;
  m4::layer(b, l);
  for (auto [type, increment] : {std::pair{0, 0u}, {1, 3000u}, {2, 1000u}}) {
    m4::Vop v;
    v.type = type;
    v.increment = increment;
    m4::vop(b, l, v);
  }
  return b.data();
}

uint32_t word(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint32_t)d[at + i] << (8 * i);
  return v;
}

std::vector<std::vector<uint8_t>> read_trace(const std::string& path) {
  std::vector<std::vector<uint8_t>> runs;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<uint8_t> d;
    for (size_t i = 0; i + 1 < line.size(); i += 2) d.push_back((uint8_t)std::stoul(line.substr(i, 2), nullptr, 16));
    runs.push_back(d);
  }
  return runs;
}

TEST_F(Mpeg4Player, BVopRequestCarriesItsTimesAndReferences) {
  struct Case {
    int interlaced, quantType;
    uint32_t R, V1, V2, V3;
  };
  for (Case k : {Case{0, 0, 170, 0, 0, 0}, Case{1, 1, 170, 170, 219, 102}}) {
    SCOPED_TRACE(k.interlaced);
    write_bytes(env.path("ipb.m4v"), ipb_stream(k.interlaced, k.quantType));
    std::string trace = env.path("trace.txt");
    std::remove(trace.c_str());
    Outcome r = run(TRACE_HOST, {"ipb.m4v"}, {"M4_TRACE=" + trace});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("BSA no slice errors")) << r.output;
    EXPECT_TRUE(r.has("error kinds: first errNone")) << r.output;
    auto runs = read_trace(trace);
    ASSERT_EQ(runs.size(), 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(word(runs[i], 4, 4), (uint32_t)i) << "VOPs ended before this one";
      EXPECT_EQ(word(runs[i], 20, 1), (uint32_t)i) << "I, P, B";
    }
    const std::vector<uint8_t>& b = runs[2];
    EXPECT_EQ(word(b, 8, 2), 5u) << "21 header bits after the start code leave 3 bits of a byte";
    EXPECT_EQ(word(b, 12, 4), 11u);
    EXPECT_EQ(word(b, 16, 4), 9u);
    EXPECT_EQ(word(b, 21, 1), 1u);
    EXPECT_EQ(word(b, 28, 4), 15u);
    EXPECT_EQ(word(b, 36, 1), (uint32_t)k.interlaced);
    EXPECT_EQ(word(b, 38, 1), 5u);
    EXPECT_EQ(word(b, 39, 1), (uint32_t)k.quantType);
    EXPECT_EQ(word(b, 52, 2), 0x0101u);
    // Default matrices in scan order only for quant_type 1.
    EXPECT_EQ(word(b, 54, 1), k.quantType ? 8u : 0u);
    EXPECT_EQ(word(b, 56, 1), k.quantType ? 17u : 0u);
    EXPECT_EQ(word(b, 118, 1), k.quantType ? 16u : 0u);
    EXPECT_EQ(word(b, 182, 2), k.R);
    EXPECT_EQ(word(b, 184, 2), k.V1);
    EXPECT_EQ(word(b, 186, 2), k.V2);
    EXPECT_EQ(word(b, 188, 2), k.V3);
    // Forward: the I-VOP (number 0); backward: the P-VOP (number 1), whose
    // buffers the P run named as its own.
    EXPECT_EQ(word(b, 190, 2), 0u);
    EXPECT_NE(word(b, 192, 4), 0u);
    EXPECT_NE(word(b, 196, 4), 0u);
    EXPECT_EQ(word(b, 200, 2), 1u);
    EXPECT_NE(word(b, 204, 4), 0u);
    EXPECT_NE(word(b, 212, 4), 0u);
    EXPECT_EQ(word(b, 216, 4), word(runs[1], 220, 4));
    EXPECT_NE(word(b, 220, 4), word(runs[1], 220, 4));
    // The P-VOP's forward reference is the I-VOP's picture.
    EXPECT_EQ(word(runs[1], 192, 4), word(b, 192, 4));
    EXPECT_EQ(word(runs[0], 192, 4), 0u);
  }
}

// The tools of the committed streams reach every engine request.
TEST_F(Mpeg4Player, StreamToolsReachTheEngine) {
  struct Case {
    const char* name;
    uint32_t quarterSample, interlaced;
  };
  for (Case k : {Case{"clip.m4v", 0, 0}, Case{"qpel.m4v", 1, 0}, Case{"interlaced.m4v", 0, 1}}) {
    SCOPED_TRACE(k.name);
    std::string trace = env.path("trace.txt");
    std::remove(trace.c_str());
    Outcome r = run(TRACE_HOST, {data(k.name)}, {"M4_TRACE=" + trace});
    EXPECT_EQ(r.code, 0) << r.output;
    auto runs = read_trace(trace);
    ASSERT_EQ(runs.size(), 25u);
    int bvops = 0;
    for (const auto& d : runs) {
      EXPECT_EQ(word(d, 24, 1), k.quarterSample);
      EXPECT_EQ(word(d, 36, 1), k.interlaced);
      if (word(d, 20, 1) == 2) {
        bvops++;
        EXPECT_NE(word(d, 182, 2), 0u) << "a B-VOP lies after its forward anchor";
        if (k.interlaced) {
          EXPECT_NE(word(d, 184, 2), 0u);
        }
      }
    }
    EXPECT_EQ(bvops, 16);
  }
}

// Not-coded VOPs are neither decoded pictures nor shown; a not-coded P
// stands in as the next P's forward reference and leaves the anchor pair to
// the coded ones.
TEST_F(Mpeg4Player, NotCodedVopsReuseTheirReference) {
  m4::Bits b;
  m4::Layer l;
  m4::layer(b, l);
  struct {
    int type, coded;
  } vops[] = {{0, 1}, {1, 0}, {1, 1}, {2, 0}, {1, 1}, {2, 1}};
  uint32_t tick = 0;
  for (auto v : vops) {
    m4::Vop vop;
    vop.type = v.type;
    vop.coded = v.coded;
    vop.increment = tick++;
    m4::vop(b, l, vop);
  }
  write_bytes(env.path("notcoded.m4v"), b.data());
  std::string trace = env.path("trace.txt");
  Outcome r = run(TRACE_HOST, {"+vrCrc", "notcoded.m4v"}, {"M4_TRACE=" + trace});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("(4 pictures for 4 frames")) << r.output;
  EXPECT_TRUE(r.has("error kinds: first errNone")) << r.output;
  EXPECT_EQ(crcs().size(), 4u);
  auto runs = read_trace(trace);
  ASSERT_EQ(runs.size(), 4u);  // I0 P2 P4 B5
  // P2: forward reference the not-coded P1 showing I0's planes.
  EXPECT_EQ(word(runs[1], 190, 2), 1u);
  EXPECT_NE(word(runs[1], 192, 4), 0u);
  // P4: forward reference P2 (the not-coded B3 changed nothing).
  EXPECT_EQ(word(runs[2], 190, 2), 2u);
  EXPECT_NE(word(runs[2], 192, 4), word(runs[1], 192, 4));
  // B5: between P2 and P4.
  EXPECT_EQ(word(runs[3], 190, 2), 2u);
  EXPECT_EQ(word(runs[3], 192, 4), word(runs[2], 192, 4));
  EXPECT_EQ(word(runs[3], 200, 2), 4u);
}

// Group headers, stuffing after a B-VOP, user data and an end of sequence in
// the middle: every coded VOP is shown, nothing fails.
TEST_F(Mpeg4Player, HeadersBetweenVops) {
  m4::Bits b;
  m4::Layer l;
  m4::sequence(b);
  m4::layer(b, l);
  b.start_code(0x000001B3);  // group of VOP, 00:00:01
  b.put(0, 11);
  b.put(1, 1);
  b.put(1, 6);
  b.put(1, 2);
  b.stuff();
  uint32_t tick = 0;
  auto vop = [&](int type) {
    m4::Vop v;
    v.type = type;
    v.increment = tick++ % 25;
    m4::vop(b, l, v);
  };
  vop(0);
  vop(1);
  vop(2);
  b.start_code(0x000001C3);  // stuffing after a B-VOP
  b.bytes({0xFF, 0xFF, 0xFF});
  vop(2);
  b.start_code(0x000001B2);
  b.bytes({'h', 'i'});
  vop(1);
  b.start_code(0x000001B1);  // end of sequence, then a new one
  m4::sequence(b);
  m4::layer(b, l);
  vop(0);
  vop(1);
  write_bytes(env.path("headers.m4v"), b.data());
  Outcome r = run(TRACE_HOST, {"+vrCrc", "headers.m4v"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("(7 pictures for 7 frames")) << r.output;
  EXPECT_TRUE(r.has("BSA no slice errors")) << r.output;
  EXPECT_TRUE(r.has("error kinds: first errNone")) << r.output;
  EXPECT_EQ(crcs().size(), 7u);
}

// The pool's layout follows the layer: 4:2:2 and 4:4:4 chroma formats and a
// pixel aspect of 0:0 make pictures like any other.
TEST_F(Mpeg4Player, LayoutFieldsFromTheLayer) {
  for (int chroma : {1, 2, 3}) {
    SCOPED_TRACE(chroma);
    m4::Bits b;
    m4::Layer l;
    l.chromaFormat = chroma;
    l.aspect = 15;
    m4::layer(b, l);
    for (int i = 0; i < 3; i++) {
      m4::Vop v;
      v.type = i ? 1 : 0;
      v.increment = (uint32_t)i;
      m4::vop(b, l, v);
    }
    write_bytes(env.path("layout.m4v"), b.data());
    Outcome r = run(SONDREL, {"layout.m4v"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has(chroma == 1   ? "YUV420 VideoSamples"
                      : chroma == 2 ? "YUV422 VideoSamples"
                                    : "YUV444 VideoSamples"))
        << r.output;
    EXPECT_TRUE(r.has("(3 pictures for 3 frames")) << r.output;
    expect_clean_end(r);
  }
}

// Streams that once divided by zero, allocated without bound or wrote past
// the IFIFO: each ends with its error kind, and plays on when errors are
// only counted.
TEST_F(Mpeg4Player, HostileStreamsEndWithTheirErrorKinds) {
  struct Case {
    const char* name;
    m4::Layer layer;
    int payload;
    int kind;     // exit code when every error ends the program
    int counted;  // exit code when errors are only counted
    const char* message;
  };
  m4::Layer huge, zeroRes, tiny;
  huge.width = huge.height = 8000;
  zeroRes.resolution = 0;
  tiny.width = tiny.height = 32;
  // A VOP larger than its IFIFO is refused by name, not asserted: of VOPs
  // that are all too large none is shown, which is UnsupportedMedia's exit.
  for (const Case& k : {Case{"huge picture", huge, 40, 27, 1, "bad picture size 8000 x 8000"},
                        Case{"time resolution 0", zeroRes, 40, 25, 1, "bad vop_time_increment_resolution 0"},
                        Case{"VOP larger than its IFIFO", tiny, 4000, 14, 14,
                             "does not fit the video engine's input buffer of 1536 bytes"}}) {
    SCOPED_TRACE(k.name);
    m4::Bits b;
    m4::layer(b, k.layer);
    for (int i = 0; i < 6; i++) {
      m4::Vop v;
      v.type = i == 0 ? 0 : i % 3 == 0 ? 1 : 2;
      v.increment = (uint32_t)i;
      v.payload = k.payload;
      m4::vop(b, k.layer, v);
    }
    write_bytes(env.path("hostile.m4v"), b.data());
    Outcome fatal = run(SONDREL, {"hostile.m4v"});
    EXPECT_EQ(fatal.code, k.kind) << fatal.output;
    EXPECT_TRUE(fatal.has(k.message)) << fatal.output;
    expect_clean_end(fatal);
    Outcome counted = run(SONDREL, {"-assert", "hostile.m4v"});
    EXPECT_EQ(counted.code, k.counted) << counted.output;
    EXPECT_TRUE(counted.has("Done in ")) << counted.output;
    expect_clean_end(counted);
  }
}

TEST_F(Mpeg4Player, DamagedStreamsEndCleanly) {
  std::vector<uint8_t> good = read_bytes(data("clip.m4v"));
  std::mt19937 rng(9);
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> bad = good;
    if (round % 2) bad.resize(rng() % bad.size());
    int flips = round < 4 ? 3 : 60;
    for (int i = 0; i < flips && !bad.empty(); i++) bad[rng() % bad.size()] = (uint8_t)rng();
    write_bytes(env.path("damaged.m4v"), bad);
    Outcome r = run(SONDREL, {"-assert", "damaged.m4v"});
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.output;
    EXPECT_TRUE(r.has("Done in ")) << r.output;
    expect_clean_end(r);
  }
}

}  // namespace
