// The analysis state: PCM in, edges extrapolated, blocks out; block memory;
// the bit-rate stage of an unmanaged stream.
#include "tools/oggenc/analysis.h"

#include <cstdlib>
#include <cstring>

#include "tools/oggenc/debug.h"
#include "tools/oggenc/lpc.h"
#include "tools/oggenc/mapping0.h"
#include "tools/oggenc/window.h"

namespace {

// Cuts a stream of PCM into overlapping blocks and hands each on as a packet, from one sliding
// buffer per channel. Samples go where venc_analysis_buffer points and venc_analysis_wrote counts
// them; venc_analysis_blockout then copies out one window per call and slides the buffer down. A
// block goes through venc_analyse_block and, when that got no packet to fill, through
// venc_bitrate_addblock and venc_bitrate_flushpacket. centerW, pcm_current and eofflag count from
// the buffer's start, so a slide has to adjust them together.
void block_ripcord(venc_block* vb);

// PCM (2^23 full scale) to the predictor's Q30, held within 32 bits.
int32_t to_q30(int32_t x) {
  // The limits are twice full scale: 2^24 - 1 times 128 is 2^31 - 128, and -2^24 times 128 is
  // exactly -2^31.
  if (x > (1 << 24) - 1) x = (1 << 24) - 1;
  if (x < -(1 << 24)) x = -(1 << 24);
  return x * 128;
}

void free_headers(venc_backend* b) {
  if (!b->have_headers) return;
  for (auto& h : b->header) oggpack_writeclear(&h);
  b->have_headers = 0;
}

// Runs once the first long block of input is there: the 1024 samples before
// the first real one become a backwards prediction of the signal.
void preextrapolate(venc_analysis_state* v) {
  const int order = 16;
  // Set before the early returns: venc_analysis_blockout waits for this flag, so a stream too
  // short to predict from still gets its blocks, with zeros in front.
  v->preextrapolate = 1;
  if (v->pcm_current - v->centerW <= order * 2) return;
  int32_t* work = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * v->pcm_current));
  if (!work) return;
  venc_lpc_coeff lpc[16];
  for (int i = 0; i < v->vi->channels; i++) {
    int32_t* pcm = v->pcm[i];
    // Time runs backwards in work, newest sample first. The n real samples come first there, and
    // the oldest 16 of them seed a forward prediction that fills the centerW places after them,
    // which are the buffer's front.
    for (long j = 0; j < v->pcm_current; j++) work[j] = to_q30(pcm[v->pcm_current - j - 1]);
    std::memset(pcm + v->pcm_current, 0, sizeof(int32_t) * (v->pcm_storage - v->pcm_current));
    const long n = v->pcm_current - v->centerW;
    venc_lpc_from_data(work, lpc, static_cast<int>(n), order);
    venc_lpc_predict(lpc, work + n - order, order, work + n, v->centerW);
    for (long j = 0; j < v->pcm_current; j++) pcm[v->pcm_current - j - 1] = work[j] / 128;
  }
  std::free(work);
}

}  // namespace

