// Two-level lookup tables over the layer III code tables.
#include "acodec/mp3/huffman.h"

#include <vector>

namespace mp3 {

// Selects 16 to 23 share lookup 16 and 24 to 31 share lookup 17, differing only in linbits.
const TableSelect kTableSelect[32] = {
    {0, 0},   {1, 0},   {2, 0},  {3, 0},  {0, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},   {9, 0},   {10, 0},
    {11, 0},  {12, 0},  {13, 0}, {0, 0},  {15, 0}, {16, 1}, {16, 2}, {16, 3}, {16, 4},  {16, 6},  {16, 8},
    {16, 10}, {16, 13}, {17, 4}, {17, 5}, {17, 6}, {17, 7}, {17, 8}, {17, 9}, {17, 11}, {17, 13},
};

namespace {

// Each lookup points into its vector's buffer, so a vector must not grow after its build, nor a
// Built be copied.
struct Built {
  std::vector<HuffEntry> entries[20];
  HuffLookup lookups[20];
  // Big-value symbols become x << 4 | y; count1 symbols stay vwxy.
  static void build(const HuffmanCode& c, std::vector<HuffEntry>& out, HuffLookup& lookup, bool pairs = true) {
    const int n = c.size * c.size;
    if (n == 0) {
      // Width 0 with a zero-length leaf: decoding yields symbol 0 and consumes no bits.
      out.assign(1, HuffEntry{0, 0});  // the empty table decodes nothing
      lookup = {0, out.data()};
      return;
    }
    int maxlen = 0;
    for (int i = 0; i < n; i++) maxlen = c.len[i] > maxlen ? c.len[i] : maxlen;
    const int width = maxlen < 8 ? maxlen : 8;
    auto symbol = [&](int i) { return static_cast<int16_t>(pairs ? (i / c.size) << 4 | (i % c.size) : i); };
    // Slots that no code claims keep value -1 and length 1, so a bad pattern still advances the
    // reader by one bit.
    out.assign(size_t{1} << width, HuffEntry{-1, 1});
    for (int i = 0; i < n; i++) {
      const int len = c.len[i];
      if (len > width) continue;
      // A short code owns every slot it prefixes: at width 8, the 3-bit code 101 fills 160 to 191,
      // so the bits after it don't matter.
      const int first = c.code[i] << (width - len);
      for (int k = 0; k < (1 << (width - len)); k++) out[first + k] = HuffEntry{symbol(i), static_cast<int8_t>(len)};
    }
    // Longer codes: one sub-table per first-level prefix, as wide as its
    // longest remainder.
    for (int prefix = 0; prefix < (1 << width); prefix++) {
      int sub = 0;
      for (int i = 0; i < n; i++)
        if (c.len[i] > width && (c.code[i] >> (c.len[i] - width)) == prefix && c.len[i] - width > sub)
          sub = c.len[i] - width;
      if (!sub) continue;
      const size_t offset = out.size();
      out.resize(offset + (size_t{1} << sub), HuffEntry{-1, 1});
      // The negative length marks a link; the offset counts from the start of the whole vector and
      // has to fit 16 bits.
      out[prefix] = HuffEntry{static_cast<int16_t>(offset), static_cast<int8_t>(-sub)};
      for (int i = 0; i < n; i++) {
        const int rest = c.len[i] - width;
        if (rest <= 0 || (c.code[i] >> rest) != prefix) continue;
        // The prefix is stripped and the remainder left-aligned: with rest 2 and sub 4, each code
        // fills four slots. The stored length is the remainder's alone, as huff_decode has already
        // consumed the first level's bits.
        const int first = (c.code[i] & ((1 << rest) - 1)) << (sub - rest);
        for (int k = 0; k < (1 << (sub - rest)); k++)
          out[offset + first + k] = HuffEntry{symbol(i), static_cast<int8_t>(rest)};
      }
    }
    // Taken last, because the resizes above may move the buffer.
    lookup = {width, out.data()};
  }
  Built() {
    for (int t = 0; t < 16; t++) build(kBigValueCodes[t], entries[t], lookups[t]);
    build(kBigValueCodes16, entries[16], lookups[16]);
    build(kBigValueCodes24, entries[17], lookups[17]);
    build(kCount1Codes[0], entries[18], lookups[18], false);
    build(kCount1Codes[1], entries[19], lookups[19], false);
  }
};

}  // namespace

const HuffLookup* huffman_lookups() {
  // Initialised once even when threads race here, and the returned array lives until the program
  // exits.
  static const Built built;
  return built.lookups;
}

}  // namespace mp3
