// The MPE's JPEG jobs: reading a strip's OFIFO0 and OFIFO1 bit streams and
// reconstructing its blocks.
#include "platform/hw/jpeg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/hw/model.h"
#include "platform/mempool/mempool.h"

namespace kit::hw {

namespace {

// Zigzag index -> natural (row-major) position in the block.
constexpr uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Fields are stored least significant bit first in 32-bit words.
class BitReader {
 public:
  BitReader(const uint32_t* words, uint32_t count) : m_words(words), m_bits(uint64_t(count) * 32) {}
  // False when the field runs past the end.
  bool get(uint32_t n, uint32_t* v) {
    if (m_pos + n > m_bits) return false;
    uint32_t out = 0;
    for (uint32_t done = 0; done < n;) {
      uint32_t w = m_words[m_pos / 32], at = m_pos % 32;
      uint32_t take = std::min(n - done, 32 - at);
      uint32_t part = take == 32 ? w : (w >> at) & ((1u << take) - 1);
      out |= part << done;
      done += take;
      m_pos += take;
    }
    *v = out;
    return true;
  }

 private:
  const uint32_t* m_words;
  uint64_t m_bits;
  uint64_t m_pos = 0;
};

// T[x][u] = C(u) / 2 cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2).
struct Cosines {
  double t[8][8];
  Cosines() {
    for (int x = 0; x < 8; x++)
      for (int u = 0; u < 8; u++) t[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
  }
};
// Built on first use, not at program start: most programs never decode JPEG.
const Cosines& cosines() {
  static const Cosines c;
  return c;
}

// out[y][x] = sum over v, u of T[y][v] T[x][u] F[v][u], rounded, + 128,
// clamped; rows of F that are all zero are skipped in both passes.
void inverse_dct(const int32_t coef[64], uint8_t* out, uint32_t stride) {
  const auto& t = cosines().t;
  double rows[8][8];
  int used[8], n = 0;
  for (int v = 0; v < 8; v++) {
    const int32_t* f = coef + 8 * v;
    if (!(f[0] | f[1] | f[2] | f[3] | f[4] | f[5] | f[6] | f[7])) continue;
    for (int x = 0; x < 8; x++) {
      double s = 0;
      for (int u = 0; u < 8; u++) s += t[x][u] * f[u];
      rows[v][x] = s;
    }
    used[n++] = v;
  }
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      double s = 128.5;  // the level shift and the rounding of halves upwards
      for (int i = 0; i < n; i++) s += t[y][used[i]] * rows[used[i]][x];
      out[size_t(y) * stride + x] = uint8_t(s <= 0 ? 0 : s >= 255 ? 255 : int(s));
    }
}

// One symbol: run, level (escaped levels in 13 more bits), last.
bool symbol(BitReader& r, uint32_t* run, int32_t* level, bool* last) {
  uint32_t s;
  if (!r.get(15, &s)) return false;
  *run = s & 0x3F;
  uint32_t field = (s >> 6) & 0xFF;
  *last = (s >> 14) & 1;
  if (field == 0x7F) {
    uint32_t e;
    if (!r.get(13, &e)) return false;
    *level = int32_t(e << 19) >> 19;
  } else {
    *level = int8_t(field);
  }
  return true;
}

}  // namespace

std::string jpeg_reconstruct(const uint32_t* ofifo0, uint32_t words0, const uint32_t* ofifo1, uint32_t words1,
                             uint32_t mbAcross, uint32_t mbRows, const jpeg_planes_t& out) {
  BitReader blocks(ofifo0, words0), marks(ofifo1, words1);
  uint8_t tables[4][64];
  bool sent[4] = {};
  int32_t pred[3] = {};
  for (uint32_t n = 0;; n++) {
    // OFIFO1: a 0 bit before every mark but the first; the 1 bit ends it.
    uint32_t v;
    if (n > 0) {
      if (!marks.get(1, &v)) return "OFIFO1 ends without its end bit";
      if (v == 1) return "";
    }
    uint32_t mark;
    if (!marks.get(30, &mark)) return "OFIFO1 mark " + std::to_string(n) + " past the end";
    if ((mark & 0x7F) != 0x60 || (mark >> 27) != 0) return "mark " + std::to_string(n) + " malformed";
    const uint32_t mbCol = (mark >> 7) & 0x1FF, mbRow = (mark >> 16) & 0x1FF;
    const uint32_t bx = 2 * mbCol + ((mark >> 25) & 1), by = 2 * mbRow + ((mark >> 26) & 1);
    if (mbCol >= mbAcross) return "mark " + std::to_string(n) + " beyond the macroblocks across";

    // OFIFO0: the block's header and symbols.
    uint32_t sep = 0, start, flags, mask, kind;
    if ((n > 0 && !blocks.get(1, &sep)) || !blocks.get(31, &start) || !blocks.get(4, &flags) || !blocks.get(4, &mask))
      return "OFIFO0 block " + std::to_string(n) + " past the end";
    if (sep != 0 || start != 0x80 || !(flags & 2)) return "OFIFO0 block " + std::to_string(n) + " malformed";
    for (int t = 0; t < 4; t++) {
      if (!(mask & (1 << t))) continue;
      for (int k = 0; k < 64; k++) {
        if (!blocks.get(8, &v)) return "OFIFO0 tables past the end";
        tables[t][k] = uint8_t(v);
      }
      sent[t] = true;
    }
    if (!blocks.get(8, &kind)) return "OFIFO0 block kind past the end";
    int c = kind == 2 ? 0 : kind == 32 ? 1 : kind == 64 ? 2 : -1;
    if (c < 0) return "block " + std::to_string(n) + " of kind " + std::to_string(kind);
    if (!sent[c]) return "block " + std::to_string(n) + " before its quantisation table";
    if (c > 0 && (!blocks.get(1, &v) || v != 0)) return "chroma pad";
    if (flags & 1) pred[0] = pred[1] = pred[2] = 0;  // restart
    if (c == 0 && mbRow >= mbRows) return "mark " + std::to_string(n) + " below the descriptor's rows";

    int32_t coef[64] = {};
    uint32_t run;
    int32_t level;
    bool last;
    if (!symbol(blocks, &run, &level, &last) || run != 0 || last) return "DC symbol of block " + std::to_string(n);
    pred[c] += level;
    coef[0] = pred[c] * tables[c][0];
    for (uint32_t k = 1;;) {
      if (!symbol(blocks, &run, &level, &last)) return "AC symbols past the end";
      if (level == 0 && !last) {
        if (run != 15) return "zero level without the end";
        k += 16;
      } else if (level != 0) {
        k += run;
        if (k > 63) return "run past the block in block " + std::to_string(n);
        coef[kNatural[k]] = level * tables[c][k];
        k++;
      }
      if (last) break;
      if (k > 63) return "block " + std::to_string(n) + " without its last symbol";
    }
    if (c == 0 && (!blocks.get(1, &v) || v != 0)) return "luma pad";

    uint8_t* plane = c == 0 ? out.y : c == 1 ? out.cb : out.cr;
    uint32_t stride = c == 0 ? out.yStride : out.cStride;
    uint32_t w = c == 0 ? out.yWidth : out.cWidth, h = c == 0 ? out.yRows : out.cRows;
    if (!plane || uint64_t(bx) * 8 + 8 > w || uint64_t(by) * 8 + 8 > h)
      return "block " + std::to_string(n) + " outside the picture";
    inverse_dct(coef, plane + size_t(by) * 8 * stride + size_t(bx) * 8, stride);
  }
}

namespace detail {

namespace {

uint32_t reg(const model_t& m, uint32_t word) { return m.mpe[word == 17 ? mpe::R72 / 4 : word - 1]; }

}  // namespace

bool mpe_jpeg_run(model_t& m) {
  // A benchmark aid: KIT_MPE_JPEG=off completes JPEG jobs without
  // reconstructing them, so the processor's share of a decode can be told
  // from the engine model's.
  static const bool off = [] {
    const char* e = getenv("KIT_MPE_JPEG");
    return e && strcmp(e, "off") == 0;
  }();
  if (off) return true;
  jpeg_job_t job{};
  for (uint32_t w = 2; w <= 17; w++) job.regs[w] = reg(m, w);
  const uint32_t pmmPa = reg(m, 2), luma = reg(m, 3), cb = reg(m, 4), strides = reg(m, 5), geometry = reg(m, 6),
                 cr = reg(m, 17);
  auto fail = [&](const std::string& why) {
    refuse(m, BLOCK_MPE, "JPEG job: " + why);
    m.mpe[mpe::STATUS / 4] = mpe::STATUS_ERROR;
    job.result = why;
    if (m.keepJpegJobs) m.jpegJobs.push_back(job);
    return true;  // the job ends, with its error status
  };
  m.mpe[mpe::STATUS / 4] = 0;
  const auto* pmm = static_cast<const uint32_t*>(mempool::phys_to_host(pmmPa, 16));
  if (!pmm) return fail("PMM " + hex(pmmPa) + " outside memory");
  memcpy(job.pmm, pmm, sizeof job.pmm);
  const uint64_t lengths = pmm[2] | uint64_t(pmm[3]) << 32;
  const uint32_t mbs = uint32_t(lengths & 0xFFFF) + 1, words1 = uint32_t(lengths >> 16) & 0xFFFFFF,
                 words0 = uint32_t(lengths >> 40);
  const auto* f0 = static_cast<const uint32_t*>(mempool::phys_to_host(pmm[1], words0 * 4));
  const auto* f1 = static_cast<const uint32_t*>(mempool::phys_to_host(pmm[0], words1 * 4));
  if ((words0 && !f0) || (words1 && !f1)) return fail("FIFO lengths past memory");
  if (m.keepJpegJobs) {
    job.ofifo0.assign(f0, f0 + words0);
    job.ofifo1.assign(f1, f1 + words1);
  }
  const uint32_t mbAcross = geometry & 0x1FF, pictureRows = (geometry >> 9) & 0x1FF;
  const uint32_t ys = strides & 0x3FFF, cs = strides >> 14;
  if (mbAcross == 0 || ys < mbAcross * 16 || cr == cb + 1) return fail("picture geometry " + hex(geometry));
  // The strip picture holds two macroblock rows more than a full strip.
  const uint32_t rows = (pictureRows + 2) * 16, width = mbAcross * 16;
  jpeg_planes_t out{};
  out.yStride = ys;
  out.cStride = cs;
  out.yWidth = width;
  out.yRows = rows;
  out.cWidth = cs < width ? cs : width;
  out.cRows = rows;
  out.y = static_cast<uint8_t*>(mempool::phys_to_host(luma, ys * (rows - 1) + width));
  if (cs) {
    out.cb = static_cast<uint8_t*>(mempool::phys_to_host(cb, cs * (rows - 1) + out.cWidth));
    out.cr = static_cast<uint8_t*>(mempool::phys_to_host(cr, cs * (rows - 1) + out.cWidth));
  }
  if (!out.y) return fail("picture " + hex(luma) + " outside memory");
  // A chroma plane outside memory fails the job at its first chroma block.
  std::string why = jpeg_reconstruct(f0, words0, f1, words1, mbAcross, (mbs + mbAcross - 1) / mbAcross, out);
  if (!why.empty()) return fail(why);
  if (m.keepJpegJobs) m.jpegJobs.push_back(job);
  return true;
}

}  // namespace detail

void jpeg_jobs_keep(bool on) {
  detail::model_t& m = detail::model();
  std::lock_guard<std::mutex> g(m.lock);
  m.keepJpegJobs = on;
}

std::vector<jpeg_job_t> jpeg_jobs() {
  detail::model_t& m = detail::model();
  std::lock_guard<std::mutex> g(m.lock);
  return m.jpegJobs;
}

void jpeg_jobs_clear() {
  detail::model_t& m = detail::model();
  std::lock_guard<std::mutex> g(m.lock);
  m.jpegJobs.clear();
}

}  // namespace kit::hw
