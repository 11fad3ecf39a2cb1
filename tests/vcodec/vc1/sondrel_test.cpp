// VC-1 and WMV9 through the stand-alone player, end to end: the committed
// streams and their ASF and AVI remuxes play to the end with every picture
// shown in display order; every engine job's data image holds what the
// writer wrote (read back from the engine model through the trace host);
// sizes the engine cannot take, bad codec data and damaged files end
// cleanly with their error kinds.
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

struct Outcome {
  int code;  // exit status; 128 + signal when killed
  std::string out;
  bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
};

using kit_test::read_bytes;
using kit_test::write_bytes;

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> d;
  for (size_t i = 0; i + 1 < s.size(); i += 2) d.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
  return d;
}

// The writer's listing: picture types in decode order, and per engine job
// what its data image must hold.
struct Plane {
  std::string name;
  int imode;
  std::string packed;  // "-" for raw
};
struct Job {
  int mode, ptype, sliceCount, rows, mbs, bfractionScale;
  std::vector<uint8_t> params;
  std::vector<Plane> planes;
};
struct Listing {
  std::string types;
  std::vector<Job> jobs;
};

Listing read_listing(const std::string& path) {
  Listing l;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string kind;
    w >> kind;
    if (kind == "types") {
      w >> l.types;
    } else if (kind == "job") {
      Job j;
      std::string params;
      w >> j.mode >> j.ptype >> j.sliceCount >> j.rows >> j.mbs >> params >> j.bfractionScale;
      j.params = unhex(params);
      l.jobs.push_back(j);
    } else if (kind == "plane" && !l.jobs.empty()) {
      Plane p;
      w >> p.name >> p.imode >> p.packed;
      l.jobs.back().planes.push_back(p);
    }
  }
  return l;
}

// One engine run as the model received it.
struct EngineRun {
  std::string tag;
  std::vector<uint8_t> data;
  uint32_t half(size_t at) const { return data[at] | data[at + 1] << 8; }
  uint32_t word(size_t at) const { return half(at) | half(at + 2) << 16; }
  std::vector<uint8_t> bytes(size_t at, size_t n) const {
    return std::vector<uint8_t>(data.begin() + (long)at, data.begin() + (long)(at + n));
  }
};

std::vector<EngineRun> read_trace(const std::string& path) {
  std::vector<EngineRun> runs;
  std::vector<uint8_t> d = read_bytes(path);
  for (size_t i = 0; i + 36 <= d.size();) {
    EngineRun r;
    r.tag = std::string(reinterpret_cast<const char*>(&d[i]), strnlen(reinterpret_cast<const char*>(&d[i]), 32));
    uint32_t n = d[i + 32] | d[i + 33] << 8 | d[i + 34] << 16 | (uint32_t)d[i + 35] << 24;
    r.data.assign(d.begin() + (long)i + 36, d.begin() + (long)(i + 36 + n));
    runs.push_back(r);
    i += 36 + n;
  }
  return runs;
}

// Data-image offsets of the three coded modes.
struct Layout {
  const char* tag;
  size_t sliceCount, mbWidth, rows, mbs, params, bfractionScale, present;
  std::map<std::string, std::pair<size_t, size_t>> planes;  // data, raw byte
};
const Layout kLayouts[3] = {
    {"vc1__PROGRESSIVE",
     6804,
     6806,
     6808,
     6810,
     7184,
     7224,
     7226,
     {{"ACPRED", {7234, 7227}},
      {"OVERFLAGS", {8138, 7229}},
      {"MVTYPEMB", {8590, 7230}},
      {"SKIPMB", {9042, 7231}},
      {"DIRECTMB", {9494, 7232}}}},
    {"vc1__INTERLACE_FRAME",
     6840,
     6842,
     6844,
     6846,
     7220,
     7260,
     7262,
     {{"ACPRED", {7270, 7263}},
      {"OVERFLAGS", {8174, 7265}},
      {"SKIPMB", {8626, 7267}},
      {"DIRECTMB", {9078, 7268}},
      {"FIELDTX", {7722, 7264}}}},
    {"vc1__INTERLACE_FIELD",
     6828,
     6830,
     6832,
     6834,
     7208,
     7248,
     7250,
     {{"ACPRED", {7258, 7251}}, {"OVERFLAGS", {8162, 7253}}, {"FIELDTX", {7710, 7252}}, {"FORWARDMB", {8614, 7257}}}},
};

