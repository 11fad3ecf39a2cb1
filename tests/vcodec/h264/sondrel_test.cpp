// H.264 video through the stand-alone player, end to end: the committed x264
// files play to the end with their reference CRC lists; each slice's engine
// request carries the values of its header (read back from the engine model
// through the trace host and compared with what trace_headers printed when
// the fixtures were made); pictures leave in presentation order; the
// writer's streams exercise fields, POC type 1, slice groups, memory
// management, frame_num gaps, SEI and recovery; refused, hostile and damaged
// streams end cleanly with their error kinds.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "program.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace {

// A run of a player, with the POCs of its "OUTPUT:" lines in order.
struct Outcome : kit_test::ProgramRun {
  std::vector<int> outputs() const {
    std::vector<int> pocs;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("OUTPUT: ", 0) == 0) pocs.push_back(std::stoi(line.substr(8)));
    return pocs;
  }
};

using kit_test::read_bytes;
using kit_test::write_bytes;

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One traced BSA run: the firmware tag and the slice parameter block.
struct SliceRun {
  std::string tag;
  std::vector<uint8_t> d;
  uint32_t get(size_t at, int bytes) const {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= (uint32_t)d.at(at + i) << (8 * i);
    return v;
  }
};

class H264Player : public kit_test::HostTest {
 protected:
  static std::string data(const std::string& name) { return std::string(KIT_DATA) + "/h264/" + name; }

  Outcome run(const char* program, std::vector<std::string> args, std::vector<std::string> vars = {}) {
    kit_test::remove_dumps(env.dir());
    return Outcome{kit_test::run_program(env.dir(), program, args, vars)};
  }

  // The per-picture CRC lines of the last run, in the order shown.
  std::vector<std::string> crcs(const char* name = "dump_176x144.crc") { return kit_test::crc_lines(env.dir(), name); }

  // Plays a file on the trace host; returns its BSA runs.
  std::vector<SliceRun> traced(const std::string& file, Outcome* outcome = nullptr,
                               std::vector<std::string> args = {}) {
    std::string trace = env.path("trace.txt");
    std::remove(trace.c_str());
    args.push_back(file);
    Outcome r = run(TRACE_HOST, args, {"H264_TRACE=" + trace});
    EXPECT_LT(r.code, 128) << r.output;
    if (outcome) *outcome = r;
    std::vector<SliceRun> runs;
    for (const std::string& line : read_lines(trace)) {
      SliceRun k;
      size_t sp = line.find(' ');
      k.tag = line.substr(0, sp);
      for (size_t i = sp + 1; i + 1 < line.size(); i += 2)
        k.d.push_back((uint8_t)std::stoul(line.substr(i, 2), nullptr, 16));
      runs.push_back(k);
    }
    return runs;
  }

  static void expect_clean_end(const Outcome& r) { kit_test::expect_clean_end(r); }
};

struct Fixture {
  const char* name;
  const char* dump;
};
const Fixture kFixtures[] = {{"base.264", "dump_176x144.crc"},
                             {"main.264", "dump_176x144.crc"},
                             {"mbaff.264", "dump_176x160.crc"},
                             {"main.mp4", "dump_176x144.crc"}};

TEST_F(H264Player, CommittedFilesPlayToTheEnd) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Outcome r = run(SONDREL, {"+vrCrc", data(f.name)});
    kit_test::expect_whole_play(r, "VCODEC: ITU-T H.264 Video Decoder", 25);
    std::vector<std::string> shown = crcs(f.dump);
    EXPECT_EQ(shown.size(), 25u);
    std::vector<std::string> reference;
    for (const std::string& line : read_lines(data(std::string(f.name) + ".crc")))
      if (line.rfind("Frame", 0) == 0) reference.push_back(line);
    EXPECT_EQ(shown, reference) << "the committed reference list";
  }
}

