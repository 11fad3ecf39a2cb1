// The frame's geometry and coefficient buffers, the colour format and the
// output picture, and at EOI dequantisation, the inverse DCT and output.
//
// The inverse DCT is the direct 2-D sum of T.81 A.3.3 over a table in fixed
// point; its samples are defined by that table and its rounding. The sum
// runs coefficient by coefficient over a copy of the table ordered by
// frequency, which gives the same 32-bit sums as the sample-by-sample order.
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jpeg.h"

namespace jpeg {

static uint32_t round_up(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }
static uint32_t div_up(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

void sof_end(jpegContext_t* c) {
  c->Hmax = c->Vmax = 0;
  for (int i = 0; i < c->Nf; i++) {
    if (c->components[i].H > c->Hmax) c->Hmax = c->components[i].H;
    if (c->components[i].V > c->Vmax) c->Vmax = c->components[i].V;
  }
  for (int i = 0; i < c->Nf; i++) {
    jpegComponent_t* comp = &c->components[i];
    log_message(LOG_INFO, LOG_VDEC, 1, "C %d: H %d, V %d\n", i, comp->H, comp->V);
    uint32_t w = div_up((uint32_t)c->X * comp->H, c->Hmax), h = div_up((uint32_t)c->Y * comp->V, c->Vmax);
    comp->ownAcross = (uint16_t)div_up(w, 8);
    comp->ownDown = (uint16_t)div_up(h, 8);
    comp->width = (uint16_t)round_up(w, 8u * comp->H);
    comp->height = (uint16_t)round_up(h, 8u * comp->V);
    comp->blocksAcross = comp->width / 8;
    comp->blocksDown = comp->height / 8;
    comp->mcusAcross = comp->blocksAcross / comp->H;
    comp->mcusDown = comp->blocksDown / comp->V;
    comp->blocksPerMcu = (uint8_t)(comp->H * comp->V);
    size_t blocks = (size_t)comp->mcusDown * comp->blocksPerMcu * comp->mcusAcross;
    comp->coefficients = static_cast<int16_t*>(calloc(blocks, 64 * sizeof(int16_t)));
    if (!comp->coefficients) {
      LOG_ASSERT(EQ, AllocFailed, ">failed to alloc C %d 8x8s\n", i);
      return;
    }
  }
  c->mcuCount = (uint32_t)c->components[0].mcusAcross * c->components[0].mcusDown;
  log_message(LOG_INFO, LOG_VDEC, 1, "Number of MCUs: %d\n", (int)c->mcuCount);
  picture_start(c);
}

void picture_start(jpegContext_t* c) {
  // Keyed on the sampling shape, so that each plane fits its component:
  // luma 2x2, 2x1 or 1x1 times the chroma components' shape, which both
  // share. The chroma shape is 1x1, or 1x2 as ffmpeg writes every picture
  // (its 4:2:2 is Y 2x2, Cb and Cr 1x2): the same planes.
  const jpegComponent_t* comp = c->components;
  const int ch = comp[1].H, cv = comp[1].V;
  bool chroma = c->Nf == 3 && ch == 1 && (cv == 1 || cv == 2) && comp[2].H == ch && comp[2].V == cv;
  uint32_t format = 0;
  if (chroma && comp[0].H == 2 && comp[0].V == 2 * cv) format = kYUV420;
  else if (chroma && comp[0].H == 2 && comp[0].V == cv) format = kYUV422;
  else if (chroma && comp[0].H == 1 && comp[0].V == cv) format = kYUV444;
  if (!format) {
    LOG_ASSERT(EQ, BadColorSpace, ">unknown color format (%d,%d,%d)\n", comp[0].blocksPerMcu, comp[1].blocksPerMcu,
               comp[2].blocksPerMcu);
    // A picture without a colour format would have no planes to write.
    return;
  }
  c->colorFormat = format;
  picture_alloc(c);
}

void picture_alloc(jpegContext_t* c) {
  vsampleLayout_t layout = {};
  layout.colorSpace = c->colorFormat;
  layout.width = round_up(c->X, 8u * c->Hmax);
  layout.height = round_up(c->Y, 8u * c->Vmax);
  layout.alloc_width_scale_factor = 8;
  layout.alloc_height_scale_factor = 8;
  layout.cropRight = c->X - 1u;
  layout.cropBottom = c->Y - 1u;
  picture_memory_open(c, &layout);
  // Every block of every component reaches the picture (as its scan is
  // decoded, or from the coefficients at EOI), and the component sizes are
  // the planes' sizes: the planes need no clearing.
  vcodecAllocVideoSamples(VS_CREATE_WRITTEN_WHOLE, &layout, 1);
  // The pool reported its own failure; waiting on an empty pool never ends.
  if (vsPools[0].total == 0) return;
  // None when a flush or stop ended the wait: the frame then shows nothing
  // (every use of the picture looks for it).
  c->picture = vcodecTakeVideoSample(0);
}

void picture_end(jpegContext_t* c) {
  VideoSample_t* pic = c->picture;
  // A refused frame (restart intervals met after its header) shows nothing;
  // its picture goes back with the buffers.
  if (!pic || c->refused) return;
  for (int i = 0; i < c->Nf; i++) {
    if (i >= kMaxComponents) {
      LOG_ASSERT(EQ, OutOfBounds, ">JPEG component %d not implemented\n", i);
      release_frame(c);
      return;
    }
    const jpegComponent_t* comp = &c->components[i];
    uint32_t stride = 0;
    uint8_t* plane = component_plane(c, i, &stride);
    if (!plane || !comp->coefficients || comp->inPicture) continue;
    const uint16_t* quant = c->quantNatural[comp->Tq];
    uint32_t blocks = (uint32_t)comp->blocksAcross * comp->blocksDown;
    uint32_t x = 0, y = 0;
    for (uint32_t b = 0; b < blocks; b++) {
      jpeg_idct(quant, comp->coefficients + 64 * (size_t)b, plane + (size_t)y * stride + x, stride);
      x += 8;
      if (x == comp->width) {
        x = 0;
        y += 8;
      }
    }
  }
  vsampleMarkFlags(pic, VS_I_PICTURE | VS_ENGINE_SUBMITTED);
  updatePicCurrent(pic);
  vcodecOutputPicture(pic);
  vsampleRelease(pic);
  c->picture = nullptr;
}

uint8_t* component_plane(const jpegContext_t* c, int i, uint32_t* stride) {
  const VideoSample_t* pic = c->picture;
  if (!pic || c->refused || i >= kMaxComponents) return nullptr;
  const vsamplePlanes_t& p = pic->planes;
  const jpegComponent_t* comp = &c->components[i];
  uint8_t* plane = i == 0 ? p.y : i == 1 ? p.u : p.v;
  *stride = i == 0 ? p.yStride : i == 1 ? p.uStride : p.vStride;
  uint32_t planeWidth = i == 0 ? pic->alignedWidth : p.chromaWidth;
  uint32_t planeRows = i == 0 ? pic->alignedHeight : p.chromaHeight;
  // Never write outside the plane, whatever the geometry.
  if (comp->width > planeWidth || comp->height > planeRows) return nullptr;
  return plane;
}

void picture_memory_open(jpegContext_t* c, vsampleLayout_t* layout) {
  if (qvxhal.yuvBuilt) return;
  qvxhal_memory_init(layout, 1);
  c->ownsMemory = 1;
}

void picture_memory_close(jpegContext_t* c) {
  if (!c->ownsMemory) return;
  vsampleWaitAll();
  if (qvxhal.mem.handle) osal_qvxmem_driver_close(&qvxhal.mem);
  memset(&qvxhal.mem, 0, sizeof qvxhal.mem);
  memset(&qvxhal.QVXMEM, 0, sizeof qvxhal.QVXMEM);
  memset(&qvxhal.YUV, 0, sizeof qvxhal.YUV);
  qvxhal.yuvBuilt = 0;
  c->ownsMemory = 0;
}

// ---- Inverse DCT

// T[y][x][v][u] = 2^18 * C(u) C(v) / 4 * cos((2x+1) u pi/16) cos((2y+1) v pi/16),
// truncated toward zero; the exact halves (u and v both 0 or 4) are 32767.
//
// Mirroring a sample flips the sign of the odd frequencies:
// T[y][7-x][v][u] = (-1)^u T[y][x][v][u] and T[7-y][x][v][u] = (-1)^v T[y][x][v][u].
// So each coefficient is summed over the top-left quarter of the block into
// one of four sums by the parity of (v, u), and the four sums give every
// sample: the same 32-bit sums as the whole table, with a quarter of the
// multiplications.
static const struct IdctTables {
  int32_t bySample[4096];                 // [y][x][v][u], as specified
  alignas(64) int32_t byQuarter[64][16];  // [v * 8 + u][y * 4 + x] for y, x < 4
  IdctTables() {
    const double pi = std::acos(-1.0);
    // The 64 cosines, each computed once (the same values as in place).
    double c[8][8];
    for (int x = 0; x < 8; x++)
      for (int u = 0; u < 8; u++) c[x][u] = std::cos((2 * x + 1) * u * pi / 16);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        for (int v = 0; v < 8; v++)
          for (int u = 0; u < 8; u++) {
            double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
            double t = 65536.0 * cu * cv * c[x][u] * c[y][v];
            int32_t e = (int32_t)t;
            if (u % 4 == 0 && v % 4 == 0) e = t < 0 ? -32767 : 32767;
            bySample[((y * 8 + x) * 8 + v) * 8 + u] = e;
            if (y < 4 && x < 4) byQuarter[v * 8 + u][y * 4 + x] = e;
          }
  }
} kIdct;

const int32_t* jpeg_idct_table(void) { return kIdct.bySample; }

// Bit n set when coefficient n is not zero.
static uint64_t nonzero_mask(const int16_t* d) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int n = 0; n < 64; n += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n + 8));
    __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    mask |= (uint64_t)(uint16_t)~_mm_movemask_epi8(zeros) << n;
  }
