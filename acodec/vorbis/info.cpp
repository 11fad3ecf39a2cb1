// Header packets and the stream set-up: identification, comment and set-up
// headers into the fixed records, and the synthesis set-up that builds the
// decode codebooks and the floor and residue looks.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace ivorbis {

namespace {

// Reads `bits` bits; false past the end of the packet.
bool read(oggpack_buffer* b, int bits, int& out) {
  // The out parameter keeps its old value on failure. A negative result marks the end of the
  // packet, so 32-bit fields are read with oggpack_read directly: where long has 32 bits, a value
  // with its top bit set would look like the end.
  const long v = oggpack_read(b, bits);
  if (v < 0) return false;
  out = static_cast<int>(v);
  return true;
}

// A slot of a 4-slot set-up pool; -1 (refused, message printed) when the
// counter has passed the last one.
int take(int& counter, const char* message) {
  if (counter >= IV_POOL_SLOTS) {
    IV_MSGF(message, counter, static_cast<int>(IV_POOL_SLOTS));
    // A refusal makes unpack_books clear the whole ivorbis_info, or _vds_shared_init zero the
    // whole state, so no slot handed out earlier is still in use when counting starts again.
    counter = 0;
    return -1;
  }
  return counter++;
}

// A zeroed slot of a set-up or look pool; nullptr (message printed) when every slot
// is taken.
template <class T>
T* take_setup(T (&slots)[IV_POOL_SLOTS], int& counter, const char* message) {
  const int slot = take(counter, message);
  if (slot < 0) return nullptr;
  // The unpackers and looks rely on the zeros: a field the stream omits, such as chmuxlist with
  // one submap, and a residue stage without a book are simply left unset.
  std::memset(&slots[slot], 0, sizeof(T));
  return &slots[slot];
}

// A refused set-up: its slot zeroed and its pool counter back to 0.
template <class T>
T* refuse_setup(T* info, int& counter) {
  std::memset(info, 0, sizeof(T));
  counter = 0;
  return nullptr;
}

// Identification header, read after the caller has consumed the type byte and the id. Either
// failure leaves rate at 0 in a fresh record, which is how ivorbis_synthesis_headerin knows that
// no identification header has been accepted.
int unpack_info(ivorbis_info* vi, oggpack_buffer* opb) {
  int bs0 = 0, bs1 = 0, framing = 0;
  vi->version = static_cast<int>(oggpack_read(opb, 32));
  if (vi->version != 0) {
    vi->version = 0;
    return OV_EVERSION;
  }
  vi->channels = static_cast<int>(oggpack_read(opb, 8));
  vi->rate = oggpack_read(opb, 32);
  vi->bitrate_upper = oggpack_read(opb, 32);
  vi->bitrate_nominal = oggpack_read(opb, 32);
  vi->bitrate_lower = oggpack_read(opb, 32);
  if (!read(opb, 4, bs0) || !read(opb, 4, bs1) || !read(opb, 1, framing)) goto refuse;
  // The stream stores exponents: 8 and 11 give blocks of 256 and 2048 samples. Four bits reach 15,
  // or 32768 samples, so the range test below is what limits them to 6 through 13.
  vi->blocksizes[0] = 1L << bs0;
  vi->blocksizes[1] = 1L << bs1;
  if (vi->rate < 1 || vi->channels < 1 || vi->blocksizes[0] < 64 || vi->blocksizes[1] < vi->blocksizes[0] ||
      vi->blocksizes[1] > 8192 || framing != 1)
    goto refuse;
  return 0;
refuse:
  ivorbis_info_clear(vi);
  return OV_EBADHEADER;
}

// Reads `len` bytes into `out` (at most `room`; the rest is skipped).
void read_bytes(oggpack_buffer* opb, char* out, int len, int room) {
  const int keep = std::min(len, room);
  for (int i = 0; i < keep; i++) out[i] = static_cast<char>(oggpack_read(opb, 8));
  // With a room of 0 nothing is stored, so callers that only skip may pass a null out. The reader
  // advances in bits, hence the factor of 8.
  if (len > keep) oggpack_adv(opb, (len - keep) * 8L);
}

// Comment header. Valid streams are never refused for their comments: a
// vendor or comment over 512 bytes and comments beyond 32 are skipped, and
// the framing bit is read after the stream's last comment.
int unpack_comment(ivorbis_comment* vc, oggpack_buffer* opb, long bytes) {
  // Bytes of the packet not yet consumed. Each length in this header comes from the stream and is
  // held against this before it is used to copy or skip.
  auto left = [&] { return bytes - oggpack_bytes(opb); };
  int framing = 0, count = 0;
  const int32_t vendorlen = static_cast<int32_t>(oggpack_read(opb, 32));
  // Eleven bytes are gone by now: type, id and this length. A 100-byte packet therefore has 89
  // left, and a vendor of 90 is refused. A length read past the end comes back as -1 and is
  // refused as negative.
  if (vendorlen < 0 || vendorlen >= bytes - 7 || vendorlen > left()) goto refuse;
  if (vendorlen > IV_COMMENT_BYTES) {
    IV_MSGF("_vorbis_unpack_comment ERROR vendorlen %d > %d\n", vendorlen, static_cast<int>(IV_COMMENT_BYTES));
    read_bytes(opb, vc->vendor, vendorlen, 0);
  } else {
    read_bytes(opb, vc->vendor, vendorlen, IV_COMMENT_BYTES);
  }
  count = static_cast<int32_t>(oggpack_read(opb, 32));
  // Each comment needs at least its own 4-byte length, so 40 remaining bytes can hold 10 comments
  // at most. This also bounds the loop below.
  if (count < 0 || count > left() / 4) goto refuse;
  if (count > IV_MAX_COMMENTS)
    IV_MSGF("_vorbis_unpack_comment ERROR comments %d > %d\n", count, static_cast<int>(IV_MAX_COMMENTS));
  for (int i = 0; i < count; i++) {
    const int32_t len = static_cast<int32_t>(oggpack_read(opb, 32));
    if (len < 0 || len > left()) goto refuse;
    if (len > IV_COMMENT_BYTES) {
      IV_MSGF("_vorbis_unpack_comment ERROR vc->comment_lengths[%d] %d > %d\n", i, len,
              static_cast<int>(IV_COMMENT_BYTES));
      read_bytes(opb, nullptr, len, 0);
    } else if (vc->comments < IV_MAX_COMMENTS) {
      // vc->comments counts the kept comments while i counts those in the stream, so a skipped one
      // leaves no gap in the arrays.
      vc->comment_lengths[vc->comments] = len;
      read_bytes(opb, vc->user_comments[vc->comments], len, IV_COMMENT_BYTES);
      vc->comments++;
    } else {
      read_bytes(opb, nullptr, len, 0);
    }
  }
  if (!read(opb, 1, framing) || framing != 1) goto refuse;
  vc->header_read = 1;
  return 0;
refuse:
  ivorbis_comment_clear(vc);
  return OV_EBADHEADER;
}

// Floor type 0 record. As in the other unpackers, ok short-circuits the remaining reads after the
// first failure, and the single exit hands a refused slot to refuse_setup. Book numbers are
// checked against vi->books, so the codebooks must be unpacked first.
ivorbis_info_floor0* floor0_unpack(ivorbis_info* vi, oggpack_buffer* opb) {
  ivorbis_pools& p = vi->pools;
  ivorbis_info_floor0* info = take_setup(p.floor0, p.floor0_index, "floor0_unpack ERROR floor0_info_index %d > %d\n");
  if (!info) return nullptr;
  bool ok = read(opb, 8, info->order) && read(opb, 16, info->rate) && read(opb, 16, info->barkmap) &&
            read(opb, 6, info->ampbits) && read(opb, 8, info->ampdB) && read(opb, 4, info->numbooks);
  info->numbooks++;
  for (int j = 0; ok && j < info->numbooks; j++) ok = read(opb, 8, info->books[j]) && info->books[j] < vi->books;
  ok = ok && info->order >= 1 && info->rate >= 1 && info->barkmap >= 1;
  return ok ? info : refuse_setup(info, p.floor0_index);
}

// Floor type 1 record: the class of each partition, then the classes, then the x positions of the
// posts, as many per partition as its class has dimensions.
ivorbis_info_floor1* floor1_unpack(ivorbis_info* vi, oggpack_buffer* opb) {
  ivorbis_pools& p = vi->pools;
  ivorbis_info_floor1* info = take_setup(p.floor1, p.floor1_index, "floor1_unpack ERROR floor1_info_index %d > %d\n");
  if (!info) return nullptr;
  int maxclass = -1, rangebits = 0, count = 0;
  bool ok = read(opb, 5, info->partitions);
  for (int j = 0; ok && j < info->partitions; j++) {
    ok = read(opb, 4, info->partitionclass[j]);
    // The stream describes classes 0 up to the highest one used, even those no partition names:
    // partitions of classes 0 and 2 are followed by three class records. Without partitions
    // maxclass stays -1 and no class is read.
    maxclass = std::max(maxclass, info->partitionclass[j]);
  }
  for (int j = 0; ok && j <= maxclass; j++) {
    ok = read(opb, 3, info->class_dim[j]) && read(opb, 2, info->class_subs[j]);
    info->class_dim[j]++;
    if (ok && info->class_subs[j]) ok = read(opb, 8, info->class_book[j]) && info->class_book[j] < vi->books;
    for (int k = 0; ok && k < (1 << info->class_subs[j]); k++) {
      ok = read(opb, 8, info->class_subbook[j][k]);
      // Stored as book number plus one: 0 becomes -1, meaning no book, and passes the range test
      // below.
      info->class_subbook[j][k]--;
      ok = ok && info->class_subbook[j][k] < vi->books;
    }
  }
  ok = ok && read(opb, 2, info->mult) && read(opb, 4, rangebits);
  info->mult++;
  for (int j = 0; ok && j < info->partitions; j++) {
    for (int k = 0; ok && k < info->class_dim[info->partitionclass[j]]; k++) {
      // The memo of a decoded floor holds 64 posts.
      ok = count + 2 < IV_FLOOR1_MEMO && read(opb, rangebits, info->postlist[count + 2]);
      count++;
    }
  }
  if (ok) {
    // The first two posts are the ends of the curve and are not in the stream, which is why the
    // loop above stores from index 2. With rangebits 7 the ends are 0 and 128, and the posts read
    // lie in 0 to 127.
    info->postlist[0] = 0;
    info->postlist[1] = 1 << rangebits;
    int sorted[IV_FLOOR1_POSTS];
    std::copy(info->postlist, info->postlist + count + 2, sorted);
    std::sort(sorted, sorted + count + 2);
    // Two posts at the same x are refused, because the line routines divide by the distance
    // between posts. This also catches a read post of 0, which would equal the first end.
    for (int j = 1; ok && j < count + 2; j++) ok = sorted[j - 1] != sorted[j];
  }
  return ok ? info : refuse_setup(info, p.floor1_index);
}

ivorbis_info_residue0* res0_unpack(ivorbis_info* vi, oggpack_buffer* opb) {
  ivorbis_pools& p = vi->pools;
  ivorbis_info_residue0* info = take_setup(p.residue, p.residue_index, "res0_unpack info_index %d >= %d\n");
  if (!info) return nullptr;
  int acc = 0;
  bool ok = read(opb, 24, info->begin) && read(opb, 24, info->end) && read(opb, 24, info->grouping) &&
            read(opb, 6, info->partitions) && read(opb, 8, info->groupbook);
  info->grouping++;
  info->partitions++;
  for (int j = 0; ok && j < info->partitions; j++) {
    int cascade = 0, flag = 0, high = 0;
    ok = read(opb, 3, cascade) && read(opb, 1, flag) && (!flag || read(opb, 5, high));
    // One bit per stage, the low three from cascade and the rest from high. Cascade 5 with high 2
    // gives 21, so stages 0, 2 and 4 each have a book and acc grows by 3.
    info->secondstages[j] = cascade | high << 3;
    acc += __builtin_popcount(info->secondstages[j]);
  }
  // Up to 64 partitions with 8 stages each could ask for 512 books, so the total is tested before
  // any book number is stored.
  ok = ok && acc <= 256;  // the book list
  for (int j = 0; ok && j < acc; j++) {
    ok = read(opb, 8, info->booklist[j]) && info->booklist[j] < vi->books;
    if (ok) {
      // Residue books must yield vectors, which map types 1 and 2 do; a type 0 book has no values
      // to add.
      const ivorbis_static_book* b = vi->book_param[info->booklist[j]];
      ok = (b->maptype == 1 || b->maptype == 2) && b->dim > 0;
    }
  }
  // The classbook: classifications^dimensions within its entries, and
  // within the look's tables (16 classifications, 4 dimensions, 1024 rows).
  if (ok) ok = info->groupbook < vi->books && info->partitions <= 16;
  if (ok) {
    const ivorbis_static_book* b = vi->book_param[info->groupbook];
    ok = b->dim >= 1 && b->dim <= 4;
    int64_t vals = 1;
    // One entry of the classbook codes the classes of several partitions at once. Ten classes in 3
    // dimensions need 1000 entries and pass if the book has them; in 4 dimensions they need 10000
    // and are refused.
    for (int k = 0; ok && k < b->dim; k++) vals *= info->partitions;
    ok = ok && vals <= b->entries && vals <= 1024;
  }
  return ok ? info : refuse_setup(info, p.residue_index);
}

// Mapping record: which channels are coupled, which submap each channel uses, and which floor and
// residue each submap uses. Both numbers are checked against counts that unpack_books has already
// read.
ivorbis_info_mapping0* mapping0_unpack(ivorbis_info* vi, oggpack_buffer* opb) {
  ivorbis_pools& p = vi->pools;
  ivorbis_info_mapping0* info = take_setup(p.mapping, p.mapping_index, "mapping0_unpack mapping_info_index  %d > %d\n");
  if (!info) return nullptr;
  int flag = 0, reserved = 0;
  bool ok = read(opb, 1, flag);
  info->submaps = 1;
  if (ok && flag) {
    ok = read(opb, 4, info->submaps);
    info->submaps++;
  }
  ok = ok && read(opb, 1, flag);
  if (ok && flag) {
    ok = read(opb, 8, info->coupling_steps);
    info->coupling_steps++;
    // Channel numbers take just the bits the highest one needs: 3 bits for 6 channels. With one
    // channel there are no bits to read, so the pair cannot differ and coupling is refused.
    const int bits = ivorbis_ilog(static_cast<uint32_t>(vi->channels - 1));
    for (int i = 0; ok && i < info->coupling_steps; i++) {
      int& m = info->coupling_mag[i];
      int& a = info->coupling_ang[i];
      ok = read(opb, bits, m) && read(opb, bits, a) && m != a && m < vi->channels && a < vi->channels;
    }
  }
  ok = ok && read(opb, 2, reserved) && reserved == 0;
  // With a single submap the list is absent from the stream, and the zeroed slot already sends
  // each channel to submap 0.
  if (ok && info->submaps > 1)
    for (int i = 0; ok && i < vi->channels; i++)
      ok = read(opb, 4, info->chmuxlist[i]) && info->chmuxlist[i] < info->submaps;
  for (int i = 0; ok && i < info->submaps; i++) {
    int unused = 0;
    // The first 8 bits of a submap carry nothing used here, but must be consumed to reach the
    // floor number.
    ok = read(opb, 8, unused) && read(opb, 8, info->floorsubmap[i]) && info->floorsubmap[i] < vi->floors &&
         read(opb, 8, info->residuesubmap[i]) && info->residuesubmap[i] < vi->residues;
  }
  return ok ? info : refuse_setup(info, p.mapping_index);
}

// A count of 6 bits + 1.
bool read_count(oggpack_buffer* opb, int& count) {
  if (!read(opb, 6, count)) return false;
  count++;
  return true;
}

// Set-up header. The sections must be read in stream order, and later ones are validated against
// earlier counts: floors and residues against books, mappings against floors and residues, modes
// against mappings. A refusal clears the whole record, rate included, so the caller has to begin
// again with the identification header.
int unpack_books(ivorbis_info* vi, oggpack_buffer* opb) {
  int count = 0, type = 0, framing = 0;
  if (!read(opb, 8, vi->books)) goto refuse;
  vi->books++;
  for (int i = 0; i < vi->books; i++) {
    if (i >= IV_MAX_BOOKS) {
      IV_MSGF("_vorbis_unpack_books ERROR ci->books %d > %d\n", static_cast<int>(IV_MAX_BOOKS),
              static_cast<int>(IV_MAX_BOOKS));
      goto refuse;  // the static slots cannot hold it
    }
    // The parameter pointers set here and below point into vi itself, so a filled record must not
    // be moved or copied byte by byte.
    vi->book_param[i] = &vi->static_books[i];
    if (vorbis_staticbook_unpack(opb, vi->book_param[i]) != 0) goto refuse;
  }
  if (!read_count(opb, count)) goto refuse;
  for (int i = 0; i < count; i++)
    if (!read(opb, 16, type) || type != 0) goto refuse;

  if (!read_count(opb, vi->floors)) goto refuse;
  for (int i = 0; i < vi->floors; i++) {
    if (!read(opb, 16, vi->floor_type[i]) || vi->floor_type[i] > 1) goto refuse;
    // The type selects both the pool and the member that is set, and _vds_shared_init must read
    // the same member back. Each type has its own counter, so the four-slot limit applies to each
    // separately.
    if (vi->floor_type[i] == 0 ? !(vi->floor_param[i].floor0 = floor0_unpack(vi, opb))
                               : !(vi->floor_param[i].floor1 = floor1_unpack(vi, opb)))
      goto refuse;
  }
  if (!read_count(opb, vi->residues)) goto refuse;
  for (int i = 0; i < vi->residues; i++) {
    if (!read(opb, 16, vi->residue_type[i]) || vi->residue_type[i] > 2) goto refuse;
    if (!(vi->residue_param[i] = res0_unpack(vi, opb))) goto refuse;
  }
  if (!read_count(opb, vi->maps)) goto refuse;
  for (int i = 0; i < vi->maps; i++) {
    if (!read(opb, 16, vi->map_type[i]) || vi->map_type[i] != 0) goto refuse;
    if (!(vi->map_param[i] = mapping0_unpack(vi, opb))) goto refuse;
  }
  if (!read_count(opb, vi->modes)) goto refuse;
  for (int i = 0; i < vi->modes; i++) {
    ivorbis_info_mode* m = &vi->pools.modes[i];
    vi->mode_param[i] = m;
    if (!read(opb, 1, m->blockflag) || !read(opb, 16, m->windowtype) || !read(opb, 16, m->transformtype) ||
        !read(opb, 8, m->mapping))
      goto refuse;
    if (m->windowtype != 0 || m->transformtype != 0 || m->mapping >= vi->maps) goto refuse;
  }
  if (!read(opb, 1, framing) || framing != 1) goto refuse;
  return 0;
refuse:
  ivorbis_info_clear(vi);
  return OV_EBADHEADER;
}

}  // namespace

