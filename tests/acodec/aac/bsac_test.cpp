// BSAC decoding: the bit buffers, the arithmetic coder, the layer plan and
// reconstruction tables, the filterbank, and whole frames from the test
// writer decoded back to the values written and to PCM against a
// double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bsac_reference.h"
#include "bsac_writer.h"
#include "acodec/aac/aac.h"
#include "acodec/aac/bsac/bsac.h"
#include "acodec/aac/bsac/layers.h"
#include "acodec/aac/bsac/samio.h"
#include "acodec/aac/bsac/spectrum.h"
#include "acodec/aac/bsac/synthesis.h"
#include "testhost.h"

namespace {

using namespace aac;

// ---------------------------------------------------------------- set-up

// One decoder's state, made and freed with the test.
struct Bsac {
  BsacDecoder* d = bsac_decoder_create();
  ~Bsac() { bsac_decoder_destroy(d); }
  // Lets a Bsac be passed straight to the functions that take a BsacDecoder*, as in
  // bsac_frame_decode(d, ...), while the destructor keeps the duty to free it.
  operator BsacDecoder*() const { return d; }
};

// Before any set-up, and without a decoder, the frame entry decodes nothing.
TEST(BsacFrame, NoSetUpDeliversNoChannels) {
  // The length field is the first 11 bits: 0x08 0x00 gives 00001000000 = 64, the size of this
  // array. The frame length is thus no reason for the zero channel count below.
  uint8_t frame[64] = {0x08, 0x00};
  Bsac fresh;
  ASSERT_NE(fresh.d, nullptr);
  // The cast is needed because a braced list must hold one type; a bare nullptr beside fresh.d
  // would not compile.
  for (BsacDecoder* d : {fresh.d, (BsacDecoder*)nullptr}) {
    aac_bitreader br;
    bitreader_init(&br, frame, sizeof(frame));
    int32_t *c0 = nullptr, *c1 = nullptr;
    // Asks for two channels, so the 0 checked below must have been written by the call. The
    // pointers start null for the same reason: even with no channels delivered, both outputs must
    // be set.
    int channels = 2, samples = 0;
    bsac_frame_decode(d, &br, &c0, &c1, &channels, &samples);
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(samples, 1024);
    EXPECT_TRUE(c0 && c1);
  }
}

// ---------------------------------------------------------------- bit buffers

BsMemoryBuffer* buffer_of(std::initializer_list<uint8_t> bytes, long bits) {
  // The size is in bits. The 64 spare bits leave room for appends behind the given bytes, and
  // numBit, not the byte count, decides where reading ends. The caller frees the buffer with
  // BsFreeBuffer.
  BsMemoryBuffer* b = BsAllocBuffer(8 * (long)bytes.size() + 64);
  int i = 0;
  for (uint8_t v : bytes) b->data[i++] = v;
  b->numBit = bits;
  return b;
}

// A read is gathered in pieces that follow the byte borders. A piece that does not fit in what is
// left counts as zeros, and the return value 1 reports the shortage.
TEST(BsacBitBuffer, ReadsStopAtTheEndWithZeros) {
  BsMemoryBuffer* b = buffer_of({0xA5, 0xC0}, 10);
  BsMemoryBuffer* b3 = buffer_of({0xA5, 0xE0}, 11);
  BsStreamRecord* s = BsOpenBufferRead(b);
  uint32_t v = 1;
  // Eight bits come from the first byte and three are wanted from the second, where numBit leaves
  // only two. Those three become 0, so the result is 10100101 000 = 0x528, not a value with the
  // two valid bits in it.
  EXPECT_EQ(BsGetBit(s, &v, 11), 1);
  EXPECT_EQ(v, 0xA5u << 3);  // the top 8 bits; the 3-bit piece is not there
  BsCloseStream(s, 0);
  // Here 3 bits remain after the first byte. An 11-bit read then starts with a piece of 8, which
  // does not fit, so even the 3 bits that exist are not returned.
  s = BsOpenBufferRead(b3);
  BsGetBit(s, &v, 8);
  EXPECT_EQ(BsGetBit(s, &v, 11), 1);  // 3 bits left: nothing
  EXPECT_EQ(v, 0u);
  // Asking for no bits succeeds, and asking for more than the 32 that the result can hold fails.
  EXPECT_EQ(BsGetBit(s, &v, 0), 0);
  EXPECT_EQ(BsGetBit(s, &v, 33), 1);
  BsCloseStream(s, 0);
  BsFreeBuffer(b);
  BsFreeBuffer(b3);
}

// The target ends inside a byte, so the append has to finish that byte before it can go on with
// the next one; numBit goes from 5 to 15.
TEST(BsacBitBuffer, AppendFillsTheLastByteThenWholeBytes) {
  BsMemoryBuffer* target = buffer_of({0xF8}, 5);  // 11111
  BsMemoryBuffer* source = buffer_of({0x5A, 0x40}, 16);
  BsStreamRecord* s = BsOpenBufferRead(source);
  EXPECT_EQ(BsGetBufferAppend(s, target, 1, 10), 0);
  EXPECT_EQ(target->numBit, 15);
  // 11111 010 | 1101001x : the 10 bits 0101101001 after the 5.
  EXPECT_EQ(target->data[0], 0xFA);
  // Only 15 bits are valid, so the lowest bit of the second byte is masked out of the comparison;
  // its content is not part of the result.
  EXPECT_EQ(target->data[1] & 0xFE, 0xD2);
  BsCloseStream(s, 0);

  // Exactly n bits left: all n taken, and the end reported.
  s = BsOpenBufferRead(source);
  // Setting numBit to 0 makes the next append start again at the first byte. The source can be
  // read from its first bit again because it was closed without removal.
  target->numBit = 0;
  // The -1 does not mean that bits were lost: all 16 are stored. It says that the source has run
  // out, whereas the append above returned 0 with 6 bits still unread.
  EXPECT_EQ(BsGetBufferAppend(s, target, 1, 16), -1);
  EXPECT_EQ(target->numBit, 16);
  // Closing with removal after reading everything empties the source.
  BsCloseStream(s, 1);
  EXPECT_EQ(source->numBit, 0);
  BsFreeBuffer(target);
  BsFreeBuffer(source);
}

// The 12 bits read, 0x123, end in the middle of the second byte. Removal must therefore move the
// rest by half a byte as well, so that 0x456 starts at the first bit when the buffer is opened
// again.
TEST(BsacBitBuffer, CloseWithRemovalKeepsTheUnreadBits) {
  BsMemoryBuffer* b = buffer_of({0x12, 0x34, 0x56}, 24);
  BsStreamRecord* s = BsOpenBufferRead(b);
  uint32_t v;
  BsGetBit(s, &v, 12);
  BsCloseStream(s, 1);
  ASSERT_EQ(b->numBit, 12);
  s = BsOpenBufferRead(b);
  BsGetBit(s, &v, 12);
  EXPECT_EQ(v, 0x456u);
  BsCloseStream(s, 0);
  BsFreeBuffer(b);
}

TEST(BsacBitBuffer, AppendStoresOnlyWhatFits) {
  BsMemoryBuffer* target = BsAllocBuffer(20);
  BsMemoryBuffer* source = buffer_of({0xFF, 0xFF, 0xFF, 0xFF}, 32);
  BsStreamRecord* s = BsOpenBufferRead(source);
  // Has to exist before the append, so that its message is caught. The message gives the bits
  // asked for, the bits already held and the room: 32 + 0 > 20.
  kit_test::DebugCapture debug;
  BsGetBufferAppend(s, target, 1, 32);
  EXPECT_EQ(target->numBit, 20);
  EXPECT_TRUE(debug.contains("BsGetBufferAppend: number of bits out of range 32 + 0 > 20"));
  BsCloseStream(s, 0);
  BsFreeBuffer(target);
  BsFreeBuffer(source);
}

// Three limits of the fixed buffer: a request wider than 32 bits is refused whole, a write past
// the end stops at the end, and a read too near the end gives 0. Each one leaves a debug message.
TEST(BsacBitBuffer, SamBufferNeverLeavesItsBytes) {
  auto holder = std::make_unique<SamIo>();
  SamIo* io = holder.get();
  kit_test::DebugCapture debug;
  sam_bitbuf_init(io);
  sam_bitbuf_set_position(io, 0);
  // The refusal happens before anything moves: no bits are written and the position stays 0.
  EXPECT_EQ(sam_bitbuf_put(io, 0xFFFFFFFF, 33), 0);
  EXPECT_EQ(sam_bitbuf_position(io), 0);
  EXPECT_TRUE(debug.contains("Cannot read or write more than 32 bits"));
  // Eight bits before the end, so half of the 16-bit write has room. The position must come to
  // rest exactly at the end, not behind it.
  sam_bitbuf_set_position(io, 8L * SAM_BITBUF_BYTES - 8);
  sam_bitbuf_put(io, 0xFFFF, 16);  // runs into the end: stops there
  EXPECT_EQ(sam_bitbuf_position(io), 8L * SAM_BITBUF_BYTES);
  EXPECT_TRUE(debug.contains("SAM: bitstream buffer overflow!"));
  // The 16 bits asked for would fit in the 20 that are left, yet the read is expected to fail.
  // Reads close to the end need more room than the bits they return.
  sam_bitbuf_set_position(io, 8L * SAM_BITBUF_BYTES - 20);
  EXPECT_EQ(sam_bitbuf_get(io, 16), 0u);
  EXPECT_TRUE(debug.contains("Bit buffer error!"));
}

// ---------------------------------------------------------------- arithmetic coder

void load_bits(SamIo* io, const std::vector<uint8_t>& bits, long at) {
  // Writes one bit per vector entry from position `at`. The position is left behind the last bit,
  // so a caller has to set it back before decoding.
  sam_bitbuf_set_position(io, at);
  for (uint8_t b : bits) sam_bitbuf_put(io, b, 1);
}

// One bit buffer serves three arithmetic codes that are decoded in a mixed order. The test plays
// the part of the layer decoder: it keeps a bit position per segment and swaps the coder's state
// at each change of segment.
TEST(BsacArith, RoundTripsBitsAndSymbolsInSegments) {
  std::mt19937 rng(27);
  const uint16_t* models[4] = {bsac_stereo_info_model, bsac_noise_mode_model, bsac_ms_used_model, bsac_uniform_model};
  // Symbol counts of the models above, in the same order; a value drawn at or past its count would
  // have no range in its model.
  const int sizes[4] = {4, 4, 2, 512};
  bsac_init_tables();
  auto holder = std::make_unique<SamIo>();
  SamIo* io = holder.get();
  for (int trial = 0; trial < 20; trial++) {
    // Three segments coded in turn, each a mix of bits and symbols.
    struct op {
      int segment, is_symbol, model, p, value;
    };
    std::vector<op> ops;
    for (int i = 0; i < 3000; i++) {
      // p runs from 1 to 16383 out of 16384, so both bit values keep a share of the range. The
      // draws inside braces are evaluated from left to right, which keeps the sequence fixed for
      // the seed.
      op o{(int)(rng() % 3), (int)(rng() % 3 == 0), (int)(rng() % 4), 1 + (int)(rng() % 16383), 0};
      // p is the share of bit 0. With p = 16383 the bit is 1 for just one of the 16384 remainders,
      // so values are drawn as often as the coder expects them.
      o.value = o.is_symbol ? (int)(rng() % sizes[o.model]) : (int)(rng() % 16384 >= (unsigned)o.p);
      ops.push_back(o);
    }
    // Each segment has its own encoder, though the operations are encoded in one mixed order. The
    // bits that each operation used are kept in that order for comparison with the decoder's
    // count.
    bsactest::ArithEncoder enc[3];
    std::vector<int> enc_used;
    for (const op& o : ops)
      enc_used.push_back(o.is_symbol ? enc[o.segment].encode_symbol(models[o.model], o.value)
                                     : enc[o.segment].encode_bit(o.p, o.value));
    sam_bitbuf_init(io);
    long start[3] = {0, 0, 0}, at = 0;
    for (int s = 0; s < 3; s++) {
      std::vector<uint8_t> bits = enc[s].finish();
      start[s] = at;
      load_bits(io, bits, at);
      // The gap keeps a decoder that reads ahead at the end of one segment from meeting the first
      // bits of the next.
      at += (long)bits.size() + 32;  // zeros after each segment
    }
    // The coder's state is stored per segment inside io, but the bit position is not, so it is
    // kept here. All three segments are initialised first, before any is loaded.
    long pos[3];
    for (int s = 0; s < 3; s++) {
      sam_arith_init_segment(io, s);
      pos[s] = start[s];
    }
    int current = -1;
    for (size_t i = 0; i < ops.size(); i++) {
      const op& o = ops[i];
      // On a change the old segment's state and position are saved before the new ones are loaded.
      // The first operation has no old segment, which current = -1 marks.
      if (o.segment != current) {
        if (current >= 0) {
          sam_arith_store_segment(io, current);
          pos[current] = sam_bitbuf_position(io);
        }
        sam_arith_load_segment(io, o.segment);
        sam_bitbuf_set_position(io, pos[o.segment]);
        current = o.segment;
      }
      int used = 0;
      int got =
          o.is_symbol ? sam_arith_decode_symbol(io, models[o.model], &used) : sam_arith_decode_bit(io, o.p, &used);
      // Stops at the first difference, since an arithmetic decoder that has taken one wrong value
      // is out of step for the rest of its segment.
      ASSERT_EQ(got, o.value) << "trial " << trial << " op " << i;
      // The count must agree for every operation, not just in total, because the remaining bits of
      // a layer are worked out from it.
      ASSERT_EQ(used, enc_used[i]);
    }
  }
}

// An empty buffer gives the coded value 0, which lies in the range of bit 0 however narrow that
// range is: with p = 1 it has 1/16384 of the whole.
TEST(BsacArith, ValueZeroDecodesZero) {
  auto holder = std::make_unique<SamIo>();
  SamIo* io = holder.get();
  sam_bitbuf_init(io);
  sam_bitbuf_set_position(io, 0);
  for (int p : {1, 100, 8192, 16383}) {
    sam_arith_init_segment(io, 0);
    int used;
    EXPECT_EQ(sam_arith_decode_bit(io, p, &used), 0) << p;
  }
}

// ---------------------------------------------------------------- tables and plan

// Every arithmetic model: a valid cumulative table with its symbol count,
// and every symbol decodes from an encoded sequence (each symbol in turn,
// then in reverse, then at random) with the bits the encoder counted.
TEST(BsacTables, EveryModelDecodesEverySymbol) {
  struct model {
    const char* name;
    const uint16_t* cum;
    int symbols;
  } models[] = {
      {"cband_si 0", bsac_cband_si_model[0], 5},
      {"cband_si 1", bsac_cband_si_model[1], 7},
      {"cband_si 2", bsac_cband_si_model[2], 9},
      {"cband_si 3", bsac_cband_si_model[3], 11},
      {"cband_si 4", bsac_cband_si_model[4], 13},
      {"cband_si 5", bsac_cband_si_model[5], 15},
      {"cband_si 6", bsac_cband_si_model[6], 23},
      {"cband_si 7", bsac_cband_si_model[7], 23},
      {"scf 1", bsac_scf_model[1], 4},
      {"scf 2", bsac_scf_model[2], 8},
      {"scf 3", bsac_scf_model[3], 16},
      {"scf 4", bsac_scf_model[4], 16},
      {"scf 5", bsac_scf_model[5], 32},
      {"scf 6", bsac_scf_model[6], 32},
      {"scf 7", bsac_scf_model[7], 64},
      {"ms_used", bsac_ms_used_model, 2},
      {"stereo_info", bsac_stereo_info_model, 4},
      {"noise_flag", bsac_noise_flag_model, 2},
      {"noise_mode", bsac_noise_mode_model, 4},
      {"noise energy", bsac_uniform_model, 512},
  };
  // Model 0 has no table at all, which is why the scalefactor rows above start at 1.
  EXPECT_EQ(bsac_scf_model[0], nullptr);
  // Anchors that show how the tables are read. Symbol 0 has the range from cum[0] up to 16384: for
  // ms_used 16384 - 11469 = 4915, leaving 11469 to symbol 1. In the uniform model it is 16384 -
  // 16352 = 32, and 512 such steps fill the range.
  EXPECT_EQ(bsac_ms_used_model[0], 11469);
  EXPECT_EQ(bsac_stereo_info_model[1], 4096);
  EXPECT_EQ(bsac_uniform_model[0], 16352);
  auto holder = std::make_unique<SamIo>();
  SamIo* io = holder.get();
  std::mt19937 rng(61);
  for (const model& m : models) {
    SCOPED_TRACE(m.name);
    ASSERT_LT(m.cum[0], 16384);
    // A strict fall gives each symbol a range of at least 1; two equal neighbours would make a
    // symbol that cannot be coded. The last entry has to be 0 so that no part of the range is left
    // over.
    for (int k = 1; k < m.symbols; k++) ASSERT_LT(m.cum[k], m.cum[k - 1]) << k;
    ASSERT_EQ(m.cum[m.symbols - 1], 0);
    std::vector<int> symbols;
    for (int k = 0; k < m.symbols; k++) symbols.push_back(k);
    for (int k = m.symbols - 1; k >= 0; k--) symbols.push_back(k);
    for (int k = 0; k < 200; k++) symbols.push_back((int)(rng() % (unsigned)m.symbols));
    bsactest::ArithEncoder enc;
    std::vector<int> enc_used;
    for (int k : symbols) enc_used.push_back(enc.encode_symbol(m.cum, k));
    sam_bitbuf_init(io);
    load_bits(io, enc.finish(), 0);
    // Loading left the position behind the last bit, so it is set back before the coder starts.
    sam_bitbuf_set_position(io, 0);
    sam_arith_init_segment(io, 0);
    for (size_t i = 0; i < symbols.size(); i++) {
      int used = -1;
      ASSERT_EQ(sam_arith_decode_symbol(io, m.cum, &used), symbols[i]) << i;
      ASSERT_EQ(used, enc_used[i]) << i;
    }
  }
}

// The bit-slice decoder takes each bit's probability from P at the index
// O[m][min(d, 3)] + X[32 prev + 8 pos + cur] for a line with no 1 bit yet,
// O[m][3 + min(d, 4)] + min(s, 16) - 1 for a significant line (d = top
// level - v); with sba_mode and h <= 13 bits left, of one channel or two,
// it is limited to [2^(14 - h), 16384 - 2^(14 - h)]. Expected indices
// worked out from the tables by hand.
TEST(BsacTables, BitSliceProbabilitiesComeFromTheirIndices) {
  // Stands in for the arithmetic decoder that bsac_layer_walk normally reads from. It keeps the
  // probability of the first bit asked for and answers 0 to everything, so no bitstream is needed
  // to see which table entry was chosen.
  struct recorder {
    int p = -1;
    void begin_segment(int, long) {}
    void store_segment(int) {}
    void resume_segment(int) {}
    int symbol(const uint16_t*, bsac_target, int* used) { return *used = 0; }
    int bit(int prob, bsac_target, int* used) {
      // Later bits do not overwrite the first one; -1 at the end would mean that the walk asked
      // for no bit at all.
      if (p < 0) p = prob;
      *used = 1;
      return 0;
    }
  };
  // A row sets up the state of a single line: m is its cband_si, v the level being decoded, s the
  // value so far, prev and cur the neighbouring bits, bits_left the h of the limit. The row ends
  // with the table index and the probability expected.
  struct {
    int m, v, s, prev, pos, cur, channels, sba;
    long bits_left;
    int index, p;
  } cases[] = {
      {1, 1, 0, 0, 0, 0, 1, 0, 100, 0, 14592},      // O[1][0] 0 + X[0] 0
      {5, 2, 0, 8, 2, 1, 1, 0, 100, 255, 12288},    // O[5][1] 207 + X[273] 48
      {22, 15, 0, 0, 3, 5, 1, 0, 100, 944, 15616},  // O[22][0] 932 + X[29] 12
      {14, 3, 0, 3, 1, 0, 2, 0, 100, 886, 5888},    // O[14][3] 856 + X[104] 30
      {18, 11, 0, 5, 2, 2, 1, 0, 100, 973, 8192},   // O[18][0] 932 + X[178] 41
      {3, 1, 1, 0, 0, 0, 1, 0, 100, 110, 12544},    // O[3][4] 110 + 0
      {12, 2, 3, 0, 0, 0, 2, 0, 100, 1002, 8960},   // O[12][7] 1000 + 2
      {22, 10, 5, 0, 0, 0, 1, 0, 100, 962, 8704},   // O[22][7] 958 + 4
      {9, 1, 20, 0, 0, 0, 2, 0, 100, 973, 8192},    // O[9][7] 958 + 15 (s limited to 16)
      {1, 1, 0, 0, 0, 0, 2, 1, 1, 0, 8192},         // floor 8192 with one bit left
      {5, 2, 0, 8, 2, 1, 2, 1, 2, 255, 12288},      // floor 4096: 12288 kept
      {22, 15, 0, 0, 3, 5, 2, 1, 2, 944, 12288},    // 15616 lowered to 16384 - 4096
      {22, 15, 0, 0, 3, 5, 1, 1, 14, 944, 15616},   // 14 bits left: no floor
      {22, 15, 0, 0, 3, 5, 2, 0, 2, 944, 15616},    // no floor without sba_mode
  };
  auto values = std::make_unique<bsac_values>();
  auto state = std::make_unique<bsac_line_state>();
  auto plan = std::make_unique<bsac_plan>();
  for (const auto& c : cases) {
    SCOPED_TRACE("cband_si " + std::to_string(c.m) + " level " + std::to_string(c.v) + " s " + std::to_string(c.s));
    bsac_header h{};
    h.channels = c.channels;
    h.sba_mode = c.sba;
    bsac_layout lay{};
    lay.groups = 1;
    // The same large objects serve all rows, so they are cleared each time; a value left from the
    // row before could choose another index.
    std::memset(values.get(), 0, sizeof(bsac_values));
    std::memset(state.get(), 0, sizeof(bsac_line_state));
    const int k = 64 + c.pos, ch = c.channels - 1;  // the last channel's line 64 + pos
    values->cband_si[ch][0][k / 32] = c.m;
    const int line = bsac_line(ch, k);
    // Both the line and its band are put at level v, so that the line is due for a bit at exactly
    // the level the walk is asked for.
    state->remaining[line] = (uint8_t)c.v;
    state->bound[k / 32] = (uint8_t)c.v;
    state->s[line] = c.s;
    state->prev[bsac_unit(line)] = (uint8_t)c.prev;
    state->cur[bsac_unit(line)] = (uint8_t)c.cur;
    recorder rec;
    bsac_layer_walk<recorder> walk{rec, h, lay, *plan, *values, *state};
    // One group and the range [k, k + 1) confine the walk to a single line; the other seven
    // entries are 0 and are not used with lay.groups = 1.
    const int from[8] = {k}, to[8] = {k + 1};
    walk.bitslices(from, to, c.v, c.bits_left, c.sba != 0);
    EXPECT_EQ(rec.p, c.p);
    // Where the limit may apply, the probability can differ from the table entry: index 944 holds
    // 15616 but gives 12288 with two bits left. The index is checked only where no limit is in
    // force.
    if (c.bits_left >= 14 || !c.sba) {
      EXPECT_EQ(rec.p, bsac_P[c.index]);
    }
  }
}

TEST(BsacTables, BudgetsAndAnchors) {
  // A budget is the layer's bits for one frame, cut to whole bytes. At 48000 Hz, 16000 * 1024 /
  // 48000 = 341.3 becomes 336; 17000 gives 362.7, so 360; 18000 gives exactly 384. At 7350 Hz all
  // three are 0.
  struct {
    int rate;
    long b0, b1, b2;
  } cases[] = {{48000, 336, 360, 384}, {44100, 368, 392, 416}, {7350, 0, 0, 0}};
  for (auto& c : cases) {
    EXPECT_EQ(bsac_layer_budget(c.rate, 1024, 0), c.b0) << c.rate;
    EXPECT_EQ(bsac_layer_budget(c.rate, 1024, 1), c.b1) << c.rate;
    EXPECT_EQ(bsac_layer_budget(c.rate, 1024, 2), c.b2) << c.rate;
  }
  bsac_init_tables();
  EXPECT_EQ(bsac_P[0], 14592);
  EXPECT_EQ(bsac_P[1], 14848);
  EXPECT_EQ(bsac_P[2], 12032);
  EXPECT_EQ(bsac_P[3], 15104);
  // The table holds q^(4/3) times 2048: 1 gives 2048, and 8 gives 16 * 2048 = 32768.
  EXPECT_EQ(bsac_iquant_table[1], 2048);
  EXPECT_EQ(bsac_iquant_table[8], 32768);
  EXPECT_EQ(bsac_iquant_table[8191], 338152436);
  // The gain is 2^((sf - 100) / 4) cut to an integer: 103 gives 1.68, so 1; 104 gives 2; 224 gives
  // 2^31. At 228 the value 2^32 no longer fits and is held at the largest 32-bit number, and below
  // 100 it is 0.
  EXPECT_EQ(bsac_gain(103), 1u);
  EXPECT_EQ(bsac_gain(104), 2u);
  EXPECT_EQ(bsac_gain(224), 2147483648u);
  EXPECT_EQ(bsac_gain(227), 3611622602u);
  EXPECT_EQ(bsac_gain(228), 4294967295u);
  EXPECT_EQ(bsac_gain(99), 0u);
}

// A header with just the fields that the layout, the plan and the inverse quantisation need; the
// rest is zero.
bsac_header long_header(int max_sfb, int base_band, int top_layer, int channels = 1) {
  bsac_header h{};
  h.window_sequence = ONLY_LONG;
  h.max_sfb = max_sfb;
  h.base_band = base_band;
  h.top_layer = top_layer;
  h.channels = channels;
  h.cband_si_type[0] = h.cband_si_type[1] = 31;
  h.max_sfb_si_len[0] = h.max_sfb_si_len[1] = 4;
  // Derives the window groups from the sequence and the grouping bits, so it comes last. A test
  // that changes either field afterwards has to call it again.
  bsac_window_grouping(&h);
  return h;
}

TEST(BsacPlan, LayerEndsAt44100) {
  bsac_header h = long_header(49, 10, 6);
  const bsac_bands* bands = bsac_band_tables(44100);
  bsac_layout layout;
  bsac_make_layout(h, *bands, &layout);
  bsac_plan plan;
  bsac_plan_layers(h, layout, 44100, 80, 8000, &plan);
  // The 10 small layers come from base_band, and the 6 of top_layer follow them, which makes 16.
  // The ends listed below belong to those last 6, so they are read from index 10 on.
  ASSERT_EQ(plan.slayer_size, 10);
  ASSERT_EQ(plan.layers, 16);
  const int want[6] = {332, 344, 352, 364, 376, 384};
  for (int i = 0; i < 6; i++) EXPECT_EQ(plan.layer[10 + i].top[0], want[i]) << i;
  // The small layers share the leftover evenly, in order.
  for (int l = 1; l <= plan.layers; l++) EXPECT_GE(plan.P[l], plan.P[l - 1]);
  // P holds bit positions, one more than there are layers. The first is where the side information
  // ends and the last is the end of the frame's data, so the 16 layers lie between P[0] and P[16]
  // without gaps.
  EXPECT_EQ(plan.P[0], 80);
  EXPECT_EQ(plan.P[plan.layers], 8000);
}

// The most layers a header can ask for: 32 small layers (eight short
// groups of four cbands) and top_layer 63; below the 100 the tables hold.
TEST(BsacPlan, MostLayersAHeaderCanAskFor) {
  bsac_header h = long_header(15, 31, 63, 2);
  h.window_sequence = EIGHT_SHORT;
  h.scale_factor_grouping = 0;  // eight groups of one window
  // long_header grouped the header as one long window, so the groups must be worked out again for
  // the eight short ones.
  bsac_window_grouping(&h);
  bsac_layout layout;
  bsac_make_layout(h, *bsac_band_tables(48000), &layout);
  bsac_plan plan;
  bsac_plan_layers(h, layout, 48000, 120, 16376, &plan);
  EXPECT_EQ(plan.slayer_size, 32);
  EXPECT_EQ(plan.layers, 95);
  for (int l = 1; l <= plan.layers; l++) EXPECT_GE(plan.P[l], plan.P[l - 1]);
  EXPECT_EQ(plan.P[plan.layers], 16376);
}

// The max_sfb fields can hold more than a rate has bands: 63 for long windows, 15 for short. The
// layout must take the smaller number, or later steps would index past the band tables.
TEST(BsacPlan, MaxSfbBeyondTheBandsIsLimited) {
  for (int rate : {48000, 8000, 96000}) {
    const bsac_bands* bands = bsac_band_tables(rate);
    bsac_header h = long_header(63, 31, 20);
    bsac_layout layout;
    bsac_make_layout(h, *bands, &layout);
    EXPECT_EQ(layout.max_sfb, bands->num_swb_long);
    h.window_sequence = EIGHT_SHORT;
    h.max_sfb = 15;
    bsac_window_grouping(&h);
    bsac_make_layout(h, *bands, &layout);
    EXPECT_EQ(layout.max_sfb, bands->num_swb_short);
    bsac_plan plan;
    // With the limited max_sfb, no layer may end beyond the lines of its group, which are 128 for
    // each window in it.
    bsac_plan_layers(h, layout, rate, 64, 16000, &plan);
    for (int l = 0; l < plan.layers; l++)
      for (int g = 0; g < layout.groups; g++) EXPECT_LE(plan.layer[l].top[g], 128 * h.window_group_length[g]);
  }
}

// ---------------------------------------------------------------- reconstruction

TEST(BsacReconstruct, InverseQuantisationUnits) {
  // One band is enough, as the lines looked at lie at index 0.
  bsac_header h = long_header(1, 1, 0);
  const bsac_bands* bands = bsac_band_tables(48000);
  static bsac_values v{};
  int32_t quant[1024] = {}, spec[1024];
  quant[0] = 1;
  // Traced for q = 1: the table gives 2048, and the output is the product with the gain divided by
  // 64. Scalefactor 100 has gain 1, so 32; 104 has gain 2, so 64; 99 has gain 0, so nothing is
  // left.
  for (auto [sf, want] : std::vector<std::pair<int, int32_t>>{{100, 32}, {104, 64}, {99, 0}}) {
    v.scf[0][0][0] = sf;
    i_sam_iquant_exp(h, *bands, v, quant, spec, 0);
    EXPECT_EQ(spec[0], want) << sf;
  }
  kit_test::DebugCapture debug;
  v.scf[0][0][0] = 100;
  quant[0] = 8191;
  i_sam_iquant_exp(h, *bands, v, quant, spec, 0);
  int32_t top = spec[0];
  EXPECT_EQ(debug.count("input too large"), 0);
  // A magnitude past the table takes the value of its last entry, 8191, and is reported once. The
  // entry 8191 itself must pass without a message, which is why the count is checked before this
  // line.
  quant[0] = 9000;
  i_sam_iquant_exp(h, *bands, v, quant, spec, 0);
  EXPECT_EQ(spec[0], top);
  EXPECT_EQ(debug.count("sam_decoder i_sam_iquant_exp pos input too large 9000"), 1);
}

// The AVX2 inverse quantisation gives the plain one's words and flags, on
// runs with and without a tail, magnitudes past the table, both ends of
// the gain.
TEST(BsacReconstruct, VectorInverseQuantisationMatchesPlain) {
  if (!bsac_iquant_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  bsac_init_tables();
  std::mt19937 rng(61);
  for (int round = 0; round < 400; round++) {
    // Lengths from 1 to 40 include runs shorter than a vector, exact multiples of its width, and
    // runs with values left over for the tail.
    const int n = 1 + (int)(rng() % 40);
    const int bits = 1 + round % 32;
    std::vector<int32_t> quant((size_t)n), a((size_t)n), b((size_t)n);
    // Draws `bits` random bits and centres them on zero: 4 bits give -8 to 7. At 32 bits the cast
    // alone covers both signs, and the shift by 31 is not needed.
    for (auto& q : quant) q = (int32_t)(rng() >> (32 - bits)) - (bits < 32 ? 1 << (bits - 1) : 0);
    // INT32_MIN is put in by hand since its magnitude has no positive int32_t counterpart, and a
    // random draw would hardly ever hit it.
    if (round % 7 == 0) quant[rng() % (size_t)n] = INT32_MIN;
    const uint32_t gains[4] = {0, 4294967295u, bsac_gain(100 + (int)(rng() % 128)), (uint32_t)rng()};
    const uint32_t gain = gains[round % 4];
    const bool plain_fits = bsac_iquant_plain(quant.data(), a.data(), n, gain);
    const bool avx2_fits = bsac_iquant_avx2(quant.data(), b.data(), n, gain);
    ASSERT_EQ(a, b) << n << " " << bits << " " << gain;
    ASSERT_EQ(plain_fits, avx2_fits) << n << " " << bits;
    // Also ties both results to the definition, so that two kernels that agree on a wrong flag do
    // not pass: the flag is true exactly if no magnitude is above 8191.
    ASSERT_EQ(plain_fits, std::all_of(quant.begin(), quant.end(), [](int32_t q) { return q >= -8191 && q <= 8191; }));
  }
}

// Every code of both resolutions maps to sin(code / iq) in Q28 (the
// dequantisation of AAC's TNS), below 1 in magnitude; codes outside the
// resolution's range take its end values.
TEST(BsacReconstruct, TnsCoefficientMapping) {
  for (int res = 0; res < 2; res++) {
    // Resolution 0 has 3-bit codes, -4 to 3, and resolution 1 has 4-bit codes, -8 to 7.
    const int half = 1 << (res + 2);
    for (int code = -half; code < half; code++) {
      // Negative codes are divided by a slightly larger step count than the others. Code -4 at
      // resolution 0 gives sin(-4 / 4.5 * pi / 2) = -0.9848, in Q28 -264357318, the value checked
      // at the end. The half steps keep both ends of the range short of a magnitude of 1.
      const double iq = ((double)half + (code >= 0 ? -0.5 : 0.5)) / (M_PI / 2);
      const int32_t want = (int32_t)std::lround(std::sin(code / iq) * (1 << 28));
      EXPECT_NEAR(bsac_tns_reflection(code, res), want, 1) << res << " " << code;
      EXPECT_LT(std::abs(bsac_tns_reflection(code, res)), 1 << 28) << res << " " << code;
    }
    EXPECT_EQ(bsac_tns_reflection(-half - 3, res), bsac_tns_reflection(-half, res));
    EXPECT_EQ(bsac_tns_reflection(half + 3, res), bsac_tns_reflection(half - 1, res));
  }
  EXPECT_EQ(bsac_tns_reflection(-4, 0), -264357318);
  EXPECT_EQ(bsac_tns_reflection(7, 1), 266964938);
}

// ---------------------------------------------------------------- filterbank

TEST(BsacSynthesis, ZeroInZeroOutAndWindowSequences) {
  std::vector<int32_t> spec(1024, 0), out(1024), overlap(1024, 0);
  for (int seq = 0; seq < 4; seq++) {
    // Silence must stay exact silence for all four window sequences, in the output and in the
    // overlap kept for the next frame; a rounding offset in any path would show here.
    mdct_synthesis(spec.data(), out.data(), overlap.data(), seq, 1024, 128, seq & 1, 0);
    for (int n = 0; n < 1024; n++) {
      ASSERT_EQ(out[(size_t)n], 0) << seq;
      ASSERT_EQ(overlap[(size_t)n], 0) << seq;
    }
  }
  // A fixed pattern that looks random, from -1000 to 1000 times 4096, so that the lines differ and
  // the result is the same on each run.
  for (int k = 0; k < 1024; k++) spec[(size_t)k] = ((k * 7919) % 2001 - 1000) * 4096;
  mdct_synthesis(spec.data(), out.data(), overlap.data(), LONG_START, 1024, 128, 0, 0);
  // The second half of a LONG_START window is 448 samples flat, 128 of short slope and 448 of
  // zeros. The overlap is therefore 0 from 448 + 128 = 576 on.
  for (int n = 576; n < 1024; n++) ASSERT_EQ(overlap[(size_t)n], 0) << n;
  // Copied because the next call replaces the overlap with its own.
  std::vector<int32_t> before = overlap;
  mdct_synthesis(spec.data(), out.data(), overlap.data(), EIGHT_SHORT, 1024, 128, 0, 0);
  // The first short window begins at (1024 - 128) / 2 = 448. Up to there nothing is added, so the
  // output has to be the old overlap, word for word.
  for (int n = 0; n < 448; n++) ASSERT_EQ(out[(size_t)n], before[(size_t)n]) << n;
}

TEST(BsacSynthesis, InverseMdctMatchesDefinition) {
  for (int N : {2048, 256}) {
    std::vector<int32_t> x((size_t)N, 0);
    // Just the first half holds coefficients: the transform takes N / 2 of them and writes N
    // samples over the same array. The input is copied before the call, since the reference sum
    // needs it afterwards.
    for (int k = 0; k < N / 2; k++) x[(size_t)k] = ((k * 7919) % 2001 - 1000) * 4096;
    std::vector<int32_t> in = x;
    i_MDCT(x.data(), N);
    // n0 is the phase of the AAC transform, for N = 256 (128 + 1) / 2 = 64.5. The sum is evaluated
    // straight from the definition with the factor 2 / N.
    double e = 0, s = 0, n0 = (N / 2.0 + 1) / 2;
    for (int n = 0; n < N; n++) {
      double want = 0;
      for (int k = 0; k < N / 2; k++) want += in[(size_t)k] * std::cos(2 * M_PI / N * (n + n0) * (k + 0.5));
      want *= 2.0 / N;
      e += (want - x[(size_t)n]) * (want - x[(size_t)n]);
      s += want * want;
    }
    // Error energy against signal energy, so the bound is relative: 1e-4 in amplitude is 80 dB.
    EXPECT_LT(std::sqrt(e / s), 1e-4) << N;
  }
}

// The AVX2 kernels give the plain ones' words: inputs from a few bits to
// the full 32 (where sums wrap), every window, both directions.
TEST(BsacSynthesis, VectorKernelsMatchPlain) {
  const bsac_synthesis_kernels* avx2 = bsac_synthesis_avx2();
  if (!avx2) GTEST_SKIP() << "no AVX2 on this processor";
  const bsac_synthesis_kernels* plain = bsac_synthesis_plain();
  // The kernels are called directly here and not through a decoder, so the set-up of the synthesis
  // is done by the test.
  bsac_init_synthesis();
  std::mt19937 rng(61);
  for (int bits = 4; bits <= 32; bits += 4) {
    auto value = [&] { return (int32_t)(rng() >> (32 - bits)) - (bits < 32 ? 1 << (bits - 1) : 0); };
    for (int N : {2048, 256}) {
      std::vector<int32_t> a((size_t)N, 0);
      for (int k = 0; k < N / 2; k++) a[(size_t)k] = value();
      std::vector<int32_t> b = a;
      plain->imdct(a.data(), N);
      avx2->imdct(b.data(), N);
      ASSERT_EQ(a, b) << N << " " << bits;
    }
    for (int length : {1024, 128})
      for (int shape : {0, 1})
        for (bool reverse : {false, true})
          for (bool with_base : {false, true}) {
            // In the reverse direction the window is read backwards, so the pointer starts at its
            // last coefficient.
            const int32_t* w = i_calc_window(length, shape) + (reverse ? length - 1 : 0);
            std::vector<int32_t> y((size_t)length), base((size_t)length), a((size_t)length), b((size_t)length);
            for (int n = 0; n < length; n++) {
              y[(size_t)n] = value();
              base[(size_t)n] = value();
            }
            // Without a base the kernel writes just the windowed samples; with one it adds them to
            // it. The null pointer selects between the two.
            const int32_t* from = with_base ? base.data() : nullptr;
            plain->window(a.data(), from, y.data(), w, length, reverse);
            avx2->window(b.data(), from, y.data(), w, length, reverse);
            ASSERT_EQ(a, b) << length << " " << shape << " " << reverse << " " << with_base << " " << bits;
            // In place on the base, as the short windows accumulate.
            if (with_base) {
              std::vector<int32_t> in_place = base;
              avx2->window(in_place.data(), in_place.data(), y.data(), w, length, reverse);
              ASSERT_EQ(in_place, a);
            }
          }
  }
}

// ---------------------------------------------------------------- writer round trips

// Decodes frames written from the cases; checks values, scalefactors and
// PCM against the reference; returns the SNR in dB.
// Counts of the bands the frames coded as noise and as intensity stereo.
struct band_counts {
  int noise = 0, intensity = 0;
};

// One decoder and one reference run through all the frames in order, because both carry the
// overlap from frame to frame. The frames must share one rate, as set-up takes it from the first.
double round_trip(const std::vector<bsactest::FrameCase>& frames, band_counts* counts = nullptr) {
  band_counts scratch;
  // Without counts from the caller the totals go to a local that is dropped, so the loops below
  // need no test for null.
  int& noise_bands = (counts ? counts : &scratch)->noise;
  int& intensity_bands = (counts ? counts : &scratch)->intensity;
  Bsac d;
  init_bsac_decoder(d, frames[0].sampling_rate, 12800);
  bsactest::Reference ref;
  double signal = 0, noise = 0;
  for (size_t f = 0; f < frames.size(); f++) {
    const bsactest::FrameCase& c = frames[f];
    std::string error;
    long data_end = 0;
    std::vector<uint8_t> bytes = bsactest::write_element(c, &error, &data_end);
    EXPECT_FALSE(bytes.empty()) << "frame " << f << ": " << error;
    // Returns 0 dB, which makes the caller's check against 60 fail too.
    if (bytes.empty()) return 0;
    // The smallest frame that holds the data uses its last bytes.
    EXPECT_GT(data_end, 8 * ((long)bytes.size() - 8));
    aac_bitreader br;
    bitreader_init(&br, bytes.data(), (uint32_t)bytes.size());
    int32_t *c0, *c1;
    int channels = c.channels, samples = 0;
    // The return value is the frame's length in bytes, and the channel count is both a request and
    // a result, hence the checks on both.
    int length = bsac_frame_decode(d, &br, &c0, &c1, &channels, &samples);
    EXPECT_EQ(length, (int)bytes.size());
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(samples, 1024);
    // The record keeps the parsed header and values of the base element, so the parsing can be
    // checked apart from the synthesis. It is read before the next frame is decoded.
    const bsac_element_record* rec = bsac_last_base_element(d);
    const bsac_header& h = rec->header;
    for (int ch = 0; ch < c.channels; ch++) {
      int32_t coding[1024];
      // The case holds its lines in the writer's order, the decoder's record in coding order. They
      // are brought together with the decoded header, as the reordering depends on the window
      // groups.
      bsactest::to_coding_order(h, c.q[ch], coding);
      for (int k = 0; k < 1024; k++)
        if (rec->values.q[ch][k] != coding[k]) {
          ADD_FAILURE() << "frame " << f << " ch " << ch << " line " << k << ": " << rec->values.q[ch][k]
                        << " != " << coding[k];
          return 0;
        }
      for (int g = 0; g < h.num_window_groups; g++)
        for (int b = 0; b < c.max_sfb; b++) {
          EXPECT_EQ(rec->values.scf[ch][g][b], c.scf[ch][g][b]);
          EXPECT_EQ(rec->values.noise[ch][g][b], c.noise[ch][g][b]);
          noise_bands += c.noise[ch][g][b];
        }
    }
    for (int g = 0; g < h.num_window_groups && c.channels == 2; g++)
      for (int b = 0; b < c.max_sfb; b++) {
        // For 0 and 2 the mask is the same for all bands and no flag is sent per band, so there is
        // nothing written to compare with.
        if (c.ms_mask_present == 1 || c.ms_mask_present == 3) {
          EXPECT_EQ(rec->values.ms_used[g][b], c.ms_used[g][b]);
        }
        EXPECT_EQ(rec->values.intensity[g][b], c.intensity[g][b]);
        EXPECT_EQ(rec->values.noise_mode[g][b], c.noise_mode[g][b]);
        intensity_bands += c.intensity[g][b] != 0;
      }
    std::vector<std::vector<double>> want = ref.frame(c);
    double fs = 0, fn = 0;
    for (int ch = 0; ch < c.channels; ch++) {
      const int32_t* got = ch ? c1 : c0;
      for (int n = 0; n < 1024; n++) {
        // The decoder's samples are in steps of 1/16384, so the reference is brought to that scale
        // before the difference is taken.
        double w = want[(size_t)ch][(size_t)n] * 16384, e = w - got[n];
        fs += w * w;
        fn += e * e;
      }
    }
    // Every frame on its own, so one bad frame is not hidden by the rest.
    EXPECT_GE(10 * std::log10(fs / (fn > 0 ? fn : 1e-30)), 60.0) << "frame " << f;
    signal += fs;
    noise += fn;
  }
  return 10 * std::log10(signal / (noise > 0 ? noise : 1e-30));
}

// A row has to keep to what the test derives from it: it expects noise bands exactly if the last
// number, pns, is not 0, and intensity bands exactly if ms is 3. The names become test names, so
// they must stay distinct when spaces turn into underscores.
const bsactest::CaseShape writer_cases[] = {
    {"mono long", 48000, 1, ONLY_LONG, 0, 0, 0, 0, 10, 0, 40, 0, 0},
    {"mono long sba", 48000, 1, ONLY_LONG, 0, 1, 3, 1, 10, 0, 44, 0, 0},
    {"mono long 44100 sba top 8", 44100, 1, ONLY_LONG, 0, 1, 8, 2, 11, 0, 42, 0, 0},
    {"stereo long ms 1 top 8", 48000, 2, ONLY_LONG, 0, 0, 8, 0, 12, 1, 40, 0, 0},
    {"stereo long ms 2 sba", 48000, 2, ONLY_LONG, 0, 1, 2, 3, 10, 2, 36, 0, 0},
    {"stereo long ms 0 tns", 48000, 2, ONLY_LONG, 0, 0, 4, 0, 13, 0, 40, 1, 0},
    {"mono short sba top 8", 48000, 1, EIGHT_SHORT, 0x5B, 1, 8, 0, 4, 0, 12, 0, 0},
    {"stereo short ms 1", 48000, 2, EIGHT_SHORT, 0x36, 0, 5, 0, 4, 1, 12, 0, 0},
    {"stereo short sba ms 2 tns", 32000, 2, EIGHT_SHORT, 0x7F, 1, 1, 0, 3, 2, 13, 1, 0},
    {"mono long 22050 tns", 22050, 1, ONLY_LONG, 0, 0, 6, 1, 10, 0, 40, 1, 0},
    {"stereo long 16000 top 7", 16000, 2, ONLY_LONG, 0, 0, 7, 1, 10, 1, 26, 0, 0},
    {"mono long noise 3-bit tns", 44100, 1, ONLY_LONG, 0, 0, 6, 0, 10, 0, 40, 2, 1},
    {"stereo long intensity noise", 48000, 2, ONLY_LONG, 0, 0, 8, 0, 12, 3, 40, 0, 1},
    {"stereo long intensity sba", 24000, 2, ONLY_LONG, 0, 1, 10, 1, 10, 3, 36, 1, 0},
    {"stereo short intensity noise sba", 16000, 2, EIGHT_SHORT, 0x36, 1, 8, 0, 8, 3, 12, 2, 1},
    {"mono short noise 11025", 11025, 1, EIGHT_SHORT, 0x5B, 0, 6, 0, 4, 0, 12, 0, 1},
};

class BsacWriter : public ::testing::TestWithParam<bsactest::CaseShape> {};

TEST_P(BsacWriter, DecodesToTheValuesWrittenAndToReferencePcm) {
  const bsactest::CaseShape& w = GetParam();
  // The case's own sequence, and around it the window switches.
  std::vector<bsactest::FrameCase> frames;
  uint32_t seed = 1;
  // The seeds run on from 1, so the frames of a row differ from one another yet are the same on
  // each run. The second argument alternates 0, 1, 0.
  for (int i = 0; i < 3; i++) frames.push_back(bsactest::random_case(w, i & 1, seed++));
  // Long rows get a full switch on top: start, eight short, stop and one more long frame, seven in
  // all. Rows that are short already stay with their three frames.
  if (w.window_sequence == ONLY_LONG) {
    bsactest::CaseShape s = w;
    s.window_sequence = LONG_START;
    frames.push_back(bsactest::random_case(s, 1, seed++));
    s.window_sequence = EIGHT_SHORT;
    // 0x2A is 0101010, one bit for each window after the first, where 1 joins a window to the one
    // before it. The groups thus have 1, 2, 2, 2 and 1 windows.
    s.grouping = 0x2A;
    // Short windows have far fewer bands than long ones, so the row's own max_sfb and base band
    // would not fit here. They are put back for the LONG_STOP frame.
    s.max_sfb = 12;
    s.base_band = 4;
    // A layer for every window at least: else the last groups' base
    // layers set the bandwidth.
    s.top_layer = w.top_layer < 8 ? 8 : w.top_layer;
    frames.push_back(bsactest::random_case(s, 1, seed++));
    s.window_sequence = LONG_STOP;
    s.max_sfb = w.max_sfb;
    s.base_band = w.base_band;
    s.top_layer = w.top_layer;
    frames.push_back(bsactest::random_case(s, 0, seed++));
    frames.push_back(bsactest::random_case(w, 0, seed++));
  }
  band_counts counts;
  double snr = round_trip(frames, &counts);
  EXPECT_GE(snr, 60.0) << w.name;
  // Makes sure that the row tested what its name says: the tools must really occur in the random
  // frames, and must not occur in rows that leave them out.
  EXPECT_EQ(counts.noise > 0, w.pns != 0);
  EXPECT_EQ(counts.intensity > 0, w.ms == 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, BsacWriter, ::testing::ValuesIn(writer_cases),
                         [](const ::testing::TestParamInfo<bsactest::CaseShape>& i) {
                           // Test names may hold letters, digits and underscores, so "mono long
                           // sba" becomes mono_long_sba. The cast is needed because isalnum is not
                           // defined for negative char values.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// At 64000 Hz and above a layer of 16 kbit/s holds the side information of
// few bands: coded from PCM with the base band's full width, the base
// layer's lowest layers got no bits and the stream decoded to silence. The
// writer narrows such frames until every layer has bits, and they carry
// the tones.
TEST(BsacWriterPcm, HighRatesWithFewLayersCarryTheirTones) {
  struct {
    int rate, channels, top_layer, sba_mode;
  } rows[] = {{64000, 1, 0, 1}, {64000, 1, 2, 0}, {64000, 1, 4, 1}, {96000, 1, 8, 1}, {96000, 2, 8, 0}};
  for (const auto& r : rows) {
    const std::string row = std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " channels, top layer " +
                            std::to_string(r.top_layer) + ", sba_mode " + std::to_string(r.sba_mode);
    const int frames = 12;
    std::vector<int16_t> pcm((size_t)(1024 * frames * r.channels));
    for (size_t i = 0; i < pcm.size(); i++) {
      // The samples are interleaved, so the integer division gives the same time to both channels
      // of a pair.
      const double t = (double)(i / (size_t)r.channels) / r.rate;
      // The two tones add up to at most 11000, well inside 16 bits, so no clipping disturbs the
      // ratio measured below.
      pcm[i] = (int16_t)(8000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1500 * t));
    }
    bsactest::PcmOptions o;
    o.rate = r.rate;
    o.channels = r.channels;
    o.top_layer = r.top_layer;
    o.sba_mode = r.sba_mode;
    bsactest::PcmStream stream;
    std::string error;
    ASSERT_TRUE(bsactest::encode_pcm(pcm, o, &stream, &error)) << row << ": " << error;
    // Without a narrowed frame the row would not reach the case this test is about, and a good
    // ratio would prove nothing.
    EXPECT_GT(stream.narrowed_frames, 0) << row;
    Bsac d;
    init_bsac_decoder(d, r.rate, 12800);
    double signal = 0, noise = 0;
    for (size_t u = 0; u < stream.units.size(); u++) {
      const std::vector<uint8_t>& unit = stream.units[u];
      aac_bitreader br;
      bitreader_init(&br, unit.data(), (uint32_t)unit.size());
      int32_t *c0, *c1;
      int channels = r.channels, samples = 0;
      // Unit 0 is decoded as well, though its output is not compared: it leaves the overlap that
      // the samples of unit 1 are completed with.
      bsac_frame_decode(d, &br, &c0, &c1, &channels, &samples);
      // Unit u holds the source's samples from 1024 (u - 1) on.
      for (int n = 0; u > 0 && u <= (size_t)frames && n < 1024; n++)
        for (int ch = 0; ch < r.channels; ch++) {
          // For unit 2, sample 5 and the second of two channels the index is (1024 * 1 + 5) * 2 +
          // 1 = 2059. Units past the source's last frame have no samples to compare with and are
          // left out.
          const double want = pcm[(1024 * (u - 1) + (size_t)n) * (size_t)r.channels + (size_t)ch];
          const double got = (ch ? c1 : c0)[n] / 16384.0;
          signal += want * want;
          noise += (want - got) * (want - got);
        }
    }
    // Seen: 31.3 to 37.8 dB.
    EXPECT_GE(10 * std::log10(signal / (noise + 1e-9)), 25.0) << row;
  }
}

}  // namespace

// ---------------------------------------------------------------- frames of several elements

namespace {

const bsactest::CaseShape base_shape = {"base", 48000, 1, ONLY_LONG, 0, 0, 2, 0, 10, 0, 30, 0, 0};
const bsactest::CaseShape ext_shape = {"extension", 48000, 2, ONLY_LONG, 0, 0, 1, 0, 10, 1, 30, 0, 0};

// An extension element names its layout by a channel code in place of a plain count. The data is
// always written for two channels, so the code passed in should be one that stands for two, such
// as 1 or 3.
bsactest::FrameCase extension_case(int code, uint32_t seed) {
  bsactest::FrameCase c = bsactest::random_case(ext_shape, 0, seed);
  c.extension = 1;
  c.channel_code = code;
  return c;
}

// A base element of `length` bytes, its data's end (bits) learnt by
// decoding it alone.
std::vector<uint8_t> base_frame(BsacDecoder* d, int length, long* data_end) {
  // The fixed seed lets another test build the same case again and compare the decoded values with
  // it. A length of 0 leaves the size to the writer.
  bsactest::FrameCase base = bsactest::random_case(base_shape, 0, 99);
  base.frame_length = length;
  std::string error;
  std::vector<uint8_t> frame = bsactest::write_element(base, &error);
  EXPECT_FALSE(frame.empty()) << error;
  // Sets the decoder up anew, so a call to this function or to multi_frame also starts the
  // decoder's stream again.
  init_bsac_decoder(d, 48000, 12800);
  aac_bitreader br;
  bitreader_init(&br, frame.data(), (uint32_t)frame.size());
  int32_t *c0, *c1;
  int channels = 1, samples;
  bsac_frame_decode(d, &br, &c0, &c1, &channels, &samples);
  *data_end = bsac_last_base_element(d)->data_end;
  return frame;
}

// Base, then marker `marker` right at the base's data end, then elements.
std::vector<uint8_t> multi_frame(BsacDecoder* d, uint8_t marker, const std::vector<std::vector<uint8_t>>& elements,
                                 long* data_end) {
  size_t total = 0;
  for (auto& e : elements) total += e.size();
  // The base is written 600 bytes larger than the elements need, so its declared length covers
  // both its own data and everything put behind it.
  std::vector<uint8_t> frame = base_frame(d, 600 + (int)total, data_end);
  // The data end is in bits and is rounded down to a byte. This places the marker correctly only
  // if the base ends on a byte border, which the extension test asserts.
  size_t at = (size_t)(*data_end / 8);
  frame[at++] = marker;
  for (auto& e : elements) {
    EXPECT_LE(at + e.size(), frame.size());
    std::copy(e.begin(), e.end(), frame.begin() + (long)at);
    at += e.size();
  }
  return frame;
}

// Returns the channels delivered for a request of `requested`; the samples are dropped, as these
// tests look at the element structure.
int decode_frame(BsacDecoder* d, const std::vector<uint8_t>& frame, int requested) {
  aac_bitreader br;
  bitreader_init(&br, frame.data(), (uint32_t)frame.size());
  int32_t *c0, *c1;
  int channels = requested, samples;
  bsac_frame_decode(d, &br, &c0, &c1, &channels, &samples);
  return channels;
}

TEST(BsacElements, MarkerAfterTheBaseStartsAnExtension) {
  Bsac d;
  std::string error;
  std::vector<uint8_t> ext = bsactest::write_element(extension_case(3, 5), &error);
  ASSERT_FALSE(ext.empty()) << error;
  long data_end = 0;
  std::vector<uint8_t> frame = multi_frame(d, 0xFE, {ext}, &data_end);
  // The marker was stored at a whole byte, so it stands directly behind the data only if this
  // holds.
  ASSERT_EQ(data_end % 8, 0);
  // The element syntax directly: the marker is found, the extension
  // reads its two channels from channel code 3.
  BsMemoryBuffer* buffer = BsAllocBuffer(8 * (long)frame.size());
  std::copy(frame.begin(), frame.end(), buffer->data);
  buffer->numBit = 8 * (long)frame.size();
  BsStreamRecord* stream = BsOpenBufferRead(buffer);
  int channels = 1, type = 0, sync = 0;
  // The marker byte 0xFE splits into a sync nibble of 15 and a type nibble of 14. The result is
  // the number of bits that follow the marker: the frame less the base's data and the 8 bits of
  // the marker.
  long left = sam_decode_element(d, stream, 0, &channels, 0, 0, &type, &sync);
  EXPECT_EQ(type, 14);
  EXPECT_EQ(sync, 15);
  EXPECT_EQ(left, 8 * (long)frame.size() - 8 - data_end);
  int ext_channels = 0, t2, s2;
  // Continues on the same stream, given the bits left from the call before, and returns the
  // element's own length. The channel count starts at 0, so the 2 has to come from the channel
  // code.
  EXPECT_EQ(sam_decode_element(d, stream, 1, &ext_channels, 1, left, &t2, &s2), 8 * (long)ext.size());
  EXPECT_EQ(ext_channels, 2);
  BsCloseStream(stream, 0);
  BsFreeBuffer(buffer);
  // Through the frame entry: three slots decoded, two delivered, and the
  // frame length is the base element's.
  EXPECT_EQ(decode_frame(d, frame, 1), 2);
  EXPECT_EQ(bsac_last_decoded_channels(d), 3);
}

TEST(BsacElements, UnknownMarkersAndChannelCodesEndTheFrame) {
  Bsac d;
  std::string error;
  std::vector<uint8_t> ext = bsactest::write_element(extension_case(1, 6), &error);
  ASSERT_FALSE(ext.empty()) << error;
  long data_end = 0;
  // Marker type 3: no element of that type; the base's channel stays.
  EXPECT_EQ(decode_frame(d, multi_frame(d, 0xF3, {ext}, &data_end), 1), 1);
  EXPECT_EQ(bsac_last_decoded_channels(d), 1);
  // Channel codes 6 to 15 have no channel count.
  for (int code : {6, 9, 15}) {
    std::vector<uint8_t> bad = ext;
    // The 11 bits of frame_length take the first byte and the top 3 bits of this one. The mask
    // 0xE1 keeps those and the lowest bit; code 9 then goes in between as 1001, or 0x12.
    bad[1] = (uint8_t)((bad[1] & 0xE1) | code << 1);  // the 4 bits after frame_length
    EXPECT_EQ(decode_frame(d, multi_frame(d, 0xFF, {bad}, &data_end), 1), 1) << code;
    EXPECT_EQ(bsac_last_decoded_channels(d), 1) << code;
  }
}

TEST(BsacElements, SlotsStopAtFortyEight) {
  Bsac d;
  // Tiny two-channel extensions (no bands) back to back: the 24th would
  // need slots 48 and 49.
  bsactest::FrameCase c = extension_case(1, 7);
  // With no bands there is nothing to code, and the values are cleared to match. This keeps the
  // element small enough for 30 of them to follow one base.
  c.max_sfb = 0;
  std::memset(c.q, 0, sizeof(c.q));
  std::string error;
  std::vector<uint8_t> ext = bsactest::write_element(c, &error);
  ASSERT_FALSE(ext.empty()) << error;
  long data_end = 0;
  std::vector<uint8_t> frame = multi_frame(d, 0xFE, std::vector<std::vector<uint8_t>>(30, ext), &data_end);
  EXPECT_EQ(decode_frame(d, frame, 1), 2);
  // The base takes 1 slot and 23 extensions take 46, which makes 47. The next pair would not fit
  // whole, so decoding stops there and slot 48 stays free.
  EXPECT_EQ(bsac_last_decoded_channels(d), 47);
}

TEST(BsacElements, ZeroLengthBaseKeepsThePreviousSpectra) {
  Bsac d;
  long data_end = 0;
  // Sets the decoder up and gives it one good frame, so that there are earlier spectra to fall
  // back on.
  std::vector<uint8_t> frame = base_frame(d, 0, &data_end);
  kit_test::DebugCapture debug;
  // The length field reads 0 from these bytes. The frame is reported, yet the requested channel is
  // still delivered.
  std::vector<uint8_t> empty(32, 0);
  EXPECT_EQ(decode_frame(d, empty, 1), 1);
  EXPECT_TRUE(debug.contains("sam_decode_frame sam_decode_element Zero-length frame!"));
}

TEST(BsacElements, OversizedAccessUnitStoresWhatFits) {
  Bsac d;
  long data_end = 0;
  std::vector<uint8_t> frame = base_frame(d, 0, &data_end);
  std::vector<uint8_t> unit = frame;
  // The bytes are added behind the frame and its length field is unchanged, so the decoder has no
  // need of them. They just make the unit larger than the buffer it is copied into.
  unit.resize(9000, 0x5A);
  kit_test::DebugCapture debug;
  EXPECT_EQ(decode_frame(d, unit, 1), 1);
  EXPECT_TRUE(debug.contains("BsGetBufferAppend: number of bits out of range"));
  // The frame's own values are still decoded exactly.
  const bsac_element_record* rec = bsac_last_base_element(d);
  // Same shape and seed as in base_frame, so these are the values that went into the frame.
  bsactest::FrameCase base = bsactest::random_case(base_shape, 0, 99);
  int32_t coding[1024];
  bsactest::to_coding_order(rec->header, base.q[0], coding);
  EXPECT_EQ(std::memcmp(rec->values.q[0], coding, sizeof(coding)), 0);
}

TEST(BsacElements, MaxSfbPastTheBandTablesIsLimited) {
  Bsac d;
  bsactest::FrameCase c;
  c.sampling_rate = 8000;  // 40 long bands
  c.max_sfb = 63;
  c.top_layer = 40;
  c.base_band = 12;
  // Scalefactors stay from 0 to 4 below the largest one the case declares.
  for (int b = 0; b < 52; b++) c.scf[0][0][b] = c.max_scalefactor[0] - b % 5;
  // Every seventh line gets a value from -2 to 2; the others stay 0.
  for (int k = 0; k < 1024; k += 7) c.q[0][k] = (k % 5) - 2;
  std::string error;
  std::vector<uint8_t> frame = bsactest::write_element(c, &error);
  ASSERT_FALSE(frame.empty()) << error;
  init_bsac_decoder(d, 8000, 12800);
  EXPECT_EQ(decode_frame(d, frame, 1), 1);
  const bsac_element_record* rec = bsac_last_base_element(d);
  // The header keeps the 63 that was sent; the limit is applied in the layout derived from it.
  EXPECT_EQ(rec->header.max_sfb, 63);
  // Compared without to_coding_order, since the lines of a long window are coded in their natural
  // order.
  EXPECT_EQ(std::memcmp(rec->values.q[0], c.q[0], sizeof(c.q[0])), 0);
}

}  // namespace

// ---------------------------------------------------------------- decoders side by side

namespace {

// An AAC decoder set up for a BSAC stream at this rate and channel count.
struct AacBsac {
  std::vector<uint8_t> vars = std::vector<uint8_t>(aac_frame_vars_size());
  std::vector<int16_t> samples = std::vector<int16_t>(SAMPLE_BUFFER_BYTES / 2);
  filterlore* filters = aac_filterlore_create();
  // Members are initialised in the order they are declared. This one takes pointers into the three
  // above, so it has to stay after them, and they must outlive it.
  aac_lore* lore = aac_create(1, vars.data(), filters, samples.data());
  AacBsac(int index, int channels) {
    // The two config bytes hold 5 bits of object type (22 is BSAC), 4 bits of rate index and 4
    // bits of channels. Index 3 with 2 channels gives 0xB1 0x90: the index's upper three bits end
    // the first byte and its lowest bit starts the second.
    uint8_t config[2] = {(uint8_t)(22 << 3 | index >> 1), (uint8_t)((index & 1) << 7 | channels << 3)};
    uint32_t rate = 0;
    uint8_t out_channels = 0;
    EXPECT_EQ(aac_decoder_init(lore, config, 2, &rate, &out_channels, 2), 0);
  }
  ~AacBsac() {
    // The decoder goes first because it was created with the filters; the two vectors are freed
    // after this body.
    aac_destroy(lore);
    aac_filterlore_destroy(filters);
  }
  void decode(const std::vector<uint8_t>& unit, std::vector<int16_t>* pcm) {
    aac_frame_info info{};
    const int16_t* out = aac_frame_decode(lore, &info, unit.data(), (uint32_t)unit.size());
    // A null result adds nothing, so the output may be shorter than the number of frames suggests.
    // sample_count covers all channels, so it can serve as the length directly.
    if (out) pcm->insert(pcm->end(), out, out + info.sample_count);
  }
};

struct BsacStream {
  int index, channels;
  std::vector<std::vector<uint8_t>> frames;
};

// Two streams that differ in rate, channels, windows and layering.
std::vector<BsacStream> two_streams() {
  const bsactest::CaseShape shapes[2] = {
      {"stereo", 48000, 2, ONLY_LONG, 0, 0, 8, 0, 12, 1, 40, 0, 0},
      {"mono", 22050, 1, ONLY_LONG, 0, 0, 6, 1, 10, 0, 40, 1, 0},
  };
  // Rate indices for the config, in the order of the shapes above: 3 is 48000 Hz and 7 is 22050
  // Hz. They have to be changed together with the rates there.
  const int indices[2] = {3, 7};
  std::vector<BsacStream> streams;
  for (int i = 0; i < 2; i++) {
    BsacStream s{indices[i], shapes[i].channels, {}};
    for (uint32_t f = 0; f < 6; f++) {
      bsactest::CaseShape shape = shapes[i];
      if (f == 2) shape.window_sequence = LONG_START;
      std::string error;
      // The seeds are 0 to 5 for the first stream and 10 to 15 for the second, so no frame content
      // is shared between them.
      s.frames.push_back(bsactest::write_element(bsactest::random_case(shape, (int)f & 1, 10 * i + f), &error));
      EXPECT_FALSE(s.frames.back().empty()) << error;
    }
    streams.push_back(s);
  }
  return streams;
}

// Makes a new decoder for each call, so the result depends on this stream alone and can serve as
// the reference for both tests below.
std::vector<int16_t> decode_alone(const BsacStream& s) {
  AacBsac d(s.index, s.channels);
  std::vector<int16_t> pcm;
  for (const auto& f : s.frames) d.decode(f, &pcm);
  return pcm;
}

// Each AAC decoder owns its BSAC state: frames of two streams decoded in
// turn give what each stream gives alone.
TEST(BsacDecoders, InterleavedDecodersGiveTheirOwnOutput) {
  std::vector<BsacStream> streams = two_streams();
  std::vector<int16_t> alone[2], together[2];
  for (int i = 0; i < 2; i++) {
    alone[i] = decode_alone(streams[(size_t)i]);
    // Allows for one frame without output, hence 5 of the 6: at least 10240 values for the stereo
    // stream and 5120 for the mono one.
    ASSERT_GE(alone[i].size(), (streams[(size_t)i].frames.size() - 1) * 1024 * (size_t)streams[(size_t)i].channels);
    // Two silent outputs would compare equal, so the reference has to contain some signal.
    EXPECT_TRUE(std::any_of(alone[i].begin(), alone[i].end(), [](int16_t v) { return v != 0; }));
  }
  // Both decoders live at the same time and take turns after each frame, so state held in common
  // would carry one stream's overlap or values into the other. The loop relies on both streams
  // having the same number of frames.
  AacBsac first(streams[0].index, streams[0].channels);
  AacBsac second(streams[1].index, streams[1].channels);
  for (size_t f = 0; f < streams[0].frames.size(); f++) {
    first.decode(streams[0].frames[f], &together[0]);
    second.decode(streams[1].frames[f], &together[1]);
  }
  for (int i = 0; i < 2; i++)
    EXPECT_TRUE(together[i] == alone[i]) << "stream " << i << ": interleaved decoding differs";
}

// The same on two threads at once: no working array is shared either.
TEST(BsacDecoders, DecodersOnTwoThreadsGiveTheirOwnOutput) {
  std::vector<BsacStream> streams = two_streams();
  std::vector<int16_t> alone[2], together[2];
  for (int i = 0; i < 2; i++) alone[i] = decode_alone(streams[(size_t)i]);
  for (int round = 0; round < 4; round++) {
    std::thread threads[2];
    // The index is captured by value because the loop changes it while the threads run. The
    // streams are only read, and each thread writes its own entry of `together`, so the test
    // itself needs no lock.
    for (int i = 0; i < 2; i++) threads[i] = std::thread([&, i] { together[i] = decode_alone(streams[(size_t)i]); });
    // Both threads must have ended before their results are compared. The rounds repeat the run
    // because a clash depends on timing and may not show in a single one.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(together[i] == alone[i]) << "stream " << i << " round " << round;
  }
}

}  // namespace
