// Encoder codebooks: canonical codewords, lattice values and the set-up
// description of the Vorbis I codebook format.
#include "tools/oggenc/codebook.h"

#include <cstdlib>
#include <cstring>

#include "acodec/vorbis/ivorbis_ident.h"

using ivorbis::ivorbis_ilog;

// Expands static book descriptions into what the encoder needs and writes both codes and
// descriptions to a bit stream. venc_book_init derives codewords from the lengths alone, plus a
// value table for lattice books; venc_book_best then picks the entry for a vector and
// venc_book_encode writes its codeword. venc_book_pack works from the static description and
// stores lengths, not codewords, so a decoder has to arrive at the same words by the same
// assignment.
int32_t venc_float32_unpack_int(uint32_t packed) {
  const int64_t mant = packed & 0x1fffff;
  // The value is mant * 2^(field - 788): mantissa 3 gives 12 with field 790, and 1 with field 787,
  // as the shift drops the fraction. The sign is applied last, so negatives also round towards
  // zero.
  const int exp = static_cast<int>((packed & 0x7fe00000u) >> 21) - 788;
  int64_t v;
  if (exp >= 0) v = exp > 31 ? INT32_MAX : mant << exp;
  else v = exp < -31 ? 0 : mant >> -exp;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>((packed & 0x80000000u) ? -v : v);
}

// Finds the largest v with v^dim <= entries: for 81 entries and dim 4, 16 and 81 fit but 256 does
// not, so 3. The 0 for a bad size makes venc_book_init fail.
int venc_book_maptype1_quantvals(const venc_static_book* s) {
  if (s->dim < 1 || s->entries < 1) return 0;
  int v = 1;
  for (;;) {
    // (v + 1)^dim <= entries?
    int64_t acc = 1;
    for (int i = 0; i < s->dim && acc <= s->entries; i++) acc *= v + 1;
    if (acc > s->entries) return v;
    v++;
  }
}

namespace {

uint32_t bit_reverse(uint32_t x, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; i++) r |= ((x >> i) & 1u) << (length - 1 - i);
  return r;
}

