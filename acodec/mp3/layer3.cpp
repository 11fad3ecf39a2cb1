// Layer III: side information, scale factors, Huffman decoding with
// requantisation, stereo processing, reordering, alias reduction and the
// IMDCT with overlap, down to the subband samples of the synthesis.
// The vector helpers are inlined: no vector crosses a call, whatever the ABI
// says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>
#include <cstring>

#include "acodec/mp3/huffman.h"
#include "acodec/mp3/imdct36.h"
#include "acodec/mp3/internal.h"
#include "acodec/mp3/layer3.h"

namespace mp3 {

namespace {

// Band boundaries per sampling-frequency index (44.1, 48, 32; 22.05, 24,
// 16; 11.025, 12, 8 kHz).
const int16_t kLongBounds[9][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};
const int16_t kShortBounds[9][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};
const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// LSF partitions [row][long, short, mixed][4].
const uint8_t kNrOfSfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};
const int32_t kPow2Quarter[4] = {0x800000, 0x9837F0, 0xB504F3, 0xD744FC};
constexpr int32_t kInvSqrt2 = 379625024;  // 1/sqrt(2) in Q29

// The largest magnitude of imdct36's inputs with which none of its values
// (nor their windowed products) leaves 32 bits.
int32_t bound_of_imdct36(const Imdct36Tables& t) {
  return magnitude_bound([&](Magnitude b) {
    Magnitude in[18], y[36];
    for (Magnitude& v : in) v = b;
    imdct36<MulMagnitude>(in, y, t);
    for (Magnitude& v : y) MulMagnitude::mul(v, 1 << 23);  // a window of at most 1
  });
}

// Tables computed once: |x|^(4/3), intensity ratios, alias coefficients,
// IMDCT cosines and windows (Q23).
struct Layer3Tables {
  int32_t pow43_m[8207];
  int8_t pow43_e[8207];
  int32_t is_ratio[7][2];       // MPEG-1: kL, kR
  int32_t lsf_ratio[2][16][2];  // LSF by intensity_scale
  int32_t cs[8], ca[8];
  Imdct36Tables imdct;
  int32_t bound36;     // the largest input with which no value of imdct36 leaves 32 bits
  int32_t cos6[6][6];  // DCT-IV of 6
  int32_t window[4][36];
  Layer3Tables() {
    pow43_m[0] = 0;
    pow43_e[0] = 0;
    // In integers, exactly: e is the largest with 2^(3e) <= x^4, and m the
    // largest with m^3 <= x^4 2^(69 - 3e), the truncated x^(4/3) 2^(23 - e).
    using u128 = unsigned __int128;
    for (int x = 1; x < 8207; x++) {
      const u128 x4 = static_cast<u128>(x) * x * x * x;
      int e = 0;
      while (static_cast<u128>(1) << (3 * (e + 1)) <= x4) e++;
      const u128 n = x4 << (69 - 3 * e);
      int64_t m = 0;
      for (int bit = 24; bit >= 0; bit--) {
        const int64_t t = m | int64_t{1} << bit;
        if (static_cast<u128>(t) * t * t <= n) m = t;
      }
      if (m == (1 << 23)) {  // an exact power of two: kept just below 2^24
        m = 0xFFFFFA;
        e--;
      }
      pow43_m[x] = static_cast<int32_t>(m);
      pow43_e[x] = static_cast<int8_t>(e);
    }
    for (int p = 0; p < 7; p++) {
      if (p == 6) {
        is_ratio[p][0] = 1 << 23;
        is_ratio[p][1] = 0;
        continue;
      }
      const double t = std::tan(p * M_PI / 12);
      is_ratio[p][0] = static_cast<int32_t>(std::floor(t / (1 + t) * (1 << 23) + 0.5));
      is_ratio[p][1] = static_cast<int32_t>(std::floor(1 / (1 + t) * (1 << 23) + 0.5));
    }
    for (int scale = 0; scale < 2; scale++) {
      const double io = scale ? std::sqrt(0.5) : std::pow(2.0, -0.25);
      for (int p = 0; p < 16; p++) {
        double l = 1, r = 1;
        if (p & 1) l = std::pow(io, (p + 1) / 2);
        else if (p) r = std::pow(io, p / 2);
        lsf_ratio[scale][p][0] = static_cast<int32_t>(std::floor(l * (1 << 23) + 0.5));
        lsf_ratio[scale][p][1] = static_cast<int32_t>(std::floor(r * (1 << 23) + 0.5));
      }
    }
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; i++) {
      const double q = std::sqrt(1 + c[i] * c[i]);
      cs[i] = static_cast<int32_t>(std::floor(1 / q * (1 << 23) + 0.5));
      ca[i] = static_cast<int32_t>(std::floor(-c[i] / q * (1 << 23) + 0.5));  // magnitude
    }
    auto q23r = [](double v) { return static_cast<int32_t>(std::floor(v * (1 << 23) + 0.5)); };
    for (int n = 0; n < 18; n++) imdct.pre18[n] = q23r(0.5 / std::cos((n + 0.5) * M_PI / 36));
    for (int n = 0; n < 9; n++) imdct.odd18[n] = q23r(0.5 / std::cos((2 * n + 1) * M_PI / 36));
    for (int k = 0; k < 9; k++)
      for (int n = 0; n < 9; n++) imdct.cos9[k][n] = q23r(std::cos((2 * n + 1) * k * M_PI / 18));
    bound36 = bound_of_imdct36(imdct);
    for (int j = 0; j < 6; j++)
      for (int k = 0; k < 6; k++)
        cos6[j][k] =
            static_cast<int32_t>(std::floor(std::cos(M_PI / 24 * (2 * j + 1) * (2 * k + 1)) * (1 << 23) + 0.5));
    auto q23 = [](double v) { return static_cast<int32_t>(std::floor(v * (1 << 23) + 0.5)); };
    for (int i = 0; i < 36; i++) {
      window[0][i] = q23(std::sin(M_PI / 36 * (i + 0.5)));
      window[1][i] = q23(i < 18   ? std::sin(M_PI / 36 * (i + 0.5))
                         : i < 24 ? 1.0
                         : i < 30 ? std::sin(M_PI / 12 * (i - 18 + 0.5))
                                  : 0.0);
      window[3][i] = q23(i < 6    ? 0.0
                         : i < 12 ? std::sin(M_PI / 12 * (i - 6 + 0.5))
                         : i < 18 ? 1.0
                                  : std::sin(M_PI / 36 * (i + 0.5)));
      window[2][i] = i < 12 ? q23(std::sin(M_PI / 12 * (i + 0.5))) : 0;
    }
  }
};
const Layer3Tables& tables() {
  static const Layer3Tables t;
  return t;
}

