// The engine's VC-1 tables and AC coding sets. Their contents are engine
// data in a format of the engine's own that this kit does not have: each is
// a placeholder at its real length, zero but for its header, which names the
// table (its length, family and index) so that a job's data image shows
// which table was chosen.
#include <cstring>
#include <mutex>

#include "vcodec/vc1/tables.h"

namespace {

// One row per table family. `names` and `tableBytes` run in parallel, and only their first `count`
// entries are used; the rest stay null and zero.
struct family_spec_t {
  const char* names[8];
  int count;
  uint32_t headerBytes;
  uint32_t tableBytes[8];
};

// A row's position is its family number: `vc1_table` indexes this array directly with the
// `vc1_family_t` value, so rows must keep that order.
const family_spec_t kFamilies[VC1_FAMILIES] = {
    {{"dc_low_motion_luma", "dc_high_motion_luma"}, 2, 12, {1152, 1104}},
    {{"dc_low_motion_chroma", "dc_high_motion_chroma"}, 2, 12, {1080, 1136}},
    {{"cbpcy_progressive_0", "cbpcy_progressive_1", "cbpcy_progressive_2", "cbpcy_progressive_3"},
     4,
     12,
     {504, 504, 504, 504}},
    {{"cbpcy_interlace_0", "cbpcy_interlace_1", "cbpcy_interlace_2", "cbpcy_interlace_3", "cbpcy_interlace_4",
      "cbpcy_interlace_5", "cbpcy_interlace_6", "cbpcy_interlace_7"},
     8,
     12,
     {496, 496, 496, 496, 496, 496, 496, 496}},
    {{"mvdiff_0", "mvdiff_1", "mvdiff_2", "mvdiff_3"}, 4, 12, {1328, 1376, 1296, 1304}},
    {{"one_mv_0", "one_mv_1", "one_mv_2", "one_mv_3"}, 4, 12, {1392, 1384, 1384, 1272}},
    // Only the range of these lengths is known; the placeholders spread it.
    {{"two_mv_0", "two_mv_1", "two_mv_2", "two_mv_3", "two_mv_4", "two_mv_5", "two_mv_6", "two_mv_7"},
     8,
     12,
     {1632, 1664, 1696, 1728, 1760, 1792, 1824, 1848}},
    {{"mbmode_one_0", "mbmode_one_1", "mbmode_one_2", "mbmode_one_3", "mbmode_one_4", "mbmode_one_5", "mbmode_one_6",
      "mbmode_one_7"},
     8,
     12,
     {40, 40, 40, 40, 40, 40, 40, 40}},
    {{"mbmode_mixed_0", "mbmode_mixed_1", "mbmode_mixed_2", "mbmode_mixed_3", "mbmode_mixed_4", "mbmode_mixed_5",
      "mbmode_mixed_6", "mbmode_mixed_7"},
     8,
     12,
     {56, 56, 56, 56, 56, 56, 56, 56}},
    {{"mbmode_interlace_frame_4mv_0", "mbmode_interlace_frame_4mv_1", "mbmode_interlace_frame_4mv_2",
      "mbmode_interlace_frame_4mv_3"},
     4,
     12,
     {112, 112, 112, 112}},
    {{"mbmode_interlace_frame_non_4mv_0", "mbmode_interlace_frame_non_4mv_1", "mbmode_interlace_frame_non_4mv_2",
      "mbmode_interlace_frame_non_4mv_3"},
     4,
     12,
     {64, 64, 64, 64}},
    {{"mvbp_0", "mvbp_1", "mvbp_2", "mvbp_3"}, 4, 12, {120, 120, 120, 120}},
    {{"two_mvbp_0", "two_mvbp_1", "two_mvbp_2", "two_mvbp_3"}, 4, 12, {24, 24, 24, 24}},
    {{"constant"}, 1, 204, {1576}},
};

// AC tables of the coding sets.
enum { HR_INTRA, HM_INTRA, MR_INTRA, HR_INTER, HM_INTER, MR_INTER, LM_INTRA, LM_INTER, AC_TABLES };
const char* const kAcNames[AC_TABLES] = {"high_rate_intra",  "high_motion_intra", "mid_rate_intra",
                                         "high_rate_inter",  "high_motion_inter", "mid_rate_inter",
                                         "low_motion_intra", "low_motion_inter"};
// Same order as the AC enum, like `kAcNames`.
const uint32_t kAcBytes[AC_TABLES] = {1984, 2128, 1632, 2096, 2016, 1632, 1680, 1888};

// Coding sets: intra and inter, PQINDEX up to 8 and above, index 0-2.
struct set_spec_t {
  const char* name;
  int ac;
};
// Indexed [intra][PQINDEX above 8][index], with inter first. The two PQINDEX halves differ only at
// index 0: high rate up to 8, low motion above.
const set_spec_t kSets[2][2][3] = {
    {{{"High Rate Inter", HR_INTER}, {"High Motion Inter", HM_INTER}, {"Mid Rate Inter", MR_INTER}},
     {{"Low Motion Inter", LM_INTER}, {"High Motion Inter", HM_INTER}, {"Mid Rate Inter", MR_INTER}}},
    {{{"High Rate Intra", HR_INTRA}, {"High Motion Intra", HM_INTRA}, {"Mid Rate Intra", MR_INTRA}},
     {{"Low Motion Intra", LM_INTRA}, {"High Motion Intra", HM_INTRA}, {"Mid Rate Intra", MR_INTRA}}},
};

// Must be at least the longest length in `kFamilies` and `kAcBytes`, here high_motion_intra,
// because every patch points at `kZeros` with its own length. A longer table would be read past
// the end.
constexpr uint32_t kMaxTableBytes = 2128;
const uint8_t kZeros[kMaxTableBytes] = {};

// Patches point into the header arrays and sets point into `ac`, so a copy of this struct would
// still refer to the original. The 204 is the header size of the "constant" family; the others use
// 12 bytes of it.
struct tables_t {
  uint8_t headers[VC1_FAMILIES][8][204];
  vc1_vlc_patch_t patches[VC1_FAMILIES][8];
  uint8_t acHeaders[AC_TABLES][12];
  vc1_vlc_patch_t ac[AC_TABLES];
  vc1_coding_set_t sets[2][2][3];
};
tables_t tables;
std::once_flag built;

// Stores little-endian whatever the host's order: 1152 (0x480) becomes 80 04 00 00.
void put32(uint8_t* d, uint32_t v) {
  for (int i = 0; i < 4; i++) d[i] = (uint8_t)(v >> (8 * i));
}

// Header placeholder: table length, family (AC tables: 0x100 + number), index.
void make_header(uint8_t* h, uint32_t tableBytes, uint32_t family, uint32_t index) {
  // Fills 12 bytes, the smallest header size. In the 204-byte header the other 192 keep the zeros
  // of static storage.
  put32(h, tableBytes);
  put32(h + 4, family);
  put32(h + 8, index);
}

// Runs once, through `built`, before either lookup returns a pointer. The results are not changed
// afterwards, so callers may keep the pointers.
void build() {
  for (int f = 0; f < VC1_FAMILIES; f++) {
    const family_spec_t& s = kFamilies[f];
    for (int i = 0; i < s.count; i++) {
      make_header(tables.headers[f][i], s.tableBytes[i], (uint32_t)f, (uint32_t)i);
      tables.patches[f][i] = {s.names[i], tables.headers[f][i], s.headerBytes, kZeros, s.tableBytes[i]};
    }
  }
  for (int a = 0; a < AC_TABLES; a++) {
    // The 0x100 offset keeps AC numbers apart from family numbers: LM_INTER, number 7, is written
    // as 0x107.
    make_header(tables.acHeaders[a], kAcBytes[a], 0x100u + (uint32_t)a, 0);
    tables.ac[a] = {kAcNames[a], tables.acHeaders[a], 12, kZeros, kAcBytes[a]};
  }
  for (int intra = 0; intra < 2; intra++)
    for (int high = 0; high < 2; high++)
      for (int i = 0; i < 3; i++) {
        vc1_coding_set_t& set = tables.sets[intra][high][i];
        memset(&set, 0, sizeof set);
        // Copying at most size - 1 bytes after the memset leaves a terminating zero even if the
        // name is cut.
        strncpy(set.name, kSets[intra][high][i].name, sizeof set.name - 1);
        // Sets share AC tables: both PQINDEX halves point to the same high motion and mid rate
        // entries.
        set.ac = &tables.ac[kSets[intra][high][i].ac];
      }
}

}  // namespace

// Keeps the host pointer `ac` out of the leading bytes that are copied from a set.
static_assert(offsetof(vc1_coding_set_t, ac) >= VC1_CODING_SET_COPIED, "the copied part of a coding set");

// Wraps the index into the family's count, negatives included: with 4 tables, 5 gives 1 and -1
// gives 3. `family` itself is not checked and must be a valid row.
const vc1_vlc_patch_t* vc1_table(vc1_family_t family, int index) {
  std::call_once(built, build);
  int count = kFamilies[family].count;
  return &tables.patches[family][((index % count) + count) % count];
}

// PQINDEX 8 still picks the first half and 9 the second, so (true, 9, 0) gives "Low Motion Intra".
// The index wraps modulo 3, as in `vc1_table`.
const vc1_coding_set_t* vc1_coding_set(bool intra, int PQINDEX, int index) {
  std::call_once(built, build);
  return &tables.sets[intra ? 1 : 0][PQINDEX > 8 ? 1 : 0][((index % 3) + 3) % 3];
}
