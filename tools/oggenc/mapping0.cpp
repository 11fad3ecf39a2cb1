// Mapping type 0: the set-up description and the forward step of a block
// (analysis, floor, coupling, residue, written as one audio packet).
#include "tools/oggenc/mapping0.h"

#include <algorithm>

#include "acodec/vorbis/ivorbis_ident.h"
#include "tools/oggenc/analysis.h"
#include "tools/oggenc/fixed.h"
#include "tools/oggenc/window.h"

using ivorbis::ivorbis_ilog;

void venc_mapping0_pack(const venc_mapping0_params* info, int channels, oggpack_buffer* b) {
  if (info->submaps > 1) {
    oggpack_write(b, 1, 1);
    oggpack_write(b, info->submaps - 1, 4);
  } else {
    oggpack_write(b, 0, 1);
  }
  if (info->coupling_steps > 0) {
    oggpack_write(b, 1, 1);
    oggpack_write(b, info->coupling_steps - 1, 8);
    const int bits = ivorbis_ilog(channels - 1);
    for (int i = 0; i < info->coupling_steps; i++) {
      oggpack_write(b, info->coupling_mag[i], bits);
      oggpack_write(b, info->coupling_ang[i], bits);
    }
  } else {
    oggpack_write(b, 0, 1);
  }
  oggpack_write(b, 0, 2);
  if (info->submaps > 1)
    for (int i = 0; i < channels; i++) oggpack_write(b, info->chmuxlist[i], 4);
  for (int i = 0; i < info->submaps; i++) {
    oggpack_write(b, 0, 8);
    oggpack_write(b, info->floorsubmap[i], 8);
    oggpack_write(b, info->residuesubmap[i], 8);
  }
}

// ---- forward step ------------------------------------------------------------

namespace {

// Level of an FFT bin's power re^2 + im^2 (values in 2^23 scale, 64-bit),
// 10 log10 in Q16: both parts shifted down together until they fit 31 bits.
int32_t power_level(int64_t re, int64_t im) {
  uint64_t a = static_cast<uint64_t>(re < 0 ? -re : re), b = static_cast<uint64_t>(im < 0 ? -im : im);
  const uint64_t top = a | b;
  const int bits = top ? 64 - __builtin_clzll(top) : 0;
  const int s = bits > 31 ? bits - 31 : 0;
  a >>= s;
  b >>= s;
  return venc_todb_half64(a * a + b * b, 46 - 2 * s);
}

// The order of power_level's results without the dB conversion: the shifted
// power scaled back by the shift. The conversion is monotonic in that value,
// so the bin with the largest key has the largest level. A part of 2^63
// (s = 33) would overflow the key: it saturates, and the caller then
// converts every bin.
unsigned __int128 power_key(int64_t re, int64_t im) {
  uint64_t a = static_cast<uint64_t>(re < 0 ? -re : re), b = static_cast<uint64_t>(im < 0 ? -im : im);
  const uint64_t top = a | b;
  const int bits = top ? 64 - __builtin_clzll(top) : 0;
  const int s = bits > 31 ? bits - 31 : 0;
  a >>= s;
  b >>= s;
  if (s > 32) return ~static_cast<unsigned __int128>(0);
  return static_cast<unsigned __int128>(a * a + b * b) << (2 * s);
}

constexpr int32_t kFloor115 = -0x39800000;  // -115 dB, Q23

}  // namespace

