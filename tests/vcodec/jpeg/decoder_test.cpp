// The JPEG decoder's parts in this process: the inverse DCT against the
// direct sum it is defined by, Huffman tables and their lookup against the
// plain search, segments refused before anything is stored, AC runs that
// would leave the block, and whole pictures decoded through the codec core
// with every plane compared with ffmpeg's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/devmgr/devmgr.h"
#include "platform/mempool/mempool.h"
// After <cstdio>: libjpeg's header uses FILE.
#include <jpeglib.h>

#include "program.h"
#include "testhost.h"
#include "tests/support/enginehost.h"
#include "vcodec/jpeg/jpeg.h"
#include "vrender/vrender.h"

namespace {

using namespace jpeg;
using bytes_t = std::vector<uint8_t>;

// Points the codec's reader at bytes (kept alive by the caller).
void read_from(const bytes_t& b) { bitstreamInitBuffer(&vcodecBitstream, b.data(), (uint32_t)b.size()); }

// A context on the heap, zeroed as the codec core gives it.
struct Context {
  std::unique_ptr<jpegContext_t> c{new jpegContext_t{}};
  jpegContext_t* operator->() { return c.get(); }
  jpegContext_t* get() { return c.get(); }
};

// ---- Inverse DCT

TEST(JpegIdct, DcOnlyBlocksGiveOneFlatValue) {
  const struct {
    int16_t dc;
    int sample;
  } cases[] = {{0, 128}, {8, 129}, {12, 129}, {-12, 127}, {1016, 255}, {-1024, 0}};
  uint16_t ones[64];
  for (uint16_t& q : ones) q = 1;
  for (const auto& c : cases) {
    int16_t coefficients[64] = {c.dc};
    uint8_t out[8 * 10];
    memset(out, 0xAA, sizeof out);
    jpeg_idct(ones, coefficients, out, 10);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 10; x++) {
        if (x < 8) EXPECT_EQ(out[y * 10 + x], c.sample) << "D " << c.dc;
        else EXPECT_EQ(out[y * 10 + x], 0xAA) << "outside the block";
      }
  }
}

TEST(JpegIdct, TableHoldsTheSpecifiedEntries) {
  const int32_t* t = jpeg_idct_table();
  int halves = 0, largest = 0;
  for (int i = 0; i < 4096; i++) {
    int u = i & 7, v = (i >> 3) & 7;
    largest = std::max(largest, std::abs(t[i]));
    if (u % 4 == 0 && v % 4 == 0) {
      EXPECT_EQ(std::abs(t[i]), 32767) << i;
      halves++;
    }
  }
  EXPECT_EQ(halves, 256);
  // Mirrored samples: odd frequencies change sign, exactly.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      for (int n = 0; n < 64; n++) {
        int u = n & 7, v = n >> 3;
        int32_t e = t[(y * 8 + x) * 64 + n];
        ASSERT_EQ(t[(y * 8 + 7 - x) * 64 + n], u & 1 ? -e : e);
        ASSERT_EQ(t[((7 - y) * 8 + x) * 64 + n], v & 1 ? -e : e);
      }
  EXPECT_EQ(largest, 63041);
  // T[0][0][1][0]: 2^16 / sqrt(2) * cos(pi / 16), truncated.
  EXPECT_EQ(t[8], (int32_t)(65536.0 / std::sqrt(2.0) * std::cos(std::acos(-1.0) / 16)));
}

// The direct sum over the table, output sample by output sample, with the
// specified dequantisation, 32-bit wrapping, division and rounding.
void direct_idct(const uint16_t* q, const int16_t* in, uint8_t* out) {
  const int32_t* t = jpeg_idct_table();
  int16_t d[64];
  for (int n = 0; n < 64; n++) d[n] = (int16_t)(uint16_t)((uint32_t)(int32_t)in[n] * q[n]);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      uint32_t s = 0;
      for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++)
          if (d[v * 8 + u]) s += (uint32_t)(int32_t)d[v * 8 + u] * (uint32_t)t[((y * 8 + x) * 8 + v) * 8 + u];
      int32_t r = (((int32_t)s / 4 + 32768) >> 16) + 128;
      out[y * 8 + x] = (uint8_t)std::clamp(r, 0, 255);
    }
}

