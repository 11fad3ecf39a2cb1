// Floor type 1: least-squares fit of the posts to the mask with greedy
// splitting, the packet encoding of the posts and the integer line render.
#include "tools/oggenc/floor1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "acodec/vorbis/floor1_line.h"
#include "acodec/vorbis/ivorbis_ident.h"
#include "tools/oggenc/fixed.h"

using ivorbis::ivorbis_floor1_line;
using ivorbis::ivorbis_floor1_point;
using ivorbis::ivorbis_ilog;

namespace {

// dB (Q23) to the fit's 0..1023 scale: dB x 7.3142857 + 1023.5, truncated.
int db_quant(int32_t db) {
  // 0 dB gives 1023 and -70 dB gives -512 + 1023.5, so 511. Levels from about -140 dB down become
  // 0, which accumulate_fit treats as no data.
  const int64_t q20 = (int64_t(db) * 0x750750) >> 23;  // Q20
  const int64_t v = (q20 + (int64_t(10235) << 20) / 10) >> 20;
  if (v < 0) return 0;
  return v > 1023 ? 1023 : static_cast<int>(v);
}

// Sums of bin numbers, levels, squares and products, with the weighted count. Because sums of
// adjacent spans simply add, fit_line can fit any run of spans without going back to the bins.
struct fit_acc {
  int x0, x1;
  int64_t xa, ya, x2a, y2a, xya, an;
};

// Sums of one span, the points near the spectrum weighted up; the count of
// those points.
int accumulate_fit(const int* quant, const unsigned char* near, int x0, int x1, fit_acc* a, int n,
                   const venc_floor1_params* info) {
  int64_t xa = 0, ya = 0, x2a = 0, y2a = 0, xya = 0, na = 0;
  int64_t xb = 0, yb = 0, x2b = 0, y2b = 0, xyb = 0, nb = 0;
  // The end is stored before it is clipped, so a line is still evaluated at the post's own
  // position. Both ends belong to the span, so a bin at an inner post counts in the spans on both
  // sides.
  a->x0 = x0;
  a->x1 = x1;
  if (x1 >= n) x1 = n - 1;
  for (int i = x0; i <= x1; i++) {
    const int q = quant[i];
    if (!q) continue;
    if (near[i]) {
      xa += i;
      ya += q;
      x2a += int64_t(i) * i;
      y2a += q * q;
      xya += int64_t(i) * q;
      na++;
    } else {
      xb += i;
      yb += q;
      x2b += int64_t(i) * i;
      y2b += q * q;
      xyb += int64_t(i) * q;
      nb++;
    }
  }
  // The fewer near points there are, the more each one weighs: with 4 near, 11 others and a
  // twofitweight of 2 the weight is 15 * 2 / 5 + 1 = 7, so 28 against 11. The + 1 in the divisor
  // covers a span without near points.
  const int64_t w = (na + nb) * info->twofitweight / (na + 1) + 1;
  a->xa = xa * w + xb;
  a->ya = ya * w + yb;
  a->x2a = x2a * w + x2b;
  a->y2a = y2a * w + y2b;
  a->xya = xya * w + xyb;
  a->an = na * w + nb;
  return static_cast<int>(na);
}

int64_t q16_quotient(__int128 num, __int128 den) { return static_cast<int64_t>((num << 16) / den); }

// Least-squares line over `fits` spans; *y0, *y1 given (>= 0) are fixed
// ends. 1 for a failed fit (both ends 0).
int fit_line(const fit_acc* a, int fits, int* y0, int* y1) {
  int64_t x = 0, y = 0, x2 = 0, xy = 0, count = 0;
  const int x0 = a[0].x0, x1 = a[fits - 1].x1;
  for (int i = 0; i < fits; i++) {
    x += a[i].xa;
    y += a[i].ya;
    x2 += a[i].x2a;
    xy += a[i].xya;
    count += a[i].an;
  }
  // A given end enters as one more point of weight 1: it pulls the line, and the result still
  // overwrites it. The calls in venc_floor1_fit pass -200, which leaves both ends free.
  if (*y0 >= 0) {
    x += x0;
    y += *y0;
    x2 += int64_t(x0) * x0;
    xy += int64_t(*y0) * x0;
    count++;
  }
  if (*y1 >= 0) {
    x += x1;
    y += *y1;
    x2 += int64_t(x1) * x1;
    xy += int64_t(*y1) * x1;
    count++;
  }
  const __int128 denom = __int128(count) * x2 - __int128(x) * x;
  // The denominator is 0 when there are no points or all of them lie on one bin, where no slope
  // exists.
  if (denom <= 0) {
    *y0 = *y1 = 0;
    return 1;
  }
  const int64_t icpt = q16_quotient(__int128(y) * x2 - __int128(xy) * x, denom);
  const int64_t slope = q16_quotient(__int128(count) * xy - __int128(x) * y, denom);
  // Intercept and slope are Q16 and the intercept belongs to bin 0, so the positions are absolute
  // bins. Adding 0x8000 rounds to nearest: an intercept of 100.25 with a slope of 0.5 gives 104 at
  // bin 8.
  const int64_t e0 = (icpt + slope * x0 + 0x8000) >> 16, e1 = (icpt + slope * x1 + 0x8000) >> 16;
  *y0 = static_cast<int>(std::clamp<int64_t>(e0, 0, 1023));
  *y1 = static_cast<int>(std::clamp<int64_t>(e1, 0, 1023));
  return 0;
}

// 1 when the line from (x0, y0) to (x1, y1) leaves the error bounds.
int inspect_error(int x0, int x1, int y0, int y1, const int* quant, const unsigned char* near,
                  const venc_floor1_params* info) {
  int64_t mse = 0;
  int n = 0;
  const bool inside = ivorbis_floor1_line(x0, x1, y0, y1, x1, [&](int x, int y) {
    const int val = quant[x];
    mse += int64_t(y - val) * (y - val);
    n++;
    // The first point is checked even where the spectrum is 0.
    return !(near[x] && (x == x0 || val) && (y + info->maxover < val || y - info->maxunder > val));
  });
  if (!inside) return 1;
  // On a short span a single deviation within the bounds could already exceed the mean limit, so
  // the mean is not tested. With maxover 60 and maxerr 100 this accepts spans of up to 35 points,
  // as 3600 / 35 is above 100 and 3600 / 36 is not.
  if (info->maxover * info->maxover / n > info->maxerr) return 0;
  if (info->maxunder * info->maxunder / n > info->maxerr) return 0;
  return mse / n > info->maxerr ? 1 : 0;
}

// `a` holds the value at the end of the line arriving from the left, `b` the one at the start of
// the line leaving to the right. A negative value means none, and if both are missing the result
// is negative; 300 and 305 give 302.
int post_y(const int* a, const int* b, int pos) {
  if (a[pos] < 0) return b[pos];
  if (b[pos] < 0) return a[pos];
  return (a[pos] + b[pos]) >> 1;
}

// The residue holds at most 255 steps (48 dB) above the floor; a narrow
// peak between two posts, which the least-squares lines pass below, would be
// cut off there. Raises the posts on both sides of such a span until the
// floor stays within 45 dB of the spectrum (the posts' quantisation and
// rounding take the rest of the margin); a raised post is coded.
void raise_under_peaks(const venc_floor1_look* look, const int32_t* logmdct, int* posts) {
  const venc_floor1_params* info = look->vi;
  const int n = info->n < 1024 ? info->n : 1024;
  const int64_t margin = 45 * 7314 / 1000;  // 45 dB in the fit's units
  int need[1024];
  bool any = false;
  for (int x = 0; x < n; x++) {
    const int64_t q20 = (int64_t(logmdct[x]) * 0x750750 >> 23) + (int64_t(10235) << 20) / 10;
    // Unlike db_quant this does not clamp, so a bin far below the scale gets a negative need and
    // cannot raise anything. The margin is 329 units.
    need[x] = static_cast<int>((q20 >> 20) - margin);
    if (need[x] > 0) any = true;
  }
  if (!any) return;
  // A post at 1023 cannot rise further, so a very loud bin may keep its deficit; the pass limit
  // ends the loop then.
  for (int pass = 0; pass < 8; pass++) {
    bool raised = false;
    for (int k = 0; k + 1 < look->posts; k++) {
      const int lo = look->forward_index[k], hi = look->forward_index[k + 1];
      const int x0 = info->postlist[lo], x1 = info->postlist[hi];
      // The mask strips the unused mark for the arithmetic; storing a raised value without it is
      // what makes the post coded.
      const int y0 = posts[lo] & 0x7fff, y1 = posts[hi] & 0x7fff;
      const int64_t dx = x1 - x0, dy = y1 - y0;
      int64_t deficit = 0;
      for (int x = x0; x < x1 && x < n; x++) {
        // need > line, tested without the division first.
        if ((need[x] - y0) * dx <= dy * (x - x0)) continue;
        // With ends 400 and 420 over 10 bins the line is at 410 in the middle; a need of 430 there
        // leaves a deficit of 20, and the ends become 420 and 440. Raising both by the same amount
        // lifts the whole line by it.
        const int64_t line = y0 + dy * (x - x0) / dx;
        if (need[x] - line > deficit) deficit = need[x] - line;
      }
      if (deficit <= 0) continue;
      posts[lo] = static_cast<int>(std::min<int64_t>(1023, y0 + deficit));
      posts[hi] = static_cast<int>(std::min<int64_t>(1023, y1 + deficit));
      raised = true;
    }
    if (!raised) break;
  }
}

}  // namespace

