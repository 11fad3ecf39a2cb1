// The polyphase synthesis filterbank: a fast 32-point DCT gives the 64
// values of the V vector (by symmetry), kept per channel in a mirrored ring
// of 1024; each output sample is 16 products with the window D x 65536.
// The vector helpers are inlined: no vector crosses a call, whatever the ABI
// says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>
#include <cstring>

#include "acodec/mp3/dct32.h"
#include "acodec/mp3/internal.h"
#include "acodec/mp3/synth.h"

namespace mp3 {

// D[0..256] of the standard's synthesis window, times 65536 (exact). The
// rest follows: D[512 - i] = D[i] where i is a multiple of 64, else -D[i].
const int32_t kWindowHalf[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,     -4,
    -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,    -16,    -17,
    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,
    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,
    -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,
    228,    227,    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,   -459,   -519,
    -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,
    -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,
    -2080,  -2063,  2037,   2000,   1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,
    794,    605,    402,    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,
    -3004,  -3351,  -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,   4561,
    3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,  -9975,  -11455,
    -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838,
    -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,
};

int32_t synth_window_d(int i) {
  if (i <= 256) return kWindowHalf[i];
  const int j = 512 - i;
  return (j % 64 == 0) ? kWindowHalf[j] : -kWindowHalf[j];
}

namespace {

// A product of the DCT fits in 64 bits: from 32-bit inputs no operand of a
// multiply reaches 2^37 and no coefficient 2^27 (the largest product is
// below 2^59.2), so the 64-bit product is the exact one.

// 1 / (2 cos((2n + 1) pi / (2N))) in Q23 for N = 32, 16, 8, 4, 2, stored
// one after another (16 + 8 + 4 + 2 + 1 values).
struct DctTables {
  int32_t c[31];
  int32_t bound;  // dct32_bound
  DctTables() {
    int k = 0;
    for (int n = 32; n >= 2; n /= 2)
      for (int i = 0; i < n / 2; i++)
        c[k++] = static_cast<int32_t>(std::floor(0.5 / std::cos((2 * i + 1) * M_PI / (2 * n)) * (1 << 23) + 0.5));
    bound = magnitude_bound([&](Magnitude b) {
      Magnitude x[32];
      for (Magnitude& v : x) v = b;
      dct<32, MulMagnitude>(x, c);
    });
  }
};
const DctTables kDct;

// The V vectors of `count` (1 to 8) consecutive steps, one step per lane:
// dct32's sums and products, then V[i] = X[i + 16] with X[32] = 0,
// X[64 - m] = -X[m], X[64 + m] = -X[m], saturated to 32 bits.
void v_vectors(const int32_t (*samples)[32], int count, int32_t (*v)[64]) {
  Lanes x[32];
  for (int i = 0; i < 32; i++)
    for (int j = 0; j < 8; j++) x[i][j] = j < count ? samples[j][i] : 0;
  dct<32, Mul64>(x, kDct.c);
  Lanes y[64];
  for (int i = 0; i < 16; i++) y[i] = x[i + 16];
  y[16] = x[0] - x[0];
  for (int i = 17; i < 48; i++) y[i] = -x[48 - i];
  for (int i = 48; i < 64; i++) y[i] = -x[i - 48];
  const Lanes lo = y[16] + INT32_MIN, hi = y[16] + INT32_MAX;
  for (int i = 0; i < 64; i++) {
    y[i] = y[i] < lo ? lo : y[i];
    y[i] = y[i] > hi ? hi : y[i];
  }
  for (int j = 0; j < count; j++)
    for (int i = 0; i < 64; i++) v[j][i] = static_cast<int32_t>(y[i][j]);
}

MP3_LANES_V4 void v_vectors_v4(const int32_t (*samples)[32], int count, int32_t (*v)[64]) {
  v_vectors(samples, count, v);
}
MP3_LANES_AVX2 void v_vectors_lanes_avx2(const int32_t (*samples)[32], int count, int32_t (*v)[64]) {
  v_vectors(samples, count, v);
}

}  // namespace

const int32_t* dct32_coefficients() { return kDct.c; }
int32_t dct32_bound() { return kDct.bound; }

void dct32(int64_t* out, const int32_t* samples) {
  for (int i = 0; i < 32; i++) out[i] = samples[i];
  dct<32, Mul64>(out, kDct.c);
}

namespace {

// The 32 outputs of one step: out[j] = sum over i of V[128 i + j] D[64 i + j]
// + V[128 i + 96 + j] D[64 i + 32 + j], taken a row at a time so that the
// products of neighbouring outputs run side by side (processors with AVX2
// take synth_window_avx2). Every sum fits 64 bits: |V| <= 2^31 and the 16
// |D| of an output sum to less than 2^18.
void window(const int32_t* v, const int32_t* d, int16_t* out, int stride) {
  int64_t sum[32] = {};
  for (int i = 0; i < 8; i++) {
    const int32_t* v0 = v + 128 * i;
    const int32_t* v1 = v + 128 * i + 96;
    const int32_t* d0 = d + 64 * i;
    const int32_t* d1 = d + 64 * i + 32;
    for (int j = 0; j < 32; j++) sum[j] += static_cast<int64_t>(v0[j]) * d0[j] + static_cast<int64_t>(v1[j]) * d1[j];
  }
  for (int j = 0; j < 32; j++) {
    const int64_t y = sum[j] >> 24;
    out[j * stride] = static_cast<int16_t>(y > 32767 ? 32767 : y < -32768 ? -32768 : y);
  }
}

const struct Window {
  int32_t d[513];  // a zero after the window: the vector form reads one word past it
  Window() {
    for (int i = 0; i < 512; i++) d[i] = synth_window_d(i);
    d[512] = 0;
  }
} kD;

// The step's V vector into the channel's ring (and its mirror), then the
// window over the ring.
void synth_window(mp3dec_info* s, int ch, const int32_t* v, int16_t* out, int stride) {
  int32_t* ring = s->ring[ch];
  const int pos = (s->ring_pos[ch] - 64) & 1023;
  s->ring_pos[ch] = pos;
  std::memcpy(ring + pos, v, 64 * sizeof(int32_t));
  std::memcpy(ring + 1024 + pos, v, 64 * sizeof(int32_t));
  static const bool vector = synth_window_avx2_usable();
  if (vector) synth_window_avx2(ring + pos, out, stride);
  else window(ring + pos, kD.d, out, stride);
}

}  // namespace

const int32_t* synth_window_table() { return kD.d; }
void synth_window_plain(const int32_t* v, int16_t* out, int stride) { window(v, kD.d, out, stride); }

void synth_step(mp3dec_info* s, int ch, const int32_t* samples, int16_t* out, int stride) {
  synth_steps(s, ch, reinterpret_cast<const int32_t(*)[32]>(samples), 1, out, stride);
}

void synth_steps(mp3dec_info* s, int ch, const int32_t (*samples)[32], int count, int16_t* out, int stride) {
  for (int t = 0; t < count; t += 8) {
    const int n = count - t < 8 ? count - t : 8;
    int32_t v[8][64];
    static const bool vector = v_vectors_avx2_usable();
    static const auto lanes = lanes_form(v_vectors_v4, v_vectors_lanes_avx2, v_vectors);
    if (!vector || !v_vectors_avx2(samples + t, n, v)) lanes(samples + t, n, v);
    for (int j = 0; j < n; j++) synth_window(s, ch, v[j], out + (t + j) * 32 * stride, stride);
  }
}

}  // namespace mp3