TEST(JpegIdct, EqualsTheDirectSum) {
  // The entry point, and each form given the dequantised block.
  struct Form {
    const char* name;
    jpeg_idct_form_t idct;
  };
  std::vector<Form> forms = {{"plain", jpeg_idct_plain}};
  if (idct_avx2_usable()) forms.push_back({"avx2", jpeg_idct_avx2});
  std::mt19937 rng(18);
  for (int block = 0; block < 2004; block++) {
    uint16_t q[64];
    int16_t in[64] = {};
    if (block < 4) {
      // Every coefficient at an extreme of 16 bits: one sign, a checkerboard, a mix.
      for (int i = 0; i < 64; i++) {
        q[i] = 1;
        const bool low = block == 0 || (block == 2 && (i + i / 8) % 2) || (block == 3 && i % 3);
        in[i] = (int16_t)(low ? INT16_MIN : INT16_MAX);
      }
    } else {
      // Sparse and dense blocks, small and wrapping values, 8- and 16-bit tables.
      int nonzero = block % 3 == 0 ? 64 : 1 + (int)(rng() % 12);
      for (int i = 0; i < 64; i++) q[i] = (uint16_t)(block % 5 == 0 ? rng() : 1 + rng() % 255);
      for (int i = 0; i < nonzero; i++)
        in[rng() % 64] = (int16_t)(block % 7 == 0 ? (int)(rng() & 0xFFFF) - 32768 : (int)(rng() % 400) - 200);
    }
    int16_t work[64];
    memcpy(work, in, sizeof in);
    uint8_t got[64], want[64];
    jpeg_idct(q, work, got, 8);
    direct_idct(q, in, want);
    ASSERT_EQ(memcmp(got, want, 64), 0) << "block " << block;
    // Told which positions may be non-zero (the decoder's own record, which
    // may name zeros too), the same samples.
    uint64_t written = 0;
    for (int i = 1; i < 64; i++)
      if (in[i] || rng() % 8 == 0) written |= 1ull << i;
    uint8_t told[64];
    jpeg_idct(q, work, told, 8, written);
    ASSERT_EQ(memcmp(told, want, 64), 0) << "block " << block << " with its written positions";
    int16_t d[64];
    for (int i = 0; i < 64; i++) d[i] = (int16_t)(uint16_t)((uint32_t)(uint16_t)in[i] * q[i]);
    for (const Form& form : forms) {
      // A stride wider than the block: nothing but the block's 8 x 8 bytes is written.
      uint8_t wide[8 * 12];
      memset(wide, 0xA5, sizeof wide);
      form.idct(d, written, wide, 12);  // the DC is read whatever bit 0 says
      for (int y = 0; y < 8; y++) {
        ASSERT_EQ(memcmp(wide + 12 * y, want + 8 * y, 8), 0) << form.name << " block " << block << " row " << y;
        ASSERT_EQ(memcmp(wide + 12 * y + 8, "\xA5\xA5\xA5\xA5", 4), 0) << form.name << " block " << block;
      }
    }
  }
}

// ---- Huffman tables

// T.81 Table K.3: the DC luminance table.
jpegHuffTable_t dc_luminance() {
  jpegHuffTable_t t{};
  const uint8_t L[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
  memcpy(t.L, L, 16);
  for (int i = 0; i < 12; i++) t.values[i] = (uint8_t)i;
  return t;
}

// Bits "0101..." given as text, packed most significant first.
bytes_t bits(const std::string& text) {
  bytes_t b((text.size() + 7) / 8 + 4, 0);
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '1') b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  return b;
}

class JpegHuffman : public kit_test::HostTest {};