struct Scalefactors {
  uint8_t l[23];     // long bands (22 and beyond read as 0)
  uint8_t s[13][3];  // short bands by window
};

struct FrameState {
  GranuleInfo gi[2][2];
  Scalefactors sf[2][2];
  int main_data_begin;
  int scfsi[2];
  int nch, ngr, lsf, sfi;
  bool ms, is;  // joint stereo with mid/side, intensity
};

void read_side_info(mp3dec_info* s, FrameState& f) {
  BitReader& br = s->br;
  f.main_data_begin = static_cast<int>(br.read(f.lsf ? 8 : 9));
  br.read(f.lsf ? (f.nch == 1 ? 1 : 2) : (f.nch == 1 ? 5 : 3));
  if (!f.lsf)
    for (int ch = 0; ch < f.nch; ch++) f.scfsi[ch] = static_cast<int>(br.read(4));
  for (int gr = 0; gr < f.ngr; gr++)
    for (int ch = 0; ch < f.nch; ch++) {
      GranuleInfo& g = f.gi[gr][ch];
      std::memset(&g, 0, sizeof g);
      g.part2_3_length = static_cast<int>(br.read(12));
      g.big_values = static_cast<int>(br.read(9));
      if (g.big_values > 288) {
        g.big_values = 288;
        s->frame_damaged = 1;
      }
      g.global_gain = static_cast<int>(br.read(8));
      if (f.ms && !f.is) g.global_gain -= 2;  // the 1/sqrt(2) of mid/side
      g.scalefac_compress = static_cast<int>(br.read(f.lsf ? 9 : 4));
      g.window_switching = static_cast<int>(br.read(1));
      const int16_t* lb = kLongBounds[f.sfi];
      if (g.window_switching) {
        g.block_type = static_cast<int>(br.read(2));
        g.mixed_block = static_cast<int>(br.read(1));
        g.table_select[0] = static_cast<int>(br.read(5));
        g.table_select[1] = static_cast<int>(br.read(5));
        for (int w = 0; w < 3; w++) g.subblock_gain[w] = static_cast<int>(br.read(3));
        if (g.block_type == 0) s->frame_damaged = 1;  // forbidden; decoded all the same
        if (g.block_type == 2 && !g.mixed_block) g.region1_start = 3 * kShortBounds[f.sfi][3];
        else g.region1_start = lb[8];
        g.region2_start = 576;
      } else {
        for (int i = 0; i < 3; i++) g.table_select[i] = static_cast<int>(br.read(5));
        const int r0 = static_cast<int>(br.read(4)), r1 = static_cast<int>(br.read(3));
        g.region1_start = lb[r0 + 1];
        int r2 = r0 + r1 + 2;
        if (r2 > 22) r2 = 22;
        g.region2_start = lb[r2];
      }
      const int bv = g.big_values * 2;
      if (g.region1_start > bv) g.region1_start = bv;
      if (g.region2_start > bv) g.region2_start = bv;
      if (!f.lsf) g.preflag = static_cast<int>(br.read(1));
      g.scalefac_scale = static_cast<int>(br.read(1));
      g.count1table_select = static_cast<int>(br.read(1));
      const bool is_short = g.window_switching && g.block_type == 2;
      if (!is_short) {
        g.long_bands = 22;
        g.short_start = 13;
      } else if (!g.mixed_block) {
        g.long_bands = 0;
        g.short_start = 0;
      } else if (!f.lsf) {
        g.long_bands = 8;
        g.short_start = 3;
      } else if (f.sfi == 8) {
        g.long_bands = 4;
        g.short_start = 2;
      } else {
        g.long_bands = 6;
        g.short_start = 3;
      }
    }
}