int venc_analysis_init(venc_analysis_state* v, venc_stream_info* vi) {
  std::memset(v, 0, sizeof *v);
  venc_codec_setup* ci = vi->codec_setup;
  if (!ci) return VENC_EFAULT;
  venc_backend* b = static_cast<venc_backend*>(std::calloc(1, sizeof(venc_backend)));
  if (!b) return VENC_EFAULT;
  v->vi = vi;
  v->backend_state = b;
  b->modebits = 1;
  for (int i = 0; i < 2; i++) {
    mdct_init(&b->transform[i], static_cast<int>(ci->blocksizes[i]));
    int exp = 0;
    while ((1L << exp) < ci->blocksizes[i]) exp++;
    // A block of 2048 gives exp 11 and index 5, one of 256 exp 8 and index 2.
    b->window[i] = exp - 6;
    venc_fft_init(&b->fft_look[i], static_cast<int>(ci->blocksizes[i]));
  }
  // The books hang on the set-up, not on this state: they are built when it has none yet, and
  // venc_analysis_state_clear leaves them.
  if (!ci->fullbooks) {
    ci->fullbooks = static_cast<venc_codebook*>(std::calloc(ci->books, sizeof(venc_codebook)));
    if (!ci->fullbooks) return VENC_EFAULT;
    for (int i = 0; i < ci->books; i++) {
      if (venc_book_init(ci->fullbooks + i, ci->book_param[i]) < 0) return VENC_EFAULT;
      vi->books_initialised++;
    }
  }
  for (int i = 0; i < 4; i++)
    _vp_psy_init(&b->psy[i], &ci->psy_param[i], &ci->psy_g_param,
                 static_cast<int>(ci->blocksizes[ci->psy_param[i].blockflag] / 2), vi->rate);
  v->pcm_storage = ci->blocksizes[1];
  v->pcm = static_cast<int32_t**>(std::calloc(vi->channels, sizeof(int32_t*)));
  v->pcmret = static_cast<int32_t**>(std::calloc(vi->channels, sizeof(int32_t*)));
  if (!v->pcm || !v->pcmret) return VENC_EFAULT;
  for (int i = 0; i < vi->channels; i++) {
    v->pcm[i] = static_cast<int32_t*>(std::calloc(v->pcm_storage, sizeof(int32_t)));
    if (!v->pcm[i]) return VENC_EFAULT;
  }
  v->lW = v->W = 0;
  // Input starts at the first window's centre, behind half a long block of zeros that
  // preextrapolate later overwrites.
  v->centerW = ci->blocksizes[1] / 2;
  v->pcm_current = v->centerW;
  for (int i = 0; i < ci->floors; i++) venc_floor1_look_init(&b->flr[i], &ci->floor_param[i]);
  for (int i = 0; i < ci->residues; i++) venc_residue_look_init(&b->residue[i], &ci->residue_param[i], ci->fullbooks);
  venc_envelope_init(&b->ve, vi->channels, &ci->psy_g_param, ci->blocksizes[1]);
  venc_bitrate_init(v);
  // Packets 0 to 2 are the three headers, so audio starts at 3.
  v->sequence = 3;
  v->granulepos = 0;
  v->analysisp = 1;
  return 0;
}

void venc_analysis_state_clear(venc_analysis_state* v) {
  venc_backend* b = v->backend_state;
  if (b) {
    venc_envelope_clear(&b->ve);
    for (int i = 0; i < 2; i++) {
      mdct_clear(&b->transform[i]);
      venc_fft_clear(&b->fft_look[i]);
    }
    for (auto& p : b->psy) venc_psy_clear(&p);
    free_headers(b);
    std::free(b);
  }
  if (v->pcm) {
    for (int i = 0; v->vi && i < v->vi->channels; i++) std::free(v->pcm[i]);
    std::free(v->pcm);
  }
  std::free(v->pcmret);
  std::memset(v, 0, sizeof *v);
}

int venc_headers_out(venc_analysis_state* v, const venc_comments* vc, ogg_packet* op, ogg_packet* op_comm,
                     ogg_packet* op_code) {
  venc_backend* b = v->backend_state;
  if (!b || !v->vi || !v->vi->codec_setup) return VENC_EFAULT;
  free_headers(b);
  for (auto& h : b->header) oggpack_writeinit(&h);
  b->have_headers = 1;
  int ret = venc_identification_header(v->vi, &b->header[0], op);
  if (!ret) ret = venc_comment_header(vc, &b->header[1], op_comm);
  if (!ret) ret = venc_setup_header(v->vi, &b->header[2], op_code);
  // The packets are emptied because free_headers releases the buffers they may already point into.
  if (ret) {
    *op = *op_comm = *op_code = {};
    free_headers(b);
  }
  return ret;
}