TEST_F(JpegHuffman, StandardTableCodesAndDecoding) {
  Context c;
  jpegHuffTable_t t = dc_luminance();
  generate_vlc(c.get(), &t);
  ASSERT_EQ(t.count, 12);
  const char* codes[12] = {"00",   "010",   "011",    "100",     "101",      "110",
                           "1110", "11110", "111110", "1111110", "11111110", "111111110"};
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(t.sizes[i], strlen(codes[i])) << i;
    EXPECT_EQ(t.codes[i], std::stoi(codes[i], nullptr, 2)) << i;
  }
  EXPECT_EQ(t.sizes[12], 0);
  bytes_t b = bits(std::string(codes[0]) + codes[11] + codes[5] + codes[6] + codes[3]);
  read_from(b);
  for (int want : {0, 11, 5, 6, 3}) EXPECT_EQ(parseHuffCode(&t), want);
  EXPECT_TRUE(kit_test::asserts().empty());

  // No code is all ones: BadVLC, index 0, nothing consumed.
  bytes_t ones = {0xFF, 0xFF, 0xFF, 0x00};
  read_from(ones);
  bsLoad(&vcodecBitstream);
  int32_t before = vcodecBitstream.bitCount;
  EXPECT_EQ(parseHuffCode(&t), 0);
  EXPECT_EQ(vcodecBitstream.bitCount, before);
  EXPECT_EQ(kit_test::assert_count(BadVLC), 1);
  EXPECT_TRUE(debug.contains("bad VLC: ffff"));
}

TEST_F(JpegHuffman, ASecondTableWithFewerCodesHasExactlyTheNewCodes) {
  Context c;
  jpegHuffTable_t t = dc_luminance();
  generate_vlc(c.get(), &t);
  memset(t.L, 0, 16);
  t.L[1] = 2;  // two 2-bit codes: 00 and 01
  t.values[0] = 7;
  t.values[1] = 9;
  generate_vlc(c.get(), &t);
  EXPECT_EQ(t.count, 2);
  bytes_t b = bits(
      "0100"
      "10");
  read_from(b);
  EXPECT_EQ(parseHuffCode(&t), 1);
  EXPECT_EQ(parseHuffCode(&t), 0);
  EXPECT_EQ(parseHuffCode(&t), 0) << "10 is no code any more";
  EXPECT_EQ(kit_test::assert_count(BadVLC), 1);
}

// The scan's combined AC lookup against the codes themselves and T.81
// EXTEND, for every window: short codes whose value bits fit the window
// (sizes 0 to 8, EOB and ZRL among them), ones whose bits do not, and codes
// longer than the window, which it must leave to the search.
TEST_F(JpegHuffman, AcLookupGivesEachShortCodeWithItsCoefficient) {
  Context c;
  jpegHuffTable_t t{};
  const uint8_t L[16] = {0, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2};
  const uint8_t values[] = {0x01, 0x00, 0x02, 0x11, 0x08, 0xF0, 0x03, 0x24, 0x0A, 0x37, 0x15, 0x0F, 0xFA, 0x06};
  memcpy(t.L, L, 16);
  memcpy(t.values, values, sizeof values);
  generate_vlc(c.get(), &t);
  ASSERT_EQ(t.count, sizeof values);
  int whole = 0, codeOnly = 0, none = 0;
  for (uint32_t w = 0; w < 1u << kFastBits; w++) {
    int i = 0;
    while (i < t.count && !(t.sizes[i] <= kFastBits && (w >> (kFastBits - t.sizes[i])) == t.codes[i])) i++;
    const int32_t e = t.fastAc[w];
    if (i == t.count) {
      EXPECT_EQ(e, 0) << w;
      none++;
      continue;
    }
    const int length = t.sizes[i], rs = t.values[i], size = rs & 15;
    EXPECT_EQ((e >> 8) & 0xFF, rs) << w;
    if (length + size > kFastBits) {
      EXPECT_EQ(e & (kAcWhole | 31), length) << w;
      codeOnly++;
      continue;
    }
    const int32_t raw = size ? (int32_t)(w >> (kFastBits - length - size)) & ((1 << size) - 1) : 0;
    const int32_t value = size && raw < 1 << (size - 1) ? raw - (1 << size) + 1 : raw;
    EXPECT_EQ(e & (kAcWhole | 31), kAcWhole | (length + size)) << w;
    EXPECT_EQ(e >> 16, value) << w;
    whole++;
  }
  EXPECT_GT(whole, 0);
  EXPECT_GT(codeOnly, 0);
  EXPECT_GT(none, 0);
}