// Takes one header packet per call, in the order identification, comment, set-up. Progress is kept
// in the records themselves: a nonzero vi->rate means the first was accepted, vc->header_read the
// second.
int ivorbis_synthesis_headerin(ivorbis_info* vi, ivorbis_comment* vc, ivorbis_packet* op) {
  if (!op || !vi || !vc) return OV_EBADHEADER;
  oggpack_buffer opb;
  oggpack_readinit(&opb, op->packet, op->bytes > 0 ? op->bytes : 0);
  const int packtype = static_cast<int>(oggpack_read(&opb, 8));
  char id[6];
  // Reads past the end give -1, so a packet too short for the id fails the comparison and is
  // reported as not Vorbis.
  for (char& c : id) c = static_cast<char>(oggpack_read(&opb, 8));
  if (std::memcmp(id, "vorbis", 6) != 0) {
    WCHAR text[7];
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it
    // to 0xFFE9.
    for (int i = 0; i < 6; i++) text[i] = static_cast<unsigned char>(id[i]);
    text[6] = 0;
    IV_MSGF("ivorbis_synthesis_headerin ERROR  not a vorbis header  '%s'\n", text);
    return OV_ENOTVORBIS;
  }
  switch (packtype) {
    case 1:
      if (!op->b_o_s) {
        IV_MSGF("ivorbis_synthesis_headerin ERROR packtype %d  Not the initial packet\n", packtype);
        return OV_EBADHEADER;
      }
      if (vi->rate != 0) {
        IV_MSGF("ivorbis_synthesis_headerin ERROR packtype %d  previously initialized info header\n", packtype);
        return OV_EBADHEADER;
      }
      return unpack_info(vi, &opb);
    case 3:
      if (vi->rate == 0) {
        IV_MSGF("ivorbis_synthesis_headerin ERROR packtype %d  we didn't get the initial header\n", packtype);
        return OV_EBADHEADER;
      }
      return unpack_comment(vc, &opb, op->bytes);
    case 5:
      if (vi->rate == 0 || !vc->header_read) {
        IV_MSGF("ivorbis_synthesis_headerin ERROR packtype %d  we didn;t get the initial header or comments yet\n",
                packtype);
        return OV_EBADHEADER;
      }
      return unpack_books(vi, &opb);
    default:
      IV_MSGF("ivorbis_synthesis_headerin ERROR packtype %d  Not a valid vorbis header type\n", packtype);
      return OV_EBADHEADER;
  }
}