// Every slice is one transaction on the firmware of its entropy coder, and
// its parameter block carries slice_type, first_mb_in_slice, SliceQPY and
// num_ref_idx_l0_active_minus1 as trace_headers printed them.
TEST_F(H264Player, SliceRequestsCarryTheirHeaders) {
  std::map<std::string, std::vector<SliceRun>> byFile;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Outcome r;
    std::vector<SliceRun> runs = traced(data(f.name), &r);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("error kinds: first errNone")) << r.output;
    std::vector<std::string> slices = read_lines(data(std::string(f.name) + ".slices"));
    ASSERT_EQ(runs.size(), slices.size());
    const char* firmware = std::string(f.name) == "base.264" ? "fwcavlc" : "fwcabac";
    for (size_t i = 0; i < runs.size(); i++) {
      SCOPED_TRACE(i);
      const SliceRun& k = runs[i];
      EXPECT_EQ(k.tag, firmware);
      std::ostringstream got;
      got << k.get(0x10, 1) << ' ' << k.get(0x1E, 2) << ' ' << k.get(0x18, 4) << ' ' << k.get(0x28, 2);
      EXPECT_EQ(got.str(), slices[i]);
      EXPECT_EQ(k.get(0x32, 2), std::string(f.name) == "mbaff.264" ? 110u : 99u) << "interlace: ten rows";
      EXPECT_EQ(k.get(0x34, 2), 11u);
      EXPECT_EQ(k.get(0x0C, 1), k.get(0x1E, 2) == 0 ? 1u : 0u) << "first slice of its picture";
    }
    byFile[f.name] = runs;
  }
  EXPECT_EQ(byFile["base.264"].size(), 75u);
  // The MP4 samples carry the same slices as the Annex B stream: equal words.
  const auto& a = byFile["main.264"];
  const auto& b = byFile["main.mp4"];
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    // Everything but the reference planes' addresses, which depend on which
    // pool picture each frame got.
    std::vector<uint8_t> x = a[i].d, y = b[i].d;
    for (size_t at : {0x12A8u, 0x13ECu}) {
      std::fill(x.begin() + (long)at, x.begin() + (long)at + 256, 0);
      std::fill(y.begin() + (long)at, y.begin() + (long)at + 256, 0);
    }
    std::fill(x.begin() + 0xE58, x.begin() + 0xE60, 0);
    std::fill(y.begin() + 0xE58, y.begin() + 0xE60, 0);
    EXPECT_EQ(x, y) << "slice " << i;
  }
}

TEST_F(H264Player, MbaffFramesSetTheirContextWord) {
  for (const char* name : {"mbaff.264", "main.264"}) {
    SCOPED_TRACE(name);
    Outcome r;
    std::vector<SliceRun> runs = traced(data(name), &r);
    bool mbaff = std::string(name) == "mbaff.264";
    ASSERT_EQ(runs.size(), 25u);
    for (const SliceRun& k : runs) EXPECT_EQ(k.get(0x24, 1), mbaff ? 1u : 0u);
    EXPECT_EQ(r.has("MPE context word 00000120"), mbaff) << r.output;
    EXPECT_EQ(r.has("MPE context word 00000020"), !mbaff) << r.output << " CABAC frames";
  }
}

// OUTPUT lines: POCs ascending between IDR pictures, each picture once.
TEST_F(H264Player, PicturesLeaveInPresentationOrder) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Outcome r = run(SONDREL, {"+log=vcodec.info", data(f.name)});
    EXPECT_EQ(r.code, 0) << r.output;
    std::vector<int> pocs = r.outputs();
    ASSERT_EQ(pocs.size(), 25u) << r.output;
    // -g 12: IDR pictures at 0, 12 and 24 restart the order.
    std::vector<std::vector<int>> groups(1);
    for (size_t i = 0; i < pocs.size(); i++) {
      if (i && pocs[i] <= pocs[i - 1]) groups.emplace_back();
      groups.back().push_back(pocs[i]);
    }
    ASSERT_EQ(groups.size(), 3u) << r.output;
    EXPECT_EQ(groups[0].size(), 12u);
    EXPECT_EQ(groups[1].size(), 12u);
    EXPECT_EQ(groups[2].size(), 1u);
    EXPECT_EQ(groups[0].front(), 0);
  }
}

// frame_num and pic_order_cnt_lsb 16 bits wide (x264's Baseline rewritten):
// every picture plays with its committed CRC, and the POCs climb by 8000 a
// picture through the lsb's wraps at 65536, from 0 again at the IDR.
TEST_F(H264Player, SixteenBitFrameNumAndPocLsbPlay) {
  Outcome r = run(SONDREL, {"+vrCrc", "+log=vcodec.info", data("wide.264")});
  kit_test::expect_whole_play(r, "VCODEC: ITU-T H.264 Video Decoder", 40);
  std::vector<std::string> reference;
  for (const std::string& line : read_lines(data("wide.264.crc")))
    if (line.rfind("Frame", 0) == 0) reference.push_back(line);
  EXPECT_EQ(reference.size(), 40u);
  EXPECT_EQ(crcs(), reference);
  std::vector<int> expected;
  for (int i = 0; i < 40; i++) expected.push_back(i % 20 * 8000);  // IDR every 20
  EXPECT_EQ(r.outputs(), expected) << r.output;
}

