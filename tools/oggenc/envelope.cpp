// The envelope detector: every 64 samples a windowed 128-point MDCT per
// channel, a smoothed level spectrum, seven band amplitudes against their
// recent past; a sudden rise (pre-echo) or fall (post-echo) marks the
// position, and a mark inside the next long block makes it short.
#include "envelope.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixed.h"
#include "tables.h"

namespace {

// With 1024 samples filled the search stops before position 1024 / 64 - 4 = 12, so its last window
// covers samples 704 to 831.
const int kWin = 4;   // look-ahead, in search steps
const int kPost = 2;  // marks kept beyond the current position
// Bounds, in windows, of the past that a band is compared with. The maximum must stay at least two
// below VENC_ENV_AMP, or the walk back through the ring would reach the slot about to be replaced.
const int kMinStretch = 2;
const int kMaxStretch = 12;

struct BandDef {
  int begin, length;
};
// Begin and length count level slots, one per pair of MDCT lines, so 32 exist; the last band ends
// at 22 + 8 = 30. Neighbouring bands overlap.
const BandDef kBands[VENC_ENV_BANDS] = {{2, 4}, {4, 5}, {6, 6}, {9, 8}, {13, 8}, {17, 8}, {22, 8}};

// The band windows' normalisers, 1 / sum of the window, Q30.
const int32_t* band_window(int length, int32_t* total) {
  switch (length) {
    case 4: *total = 0x187DE295; return venc_env_band_win4;
    case 5: *total = 0x13C6EF40; return venc_env_band_win5;
    case 6: *total = 0x10907DB4; return venc_env_band_win6;
    case 8: *total = 0x0C7C5C28; return venc_env_band_win8;
    default: *total = 0; return nullptr;
  }
}

}  // namespace

void venc_envelope_init(venc_envelope* e, int channels, const venc_psy_global* gi, long long_blocksize) {
  std::memset(e, 0, sizeof *e);
  e->ch = channels;
  e->winlength = 128;
  e->searchstep = 64;
  e->gi = gi;
  e->minenergy = gi->preecho_minenergy * VENC_DB_Q23;
  mdct_init(&e->mdct, e->winlength);
  e->mdct_win = venc_env_mdct_win;
  for (int j = 0; j < VENC_ENV_BANDS; j++) {
    venc_envelope_band& b = e->band[j];
    b.begin = kBands[j].begin;
    b.end = kBands[j].length;
    b.window = band_window(b.end, &b.total);
    if (!b.window) std::printf("size %d ienv_window not implemented\n", b.end);
  }
  e->filter = static_cast<venc_envelope_filter*>(
      std::calloc(static_cast<size_t>(channels) * VENC_ENV_BANDS, sizeof *e->filter));
  e->storage = 128;
  e->mark = static_cast<int*>(std::calloc(static_cast<size_t>(e->storage), sizeof *e->mark));
  e->cursor = long_blocksize / 2;
}

void venc_envelope_clear(venc_envelope* e) {
  mdct_clear(&e->mdct);
  std::free(e->filter);
  std::free(e->mark);
  std::memset(e, 0, sizeof *e);
}