TEST_F(JpegHuffman, TooBigTableIsRefusedAndKeepsItsCodes) {
  Context c;
  jpegHuffTable_t t = dc_luminance();
  generate_vlc(c.get(), &t);
  jpegHuffTable_t before = t;
  for (uint8_t& l : t.L) l = 20;  // 320 codes
  generate_vlc(c.get(), &t);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_TRUE(debug.contains("table too big 320"));
  EXPECT_EQ(t.count, before.count);
  EXPECT_EQ(memcmp(t.sizes, before.sizes, sizeof t.sizes), 0);
  EXPECT_EQ(memcmp(t.codes, before.codes, sizeof t.codes), 0);
}

// The search as specified: shortest code first over the 16-bit window.
int search(const jpegHuffTable_t& t, uint32_t window, int* size) {
  for (int i = 0; i < t.count; i++) {
    int s = t.sizes[i];
    uint32_t mask = (0xFFFFu << (16 - s)) & 0xFFFF;
    if ((window & mask) == (uint32_t)t.codes[i] << (16 - s)) {
      *size = s;
      return i;
    }
  }
  *size = 0;
  return -1;
}

TEST_F(JpegHuffman, LookupFindsTheCodesTheSearchFinds) {
  Context c;
  std::mt19937 rng(7);
  int kinds[2] = {};  // tables with codes that do not fit their sizes, tables without
  for (int table = 0; table < 40; table++) {
    jpegHuffTable_t t{};
    // Random counts, some tables with more short codes than their lengths
    // hold (such codes match nothing).
    int total = 0;
    for (int l = 0; l < 16 && total < 256; l++) {
      int n = table % 4 == 0 ? (int)(rng() % 5) : (int)(rng() % ((2 << l) / 3 + 1));
      n = std::min(n, 256 - total);
      t.L[l] = (uint8_t)n;
      total += n;
    }
    for (int i = 0; i < 256; i++) t.values[i] = (uint8_t)i;
    generate_vlc(c.get(), &t);
    ASSERT_EQ(t.count, total);
    kinds[t.fitting]++;
    for (uint32_t w = (uint32_t)table; w < 0x10000; w += 97) {
      int size;
      int want = search(t, w, &size);
      bytes_t b = {(uint8_t)(w >> 8), (uint8_t)w, 0x5A, 0xA5};
      read_from(b);
      bsLoad(&vcodecBitstream);
      int got = parseHuffCode(&t);
      ASSERT_EQ(got, want < 0 ? 0 : want) << "table " << table << " window " << w;
      ASSERT_EQ(vcodecBitstream.bitCount, 32 - size) << "table " << table << " window " << w;
    }
  }
  // Both searches ran.
  EXPECT_GT(kinds[0], 0);
  EXPECT_GT(kinds[1], 0);
}

// ---- Segments: refused before anything is stored

class JpegSegments : public kit_test::HostTest {};