int venc_mapping0_forward(venc_block* vb) {
  venc_analysis_state* vd = vb->vd;
  venc_stream_info* vi = vd->vi;
  venc_codec_setup* ci = vi->codec_setup;
  venc_backend* b = vd->backend_state;
  const int n = vb->pcmend, half = n / 2, ch = vi->channels;
  const int W = static_cast<int>(vb->W);
  const venc_mapping0_params* info = &ci->map_param[ci->mode_param[W].mapping];
  const venc_psy_lookup* psy = &b->psy[vb->blocktype + (W ? 2 : 0)];
  vb->mode = W;

  auto ints = [&](size_t count) { return static_cast<int32_t*>(venc_block_alloc(vb, sizeof(int32_t) * count)); };
  int32_t** gmdct = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * ch));
  int32_t** logmdct = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * ch));
  int32_t** logmask = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * ch));
  int32_t** res = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * ch));
  int** ilogmask = static_cast<int**>(venc_block_alloc(vb, sizeof(int*) * ch));
  int** posts = static_cast<int**>(venc_block_alloc(vb, sizeof(int*) * ch));
  int* nonzero = static_cast<int*>(venc_block_alloc(vb, sizeof(int) * ch));
  int64_t* fft = static_cast<int64_t*>(venc_block_alloc(vb, sizeof(int64_t) * n));
  int32_t* noise = ints(half);
  int32_t* tone = ints(half);

  const int32_t scale_db = venc_todb(0x40000 / n, 16) + 0x5851;  // level of 4/n, +0.345 dB, Q16
  for (int i = 0; i < ch; i++) {
    int32_t* pcm = vb->pcm[i];
    gmdct[i] = ints(half);
    logmdct[i] = ints(half);
    logmask[i] = ints(half);
    res[i] = ints(2 * half);
    ilogmask[i] = static_cast<int*>(venc_block_alloc(vb, sizeof(int) * half));
    posts[i] = static_cast<int*>(venc_block_alloc(vb, sizeof(int) * VENC_FLOOR1_MAX_POSTS));

    venc_window_apply(pcm, b->window, ci->blocksizes, static_cast<int>(vb->lW), W, static_cast<int>(vb->nW));
    mdct_forward(&b->transform[W], pcm, gmdct[i]);
    venc_fft_forward(&b->fft_look[W], pcm, fft);

    // The maximum of the log power spectrum of the windowed block, Q23 dB.
    // Only the maximum is used and the level is monotonic in power_key, so
    // the loudest bin is found first and converted alone.
    const int64_t dc = fft[0] < 0 ? -fft[0] : fft[0];
    int32_t level = scale_db + venc_todb64(static_cast<uint64_t>(dc), 23) + 0x5851;
    int32_t local_max = static_cast<int32_t>(std::max<int64_t>(int64_t(level) << 7, kFloor115));
    int loudest = 1;
    unsigned __int128 loudest_key = power_key(fft[1], fft[2]);
    for (int j = 3; j < n - 1; j += 2) {
      const unsigned __int128 key = power_key(fft[j], fft[j + 1]);
      if (key > loudest_key) {
        loudest_key = key;
        loudest = j;
      }
    }
    const bool saturated = loudest_key == ~static_cast<unsigned __int128>(0);
    for (int j = saturated ? 1 : loudest; j < n - 1 && (saturated || j == loudest); j += 2) {
      level = scale_db + power_level(fft[j], fft[j + 1]) + 0x5851;
      local_max = std::max(local_max, static_cast<int32_t>(std::max<int64_t>(int64_t(level) << 7, kFloor115)));
    }
    if (local_max > 0) local_max = 0;

    for (int j = 0; j < half; j++) {
      const int64_t v = (int64_t(venc_todb(gmdct[i][j], 23)) << 7) + 0x2C28F5;
      logmdct[i][j] = static_cast<int32_t>(std::max<int64_t>(v, kFloor115));
    }
    venc_psy_noisemask(psy, logmdct[i], noise);
    venc_psy_tonemask(psy, tone, local_max);
    venc_psy_offset_and_mix(psy, noise, tone, 1, logmask[i], gmdct[i], logmdct[i]);
    if (!venc_floor1_fit(&b->flr[info->floorsubmap[0]], logmdct[i], logmask[i], posts[i])) posts[i] = nullptr;
  }

  const venc_psy_coupling coupling = {info->coupling_steps, info->coupling_mag, info->coupling_ang};
  int32_t** memo = nullptr;
  const int limit = ci->psy_g_param.coupling_pointlimit[W][VENC_PACKETBLOBS / 2];
  const int lowpass = ci->psy_g_param.sliding_lowpass[W][VENC_PACKETBLOBS / 2];
  if (info->coupling_steps) {
    memo = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * info->coupling_steps));
    for (int s = 0; s < info->coupling_steps; s++) {
      memo[s] = ints(half);
    }
    venc_psy_couple_memo(psy, &coupling, gmdct, memo, limit);
    // The coupling sort's order would serve only the normalisation of
    // partitions, which never starts in this configuration (start 9999):
    // it is not run.
    venc_psy_hf_reduction(psy, &coupling, memo, limit);
  }
  int** sortindex = nullptr;
  if (psy->vi->normal_channel_p) {
    sortindex = static_cast<int**>(venc_block_alloc(vb, sizeof(int*) * ch));
    for (int i = 0; i < ch; i++) {
      sortindex[i] = static_cast<int*>(venc_block_alloc(vb, sizeof(int) * half));
      venc_psy_noise_normalize_sort(psy, gmdct[i], sortindex[i]);
    }
  }

  // The packet: audio type, mode, window neighbours, then the floors,
  // the coupled residues.
  oggpack_buffer* opb = &vb->opb;
  oggpack_write(opb, 0, 1);
  oggpack_write(opb, W, b->modebits);
  if (W) {
    oggpack_write(opb, vb->lW, 1);
    oggpack_write(opb, vb->nW, 1);
  }
  for (int i = 0; i < ch; i++) {
    const int fl = info->floorsubmap[0];
    nonzero[i] = venc_floor1_encode(opb, &b->flr[fl], ci->fullbooks, posts[i], ilogmask[i], half);
    venc_psy_remove_floor(psy, gmdct[i], ilogmask[i], res[i], lowpass);
    venc_psy_noise_normalize(psy, res[i], res[i] + half, sortindex ? sortindex[i] : nullptr);
  }
  if (info->coupling_steps)
    venc_psy_couple(psy, &ci->psy_g_param, &coupling, res, memo, ilogmask, nonzero, lowpass, VENC_PACKETBLOBS / 2);

  int32_t** bundle = static_cast<int32_t**>(venc_block_alloc(vb, sizeof(int32_t*) * ch));
  for (int i = 0; i < ch; i++) bundle[i] = res[i] + half;
  venc_residue_look* rlook = &b->residue[info->residuesubmap[0]];
  const int partvals = (rlook->info->end - rlook->info->begin) / rlook->info->grouping;
  int* classes = static_cast<int*>(venc_block_alloc(vb, sizeof(int) * (partvals > 0 ? partvals : 1)));
  if (venc_residue2_class(rlook, bundle, nonzero, ch, half, classes))
    venc_residue2_forward(opb, rlook, bundle, nonzero, ch, half, classes);
  return 0;
}