void venc_floor1_pack(const venc_floor1_params* info, oggpack_buffer* b) {
  int maxclass = -1, count = 0;
  oggpack_write(b, info->partitions, 5);
  for (int j = 0; j < info->partitions; j++) {
    oggpack_write(b, info->partitionclass[j], 4);
    maxclass = std::max(maxclass, info->partitionclass[j]);
  }
  // Classes are written from 0 to the highest one in use, so a class number skipped by the
  // partitions must still have valid entries.
  for (int j = 0; j <= maxclass; j++) {
    oggpack_write(b, info->class_dim[j] - 1, 3);
    oggpack_write(b, info->class_subs[j], 2);
    if (info->class_subs[j]) oggpack_write(b, info->class_book[j], 8);
    // The + 1 lets -1, no book, be written as 0.
    for (int k = 0; k < (1 << info->class_subs[j]); k++) oggpack_write(b, info->class_subbook[j][k] + 1, 8);
  }
  oggpack_write(b, info->mult - 1, 2);
  // The two end posts are not written: a Vorbis decoder takes them as 0 and 1 << rangebits. The
  // end position must therefore be a power of two; 128 gives 7 bits.
  const int rangebits = ivorbis_ilog(info->postlist[1] - 1);
  oggpack_write(b, rangebits, 4);
  for (int j = 0, k = 0; j < info->partitions; j++) {
    count += info->class_dim[info->partitionclass[j]];
    for (; k < count; k++) oggpack_write(b, info->postlist[k + 2], rangebits);
  }
}