#else
  for (int n = 0; n < 64; n++) mask |= (uint64_t)(d[n] != 0) << n;
#endif
  return mask;
}

// Sixteen lanes: one per sample of a quarter of the block, y * 4 + x.
typedef uint32_t u32x16 __attribute__((vector_size(64)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x16 __attribute__((vector_size(64)));
typedef uint8_t u8x16 __attribute__((vector_size(16)));

// The samples of 32-bit sums: the specified division by 4 (toward zero),
// rounding of the 2^16 scale, level shift and clamp.
// Always inlined: a 64-byte vector passed by value would change the ABI.
[[gnu::always_inline]] static inline u8x16 samples(const u32x16& s) {
  i32x16 v = (i32x16)s;
  v = (v + ((v >> 31) & 3)) >> 2;  // v / 4: a negative sum is biased so the shift rounds toward zero
  v = ((v + 32768) >> 16) + 128;
  v = v < 0 ? 0 : v;
  v = v > 255 ? 255 : v;
  return __builtin_convertvector(v, u8x16);
}

void jpeg_idct_plain(const int16_t* d, uint64_t nonzero, uint8_t* dest, uint32_t stride) {
  nonzero |= 1;
  // A block of its DC alone is flat: every entry of that frequency is 32767.
  if ((nonzero & ~1ull) == 0) {
    uint8_t flat = samples((u32x16){} + (uint32_t)(int32_t)d[0] * 32767u)[0];
    for (int y = 0; y < 8; y++) memset(dest + (size_t)y * stride, flat, 8);
    return;
  }
  // Sums in 32 bits, wrapping as the specified arithmetic does; sum[p] holds
  // the frequencies of parity p over the top-left quarter of the block.
  // Two halves of eight lanes each stay in registers.
  u32x16 sum[4];
  for (int p = 0; p < 4; p++) {
    u32x8 acc[2] = {};
    for (uint64_t m = nonzero & kParity[p]; m; m &= m - 1) {
      const int n = __builtin_ctzll(m);
      const uint32_t c = (uint32_t)(int32_t)d[n];
      u32x8 t[2];
      memcpy(t, kIdct.byQuarter[n], sizeof t);
      acc[0] += c * t[0];
      acc[1] += c * t[1];
    }
    memcpy(&sum[p], acc, sizeof acc);
  }
  // Each quarter from the sums: mirroring a sample flips the odd ones.
  const u32x16 ee = sum[0], eo = sum[1], oe = sum[2], oo = sum[3];
  const u8x16 topLeft = samples(ee + eo + oe + oo), topRight = samples(ee - eo + oe - oo);
  const u8x16 bottomLeft = samples(ee + eo - oe - oo), bottomRight = samples(ee - eo - oe + oo);
  // Two rows of eight at a time: row y is lanes 4y to 4y+3 of the left
  // quarter, then the same lanes of the right quarter in reverse.
#define KIT_ROWS01(l, r) __builtin_shufflevector(l, r, 0, 1, 2, 3, 19, 18, 17, 16, 4, 5, 6, 7, 23, 22, 21, 20)
#define KIT_ROWS23(l, r) __builtin_shufflevector(l, r, 8, 9, 10, 11, 27, 26, 25, 24, 12, 13, 14, 15, 31, 30, 29, 28)
  const u8x16 rows[4] = {KIT_ROWS01(topLeft, topRight), KIT_ROWS23(topLeft, topRight),
                         KIT_ROWS01(bottomLeft, bottomRight), KIT_ROWS23(bottomLeft, bottomRight)};
#undef KIT_ROWS01
#undef KIT_ROWS23
  const uint8_t* out = reinterpret_cast<const uint8_t*>(rows);
  for (int y = 0; y < 4; y++) {
    memcpy(dest + (size_t)y * stride, out + 8 * y, 8);
    memcpy(dest + (size_t)(7 - y) * stride, out + 32 + 8 * y, 8);
  }
}

jpeg_idct_form_t jpeg_idct_form(void) {
  static const jpeg_idct_form_t form = idct_avx2_usable() ? jpeg_idct_avx2 : jpeg_idct_plain;
  return form;
}

void jpeg_idct(const uint16_t* quant, const int16_t* coefficients, uint8_t* dest, uint32_t stride, uint64_t written) {
  // Dequantised in 16 bits, as specified.
  auto dequantised = [&](int n) { return (int16_t)(uint16_t)((uint32_t)(uint16_t)coefficients[n] * quant[n]); };
  int16_t d[64];
  uint64_t nonzero = 0;
  if (written == ~0ull) {
    for (int n = 0; n < 64; n++) d[n] = dequantised(n);
    nonzero = nonzero_mask(d);
  } else {
    // Only the written positions: no wide read of a block just written value
    // by value (which would wait for those writes to reach the cache).
    d[0] = dequantised(0);
    nonzero = written | 1;
    for (uint64_t m = written & ~1ull; m; m &= m - 1) {
      const int n = __builtin_ctzll(m);
      d[n] = dequantised(n);
    }
  }
  jpeg_idct_form()(d, nonzero, dest, stride);
}

}  // namespace jpeg