TEST_F(JpegSegments, RefusedSegmentsStoreNothing) {
  const struct {
    const char* what;
    void (*parse)(jpegContext_t*, uint16_t);
    uint16_t marker;
    bytes_t bytes;  // the segment after its marker
  } cases[] = {
      {"DHT Tc 2", parseDHT, M_DHT, {0, 20, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"DHT Th 4", parseDHT, M_DHT, {0, 20, 0x04, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"DHT 272 codes", parseDHT, M_DHT,
       bytes_t{1, 35, 0x00, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17}},
      {"DHT longer than its segment", parseDHT, M_DHT, {0, 20, 0x00, 0, 3, 0, 0, 0, 0, 0,
                                                        0, 0,  0,    0, 0, 0, 0, 0, 1, 2}},
      {"DQT Tq 4", parseDQT, M_DQT,
       [] {
         bytes_t b(67, 1);
         b[0] = 0;
         b[1] = 67;
         b[2] = 0x04;
         return b;
       }()},
      {"DQT longer than its segment", parseDQT, M_DQT, {0, 40, 0x10, 1, 2, 3}},
      {"SOF Nf 4", parseSOF, M_SOF0, {0, 17, 8, 0, 16, 0, 16, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}},
      {"SOF H 0", parseSOF, M_SOF0, {0, 17, 8, 0, 16, 0, 16, 3, 1, 0x01, 0, 2, 0x11, 0, 3, 0x11, 0}},
      {"SOF V 0", parseSOF, M_SOF0, {0, 17, 8, 0, 16, 0, 16, 3, 1, 0x10, 0, 2, 0x11, 0, 3, 0x11, 0}},
      {"SOF Tq 4", parseSOF, M_SOF0, {0, 17, 8, 0, 16, 0, 16, 3, 1, 0x11, 4, 2, 0x11, 0, 3, 0x11, 0}},
      {"SOF X 0", parseSOF, M_SOF0, {0, 17, 8, 0, 16, 0, 0, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}},
      {"SOF Y 0", parseSOF, M_SOF0, {0, 17, 8, 0, 0, 0, 16, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}},
      {"SOS Ns 4", parseSOS, M_SOS, {0, 14, 4, 1, 0, 2, 0x11, 3, 0x11, 4, 0, 0, 63, 0}},
      {"SOS Td 4", parseSOS, M_SOS, {0, 8, 1, 1, 0x40, 0, 63, 0}},
      {"SOS Ta 4", parseSOS, M_SOS, {0, 8, 1, 1, 0x04, 0, 63, 0}},
      {"SOS Se 64", parseSOS, M_SOS, {0, 8, 1, 1, 0x00, 0, 64, 0}},
      {"SOS Ss above Se", parseSOS, M_SOS, {0, 8, 1, 1, 0x00, 10, 5, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    kit_test::reset_asserts();
    Context c;
    // Known contents everywhere, then the parser on the bad segment.
    memset(c.get(), 0x5A, sizeof(jpegContext_t));
    c->frame = 0;
    c->picture = nullptr;
    for (jpegComponent_t& comp : c->components) comp.coefficients = nullptr;
    jpegContext_t before = *c.get();
    read_from(k.bytes);
    k.parse(c.get(), k.marker);
    EXPECT_EQ(kit_test::asserts(), std::vector<int>{OutOfBounds});
    // The segment lengths are recorded as read; nothing else changes.
    c->Lh = before.Lh;
    c->Lq = before.Lq;
    EXPECT_EQ(memcmp(c.get(), &before, sizeof before), 0);
  }
}

TEST_F(JpegSegments, TablesAreStoredAsSent) {
  Context c;
  // One DHT segment with two tables (DC 1 and AC 3), one DQT segment with
  // an 8-bit table 0 and a 16-bit table 2.
  bytes_t dht = {0,    2 + 17 + 2 + 17 + 1,
                 0x01, 0,
                 2,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    4,
                 6,    0x13,
                 1,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0,    0,
                 0xF0};
  read_from(dht);
  parseDHT(c.get(), M_DHT);
  EXPECT_EQ(c->huff[1].count, 2);
  EXPECT_EQ(c->huff[1].values[1], 6);
  EXPECT_EQ(c->huff[7].count, 1);
  EXPECT_EQ(c->huff[7].values[0], 0xF0);
  bytes_t dqt = {0, 2 + 65 + 129, 0x00};
  for (int i = 0; i < 64; i++) dqt.push_back((uint8_t)(i + 1));
  dqt.push_back(0x12);
  for (int i = 0; i < 64; i++) {
    dqt.push_back((uint8_t)((1000 + i) >> 8));
    dqt.push_back((uint8_t)(1000 + i));
  }
  read_from(dqt);
  parseDQT(c.get(), M_DQT);
  EXPECT_TRUE(kit_test::asserts().empty());
  // Entry i of the zigzag order lands at position zigzag(i): 0, 1, 8, 16, 9, 2, ...
  const int natural[6] = {0, 1, 8, 16, 9, 2};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(c->quantNatural[0][natural[i]], i + 1) << i;
    EXPECT_EQ(c->quantNatural[2][natural[i]], 1000 + i) << i;
  }
  EXPECT_EQ(c->quantNatural[2][63], 1063);
}

// ---- Runs that would carry k past the block

// One component of one block, one table each: DC "0" -> size 0, AC "0" ->
// run 15, size 1.
struct OneBlock {
  Context c;
  int16_t coefficients[64] = {};
  OneBlock(bool progressive) {
    jpegComponent_t& comp = c->components[0];
    comp.C = 1;
    comp.H = comp.V = 1;
    comp.blocksPerMcu = 1;
    comp.blocksAcross = comp.blocksDown = comp.mcusAcross = comp.mcusDown = 1;
    comp.ownAcross = comp.ownDown = 1;
    comp.coefficients = coefficients;
    c->Nf = 1;
    c->Ns = 1;
    c->mcuCount = 1;
    c->progressive = progressive;
    c->scan[0] = {1, 0, 0, &comp};
    c->Ss = progressive ? 1 : 0;
    c->Se = 63;
    c->huff[0].L[0] = 1;
    c->huff[0].values[0] = 0x00;
    c->huff[4].L[0] = 1;
    c->huff[4].values[0] = 0xF1;
    generate_vlc(c.get(), &c->huff[0]);
    generate_vlc(c.get(), &c->huff[4]);
  }
};

class JpegBlocks : public kit_test::HostTest {};

TEST_F(JpegBlocks, ARunPastTheBlockEndsIt) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive first pass" : "sequential");
    kit_test::reset_asserts();
    OneBlock b(progressive);
    // Runs of 15 put +1 at zigzag 16, 32 and 48; the fourth reaches 64.
    bytes_t in = bits(std::string(progressive ? "" : "0") +
                      "01"
                      "01"
                      "01"
                      "01"
                      "01"
                      "01");
    read_from(in);
    if (progressive) decode_scan_ac_progressive(b.c.get(), &b.c->scan[0]);
    else decode_scan(b.c.get());
    EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadVLC});
    for (int k = 0; k < 64; k++) EXPECT_EQ(b.coefficients[kZigzag[k]], (k == 16 || k == 32 || k == 48) ? 1 : 0) << k;
  }
}