// ---- synthesis set-up ---------------------------------------------------------

namespace {

// Prepares what decoding a floor 1 needs: the posts in order of x and, for each post after the two
// ends, the neighbours it is predicted from.
ivorbis_floor1_look* floor1_look(ivorbis_dsp_private* b, const ivorbis_info_floor1* info) {
  ivorbis_floor1_look* look =
      take_setup(b->floor1_looks, b->floor1_look_index, "floor1_unpack ERROR floor1_look_index %d > %d\n");
  if (!look) return nullptr;
  look->vi = info;
  look->n = info->postlist[1];
  int posts = 2;
  for (int j = 0; j < info->partitions; j++) posts += info->class_dim[info->partitionclass[j]];
  look->posts = posts;
  for (int j = 0; j < posts; j++) look->forward_index[j] = j;
  std::stable_sort(look->forward_index, look->forward_index + posts,
                   [info](int a, int c) { return info->postlist[a] < info->postlist[c]; });
  for (int j = 0; j < posts; j++) {
    // forward_index maps a sorted position to its post, reverse_index a post to its sorted
    // position. For posts 0, 128, 32, 64 the sorted x are 0, 32, 64, 128, forward is 0, 2, 3, 1
    // and reverse is 0, 3, 1, 2.
    look->reverse_index[look->forward_index[j]] = j;
    look->sorted_index[j] = info->postlist[look->forward_index[j]];
  }
  // 256 divided by the multiplier, rounded up. The multiplier is 1 to 4 after unpacking, so the
  // index stays in range.
  static const int quant[4] = {256, 128, 86, 64};
  look->quant_q = quant[info->mult - 1];
  for (int j = 2; j < posts; j++) {
    int lo = 0, hi = 1, lx = 0, hx = look->n;
    const int x = info->postlist[j];
    // Only earlier posts are candidates, since a post is predicted from values decoded before it.
    // For posts 0, 128, 32, 64, post 3 at x 64 gets post 2 (x 32) below and post 1 (x 128) above.
    // The defaults are the two ends, which have no neighbours themselves, hence the j - 2.
    for (int k = 0; k < j; k++) {
      const int v = info->postlist[k];
      if (v > lx && v < x) {
        lo = k;
        lx = v;
      }
      if (v < hx && v > x) {
        hi = k;
        hx = v;
      }
    }
    look->loneighbor[j - 2] = lo;
    look->hineighbor[j - 2] = hi;
  }
  return look;
}

ivorbis_floor0_look* floor0_look(ivorbis_dsp_private* b, const ivorbis_info_floor0* info) {
  ivorbis_floor0_look* look =
      take_setup(b->floor0_looks, b->floor0_look_index, "floor0_unpack ERROR floor0_look_index %d > %d\n");
  if (!look) return nullptr;
  look->ln = info->barkmap;
  look->m = info->order;
  // The look points at the set-up record in vi's pools, so vi must stay in place and uncleared
  // while the state is in use.
  look->vi = info;
  return look;
}

ivorbis_residue_look* res0_look(ivorbis_dsp_private* b, ivorbis_info* vi, const ivorbis_info_residue0* info) {
  ivorbis_residue_look* look = take_setup(b->residue_looks, b->residue_look_index, "res0_look look_index %d >= %d\n");
  if (!look) return nullptr;
  look->info = info;
  look->parts = info->partitions;
  look->fullbooks = vi->fullbooks;
  look->phrasebook = &vi->fullbooks[info->groupbook];
  // Taken from the decode book, so the codebooks must be built before any residue look.
  const int dim = look->phrasebook->dim;
  int acc = 0, maxstage = 0;
  for (int j = 0; j < look->parts; j++) {
    const int stages = ivorbis_ilog(info->secondstages[j]);
    maxstage = std::max(maxstage, stages);
    // Books are handed out in the order the set-up header listed them, one per set bit. For a mask
    // of 21, five stages are scanned, 0, 2 and 4 take the next three books, and 1 and 3 stay null.
    for (int k = 0; k < stages; k++)
      if (info->secondstages[j] & (1 << k)) look->partbooks[j][k] = &vi->fullbooks[info->booklist[acc++]];
  }
  look->stages = maxstage;
  look->partvals = 1;
  for (int k = 0; k < dim; k++) look->partvals *= look->parts;
  // Splits each classbook entry into its classes, as digits in base parts with the most
  // significant first. With 3 classes and 2 dimensions there are 9 rows, and row 5 becomes 1, 2.
  // The limits in res0_unpack keep rows and digits within the table.
  for (int i = 0; i < look->partvals; i++) {
    int val = i, mult = look->partvals / look->parts;
    for (int k = 0; k < dim; k++) {
      const int digit = val / mult;
      val -= digit * mult;
      mult /= look->parts;
      look->decodemap[i][k] = digit;
    }
  }
  return look;
}

}  // namespace

