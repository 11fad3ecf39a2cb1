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
  // luma 2x2, 2x1 or 1x1 over two chroma components of 1x1.
  const jpegComponent_t* comp = c->components;
  bool chroma11 = c->Nf == 3 && comp[1].H == 1 && comp[1].V == 1 && comp[2].H == 1 && comp[2].V == 1;
  uint32_t format = 0;
  if (chroma11 && comp[0].H == 2 && comp[0].V == 2) format = kYUV420;
  else if (chroma11 && comp[0].H == 2 && comp[0].V == 1) format = kYUV422;
  else if (chroma11 && comp[0].H == 1 && comp[0].V == 1) format = kYUV444;
  if (!format) {
    LOG_ASSERT(EQ, BadColorSpace, ">unknown color format (%d,%d,%d)\n", comp[0].blocksPerMcu,
               comp[1].blocksPerMcu, comp[2].blocksPerMcu);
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
  vcodecAllocVideoSamples(0, &layout, 1);
  // The pool reported its own failure; waiting on an empty pool never ends.
  if (vsPools[0].total == 0) return;
  c->picture = vcodecGetVideoSample(0);
}

void picture_end(jpegContext_t* c) {
  VideoSample_t* pic = c->picture;
  // A refused frame (restart intervals met after its header) shows nothing;
  // its picture goes back with the buffers.
  if (!pic || c->refused) return;
  const vsamplePlanes_t& p = pic->planes;
  for (int i = 0; i < c->Nf; i++) {
    if (i >= kMaxComponents) {
      LOG_ASSERT(EQ, OutOfBounds, ">JPEG component %d not implemented\n", i);
      release_frame(c);
      return;
    }
    const jpegComponent_t* comp = &c->components[i];
    uint8_t* plane = i == 0 ? p.y : i == 1 ? p.u : p.v;
    uint32_t stride = i == 0 ? p.yStride : i == 1 ? p.uStride : p.vStride;
    uint32_t planeWidth = i == 0 ? pic->alignedWidth : p.chromaWidth;
    uint32_t planeRows = i == 0 ? pic->alignedHeight : p.chromaHeight;
    // Never write outside the plane, whatever the geometry.
    if (!plane || !comp->coefficients || comp->width > planeWidth || comp->height > planeRows) continue;
    const uint16_t* quant = c->quantNatural[comp->Tq];
    uint32_t blocks = (uint32_t)comp->blocksAcross * comp->blocksDown;
    uint32_t x = 0, y = 0;
    for (uint32_t b = 0; b < blocks; b++) {
      int16_t coefficients[64];
      memcpy(coefficients, comp->coefficients + 64 * (size_t)b, sizeof coefficients);
      jpeg_idct(quant, coefficients, plane + (size_t)y * stride + x, stride);
      x += 8;
      if (x == comp->width) {
        x = 0;
        y += 8;
      }
    }
  }
  pic->flags |= VS_I_PICTURE | VS_ENGINE_SUBMITTED;
  updatePicCurrent(pic);
  vcodecOutputPicture(pic);
  vsampleRelease(pic);
  c->picture = nullptr;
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
  int32_t bySample[4096];      // [y][x][v][u], as specified
  int32_t byQuarter[64][16];   // [v * 8 + u][y * 4 + x] for y, x < 4
  IdctTables() {
    const double pi = std::acos(-1.0);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        for (int v = 0; v < 8; v++)
          for (int u = 0; u < 8; u++) {
            double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
            double t = 65536.0 * cu * cv * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            int32_t e = (int32_t)t;
            if (u % 4 == 0 && v % 4 == 0) e = t < 0 ? -32767 : 32767;
            bySample[((y * 8 + x) * 8 + v) * 8 + u] = e;
            if (y < 4 && x < 4) byQuarter[v * 8 + u][y * 4 + x] = e;
          }
  }
} kIdct;

const int32_t* jpeg_idct_table(void) { return kIdct.bySample; }

// Cloned for processors with wider vectors: the multiply-adds per non-zero
// coefficient are most of the decoder's work.
__attribute__((target_clones("avx2", "default")))
void jpeg_idct(const uint16_t* quant, int16_t* coefficients, uint8_t* dest, uint32_t stride) {
  // Sums in 32 bits, wrapping as the specified arithmetic does; sum[p] holds
  // the frequencies of parity p = (v & 1) * 2 + (u & 1).
  uint32_t sum[4][16] = {};
  int nonzero = 0, last = 0;
  for (int n = 0; n < 64; n++) {
    coefficients[n] = (int16_t)(uint16_t)((uint32_t)(int32_t)coefficients[n] * quant[n]);
    if (coefficients[n] == 0) continue;
    nonzero++;
    last = n;
    const uint32_t d = (uint32_t)(int32_t)coefficients[n];
    const int32_t* t = kIdct.byQuarter[n];
    uint32_t* acc = sum[(n >> 3 & 1) * 2 + (n & 1)];
    for (int i = 0; i < 16; i++) acc[i] += d * (uint32_t)t[i];
  }
  auto sample = [](uint32_t s) {
    int32_t v = (int32_t)s / 4;
    v = ((v + 32768) >> 16) + 128;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  // A block of its DC alone is flat: every entry of that frequency is 32767.
  if (nonzero == 0 || (nonzero == 1 && last == 0)) {
    uint8_t flat = sample(sum[0][0]);
    for (int y = 0; y < 8; y++) memset(dest + (size_t)y * stride, flat, 8);
    return;
  }
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const int i = y * 4 + x;
      const uint32_t ee = sum[0][i], eo = sum[1][i], oe = sum[2][i], oo = sum[3][i];
      uint8_t* top = dest + (size_t)y * stride;
      uint8_t* bottom = dest + (size_t)(7 - y) * stride;
      top[x] = sample(ee + eo + oe + oo);
      top[7 - x] = sample(ee - eo + oe - oo);
      bottom[x] = sample(ee + eo - oe - oo);
      bottom[7 - x] = sample(ee - eo - oe + oo);
    }
}

}  // namespace jpeg
