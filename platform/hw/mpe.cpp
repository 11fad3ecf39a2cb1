// The MPE block: reconstruction is not modelled; a job writes a pattern into
// its picture that follows from the job's input (the BSA summary at its PMM
// address) and its geometry, so that every picture differs and dumps show
// order, drops and repeats.
#include <cstring>

#include "platform/hw/model.h"
#include "platform/mempool/mempool.h"

namespace kit::hw::detail {

namespace {

// Register of request word n (2..16).
constexpr uint32_t word_reg(uint32_t n) { return 4 * (n - 1); }

// Rows of `width` bytes at `stride`, or nullptr when outside memory.
uint8_t* plane(uint32_t phys, uint32_t stride, uint32_t width, uint32_t rows) {
  uint64_t bytes = uint64_t(rows - 1) * stride + width;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  return static_cast<uint8_t*>(mempool::phys_to_host(phys, static_cast<uint32_t>(bytes)));
}

// dst[i] = src[i] + c for n bytes, sixteen at a time.
void add_row(uint8_t* dst, const uint8_t* src, uint8_t c, uint32_t n) {
  typedef uint8_t bytes16 __attribute__((vector_size(16)));
  bytes16 k;
  memset(&k, c, sizeof k);
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    bytes16 x;
    memcpy(&x, src + i, 16);
    x += k;
    memcpy(dst + i, &x, 16);
  }
  for (; i < n; i++) dst[i] = uint8_t(src[i] + c);
}

// Returns false when the job is refused (an address outside memory).
bool run_job(model_t& m) {
  const uint32_t* r = m.mpe;
  uint32_t pmm = r[word_reg(2) / 4], luma = r[word_reg(3) / 4], cb = r[word_reg(4) / 4];
  uint32_t strides = r[word_reg(5) / 4], mbw2 = r[word_reg(13) / 4], cr = r[mpe::R72 / 4];
  const auto* sum = static_cast<const uint32_t*>(mempool::phys_to_host(pmm, 32));
  if (!sum) {
    refuse(m, BLOCK_MPE, "PMM " + hex(pmm) + " outside memory");
    return false;
  }
  uint32_t bits = 0, mbs = 0, hash = 0;
  if (sum[0] == PMM_MAGIC) {
    bits = sum[2];
    mbs = sum[3];
    hash = sum[4];
  }
  uint32_t mbw = mbw2 / 2;
  if (mbw == 0 || mbs == 0) return true;  // nothing was decoded for it
  uint32_t rows = (mbs + mbw - 1) / mbw;
  uint32_t ys = strides & 0x3FFF, cs = strides >> 14;
  bool interleaved = cr == cb + 1;
  uint32_t w = mbw * 16, h = rows * 16, cw = interleaved ? w : w / 2, ch = h / 2;
  uint8_t* y = plane(luma, ys, w, h);
  uint8_t* u = plane(cb, cs, cw, ch);
  uint8_t* v = interleaved ? u : plane(cr, cs, cw, ch);
  if (!y || !u || !v || ys == 0 || cs == 0) {
    refuse(m, BLOCK_MPE, "picture " + hex(luma) + " " + hex(cb) + " " + hex(cr) + " outside memory");
    return false;
  }
  if (!m.mpePattern) return true;
  uint32_t seed = (hash ^ (bits * 0x9E3779B1u)) * 16777619u;
  uint8_t s0 = seed, s1 = (seed >> 8) | 1, s2 = seed >> 16, s3 = seed >> 24;
  // Luma: s0 + i + 2j, plus s1 on the dark squares of a 16 x 16 checkerboard.
  // Row j is one of two row templates (by checker phase) plus 2j, so rows
  // repeat every 128: those are copied.
  std::vector<uint8_t>& t = m.rowTemplates;
  t.resize(2 * size_t(w));
  for (uint32_t i = 0; i < w; i++) {
    bool dark = (i >> 4) & 1;
    t[i] = uint8_t(i + (dark ? s1 : 0));
    t[w + i] = uint8_t(i + (dark ? 0 : s1));
  }
  for (uint32_t j = 0; j < h; j++) {
    if (j >= 128) memmove(y + size_t(j) * ys, y + size_t(j - 128) * ys, w);
    else add_row(y + size_t(j) * ys, t.data() + ((j >> 4) & 1) * size_t(w), uint8_t(s0 + 2 * j), w);
  }
  // Chroma: Cb s2 + i + j, Cr s3 - i + j. Planar, row j of each plane is a
  // window of one run of 256 + cw bytes: Cb's starts j into it, Cr's 255 - j
  // (j mod 256). Interleaved (one Cb, Cr pair per i), row j is row 0 plus j,
  // repeating every 256.
  if (!interleaved) {
    uint32_t run = 256 + cw;
    t.resize(2 * size_t(run));
    for (uint32_t k = 0; k < run; k++) {
      t[k] = uint8_t(s2 + k);
      t[run + k] = uint8_t(s3 + 255 - k);
    }
    for (uint32_t j = 0; j < ch; j++) {
      memcpy(u + size_t(j) * cs, t.data() + (j & 255), cw);
      memcpy(v + size_t(j) * cs, t.data() + run + 255 - (j & 255), cw);
    }
  } else {
    t.resize(cw);
    for (uint32_t i = 0; i < cw; i++) t[i] = uint8_t(i & 1 ? s3 - i / 2 : s2 + i / 2);
    for (uint32_t j = 0; j < ch; j++) {
      uint8_t* uj = u + size_t(j) * cs;
      if (j >= 256) memmove(uj, uj - 256 * size_t(cs), cw);
      else add_row(uj, t.data(), uint8_t(j), cw);
    }
  }
  return true;
}

}  // namespace

void mpe_write(model_t& m, uint32_t offset, uint32_t value) {
  m.mpe[offset / 4] = value;
  if (offset != mpe::START || !(value & 1)) return;
  if (!running(m, BLOCK_MPE) || take_fault(m, BLOCK_MPE, FAULT_NO_COMPLETION)) return;
  bool done = m.mpe[mpe::CONTEXT / 4] == MPE_JPEG_CONTEXT ? mpe_jpeg_run(m) : run_job(m);
  if (done) complete(m, BLOCK_MPE);  // a refused job never completes
}

}  // namespace kit::hw::detail
