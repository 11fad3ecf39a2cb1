// Encoder codebooks: the static description as the set-up header carries it,
// the encoding tables built from it, and the codeword writer.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>

struct venc_stream_info;

// Lattice books' encoding aid: per dimension the ascending thresholds (Q16)
// between adjacent lattice values, and the map from threshold slot to the
// index into the quantised values.
struct venc_threshmatch {
  const int32_t* quantthresh;  // quantvals - 1 entries
  const int* quantmap;         // quantvals entries
  int quantvals;
};

struct venc_static_book {
  int dim;
  int entries;
  const unsigned char* lengthlist;  // 0 marks an unused entry
  int maptype;                      // 0 none, 1 lattice, 2 explicit
  uint32_t q_min = 0;               // packed Vorbis I floats
  uint32_t q_delta = 0;
  int q_quant = 0;  // value bits
  int q_sequencep = 0;
  const int* quantlist = nullptr;            // quantised values (absolute)
  const venc_threshmatch* thresh = nullptr;  // lattice books only
};

struct venc_codebook {
  int dim;
  int entries;
  int used_entries;
  const venc_static_book* c;
  int16_t* valuelist;  // entries x dim lattice values (lattice books only)
  uint32_t* codelist;  // per entry its codeword, bit-reversed for the writer
};

// Builds the codewords and value list; -1 for an over-full code or a lattice
// book whose values are not whole numbers.
int venc_book_init(venc_codebook* book, const venc_static_book* s);
// Writes the entry's codeword; the bits written, 0 for an entry out of range
// or without a codeword.
int venc_book_encode(const venc_codebook* book, int entry, oggpack_buffer* b);
// The Vorbis I codebook set-up; -1 for a book that cannot be described.
int venc_book_pack(const venc_static_book* s, oggpack_buffer* b);
void venc_book_clear(venc_codebook* book);

// Number of quantised values of a lattice book: the largest v with
// v^dim <= entries.
int venc_book_maptype1_quantvals(const venc_static_book* s);
// The whole-number value of a packed Vorbis I float (fraction truncated).
int32_t venc_float32_unpack_int(uint32_t packed);
// Entry whose values best match `vec` (dim values in Q16): the lattice
// position of each scalar, or the nearest used entry when that one has no
// codeword. -1 for a book without lattice.
int venc_book_best(const venc_codebook* book, const int32_t* vec, int step);
