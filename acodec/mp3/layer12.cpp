// Layers I and II: allocations, scale factors and requantised subband
// samples (Q23) of one frame.
#include <cmath>

#include "acodec/mp3/internal.h"
#include "acodec/mp3/layer12.h"
#include "formats/mpegaudio.h"

namespace mp3 {

namespace {

// F[f] = 2^(-f/3) with 1.0 as 0xFFFFFF; M[a][f] and G[class][f] as below.
struct Requant {
  // Rows are numbered by sample width minus one. The constructor fills rows 1 to 16 and leaves row
  // 0 alone, so ungrouped keeps its row index at 1 or more.
  int32_t m[17][3];
  int32_t g[3][3];
  Requant() {
    int64_t f[3];
    for (int i = 0; i < 3; i++) f[i] = static_cast<int64_t>(std::floor(0xFFFFFF * std::pow(2.0, -i / 3.0)));
    // The factor 2^n / (2^n - 1), n = a + 1, makes the steps of an n-bit code fill the range
    // evenly. For a = 1, i = 0 it is (0xFFFFFF << 2) / 3 = 22369620. The shift reaches 17 bits,
    // hence the 64-bit f.
    for (int a = 1; a <= 16; a++)
      for (int i = 0; i < 3; i++) m[a][i] = static_cast<int32_t>((f[i] << (a + 1)) / ((int64_t{1} << (a + 1)) - 1));
    const double c[3] = {4.0 / 3.0, 8.0 / 5.0, 16.0 / 9.0};
    // The powers of two reduce c to 4/3, 4/5 and 4/9, that is 4 / levels: the size of one step at
    // scale factor index 0.
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 3; i++)
        g[k][i] =
            static_cast<int32_t>(std::floor(c[k] * std::pow(2.0, 2 - (k + 2)) * std::pow(2.0, -i / 3.0) * (1 << 23)));
  }
};
const Requant& requant() {
  static const Requant r;
  // Built on the first call and shared read-only afterwards; ungrouped comes here for each sample.
  return r;
}

// Quantisation classes: levels, bits per sample or per group, grouped.
struct QuantClass {
  // For a grouped class, bits is the width of one code holding three samples: 3 levels give 27
  // combinations, which fit 5 bits.
  int levels, bits, grouped;
};
const QuantClass kClasses[17] = {
    {3, 5, 1},     {5, 7, 1},     {7, 3, 0},      {9, 10, 1},     {15, 4, 0},     {31, 5, 0},
    {63, 6, 0},    {127, 7, 0},   {255, 8, 0},    {511, 9, 0},    {1023, 10, 0},  {2047, 11, 0},
    {4095, 12, 0}, {8191, 13, 0}, {16383, 14, 0}, {32767, 15, 0}, {65535, 16, 0},
};
// Row numbers into kClasses, named by level count. Both lists must keep the same order.
enum { C3, C5, C7, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383, C32767, C65535 };
constexpr int8_t X = -1;  // no class: allocation 0

// Allocation rows: width and the class of each allocation value.
struct AllocRow {
  int nbal;
  // Indexed by an allocation value of nbal bits, so the narrower rows fill just their first 2^nbal
  // entries and the rest are out of reach.
  int8_t cls[16];
};
const AllocRow kRowA = {
    4, {X, C3, C7, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383, C32767, C65535}};
const AllocRow kRowB = {4, {X, C3, C5, C7, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C65535}};
const AllocRow kRowC = {3, {X, C3, C5, C7, C9, C15, C31, C65535}};
const AllocRow kRowD = {2, {X, C3, C5, C65535}};
const AllocRow kRowE = {4,
                        {X, C3, C5, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383, C32767}};
const AllocRow kRowF = {3, {X, C3, C5, C9, C15, C31, C63, C127}};
const AllocRow kRowG = {4, {X, C3, C5, C7, C9, C15, C31, C63, C127, C255, C511, C1023, C2047, C4095, C8191, C16383}};
const AllocRow kRowH = {2, {X, C3, C5, C9}};

struct AllocTable {
  int sblimit;
  // Entries from sblimit on are null, so a subband must be checked against sblimit before its row
  // is used.
  const AllocRow* rows[32];
};
#define A3 &kRowA, &kRowA, &kRowA
#define B8 &kRowB, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB
#define C12 &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC
#define D4 &kRowD, &kRowD, &kRowD, &kRowD
const AllocTable kTable27 = {27, {A3, B8, C12, D4}};
const AllocTable kTable30 = {30, {A3, B8, C12, D4, &kRowD, &kRowD, &kRowD}};
const AllocTable kTable8 = {8, {&kRowE, &kRowE, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF}};
const AllocTable kTable12 = {
    12, {&kRowE, &kRowE, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF}};
#define H19                                                                                                       \
  &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, &kRowH, \
      &kRowH, &kRowH, &kRowH, &kRowH, &kRowH
const AllocTable kTableLsf = {
    30, {&kRowG, &kRowG, &kRowG, &kRowG, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, H19}};

// The first subband whose codes both channels share: 4, 8, 12 or 16 for mode_ext 0 to 3 in mode 1.
// Otherwise 32, which no subband reaches.
int bound_of(const mp3dec_info* s) { return s->mode == 1 ? (s->mode_ext + 1) * 4 : 32; }

// Q23 value of an ungrouped sample of g bits with scale factor index idx.
inline int32_t ungrouped(int32_t raw, int g, int idx) {
  // Centres the code: with g = 4, raw 7 becomes 0 and raw 14 becomes 7. At idx 0 the latter gives
  // 7 * 17895696 >> 3 = 15658734, about 1.867 in Q23.
  const int64_t d = raw - (1 << (g - 1)) + 1;
  // Three index steps halve the value, so idx / 3 joins the shift and idx % 3 picks the column.
  // The product needs 64 bits.
  return static_cast<int32_t>((d * requant().m[g - 1 < 1 ? 1 : g - 1][idx % 3]) >> (g - 1 + idx / 3));
}

}  // namespace

