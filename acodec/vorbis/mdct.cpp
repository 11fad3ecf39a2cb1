// The fixed-point inverse MDCT (rotations, radix-2 butterflies and a
// bit-reversal over the generated trig and bit-reverse tables), the
// windowed overlap-add of consecutive blocks and the PCM read-out.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "mdct_kernels.h"
#include "tables.h"

namespace ivorbis {

namespace {

using namespace mdct;

// Splits the n/2 words into ever smaller blocks until 32-word ones remain, which butterfly_32
// finishes. With n = 256 and log2n = 8 there are two stages: one block of 128, then two of 64,
// leaving four of 32. The trig step doubles as the block halves, so a block of any stage spans the
// same n/2 words of the table.
void butterflies(const ivorbis_transform* init, int32_t* x, int points) {
  const int stages = init->log2n - 6;
  for (int i = 0; i < stages; i++)
    for (int j = 0; j < (1 << i); j++) butterfly_generic(init->trig, x + (points >> i) * j, points >> i, 4 << i);
  for (int j = 0; j < points; j += 32) butterfly_32(x + j);
}

// Reads the butterflies' result from the upper half of `out` in bit-reversed order and writes it
// to the lower half, so no input is overwritten. w0 climbs from the bottom while w1 descends from
// the middle; they meet after n/16 rounds, having used n/4 words of `bit` and the last n/4 of the
// trig table.
void bitreverse(const ivorbis_transform* init, int32_t* out) {
  const int n = init->n;
  const int32_t* bit = init->bitrev;
  const int32_t* T = init->trig + n;
  int32_t* w0 = out;
  int32_t* x = out + (n >> 1);
  int32_t* w1 = x;
  do {
    w1 -= 4;
    for (int half = 0; half < 2; half++) {
      const int32_t* x0 = x + bit[2 * half];
      const int32_t* x1 = x + bit[2 * half + 1];
      const int32_t ta = T[2 * half], tb = T[2 * half + 1];
      const int32_t r1 = add(x0[0], x1[0]);
      const int32_t r0 = sub(x0[1], x1[1]);
      const int32_t r2 = add(M(r1, ta), M(r0, tb));
      const int32_t r3 = sub(M(r1, tb), M(r0, ta));
      const int32_t h0 = add(x0[1], x1[1]) >> 1;
      const int32_t h1 = sub(x0[0], x1[0]) >> 1;
      w0[2 * half] = add(h0, r2);
      w0[2 * half + 1] = add(h1, r3);
      w1[2 - 2 * half] = sub(h0, r2);
      w1[3 - 2 * half] = sub(r3, h1);
    }
    T += 4;
    bit += 4;
    w0 += 4;
  } while (w0 < w1);
}

}  // namespace

// Selects the tables for a block of n samples. For a size not listed the memset leaves trig and
// bitrev null, although n and log2n are set.
void mdct_init(ivorbis_transform* lookup, int n) {
  std::memset(lookup, 0, sizeof *lookup);
  lookup->n = n;
  lookup->log2n = ivorbis_ilog(static_cast<uint32_t>(n)) - 1;
  switch (n) {
    case 128:
      lookup->trig = ivorbis_trig_128;
      lookup->bitrev = ivorbis_bitrev_128;
      break;
    case 256:
      lookup->trig = ivorbis_trig_256;
      lookup->bitrev = ivorbis_bitrev_256;
      break;
    case 512:
      lookup->trig = ivorbis_trig_512;
      lookup->bitrev = ivorbis_bitrev_512;
      break;
    case 1024:
      lookup->trig = ivorbis_trig_1024;
      lookup->bitrev = ivorbis_bitrev_1024;
      break;
    case 2048:
      lookup->trig = ivorbis_trig_2048;
      lookup->bitrev = ivorbis_bitrev_2048;
      break;
    case 4096:
      lookup->trig = ivorbis_trig_4096;
      lookup->bitrev = ivorbis_bitrev_4096;
      break;
    default: IV_MSGF("mdct_init trig table size %d not implemented\n", n);
  }
}

// The index is the block size's log2 less 6: 0 is the window for 64, 5 the one for 2048. Outside 0
// to 7 the answer is null.
const int32_t* ivorbis_window(int index) {
  static const int32_t* const windows[8] = {ivorbis_window_64,   ivorbis_window_128,  ivorbis_window_256,
                                            ivorbis_window_512,  ivorbis_window_1024, ivorbis_window_2048,
                                            ivorbis_window_4096, ivorbis_window_8192};
  return index >= 0 && index < 8 ? windows[index] : nullptr;
}

void ivorbis_imdct(const ivorbis_transform* init, int32_t* in, int32_t* out) {
  ivorbis_kernels_best().imdct(init, in, out);
}

// Turns n/2 coefficients into n samples. `in` and `out` may be the same buffer, as in
// mapping0_inverse: both rotations read the lower half and write the upper, and the lower half is
// first overwritten in bitreverse.
void ivorbis_imdct_plain(const ivorbis_transform* init, int32_t* in, int32_t* out) {
  const int n = init->n, n2 = n >> 1, n4 = n >> 2;
  const int32_t* trig = init->trig;

  // First rotation.
  const int32_t* iX = in + n2 - 7;
  // Takes the odd coefficients from the top down and fills the third quarter backwards, T rising
  // from n/4.
  int32_t* oX = out + n2 + n4;
  const int32_t* T = trig + n4;
  do {
    oX -= 4;
    oX[0] = sub(M(neg(iX[2]), T[3]), M(iX[0], T[2]));
    oX[1] = sub(M(iX[0], T[3]), M(iX[2], T[2]));
    oX[2] = sub(M(neg(iX[6]), T[1]), M(iX[4], T[0]));
    oX[3] = sub(M(iX[4], T[1]), M(iX[6], T[0]));
    iX -= 8;
    T += 4;
  } while (iX >= in);

  // Second rotation.
  iX = in + n2 - 8;
  // Takes the even coefficients and fills the last quarter forwards, T falling back from n/4 to 0.
  oX = out + n2 + n4;
  T = trig + n4;
  do {
    T -= 4;
    oX[0] = add(M(iX[4], T[3]), M(iX[6], T[2]));
    oX[1] = sub(M(iX[4], T[2]), M(iX[6], T[3]));
    oX[2] = add(M(iX[0], T[1]), M(iX[2], T[0]));
    oX[3] = sub(M(iX[0], T[0]), M(iX[2], T[1]));
    iX -= 8;
    oX += 4;
  } while (iX >= in);

  butterflies(init, out + n2, n2);
  bitreverse(init, out);

  // Final rotation.
  int32_t* oX1 = out + n2 + n4;
  int32_t* oX2 = out + n2 + n4;
  int32_t* x = out;
  T = trig + n2;
  do {
    oX1 -= 4;
    oX1[3] = sub(M(x[0], T[1]), M(x[1], T[0]));
    oX2[0] = sub(neg(M(x[0], T[0])), M(x[1], T[1]));
    oX1[2] = sub(M(x[2], T[3]), M(x[3], T[2]));
    oX2[1] = sub(neg(M(x[2], T[2])), M(x[3], T[3]));
    oX1[1] = sub(M(x[4], T[5]), M(x[5], T[4]));
    oX2[2] = sub(neg(M(x[4], T[4])), M(x[5], T[5]));
    oX1[0] = sub(M(x[6], T[7]), M(x[7], T[6]));
    oX2[3] = sub(neg(M(x[6], T[6])), M(x[7], T[7]));
    oX2 += 4;
    x += 8;
    T += 8;
  } while (x < oX1);

  // Unfolding: Q0 <- Q2, Q1 <- Q2 reversed and negated, Q2 <- Q3 reversed.
  int32_t* q2 = out + n2;
  // Q2 must be copied out here before the last loop overwrites it from Q3.
  for (int i = 0; i < n4; i++) {
    out[i] = q2[i];
    out[n4 + i] = neg(q2[n4 - 1 - i]);
  }
  int32_t* q3 = out + n2 + n4;
  for (int i = 0; i < n4; i++) q2[n4 - 1 - i] = q3[i];
}

// `w` holds the rising slope. Read backwards it fades out the old samples in `pcm`, read forwards
// it fades in `next`; the sum replaces `pcm`.
void ivorbis_overlap_add_plain(int32_t* pcm, const int32_t* next, const int32_t* w, int n) {
  for (int i = 0; i < n; i++) pcm[i] = add(W(pcm[i], w[n - 1 - i]), W(next[i], w[i]));
}

// ---- overlap-add ---------------------------------------------------------------

int ivorbis_blockin(ivorbis_dsp_state* v, ivorbis_block* vb) {
  if (!v || !vb || !v->vi) return OV_EINVAL;
  // Unread PCM lies in the buffer this call would write to, so the block is refused until
  // ivorbis_pcm_read has consumed it.
  if (v->pcm_returned != -1 && v->pcm_returned < v->pcm_current) return OV_EINVAL;
  const ivorbis_info* vi = v->vi;
  ivorbis_dsp_private* b = &v->backend_state;
  if (vb->pcmend != vi->blocksizes[vb->W]) return OV_EINVAL;  // not a decoded block

  v->lW = v->W;
  v->W = vb->W;
  v->nW = -1;
  // After a gap in the packet numbers the position is unknown until a packet brings a granule
  // position again.
  if (v->sequence == -1 || v->sequence + 1 != vb->sequence) {
    v->granulepos = -1;
    b->sample_count = -1;
  }
  v->sequence = vb->sequence;

  const int n = static_cast<int>(vi->blocksizes[v->W]) / 2;
  const int n0 = static_cast<int>(vi->blocksizes[0]) / 2;
  const int n1 = static_cast<int>(vi->blocksizes[1]) / 2;
  // Each channel's buffer has two halves of n1 words. One holds the previous block's second half,
  // where the output is formed in place; the other receives this block's second half. centerW
  // swaps them after each block.
  const int thisCenter = v->centerW ? n1 : 0;
  const int prevCenter = v->centerW ? 0 : n1;

  const ivorbis_kernels& kernels = ivorbis_kernels_best();
  for (int j = 0; j < vi->channels; j++) {
    int32_t* pcm = v->pcm[j] + prevCenter;
    const int32_t* p = vb->pcm[j];
    const int32_t* w;
    int len;
    if (v->lW && v->W) {  // long-long
      w = ivorbis_window(b->wnd[1]);
      len = n1;
    } else if (v->lW) {  // long-short
      // The short slope is centred in the long half. With n1 = 1024 and n0 = 128 it starts at 512
      // - 64 = 448; the 448 samples before it are output as they stand.
      w = ivorbis_window(b->wnd[0]);
      len = n0;
      pcm += n1 / 2 - n0 / 2;
    } else if (v->W) {  // short-long
      w = ivorbis_window(b->wnd[0]);
      len = n0;
      p += n1 / 2 - n0 / 2;
    } else {  // short-short
      w = ivorbis_window(b->wnd[0]);
      len = n0;
    }
    kernels.overlap_add(pcm, p, w, len);
    // Past the short slope the long block is flat and is copied: with 1024 and 128, 512 + 64 - 128
    // = 448 samples.
    if (!v->lW && v->W) std::memcpy(pcm + len, p + len, sizeof(int32_t) * (n1 / 2 + n0 / 2 - len));
    // Stored without a window, because the slope depends on the size of the next block.
    std::memcpy(v->pcm[j] + thisCenter, vb->pcm[j] + n, sizeof(int32_t) * n);
  }

  v->centerW = v->centerW ? 0 : n1;
  const int quarters = static_cast<int>(vi->blocksizes[v->lW] / 4 + vi->blocksizes[v->W] / 4);
  // The first block has nothing to overlap with: returned equals current, so no PCM is available
  // yet.
  if (v->pcm_returned == -1) {
    v->pcm_returned = thisCenter;
    v->pcm_current = thisCenter;
  } else {
    v->pcm_returned = prevCenter;
    v->pcm_current = prevCenter + quarters;
  }
  b->sample_count = b->sample_count == -1 ? 0 : b->sample_count + quarters;

  // Granule positions come from the stream and can be anything: the
  // differences are formed in 128 bits and limited to the PCM at hand.
  const int have = v->pcm_current - v->pcm_returned;
  auto limit = [have](__int128 extra) { return static_cast<int>(extra > have ? have : extra); };
  if (v->granulepos == -1) {
    if (vb->granulepos != -1) {
      v->granulepos = vb->granulepos;
      // More samples counted than the position allows means surplus. With a count of 1600 and a
      // position of 1500, 100 samples are cut, or fewer if less PCM is at hand.
      if (b->sample_count > v->granulepos) {
        const int extra = limit(static_cast<__int128>(b->sample_count) - v->granulepos);
        if (vb->eofflag) v->pcm_current -= extra;  // the last block: trims its end
        else v->pcm_returned += extra;             // trims the beginning
      }
    }
  } else {
    if (__builtin_add_overflow(v->granulepos, quarters, &v->granulepos)) v->granulepos = INT64_MAX;
    if (vb->granulepos != -1 && v->granulepos != vb->granulepos) {
      // The stream's position replaces the computed one either way, but PCM is cut just when the
      // last block runs past it.
      if (v->granulepos > vb->granulepos && vb->eofflag)
        v->pcm_current -= limit(static_cast<__int128>(v->granulepos) - vb->granulepos);
      v->granulepos = vb->granulepos;
    }
  }
  if (vb->eofflag) v->eofflag = 1;
  return 0;
}

int ivorbis_pcm_available(const ivorbis_dsp_state* v) {
  if (v->pcm_returned >= 0 && v->pcm_returned < v->pcm_current) return v->pcm_current - v->pcm_returned;
  return 0;
}

int ivorbis_pcm_read(ivorbis_dsp_state* v, int samples) {
  if (samples < 0 || (samples && v->pcm_returned + samples > v->pcm_current)) return OV_EINVAL;
  v->pcm_returned += samples;
  return 0;
}

// Points pcmret at the unread samples without consuming them; the caller reports what it used
// through ivorbis_pcm_read.
int ivorbis_pcm_out(ivorbis_dsp_state* v) {
  const int available = ivorbis_pcm_available(v);
  if (v->vi)
    for (int j = 0; j < v->vi->channels && j < IV_MAX_CHANNELS; j++)
      v->pcmret[j] = v->pcm[j] ? v->pcm[j] + v->pcm_returned : nullptr;
  return available;
}

}  // namespace ivorbis