// ---- Whole pictures through the codec core

std::mutex lock;
struct Shown {
  vsampleLayout_t layout;
  uint32_t flags, yStride, uStride, vStride;
  bytes_t y, u, v;
};
std::vector<Shown>* shown;

int keep(void*, VideoSample_t* pic) {
  std::lock_guard<std::mutex> g(lock);
  if (!shown || (pic->flags & VS_END_OF_STREAM)) return 0;
  const vsamplePlanes_t& p = pic->planes;
  Shown s{pic->layout, pic->flags, p.yStride, p.uStride, p.vStride, {}, {}, {}};
  s.y.assign(p.y, p.y + (size_t)p.yStride * pic->alignedHeight);
  s.u.assign(p.u, p.u + (size_t)p.uStride * p.chromaHeight);
  s.v.assign(p.v, p.v + (size_t)p.vStride * p.chromaHeight);
  shown->push_back(std::move(s));
  return 0;
}

class JpegPictures : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Each scan's operator pause reads a character: none is to come.
    ASSERT_TRUE(freopen("/dev/null", "r", stdin));
    kit::devmgr::install();
    kit::mempool::reset();
    picCurrent = 0;
    picStop = 0xFFFFFFFFu;
  }
  void TearDown() override {
    vcodecOutputSink = vrenderOutputSink;
    bitBufferPoolTeardown();
    kit::devmgr::unload_all();
    HostTest::TearDown();
  }

  // Decodes a file as the player streams it; returns the pictures shown.
  std::vector<Shown> decode(const bytes_t& file) {
    std::vector<Shown> pictures;
    kit_test::engine_config(VCODEC_JPEG, 0, 0);
    vcodecConfig.streaming = 1;
    bitBufferPoolInit();
    memset(vcodecs, 0, sizeof vcodecs);
    vcodecRegister(&jpeg_codec);
    EXPECT_NE(vcodecConfigValid(), 0);
    {
      std::lock_guard<std::mutex> g(lock);
      shown = &pictures;
    }
    kit_test::start_codec(keep);
    kit_test::push_copy(file.data(), file.size(), 0);
    kit_test::push_marker(BB_DISCONTINUITY);
    kit_test::end_codec();
    std::lock_guard<std::mutex> g(lock);
    shown = nullptr;
    return pictures;
  }
};

