// Huffman decoding of scale factors and spectral data, through two-level
// lookup tables built once from the standard's codebooks.
#include <mutex>
#include <vector>

#include "codebooks.h"
#include "internal.h"

namespace aac {

namespace {

struct codebook_shape {
  const huffman_code* codes;
  int count;
  int dimension;  // 4 (quadruples) or 2 (pairs)
  int modulus;    // values per coordinate
  int offset;     // subtracted from each coordinate (signed codebooks)
};

const codebook_shape shapes[12] = {
    {},
    {spectrum_codebook_1, 81, 4, 3, 1},
    {spectrum_codebook_2, 81, 4, 3, 1},
    {spectrum_codebook_3, 81, 4, 3, 0},
    {spectrum_codebook_4, 81, 4, 3, 0},
    {spectrum_codebook_5, 81, 2, 9, 4},
    {spectrum_codebook_6, 81, 2, 9, 4},
    {spectrum_codebook_7, 64, 2, 8, 0},
    {spectrum_codebook_8, 64, 2, 8, 0},
    {spectrum_codebook_9, 169, 2, 13, 0},
    {spectrum_codebook_10, 169, 2, 13, 0},
    {spectrum_codebook_11, 289, 2, 17, 0},
};

void coordinates(const codebook_shape& s, int index, int* y) {
  for (int i = s.dimension - 1; i >= 0; i--) {
    y[i] = index % s.modulus - s.offset;
    index /= s.modulus;
  }
}

struct lookup_table {
  int width = 0;
  std::vector<uint32_t> first;
  std::vector<uint32_t> second;
};

struct huffman_tables {
  lookup_table table[12];
  lookup_table scalefactor;
};

// A table entry: the code length in the low byte, then the values (four
// 4-bit or two 8-bit fields, two's complement).
uint32_t pack_values(const codebook_shape& s, int index, int length) {
  int y[4];
  coordinates(s, index, y);
  if (s.dimension == 4)
    return (uint32_t)length | (uint32_t)(y[0] & 15) << 8 | (uint32_t)(y[1] & 15) << 12 | (uint32_t)(y[2] & 15) << 16 |
           (uint32_t)(y[3] & 15) << 20;
  return (uint32_t)length | (uint32_t)(y[0] & 255) << 8 | (uint32_t)(y[1] & 255) << 16;
}

// pack(index, length): the entry of a codeword (length in the low byte,
// never 0). first[x] is the entry of the code that x's top bits begin, or,
// where that code is longer than the width, (extra bits << 16 | base) with
// a zero low byte: its entry is second[base + the next extra bits].
template <typename Pack>
void build_table(lookup_table& t, const huffman_code* codes, int count, int width, Pack pack) {
  t.width = width;
  t.first.assign(1u << width, 0);
  for (uint32_t x = 0; x < (1u << width); x++) {
    int match = -1, longest = 0;
    for (int i = 0; i < count; i++) {
      int len = codes[i].length;
      if (len <= width) {
        if ((x >> (width - len)) == codes[i].code) match = i;
      } else if ((codes[i].code >> (len - width)) == x && len > longest) {
        longest = len;
      }
    }
    if (match >= 0) {
      t.first[x] = pack(match, codes[match].length);
      continue;
    }
    int extra = longest - width;
    uint32_t base = (uint32_t)t.second.size();
    t.second.resize(base + (1u << extra));
    for (int i = 0; i < count; i++) {
      int len = codes[i].length;
      if (len <= width || (codes[i].code >> (len - width)) != x) continue;
      uint32_t tail = codes[i].code & ((1u << (len - width)) - 1);
      uint32_t from = tail << (longest - len), n = 1u << (longest - len);
      for (uint32_t k = 0; k < n; k++) t.second[base + from + k] = pack(i, len);
    }
    t.first[x] = (uint32_t)extra << 16 | base << 8;
  }
}

huffman_tables* build_tables() {
  auto* h = new huffman_tables;
  static const int table_width[12] = {0, 5, 5, 6, 5, 6, 5, 6, 5, 6, 6, 5};
  for (int cb = 1; cb <= 11; cb++) {
    const codebook_shape& s = shapes[cb];
    build_table(h->table[cb], s.codes, s.count, table_width[cb],
                [&](int index, int length) { return pack_values(s, index, length); });
  }
  build_table(h->scalefactor, scalefactor_codebook, 121, 8,
              [](int index, int length) { return (uint32_t)length | (uint32_t)index << 8; });
  return h;
}

const huffman_tables& tables() {
  static huffman_tables* h = build_tables();
  return *h;
}

// One codeword through a two-level table: its entry.
inline uint32_t read_code(const lookup_table& t, aac_bitreader* br) {
  uint32_t e = t.first[bitreader_peek(br, (uint32_t)t.width)];
  if (e & 255) {
    bitreader_skip(br, e & 255);
    return e;
  }
  bitreader_skip(br, (uint32_t)t.width);
  uint32_t entry = t.second[((e >> 8) & 255) + bitreader_peek(br, e >> 16)];
  bitreader_skip(br, (entry & 255) - (uint32_t)t.width);
  return entry;
}

// One sign bit for each nonzero value, in order; all read with one peek.
[[gnu::always_inline]] inline void read_sign_bits(int32_t* values, int count, aac_bitreader* br) {
  uint32_t n = 0;
  for (int i = 0; i < count; i++) n += values[i] != 0;
  if (!n) return;
  uint32_t bits = bitreader_read(br, n);
  for (int i = 0; i < count; i++) {
    if (!values[i]) continue;
    if ((bits >> --n) & 1) values[i] = -values[i];
  }
}

int32_t read_escape(int32_t value, aac_bitreader* br) {
  int32_t magnitude = value < 0 ? -value : value;
  if (magnitude != 16) return value;
  int n = 4;
  while (n < 16 && bitreader_read_bit(br)) n++;
  int32_t escaped = (1 << n) + (int32_t)bitreader_read(br, (uint32_t)n);
  return value < 0 ? -escaped : escaped;
}

// The values of one spectral codeword of book CB (1 to 11).
template <int CB>
[[gnu::always_inline]] inline void codeword_values(int32_t* values, const lookup_table& t, aac_bitreader* br) {
  uint32_t entry = read_code(t, br);
  if constexpr (CB <= 4) {
    for (int i = 0; i < 4; i++) values[i] = (int32_t)((int8_t)(((entry >> (8 + 4 * i)) & 15) << 4) >> 4);
    if constexpr (CB >= 3) read_sign_bits(values, 4, br);
  } else {
    values[0] = (int8_t)((entry >> 8) & 255);
    values[1] = (int8_t)((entry >> 16) & 255);
    if constexpr (CB >= 7) read_sign_bits(values, 2, br);
    if constexpr (CB == 11) {
      values[0] = read_escape(values[0], br);
      values[1] = read_escape(values[1], br);
    }
  }
}

// A section's codewords of book CB, count of them, into out; lines past
// the channel's 1024 (at limit and after) are decoded and dropped.
template <int CB>
void section_values(int32_t* out, int count, int limit, const lookup_table& t, aac_bitreader* br) {
  constexpr int step = CB < 5 ? 4 : 2;
  if (count * step <= limit) {
    for (int k = 0; k < count; k++) codeword_values<CB>(out + k * step, t, br);
    return;
  }
  for (int k = 0; k < count; k++) {
    int32_t values[4];
    codeword_values<CB>(values, t, br);
    if ((k + 1) * step <= limit)
      for (int v = 0; v < step; v++) out[k * step + v] = values[v];
  }
}

using section_fn = void (*)(int32_t* out, int count, int limit, const lookup_table& t, aac_bitreader* br);
const section_fn sections[12] = {
    nullptr,           section_values<1>, section_values<2>, section_values<3>, section_values<4>,  section_values<5>,
    section_values<6>, section_values<7>, section_values<8>, section_values<9>, section_values<10>, section_values<11>,
};

}  // namespace

int decode_scale_factor_difference(aac_bitreader* br) { return (int)(read_code(tables().scalefactor, br) >> 8) - 60; }

int decode_spectral_codeword(int32_t* values, int codebook, aac_bitreader* br) {
  if (codebook <= 0) return 0;
  if (codebook >= 12) {
    AAC_DEBUGF("huffdec ERROR HSD %d\n", codebook);
    return -1;
  }
  int32_t decoded[4];
  sections[codebook](decoded, 1, 4, tables().table[codebook], br);
  for (int v = 0; v < (codebook < 5 ? 4 : 2); v++) values[v] = decoded[v];
  return 0;
}

int spectral_data(aac_lore* lore, aac_ics* ics, int32_t* spectrum, aac_bitreader* br) {
  const huffman_tables& h = tables();
  int window_lines = lore->frame_length / 8;
  int windows_before = 0;
  for (int g = 0; g < ics->num_window_groups; g++) {
    int position = window_lines * windows_before;
    for (int i = 0; i < ics->num_sec[g]; i++) {
      int cb = ics->sect_cb[g][i];
      int from = ics->sect_sfb_offset[g][ics->sect_start[g][i]];
      int to = ics->sect_sfb_offset[g][ics->sect_end[g][i]];
      if (cb == ZERO_HCB || cb == NOISE_HCB || cb == INTENSITY_HCB2 || cb == INTENSITY_HCB) {
        position += to - from;
        continue;
      }
      if (to <= from) continue;
      if (cb < 1 || cb > 11) {  // the section reader lets no other book through
        AAC_DEBUGF("huffdec ERROR HSD %d\n", cb);
        return (int)(1143406592u + 65535u);
      }
      int step = cb < 5 ? 4 : 2;
      int count = (to - from + step - 1) / step;
      sections[cb](spectrum + position, count, 1024 - position, h.table[cb], br);
      position += count * step;
    }
    windows_before += ics->window_group_length[g];
  }
  return 0;
}

}  // namespace aac