void venc_floor1_look_init(venc_floor1_look* look, const venc_floor1_params* info) {
  std::memset(look, 0, sizeof *look);
  look->vi = info;
  look->n = info->postlist[1];
  int n = 2;
  for (int i = 0; i < info->partitions; i++) n += info->class_dim[info->partitionclass[i]];
  look->posts = n;
  // For the positions 0, 128, 32, 64 the forward index (rank to list) is 0, 2, 3, 1, the reverse
  // index (list to rank) 0, 3, 1, 2 and the sorted positions 0, 32, 64, 128.
  for (int i = 0; i < n; i++) look->forward_index[i] = i;
  std::stable_sort(look->forward_index, look->forward_index + n,
                   [&](int a, int b) { return info->postlist[a] < info->postlist[b]; });
  for (int i = 0; i < n; i++) look->reverse_index[look->forward_index[i]] = i;
  for (int i = 0; i < n; i++) look->sorted_index[i] = info->postlist[look->forward_index[i]];
  static const int quant_q[5] = {0, 256, 128, 86, 64};
  look->quant_q = quant_q[std::clamp(info->mult, 1, 4)];
  // Neighbours are sought only among posts earlier in the list, since a decoder knows no others
  // when it predicts this one. In the list 0, 128, 32, 64 the post at 64 lies between the posts at
  // 32 and 128.
  for (int i = 0; i < n - 2; i++) {
    int lo = 0, hi = 1, lx = 0, hx = look->n;
    const int current = info->postlist[i + 2];
    for (int j = 0; j < i + 2; j++) {
      const int x = info->postlist[j];
      if (x > lx && x < current) {
        lo = j;
        lx = x;
      }
      if (x < hx && x > current) {
        hi = j;
        hx = x;
      }
    }
    look->loneighbor[i] = lo;
    look->hineighbor[i] = hi;
  }
}