// Display order of decode-order indices: B and BI pictures (b, B) leave at
// once, a reference when the next reference completes, the last at the end.
std::vector<int> display_order(const std::string& types) {
  std::vector<int> order;
  int pending = -1;
  for (int i = 0; i < (int)types.size(); i++) {
    if (types[i] == 'B' || types[i] == 'b') {
      order.push_back(i);
      continue;
    }
    if (pending >= 0) order.push_back(pending);
    pending = i;
  }
  if (pending >= 0) order.push_back(pending);
  return order;
}

// The listing of a file: a remux shares its stream's.
std::string listing_of(const std::string& file) {
  if (file.rfind("ap.", 0) == 0) return "ap.vc1.ref";
  if (file.rfind("mp.", 0) == 0) return "mp.rcv.ref";
  return file + ".ref";
}

class Vc1Player : public kit_test::HostTest {
 protected:
  static std::string data(const std::string& name) { return std::string(KIT_DATA) + "/vc1/" + name; }

  Outcome run(const char* program, std::vector<std::string> args, std::vector<std::string> vars = {}) {
    for (const char* f : {"dump_176x144.crc", "dump_176x160.crc"}) std::remove(env.path(f).c_str());
    kit_test::ProgramRun r = kit_test::run_program(env.dir(), program, args, vars);
    return Outcome{r.code, r.output};
  }

  // The per-picture CRC lines of the last run (or of a committed list).
  static std::vector<std::string> crc_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Frame", 0) == 0) lines.push_back(line.substr(line.find(':')));
    return lines;
  }
  std::vector<std::string> crcs(const char* size = "176x144") {
    return crc_lines(env.path(std::string("dump_") + size + ".crc"));
  }

  // Runs the trace host on a file and returns the model's runs.
  std::vector<EngineRun> traced(const std::string& file, Outcome* out = nullptr) {
    std::string trace = env.path("trace.bin");
    std::remove(trace.c_str());
    Outcome r = run(TRACE_HOST, {file}, {"VC1_TRACE=" + trace});
    EXPECT_EQ(r.code, 0) << r.out;
    if (out) *out = r;
    return read_trace(trace);
  }

  static void expect_clean_end(const Outcome& r) {
    EXPECT_LT(r.code, 128) << r.out;
    EXPECT_FALSE(r.has("Sanitizer")) << r.out;
    EXPECT_FALSE(r.has("runtime error")) << r.out;
  }
};

struct Played {
  const char* file;
  const char* description;
  int pictures;
};
const Played kPlayed[] = {
    {"ap.vc1", "SMPTE VC-1 Video Decoder", 25},
    {"ap.asf", "SMPTE VC-1 Video Decoder", 25},
    {"ap.avi", "SMPTE VC-1 Video Decoder", 25},
    {"mp.rcv", "Microsoft Windows Media v9 (WMV3)", 25},
    {"mp.asf", "Microsoft Windows Media v9 (WMV3)", 24},
    {"mp.avi", "Microsoft Windows Media v9 (WMV3)", 25},
    {"sp.rcv", "Microsoft Windows Media v9 (WMV3)", 25},
    {"field.vc1", "SMPTE VC-1 Video Decoder", 24},  // 12 frames of two fields
    {"frame.vc1", "SMPTE VC-1 Video Decoder", 13},
    {"slice.vc1", "SMPTE VC-1 Video Decoder", 7},
    {"range.vc1", "SMPTE VC-1 Video Decoder", 14},
};

