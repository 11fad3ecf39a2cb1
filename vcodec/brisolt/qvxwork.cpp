// The processor's work around MPE jobs: padding of references whose size is
// not a multiple of 16, range reduction and expansion, intensity
// compensation and range mapping. All of it works on whole planes of the
// engine's picture layout (luma, and one plane of interleaved Cb/Cr, each
// with its margins).
#include <cstring>

#include "vcodec/brisolt/qvxhal.h"

#define PAD_LUMA_SIDE 24    // luma margin left and right
#define PAD_LUMA_TOP 48     // luma margin above and below
#define PAD_CHROMA_SIDE 24  // chroma margin, in bytes of interleaved Cb/Cr
#define PAD_CHROMA_TOP 24

static inline uint8_t clamp255(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Applies a 256-entry table to every sample of a whole plane.
static void mapPlane(const uint8_t* src, uint8_t* dst, uint32_t stride, uint32_t width, uint32_t rows,
                     const uint8_t* table) {
  if (!src || !dst) return;
  for (uint32_t r = 0; r < rows; r++) {
    const uint8_t* s = src + (size_t)r * stride;
    uint8_t* d = dst + (size_t)r * stride;
    for (uint32_t x = 0; x < width; x++) d[x] = table[s[x]];
  }
}

static void mapPicture(VideoSample_t* src, VideoSample_t* dst, const uint8_t* luma, const uint8_t* chroma) {
  if (!src || !dst) return;
  const vsamplePlanes_t& s = src->planes;
  const vsamplePlanes_t& d = dst->planes;
  // Source and destination share one layout; the smaller description bounds the walk.
  uint32_t yw = s.paddedLumaWidth < d.paddedLumaWidth ? s.paddedLumaWidth : d.paddedLumaWidth;
  uint32_t yr = s.yRows < d.yRows ? s.yRows : d.yRows;
  uint32_t cw = s.paddedChromaWidth < d.paddedChromaWidth ? s.paddedChromaWidth : d.paddedChromaWidth;
  uint32_t cr = s.uRows < d.uRows ? s.uRows : d.uRows;
  if (s.yStride == d.yStride && yw <= s.yStride) mapPlane(s.yBase, d.yBase, s.yStride, yw, yr, luma);
  if (s.uStride == d.uStride && cw <= s.uStride) mapPlane(s.uBase, d.uBase, s.uStride, cw, cr, chroma);
}

void qvxhal_range_reduce(VideoSample_t* src, VideoSample_t* dst) {
  uint8_t t[256];
  for (int v = 0; v < 256; v++) t[v] = (uint8_t)(v / 2 + 64);
  mapPicture(src, dst, t, t);
  if (dst) vsampleMarkFlags(dst, VS_CPU_WRITTEN);
}

void qvxhal_range_expand(VideoSample_t* src, VideoSample_t* dst) {
  uint8_t t[256];
  for (int v = 0; v < 256; v++) t[v] = v < 64 ? 0 : v >= 192 ? 255 : (uint8_t)((v - 64) * 2);
  mapPicture(src, dst, t, t);
  if (dst) vsampleMarkFlags(dst, VS_CPU_WRITTEN);
}

void qvxhal_intensity_tables(int scale, int shift, uint8_t luma[256], uint8_t chroma[256]) {
  int iScale, iShift;
  scale &= 63;
  shift &= 63;
  if (scale == 0) {
    iScale = -64;
    iShift = shift < 32 ? 16320 - 128 * shift : 24512 - 128 * shift;
  } else {
    iScale = scale + 32;
    iShift = shift < 32 ? 64 * shift : 64 * (shift - 64);
  }
  for (int i = 0; i < 256; i++) {
    luma[i] = clamp255((iShift + 32 + iScale * i) >> 6);
    chroma[i] = clamp255((8224 - 128 * iScale + iScale * i) >> 6);
  }
}

void qvxhal_intensity_compensation(VideoSample_t* src, VideoSample_t* dst, int scale, int shift) {
  uint8_t luma[256], chroma[256];
  qvxhal_intensity_tables(scale, shift, luma, chroma);
  mapPicture(src, dst, luma, chroma);
}

uint8_t qvxhal_range_map(uint8_t v, int c) { return clamp255((((c + 9) * ((int)v - 128) + 4) >> 3) + 128); }

static void rangeMapPicture(VideoSample_t* src, VideoSample_t* dst, const uint8_t map[4]) {
  uint8_t luma[256], chroma[256];
  for (int v = 0; v < 256; v++) {
    luma[v] = map[0] ? qvxhal_range_map((uint8_t)v, map[1] & 7) : (uint8_t)v;
    chroma[v] = map[2] ? qvxhal_range_map((uint8_t)v, map[3] & 7) : (uint8_t)v;
  }
  mapPicture(src, dst, luma, chroma);
}

// Edge replication below and right of a picture whose size is not a
// multiple of 16, once per decode of the picture.
void qvxhal_pad_picture(VideoSample_t* pic) {
  au2qvx_t* c = pic ? pic->engine : nullptr;
  if (!c || c->padded) return;
  const vsamplePlanes_t& p = pic->planes;
  int W = c->width, H = c->height;
  int dW = (-W) & 15, dH = (-H) & 15;
  uint8_t* Y = p.yBase;
  uint8_t* C = p.uBase;
  size_t ys = p.yStride, cs = p.uStride;
  // The writes below stay inside the allocation: rows and columns are checked
  // against the plane's rows and stride.
  int yRows = (int)p.yRows, cRows = (int)p.uRows;
  if (!Y || !C || W <= 0 || H <= 0) return;
  if ((size_t)(2 * PAD_LUMA_SIDE + W + dW) > ys || (size_t)(2 * PAD_CHROMA_SIDE + W + dW) > cs) return;

  if (dH) {
    // Build the first padded row from the last picture row, then repeat it.
    int len = 2 * PAD_LUMA_SIDE + W + dW;
    int r0 = PAD_LUMA_TOP + H;
    if (r0 < yRows) {
      const uint8_t* last = Y + (size_t)(r0 - 1) * ys;
      uint8_t* line = Y + (size_t)r0 * ys;
      memset(line, last[PAD_LUMA_SIDE], PAD_LUMA_SIDE);
      memcpy(line + PAD_LUMA_SIDE, last + PAD_LUMA_SIDE, (size_t)W);
      memset(line + PAD_LUMA_SIDE + W, last[PAD_LUMA_SIDE + W - 1], (size_t)(dW + PAD_LUMA_SIDE));
      for (int r = r0 + 1; r < r0 + dH + PAD_LUMA_TOP && r < yRows; r++) memcpy(Y + (size_t)r * ys, line, (size_t)len);
    }
    int clen = PAD_CHROMA_SIDE + W;
    int c0 = PAD_CHROMA_TOP + H / 2;
    if (c0 < cRows && c0 > 0) {
      const uint8_t* lastC = C + (size_t)(c0 - 1) * cs;
      uint8_t* line = C + (size_t)c0 * cs;
      memcpy(line, lastC, (size_t)clen);
      for (int i = 0; i < PAD_CHROMA_SIDE; i += 2) {
        line[i] = lastC[PAD_CHROMA_SIDE];
        line[i + 1] = lastC[PAD_CHROMA_SIDE + 1];
      }
      for (int r = c0 + 1; r < c0 + dH / 2 + PAD_CHROMA_TOP && r < cRows; r++)
        memcpy(C + (size_t)r * cs, line, (size_t)clen);
    }
  }
  if (dW) {
    int H2 = H + dH;
    for (int r = 0; r < H2 + 2 * PAD_LUMA_TOP && r < yRows; r++) {
      uint8_t* row = Y + (size_t)r * ys;
      memset(row + PAD_LUMA_SIDE + W, row[PAD_LUMA_SIDE + W - 1], (size_t)(dW + PAD_LUMA_SIDE));
    }
    for (int r = 0; r < H2 / 2 + 2 * PAD_CHROMA_TOP && r < cRows; r++) {
      uint8_t* row = C + (size_t)r * cs;
      uint8_t cb = row[PAD_CHROMA_SIDE + W - 2], cr = row[PAD_CHROMA_SIDE + W - 1];
      for (int i = 0; i < dW + PAD_CHROMA_SIDE; i++) row[PAD_CHROMA_SIDE + W + i] = (i & 1) ? cr : cb;
    }
  }
  c->padded = 1;
}

void qvxhal_mpe_prework(au2mpe_t* job) {
  uint32_t f = qvxhal_job_flags(job);
  if (f & MPE_PAD_REFS)
    for (int i = 0; i < job->refCount; i++) qvxhal_pad_picture(job->refs[i]);
  if (f & MPE_RANGE1) {
    if (f & MPE_RANGE1_EXPAND) qvxhal_range_expand(job->range1Src, job->range1Dst);
    else qvxhal_range_reduce(job->range1Src, job->range1Dst);
  }
  if (f & MPE_RANGE2) {
    if (f & MPE_RANGE2_EXPAND) qvxhal_range_expand(job->range2Src, job->range2Dst);
    else qvxhal_range_reduce(job->range2Src, job->range2Dst);
  }
  if (f & MPE_INTENSITY) {
    uint32_t w10 = job->req.w[MPE_W_CODEC10];
    qvxhal_intensity_compensation(job->intensitySrc, job->intensityDst, (int)((w10 >> 10) & 63),
                                  (int)((w10 >> 4) & 63));
  }
  if (f & (MPE_PAD_REFS | MPE_RANGE1 | MPE_RANGE2 | MPE_INTENSITY)) job->req.w[MPE_W_FLAGS] |= MPE_FLAGS_WRITEBACK;
}

// The post-work output takes the decoded picture's flags and becomes done.
static void outputFinished(VideoSample_t* decoded, VideoSample_t* out) {
  if (out == decoded) return;
  vsampleMarkFlags(out, vsampleFlags(decoded) | VS_CPU_WRITTEN);
  if (out->engine) {
    qvxhal_set_done(out->engine);
    if (out->engine->doneEvent) SetEvent(out->engine->doneEvent);
  }
}

void qvxhal_end_missing_job(au2mpe_t* missing) {
  au2qvx_t* c = missing->owner;
  qvxhal_wait_idle();
  missing->complete = 1;
  const au2mpe_t* ran = missing == &c->job1 ? &c->job2 : &c->job1;
  // The range map waits for both jobs: its copy would never be done.
  if ((qvxhal_job_flags(ran) & MPE_POST_MAP) && ran->postOutput) outputFinished(c->picture, ran->postOutput);
  qvxhal_set_done(c);
}

void qvxhal_mpe_postwork(au2mpe_t* job) {
  au2qvx_t* c = job->owner;
  VideoSample_t* decoded = c->picture;
  VideoSample_t* out = job->postOutput;
  if (!out) return;
  if (qvxhal_job_flags(job) & MPE_POST_EXPAND) {
    qvxhal_range_expand(decoded, out);
    outputFinished(decoded, out);
  }
  if ((qvxhal_job_flags(job) & MPE_POST_MAP) && c->job1.complete && c->job2.complete) {
    rangeMapPicture(decoded, out, job->rangeMap);
    vsampleMarkFlags(out, VS_CPU_WRITTEN);
    outputFinished(decoded, out);
  }
}
