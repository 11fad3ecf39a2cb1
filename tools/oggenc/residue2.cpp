// Residue type 2: the channels interleaved into one vector, partitions
// classified by their largest magnitude and angle values, then coded in up
// to three cascaded passes of lattice codebooks.
#include "tools/oggenc/residue2.h"

#include <cstdlib>
#include <cstring>

#include "acodec/vorbis/ivorbis_ident.h"

using ivorbis::ivorbis_ilog;

// Each stage mask goes out as its three low bits, a flag bit and, when the flag is set, five high
// bits. Mask 9 (binary 1001) is written as 1, 1, 1. A mask below 8 goes out in four bits, whose
// top bit is then the zero flag.
void venc_residue_pack(const venc_residue_params* info, oggpack_buffer* b) {
  int acc = 0;
  oggpack_write(b, info->begin, 24);
  oggpack_write(b, info->end, 24);
  oggpack_write(b, info->grouping - 1, 24);
  oggpack_write(b, info->partitions - 1, 6);
  oggpack_write(b, info->groupbook, 8);
  for (int j = 0; j < info->partitions; j++) {
    const int stages = info->secondstages[j];
    if (ivorbis_ilog(stages) > 3) {
      oggpack_write(b, stages, 3);
      oggpack_write(b, 1, 1);
      oggpack_write(b, stages >> 3, 5);
    } else {
      oggpack_write(b, stages, 4);
    }
    // booklist holds one book per set mask bit, so the bit count over the classes is the number of
    // books to write.
    for (int k = stages; k; k >>= 1) acc += k & 1;
  }
  for (int j = 0; j < acc; j++) oggpack_write(b, info->booklist[j], 8);
}

// Borrows info and books, which must outlive the look-up. partvals becomes parts to the power of
// the phrase book's dimension: 10 classes and dimension 2 give 100.
void venc_residue_look_init(venc_residue_look* look, const venc_residue_params* info, const venc_codebook* books) {
  std::memset(look, 0, sizeof *look);
  look->info = info;
  look->parts = info->partitions;
  look->phrasebook = books + info->groupbook;
  int acc = 0;
  for (int j = 0; j < look->parts && j < VENC_RESIDUE_CLASSES; j++) {
    const int stages = ivorbis_ilog(info->secondstages[j]);
    if (stages > look->stages) look->stages = stages;
    // booklist is consumed only for set bits, in the order the pack function writes it. Mask 5
    // takes two books, for passes 0 and 2, and leaves the entry for pass 1 null.
    for (int k = 0; k < stages && k < VENC_RESIDUE_STAGES; k++)
      if (info->secondstages[j] & (1 << k)) look->partbooks[j][k] = books + info->booklist[acc++];
  }
  look->partvals = 1;
  for (int j = 0; j < look->phrasebook->dim; j++) look->partvals *= look->parts;
}

bool venc_residue2_class(const venc_residue_look* look, int32_t** in, const int* nonzero, int ch, int n, int* classes) {
  const venc_residue_params* info = look->info;
  bool used = false;
  for (int i = 0; i < ch; i++)
    if (nonzero[i]) used = true;
  if (!used) return false;
  const int partvals = (info->end - info->begin) / info->grouping;
  // begin, end and grouping count interleaved values while l counts lines of one channel. With two
  // channels, a grouping of 32 covers 16 lines.
  for (int i = 0, l = info->begin / ch; i < partvals; i++) {
    int32_t magmax = 0, angmax = 0;  // Q16
    for (int j = 0; j < info->grouping; j += ch, l++) {
      // Lines past n count as zero, but l still advances, which keeps later partitions aligned.
      if (l >= n) continue;
      // Q23 becomes Q16 to match the thresholds below. Shifting before taking the absolute value
      // also keeps INT32_MIN within the range of abs.
      const int32_t m = std::abs(in[0][l] >> 7);
      if (m > magmax) magmax = m;
      for (int k = 1; k < ch; k++) {
        const int32_t a = std::abs(in[k][l] >> 7);
        if (a > angmax) angmax = a;
      }
    }
    int j = 0;
    // The first class whose two limits both hold wins, and the last class takes whatever is left.
    // A magnitude of 1.5 steps is 98304, which fails threshold 1 (65536) and passes threshold 2
    // (131072).
    for (; j < info->partitions - 1; j++)
      if (magmax <= int64_t(info->classmetric1[j]) << 16 && angmax <= int64_t(info->classmetric2[j]) << 16) break;
    classes[i] = j;
  }
  return true;
}

namespace {

// Codes `n` values (Q23 steps) with `book`, dim at a time, and subtracts
// what each codeword stands for. Returns the bits written.
int encode_part(oggpack_buffer* b, int32_t* vec, int n, const venc_codebook* book) {
  // dim may be at most 8, the size of q16.
  const int dim = book->dim;
  int bits = 0;
  for (int i = 0; i + dim <= n; i += dim) {
    int32_t q16[8];
    for (int k = 0; k < dim; k++) q16[k] = vec[i + k] >> 7;
    const int entry = venc_book_best(book, q16, 1);
    if (entry < 0) continue;
    bits += venc_book_encode(book, entry, b);
    // What remains is the input of the next pass: 7 steps coded by an entry value of 5 leave 2.
    for (int k = 0; k < dim; k++) {
      // Entry values beyond 255 steps do not fit a Q23 word: subtract in 64 bits.
      int64_t v = int64_t(vec[i + k]) - (int64_t(book->valuelist[entry * dim + k]) << 23);
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      vec[i + k] = static_cast<int32_t>(v);
    }
  }
  return bits;
}

}  // namespace

void venc_residue2_forward(oggpack_buffer* b, venc_residue_look* look, int32_t** in, const int* nonzero, int ch, int n,
                           const int* classes) {
  const venc_residue_params* info = look->info;
  bool used = false;
  for (int i = 0; i < ch; i++)
    if (nonzero[i]) used = true;
  if (!used) return;
  // Interleave the channels into one vector.
  int32_t* work = static_cast<int32_t*>(std::calloc(size_t(ch) * n, sizeof(int32_t)));
  if (!work) return;
  // The passes subtract from this copy, so in[] keeps its values.
  for (int i = 0; i < ch; i++)
    for (int j = 0; j < n; j++) work[j * ch + i] = in[i][j];
  const int grouping = info->grouping;
  const int partvals = (info->end - info->begin) / grouping;
  const int per_word = look->phrasebook->dim;
  for (int s = 0; s < look->stages; s++) {
    for (int i = 0; i < partvals;) {
      if (s == 0) {
        // The classes form one number in base parts, first partition most significant, and places
        // past the end count as zero. With 10 classes, 3 and 7 give 37, and a lone final 3 gives
        // 30.
        int val = classes[i];
        for (int k = 1; k < per_word; k++) {
          val *= look->parts;
          if (i + k < partvals) val += classes[i + k];
        }
        if (val < look->phrasebook->entries) look->phrasebits += venc_book_encode(look->phrasebook, val, b);
      }
      // This inner loop alone advances i, so each phrase word of the first pass directly precedes
      // the partitions it describes.
      for (int k = 0; k < per_word && i < partvals; k++, i++) {
        const int cls = classes[i];
        const long offset = long(i) * grouping + info->begin;
        if (!(info->secondstages[cls] & (1 << s))) continue;
        const venc_codebook* book = look->partbooks[cls][s];
        if (!book || offset + grouping > long(ch) * n) continue;
        const int bits = encode_part(b, work + offset, grouping, book);
        look->postbits += bits;
        look->classbits[cls][s] += bits;
      }
    }
  }
  std::free(work);
}
