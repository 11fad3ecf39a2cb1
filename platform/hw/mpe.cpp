// The MPE block: reconstruction is not modelled; a job writes a pattern into
// its picture that follows from the job's input (the BSA summary at its PMM
// address) and its geometry, so that every picture differs and dumps show
// order, drops and repeats.
#include <cstring>

#include "platform/hw/model.h"
#include "platform/mempool/mempool.h"

namespace kit::hw::detail {

namespace {

constexpr uint32_t PMM_MAGIC = 0x534D4D50;  // "PMMS", written by the BSA run

// Register of request word n (2..16).
constexpr uint32_t word_reg(uint32_t n) { return 4 * (n - 1); }

// Rows of `width` bytes at `stride`, or nullptr when outside memory.
uint8_t* plane(uint32_t phys, uint32_t stride, uint32_t width, uint32_t rows) {
  uint64_t bytes = uint64_t(rows - 1) * stride + width;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  return static_cast<uint8_t*>(mempool::phys_to_host(phys, static_cast<uint32_t>(bytes)));
}

// Returns false when the job is refused (an address outside memory).
bool run(model_t& m) {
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
  uint32_t seed = (hash ^ (bits * 0x9E3779B1u)) * 16777619u;
  uint8_t s0 = seed, s1 = (seed >> 8) | 1, s2 = seed >> 16, s3 = seed >> 24;
  for (uint32_t j = 0; j < h; j++)
    for (uint32_t i = 0; i < w; i++)
      y[j * ys + i] = uint8_t(s0 + i + 2 * j + s1 * (((i >> 4) + (j >> 4)) & 1));
  for (uint32_t j = 0; j < ch; j++) {
    if (interleaved) {
      for (uint32_t i = 0; i + 1 < cw; i += 2) {
        u[j * cs + i] = uint8_t(s2 + i / 2 + j);
        u[j * cs + i + 1] = uint8_t(s3 - i / 2 + j);
      }
    } else {
      for (uint32_t i = 0; i < cw; i++) {
        u[j * cs + i] = uint8_t(s2 + i + j);
        v[j * cs + i] = uint8_t(s3 - i + j);
      }
    }
  }
  return true;
}

}  // namespace

void mpe_write(model_t& m, uint32_t offset, uint32_t value) {
  m.mpe[offset / 4] = value;
  if (offset != mpe::START || !(value & 1)) return;
  if (!running(m, BLOCK_MPE) || take_fault(m, BLOCK_MPE, FAULT_NO_COMPLETION)) return;
  if (run(m)) raise_irq(m, IRQ_MPE);  // a refused job never completes
}

}  // namespace kit::hw::detail
