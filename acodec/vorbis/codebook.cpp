// Codebooks: read from the set-up header into a static slot, turned into a
// decode form (sorted codewords, a direct first table, integer values) in
// the fixed table pools, and used to decode entries and value vectors.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace ivorbis {

namespace {

// Residue values are summed as plain integers, wrapping in 32 bits (only
// damaged streams overflow them).
inline int32_t add_value(int32_t acc, int32_t value) {
  // Overflow of signed integers is undefined in C++, so the sum is made on unsigned values and
  // cast back.
  return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(value));
}

// Swaps neighbouring bits, then pairs, nibbles, bytes and halves, so bit 0 ends in bit 31 (1
// becomes 0x80000000). The bit reader puts the first bit read in bit 0, while the sorted codewords
// keep it on top; this converts between the two.
uint32_t reverse_bits(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

// vals^dim, saturated just above `limit`.
int64_t power_capped(int64_t vals, int dim, int64_t limit) {
  int64_t p = 1;
  for (int i = 0; i < dim; i++) {
    p *= vals;
    // Leaving at once keeps p within `limit` before the next multiply, so the product of two
    // int-sized numbers fits in 64 bits even for a large `dim`.
    if (p > limit) return limit + 1;
  }
  return p;
}

int64_t isqrt(int64_t v) {
  int64_t r = 0;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

}  // namespace

// The low 21 bits are the mantissa, the top bit its sign, and the ten bits between an exponent
// biased by 788; the result is mant * 2^(exp - 788) as an integer. With mantissa 5, exponent 788
// gives 5, 789 gives 10 and 787 gives 2. The right shift rounds down, so -5 at 787 gives -3.
int32_t ivorbis_float32_to_int(uint32_t packed) {
  int64_t mant = packed & 0x1FFFFF;
  if (packed & 0x80000000u) mant = -mant;
  const int exp = static_cast<int>((packed & 0x7FE00000u) >> 21);
  if (exp >= 788) {
    // Values beyond 32 bits only come from damaged books: saturate.
    const int shift = exp - 788;
    if (shift > 31) return mant == 0 ? 0 : mant > 0 ? INT32_MAX : INT32_MIN;
    // The mantissa has 21 bits and the shift is at most 31, so the product stays far inside 64
    // bits and the clamp sees the true value.
    const int64_t v = mant * (int64_t(1) << shift);
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  const int shift = 788 - exp;
  if (shift >= 32) return 0;
  return static_cast<int32_t>(mant >> shift);
}

void vorbis_staticbook_clear(ivorbis_static_book* s) {
  if (s->allocedp) std::memset(s, 0, sizeof *s);
}

// The largest number whose `dim`-th power does not exceed the entry count, that is, the
// multiplicands a maptype 1 book has per dimension. Repeated square roots give a first guess and
// the two loops correct it: for 81 entries of dimension 4 the roots give 9, then 3, and 3^4 = 81
// fits while 4^4 = 256 does not.
int _book_maptype1_quant(const ivorbis_static_book* s) {
  const int dim = s->dim;
  const int64_t entries = s->entries;
  if (dim <= 0 || entries <= 0) return 0;
  int64_t vals;
  switch (dim) {
    case 1: vals = entries; break;
    case 2: vals = isqrt(entries); break;
    case 4: vals = isqrt(isqrt(entries)); break;
    case 8: vals = isqrt(isqrt(isqrt(entries))); break;
    // Other dimensions start from 1 and the second loop climbs to the answer: 27 entries of
    // dimension 3 stop at 3. The message does not mean that the call fails.
    default: IV_MSGF("_book_maptype1_quant dim %d not implemented\n", dim); vals = 1;
  }
  while (vals > 1 && power_capped(vals, dim, entries) > entries) vals--;
  while (power_capped(vals + 1, dim, entries) <= entries) vals++;
  return static_cast<int>(vals);
}

// Reads one codebook from the set-up header. On success it returns 0; a refusal returns -1 and
// leaves the slot all zero, so nothing half-read stays behind. Reads past the end of the data give
// -1, which the sign checks turn into refusals.
int vorbis_staticbook_unpack(oggpack_buffer* opb, ivorbis_static_book* s) {
  std::memset(s, 0, sizeof *s);
  s->allocedp = 1;
  if (oggpack_read(opb, 24) != 0x564342) goto refuse;
  s->dim = static_cast<int>(oggpack_read(opb, 16));
  s->entries = static_cast<int>(oggpack_read(opb, 24));
  if (s->dim < 0 || s->entries < 0) goto refuse;
  if (s->entries > IV_MAX_ENTRIES) {
    IV_MSGF("vorbis_staticbook_unpack ERROR s->entries %d > %d\n", s->entries, IV_MAX_ENTRIES);
    goto refuse;  // the length table cannot hold it
  }
  // With `ivorbis_ilog` counting bits, this keeps dim * entries below 2^24, so the later int
  // products of the two cannot overflow.
  if (ivorbis_ilog(s->dim) + ivorbis_ilog(s->entries) > 24) goto refuse;

  if (oggpack_read(opb, 1) == 0) {
    const long sparse = oggpack_read(opb, 1);
    if (sparse < 0) goto refuse;
    for (int i = 0; i < s->entries; i++) {
      // The skipped entry keeps the length 0 from the memset above, which marks it as unused for
      // the decode tables.
      if (sparse && oggpack_read(opb, 1) == 0) continue;
      const long len = oggpack_read(opb, 5);
      if (len < 0) goto refuse;
      // Five bits hold 0 to 31, standing for lengths 1 to 32; 0 stays free to mean unused.
      s->lengthlist[i] = static_cast<unsigned char>(len + 1);
    }
  } else {
    // The ordered form: lengths only rise, and what is read is how many entries share the current
    // length. With 8 entries and a first length of 2, a count of 3 gives entries 0 to 2 length 2,
    // and the next count is for length 3. A count of 0 moves on to the next length, so a run of
    // zeros ends at the limit of 32.
    long length = oggpack_read(opb, 5);
    if (length < 0) goto refuse;
    length++;
    for (int i = 0; i < s->entries;) {
      const long num = oggpack_read(opb, ivorbis_ilog(s->entries - i));
      // Lengths above 32 do not fit the codeword tables.
      if (num < 0 || num > s->entries - i || length > 32) goto refuse;
      std::memset(s->lengthlist + i, static_cast<int>(length), num);
      i += num;
      length++;
    }
  }

  // Type 0 has no value vectors and ends here. Types other than 0, 1 and 2, and a failed read,
  // fall through to the refusal.
  s->maptype = static_cast<int>(oggpack_read(opb, 4));
  if (s->maptype == 0) return 0;
  if (s->maptype == 1 || s->maptype == 2) {
    s->q_min = static_cast<uint32_t>(oggpack_read(opb, 32));
    s->q_delta = static_cast<uint32_t>(oggpack_read(opb, 32));
    s->q_quant = static_cast<int>(oggpack_read(opb, 4) + 1);
    s->q_sequencep = static_cast<int>(oggpack_read(opb, 1));
    if (s->q_sequencep < 0) goto refuse;
    // Type 1 stores one short list shared by the dimensions, type 2 a number for each component:
    // 81 entries of dimension 4 need 3 multiplicands as type 1 and 324 as type 2.
    const int64_t quantvals = s->maptype == 1 ? _book_maptype1_quant(s) : int64_t(s->entries) * s->dim;
    if (quantvals > IV_MAX_QUANTVALS) {
      IV_MSGF("vorbis_staticbook_unpack ERROR quantvals %d > %d\n", static_cast<int>(quantvals), IV_MAX_QUANTVALS);
      goto refuse;  // the multiplicand table cannot hold it
    }
    for (int i = 0; i < quantvals; i++) s->quantlist[i] = static_cast<int>(oggpack_read(opb, s->q_quant));
    // Once the reader has run out, later reads fail too, so checking the last multiplicand covers
    // the whole list. A real one has at most 16 bits and cannot be -1.
    if (quantvals && s->quantlist[quantvals - 1] == -1) goto refuse;
    return 0;
  }
refuse:
  std::memset(s, 0, sizeof *s);
  return -1;
}

// Zeroes one book but rewinds the counters of the whole pool set, so the next book built takes
// slot 0 again. Books sharing the pools must therefore be cleared together: one still in use would
// have its tables overwritten.
void vorbis_book_clear(ivorbis_book_pools* pools, ivorbis_codebook* c) {
  std::memset(c, 0, sizeof *c);
  pools->codelist_index = 0;
  pools->valuelist_index = 0;
  pools->decindex_index = 0;
  pools->dec_codelengths_index = 0;
  pools->dec_firsttable_index = 0;
  pools->fasttable_index = 0;
}

namespace {

// Takes the next slot of a pool whose message comes with the book that
// takes the last slot; -1 (refused) once every slot is taken.
int take_slot(int& counter, int slots, const char* message) {
  if (counter >= slots) {
    IV_MSGF(message, counter, slots);
    return -1;
  }
  const int slot = counter++;
  if (counter >= slots) IV_MSGF(message, counter, slots);
  return slot;
}

// Canonical codewords in entry order (values with the first bit read as the
// most significant of `length` bits); -1 for an over- or underpopulated tree.
int make_words(const unsigned char* lengths, int entries, int used, uint32_t* words) {
  // marker[n] is the next free codeword of n bits. Lengths 1, 2, 2 give the words 0, 10 and 11.
  uint32_t marker[33] = {};
  uint64_t space = 0;
  int count = 0;
  for (int i = 0; i < entries; i++) {
    const int length = lengths[i];
    if (!length) continue;
    // Sums the share of the code tree each word takes, with 2^32 as the whole tree: lengths 1, 2,
    // 2 add 2^31 + 2^30 + 2^30 and fill it exactly.
    space += uint64_t(1) << (32 - length);
    if (space > (uint64_t(1) << 32)) return -1;  // overpopulated
    uint32_t entry = marker[length];
    // A marker that has outgrown its length means no word of that length is left. Length 32 is
    // left out because shifting a 32-bit value by 32 is undefined.
    if (length < 32 && (entry >> length)) return -1;
    words[count++] = entry;
    // Moves the markers of this and the shorter lengths past the word just taken. An even marker
    // steps to its sibling and the walk goes on to the parent; at an odd one both siblings are
    // gone, so the next word hangs below the shorter length's marker.
    for (int j = length; j > 0; j--) {
      if (marker[j] & 1) {
        marker[j] = j == 1 ? marker[1] + 1 : marker[j - 1] << 1;
        break;
      }
      marker[j]++;
    }
    // Longer words that would have started with the word just taken move below the new marker,
    // which keeps the code free of prefixes.
    for (int j = length + 1; j < 33; j++) {
      if ((marker[j] >> 1) != entry) break;
      entry = marker[j];
      marker[j] = marker[j - 1] << 1;
    }
  }
  // A book with a single used entry may leave the tree partly empty.
  if (used != 1 && space != (uint64_t(1) << 32)) return -1;  // underpopulated
  return 0;
}

}  // namespace

// Builds the decode tables for one book, all but the temporary ones in pool slots. A book without
// used entries succeeds with no tables, and the decode functions test `used_entries` before
// touching them. Slots taken before a failing return stay taken until vorbis_book_clear rewinds
// the counters.
int vorbis_book_init_decode(ivorbis_book_pools* pools, ivorbis_codebook* c, const ivorbis_static_book* s) {
  std::memset(c, 0, sizeof *c);
  c->dim = s->dim;
  c->entries = s->entries;
  int used = 0;
  for (int i = 0; i < s->entries; i++)
    if (s->lengthlist[i]) used++;
  c->used_entries = used;
  if (used == 0) return 0;
  if (used > IV_MAKE_WORDS) {
    IV_MSGF("_make_words ERROR msize %d\n", used * 4);
    return -1;  // the codeword work table cannot hold it
  }

  // Work tables of this call (19 KB on the stack): two decoders building
  // books at once share nothing.
  uint32_t words[IV_MAKE_WORDS];  // entry order
  int order[IV_MAKE_WORDS];       // sorted position -> entry
  uint32_t aligned[IV_MAKE_WORDS];
  if (make_words(s->lengthlist, s->entries, used, words) < 0) return -1;
  for (int i = 0, k = 0; i < s->entries; i++) {
    if (!s->lengthlist[i]) continue;
    // Shifted to the top of 32 bits, words of different lengths compare in the order of their
    // bits: the two-bit word 10 becomes 0x80000000. No word is a prefix of another, so no two are
    // equal and the sort order is unique.
    aligned[k] = words[k] << (32 - s->lengthlist[i]);
    order[k] = i;
    k++;
  }
  // Entries in codeword order: sort the used positions by their word.
  int perm[IV_MAKE_WORDS];
  for (int i = 0; i < used; i++) perm[i] = i;
  std::sort(perm, perm + used, [&aligned](int a, int b) { return aligned[a] < aligned[b]; });

  // The slot sizes (unreachable within the 1198 used entries, kept as guards).
  if (used * 4 > IV_CODELIST_WORDS * 4) {
    IV_MSGF("vorbis_book_init_decode ERROR codelist size %d, %d\n", used * 4, pools->codelist_index);
    return -1;
  }
  if (used * 4 > IV_DECINDEX_WORDS * 4) {
    IV_MSGF("vorbis_book_init_decode ERROR dec_index size %d >= %d at %d\n", used * 4, IV_DECINDEX_WORDS * 4,
            pools->decindex_index);
    return -1;
  }
  if (used > IV_CODELENGTHS_BYTES) {
    IV_MSGF("vorbis_book_init_decode ERROR dec_codelengths size %d >= %d at %d\n", used, IV_CODELENGTHS_BYTES,
            pools->dec_codelengths_index);
    return -1;
  }
  const int codelist =
      take_slot(pools->codelist_index, IV_CODELIST_SLOTS, "vorbis_book_init_decode codelist_index %d >= %d\n");
  if (codelist < 0) return -1;
  c->codelist = pools->codelist[codelist];
  for (int i = 0; i < used; i++) c->codelist[i] = aligned[perm[i]];

  if (s->maptype == 1 || s->maptype == 2) {
    if (used * c->dim * 4 > IV_VALUELIST_WORDS * 4) {
      IV_MSGF("book_unquantize ERROR valuelist size %d > %d\n", used * c->dim * 4, IV_VALUELIST_WORDS * 4);
      return -1;
    }
    const int slot =
        take_slot(pools->valuelist_index, IV_VALUELIST_SLOTS, "book_unquantize ERROR valuelist_index %d > %d\n");
    if (slot < 0) return -1;
    c->valuelist = pools->valuelist[slot];
    const int64_t mindel = ivorbis_float32_to_int(s->q_min);
    const int64_t delta = ivorbis_float32_to_int(s->q_delta);
    const int vals = s->maptype == 1 ? _book_maptype1_quant(s) : 0;
    if (s->maptype == 1 && vals <= 0) return -1;
    for (int p = 0; p < used; p++) {
      // Values are stored by sorted position p, while the multiplicands are chosen by the header's
      // entry number j.
      const int j = order[perm[p]];
      int64_t last = 0;
      int64_t d = 1;
      for (int k = 0; k < c->dim; k++) {
        // For type 1 the digits of j in base `vals` pick the multiplicands, lowest digit first:
        // with vals 3, entry 5 uses quantlist[2] and then quantlist[1]. For type 2 `vals` is 0 and
        // `d` is not used.
        const int q = s->maptype == 1 ? s->quantlist[(j / d) % vals] : s->quantlist[j * c->dim + k];
        const int64_t v = int64_t(q < 0 ? -int64_t(q) : q) * delta + mindel + last;
        c->valuelist[p * c->dim + k] = static_cast<int32_t>(static_cast<uint32_t>(v));
        // In a sequential book each component builds on the one before it, taken after the cut to
        // 32 bits.
        if (s->q_sequencep) last = c->valuelist[p * c->dim + k];
        d *= vals;
      }
    }
  }

  const int index =
      take_slot(pools->decindex_index, IV_DECINDEX_SLOTS, "vorbis_book_init_decode ERROR decindex_index %d >= %d\n");
  if (index < 0) return -1;
  c->dec_index = pools->dec_index[index];
  const int lengths = take_slot(pools->dec_codelengths_index, IV_CODELENGTHS_SLOTS,
                                "vorbis_book_init_decode ERROR dec_codelengths_index %d >= %d\n");
  if (lengths < 0) return -1;
  c->dec_codelengths = pools->dec_codelengths[lengths];
  for (int p = 0; p < used; p++) {
    const int entry = order[perm[p]];
    // Leads from the sorted position back to the entry number of the header, which
    // ivorbis_book_decode returns.
    c->dec_index[p] = entry;
    c->dec_codelengths[p] = s->lengthlist[entry];
    c->dec_maxlength = std::max<int>(c->dec_maxlength, s->lengthlist[entry]);
  }

  // The first table is indexed by 5 to 8 bits, growing with the book: 1000 used entries have 10
  // bits, which gives 6 bits and 64 words.
  int n = ivorbis_ilog(used) - 4;
  n = std::clamp(n, 5, 8);
  if (pools->dec_firsttable_index >= IV_FIRSTTABLE_SLOTS) {
    IV_MSGF("vorbis_book_init_decode ERROR dec_firsttable_index %d >= %d\n", pools->dec_firsttable_index,
            IV_FIRSTTABLE_SLOTS);
    return -1;
  }
  if ((1 << n) > IV_FIRSTTABLE_WORDS) {
    IV_MSGF("vorbis_book_init_decode ERROR dec_firsttable size %d >= %d at %d\n", (1 << n) * 4, IV_FIRSTTABLE_WORDS * 4,
            pools->dec_firsttable_index);
    return -1;
  }
  c->dec_firsttable = pools->dec_firsttable[pools->dec_firsttable_index++];
  c->dec_firsttablen = n;
  std::memset(c->dec_firsttable, 0, sizeof(uint32_t) << n);
  for (int p = 0; p < used; p++) {
    const int len = c->dec_codelengths[p];
    if (len > n) continue;
    const uint32_t reading = reverse_bits(c->codelist[p]);  // first bit read in bit 0
    // Fills the indexes whose low `len` bits are this codeword, whatever bits follow it. With n =
    // 5 the word 10 reads as 1 and fills 1, 5, 9 and so on to 29. Storing p + 1 leaves 0 for
    // indexes not yet filled.
    for (uint32_t k = 0; k < (1u << (n - len)); k++) c->dec_firsttable[reading | (k << len)] = p + 1;
  }
  int lo = 0, hi = 0;
  // Positions in the order of the bits read (first bit on top), so that the
  // range bounds only move forward.
  for (uint32_t top = 0; top < (1u << n); top++) {
    const uint32_t w = top << (32 - n);
    const uint32_t i = reverse_bits(w);  // table index: first bit read in bit 0
    if (c->dec_firsttable[i]) continue;
    while (lo + 1 < used && c->codelist[lo + 1] <= w) lo++;
    while (hi < used && (c->codelist[hi] >> (32 - n)) <= (w >> (32 - n))) hi++;
    // Where no short word matches, the entry holds search bounds instead: the top bit as a mark,
    // `lo` in bits 15 to 29, and the distance of `hi` from the end in the low 15. Capping either
    // number only widens the range, so the search still finds the word.
    c->dec_firsttable[i] = 0x80000000u | (uint32_t(std::min(lo, 0x7FFF)) << 15) | std::min(used - hi, 0x7FFF);
  }

  // A second direct table, kept only while slots last. A book that gets none still works, through
  // decode_searched alone.
  if (pools->fasttable_index < IV_FASTTABLE_SLOTS) {
    uint16_t* fast = pools->fasttable[pools->fasttable_index++];
    const int bits = std::min<int>(c->dec_maxlength, IV_FASTTABLE_BITS);
    std::memset(fast, 0, sizeof(uint16_t) << bits);
    for (int p = 0; p < used; p++) {
      const int len = c->dec_codelengths[p];
      if (len > bits) continue;
      const uint32_t reading = reverse_bits(c->codelist[p]);
      for (uint32_t k = 0; k < (1u << (bits - len)); k++)
        fast[reading | (k << len)] = static_cast<uint16_t>((p + 1) << 4 | len);
    }
    c->fasttable = fast;
    c->fasttablen = bits;
  }
  return 0;
}

namespace {

// Sorted position of the next codeword, or -1: the first table and the
// search.
__attribute__((noinline)) int decode_searched(const ivorbis_codebook* book, oggpack_buffer* b) {
  int lo = 0, hi = book->used_entries;
  // A negative look means fewer bits are left than the table's index needs; the search then runs
  // over the whole book.
  long lok = oggpack_look(b, book->dec_firsttablen);
  if (lok >= 0) {
    const uint32_t entry = book->dec_firsttable[lok];
    if (!(entry & 0x80000000u)) {
      oggpack_adv(b, book->dec_codelengths[entry - 1]);
      return static_cast<int>(entry - 1);
    }
    lo = (entry >> 15) & 0x7FFF;
    hi = book->used_entries - static_cast<int>(entry & 0x7FFF);
  }
  int read = book->dec_maxlength;
  // Near the end of the data fewer than `dec_maxlength` bits may remain, so the look shrinks until
  // it succeeds. The bits not there count as zeros in `testword`.
  lok = oggpack_look(b, read);
  while (lok < 0 && read > 1) lok = oggpack_look(b, --read);
  if (lok < 0) return -1;
  const uint32_t testword = reverse_bits(static_cast<uint32_t>(lok));
  // Throughout, codelist[lo] <= testword, and the word at `hi`, if there is one, is greater; `lo`
  // ends on the last codeword not above the bits read.
  while (hi - lo > 1) {
    const int mid = (lo + hi) >> 1;
    if (book->codelist[mid] <= testword) lo = mid;
    else hi = mid;
  }
  // A codeword longer than the bits available was cut off by the end of the data: the rest is
  // consumed and -1 returned.
  if (book->dec_codelengths[lo] <= read) {
    oggpack_adv(b, book->dec_codelengths[lo]);
    return lo;
  }
  oggpack_adv(b, read);
  return -1;
}

// The same, short codewords straight from the direct table.
inline int decode_packed_entry(const ivorbis_codebook* book, oggpack_buffer* b) {
  uint32_t bits;
  if (book->fasttable && ivorbis_peek_fast(b, &bits)) {
    const uint32_t e = book->fasttable[bits & ((1u << book->fasttablen) - 1)];
    // Zero means the codeword is longer than the table's index, so the search takes over.
    if (e) {
      ivorbis_skip_fast(b, static_cast<int>(e & 15));
      return static_cast<int>(e >> 4) - 1;
    }
  }
  return decode_searched(book, b);
}

}  // namespace

int ivorbis_book_decode(const ivorbis_codebook* book, oggpack_buffer* b) {
  if (book->used_entries <= 0) return -1;
  const int packed = decode_packed_entry(book, b);
  return packed < 0 ? -1 : book->dec_index[packed];
}

// Component k of vector i goes to a[k * step + i]: with n = 8 and dim = 2, vector 1 adds to a[1]
// and a[5]. All vectors are decoded before the first is added, so a failure leaves `a` as it was.
int ivorbis_book_add_interleaved(const ivorbis_codebook* book, int32_t* a, oggpack_buffer* b, int n) {
  if (book->used_entries <= 0) return 0;
  const int dim = book->dim;
  if (dim <= 0) return -1;
  const int step = n / dim;
  int entry[IV_MAX_BLOCK];
  if (step > IV_MAX_BLOCK) return -1;
  for (int i = 0; i < step; i++) {
    entry[i] = decode_packed_entry(book, b);
    if (entry[i] < 0) return -1;
  }
  for (int i = 0; i < step; i++) {
    const int32_t* t = book->valuelist + entry[i] * dim;
    for (int k = 0; k < dim; k++) a[k * step + i] = add_value(a[k * step + i], t[k]);
  }
  return 0;
}

// Adds vectors one after another, so a failure leaves the earlier ones already added. As in the
// other two adding functions, the book needs a value list, which only maptypes 1 and 2 get.
int ivorbis_book_add_sequential(const ivorbis_codebook* book, int32_t* a, oggpack_buffer* b, int n) {
  if (book->used_entries <= 0) return 0;
  const int dim = book->dim;
  for (int i = 0; i < n;) {
    const int entry = decode_packed_entry(book, b);
    if (entry < 0) return -1;
    const int32_t* t = book->valuelist + entry * dim;
    switch (dim) {  // whole entries of the usual sizes unrolled
      case 8:
        if (i + 8 <= n) {
          for (int k = 0; k < 8; k++) a[i + k] = add_value(a[i + k], t[k]);
          i += 8;
          continue;
        }
        break;
      case 4:
        if (i + 4 <= n) {
          for (int k = 0; k < 4; k++) a[i + k] = add_value(a[i + k], t[k]);
          i += 4;
          continue;
        }
        break;
      case 2:
        if (i + 2 <= n) {
          a[i] = add_value(a[i], t[0]);
          a[i + 1] = add_value(a[i + 1], t[1]);
          i += 2;
          continue;
        }
        break;
      default: break;
    }
    // Takes the other dimensions, and a last vector that would pass n, whose surplus components
    // are dropped.
    for (int k = 0; k < dim && i < n; k++, i++) a[i] = add_value(a[i], t[k]);
  }
  return 0;
}

// `offset` and `n` count values over all channels together, and `ch` must not be 0. With two
// channels, offset 10 and n 8 cover samples 5 to 8 of both.
int ivorbis_book_add_channels(const ivorbis_codebook* book, int32_t** a, int offset, int ch, oggpack_buffer* b, int n) {
  if (book->used_entries <= 0) return 0;
  const int dim = book->dim;
  const int end = (offset + n) / ch;
  if (ch == 2) {  // the usual stereo case: position p goes to channel p & 1
    int32_t* const pair[2] = {a[0], a[1]};
    for (int p = offset / 2 * 2; p < end * 2;) {
      const int entry = decode_packed_entry(book, b);
      if (entry < 0) return -1;
      const int32_t* t = book->valuelist + entry * dim;
      // Needs an even position and dimension, so that the vector starts on the left and ends on
      // the right, and room for all of it. Otherwise the loop below places single values and stops
      // at the end.
      if (!((p | dim) & 1) && p + dim <= end * 2) {  // a whole entry from the left channel on
        int32_t* left = pair[0] + (p >> 1);
        int32_t* right = pair[1] + (p >> 1);
        for (int k = 0; k < dim; k += 2) {
          left[k >> 1] = add_value(left[k >> 1], t[k]);
          right[k >> 1] = add_value(right[k >> 1], t[k + 1]);
        }
        p += dim;
        continue;
      }
      for (int k = 0; k < dim && p < end * 2; k++, p++) pair[p & 1][p >> 1] = add_value(pair[p & 1][p >> 1], t[k]);
    }
    return 0;
  }
  // The channel carries over from one vector to the next: with three channels and dimension 2, the
  // second vector fills channel 2 of this sample and channel 0 of the next.
  int chptr = 0;
  for (int i = offset / ch; i < end;) {
    const int entry = decode_packed_entry(book, b);
    if (entry < 0) return -1;
    const int32_t* t = book->valuelist + entry * dim;
    for (int k = 0; k < dim && i < end; k++) {
      a[chptr][i] = add_value(a[chptr][i], t[k]);
      if (++chptr == ch) {
        chptr = 0;
        i++;
      }
    }
  }
  return 0;
}

}  // namespace ivorbis
