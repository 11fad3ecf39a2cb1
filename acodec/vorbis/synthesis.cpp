// Audio packets: the packet header, floor 1 (floor 0 is read but not
// rendered), residues 0 to 2, the inverse coupling, and the inverse MDCT of
// every channel into the block's fixed buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "floor1_line.h"
#include "internal.h"
#include "tables.h"

namespace ivorbis {

namespace {

// ---- floor 0: read in the set-up, not rendered ----------------------------

int32_t* floor0_inverse1() {
  IV_MSG("floor0_inverse1 not implemented\n");
  // Null marks the channel as having no floor, so its residue is skipped unless coupling turns it
  // back on.
  return nullptr;
}

void floor0_inverse2(int32_t* out, int n) {
  IV_MSG("floor0_inverse2 not implemented\n");
  std::memset(out, 0, sizeof(int32_t) * n);
}

// ---- floor 1 ------------------------------------------------------------

int32_t* floor1_inverse1(ivorbis_block* vb, const ivorbis_floor1_look* look) {
  const ivorbis_info_floor1* info = look->vi;
  const ivorbis_info* vi = vb->vd->vi;
  const ivorbis_codebook* books = vi->fullbooks;
  oggpack_buffer* opb = &vb->opb;
  // A clear bit means the channel is silent in this packet; running out of data gives the same
  // answer.
  if (oggpack_read(opb, 1) != 1) return nullptr;
  // The rows are used in rotation, so a returned memo holds its values until eight more calls have
  // come round to it.
  int32_t* memo = vb->floormemo[vb->memo_index];
  vb->memo_index = (vb->memo_index + 1) & 7;
  if (look->posts > IV_FLOOR1_MEMO) {
    IV_MSGF("floor1_inverse1 ERROR look->posts %d > %d\n", look->posts, static_cast<int>(IV_FLOOR1_MEMO));
    return nullptr;
  }
  // Wide enough for quant_q - 1: a quant_q of 256 takes 8 bits for each end post.
  const int bits = ivorbis_ilog(static_cast<uint32_t>(look->quant_q - 1));
  const long y0 = oggpack_read(opb, bits);
  const long y1 = oggpack_read(opb, bits);
  if (y0 < 0 || y1 < 0) return nullptr;
  memo[0] = static_cast<int32_t>(y0);
  memo[1] = static_cast<int32_t>(y1);

  // j is the first post of the partition; it starts at 2 because the two end posts are already
  // read.
  for (int i = 0, j = 2; i < info->partitions; i++) {
    const int cls = info->partitionclass[i];
    const int cdim = info->class_dim[cls];
    const int csubbits = info->class_subs[cls];
    const int csub = 1 << csubbits;
    int cval = 0;
    if (csubbits) {
      cval = ivorbis_book_decode(&books[info->class_book[cls]], opb);
      if (cval < 0) return nullptr;
    }
    for (int k = 0; k < cdim; k++) {
      // cval packs one sub-book choice per post, lowest bits first. With csubbits = 2, a cval of
      // 27 selects 3, then 2, then 1.
      const int book = info->class_subbook[cls][cval & (csub - 1)];
      cval >>= csubbits;
      if (book >= 0) {
        const int v = ivorbis_book_decode(&books[book], opb);
        if (v < 0) return nullptr;
        memo[j + k] = v;
      } else {
        // No book means no bits in the packet: the zero makes the post follow its prediction
        // below.
        memo[j + k] = 0;
      }
    }
    j += cdim;
  }

  // Amplitude values from the prediction of each post's neighbours.
  for (int i = 2; i < look->posts; i++) {
    // Posts are resolved in index order, since a prediction needs the final values of its two
    // neighbours.
    const int lo = look->loneighbor[i - 2];
    const int hi = look->hineighbor[i - 2];
    const int predicted =
        ivorbis_floor1_point(info->postlist[lo], info->postlist[hi], memo[lo], memo[hi], info->postlist[i]);
    const int hiroom = look->quant_q - predicted;
    const int loroom = predicted;
    // Below `room` the offsets alternate in sign; beyond it they run on towards the side with more
    // space. With quant_q = 128 and predicted = 100, room is 56: val 5 gives -3 and 97, val 6
    // gives 3 and 103, val 60 gives -1 - (60 - 28) = -33 and 67.
    const int room = (hiroom < loroom ? hiroom : loroom) << 1;
    int val = memo[i];
    if (val) {
      if (val >= room) val = hiroom > loroom ? val - loroom : -1 - (val - hiroom);
      else val = (val & 1) ? -((val + 1) >> 1) : val >> 1;
      memo[i] = val + predicted;
      // A coded post makes its neighbours real corners of the curve, even if they were themselves
      // predicted, so their skip mark is removed.
      memo[lo] &= ~0x8000;
      memo[hi] &= ~0x8000;
    } else {
      // 0x8000 lies above the value bits and tells floor1_inverse2 to draw straight past this
      // post.
      memo[i] = predicted | 0x8000;
    }
  }
  return memo;
}

// The floor value of y (2^28 scale); y outside the table only comes from
// damaged streams: clamped.
inline int32_t floor_value(int y) { return ivorbis_floor_fromdB[std::clamp(y, 0, 255)]; }

// The residue times the floor curve, in the PCM scale (see the kernels'
// floor_scale). The lines cover [0, n) once: the posts are in x order.
void floor1_inverse2(const ivorbis_block* vb, const ivorbis_floor1_look* look, const int32_t* memo, int32_t* out) {
  const int n = vb->pcmend / 2;
  // Without a floor the spectrum is cleared, including whatever the coupling put into it.
  if (!memo) {
    std::memset(out, 0, sizeof(int32_t) * n);
    return;
  }
  const ivorbis_info_floor1* info = look->vi;
  int32_t floor[IV_MAX_BLOCK / 2];
  int hx = 0, lx = 0;
  // Needs no mask: the prediction loop begins at post 2 and clears marks on neighbours, so memo[0]
  // carries none.
  int ly = memo[0] * info->mult;
  for (int j = 1; j < look->posts; j++) {
    const int current = look->forward_index[j];
    int hy = memo[current];
    if (hy & 0x8000) continue;  // predicted, not coded
    hy *= info->mult;
    hx = info->postlist[current];
    if (hx > lx)
      ivorbis_floor1_line(lx, hx, ly, hy, n, [&](int x, int y) {
        floor[x] = floor_value(y);
        return true;
      });
    lx = hx;
    ly = hy;
  }
  // Holds the last value from the final drawn post up to n; nothing is left to fill when that post
  // is at n or beyond.
  for (int j = hx; j < n; j++) floor[j] = floor_value(ly);
  // `out` holds the residue on entry and the finished spectrum afterwards.
  ivorbis_kernels_best().floor_scale(out, floor, n);
}

// ---- residues ---------------------------------------------------------------

// Types 0 and 1 over the channels marked non-zero; -1 when the packet needs
// more than the classification table holds.
int res01_inverse(ivorbis_block* vb, const ivorbis_residue_look* look, int32_t** in, const int* nonzero, int ch,
                  int type) {
  if (ch > IV_MAX_LOOKS) {  // six channels at most (two reach here)
    IV_MSGF("_01inverse ch %d > %d\n", ch, static_cast<int>(IV_MAX_LOOKS));
    return -1;
  }
  int32_t* vec[IV_MAX_LOOKS];
  int used = 0;
  // Silent channels have no bits in the packet, so the used ones are packed together and the loops
  // below read for them alone.
  for (int i = 0; i < ch; i++)
    if (nonzero[i]) vec[used++] = in[i];
  if (!used) return 0;
  const ivorbis_info_residue0* info = look->info;
  const int grouping = info->grouping;
  const int ppw = look->phrasebook->dim;
  // Keeps the partitions inside the half block, whatever range the set-up header gives.
  const int end = std::min(info->end, vb->pcmend / 2);
  const int partvals = end > info->begin ? (end - info->begin) / grouping : 0;
  // Rounded up, as the last word may be partly used: 10 partitions at 4 per word take 3 words.
  const int partwords = (partvals + ppw - 1) / ppw;
  if (partwords > IV_CLASS_WORDS) {
    IV_MSGF("_01inverse partvals %d > %d\n", partvals, static_cast<int>(IV_CLASS_WORDS));
    return -1;
  }
  const int* partword[IV_MAX_LOOKS][IV_CLASS_WORDS];
  oggpack_buffer* opb = &vb->opb;
  // Each stage runs over the whole range and adds finer values to the same lines. The class words
  // are read in stage 0, in between its values, and kept in `partword` for the later stages.
  for (int s = 0; s < look->stages; s++) {
    for (int i = 0, l = 0; i < partvals; l++) {
      if (s == 0) {
        for (int j = 0; j < used; j++) {
          const int temp = ivorbis_book_decode(look->phrasebook, opb);
          // A packet that ends early is no error: what has been added so far is kept and rendered.
          if (temp < 0 || temp >= look->partvals) return 0;
          partword[j][l] = look->decodemap[temp];
        }
      }
      for (int k = 0; k < ppw && i < partvals; k++, i++) {
        for (int j = 0; j < used; j++) {
          const int idx = partword[j][l][k];
          // Bit s says whether this class has values in stage s; a mask of 5 means stages 0 and 2.
          if (!(info->secondstages[idx] & (1 << s))) continue;
          const ivorbis_codebook* stagebook = look->partbooks[idx][s];
          if (!stagebook) continue;
          int32_t* at = vec[j] + info->begin + i * grouping;
          const int r = type == 0 ? ivorbis_book_add_interleaved(stagebook, at, opb, grouping)
                                  : ivorbis_book_add_sequential(stagebook, at, opb, grouping);
          if (r < 0) return 0;
        }
      }
    }
  }
  return 0;
}

// Type 2: the channels as one interleaved vector.
int res2_inverse(ivorbis_block* vb, const ivorbis_residue_look* look, int32_t** in, const int* nonzero, int ch) {
  bool any = false;
  // One channel in use is enough: the vector is shared, so the silent ones are decoded along with
  // it.
  for (int i = 0; i < ch; i++) any = any || nonzero[i];
  if (!any) return 0;
  const ivorbis_info_residue0* info = look->info;
  const int grouping = info->grouping;
  const int ppw = look->phrasebook->dim;
  // Positions count across the channels, so the limit is ch times the half block: 2048 for a block
  // of 2048 and two channels, where types 0 and 1 stop at 1024.
  const int end = std::min(info->end, vb->pcmend * ch / 2);
  const int partvals = end > info->begin ? (end - info->begin) / grouping : 0;
  const int partwords = (partvals + ppw - 1) / ppw;
  if (partwords > IV_CLASS_WORDS) {
    IV_MSGF("res2_inverse ERROR partwords %d > %d\n", partwords, static_cast<int>(IV_CLASS_WORDS));
    return -1;
  }
  const int* partword[IV_CLASS_WORDS];
  oggpack_buffer* opb = &vb->opb;
  for (int s = 0; s < look->stages; s++) {
    for (int i = 0, l = 0; i < partvals; l++) {
      if (s == 0) {
        const int temp = ivorbis_book_decode(look->phrasebook, opb);
        if (temp < 0 || temp >= look->partvals) return 0;
        partword[l] = look->decodemap[temp];
      }
      for (int k = 0; k < ppw && i < partvals; k++, i++) {
        const int idx = partword[l][k];
        if (!(info->secondstages[idx] & (1 << s))) continue;
        const ivorbis_codebook* stagebook = look->partbooks[idx][s];
        if (!stagebook) continue;
        if (ivorbis_book_add_channels(stagebook, in, info->begin + i * grouping, ch, opb, grouping) < 0) return 0;
      }
    }
  }
  return 0;
}

// ---- mapping 0 -------------------------------------------------------------

int mapping0_inverse(ivorbis_block* vb, const ivorbis_info_mapping0* info) {
  ivorbis_dsp_state* vd = vb->vd;
  const ivorbis_info* vi = vd->vi;
  const ivorbis_dsp_private* b = &vd->backend_state;
  const int n = vb->pcmend;
  const int channels = vi->channels;
  int32_t* memo[IV_MAX_CHANNELS];
  int nonzero[IV_MAX_CHANNELS];

  // The packet holds the floors of all channels before any residue, so this loop must finish
  // before residues are read.
  for (int i = 0; i < channels; i++) {
    const int floor = info->floorsubmap[info->chmuxlist[i]];
    memo[i] = vi->floor_type[floor] == 1 ? floor1_inverse1(vb, b->flr[floor].floor1) : floor0_inverse1();
    nonzero[i] = memo[i] != nullptr;
    // The residue books add to the buffer, so it has to start from zero.
    std::memset(vb->pcm[i], 0, sizeof(int32_t) * (n / 2));
  }
  // Undoing the coupling needs both halves of a pair, so if one has data the residue of both is
  // read. memo stays null for the silent one.
  for (int i = 0; i < info->coupling_steps; i++) {
    const int m = info->coupling_mag[i], a = info->coupling_ang[i];
    if (nonzero[m] || nonzero[a]) nonzero[m] = nonzero[a] = 1;
  }
  for (int i = 0; i < info->submaps; i++) {
    int32_t* bundle[IV_MAX_CHANNELS];
    int zero[IV_MAX_CHANNELS];
    int count = 0;
    // Gathers the channels of this submap in channel order, which is the order their residues have
    // in the packet.
    for (int j = 0; j < channels; j++) {
      if (info->chmuxlist[j] != i) continue;
      zero[count] = nonzero[j];
      bundle[count++] = vb->pcm[j];
    }
    const int r = info->residuesubmap[i];
    const int type = vi->residue_type[r];
    const int status = type == 2 ? res2_inverse(vb, b->residue[r], bundle, zero, count)
                                 : res01_inverse(vb, b->residue[r], bundle, zero, count, type);
    if (status < 0) return OV_EBADPACKET;  // beyond the fixed tables
  }
  // Steps are undone last to first, since a channel may take part in several. This comes before
  // the floors, because the coupled values are residues.
  for (int i = info->coupling_steps - 1; i >= 0; i--) {
    int32_t* pm = vb->pcm[info->coupling_mag[i]];
    int32_t* pa = vb->pcm[info->coupling_ang[i]];
    ivorbis_kernels_best().couple(pm, pa, n / 2);
  }
  for (int i = 0; i < channels; i++) {
    const int floor = info->floorsubmap[info->chmuxlist[i]];
    if (vi->floor_type[floor] == 1) floor1_inverse2(vb, b->flr[floor].floor1, memo[i], vb->pcm[i]);
    else floor0_inverse2(vb->pcm[i], n / 2);
  }
  // In place: the n/2 coefficients at the start of the buffer become n samples.
  for (int i = 0; i < channels; i++) ivorbis_imdct(&b->transform[vb->W], vb->pcm[i], vb->pcm[i]);
  return 0;
}

// The packet header; 0 or a status.
int read_header(ivorbis_block* vb, ivorbis_packet* op) {
  ivorbis_dsp_state* vd = vb->vd;
  const ivorbis_info* vi = vd ? vd->vi : nullptr;
  if (!vi || !op || vi->modes <= 0) return OV_EINVAL;
  // A missing or empty packet becomes a reader of length 0, so the first read below fails and the
  // answer is OV_ENOTAUDIO.
  oggpack_readinit(&vb->opb, op->packet, op->bytes > 0 && op->packet ? op->bytes : 0);
  // Audio packets start with a 0 bit; header packets have an odd type byte and so start with 1.
  if (oggpack_read(&vb->opb, 1) != 0) return OV_ENOTAUDIO;
  const long mode = oggpack_read(&vb->opb, vd->backend_state.modebits);
  if (mode < 0 || mode >= vi->modes) return OV_EBADPACKET;
  vb->mode = static_cast<int>(mode);
  vb->W = vi->mode_param[mode]->blockflag;
  // Long blocks alone carry the two neighbour flags. Testing the second is enough: once a read has
  // run past the end, the next one fails too.
  if (vb->W) {
    vb->lW = oggpack_read(&vb->opb, 1);
    vb->nW = oggpack_read(&vb->opb, 1);
    if (vb->nW < 0) return OV_EBADPACKET;
  } else {
    vb->lW = vb->nW = 0;
  }
  // Passed through unchanged for ivorbis_blockin, which checks the sequence and trims by the
  // granule position.
  vb->granulepos = op->granulepos;
  vb->sequence = op->packetno;
  vb->eofflag = static_cast<int>(op->e_o_s);
  vb->pcmend = static_cast<int>(vi->blocksizes[vb->W]);
  // Must come before any decoding: the arrays used from here on have fixed sizes set by these two
  // limits.
  if (vb->pcmend > IV_MAX_BLOCK || vi->channels > IV_MAX_CHANNELS) {
    IV_MSGF("ERROR vb->pcmend %d, vi->channels %d\n", vb->pcmend, vi->channels);
    return OV_EBADPACKET;
  }
  // Points the channels at the block's own buffers again for each packet.
  for (int i = 0; i < IV_MAX_CHANNELS; i++) vb->pcm[i] = vb->pcmbuf[i];
  return 0;
}

}  // namespace

// Keeps the pointer to `v`, which therefore has to outlive the block's use.
int ivorbis_block_init(ivorbis_block* vb, ivorbis_dsp_state* v) {
  std::memset(vb, 0, sizeof *vb);
  vb->vd = v;
  return 0;
}

void ivorbis_block_clear(ivorbis_block* vb) {
  if (vb) std::memset(vb, 0, sizeof *vb);
}

// Decodes one packet into vb->pcm as raw transform output; windowing and overlap follow in
// ivorbis_blockin. A status other than 0 means the block should not be passed on.
int ivorbis_synthesis(ivorbis_block* vb, ivorbis_packet* op) {
  if (!vb) return OV_EINVAL;
  const int status = read_header(vb, op);
  if (status) return status;
  const ivorbis_info* vi = vb->vd->vi;
  return mapping0_inverse(vb, vi->map_param[vi->mode_param[vb->mode]->mapping]);
}

// Fills in the mode, block size and position of the packet but decodes no samples.
int ivorbis_synthesis_trackonly(ivorbis_block* vb, ivorbis_packet* op) { return vb ? read_header(vb, op) : OV_EINVAL; }

}  // namespace ivorbis