TEST_F(Vc1Player, CommittedFilesPlayToTheEnd) {
  for (const Played& p : kPlayed) {
    SCOPED_TRACE(p.file);
    Outcome r = run(SONDREL, {"+vrCrc", data(p.file)});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.has(std::string("VCODEC: ") + p.description)) << r.out;
    EXPECT_TRUE(r.has("BSA no slice errors")) << r.out;
    EXPECT_TRUE(r.has("(" + std::to_string(p.pictures) + " pictures for")) << r.out;
    EXPECT_FALSE(r.has("ASSERT")) << r.out;
    const char* size = std::string(p.file) == "field.vc1" ? "176x160" : "176x144";
    std::vector<std::string> shown = crcs(size);
    EXPECT_EQ(shown, crc_lines(data(std::string(p.file) + ".crc")));
    size_t pictures = read_listing(data(listing_of(p.file))).types.size();
    if (std::string(p.file) == "mp.asf") pictures--;  // ASF cannot carry the empty frame
    EXPECT_EQ(shown.size(), pictures);
  }
  // The remuxes carry the same pictures.
  EXPECT_EQ(crc_lines(data("ap.vc1.crc")), crc_lines(data("ap.asf.crc")));
  EXPECT_EQ(crc_lines(data("ap.vc1.crc")), crc_lines(data("ap.avi.crc")));
  EXPECT_EQ(crc_lines(data("mp.rcv.crc")), crc_lines(data("mp.avi.crc")));
}

TEST_F(Vc1Player, PicturesLeaveInDisplayOrder) {
  // (mp.rcv shows range-expanded copies, which decode order does not.)
  for (const char* name : {"ap.vc1", "sp.rcv", "field.vc1", "frame.vc1", "slice.vc1"}) {
    SCOPED_TRACE(name);
    const char* size = std::string(name) == "field.vc1" ? "176x160" : "176x144";
    Listing l = read_listing(data(std::string(name) + ".ref"));
    int n = (int)l.types.size();
    run(SONDREL, {"+vrCrc", "+vcDecodeOrder", data(name)});
    std::vector<std::string> decoded = crcs(size);
    run(SONDREL, {"+vrCrc", data(name)});
    std::vector<std::string> shown = crcs(size);
    ASSERT_EQ(decoded.size(), (size_t)n);
    ASSERT_EQ(shown.size(), (size_t)n);
    std::vector<int> order = display_order(l.types);
    for (int i = 0; i < n; i++) EXPECT_EQ(shown[i], decoded[order[i]]) << "display position " << i;
    // A skipped picture shows its reference: the picture shown before it.
    for (int i = 1; i < n; i++) {
      if (l.types[order[i]] != 'S') continue;
      EXPECT_EQ(shown[i], shown[i - 1]) << "skipped picture at " << i;
    }
  }
  EXPECT_EQ(display_order("IPBP"), (std::vector<int>{0, 2, 1, 3}));
}

// Every job's data image against the writer's listing.
void expect_jobs(const std::vector<EngineRun>& runs, const Listing& l) {
  ASSERT_EQ(runs.size(), l.jobs.size());
  for (size_t k = 0; k < runs.size(); k++) {
    SCOPED_TRACE("job " + std::to_string(k));
    const Job& j = l.jobs[k];
    const Layout& L = kLayouts[j.mode];
    const EngineRun& r = runs[k];
    ASSERT_EQ(r.tag, L.tag);
    EXPECT_EQ(r.bytes(L.params, 39), j.params) << "parameter block";
    EXPECT_EQ(r.half(L.sliceCount), (uint32_t)j.sliceCount);
    EXPECT_EQ(r.half(L.rows), (uint32_t)j.rows);
    EXPECT_EQ(r.half(L.mbs), (uint32_t)j.mbs);
    if (j.bfractionScale >= 0) {
      EXPECT_EQ(r.half(L.bfractionScale), (uint32_t)j.bfractionScale);
    }
    bool coded = false;
    for (const auto& [name, at] : L.planes) {
      auto p =
          std::find_if(j.planes.begin(), j.planes.end(), [&wanted = name](const Plane& q) { return q.name == wanted; });
      bool raw = p != j.planes.end() && p->imode == 7;
      EXPECT_EQ(r.data[at.second], raw ? 1 : 0) << name << " raw byte";
      if (p == j.planes.end() || raw) continue;
      coded = true;
      std::vector<uint8_t> want = unhex(p->packed);
      EXPECT_EQ(r.bytes(at.first, want.size()), want) << name;
    }
    EXPECT_EQ(r.data[L.present], coded ? 1 : 0) << "planes present";
  }
}