int layer2_table(int lsf, int rate, int b) {
  if (lsf) return 30;
  // The order of the tests matters: later lines rely on 48 kHz above 55 and any rate from 56 to 80
  // being gone. At 44.1 kHz, 64 per channel gives 27 and 96 gives 30.
  if ((rate == 48000 && b > 55) || (b >= 56 && b <= 80)) return 27;
  if (rate == 48000) return b <= 48 ? 8 : 12;
  if (b > 95) return 30;
  if (rate == 32000 || b > 48) return 12;
  return 8;
}

int32_t layer1_multiplier(int a, int f) { return requant().m[a][f]; }
int32_t layer2_grouped_multiplier(int cls, int f) { return requant().g[cls][f]; }

int decode_layer1(mp3dec_info* s) {
  BitReader& br = s->br;
  const int nch = s->channels, bound = bound_of(s);
  for (int sb = 0; sb < 32; sb++) {
    if (sb < bound) {
      for (int ch = 0; ch < nch; ch++) s->allocation[ch][sb] = static_cast<uint8_t>(br.read(4));
    } else {
      s->allocation[0][sb] = s->allocation[1][sb] = static_cast<uint8_t>(br.read(4));
    }
  }
  // Scale factors are present just for subbands with a non-zero allocation; reading one for any
  // other would shift everything after it.
  for (int sb = 0; sb < 32; sb++)
    for (int ch = 0; ch < nch; ch++)
      if (s->allocation[ch][sb]) s->scale_index[ch][sb][0] = static_cast<uint8_t>(br.read(6));
  for (int row = 0; row < 12; row++) {
    for (int sb = 0; sb < 32; sb++) {
      int32_t raw[2] = {0, 0};
      for (int ch = 0; ch < nch; ch++) {
        const int a = s->allocation[ch][sb];
        if (!a) continue;
        // From bound on the stream holds one code for both channels. Channel 1 reuses channel 0's,
        // already read because their allocations are equal, but is scaled by its own factor.
        raw[ch] = (sb >= bound && ch == 1) ? raw[0] : static_cast<int32_t>(br.read(a + 1));
      }
      for (int ch = 0; ch < nch; ch++) {
        const int a = s->allocation[ch][sb];
        s->sb[ch][row][sb] = a ? ungrouped(raw[ch], a + 1, s->scale_index[ch][sb][0]) : 0;
      }
    }
  }
  return 12;
}

