// Layer III Huffman decoding: the standard's code tables and two-level
// lookup tables built from them (the first level indexed by up to 8 bits,
// without consuming them).
#pragma once

#include <cstdint>

#include "acodec/mp3/internal.h"

namespace mp3 {

// A code table: size x size symbols (x * size + y; count1: vwxy), codes and
// lengths.
struct HuffmanCode {
  int size;
  const uint16_t* code;
  const uint8_t* len;
};
extern const HuffmanCode kBigValueCodes[16];  // 0, 4 and 14 empty
extern const HuffmanCode kBigValueCodes16;
extern const HuffmanCode kBigValueCodes24;
extern const HuffmanCode kCount1Codes[2];

// Entry: length >= 0 a leaf (bits consumed from the lookup's start; value
// the symbol, -1 where no code word starts); length < 0 a link to a sub-table
// of 2^-length entries at `value`, after the first level's bits.
struct HuffEntry {
  int16_t value;
  int8_t length;
};
struct HuffLookup {
  int width;  // first level; 0 for the empty table
  const HuffEntry* entries;
};

// table_select -> code table and linbits.
struct TableSelect {
  int table;  // index into huffman_lookup(); 0 empty
  int linbits;
};
extern const TableSelect kTableSelect[32];

// Lookups 0..15 (tables 0-15), 16 (table 16), 17 (table 24), 18 and 19
// (count1 A and B); built on first use.
const HuffLookup* huffman_lookups();

// The next symbol, or -1 for a bit pattern that is no code word.
inline int huff_decode(BitReader& br, const HuffLookup& t) {
  const HuffEntry* e = &t.entries[br.peek(t.width)];
  if (e->length >= 0) {
    br.pos += e->length;
    return e->value;
  }
  br.pos += t.width;
  const HuffEntry* e2 = &t.entries[e->value + br.peek(-e->length)];
  br.pos += e2->length;
  return e2->value;
}

}  // namespace mp3
