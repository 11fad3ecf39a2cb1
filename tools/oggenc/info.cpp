// Stream description, comment list, set-up of the one configuration and
// the three header packets.
#include "tools/oggenc/info.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "acodec/vorbis/ivorbis_ident.h"
#include "tools/oggenc/books.h"
#include "tools/oggenc/psy.h"

using ivorbis::ivorbis_ilog;

namespace {

// Builds the stream description for one Vorbis encoder configuration and writes its three header
// packets. Quality selection checks the request and stores high-level values, then completion
// turns those into block sizes, floors, residues, mappings and book pointers, and only after that
// can the identification and set-up headers be written. The template tables hold book numbers
// relative to their own group, and completion shifts them to their place in the shared book list,
// so tables, offsets and book order must change together. The comment list is separate: it owns
// copies of its strings and feeds the second packet.
const char kVendor[] = "Xiph.Org libVorbis I 20090709";

// The 44.1 kHz quality mapping points (hundredths) shared by both templates.
const int kQualityPoints[12] = {-1, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
// The one row built: setting 5 of the stereo template.
const int kBuiltSetting = 5;

// The post list holds the two end posts followed by the partitions' posts, so its length must be 2
// plus the class dimensions summed over the partitions: 2 + 2 + 3 + 3 + 3 = 13. Book numbers count
// from this floor's first book.
const venc_floor1_params kFloorShort = {.partitions = 4,
                                        .partitionclass = {0, 1, 2, 3},
                                        .class_dim = {2, 3, 3, 3},
                                        .class_subs = {0, 1, 2, 2},
                                        .class_book = {-1, 0, 1, 2},
                                        .class_subbook = {{3}, {4, 5}, {-1, 6, 7, 8}, {-1, 9, 10, 11}},
                                        .mult = 2,
                                        .postlist = {0, 128, 8, 33, 4, 16, 70, 2, 6, 12, 23, 46, 90},
                                        .maxover = 60,
                                        .maxunder = 30,
                                        .maxerr = 500,
                                        .twofitweight = 1,
                                        .twofitatten = 18,
                                        .n = 0};

// Same layout as the short floor: 2 + 3 + 4 + 3 + 3 + 4 + 4 + 3 + 3 = 29 posts. Book numbers start
// at 0 here as well and are shifted past the short floor's books during completion.
const venc_floor1_params kFloorLong = {
    .partitions = 8,
    .partitionclass = {0, 1, 2, 2, 3, 3, 4, 4},
    .class_dim = {3, 4, 3, 4, 3},
    .class_subs = {0, 1, 1, 2, 2},
    .class_book = {-1, 0, 1, 2, 3},
    .class_subbook = {{4}, {5, 6}, {7, 8}, {-1, 9, 10, 11}, {-1, 12, 13, 14}},
    .mult = 2,
    .postlist = {0, 1024, 93, 23, 372, 6,  46, 186, 750, 14,  33,  65,  130, 260, 556,
                 3, 10,   18, 28, 39,  55, 79, 111, 158, 220, 312, 464, 650, 850},
    .maxover = 60,
    .maxunder = 30,
    .maxerr = 500,
    .twofitweight = 3,
    .twofitatten = 18,
    .n = 0};

// Residue template of the setting: stage mask per class, whole-step class
// thresholds. Stage books are numbered from the first stage book on.
const int kStageMask[VENC_RESIDUE_CLASSES] = {0, 4, 4, 4, 4, 4, 4, 3, 3, 7};
// Limits for class j, paired by index with the table below. There is one entry fewer than there
// are classes, so the last class has no limit of its own.
const int kClassMag[9] = {0, 1, 1, 2, 2, 4, 8, 16, 32};
const int kClassAng[9] = {0, 0, 999, 0, 999, 4, 8, 16, 32};
// Book numbers of the configuration (the order of the set-up header).
enum {
  // The short floor uses books 0 to 11 and the long floor 12 to 26. Book 27 follows as the short
  // residue's group book, then 28 to 40 for the stages and 41 for the long residue's group book.
  // Changing a count moves the numbers after it.
  kFloorShortBooks = 12,
  kFloorLongBooks = 15,
  kPartBookShort = 27,
  kFirstStageBook = 28,
  kStageBooks = 13,
  kPartBookLong = 41
};

// Both block sizes call this with their own group book but get the same stage books, because
// numbering restarts at the first stage book on each call.
void setup_residue(venc_residue_params* r, long blocksize, int channels, int lowpass, long rate, int groupbook) {
  std::memset(r, 0, sizeof *r);
  r->grouping = blocksize > 256 ? 32 : 16;
  r->partitions = VENC_RESIDUE_CLASSES;
  r->groupbook = groupbook;
  r->begin = 0;
  // Residue type 2 interleaves the channels into one vector, so the range counts bins times
  // channels: 256 for the short stereo block.
  r->end = static_cast<int>(blocksize / 2 * channels);
  // Lowered to the lowpass: grouping x trunc(bins x lowpass x 2 / (rate / 2) / grouping + 0.9).
  const double nyquist = rate / 2.0;
  // Keeps the end on a whole number of groups. At 44.1 kHz with an 18900 Hz lowpass the short
  // block gives 219.4 / 16 + 0.9 = 14.6, so 14 groups and end 224; the long block gives 55 groups
  // and end 1760.
  const int end = r->grouping * static_cast<int>(blocksize / 2.0 * lowpass * 2 / nyquist / r->grouping + 0.9);
  if (end < r->end) r->end = end;
  int book = kFirstStageBook;
  for (int j = 0; j < VENC_RESIDUE_CLASSES; j++) {
    r->secondstages[j] = kStageMask[j];
    // The threshold tables stop at nine entries; the last class keeps the zeros from the memset.
    if (j < 9) {
      r->classmetric1[j] = kClassMag[j];
      r->classmetric2[j] = kClassAng[j];
    }
  }
  // Books are handed out by class, then by stage, with no gaps for unused stages. Class 1 (mask 4)
  // takes book 28 and class 7 (mask 3) takes 34 and 35. The 13 mask bits set in total must match
  // the number of stage books.
  int k = 0;
  for (int j = 0; j < VENC_RESIDUE_CLASSES; j++)
    for (int s = 0; s < VENC_RESIDUE_STAGES; s++)
      if (kStageMask[j] & (1 << s)) r->booklist[k++] = book++;
}

}  // namespace

// If the allocation fails codec_setup stays null, which the set-up and header functions report as
// VENC_EFAULT.
void venc_stream_info_init(venc_stream_info* vi) {
  std::memset(vi, 0, sizeof *vi);
  vi->codec_setup = static_cast<venc_codec_setup*>(std::calloc(1, sizeof(venc_codec_setup)));
}

void venc_stream_info_clear(venc_stream_info* vi) {
  venc_codec_setup* ci = vi->codec_setup;
  if (ci) {
    // The book count must still be the one fullbooks was built with. The entries of book_param
    // point into the static book table and are not freed.
    if (ci->fullbooks) {
      for (int i = 0; i < ci->books; i++) venc_book_clear(ci->fullbooks + i);
      std::free(ci->fullbooks);
    }
    std::free(ci);
  }
  // Leaves codec_setup null, so a second clear does nothing harmful.
  std::memset(vi, 0, sizeof *vi);
}

int venc_stream_block_size(const venc_stream_info* vi, int index) {
  if (!vi->codec_setup || index < 0 || index > 1) return -1;
  return static_cast<int>(vi->codec_setup->blocksizes[index]);
}

void venc_comments_init(venc_comments* vc) {
  std::memset(vc, 0, sizeof *vc);
  vc->vendor = kVendor;
}

// Stores a private copy of the text. When memory runs out the comment is dropped without a report
// and the count stays as it was.
void venc_comments_add(venc_comments* vc, const char* text) {
  // Room for the new entry and the empty one that ends the list.
  char** list = static_cast<char**>(std::realloc(vc->user_comments, (vc->comments + 2) * sizeof(char*)));
  int* lengths = static_cast<int*>(std::realloc(vc->comment_lengths, (vc->comments + 2) * sizeof(int)));
  // Each successful realloc may have moved its array, so the new pointer is kept even if the other
  // one failed; the old pointer would dangle.
  if (list) vc->user_comments = list;
  if (lengths) vc->comment_lengths = lengths;
  if (!list || !lengths) return;
  const size_t len = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (!copy) return;
  std::memcpy(copy, text, len + 1);
  list[vc->comments] = copy;
  lengths[vc->comments] = static_cast<int>(len);
  vc->comments++;
  list[vc->comments] = nullptr;
  lengths[vc->comments] = 0;
}

void venc_comments_add_tag(venc_comments* vc, const char* tag, const char* value) {
  const size_t t = std::strlen(tag), v = std::strlen(value);
  // Two extra bytes: the '=' and the terminating zero, which the second memcpy brings along with
  // the value.
  char* text = static_cast<char*>(std::malloc(t + v + 2));
  if (!text) return;
  std::memcpy(text, tag, t);
  text[t] = '=';
  std::memcpy(text + t + 1, value, v + 1);
  venc_comments_add(vc, text);
  std::free(text);
}

namespace {
bool tag_matches(const char* comment, const char* tag) {
  const size_t t = std::strlen(tag);
  for (size_t i = 0; i < t; i++)
    if (!comment[i] ||
        std::toupper(static_cast<unsigned char>(comment[i])) != std::toupper(static_cast<unsigned char>(tag[i])))
      return false;
  // Requiring '=' right after the tag keeps "ART" from matching "ARTIST=x".
  return comment[t] == '=';
}
}  // namespace

int venc_comments_query_count(const venc_comments* vc, const char* tag) {
  int count = 0;
  for (int i = 0; i < vc->comments; i++)
    if (tag_matches(vc->user_comments[i], tag)) count++;
  return count;
}

// The index counts matching comments from 0. The result points into the stored comment, past
// "TAG=", and is valid only until the list is cleared; null means there is no such match.
const char* venc_comments_query(const venc_comments* vc, const char* tag, int index) {
  for (int i = 0, found = 0; i < vc->comments; i++) {
    if (!tag_matches(vc->user_comments[i], tag)) continue;
    if (found++ == index) return vc->user_comments[i] + std::strlen(tag) + 1;
  }
  return nullptr;
}

// The vendor string is static, so it is only forgotten, not freed. The list needs a new init
// before it can be written as a header.
void venc_comments_clear(venc_comments* vc) {
  for (int i = 0; i < vc->comments; i++) std::free(vc->user_comments[i]);
  std::free(vc->user_comments);
  std::free(vc->comment_lengths);
  std::memset(vc, 0, sizeof *vc);
}

const char* venc_version_string() { return "Xiph.Org libVorbis 1.2.3"; }

// Checks everything before storing anything, so a refused request leaves the description
// unchanged.
int venc_setup_quality(venc_stream_info* vi, int channels, long rate, int quality) {
  venc_codec_setup* ci = vi->codec_setup;
  if (!ci) return VENC_EFAULT;
  int q = quality + 1;
  if (q >= 100) q = 100;
  // Both templates cover 40 to 50 kHz and the same quality points; the
  // stereo one needs two channels, the uncoupled one is not built.
  if (rate < 40000 || rate > 50000 || q < kQualityPoints[0] || q > kQualityPoints[11]) return VENC_EIMPL;
  if (channels != 2) return VENC_EIMPL;
  // Finds the interval holding q. Quality 40 gives q = 41, j = 5 and a fraction of 0.1, so setting
  // 5. Truncation drops the fraction except at q = 100, where j = 10 plus 1.0 makes 11. Setting 5
  // therefore accepts qualities 39 to 48.
  int j = 0;
  while (j < 10 && q >= kQualityPoints[j + 1]) j++;
  const double frac = double(q - kQualityPoints[j]) / (kQualityPoints[j + 1] - kQualityPoints[j]);
  const int setting = static_cast<int>(j + frac);
  if (setting != kBuiltSetting) return VENC_EIMPL;

  vi->version = 0;
  vi->channels = channels;
  vi->rate = rate;
  venc_highlevel* hi = &ci->hi;
  hi->quality = q;
  hi->base_setting = setting;
  hi->impulse_block_p = 1;
  hi->noise_normalize_p = 1;
  hi->lowpass_hz = 18900;
  hi->ath_floating_db = -100;
  hi->ath_absolute_db = -140;
  hi->amplitude_track_dbpersec = -6;
  hi->trigger_setting = setting;
  for (int i = 0; i < 4; i++)
    hi->tone_mask_setting[i] = hi->peak_limit_setting[i] = hi->noise_bias_setting[i] = hi->noise_compand_setting[i] =
        setting;
  hi->managed = 0;
  return 0;
}

// Needs a successful quality set-up first: the rate comes from there, and half of it is used as a
// divisor below.
int venc_setup_complete(venc_stream_info* vi) {
  venc_codec_setup* ci = vi->codec_setup;
  if (!ci) return VENC_EFAULT;
  venc_highlevel* hi = &ci->hi;
  if (hi->ath_floating_db > -80) hi->ath_floating_db = -80;
  if (hi->ath_floating_db < -200) hi->ath_floating_db = -200;
  if (hi->amplitude_track_dbpersec > 0) hi->amplitude_track_dbpersec = 0;
  if (hi->amplitude_track_dbpersec < -99999) hi->amplitude_track_dbpersec = -99999;

  ci->blocksizes[0] = 256;
  ci->blocksizes[1] = 2048;
  const long nyquist = vi->rate / 2;
  const int lowpass = hi->lowpass_hz < nyquist ? hi->lowpass_hz : static_cast<int>(nyquist);

  // Floors: the short floor's books first, then the long floor's.
  ci->floors = 2;
  // Fresh copies of the templates, so calling this again does not add the book offsets twice.
  ci->floor_param[0] = kFloorShort;
  ci->floor_param[1] = kFloorLong;
  for (int f = 0; f < 2; f++) {
    venc_floor1_params* fl = &ci->floor_param[f];
    const int first = f == 0 ? 0 : kFloorShortBooks;
    for (int c = 0; c < 16; c++) {
      // A class without subclass bits has no master book, so its -1 must not be shifted. In the
      // long floor, class 1's master book 0 becomes 12 and the highest subclass book, 14, becomes
      // 26.
      if (fl->class_subs[c]) fl->class_book[c] += first;
      for (int k = 0; k < (1 << fl->class_subs[c]); k++)
        if (fl->class_subbook[c][k] >= 0) fl->class_subbook[c][k] += first;
    }
    // Bins below the lowpass, multiplied before dividing to keep precision: 109 of 128 for the
    // short block and 877 of 1024 for the long one at 44.1 kHz.
    fl->n = static_cast<int>(ci->blocksizes[f] / 2 * lowpass / nyquist);
  }

  venc_psy_setup_params(ci->psy_param, &ci->psy_g_param, hi->amplitude_track_dbpersec, vi->rate, ci->blocksizes);

  ci->modes = 2;
  // Mode, mapping, floor and residue share one index: 0 for short blocks, 1 for long ones.
  ci->mode_param[0] = {0, 0, 0, 0};
  ci->mode_param[1] = {1, 0, 0, 1};
  ci->maps = 2;
  ci->residues = 2;
  for (int m = 0; m < 2; m++) {
    venc_mapping0_params* map = &ci->map_param[m];
    std::memset(map, 0, sizeof *map);
    map->submaps = 1;
    map->floorsubmap[0] = m;
    map->residuesubmap[0] = m;
    // One coupling step, with channel 0 as magnitude and channel 1 as angle, which relies on the
    // stream being stereo.
    map->coupling_steps = 1;
    map->coupling_mag[0] = 0;
    map->coupling_ang[0] = 1;
  }
  setup_residue(&ci->residue_param[0], ci->blocksizes[0], vi->channels, lowpass, vi->rate, kPartBookShort);
  setup_residue(&ci->residue_param[1], ci->blocksizes[1], vi->channels, lowpass, vi->rate, kPartBookLong);

  ci->books = VENC_BOOKS;
  // The table's order must agree with the book numbers given to the floors and residues above.
  for (int i = 0; i < VENC_BOOKS; i++) ci->book_param[i] = &venc_books[i];

  vi->bitrate_nominal = 64000L * vi->channels;
  // Zero marks a bitrate bound as unset in the identification header.
  vi->bitrate_upper = vi->bitrate_lower = 0;
  vi->bitrate_window = 0;
  return 0;
}

// The packet points into the writer's buffer, so the writer must start empty and stay untouched
// until the packet has been used.
int venc_identification_header(const venc_stream_info* vi, oggpack_buffer* b, ogg_packet* op) {
  const venc_codec_setup* ci = vi->codec_setup;
  if (!ci) return VENC_EFAULT;
  oggpack_write(b, 0x01, 8);
  for (const char* p = "vorbis"; *p; p++) oggpack_write(b, static_cast<unsigned char>(*p), 8);
  oggpack_write(b, 0, 32);
  oggpack_write(b, vi->channels, 8);
  oggpack_write(b, vi->rate, 32);
  oggpack_write(b, vi->bitrate_upper, 32);
  oggpack_write(b, vi->bitrate_nominal, 32);
  oggpack_write(b, vi->bitrate_lower, 32);
  // Block sizes are sent as powers of two: 255 needs 8 bits and 2047 needs 11, giving 2^8 and
  // 2^11.
  oggpack_write(b, ivorbis_ilog(ci->blocksizes[0] - 1), 4);
  oggpack_write(b, ivorbis_ilog(ci->blocksizes[1] - 1), 4);
  oggpack_write(b, 1, 1);
  *op = {};
  op->packet = oggpack_get_buffer(b);
  op->bytes = oggpack_bytes(b);
  op->b_o_s = 1;
  op->packetno = 0;
  return 0;
}

int venc_comment_header(const venc_comments* vc, oggpack_buffer* b, ogg_packet* op) {
  const int vendor_len = static_cast<int>(std::strlen(vc->vendor));
  oggpack_write(b, 0x03, 8);
  for (const char* p = "vorbis"; *p; p++) oggpack_write(b, static_cast<unsigned char>(*p), 8);
  oggpack_write(b, vendor_len, 32);
  for (int i = 0; i < vendor_len; i++) oggpack_write(b, static_cast<unsigned char>(vc->vendor[i]), 8);
  oggpack_write(b, vc->comments, 32);
  for (int i = 0; i < vc->comments; i++) {
    // A null entry is written as an empty comment so that the number of entries still equals the
    // count already sent.
    if (!vc->user_comments[i]) {
      oggpack_write(b, 0, 32);
      continue;
    }
    oggpack_write(b, vc->comment_lengths[i], 32);
    for (int k = 0; k < vc->comment_lengths[i]; k++)
      oggpack_write(b, static_cast<unsigned char>(vc->user_comments[i][k]), 8);
  }
  oggpack_write(b, 1, 1);
  *op = {};
  op->packet = oggpack_get_buffer(b);
  op->bytes = oggpack_bytes(b);
  op->packetno = 1;
  return 0;
}

int venc_comment_header_out(const venc_comments* vc, ogg_packet* op) {
  oggpack_buffer b;
  oggpack_writeinit(&b);
  venc_comment_header(vc, &b, op);
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(op->bytes));
  // The copy has to be made before the writer is cleared, because clearing frees the buffer the
  // packet points to.
  if (copy) std::memcpy(copy, op->packet, op->bytes);
  op->packet = copy;
  oggpack_writeclear(&b);
  return copy ? 0 : VENC_EFAULT;
}