int decode_layer2(mp3dec_info* s) {
  BitReader& br = s->br;
  const int nch = s->channels;
  const int kbit = formats::mpeg_audio_kbps(s->lsf, 2, s->bitrate_index);
  const int which = layer2_table(s->lsf, s->sample_rate, kbit / nch);
  // The LSF test comes first because layer2_table answers 30 for LSF as well, where the rows
  // differ from kTable30's.
  const AllocTable& t = s->lsf        ? kTableLsf
                        : which == 27 ? kTable27
                        : which == 30 ? kTable30
                        : which == 8  ? kTable8
                                      : kTable12;
  const int sblimit = t.sblimit;
  int bound = bound_of(s);
  if (bound > sblimit) bound = sblimit;
  for (int sb = 0; sb < sblimit; sb++) {
    const int nbal = t.rows[sb]->nbal;
    if (sb < bound) {
      for (int ch = 0; ch < nch; ch++) s->allocation[ch][sb] = static_cast<uint8_t>(br.read(nbal));
    } else {
      s->allocation[0][sb] = s->allocation[1][sb] = static_cast<uint8_t>(br.read(nbal));
    }
  }
  // The stream holds all allocations, then all selectors, then all scale factors, then samples, so
  // these loops can't be merged.
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < nch; ch++)
      if (s->allocation[ch][sb]) s->scfsi[ch][sb] = static_cast<uint8_t>(br.read(2));
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < nch; ch++) {
      if (!s->allocation[ch][sb]) continue;
      uint8_t* sf = s->scale_index[ch][sb];
      // The selector says which of the frame's three parts share a scale factor: none, the first
      // two, all, or the last two.
      switch (s->scfsi[ch][sb]) {
        case 0:
          sf[0] = static_cast<uint8_t>(br.read(6));
          sf[1] = static_cast<uint8_t>(br.read(6));
          sf[2] = static_cast<uint8_t>(br.read(6));
          break;
        case 1:
          sf[0] = sf[1] = static_cast<uint8_t>(br.read(6));
          sf[2] = static_cast<uint8_t>(br.read(6));
          break;
        case 2: sf[0] = sf[1] = sf[2] = static_cast<uint8_t>(br.read(6)); break;
        default:
          sf[0] = static_cast<uint8_t>(br.read(6));
          sf[1] = sf[2] = static_cast<uint8_t>(br.read(6));
          break;
      }
    }
  const Requant& rq = requant();
  for (int gr = 0; gr < 12; gr++) {
    // Each part covers four groups of three samples: group 5 is in part 1 and fills steps 15 to
    // 17.
    const int part = gr / 4;
    for (int sb = 0; sb < 32; sb++) {
      int32_t raw[2][3] = {};
      for (int ch = 0; ch < nch; ch++) {
        // Allocations from sblimit on aren't written for this frame and may be left from an
        // earlier one, so they count as 0. The zeros stored below also clear old samples.
        const int a = sb < sblimit ? s->allocation[ch][sb] : 0;
        if (!a) {
          for (int k = 0; k < 3; k++) s->sb[ch][gr * 3 + k][sb] = 0;
          continue;
        }
        const QuantClass& q = kClasses[t.rows[sb]->cls[a]];
        if (sb >= bound && ch == 1) {
          for (int k = 0; k < 3; k++) raw[1][k] = raw[0][k];
        } else if (q.grouped) {
          uint32_t code = br.read(q.bits);
          for (int k = 0; k < 3; k++) {
            // The three samples are digits in base levels, lowest first: code 14 with 3 levels
            // gives 2, 1, 1. The remainder keeps each digit below levels, even for codes 27 to 31.
            raw[ch][k] = static_cast<int32_t>(code % q.levels);
            code /= q.levels;
          }
        } else {
          for (int k = 0; k < 3; k++) raw[ch][k] = static_cast<int32_t>(br.read(q.bits));
        }
        const int idx = s->scale_index[ch][sb][part];
        for (int k = 0; k < 3; k++) {
          int32_t v;
          if (q.grouped) {
            const int cls = q.levels == 3 ? 0 : q.levels == 5 ? 1 : 2;
            // Subtracting levels / 2 centres the digit. With 5 levels, digit 4 and idx 3: 2 *
            // 6710886 >> 1 = 6710886, or 0.8 in Q23.
            v = static_cast<int32_t>((static_cast<int64_t>(raw[ch][k] - q.levels / 2) * rq.g[cls][idx % 3]) >>
                                     (idx / 3));
          } else {
            v = ungrouped(raw[ch][k], q.bits, idx);
          }
          s->sb[ch][gr * 3 + k][sb] = v;
        }
      }
    }
  }
  return 36;
}

}  // namespace mp3