// In decode order (+vcDecodeOrder) every picture leaves as it is decoded;
// the shown order is that list sorted by POC within each IDR period (the
// POCs read from the pictures' engine requests). The inline engine
// (-qvxPipeline) shows the same pictures as the pipelined one.
TEST_F(H264Player, DisplayOrderIsDecodeOrderSortedByPoc) {
  for (const char* name : {"main.264", "base.264"}) {
    SCOPED_TRACE(name);
    std::vector<SliceRun> runs = traced(data(name));
    std::vector<std::pair<int, int>> keys;  // (IDR period, POC) per picture in decode order
    int period = -1;
    for (const SliceRun& k : runs) {
      if (k.get(0x0C, 1) != 1) continue;  // not the first slice of its picture
      if (k.get(0x26, 1) == 5) period++;
      keys.emplace_back(period, (int16_t)k.get(0xE4C, 2) / 2);
    }
    ASSERT_EQ(keys.size(), 25u);
    run(SONDREL, {"+vrCrc", "+vcDecodeOrder", data(name)});
    std::vector<std::string> decoded = crcs();
    run(SONDREL, {"+vrCrc", data(name)});
    std::vector<std::string> shown = crcs();
    run(SONDREL, {"+vrCrc", "-qvxPipeline", data(name)});
    EXPECT_EQ(crcs(), shown) << "inline engine";
    ASSERT_EQ(decoded.size(), 25u);
    ASSERT_EQ(shown.size(), 25u);
    std::vector<int> order(25);
    for (int i = 0; i < 25; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    auto body = [](const std::string& line) { return line.substr(line.find(':')); };
    for (int i = 0; i < 25; i++) EXPECT_EQ(body(shown[i]), body(decoded[order[i]])) << "display position " << i;
    if (std::string(name) == "main.264") {
      EXPECT_NE(decoded, shown) << "B pictures reorder";
    }
  }
}

TEST_F(H264Player, FieldPairIsOnePictureOfTwoJobs) {
  Outcome r;
  std::vector<SliceRun> runs = traced(data("w_field.264"), &r, {"+vrCrc"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("BSA no slice errors")) << r.output;
  EXPECT_TRUE(r.has("(10 pictures for 5 frames")) << r.output;
  EXPECT_EQ(crcs("dump_176x160.crc").size(), 5u);
  ASSERT_EQ(runs.size(), 10u);
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_EQ(runs[i].get(0x1C, 1), 1u) << "field_pic_flag";
    EXPECT_EQ(runs[i].get(0xE49, 1), i % 2) << "top field, then bottom field";
    EXPECT_EQ(runs[i].get(0x32, 2), 55u) << "a field's macroblocks";
    EXPECT_EQ(runs[i].get(0xE4C, 2), 2 * (4 * (i / 2) + i % 2) + i % 2) << "2 x POC + bottom_field_flag";
  }
  // The second field of the IDR frame predicts from nothing; a P field pair
  // after it has one reference field in list 0 for each of its fields.
  EXPECT_EQ(runs[2].get(0x1264, 4), 1u);
  EXPECT_EQ(runs[3].get(0x1264, 4), 1u);
  EXPECT_TRUE(r.has("MPE context word 000001A8")) << r.output << " CAVLC fields";
}

TEST_F(H264Player, WriterStreamsOrderAsWritten) {
  struct Case {
    const char* name;
    std::vector<int> pocs;
  };
  for (const Case& k :
       {Case{"w_poc1.264", {0, 2, 4, 6, 8, 10, 12, 14, 16}}, Case{"w_mmco5.264", {0, 2, 4, 6, 0, 2, 4, 6}},
        Case{"w_pfirst.264", {0, 2, 4}}, Case{"w_sei.264", {0, 2, 4, 6}}, Case{"w_fmo.264", {0, 2, 4}}}) {
    SCOPED_TRACE(k.name);
    Outcome r = run(TRACE_HOST, {"+vrCrc", "+log=vcodec.info", data(k.name)});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.outputs(), k.pocs) << r.output;
    EXPECT_EQ(crcs().size(), k.pocs.size());
    EXPECT_TRUE(r.has("BSA no slice errors")) << r.output;
    EXPECT_TRUE(r.has("error kinds: first errNone")) << r.output;
  }
}