bool venc_floor1_fit(const venc_floor1_look* look, const int32_t* logmdct, const int32_t* logmask, int* posts) {
  const venc_floor1_params* info = look->vi;
  const int n = info->n;
  const int count = look->posts;
  fit_acc fits[VENC_FLOOR1_MAX_POSTS];
  int fit_a[VENC_FLOOR1_MAX_POSTS], fit_b[VENC_FLOOR1_MAX_POSTS];
  int lo[VENC_FLOOR1_MAX_POSTS], hi[VENC_FLOOR1_MAX_POSTS], memo[VENC_FLOOR1_MAX_POSTS];
  // `lo` and `hi` are indexed by sorted rank and name the list indices of the posts that bound the
  // current span; `memo` is indexed by list index. -200 stands for no value.
  for (int i = 0; i < count; i++) {
    fit_a[i] = fit_b[i] = -200;
    lo[i] = 0;
    hi[i] = 1;
    memo[i] = -1;
  }
  // The mask in the fit's units, and whether the spectrum comes within the
  // two-fit attenuation of it, once per bin.
  int quant[1024];
  unsigned char near[1024];
  const int bins = look->n < 1024 ? look->n : 1024;
  for (int i = 0; i < bins; i++) {
    quant[i] = db_quant(logmask[i]);
    near[i] = int64_t(logmdct[i]) + int64_t(info->twofitatten) * VENC_DB_Q23 >= logmask[i];
  }
  int nonzero = 0;
  // The non-short-circuit |= matters: every call must run, as each fills the sums of its span for
  // the fits below.
  for (int i = 0; i < count - 1; i++)
    nonzero |= accumulate_fit(quant, near, look->sorted_index[i], look->sorted_index[i + 1], fits + i, n, info);
  if (!nonzero) return false;

  int y0 = -200, y1 = -200;
  fit_line(fits, count - 1, &y0, &y1);
  fit_a[0] = fit_b[0] = y0;
  fit_a[1] = fit_b[1] = y1;

  // Greedy splitting: each post in list order tests its current span and
  // splits it in two lines when the one line leaves the bounds.
  for (int i = 2; i < count; i++) {
    const int sortpos = look->reverse_index[i];
    const int ln = lo[sortpos], hn = hi[sortpos];
    // Posts inside one span share its end posts, so a span already tested is not tested again for
    // the next of them.
    if (memo[ln] == hn) continue;
    memo[ln] = hn;
    const int lsortpos = look->reverse_index[ln], hsortpos = look->reverse_index[hn];
    const int lx = info->postlist[ln], hx = info->postlist[hn];
    const int ly = post_y(fit_a, fit_b, ln), hy = post_y(fit_a, fit_b, hn);
    if (ly < 0 || hy < 0) std::exit(1);  // a neighbour without a value: cannot happen
    if (!inspect_error(lx, hx, ly, hy, quant, near, info)) {
      fit_a[i] = fit_b[i] = -200;
      continue;
    }
    // The sums split at the post's rank: between ranks 0 and 5 a post of rank 3 gets spans 0 to 2
    // on its left and 3 to 4 on its right.
    int ly0 = -200, ly1 = -200, hy0 = -200, hy1 = -200;
    const int ret0 = fit_line(fits + lsortpos, sortpos - lsortpos, &ly0, &ly1);
    const int ret1 = fit_line(fits + sortpos, hsortpos - sortpos, &hy0, &hy1);
    // A side that could not be fitted keeps the old value at its outer end and meets the other
    // side's line at the new post.
    if (ret0) {
      ly0 = ly;
      ly1 = hy0;
    }
    if (ret1) {
      hy0 = ly1;
      hy1 = hy;
    }
    if (ret0 && ret1) {
      fit_a[i] = fit_b[i] = -200;
      continue;
    }
    // Only the sides facing the split change, so the lines beyond the two posts keep their values.
    // Posts 0 and 1 have a line on one side only and take the value on both, which leaves the
    // average unchanged.
    fit_b[ln] = ly0;
    if (ln == 0) fit_a[ln] = ly0;
    fit_a[i] = ly1;
    fit_b[i] = hy0;
    fit_a[hn] = hy1;
    if (hn == 1) fit_b[hn] = hy1;
    if (ly1 >= 0 || hy0 >= 0) {
      // The posts between the old ends now belong to one of the halves; their bounds must move
      // before a later post looks up its span.
      for (int j = sortpos - 1; j >= 0 && hi[j] == hn; j--) hi[j] = i;
      for (int j = sortpos + 1; j < count && lo[j] == ln; j++) lo[j] = i;
    }
  }

  for (int i = 0; i < count; i++) posts[i] = post_y(fit_a, fit_b, i);
  // Posts without a fit of their own take the line's value, marked unused.
  for (int i = 2; i < count; i++) {
    // List order guarantees that both neighbours have their final value here. A fitted value equal
    // to the prediction is marked unused as well, since it would add nothing.
    const int ln = look->loneighbor[i - 2], hn = look->hineighbor[i - 2];
    const int predicted =
        ivorbis_floor1_point(info->postlist[ln], info->postlist[hn], posts[ln], posts[hn], info->postlist[i]);
    const int vx = post_y(fit_a, fit_b, i);
    posts[i] = vx >= 0 && predicted != vx ? vx : predicted | VENC_FLOOR1_UNUSED;
  }
  raise_under_peaks(look, logmdct, posts);
  return true;
}