TEST_F(JpegPictures, EveryPlaneMatchesFfmpeg) {
  const struct {
    const char* name;
    uint32_t format;
    int width, layoutWidth, chromaW, chromaH;
  } cases[] = {
      {"s420_100", CS_YUV420, 100, 112, 50, 38},  {"s420_97", CS_YUV420, 97, 112, 49, 38},
      {"s422_100", CS_YUV422, 100, 112, 50, 75},  {"s422_97", CS_YUV422, 97, 112, 49, 75},
      {"s444_100", CS_YUV444, 100, 104, 100, 75}, {"s444_97", CS_YUV444, 97, 104, 97, 75},
      {"prog_97", CS_YUV420, 97, 112, 49, 38},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Shown> pictures = decode(kit_test::read_bytes(std::string(KIT_DATA) + "/jpeg/" + k.name + ".jpg"));
    ASSERT_EQ(pictures.size(), 1u);
    const Shown& s = pictures[0];
    EXPECT_EQ(s.layout.colorSpace, k.format);
    EXPECT_EQ(s.layout.width, (uint32_t)k.layoutWidth);
    EXPECT_EQ(s.layout.height, 80u);
    EXPECT_EQ(s.layout.cropLeft, 0u);
    EXPECT_EQ(s.layout.cropTop, 0u);
    EXPECT_EQ(s.layout.cropRight, (uint32_t)k.width - 1);
    EXPECT_EQ(s.layout.cropBottom, 74u);
    EXPECT_EQ(s.flags & (VS_I_PICTURE | VS_ENGINE_SUBMITTED), VS_I_PICTURE | VS_ENGINE_SUBMITTED);

    bytes_t ref = kit_test::read_bytes(std::string(KIT_DATA) + "/jpeg/" + k.name + ".yuv");
    const int w = k.width, cw = k.chromaW, ch = k.chromaH;
    ASSERT_EQ(ref.size(), (size_t)(w * 75 + 2 * cw * ch));
    auto psnr = [](const bytes_t& plane, uint32_t stride, const uint8_t* r, int pw, int ph) {
      double se = 0;
      for (int y = 0; y < ph; y++)
        for (int x = 0; x < pw; x++) {
          int d = plane[(size_t)y * stride + x] - r[y * pw + x];
          se += d * d;
        }
      return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * pw * ph / se);
    };
    // ffmpeg's own transform differs from libjpeg's: the decoder gives at
    // least 69.5 dB luma and 61.5 dB chroma against it.
    EXPECT_GE(psnr(s.y, s.yStride, ref.data(), w, 75), 69.0);
    EXPECT_GE(psnr(s.u, s.uStride, ref.data() + w * 75, cw, ch), 61.0);
    EXPECT_GE(psnr(s.v, s.vStride, ref.data() + w * 75 + cw * ch, cw, ch), 61.0);
  }
}