TEST_F(Vc1Player, DataImagesHoldWhatTheWriterWrote) {
  for (const char* name :
       {"ap.vc1", "mp.rcv", "sp.rcv", "field.vc1", "frame.vc1", "slice.vc1", "range.vc1", "coded.vc1"}) {
    SCOPED_TRACE(name);
    Outcome r;
    std::vector<EngineRun> runs = traced(data(name), &r);
    EXPECT_TRUE(r.has("error kinds: first errNone, last errNone")) << r.out;
    Listing l = read_listing(data(std::string(name) + ".ref"));
    expect_jobs(runs, l);
  }
  // Every bitplane mode, each with INVERT 0 and 1, and BFRACTION 3/8.
  Listing ap = read_listing(data("ap.vc1.ref"));
  std::map<int, int> modes;
  for (const Job& j : ap.jobs)
    for (const Plane& p : j.planes) modes[p.imode]++;
  for (int m = 1; m <= 7; m++) EXPECT_GE(modes[m], 2) << "mode " << m;
  EXPECT_EQ(ap.jobs[2].bfractionScale, 96) << "3/8";
}

// Skip planes coded in Norm-6 and Diff-6 against ffmpeg's decoding of the
// same streams (name.skip, made by tests/data/vc1skipmap.py): per P picture
// the first macroblock of each row that is not skipped, "-" for none. In
// norm6.vc1 (2 wide, tiles 2 by 3) that pins every flag, and its Norm-6
// pictures hold every tile code with INVERT 0 and 1; norm6l.vc1 (5 by 5)
// has leftover columns and a leftover row.
TEST_F(Vc1Player, NormSixPlanesDecodeAsFfmpegDecodes) {
  struct Stream {
    const char* name;
    int width, rows;
  };
  for (Stream st : {Stream{"norm6.vc1", 2, 18}, Stream{"norm6l.vc1", 5, 5}}) {
    SCOPED_TRACE(st.name);
    std::ifstream in(data(std::string(st.name) + ".skip"));
    std::vector<std::string> want;
    for (std::string line; std::getline(in, line);) want.push_back(line);
    ASSERT_EQ(want.size(), st.name == std::string("norm6.vc1") ? 44u : 32u);
    Outcome r;
    std::vector<EngineRun> runs = traced(data(st.name), &r);
    EXPECT_TRUE(r.has("error kinds: first errNone, last errNone")) << r.out;
    std::vector<std::string> got;
    for (size_t k = 1; k < runs.size(); k++) {  // after the I picture
      const EngineRun& run = runs[k];
      ASSERT_EQ(run.tag, kLayouts[0].tag);
      if (run.half(kLayouts[0].sliceCount) != 0) continue;  // the slices repeat the planes
      size_t at = kLayouts[0].planes.at("SKIPMB").first;
      std::string line;
      for (int row = 0; row < st.rows; row++) {
        std::string first = "-";
        for (int col = 0; col < st.width && first == "-"; col++) {
          int mb = row * st.width + col;
          if (!(run.half(at + 2 * (size_t)(mb / 16)) >> (mb % 16) & 1)) first = std::to_string(col);
        }
        line += (row ? " " : "") + first;
      }
      got.push_back(line);
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++) EXPECT_EQ(got[k], want[k]) << "P picture " << k;
  }
}