// Vorbis I canonical assignment: each entry in order takes the lowest free
// codeword of its length (values MSB first). -1 for an over-full code.
int make_words(const unsigned char* lengths, int entries, uint32_t* words) {
  // marker[n] is the next free word of length n. Lengths 1, 2, 2 give 0, 10, 11; another 2 would
  // find marker[2] at 4, which needs three bits, and fail.
  uint32_t marker[33] = {};
  for (int i = 0; i < entries; i++) {
    const int length = lengths[i];
    if (length == 0) {
      words[i] = 0;
      continue;
    }
    uint32_t entry = marker[length];
    // Length 32 is left out because shifting a 32-bit value by 32 is undefined.
    if (length < 32 && (entry >> length)) return -1;  // tree full
    words[i] = entry;
    // Shorter lengths below this one: their next free word moves past it.
    for (int j = length; j > 0; j--) {
      // An odd word completes a pair, so the next one starts below the parent length's free word,
      // which moved on when the pair's first word was taken.
      if (marker[j] & 1) {
        marker[j] = j == 1 ? marker[j] + 1 : marker[j - 1] << 1;
        break;
      }
      marker[j]++;
    }
    // Longer lengths start below the new free word of this one.
    for (int j = length + 1; j < 33; j++) {
      // A longer word that begins with the one just taken is no longer free; the first length
      // without such a word ends the walk.
      if ((marker[j] >> 1) == entry) {
        entry = marker[j];
        marker[j] = marker[j - 1] << 1;
      } else {
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int venc_book_init(venc_codebook* book, const venc_static_book* s) {
  std::memset(book, 0, sizeof *book);
  book->dim = s->dim;
  book->entries = s->entries;
  book->c = s;
  for (int i = 0; i < s->entries; i++)
    if (s->lengthlist[i]) book->used_entries++;
  book->codelist = static_cast<uint32_t*>(std::calloc(s->entries ? s->entries : 1, sizeof(uint32_t)));
  if (!book->codelist || make_words(s->lengthlist, s->entries, book->codelist) < 0) {
    venc_book_clear(book);
    return -1;
  }
  // oggpack_write sends the lowest bit first, so words are stored reversed to go out top bit
  // first: 110 is kept as 011.
  for (int i = 0; i < s->entries; i++)
    if (s->lengthlist[i]) book->codelist[i] = bit_reverse(book->codelist[i], s->lengthlist[i]);
  if (s->maptype == 1) {
    const int quantvals = venc_book_maptype1_quantvals(s);
    const int32_t mindel = venc_float32_unpack_int(s->q_min);
    const int32_t delta = venc_float32_unpack_int(s->q_delta);
    book->valuelist = static_cast<int16_t*>(std::calloc(size_t(s->entries) * s->dim, sizeof(int16_t)));
    if (!book->valuelist || !quantvals) {
      venc_book_clear(book);
      return -1;
    }
    // The entry number is read in base quantvals, lowest digit first: with 3 values and dim 2,
    // entry 5 takes quantlist[2], then quantlist[1].
    for (int e = 0; e < s->entries; e++) {
      int div = 1;
      for (int k = 0; k < s->dim; k++) {
        const int q = s->quantlist[(e / div) % quantvals];
        book->valuelist[e * s->dim + k] = static_cast<int16_t>(mindel + delta * q);
        div *= quantvals;
      }
    }
  }
  return 0;
}

void venc_book_clear(venc_codebook* book) {
  std::free(book->valuelist);
  std::free(book->codelist);
  std::memset(book, 0, sizeof *book);
}

int venc_book_encode(const venc_codebook* book, int entry, oggpack_buffer* b) {
  if (entry < 0 || entry >= book->entries) return 0;
  const int length = book->c->lengthlist[entry];
  if (!length) return 0;
  oggpack_write(b, book->codelist[entry], length);
  return length;
}

int venc_book_best(const venc_codebook* book, const int32_t* vec, int step) {
  const venc_static_book* s = book->c;
  const venc_threshmatch* tt = s->thresh;
  if (!tt || !book->valuelist) return -1;
  int index = 0;
  // Runs from the last dimension down so that dimension 0 becomes the lowest digit, as in
  // valuelist: digits 2 and 1 give 1 * 3 + 2 = 5.
  for (int k = book->dim - 1; k >= 0; k--) {
    const int32_t v = vec[k * step];
    int slot = 0;
    while (slot < tt->quantvals - 1 && v >= tt->quantthresh[slot]) slot++;
    index = index * tt->quantvals + tt->quantmap[slot];
  }
  if (s->lengthlist[index] > 0) return index;
  // No codeword there: the used entry nearest to the vector.
  int best = -1;
  int64_t best_dist = 0;
  for (int e = 0; e < book->entries; e++) {
    if (!s->lengthlist[e]) continue;
    int64_t dist = 0;
    for (int k = 0; k < book->dim; k++) {
      // The vector has 16 fraction bits, the table none. Dropping 8 bits before squaring keeps the
      // sum well within 64 bits.
      const int64_t d = int64_t(vec[k * step]) - (int64_t(book->valuelist[e * book->dim + k]) << 16);
      dist += (d >> 8) * (d >> 8);
    }
    if (best < 0 || dist < best_dist) {
      best = e;
      best_dist = dist;
    }
  }
  return best;
}

int venc_book_pack(const venc_static_book* s, oggpack_buffer* b) {
  oggpack_write(b, 0x564342, 24);
  oggpack_write(b, s->dim, 16);
  oggpack_write(b, s->entries, 24);

  bool ordered = true;
  for (int i = 1; i < s->entries; i++)
    if (s->lengthlist[i - 1] == 0 || s->lengthlist[i] < s->lengthlist[i - 1]) ordered = false;
  // The loop checks the earlier entry of each pair for 0, so the last one needs its own test.
  if (s->entries && s->lengthlist[s->entries - 1] == 0) ordered = false;

  if (ordered && s->entries) {
    oggpack_write(b, 1, 1);
    oggpack_write(b, s->lengthlist[0] - 1, 5);
    int count = 0;
    int i = 1;
    for (; i < s->entries; i++) {
      const int here = s->lengthlist[i];
      const int last = s->lengthlist[i - 1];
      if (here > last) {
        // Writes one count per length, zeros for skipped ones: lengths 1, 3, 3, 3, 3 give 1 and 0
        // here and 4 after the loop.
        for (int j = last; j < here; j++) {
          oggpack_write(b, i - count, ivorbis_ilog(s->entries - count));
          count = i;
        }
      }
    }
    oggpack_write(b, i - count, ivorbis_ilog(s->entries - count));
  } else {
    oggpack_write(b, 0, 1);
    bool sparse = false;
    for (int i = 0; i < s->entries; i++)
      if (s->lengthlist[i] == 0) sparse = true;
    oggpack_write(b, sparse ? 1 : 0, 1);
    for (int i = 0; i < s->entries; i++) {
      if (sparse) {
        oggpack_write(b, s->lengthlist[i] ? 1 : 0, 1);
        if (!s->lengthlist[i]) continue;
      }
      oggpack_write(b, s->lengthlist[i] - 1, 5);
    }
  }

  oggpack_write(b, s->maptype, 4);
  if (s->maptype == 0) return 0;
  if (s->maptype > 2 || !s->quantlist) return -1;
  oggpack_write(b, s->q_min, 32);
  oggpack_write(b, s->q_delta, 32);
  oggpack_write(b, s->q_quant - 1, 4);
  oggpack_write(b, s->q_sequencep, 1);
  const int quantvals = s->maptype == 1 ? venc_book_maptype1_quantvals(s) : s->entries * s->dim;
  for (int i = 0; i < quantvals; i++) oggpack_write(b, std::abs(s->quantlist[i]), s->q_quant);
  return 0;
}