void read_scalefactors_mpeg1(BitReader& br, FrameState& f, int gr, int ch) {
  const GranuleInfo& g = f.gi[gr][ch];
  Scalefactors& sf = f.sf[gr][ch];
  const int slen1 = kSlen[0][g.scalefac_compress], slen2 = kSlen[1][g.scalefac_compress];
  if (g.window_switching && g.block_type == 2) {
    std::memset(&sf, 0, sizeof sf);
    int band = 0;
    if (g.mixed_block) {
      for (; band < 8; band++) sf.l[band] = static_cast<uint8_t>(br.read(slen1));
      band = 3;
    }
    for (; band < 12; band++)
      for (int w = 0; w < 3; w++) sf.s[band][w] = static_cast<uint8_t>(br.read(band < 6 ? slen1 : slen2));
    return;
  }
  static const int kGroups[5] = {0, 6, 11, 16, 21};
  for (int k = 0; k < 4; k++) {
    const bool reuse = gr == 1 && (f.scfsi[ch] >> (3 - k) & 1);
    for (int band = kGroups[k]; band < kGroups[k + 1]; band++)
      sf.l[band] = reuse ? f.sf[0][ch].l[band] : static_cast<uint8_t>(br.read(k < 2 ? slen1 : slen2));
  }
  sf.l[21] = sf.l[22] = 0;
}

void read_scalefactors_lsf(BitReader& br, FrameState& f, int ch) {
  GranuleInfo& g = f.gi[0][ch];
  Scalefactors& sf = f.sf[0][ch];
  std::memset(&sf, 0, sizeof sf);
  int sfc = g.scalefac_compress;
  int* slen = g.slen;
  int row;
  if (f.is && ch == 1) {
    g.intensity_scale = sfc & 1;
    int isc = sfc >> 1;
    if (isc < 180) {
      slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = isc % 6, slen[3] = 0, row = 3;
    } else if (isc < 244) {
      isc -= 180;
      slen[0] = (isc % 64) >> 4, slen[1] = (isc % 16) >> 2, slen[2] = isc % 4, slen[3] = 0, row = 4;
    } else {
      isc -= 244;
      slen[0] = isc / 3, slen[1] = isc % 3, slen[2] = slen[3] = 0, row = 5;
    }
  } else if (sfc < 400) {
    slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc % 16) >> 2, slen[3] = sfc % 4, row = 0;
  } else if (sfc < 500) {
    sfc -= 400;
    slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc % 4, slen[3] = 0, row = 1;
  } else {
    sfc -= 500;
    slen[0] = sfc / 3, slen[1] = sfc % 3, slen[2] = slen[3] = 0, row = 2;
    g.preflag = 1;
  }
  g.lsf_table = row;
  const int kind = !(g.window_switching && g.block_type == 2) ? 0 : g.mixed_block ? 2 : 1;
  uint8_t flat[40] = {};
  int n = 0;
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < kNrOfSfb[row][kind][k] && n < 40; i++) flat[n++] = static_cast<uint8_t>(br.read(slen[k]));
  if (kind == 0) {
    for (int b = 0; b < 21; b++) sf.l[b] = flat[b];
  } else if (kind == 1) {
    for (int b = 0; b < 12; b++)
      for (int w = 0; w < 3; w++) sf.s[b][w] = flat[3 * b + w];
  } else {
    for (int b = 0; b < 6; b++) sf.l[b] = flat[b];
    for (int b = 3; b < 12; b++)
      for (int w = 0; w < 3; w++) sf.s[b][w] = flat[6 + 3 * (b - 3) + w];
  }
}