// coded.vc1: entry points with coded sizes 96x64, none (the sequence's
// 176x144), then 128x96; each picture is decoded at its entry point's size.
TEST_F(Vc1Player, EntryPointCodedSize) {
  Outcome r = run(SONDREL, {"+vrCrc", data("coded.vc1")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.has("BSA no slice errors")) << r.out;
  EXPECT_TRUE(r.has("(9 pictures for")) << r.out;
  // Each size has its own dump; in picture order they make the committed list.
  std::vector<std::string> all;
  for (const char* size : {"96x64", "176x144", "128x96"}) {
    std::vector<std::string> part = crcs(size);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, crc_lines(data("coded.vc1.crc")));
  std::vector<EngineRun> runs = traced(data("coded.vc1"));
  std::vector<uint32_t> widths;
  for (const EngineRun& run : runs) widths.push_back(run.half(kLayouts[0].mbWidth));
  EXPECT_EQ(widths, (std::vector<uint32_t>{6, 6, 6, 6, 11, 11, 11, 8, 8}));
}

// fieldsize.vc1: entry points that change the coded size between the two
// fields of a frame. The first field is ended alone and the second starts a
// picture of the new size: 6 fields, 5 pictures reach the renderer (which
// shows none of them: their random macroblocks leave slice errors).
// fieldmap.vc1, the same with range mapping, also ends: the copy that the
// mapping makes once both fields ran leaves with the field cut short.
TEST_F(Vc1Player, CodedSizeChangeBetweenFields) {
  for (const char* name : {"fieldsize.vc1", "fieldmap.vc1"}) {
    SCOPED_TRACE(name);
    Outcome r = run(SONDREL, {"+log=vrender.info", data(name)});
    EXPECT_EQ(r.code, 0) << r.out;
    expect_clean_end(r);
    EXPECT_TRUE(r.has("(6 pictures for")) << r.out;
    EXPECT_TRUE(r.has("Interlaced: 5")) << r.out;
  }
}

TEST_F(Vc1Player, SkippedPicturesHaveNoEngineWork) {
  for (const char* name : {"ap.vc1", "mp.rcv", "frame.vc1"}) {
    SCOPED_TRACE(name);
    Listing l = read_listing(data(std::string(name) + ".ref"));
    size_t skipped = (size_t)std::count(l.types.begin(), l.types.end(), 'S');
    EXPECT_GE(skipped, 1u);
    Outcome r;
    EXPECT_EQ(traced(data(name), &r).size(), l.types.size() - skipped);
    size_t jobs = l.types.size() - skipped;
    EXPECT_TRUE(r.has("engine runs: BSA " + std::to_string(jobs) + ", MPE " + std::to_string(jobs) + "\n")) << r.out;
    // It shows its reference as shown (in mp.rcv, a range-expanded copy).
    run(SONDREL, {"+vrCrc", data(name)});
    std::vector<std::string> shown = crcs();
    std::vector<int> order = display_order(l.types);
    ASSERT_EQ(shown.size(), order.size());
    for (size_t i = 1; i < order.size(); i++) {
      if (l.types[order[i]] != 'S') continue;
      EXPECT_EQ(shown[i], shown[i - 1]) << "skipped picture at " << i;
    }
  }
}

// A field pair is two jobs, the first field's then the second's, each of
// half the rows; the bottom byte (6838) names the field.
TEST_F(Vc1Player, FieldPairsAreTwoJobsOfHalfTheRows) {
  std::vector<EngineRun> runs = traced(data("field.vc1"));
  ASSERT_EQ(runs.size(), 24u);
  // Frames 8 to 10 come bottom field first.
  for (size_t k = 0; k < runs.size(); k++) {
    SCOPED_TRACE(k);
    bool bottomFirst = k / 2 >= 8 && k / 2 <= 10;
    EXPECT_EQ(runs[k].tag, "vc1__INTERLACE_FIELD");
    EXPECT_EQ(runs[k].half(6832), 5u) << "rows: mb_height / 2";
    EXPECT_EQ(runs[k].half(6834), 55u);
    EXPECT_EQ(runs[k].data[6838], (k % 2 == 1) != bottomFirst ? 1 : 0);
  }
}

TEST_F(Vc1Player, EveryFormCarriesTheSameParameterBlocks) {
  for (auto forms : {std::vector<const char*>{"ap.vc1", "ap.asf", "ap.avi"},
                     std::vector<const char*>{"mp.rcv", "mp.asf", "mp.avi"}}) {
    std::vector<std::vector<std::vector<uint8_t>>> blocks;
    for (const char* name : forms) {
      SCOPED_TRACE(name);
      std::vector<std::vector<uint8_t>> b;
      for (const EngineRun& r : traced(data(name))) b.push_back(r.bytes(7184, 39));
      EXPECT_EQ(b.size(), 23u);
      blocks.push_back(b);
    }
    EXPECT_EQ(blocks[0], blocks[1]) << forms[1];
    EXPECT_EQ(blocks[0], blocks[2]) << forms[2];
  }
}

TEST_F(Vc1Player, ProbedSizeProfileAndKeyFrames) {
  struct Probe {
    const char *file, *line, *listing;
  };
  for (Probe p : {Probe{"ap.vc1", "vc1,Advanced,176,144", "ap.vc1.ref"},
                  {"ap.asf", "vc1,Advanced,176,144", "ap.vc1.ref"},
                  {"mp.rcv", "wmv3,Main,176,144", "mp.rcv.ref"},
                  {"sp.rcv", "wmv3,Simple,176,144", "sp.rcv.ref"}}) {
    SCOPED_TRACE(p.file);
    std::ifstream in(data(std::string(p.file) + ".probe"));
    std::string l, last;
    int keys = 0;
    while (std::getline(in, l)) {
      if (l.rfind("K", 0) == 0) keys++;
      if (!l.empty()) last = l;
    }
    EXPECT_EQ(last, p.line);
    std::string types = read_listing(data(p.listing)).types;
    // RCV marks its I frames; the elementary stream its entry points.
    if (std::string(p.file).find(".rcv") != std::string::npos) {
      EXPECT_EQ(keys, std::count(types.begin(), types.end(), 'I'));
    } else {
      EXPECT_GE(keys, 1);
    }
  }
}

// Matroska keeps VC-1 and WMV3 as V_MS/VFW/FOURCC tracks, which the
// player's Matroska demultiplexer does not hand on: nothing is decoded.
TEST_F(Vc1Player, MatroskaRemuxesWaitForTheMatroskaFilter) {
  for (const char* name : {"ap.mkv", "mp.mkv"}) {
    SCOPED_TRACE(name);
    Outcome r = run(SONDREL, {data(name)});
    // A track without a FOURCC plays nothing, and the file ends saying so.
    EXPECT_EQ(r.code, BadTrack) << r.out;
    EXPECT_TRUE(r.has("CodecID V_MS/VFW/FOURCC is not played")) << r.out;
    EXPECT_FALSE(r.has("VCODEC:")) << r.out;
    EXPECT_TRUE(r.has("(0 pictures for 0 frames")) << r.out;
  }
}

// STRUCT_C of mp.rcv is at bytes 8-11; Reserved3 is its bit 13, Reserved6 its last.
TEST_F(Vc1Player, StructCReservedBits) {
  std::vector<uint8_t> f = read_bytes(data("mp.rcv"));
  std::vector<uint8_t> r3 = f;
  r3[9] |= 0x04;
  write_bytes(env.path("r3.rcv"), r3);
  Outcome r = run(SONDREL, {"r3.rcv"});
  EXPECT_EQ(r.code, 25) << r.out;
  EXPECT_TRUE(r.has("Reserved3 not 0")) << r.out;

  std::vector<uint8_t> r6 = f;
  r6[11] &= 0xFE;
  write_bytes(env.path("r6.rcv"), r6);
  r = run(SONDREL, {"+vrCrc", "r6.rcv"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.has("WARNING: WMV3 codec may not be fully supported")) << r.out;
  EXPECT_FALSE(r.has("ASSERT")) << r.out;
  EXPECT_EQ(crcs().size(), 25u);
}

TEST_F(Vc1Player, SizesTheEngineCannotTake) {
  // 1296 wide: 81 macroblocks across.
  Outcome r = run(TRACE_HOST, {"+vrCrc", data("wide.vc1")});
  EXPECT_EQ(r.code, 14) << r.out;  // UnsupportedMedia: no picture shown
  EXPECT_TRUE(r.has("mb_width 81 too large 80")) << r.out;
  EXPECT_TRUE(r.has("error kinds: first UnsupportedMedia")) << r.out;
  EXPECT_FALSE(r.has("Requesting")) << "no pools: " << r.out;
  EXPECT_TRUE(crc_lines(env.path("dump_1296x32.crc")).empty());
  // 1280 x 736: 3680 macroblocks, dropped without a word.
  r = run(TRACE_HOST, {"+vrCrc", data("big.vc1")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.has("error kinds: first errNone, last errNone")) << r.out;
  EXPECT_FALSE(r.has("ASSERT")) << r.out;
  EXPECT_FALSE(r.has("Requesting")) << "no pools: " << r.out;
  EXPECT_TRUE(crc_lines(env.path("dump_1280x736.crc")).empty());
}

// bad.vc1: a slice before any picture header and one inside a skipped
// picture are passed over; the reserved BFRACTION code and a REFDIST of 23
// each give OutOfBounds, drop their picture and flush the references (so the
// P picture after the first has none and is dropped too).
TEST_F(Vc1Player, RefusedCodesDropTheirPictures) {
  Outcome r = run(TRACE_HOST, {"+vrCrc", data("bad.vc1")});
  EXPECT_EQ(r.code, 25) << r.out;  // the player stops at the first error by default
  EXPECT_TRUE(r.has("BFRACTION code 1111110 reserved")) << r.out;
  r = run(TRACE_HOST, {"+vrCrc", "-assert", data("bad.vc1")});
  EXPECT_EQ(r.code, 1) << "errors counted, none fatal: " << r.out;
  EXPECT_TRUE(r.has("BFRACTION code 1111110 reserved")) << r.out;
  EXPECT_TRUE(r.has("REFDIST 17 > 16")) << r.out;
  EXPECT_TRUE(r.has("error kinds: first OutOfBounds, last OutOfBounds")) << r.out;
  EXPECT_TRUE(r.has("BSA no slice errors")) << r.out;
  EXPECT_EQ(crcs().size(), 8u) << "I P S P P I, then I P: " << r.out;
  expect_clean_end(r);
}

// Damaged copies: cut, flipped bytes, stray start codes. Each ends by itself
// with exit 0 or an error kind.
TEST_F(Vc1Player, DamagedStreamsEndCleanly) {
  std::mt19937 rng(17);
  for (const char* name : {"ap.vc1", "ap.asf", "mp.rcv"}) {
    std::vector<uint8_t> f = read_bytes(data(name));
    std::string ext = std::string(name).substr(2);
    for (int k = 0; k < 8; k++) {
      std::vector<uint8_t> d = f;
      size_t start = std::string(name) == "ap.vc1" ? 0 : 200;  // keep the container headers mostly intact
      if (k == 0) {
        d.resize(d.size() * 2 / 3);
      } else if (k < 5) {
        for (int i = 0; i < 20; i++) d[start + rng() % (d.size() - start)] ^= (uint8_t)(1 + rng() % 255);
      } else {
        for (int i = 0; i < 6; i++) {
          size_t at = start + rng() % (d.size() - start - 4);
          static const uint8_t kSuffix[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1F, 0x80, 0x20};
          uint8_t code[4] = {0, 0, 1, kSuffix[rng() % 9]};
          std::copy(code, code + 4, d.begin() + (long)at);
        }
      }
      std::string file = "damaged" + std::to_string(k) + ext;
      write_bytes(env.path(file), d);
      SCOPED_TRACE(file + " from " + name);
      Outcome r = run(SONDREL, {"+vrCrc", file});
      expect_clean_end(r);
      EXPECT_TRUE(r.has("Done in ") || r.code != 0) << r.out;
    }
  }
}

}  // namespace