// Returns where each channel's next vals samples go, or null when memory runs out. A later call
// may move the rows, so fetch the pointers anew each time.
int32_t** venc_analysis_buffer(venc_analysis_state* v, int vals) {
  venc_backend* b = v->backend_state;
  if (b) free_headers(b);
  if (v->pcm_current + vals >= v->pcm_storage) {
    const long storage = v->pcm_current + vals * 2L;
    for (int i = 0; i < v->vi->channels; i++) {
      int32_t* grown = static_cast<int32_t*>(std::realloc(v->pcm[i], storage * sizeof(int32_t)));
      if (!grown) return nullptr;
      // Stored row by row: if a later channel fails, the rows stay valid and the old pcm_storage
      // still fits them all.
      v->pcm[i] = grown;
    }
    v->pcm_storage = storage;
  }
  for (int i = 0; i < v->vi->channels; i++) v->pcmret[i] = v->pcm[i] + v->pcm_current;
  return v->pcmret;
}

int venc_analysis_wrote(venc_analysis_state* v, int vals) {
  const venc_codec_setup* ci = v->vi->codec_setup;
  const long longblock = ci->blocksizes[1];
  if (vals > 0) {
    if (v->pcm_current + vals > v->pcm_storage) return VENC_EINVAL;
    v->pcm_current += vals;
    if (!v->preextrapolate && v->pcm_current - v->centerW > longblock) preextrapolate(v);
    return 0;
  }
  // End of input: three long blocks of predicted padding after the last
  // real sample, so the last blocks end smoothly.
  if (!v->preextrapolate) preextrapolate(v);
  if (!venc_analysis_buffer(v, static_cast<int>(longblock * 3))) return VENC_EFAULT;
  // The real samples end here. The mark is above zero even without input, since pcm_current starts
  // at centerW, so it can't be mistaken for 0, no end yet.
  v->eofflag = v->pcm_current;
  v->pcm_current += longblock * 3;
  const int order = 32;
  for (int i = 0; i < v->vi->channels; i++) {
    int32_t* pcm = v->pcm[i];
    if (v->eofflag > order * 2) {
      // The fit uses at most the newest long block, in Q30. The prediction itself is seeded from
      // pcm and written right behind the last real sample, so it stays at PCM scale.
      const long n = v->eofflag < longblock ? v->eofflag : longblock;
      int32_t* work = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
      if (!work) return VENC_EFAULT;
      for (long j = 0; j < n; j++) work[j] = to_q30(pcm[v->eofflag - n + j]);
      venc_lpc_coeff lpc[32];
      venc_lpc_from_data(work, lpc, static_cast<int>(n), order);
      std::free(work);
      venc_lpc_predict(lpc, pcm + v->eofflag - order, order, pcm + v->eofflag, v->pcm_current - v->eofflag);
    } else {
      std::memset(pcm + v->eofflag, 0, sizeof(int32_t) * (v->pcm_current - v->eofflag));
    }
  }
  return 0;
}

