// The standard's Huffman codebooks: codeword index -> {length, codeword}.
#pragma once

#include <cstdint>

namespace aac {

// Declares the constant Huffman tables, one for scalefactors and eleven for spectrum values, each
// entry pairing a codeword with its length in bits.
struct huffman_code {
  uint8_t length;
  uint32_t code;
};

extern const huffman_code scalefactor_codebook[121];
extern const huffman_code spectrum_codebook_1[81];
extern const huffman_code spectrum_codebook_2[81];
extern const huffman_code spectrum_codebook_3[81];
extern const huffman_code spectrum_codebook_4[81];
extern const huffman_code spectrum_codebook_5[81];
extern const huffman_code spectrum_codebook_6[81];
// 64 entries are pairs of 8 levels each, where the tables of 81 hold quadruples of 3.
extern const huffman_code spectrum_codebook_7[64];
extern const huffman_code spectrum_codebook_8[64];
extern const huffman_code spectrum_codebook_9[169];
extern const huffman_code spectrum_codebook_10[169];
extern const huffman_code spectrum_codebook_11[289];

}  // namespace aac