TEST_F(H264Player, SliceGroupMapReachesTheEngine) {
  std::vector<SliceRun> runs = traced(data("w_fmo.264"));
  ASSERT_EQ(runs.size(), 6u);
  for (const SliceRun& k : runs)
    for (uint32_t i = 0; i < 99; i++) {
      uint32_t group = (i % 11 + i / 11) % 3 == 0 ? 1 : 0;
      ASSERT_EQ(k.get(0x38 + i, 1), group) << "macroblock " << i;
    }
  EXPECT_EQ(runs[0].get(0x0C, 1), 1u);
  EXPECT_EQ(runs[1].get(0x0C, 1), 0u);
  EXPECT_EQ(runs[1].get(0x1E, 2), 1u) << "the second slice group starts at macroblock 1";
}

// frame_num jumps from 1 to 4: with gaps allowed, frames 2 and 3 are made
// (not shown) and stand in list 0 of the last slice, which asks for four.
TEST_F(H264Player, AllowedGapMakesNonExistingFrames) {
  struct Case {
    const char* name;
    std::vector<uint32_t> listPocs;  // 2 x POC per list 0 entry
  };
  for (const Case& k : {Case{"w_gap.264", {16, 12, 8, 4}}, Case{"w_nogap.264", {16, 4, 0}}}) {
    SCOPED_TRACE(k.name);
    Outcome r;
    std::vector<SliceRun> runs = traced(data(k.name), &r, {"+vrCrc"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("(4 pictures for 4 frames")) << r.output;
    EXPECT_EQ(crcs().size(), 4u);
    ASSERT_EQ(runs.size(), 4u);
    const SliceRun& last = runs[3];
    ASSERT_EQ(last.get(0x1264, 4), k.listPocs.size());
    for (size_t i = 0; i < k.listPocs.size(); i++) EXPECT_EQ(last.get(0x1268 + 2 * i, 2), k.listPocs[i]) << i;
  }
}

// A P picture whose first slice (first_mb_in_slice 0) is lost: its next
// slice starts the picture, so the engine model's macroblock count falls
// short, as on hardware, and the picture is not shown.
TEST_F(H264Player, PictureThatLostItsFirstSliceFailsTheCount) {
  std::vector<uint8_t> s = read_bytes(data("base.264"));
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  int seen = 0;
  for (size_t k = 0; k + 1 < starts.size(); k++) {
    size_t at = starts[k];
    bool firstSlice = (s[at + 3] & 31) == 1 && (s[at + 4] & 0x80);  // ue(v) 0 is the single bit 1
    if (!firstSlice || ++seen != 5) continue;
    s.erase(s.begin() + (long)at, s.begin() + (long)starts[k + 1]);
    break;
  }
  ASSERT_EQ(seen, 5);
  write_bytes(env.path("lost.264"), s);
  Outcome r = run(SONDREL, {"+vrCrc", "lost.264"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("BSA slice errors: ")) << r.output;
  // "frames" are the pictures shown: one CRC line each.
  size_t shown = crcs().size();
  EXPECT_LE(shown, 24u);
  EXPECT_TRUE(r.has("(25 pictures for " + std::to_string(shown) + " frames")) << r.output;
}

TEST_F(H264Player, UnknownNalTypeResumesAtTheNextIdr) {
  write_bytes(env.path("w_type0.264"), read_bytes(data("w_type0.264")));
  Outcome fatal = run(SONDREL, {"w_type0.264"});
  EXPECT_EQ(fatal.code, 35) << fatal.output;  // BadStartCode ends the program by default
  Outcome r = run(SONDREL, {"-assert", "+vrCrc", "+log=vcodec.info", "w_type0.264"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(r.has("error: unknown nal_unit_type: 0")) << r.output;
  // The two P pictures after the error wait for the next IDR; the picture
  // open at the error leaves unshown.
  EXPECT_EQ(r.outputs(), (std::vector<int>{0, 2, 4, 0, 2, 4})) << r.output;
  EXPECT_EQ(crcs().size(), 5u);
  EXPECT_TRUE(r.has("Done in ")) << r.output;
}

// A level of 32 or more: the codec data is refused at open; in Annex B every
// picture is dropped with UnsupportedMedia (level 5.2 too: its DPB size is
// known, so five reference frames are no error of their own).
TEST_F(H264Player, UnsupportedProfileAndLevel) {
  Outcome high = run(SONDREL, {data("high.mp4")});
  EXPECT_EQ(high.code, 19) << high.output;
  EXPECT_TRUE(high.has("WARNING: unsupported h.264 profile: 100")) << high.output;

  std::vector<uint8_t> mp4 = read_bytes(data("main.mp4"));
  auto at = std::search(mp4.begin(), mp4.end(), std::begin("avcC"), std::end("avcC") - 1);
  ASSERT_NE(at, mp4.end());
  at[4 + 3] = 32;  // AVCLevelIndication
  write_bytes(env.path("level32.mp4"), mp4);
  Outcome level = run(SONDREL, {"level32.mp4"});
  EXPECT_EQ(level.code, 19) << level.output;
  EXPECT_TRUE(level.has("WARNING: unsupported h.264 level: 32")) << level.output;

  struct Case {
    const char* name;
    const char* message;
    int idrs;
  };
  for (const Case& k :
       {Case{"w_level32.264", "unsupported level_idc 32", 1}, Case{"w_level52.264", "unsupported level_idc 52", 1},
        Case{"high.264", "unsupported profile_idc 100", 3}}) {
    SCOPED_TRACE(k.name);
    Outcome annexb = run(TRACE_HOST, {"+vrCrc", data(k.name)});
    EXPECT_EQ(annexb.code, 14) << annexb.output << " UnsupportedMedia: no picture shown";
    EXPECT_TRUE(annexb.has("no picture shown, every one refused as unsupported media")) << annexb.output;
    EXPECT_EQ(annexb.count(k.message), k.idrs) << annexb.output << " each IDR refused, the rest waits for one";
    EXPECT_TRUE(annexb.has("error kinds: first UnsupportedMedia, last UnsupportedMedia")) << annexb.output;
    EXPECT_TRUE(crcs().empty()) << "no dropped picture is shown";
  }
}

// Values past the records' arrays and the engine's limits are refused with
// their error kind and the stream plays on from the next IDR.
TEST_F(H264Player, HostileHeadersAreRefused) {
  struct Case {
    const char* name;
    int kind;  // exit code when every error ends the program; 0 none
    const char* message;
  };
  for (const Case& k : {Case{"cpb_cnt.264", 25, "cpb_cnt_minus1 39 > 31"},
                        Case{"slice_groups.264", 25, "num_slice_groups_minus1 9 > 7"},
                        Case{"poc_cycle.264", 25, "num_ref_frames_in_pic_order_cnt_cycle 300 > 255"},
                        Case{"log2_frame_num.264", 25, "log2_max_frame_num_minus4 13 > 12"},
                        Case{"sps_id_in_pps.264", 25, "seq_parameter_set_id 40 > 31"},
                        Case{"num_ref_idx.264", 25, "num_ref_idx_l0_active_minus1 40 > 31"},
                        Case{"map_units.264", 25, "pic_size_in_map_units_minus1 3699 > 3599"},
                        Case{"pps_id_in_slice.264", 25, "pic_parameter_set_id 300 > 255"},
                        // refused by name, not asserted: nothing shown
                        Case{"ififo.264", 14, "does not fit the video engine's input buffer"},
                        Case{"huge.264", 0, "(0 pictures for 0 frames"}, Case{"sei_short_user_data.264", 0, ""}}) {
    SCOPED_TRACE(k.name);
    Outcome fatal = run(SONDREL, {data(std::string("bad/") + k.name)});
    EXPECT_EQ(fatal.code, k.kind) << fatal.output;
    EXPECT_TRUE(fatal.has(k.message)) << fatal.output;
    expect_clean_end(fatal);
    Outcome counted = run(SONDREL, {"-assert", data(std::string("bad/") + k.name)});
    EXPECT_EQ(counted.code, k.kind == UnsupportedMedia ? k.kind : k.kind ? 1 : 0) << counted.output;
    EXPECT_TRUE(counted.has("Done in ")) << counted.output;
    expect_clean_end(counted);
  }
}

TEST_F(H264Player, DamagedStreamsEndCleanly) {
  for (const char* name : {"base.264", "main.mp4"}) {
    std::vector<uint8_t> good = read_bytes(data(name));
    std::string ext = std::string(name).substr(std::string(name).find('.'));
    std::mt19937 rng(264);
    for (int round = 0; round < 12; round++) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      std::vector<uint8_t> bad = good;
      if (round < 6) bad.resize(bad.size() * (size_t)(round + 1) / 7);  // cut at each seventh
      else
        for (int i = 0; i < (round < 9 ? 4 : 60); i++) bad[rng() % bad.size()] ^= (uint8_t)(1 + rng() % 255);
      write_bytes(env.path("damaged" + ext), bad);
      Outcome r = run(SONDREL, {"-assert", "damaged" + ext});
      EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 19) << r.output;
      expect_clean_end(r);
    }
  }
}

}  // namespace