// A one's value in count1 at exponent E: 2^(E/4) in Q23, saturated.
inline int32_t count1_value(int exponent) {
  const int shift = 24 - (exponent >> 2);
  if (shift >= 64) return 0;
  if (shift <= 7) return INT32_MAX;  // 2^(E/4) at or beyond 2^8
  const int64_t v = (static_cast<int64_t>(kPow2Quarter[exponent & 3]) * 0xFFFFFA) >> shift;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Quarter-step exponents of every line (unreordered order), and the value
// of a count1 one at each (taken a band at a time rather than per line).
void compute_exponents(mp3dec_info* s, const FrameState& f, const GranuleInfo& g, const Scalefactors& sf) {
  int16_t* e = s->exponent;
  int32_t* unit = s->unit;
  const int shift = 1 + g.scalefac_scale;
  const int16_t* lb = kLongBounds[f.sfi];
  const int16_t* sb = kShortBounds[f.sfi];
  int line = 0;
  for (int b = 0; b < g.long_bands; b++) {
    const int v = g.global_gain - 210 - ((sf.l[b] + g.preflag * kPretab[b]) << shift);
    const int32_t one = count1_value(v);
    const int end = lb[b + 1];  // read once: the stores to e could alias the table
    for (; line < end; line++) {
      e[line] = static_cast<int16_t>(v);
      unit[line] = one;
    }
  }
  if (g.long_bands == 22) return;
  for (int b = g.short_start; b < 13; b++) {
    const int width = sb[b + 1] - sb[b];
    for (int w = 0; w < 3; w++) {
      const int v = g.global_gain - 210 - 8 * g.subblock_gain[w] - (sf.s[b][w] << shift);
      const int32_t one = count1_value(v);
      for (int k = 0; k < width && line < 576; k++, line++) {
        e[line] = static_cast<int16_t>(v);
        unit[line] = one;
      }
    }
  }
  for (; line < 576 && line > 0; line++) {
    e[line] = e[line - 1];
    unit[line] = unit[line - 1];
  }
}

// |x|^(4/3) * 2^(E/4) in Q23, saturated at 2^8.
inline int32_t requantise(const Layer3Tables& t, int x, int exponent) {
  const int shift = 23 - (exponent >> 2) - t.pow43_e[x];
  const int64_t p = static_cast<int64_t>(t.pow43_m[x]) * kPow2Quarter[exponent & 3];
  if (shift >= 64) return 0;
  if (shift <= 0) return INT32_MAX;
  const int64_t v = p >> shift;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// The 64 bits from the reader's position, most significant first, as its
// reads would give them (zeros from its end on); at least the first 57 are
// the stream's. A pair of big values takes at most 47 bits (a code word of
// up to 19, two linbits fields of up to 13 and two signs), a count1
// quadruple at most 10: one load for all the reads of a symbol.
inline uint64_t peek64(const BitReader& br) {
  const uint64_t byte = static_cast<uint64_t>(br.pos) >> 3;
  if (byte + 8 <= static_cast<uint64_t>(br.end) >> 3) {
    uint64_t w;
    std::memcpy(&w, br.data + byte, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w << (br.pos & 7);
  }
  BitReader next = br;
  next.pos += 32;
  return static_cast<uint64_t>(br.peek(32)) << 32 | next.peek(32);
}

// The stream's bits from pos on, most significant first, in one word: at
// least `valid` of them are the stream's as peek64 gives them. Symbols are
// decoded from the word and shifted out, and it is loaded again only when
// it may hold fewer bits than the next symbol takes.
struct BitWindow {
  const BitReader& br;
  int64_t pos;
  uint64_t w;
  int valid;
  explicit BitWindow(const BitReader& r) : br(r), pos(r.pos) { load(); }
  void load() {
    BitReader at = br;
    at.pos = pos;
    w = peek64(at);
    valid = 57;
  }
  // Makes sure of n bits (n <= 57).
  void need(int n) {
    if (valid < n) load();
  }
  void skip(int n) {  // n < 64
    pos += n;
    w <<= n;
    valid -= n;
  }
};

// The next code word of t at the top of w: its symbol, and its length in
// *used (huff_decode's symbol and bits).
inline int huff_symbol(uint64_t w, const HuffLookup& t, int* used) {
  const HuffEntry* e = &t.entries[w >> (64 - t.width)];
  if (e->length >= 0) {
    *used = e->length;
    return e->value;
  }
  const HuffEntry* e2 = &t.entries[e->value + ((w << t.width) >> (64 + e->length))];
  *used = t.width + e2->length;
  return e2->value;
}

// A count1 quadruple from the 10 bits at the top of a word (the longest
// code word, 6 bits, and four signs): its values' signs (0 for a zero) and
// the bits it takes.
struct Count1Quad {
  int8_t sign[4];
  int32_t bits;
};
using Count1Quads = Count1Quad[2][1024];

// Both count1 tables' quadruples, from their code tables' lookups.
const Count1Quads& count1_quads() {
  static const struct Built {
    Count1Quads q;
    Built() {
      for (int table = 0; table < 2; table++)
        for (int p = 0; p < 1024; p++) {
          const uint64_t w = static_cast<uint64_t>(p) << 54;
          int used;
          const int sym = huff_symbol(w, huffman_lookups()[18 + table], &used);
          Count1Quad& quad = q[table][p];
          for (int k = 0; k < 4; k++) {
            const int one = sym >> (3 - k) & 1;
            quad.sign[k] = static_cast<int8_t>(one ? ((w << used) >> 63 ? -1 : 1) : 0);
            used += one;
          }
          quad.bits = used;
        }
    }
  } built;
  return built.q;
}

// The big values' pairs of lines [line, to) from one code table: each pair
// its code word, then per value its linbits (a 15 of a table that has
// them) and its sign (a non-zero value); pairs from the bit `end` on are
// zeros. Answers the line reached: `to`, or at a bit pattern that is no code
// word, -1 - its line (the position then just past it).
template <bool kLinbits>
int decode_pairs(BitWindow& b, const HuffLookup& t, int linbits, const int16_t* e, int32_t* xr, int line, int to,
                 int64_t end) {
  const Layer3Tables& tab = tables();
  // The longest code word takes 19 bits.
  const int most = kLinbits ? 19 + 2 * (linbits + 1) : 21;
  for (; line < to; line += 2) {
    if (b.pos >= end) {
      xr[line] = xr[line + 1] = 0;
      continue;
    }
    b.need(most);
    const uint64_t w = b.w;
    int used;
    const int sym = huff_symbol(w, t, &used);
    if (sym < 0) {
      b.skip(used);
      return -1 - line;
    }
    // Zero and non-zero values come unpredictably: each value is formed
    // without a branch on it, and masked.
    const int xy[2] = {sym >> 4, sym & 15};
    for (int k = 0; k < 2; k++) {
      int v = xy[k];
      if (kLinbits && v == 15) {
        v += static_cast<int>((w << used) >> (64 - linbits));
        used += linbits;
      }
      const int nonzero = v != 0;
      const int32_t negative = -static_cast<int32_t>(((w << used) >> 63) & nonzero);
      const int32_t r = requantise(tab, v, e[line + k]) & -nonzero;
      xr[line + k] = (r ^ negative) - negative;
      used += nonzero;
    }
    b.skip(used);
  }
  return line;
}

}  // namespace

int decode_huffman_bits(mp3dec_info* s, const GranuleInfo& g, int32_t* xr, int64_t end) {
  BitReader& br = s->br;
  const HuffLookup* lookups = huffman_lookups();
  const int16_t* e = s->exponent;
  int line = 0;
  const int bv = g.big_values * 2;
  const int bounds[3] = {g.region1_start, g.region2_start, bv};
  BitWindow b(br);
  for (int region = 0; region < 3; region++) {
    const TableSelect ts = kTableSelect[g.table_select[region]];
    const int to = bounds[region];
    if (line >= to) continue;
    if (ts.table == 0) {
      for (; line < to; line++) xr[line] = 0;
      continue;
    }
    line = ts.linbits ? decode_pairs<true>(b, lookups[ts.table], ts.linbits, e, xr, line, to, end)
                      : decode_pairs<false>(b, lookups[ts.table], 0, e, xr, line, to, end);
    if (line < 0) {
      br.pos = b.pos;
      for (int k = -1 - line; k < 576; k++) xr[k] = 0;
      return -1;
    }
  }
  // Count1 quadruples: a quadruple's code word and signs at once.
  const int32_t* unit = s->unit;
  const Count1Quad* quads = count1_quads()[g.count1table_select];
  while (line <= 572 && b.pos < end) {
    b.need(10);
    const Count1Quad q = quads[b.w >> 54];
    // A quadruple that ends past the part is dropped, the position kept.
    if (b.pos + q.bits > end) break;
    b.skip(q.bits);
    for (int k = 0; k < 4; k++) xr[line + k] = unit[line + k] * q.sign[k];
    line += 4;
  }
  br.pos = b.pos;
  for (; line < 576; line++) xr[line] = 0;
  return 1;
}

namespace {

inline int32_t mulshift32(int32_t a, int32_t k) {  // ((a * (k << 6)) >> 32) << 3
  return sat32((((static_cast<int64_t>(a) * (static_cast<int64_t>(k) << 6)) >> 32)) << 3);
}

// Highest non-zero line of the right channel within [from, to), or -1.
int last_nonzero(const int32_t* x, int from, int to) {
  for (int i = to - 1; i >= from; i--)
    if (x[i]) return i;
  return -1;
}

void stereo_process(mp3dec_info* s, const FrameState& f, int gr) {
  int32_t* l = s->xr[0];
  int32_t* r = s->xr[1];
  if (!f.is) {
    if (!f.ms) return;
    for (int i = 0; i < 576; i++) {
      const int32_t m = l[i], d = r[i];
      l[i] = sat32(static_cast<int64_t>(m) + d);
      r[i] = sat32(static_cast<int64_t>(m) - d);
    }
    return;
  }
  const GranuleInfo& gR = f.gi[gr][1];
  const Scalefactors& sfR = f.sf[gr][1];
  const Layer3Tables& t = tables();
  const int16_t* lb = kLongBounds[f.sfi];
  const int16_t* sb = kShortBounds[f.sfi];
  auto apply = [&](int from, int to, int pos, bool intensity) {
    if (intensity) {
      const int32_t* k = f.lsf ? t.lsf_ratio[gR.intensity_scale][pos & 15] : t.is_ratio[pos];
      for (int i = from; i < to; i++) {
        const int32_t v = l[i];
        l[i] = mulshift32(v, k[0]);
        r[i] = mulshift32(v, k[1]);
      }
    } else if (f.ms) {
      for (int i = from; i < to; i++) {
        const int64_t m = l[i], d = r[i];
        l[i] = sat32(((m + d) * kInvSqrt2 >> 32) << 3);
        r[i] = sat32(((m - d) * kInvSqrt2 >> 32) << 3);
      }
    }
  };
  auto legal = [&](int pos) { return f.lsf ? true : pos < 7; };
  bool right_found = false;
  if (gR.long_bands < 22) {
    // Short windows, each on its own.
    for (int w = 0; w < 3; w++) {
      int top = -1;  // highest band of this window with a non-zero right value
      for (int b = 12; b >= gR.short_start; b--) {
        const int width = sb[b + 1] - sb[b];
        const int base = (gR.long_bands ? lb[gR.long_bands] : 0) + 3 * (sb[b] - sb[gR.short_start]) + w * width;
        if (last_nonzero(r, base, base + width) >= 0) {
          top = b;
          break;
        }
      }
      if (top >= 0) right_found = true;
      for (int b = gR.short_start; b < 13; b++) {
        const int width = sb[b + 1] - sb[b];
        const int base = (gR.long_bands ? lb[gR.long_bands] : 0) + 3 * (sb[b] - sb[gR.short_start]) + w * width;
        const int pos = sfR.s[b < 12 ? b : 11][w];
        apply(base, base + width, pos, b > top && legal(pos));
      }
    }
  }
  if (gR.long_bands > 0) {
    const int nb = gR.long_bands;
    int top = -1;
    if (!right_found) {
      for (int b = nb - 1; b >= 0; b--)
        if (last_nonzero(r, lb[b], lb[b + 1]) >= 0) {
          top = b;
          break;
        }
    } else {
      top = nb;  // no intensity in the long part
    }
    for (int b = 0; b < nb; b++) {
      const int pos = sfR.l[b < 21 ? b : 20];
      apply(lb[b], lb[b + 1], pos, b > top && legal(pos));
    }
  }
}

void reorder(const FrameState& f, const GranuleInfo& g, int32_t* xr) {
  if (g.long_bands == 22) return;
  const int16_t* sb = kShortBounds[f.sfi];
  const int start = g.long_bands ? kLongBounds[f.sfi][g.long_bands] : 0;
  int32_t tmp[576];
  int src = start;
  for (int b = g.short_start; b < 13; b++) {
    const int width = sb[b + 1] - sb[b];
    const int base = start + 3 * (sb[b] - sb[g.short_start]);
    for (int w = 0; w < 3; w++)
      for (int k = 0; k < width; k++) tmp[base + 3 * k + w] = xr[src++];
  }
  std::memcpy(xr + start, tmp + start, (576 - start) * sizeof(int32_t));
}

void alias_reduce(const GranuleInfo& g, int32_t* xr) {
  if (g.long_bands == 0) return;
  if (g.long_bands < 22) {
    alias_subband(xr, 1);
    return;
  }
  static const bool vector = alias_avx2_usable();
  if (!vector) {
    for (int sb = 1; sb < 32; sb++) alias_subband(xr, sb);
    return;
  }
  const Layer3Tables& t = tables();
  for (uint32_t declined = alias_avx2(xr, t.cs, t.ca); declined; declined &= declined - 1)
    alias_subband(xr, __builtin_ctz(declined));
}

// Eight subbands sb0 to sb0 + 7 of one window type through imdct36, the
// window and the overlap, one subband per lane: the values of the one-subband
// path in hybrid_synthesis. Subbands without non-zero lines come out as that
// path's overlap-only ones (a zero input gives zero outputs).
void long_blocks_lanes(const int32_t* xr, int sb0, const int32_t* window, int32_t (*overlap)[18], int32_t (*out)[32]) {
  Lanes in[18];
  for (int n = 0; n < 18; n++)
    for (int j = 0; j < 8; j++) in[n][j] = xr[18 * (sb0 + j) + n];
  Lanes y[36];
  imdct36<Mul64>(in, y, tables().imdct);
  for (int i = 0; i < 36; i++) y[i] = (y[i] * static_cast<int64_t>(window[i])) >> 23;
  for (int j = 0; j < 8; j++) {
    const int sb = sb0 + j;
    int32_t* ov = overlap[sb];
    for (int k = 0; k < 18; k++) {
      const int64_t v = y[k][j] + ov[k];
      out[k][sb] = sat32((sb & k & 1) ? -v : v);
      ov[k] = sat32(y[18 + k][j]);
    }
  }
}

MP3_LANES_V4 void long_blocks_v4(const int32_t* xr, int sb0, const int32_t* window, int32_t (*overlap)[18],
                                 int32_t (*out)[32]) {
  long_blocks_lanes(xr, sb0, window, overlap, out);
}
MP3_LANES_AVX2 void long_blocks_lanes_avx2(const int32_t* xr, int sb0, const int32_t* window, int32_t (*overlap)[18],
                                           int32_t (*out)[32]) {
  long_blocks_lanes(xr, sb0, window, overlap, out);
}

// 12 outputs of the 6-input IMDCT; input x[0], x[stride], ...
void imdct12(const int32_t* x, int stride, int64_t* y) {
  const Layer3Tables& t = tables();
  int64_t z[6];
  for (int j = 0; j < 6; j++) {
    int64_t sum = 0;
    for (int k = 0; k < 6; k++) sum += static_cast<int64_t>(x[k * stride]) * t.cos6[j][k];
    z[j] = sum >> 23;
  }
  for (int i = 0; i < 3; i++) y[i] = z[3 + i];
  for (int i = 3; i < 9; i++) y[i] = -z[8 - i];
  for (int i = 9; i < 12; i++) y[i] = -z[i - 9];
}

void hybrid_synthesis(mp3dec_info* s, const GranuleInfo& g, int ch, int gr) {
  const Layer3Tables& t = tables();
  const int32_t* xr = s->xr[ch];
  int last = 575;
  while (last >= 0 && !xr[last]) last--;
  int bands = last < 0 ? 0 : last / 18 + 1;
  if (bands < 2) bands = 2;
  int32_t(*out)[32] = s->sb[ch] + gr * 18;
  auto type_of = [&](int sb) { return (g.mixed_block && sb < 2) ? 0 : g.window_switching ? g.block_type : 0; };
  for (int sb = 0; sb < 32; sb++) {
    int32_t* ov = s->overlap[ch][sb];
    int64_t buf[36];
    if (sb >= bands) {
      for (int k = 0; k < 18; k++) {
        out[k][sb] = sat32((sb & k & 1) ? -static_cast<int64_t>(ov[k]) : ov[k]);
        ov[k] = 0;
      }
      continue;
    }
    const int type = type_of(sb);
    // Eight long-block subbands of one type at once.
    if (sb % 8 == 0 && type != 2 && type_of(sb + 7) == type) {
      static const bool vector = long_blocks_avx2_usable();
      static const auto lanes = lanes_form(long_blocks_v4, long_blocks_lanes_avx2, long_blocks_lanes);
      if (!vector || !long_blocks_avx2(xr, sb, t.window[type], s->overlap[ch], out, t.imdct, t.bound36))
        lanes(xr, sb, t.window[type], s->overlap[ch], out);
      sb += 7;
      continue;
    }
    if (type != 2) {
      int64_t in[18], y[36];
      for (int n = 0; n < 18; n++) in[n] = xr[18 * sb + n];
      imdct36<Mul64>(in, y, t.imdct);
      for (int i = 0; i < 36; i++) buf[i] = (y[i] * t.window[type][i]) >> 23;
    } else {
      for (int i = 0; i < 36; i++) buf[i] = 0;
      for (int w = 0; w < 3; w++) {
        int64_t y[12];
        imdct12(xr + 18 * sb + w, 3, y);
        for (int i = 0; i < 12; i++) buf[6 + 6 * w + i] += (y[i] * t.window[2][i]) >> 23;
      }
    }
    for (int k = 0; k < 18; k++) {
      const int64_t v = buf[k] + ov[k];
      out[k][sb] = sat32((sb & k & 1) ? -v : v);
      ov[k] = sat32(buf[18 + k]);
    }
  }
}

}  // namespace

void alias_subband(int32_t* xr, int sb) {
  const Layer3Tables& t = tables();
  int32_t* lo = xr + 18 * sb - 1;
  int32_t* hi = xr + 18 * sb;
  for (int i = 0; i < 8; i++) {
    const int64_t a = lo[-i], b = hi[i];
    lo[-i] = sat32((a * t.cs[i] + b * t.ca[i]) >> 23);  // ca holds |ca|: the standard's ca are negative
    hi[i] = sat32((b * t.cs[i] - a * t.ca[i]) >> 23);
  }
}

void alias_coefficients(const int32_t** cs, const int32_t** ca) {
  *cs = tables().cs;
  *ca = tables().ca;
}

const Imdct36Tables& imdct36_tables() { return tables().imdct; }
int32_t imdct36_bound() { return tables().bound36; }

void layer3_reset(mp3dec_info* s) {
  (void)tables();
  (void)huffman_lookups();
  (void)count1_quads();
  s->reservoir_len = 0;
}

int decode_layer3(mp3dec_info* s) {
  s->frame_damaged = 0;
  FrameState f;
  f.nch = s->channels;
  f.lsf = s->lsf;
  f.ngr = s->lsf ? 1 : 2;
  f.sfi = s->sf_index;
  f.ms = s->mode == 1 && (s->mode_ext & 2);
  f.is = s->mode == 1 && (s->mode_ext & 1);
  if (f.nch != 2) f.ms = f.is = false;
  read_side_info(s, f);
  // Main data: the reservoir's bytes, then this frame's.
  const int side_end = static_cast<int>((s->br.pos + 7) >> 3);
  int frame_main = s->have - 4 - side_end;
  if (frame_main < 0) {
    frame_main = 0;
    s->frame_damaged = 1;
  }
  std::memcpy(s->main_data, s->reservoir, kReservoirMax);
  std::memcpy(s->main_data + kReservoirMax, s->frame + 4 + side_end, frame_main);
  const int total = kReservoirMax + frame_main;
  BitReader& br = s->br;
  br.data = s->main_data;
  br.pos = static_cast<int64_t>(kReservoirMax - f.main_data_begin) * 8;
  br.end = static_cast<int64_t>(total) * 8;
  for (int gr = 0; gr < f.ngr; gr++) {
    for (int ch = 0; ch < f.nch; ch++) {
      GranuleInfo& g = f.gi[gr][ch];
      const int64_t start = br.pos;
      if (f.lsf) read_scalefactors_lsf(br, f, ch);
      else read_scalefactors_mpeg1(br, f, gr, ch);
      compute_exponents(s, f, g, f.sf[gr][ch]);
      int64_t end = start + g.part2_3_length;
      if (end > br.end) {
        end = br.end;
        s->frame_damaged = 1;
      }
      if (decode_huffman_bits(s, g, s->xr[ch], end) < 0) {
        print("decode_layer3 BQ ERROR reported by decode_huffman_bits\n");
        s->frame_damaged = 1;
      }
      br.pos = start + g.part2_3_length;
    }
    if (f.nch == 2) stereo_process(s, f, gr);
    for (int ch = 0; ch < f.nch; ch++) {
      const GranuleInfo& g = f.gi[gr][ch];
      reorder(f, g, s->xr[ch]);
      alias_reduce(g, s->xr[ch]);
      hybrid_synthesis(s, g, ch, gr);
    }
  }
  // Keep the newest main data for the next frames.
  std::memcpy(s->reservoir, s->main_data + total - kReservoirMax, kReservoirMax);
  s->reservoir_len = s->reservoir_len + frame_main > kReservoirMax ? kReservoirMax : s->reservoir_len + frame_main;
  return f.ngr * 18;
}

}  // namespace mp3

namespace mp3 {

int32_t layer3_pow2_quarter(int k) { return kPow2Quarter[k & 3]; }

void set_exponents(mp3dec_info* s, int exponent) {
  for (int i = 0; i < 576; i++) {
    s->exponent[i] = static_cast<int16_t>(exponent);
    s->unit[i] = count1_value(exponent);
  }
}
int32_t layer3_inv_sqrt2() { return kInvSqrt2; }

}  // namespace mp3