// Sections follow the order a Vorbis decoder reads them in, and most counts are stored minus one.
// If a book cannot be packed, the packet stays empty but the writer already holds part of the
// header.
int venc_setup_header(venc_stream_info* vi, oggpack_buffer* b, ogg_packet* op) {
  venc_codec_setup* ci = vi->codec_setup;
  if (!ci) return VENC_EFAULT;
  *op = {};
  oggpack_write(b, 0x05, 8);
  for (const char* p = "vorbis"; *p; p++) oggpack_write(b, static_cast<unsigned char>(*p), 8);
  oggpack_write(b, ci->books - 1, 8);
  for (int i = 0; i < ci->books; i++)
    if (venc_book_pack(ci->book_param[i], b) < 0) return VENC_EIMPL;
  oggpack_write(b, 0, 6);   // one time-domain entry
  oggpack_write(b, 0, 16);  // of type 0
  oggpack_write(b, ci->floors - 1, 6);
  for (int i = 0; i < ci->floors; i++) {
    oggpack_write(b, 1, 16);
    venc_floor1_pack(&ci->floor_param[i], b);
  }
  oggpack_write(b, ci->residues - 1, 6);
  for (int i = 0; i < ci->residues; i++) {
    oggpack_write(b, 2, 16);
    venc_residue_pack(&ci->residue_param[i], b);
  }
  oggpack_write(b, ci->maps - 1, 6);
  for (int i = 0; i < ci->maps; i++) {
    oggpack_write(b, 0, 16);
    venc_mapping0_pack(&ci->map_param[i], vi->channels, b);
  }
  oggpack_write(b, ci->modes - 1, 6);
  for (int i = 0; i < ci->modes; i++) {
    oggpack_write(b, ci->mode_param[i].blockflag, 1);
    oggpack_write(b, ci->mode_param[i].windowtype, 16);
    oggpack_write(b, ci->mode_param[i].transformtype, 16);
    oggpack_write(b, ci->mode_param[i].mapping, 8);
  }
  oggpack_write(b, 1, 1);
  op->packet = oggpack_get_buffer(b);
  op->bytes = oggpack_bytes(b);
  op->packetno = 2;
  return 0;
}