int venc_analysis_blockout(venc_analysis_state* v, venc_block* vb) {
  venc_codec_setup* ci = v->vi->codec_setup;
  venc_backend* b = v->backend_state;
  if (!v->preextrapolate || v->eofflag == -1) return 0;
  const long beginW = v->centerW - ci->blocksizes[v->W] / 2;

  const int bp =
      venc_envelope_search(&b->ve, v->pcm, v->pcm_current, v->centerW, static_cast<int>(v->W), ci->blocksizes);
  // With -1 the search has not settled the next size: during input that means waiting for more
  // samples, after the end the next block is short.
  if (bp == -1) {
    if (v->eofflag == 0) return 0;
    v->nW = 0;
  } else {
    v->nW = bp;
  }
  // Neighbouring centres lie a quarter of both sizes apart. From a 2048 block centred at 1024 to a
  // 256 one: 1024 + 512 + 64 = 1600, and samples are needed up to 1600 + 128 = 1728.
  const long centerNext = v->centerW + ci->blocksizes[v->W] / 4 + ci->blocksizes[v->nW] / 4;
  if (v->pcm_current < centerNext + ci->blocksizes[v->nW] / 2) return 0;

  // Fill the block: a delayed copy of each channel from the window's start.
  block_ripcord(vb);
  vb->eofflag = 0;
  vb->lW = v->lW;
  vb->W = v->W;
  vb->nW = v->nW;
  // A long block with a short neighbour is a transition. The long and short types share the values
  // 0 and 1, so telling them apart takes W as well.
  if (v->W) vb->blocktype = (!v->lW || !v->nW) ? VENC_BLOCKTYPE_TRANSITION : VENC_BLOCKTYPE_LONG;
  else
    vb->blocktype = venc_envelope_mark(&b->ve, v->centerW, static_cast<int>(v->lW), static_cast<int>(v->W),
                                       static_cast<int>(v->nW), ci->blocksizes)
                        ? VENC_BLOCKTYPE_IMPULSE
                        : VENC_BLOCKTYPE_PADDING;
  vb->vd = v;
  vb->sequence = v->sequence++;
  // Taken before the advance below, so it counts the samples up to this block's centre: 0 for the
  // first block.
  vb->granulepos = v->granulepos;
  vb->pcmend = static_cast<int>(ci->blocksizes[v->W]);
  vb->pcm = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * v->vi->channels));
  for (int i = 0; i < v->vi->channels; i++) {
    // The copy begins at the buffer's start, so beginW samples of history lie before pcm[i][0]. It
    // has to be a copy, because the slide below overwrites v->pcm before the block is analysed.
    int32_t* delay = static_cast<int32_t*>(venc_block_alloc(vb, (vb->pcmend + beginW) * sizeof(int32_t)));
    std::memcpy(delay, v->pcm[i], (vb->pcmend + beginW) * sizeof(int32_t));
    vb->pcm[i] = delay + beginW;
  }

  // The block whose centre reaches the end of the real samples is the last; -1 makes later calls
  // return 0.
  if (v->eofflag && v->centerW >= v->eofflag) {
    v->eofflag = -1;
    vb->eofflag = 1;
    return 1;
  }

  // Move the buffers down so the next block's centre sits at half a long block.
  const long new_centerNext = ci->blocksizes[1] / 2;
  const long movementW = centerNext - new_centerNext;
  if (movementW > 0) {
    venc_envelope_shift(&b->ve, movementW);
    v->pcm_current -= movementW;
    for (int i = 0; i < v->vi->channels; i++)
      std::memmove(v->pcm[i], v->pcm[i] + movementW, v->pcm_current * sizeof(int32_t));
    v->lW = v->W;
    v->W = v->nW;
    v->centerW = new_centerNext;
    if (v->eofflag) {
      // The end slides along with the samples. With eofflag 1924 and a slide of 1024 it moves to
      // 900; the new centre 1024 is 124 past it, so the position grows by 1024 - 124 = 900.
      v->eofflag -= movementW;
      if (v->eofflag <= 0) v->eofflag = -1;
      // No padding into the granule position.
      if (v->centerW >= v->eofflag) v->granulepos += movementW - (v->centerW - v->eofflag);
      else v->granulepos += movementW;
    } else {
      v->granulepos += movementW;
    }
  }
  return 1;
}

// ---- block memory ----------------------------------------------------------

void* venc_block_alloc(venc_block* vb, long bytes) {
  bytes = (bytes + 7) & ~7L;
  if (bytes + vb->localtop > vb->localalloc) {
    if (vb->localstore) {
      venc_block_chain* link = static_cast<venc_block_chain*>(std::malloc(sizeof(venc_block_chain)));
      if (!link) std::abort();
      // The full area is set aside, not reallocated, because pointers into it stay in use until
      // the next block_ripcord. totaluse sums the bytes used in such areas.
      vb->totaluse += vb->localtop;
      link->next = vb->reap;
      link->ptr = vb->localstore;
      vb->reap = link;
    }
    vb->localalloc = bytes;
    vb->localstore = std::malloc(bytes);
    if (!vb->localstore) std::abort();  // out of memory: nothing sane to encode with
    vb->localtop = 0;
  }
  void* ret = static_cast<char*>(vb->localstore) + vb->localtop;
  vb->localtop += bytes;
  return ret;
}