// Puts the position and window state back to the start of decoding and keeps the books, looks and
// sample buffers. Does nothing on a state that has been cleared or whose set-up failed, as its vi
// is null.
void ivorbis_synthesis_restart(ivorbis_dsp_state* v) {
  const ivorbis_info* vi = v->vi;
  if (!vi) return;
  v->centerW = static_cast<int>(vi->blocksizes[1] / 2);
  v->pcm_current = v->centerW;
  // -1 means not known yet, because 0 is a valid position or packet number.
  v->pcm_returned = -1;
  v->granulepos = -1;
  v->sequence = -1;
  v->eofflag = 0;
  v->lW = v->W = 0;
  v->nW = 0;
  v->backend_state.sample_count = -1;
}

// Builds a decoder state from a completed set-up; returns 0, or 1 with the state zeroed. The
// decode books are built into vi and the looks into v, which keeps pointers to vi.
int _vds_shared_init(ivorbis_dsp_state* v, ivorbis_info* vi) {
  std::memset(v, 0, sizeof *v);
  v->vi = vi;
  ivorbis_dsp_private* b = &v->backend_state;
  // Bits needed for a mode number: none for one mode, 1 for two, 3 for five.
  b->modebits = ivorbis_ilog(static_cast<uint32_t>(vi->modes - 1));
  bool ok = true;
  for (int i = 0; i < 2; i++) {
    mdct_init(&b->transform[i], static_cast<int>(vi->blocksizes[i]));
    // Window index by block size: 64 would be 0, 256 is 2 and 2048 is 5.
    b->wnd[i] = ivorbis_ilog(static_cast<uint32_t>(vi->blocksizes[i])) - 7;
    ok = ok && b->transform[i].trig;  // 64 and 8192 have no transform
  }
  if (vi->books > IV_MAX_BOOKS) {
    IV_MSGF("_vds_shared_init ERROR books %d > %d\n", vi->books, static_cast<int>(IV_MAX_BOOKS));
    ok = false;
  }
  int built = 0;
  // Each static book is cleared once its decode book exists, so this step uses up part of the
  // set-up; anything that needs book_param has to run earlier.
  for (; ok && built < vi->books; built++) {
    if (!vi->book_param[built] ||
        vorbis_book_init_decode(&vi->book_pools, &vi->fullbooks[built], vi->book_param[built]) != 0)
      ok = false;
    else vorbis_staticbook_clear(vi->book_param[built]);
  }
  v->pcm_storage = static_cast<int>(vi->blocksizes[1]);
  if (v->pcm_storage > IV_MAX_BLOCK || vi->channels > IV_MAX_CHANNELS) {
    IV_MSGF("_vds_shared_init  ERROR v->pcm_storage %d, vi->channels %d\n", v->pcm_storage, vi->channels);
    ok = false;
  }
  if (vi->floors > IV_MAX_LOOKS) {
    IV_MSGF("_vds_shared_init ERROR floors %d > %d\n", vi->floors, static_cast<int>(IV_MAX_LOOKS));
    ok = false;
  }
  if (vi->residues > IV_MAX_LOOKS) {
    IV_MSGF("_vds_shared_init ERROR residues %d > %d\n", vi->residues, static_cast<int>(IV_MAX_LOOKS));
    ok = false;
  }
  // The looks come after the limit checks, which keep i within the look arrays, and after the
  // books, which res0_look reads.
  for (int i = 0; ok && i < vi->floors; i++) {
    if (vi->floor_type[i] == 0) ok = (b->flr[i].floor0 = floor0_look(b, vi->floor_param[i].floor0)) != nullptr;
    else ok = (b->flr[i].floor1 = floor1_look(b, vi->floor_param[i].floor1)) != nullptr;
  }
  for (int i = 0; ok && i < vi->residues; i++) ok = (b->residue[i] = res0_look(b, vi, vi->residue_param[i])) != nullptr;
  if (!ok) {
    // The books belong to vi's pools and would outlive the zeroed state, so they are given back
    // first.
    for (int i = 0; i < built; i++) vorbis_book_clear(&vi->book_pools, &vi->fullbooks[i]);
    std::memset(v, 0, sizeof *v);
    return 1;
  }
  // The channel pointers refer to buffers inside v, so the state must not be moved after this.
  for (int i = 0; i < vi->channels; i++) v->pcm[i] = v->pcmbuf[i];
  ivorbis_synthesis_restart(v);
  return 0;
}