// libjpeg's planes (accurate integer transform), each at its own sampling
// and cut to the picture: width and height divided by the largest factor
// over the component's own, rounded up.
std::vector<bytes_t> libjpeg_planes(const bytes_t& file, std::vector<int>* widths, std::vector<int>* heights) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file.data(), (unsigned long)file.size());
  jpeg_read_header(&c, TRUE);
  c.raw_data_out = TRUE;
  c.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&c);
  const int n = c.num_components;
  std::vector<bytes_t> padded(n), out(n);
  std::vector<int> stride(n), rows(n);
  for (int i = 0; i < n; i++) {
    const jpeg_component_info& ci = c.comp_info[i];
    stride[i] = (int)ci.width_in_blocks * DCTSIZE;
    rows[i] = (int)(ci.height_in_blocks + ci.v_samp_factor) * DCTSIZE;
    padded[i].assign((size_t)stride[i] * rows[i], 0);
    widths->push_back(((int)c.image_width * ci.h_samp_factor + c.max_h_samp_factor - 1) / c.max_h_samp_factor);
    heights->push_back(((int)c.image_height * ci.v_samp_factor + c.max_v_samp_factor - 1) / c.max_v_samp_factor);
  }
  while (c.output_scanline < c.output_height) {
    std::vector<std::vector<JSAMPROW>> r(n);
    JSAMPARRAY arrays[MAX_COMPONENTS];
    for (int i = 0; i < n; i++) {
      const int v = c.comp_info[i].v_samp_factor;
      const int first = (int)c.output_scanline / c.max_v_samp_factor * v;
      for (int k = 0; k < v * DCTSIZE; k++)
        r[i].push_back(&padded[i][(size_t)std::min(first + k, rows[i] - 1) * stride[i]]);
      arrays[i] = r[i].data();
    }
    if (jpeg_read_raw_data(&c, arrays, (JDIMENSION)(c.max_v_samp_factor * DCTSIZE)) == 0) break;
  }
  for (int i = 0; i < n; i++)
    for (int y = 0; y < (*heights)[i]; y++)
      out[i].insert(out[i].end(), padded[i].begin() + (long)y * stride[i],
                    padded[i].begin() + (long)y * stride[i] + (*widths)[i]);
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

// ffmpeg writes 4:2:2 as luma 2x2 over chroma 1x2 and 4:4:4 as 1x2
// throughout: the planes of the usual layouts, every one matching libjpeg's.
TEST_F(JpegPictures, FfmpegSamplingsMatchLibjpeg) {
  const struct {
    const char* name;
    uint32_t format;
  } cases[] = {{"ffmpeg-422", CS_YUV422}, {"ffmpeg-444", CS_YUV444}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    bytes_t file = kit_test::read_bytes(std::string(KIT_DATA) + "/realworld/" + k.name + ".jpg");
    std::vector<Shown> pictures = decode(file);
    ASSERT_EQ(pictures.size(), 1u);
    const Shown& s = pictures[0];
    EXPECT_EQ(s.layout.colorSpace, k.format);
    std::vector<int> w, h;
    std::vector<bytes_t> ref = libjpeg_planes(file, &w, &h);
    ASSERT_EQ(ref.size(), 3u);
    const bytes_t* got[3] = {&s.y, &s.u, &s.v};
    const uint32_t strides[3] = {s.yStride, s.uStride, s.vStride};
    for (int i = 0; i < 3; i++) {
      double se = 0;
      int worst = 0;
      for (int y = 0; y < h[i]; y++)
        for (int x = 0; x < w[i]; x++) {
          int d = std::abs((*got[i])[(size_t)y * strides[i] + x] - ref[i][(size_t)y * w[i] + x]);
          se += d * d;
          worst = std::max(worst, d);
        }
      // The transform comes within 1 of libjpeg's.
      EXPECT_LE(worst, 1) << "plane " << i;
      EXPECT_GE(se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w[i] * h[i] / se), 69.0) << "plane " << i;
    }
  }
}

TEST_F(JpegPictures, ACutPictureIsReleasedUnshown) {
  // Cut inside the scan: no EOI, no picture, and the codec thread ends
  // (it waits for every picture to come back).
  bytes_t file = kit_test::read_bytes(std::string(KIT_DATA) + "/jpeg/s420_100.jpg");
  file.resize(file.size() * 3 / 4);
  kit_test::set_assert_action(nullptr);
  std::vector<Shown> pictures = decode(file);
  EXPECT_TRUE(pictures.empty());
  EXPECT_GE(kit_test::assert_count(BadMarkerBit), 1);
}

}  // namespace