// Advances the rings in `filters`, so each channel needs its own set and its windows must come
// once each, in time order.
int venc_envelope_amp(venc_envelope* e, const int32_t* data, venc_envelope_filter* filters) {
  const venc_psy_global* gi = e->gi;
  const int n = e->winlength;
  const int stretch = e->stretch / 2 > kMinStretch ? e->stretch / 2 : kMinStretch;
  // The penalty is full just after a rise and falls by one for every two further windows; at a
  // stretch of 24 it is stretch_penalty - 10, or 0 if that is negative.
  int penalty = gi->stretch_penalty - (e->stretch / 2 - kMinStretch);
  if (penalty < 0) penalty = 0;
  if (penalty > gi->stretch_penalty) penalty = gi->stretch_penalty;

  int32_t vec[128];
  int32_t spec[64];
  for (int i = 0; i < n; i++) vec[i] = venc_mul_q23(data[i], e->mdct_win[i]);
  mdct_forward(&e->mdct, vec, spec);

  // Near-DC energy over the last 16 windows; the running sum is rebuilt from
  // the partial sum at each wrap so that it never drifts.
  auto sq = [](int32_t v) { return (static_cast<int64_t>(v) * v) >> 23; };
  const int64_t temp = sq(spec[0]) + ((sq(spec[1]) * 5872025) >> 23) + ((sq(spec[2]) * 1677721) >> 23);
  int64_t decay;
  {
    venc_envelope_filter& f = filters[0];
    const int ptr = f.nearptr;
    if (ptr == 0) {
      decay = f.nearDC_acc = f.nearDC_partialacc + temp;
      f.nearDC_partialacc = temp;
    } else {
      decay = f.nearDC_acc += temp;
      f.nearDC_partialacc += temp;
    }
    // The oldest energy leaves only after `decay` was taken, so `decay` spans the 15 stored
    // windows and this one, which is why the mean divides by VENC_ENV_NEARDC + 1.
    f.nearDC_acc -= f.nearDC[ptr];
    f.nearDC[ptr] = temp;
    if (++f.nearptr == VENC_ENV_NEARDC) f.nearptr = 0;
  }
  if (decay < 0) decay = 0;
  int32_t decay_db = venc_db_q23(venc_todb_half64(static_cast<uint64_t>(decay / (VENC_ENV_NEARDC + 1)), 23));
  decay_db = decay_db < -55 * VENC_DB_Q23 ? -70 * VENC_DB_Q23 : decay_db - 15 * VENC_DB_Q23;  // at least -70 dB

  // Spread and limit: one level per pair of lines, floored by the decaying
  // near-DC level and the minimum energy.
  for (int i = 0; i < n / 2; i += 2) {
    // The squares of Q23 lines are Q46; the shift by 16 makes them Q30, the format named in the
    // level conversion below.
    const int64_t power =
        (static_cast<int64_t>(spec[i]) * spec[i] + static_cast<int64_t>(spec[i + 1]) * spec[i + 1]) >> 16;
    int32_t val = venc_db_q23(venc_todb_half64(static_cast<uint64_t>(power), 30));
    if (val < -80 * VENC_DB_Q23) val = -80 * VENC_DB_Q23;
    if (val < decay_db) val = decay_db;
    if (val < e->minenergy) val = e->minenergy;
    vec[i >> 1] = val;
    // Over 32 slots a fall of 8 dB each adds up to 256 dB, more than Q23 can hold; the limit at
    // -240 keeps the next subtraction from wrapping.
    decay_db -= 8 * VENC_DB_Q23;
    if (decay_db < -240 * VENC_DB_Q23) decay_db = -240 * VENC_DB_Q23;
  }

  int ret = 0;
  for (int j = 0; j < VENC_ENV_BANDS; j++) {
    const venc_envelope_band& b = e->band[j];
    int32_t acc = 0;
    // A band without a window keeps the amplitude 0, so its ring stays at 0 too.
    if (b.window)
      for (int i = 0; i < b.end; i++) acc += venc_mul_q30(venc_mul_q30(vec[i + b.begin], b.window[i]), b.total);

    venc_envelope_filter& f = filters[j];
    const int self = f.ampptr;
    int p = self - 1;
    if (p < 0) p += VENC_ENV_AMP;
    // This window and the one before it form the near side; the `stretch` windows before those
    // form the past. With self 0 and stretch 2 the near slot is 16 and the past slots are 15 and
    // 14.
    const int32_t postmax = acc > f.ampbuf[p] ? acc : f.ampbuf[p];
    const int32_t postmin = acc < f.ampbuf[p] ? acc : f.ampbuf[p];
    int32_t premax = -255 * VENC_DB_Q23, premin = 255 * VENC_DB_Q23;
    for (int i = 0; i < stretch; i++) {
      if (--p < 0) p += VENC_ENV_AMP;
      if (f.ampbuf[p] > premax) premax = f.ampbuf[p];
      if (f.ampbuf[p] < premin) premin = f.ampbuf[p];
    }
    f.ampbuf[self] = acc;
    if (++f.ampptr == VENC_ENV_AMP) f.ampptr = 0;

    // Two amplitudes within 255 dB of 0 can differ by 510 dB, beyond Q23 in 32 bits, hence the
    // 64-bit differences.
    const int64_t valmax = static_cast<int64_t>(postmax) - premax;
    const int64_t valmin = static_cast<int64_t>(postmin) - premin;
    if (valmax > static_cast<int64_t>(gi->preecho_thresh[j] + penalty) * VENC_DB_Q23) ret |= 1 | 4;
    if (valmin < static_cast<int64_t>(gi->postecho_thresh[j] - penalty) * VENC_DB_Q23) ret |= 2;
  }
  return ret;
}