// Looks and books in a dsp state point into this record, so a state built from it must not be used
// afterwards.
void ivorbis_info_clear(ivorbis_info* vi) {
  if (vi) std::memset(vi, 0, sizeof *vi);  // every slot and pool counter
}

void ivorbis_comment_clear(ivorbis_comment* vc) {
  if (vc) std::memset(vc, 0, sizeof *vc);
}

// Leaves the decode books alone, as they live in the ivorbis_info.
void ivorbis_dsp_clear(ivorbis_dsp_state* v) {
  if (v) std::memset(v, 0, sizeof *v);
}

// Index 0 is the short block and 1 the long one; -1 for a null record, another index or a record
// with no identification header.
int ivorbis_info_blocksize(const ivorbis_info* vi, int zo) {
  if (!vi || zo < 0 || zo > 1 || vi->blocksizes[zo] == 0) return -1;
  return static_cast<int>(vi->blocksizes[zo]);
}

namespace {

// Compares without regard to ASCII case, whatever the locale. The length test comes first because
// it keeps the indexing inside the comment: TITLE needs at least 6 bytes, the last for the equals
// sign. That sign must follow directly, so TITLES=x does not match TITLE.
bool tag_matches(const char* comment, int length, const char* tag) {
  const int taglen = static_cast<int>(std::strlen(tag));
  if (length < taglen + 1) return false;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (int i = 0; i < taglen; i++)
    if (upper(comment[i]) != upper(tag[i])) return false;
  return comment[taglen] == '=';
}

}  // namespace

int ivorbis_comment_query_count(const ivorbis_comment* vc, const char* tag) {
  int count = 0;
  for (int i = 0; i < vc->comments; i++)
    if (tag_matches(vc->user_comments[i], vc->comment_lengths[i], tag)) count++;
  return count;
}

// Returns the value of the match numbered count, from 0, as a pointer into vc that lasts until vc
// is cleared or refilled. count drops only on a match: asking for ARTIST 1 in ARTIST=A, TITLE=B,
// ARTIST=C passes A and returns C. Too high or negative a count gives nullptr.
const char* ivorbis_comment_query(const ivorbis_comment* vc, const char* tag, int count) {
  const int taglen = static_cast<int>(std::strlen(tag));
  for (int i = 0; i < vc->comments; i++)
    if (tag_matches(vc->user_comments[i], vc->comment_lengths[i], tag) && count-- == 0)
      return vc->user_comments[i] + taglen + 1;
  return nullptr;
}

}  // namespace ivorbis