int venc_floor1_encode(oggpack_buffer* b, venc_floor1_look* look, const venc_codebook* books, const int* fitted,
                       int* ilogmask, int n) {
  const venc_floor1_params* info = look->vi;
  const int count = look->posts;
  if (!fitted) {
    oggpack_write(b, 0, 1);
    std::memset(ilogmask, 0, sizeof(int) * n);
    return 0;
  }
  int post[VENC_FLOOR1_MAX_POSTS] = {}, out[VENC_FLOOR1_MAX_POSTS] = {};
  for (int i = 0; i < count; i++) {
    // The reduction must match quant_q: 1023 becomes 255, 127, 85 or 63 for mult 1 to 4, the top
    // level of each range.
    int val = fitted[i] & 0x7fff;
    switch (info->mult) {
      case 1: val >>= 2; break;
      case 2: val >>= 3; break;
      case 3: val /= 12; break;
      default: val >>= 4; break;
    }
    post[i] = val | (fitted[i] & VENC_FLOOR1_UNUSED);
  }
  out[0] = post[0];
  out[1] = post[1];
  for (int i = 2; i < count; i++) {
    const int ln = look->loneighbor[i - 2], hn = look->hineighbor[i - 2];
    const int predicted =
        ivorbis_floor1_point(info->postlist[ln], info->postlist[hn], post[ln], post[hn], info->postlist[i]);
    // The prediction is made again from the quantised neighbours, and an unused post takes this
    // value in place of the fitted one, as a decoder will compute the same.
    if ((post[i] & VENC_FLOOR1_UNUSED) || predicted == post[i]) {
      post[i] = predicted | VENC_FLOOR1_UNUSED;
      out[i] = 0;
      continue;
    }
    // Fold the difference from the prediction into 0..range-1.
    const int headroom = std::min(look->quant_q - predicted, predicted);
    // Small differences alternate, up on even and down on odd numbers; once the nearer limit is
    // passed, the rest runs on in one direction. With range 128 and prediction 100 the headroom is
    // 28: post 110 gives 20, 95 gives 9, 60 gives 67 and 0 gives 127.
    int val = post[i] - predicted;
    if (val < 0) val = val < -headroom ? headroom - val - 1 : -1 - (val << 1);
    else val = val >= headroom ? val + headroom : val << 1;
    out[i] = val;
    // A coded post makes both neighbours real ends of line segments, even if they carry no
    // difference of their own. The decoder does the same, so the render below must see the marks
    // cleared.
    post[ln] &= 0x7fff;
    post[hn] &= 0x7fff;
  }

  oggpack_write(b, 1, 1);
  const int bits = ivorbis_ilog(look->quant_q - 1);
  look->frames++;
  look->postbits += 2 * bits;
  oggpack_write(b, out[0], bits);
  oggpack_write(b, out[1], bits);
  for (int i = 0, j = 2; i < info->partitions; i++) {
    const int cls = info->partitionclass[i];
    const int cdim = info->class_dim[cls];
    const int csubbits = info->class_subs[cls];
    const int csub = 1 << csubbits;
    int bookas[8] = {};
    if (csubbits) {
      int maxval[8];
      for (int k = 0; k < csub; k++) {
        const int book = info->class_subbook[cls][k];
        // Without a book only the value 0 can be expressed, hence the limit of 1.
        maxval[k] = book < 0 ? 1 : books[book].entries;
      }
      int cval = 0, cshift = 0;
      for (int k = 0; k < cdim; k++) {
        for (int l = 0; l < csub; l++) {
          if (out[j + k] < maxval[l]) {
            bookas[k] = l;
            break;
          }
        }
        // The choices are packed with the first post lowest: with one bit each, the choices 1, 0,
        // 1 give class entry 5.
        cval |= bookas[k] << cshift;
        cshift += csubbits;
      }
      look->phrasebits += venc_book_encode(books + info->class_book[cls], cval, b);
    }
    for (int k = 0; k < cdim; k++) {
      const int book = info->class_subbook[cls][bookas[k]];
      if (book >= 0 && out[j + k] < books[book].entries)
        look->postbits += venc_book_encode(books + book, out[j + k], b);
    }
    j += cdim;
  }

  // The floor the decoder renders from these posts.
  int hx = 0, lx = 0, ly = post[0] * info->mult;
  // The walk goes by position, not list order, and starts at rank 1 because post 0 already
  // supplied the left end. Unused posts are passed over, so one line runs between the used ones.
  for (int j = 1; j < count; j++) {
    const int current = look->forward_index[j];
    if (post[current] & VENC_FLOOR1_UNUSED) continue;
    const int hy = post[current] * info->mult;
    hx = info->postlist[current];
    ivorbis_floor1_line(lx, hx, ly, hy, n, [&](int x, int y) {
      ilogmask[x] = y;
      return true;
    });
    lx = hx;
    ly = hy;
  }
  // Bins from the last used post on hold its level.
  for (int j = hx; j < n; j++) ilogmask[j] = ly;
  return 1;
}