namespace {

// Frees the retired areas and grows the current one to hold them all.
void block_ripcord(venc_block* vb) {
  venc_block_chain* reap = vb->reap;
  while (reap) {
    venc_block_chain* next = reap->next;
    std::free(reap->ptr);
    std::free(reap);
    reap = next;
  }
  if (vb->totaluse) {
    // With 4096 bytes used in retired areas and a current one of 8192, the new area has 12288.
    void* grown = std::realloc(vb->localstore, vb->totaluse + vb->localalloc);
    if (!grown) std::abort();
    vb->localstore = grown;
    vb->localalloc += vb->totaluse;
    vb->totaluse = 0;
  }
  vb->localtop = 0;
  vb->reap = nullptr;
}
}  // namespace

int venc_block_init(venc_analysis_state* v, venc_block* vb) {
  std::memset(vb, 0, sizeof *vb);
  vb->vd = v;
  oggpack_writeinit(&vb->opb);
  return 0;
}

int venc_block_clear(venc_block* vb) {
  // Has to come before the free: it may reallocate localstore, and the memset would lose the
  // retired areas.
  block_ripcord(vb);
  std::free(vb->localstore);
  if (vb->opb.buffer) oggpack_writeclear(&vb->opb);
  std::memset(vb, 0, sizeof *vb);
  return 0;
}

int venc_analyse_block(venc_block* vb, ogg_packet* op) {
  vb->glue_bits = vb->time_bits = vb->floor_bits = vb->res_bits = 0;
  oggpack_reset(&vb->opb);
  const int ret = venc_mapping0_forward(vb);
  if (ret) return ret;
  // Without op the packet stays in vb->opb for the bit-rate stage. With it, op->packet points into
  // that buffer, which the next analysis of this block resets.
  if (op) {
    if (venc_bitrate_managed(vb)) return VENC_EINVAL;
    op->packet = oggpack_get_buffer(&vb->opb);
    op->bytes = oggpack_bytes(&vb->opb);
    op->b_o_s = 0;
    op->e_o_s = vb->eofflag;
    op->granulepos = vb->granulepos;
    op->packetno = vb->sequence;
  }
  return 0;
}

// ---- bit-rate stage (unmanaged) --------------------------------------------

int venc_bitrate_init(venc_analysis_state* v) {
  std::memset(&v->backend_state->bms, 0, sizeof v->backend_state->bms);
  // Managed bit rates (a bit reservoir) are not built: the stream stays
  // unmanaged.
  if (v->vi->codec_setup->hi.managed) VENC_MSG("vorbis_bitrate_init after test not implemented\n");
  return 0;
}

int venc_bitrate_managed(const venc_block* vb) { return vb->vd->backend_state->bms.managed; }

int venc_bitrate_addblock(venc_block* vb) {
  venc_bitrate_state* bm = &vb->vd->backend_state->bms;
  if (bm->managed) return 0;
  // There is one slot: a second block is refused until venc_bitrate_flushpacket has emptied it. It
  // holds a bare pointer, so the block must outlive its stay.
  if (bm->vb) return -1;
  bm->vb = vb;
  return 0;
}

// Returns 1 when a block was waiting, 0 when none was. A null op empties the slot without handing
// over the packet.
int venc_bitrate_flushpacket(venc_analysis_state* v, ogg_packet* op) {
  venc_bitrate_state* bm = &v->backend_state->bms;
  venc_block* vb = bm->vb;
  if (!vb) return 0;
  if (op) {
    op->packet = oggpack_get_buffer(&vb->opb);
    op->bytes = oggpack_bytes(&vb->opb);
    op->b_o_s = 0;
    op->e_o_s = vb->eofflag;
    op->granulepos = vb->granulepos;
    op->packetno = vb->sequence;
  }
  bm->vb = nullptr;
  return 1;
}
