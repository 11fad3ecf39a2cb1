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

// pack(index, length): the entry of a codeword (length in the low byte).
// first[x] is an index into second below 256, or (extra bits << 8 | base);
// every base of the standard's codebooks stays below 256 at these widths.
template <typename Pack>
void build_table(lookup_table& t, const huffman_code* codes, int count, int width, Pack pack) {
  t.width = width;
  t.first.assign(1u << width, 0);
  std::vector<int> short_index(count, -1);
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
      if (short_index[match] < 0) {
        short_index[match] = (int)t.second.size();
        t.second.push_back(pack(match, codes[match].length));
      }
      t.first[x] = (uint32_t)short_index[match];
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
    t.first[x] = (uint32_t)extra << 8 | base;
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
  if (e < 256) {
    uint32_t entry = t.second[e];
    bitreader_skip(br, entry & 255);
    return entry;
  }
  bitreader_skip(br, (uint32_t)t.width);
  uint32_t entry = t.second[(e & 255) + bitreader_peek(br, e >> 8)];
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

// The values of one spectral codeword of book 1 to 11.
inline void codeword_values(int32_t* values, int codebook, const lookup_table& t, aac_bitreader* br) {
  uint32_t entry = read_code(t, br);
  if (codebook <= 4) {
    for (int i = 0; i < 4; i++) values[i] = (int32_t)((int8_t)(((entry >> (8 + 4 * i)) & 15) << 4) >> 4);
    if (codebook >= 3) read_sign_bits(values, 4, br);
    return;
  }
  values[0] = (int8_t)((entry >> 8) & 255);
  values[1] = (int8_t)((entry >> 16) & 255);
  if (codebook >= 7) read_sign_bits(values, 2, br);
  if (codebook == 11) {
    values[0] = read_escape(values[0], br);
    values[1] = read_escape(values[1], br);
  }
}

}  // namespace

int decode_scale_factor_difference(aac_bitreader* br) { return (int)(read_code(tables().scalefactor, br) >> 8) - 60; }

int decode_spectral_codeword(int32_t* values, int codebook, aac_bitreader* br) {
  if (codebook <= 0) return 0;
  if (codebook >= 12) {
    AAC_DEBUGF("huffdec ERROR HSD %d\n", codebook);
    return -1;
  }
  codeword_values(values, codebook, tables().table[codebook], br);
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
      int step = cb < 5 ? 4 : 2;
      for (int k = from; k < to; k += step, position += step) {
        int32_t values[4] = {0, 0, 0, 0};
        if (cb >= 1 && cb <= 11) {
          codeword_values(values, cb, h.table[cb], br);
        } else {
          int e = decode_spectral_codeword(values, cb, br);
          if (e) return (int)(1143406592u + ((uint32_t)e & 65535u));
        }
        // The layout never passes the channel's 1024 lines; keep it so for any table.
        if (position + step <= 1024)
          for (int v = 0; v < step; v++) spectrum[position + v] = values[v];
      }
    }
    windows_before += ics->window_group_length[g];
  }
  return 0;
}

}  // namespace aac