int venc_envelope_search(venc_envelope* e, int32_t* const* pcm, long pcm_current, long centerW, int W,
                         const long* blocksizes) {
  long first = e->current / e->searchstep;
  const long last = pcm_current / e->searchstep - kWin;
  if (first < 0) first = 0;
  if (last + kWin + kPost > e->storage) {
    const long storage = last + kWin + kPost;
    int* mark = static_cast<int*>(std::realloc(e->mark, static_cast<size_t>(storage) * sizeof *mark));
    if (!mark) return -1;
    // realloc leaves the added tail undefined, and venc_envelope_mark may read any slot below
    // `storage`.
    std::memset(mark + e->storage, 0, static_cast<size_t>(storage - e->storage) * sizeof *mark);
    e->mark = mark;
    e->storage = storage;
  }

  for (long j = first; j < last; j++) {
    int ret = 0;
    if (++e->stretch > kMaxStretch * 2) e->stretch = kMaxStretch * 2;
    for (int i = 0; i < e->ch; i++)
      ret |= venc_envelope_amp(e, pcm[i] + e->searchstep * j, e->filter + i * VENC_ENV_BANDS);
    // Clears a slot two ahead, which may hold an old mark left behind by venc_envelope_shift.
    // Slots j and j + 1 are not cleared here, as the previous window may just have marked them.
    e->mark[j + kPost] = 0;
    if (ret & 1) {
      e->mark[j] = 1;
      e->mark[j + 1] = 1;
    }
    if (ret & 2) {
      e->mark[j] = 1;
      if (j > 0) e->mark[j - 1] = 1;
    }
    // Reset only after all channels have used the same stretch; the increment at the next window
    // brings it to 0.
    if (ret & 4) e->stretch = -1;
  }
  if (last > first) e->current = last * e->searchstep;

  // Marks from here on do not stop the next block from being long. With blocks of 256 and 2048 and
  // a long current block this is centerW + 512 + 1024 + 64 = centerW + 1600.
  const long testW = centerW + blocksizes[W] / 4 + blocksizes[1] / 2 + blocksizes[0] / 4;
  long j = e->cursor;
  while (j < e->current - e->searchstep) {  // the post-echo test looks back one window
    if (j >= testW) return 1;
    e->cursor = j;
    if (e->mark[j / e->searchstep] && j > centerW) {
      e->curmark = j;
      return 0;
    }
    j += e->searchstep;
  }
  return -1;
}

int venc_envelope_mark(const venc_envelope* e, long centerW, int lW, int W, int nW, const long* blocksizes) {
  // The span runs to the outer edges of the overlaps. For a long block after a short one and
  // before a long one (256 and 2048) it is centerW - 576 to centerW + 1024; a short block takes
  // 128 on each side, whatever its neighbours.
  long beginW = centerW - blocksizes[W] / 4;
  long endW = centerW + blocksizes[W] / 4;
  if (W) {
    beginW -= blocksizes[lW] / 4;
    endW += blocksizes[nW] / 4;
  } else {
    beginW -= blocksizes[0] / 4;
    endW += blocksizes[0] / 4;
  }
  if (e->curmark >= beginW && e->curmark < endW) return 1;
  const long first = beginW / e->searchstep, last = endW / e->searchstep;
  for (long i = first < 0 ? 0 : first; i < last && i < e->storage; i++)
    if (e->mark[i]) return 1;
  return 0;
}

void venc_envelope_shift(venc_envelope* e, long shift) {
  // The live marks reach kPost slots past the next window to search. With current at 1024 and a
  // shift of 512, 18 slots are live and the upper 10 move down by 8.
  const long smallsize = e->current / e->searchstep + kPost;
  const long smallshift = shift / e->searchstep;
  if (smallsize > smallshift && smallsize <= e->storage)
    std::memmove(e->mark, e->mark + smallshift, static_cast<size_t>(smallsize - smallshift) * sizeof *e->mark);
  e->current -= shift;
  if (e->curmark >= 0) e->curmark -= shift;
  e->cursor -= shift;
}
