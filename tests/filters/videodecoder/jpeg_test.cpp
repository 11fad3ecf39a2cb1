// JPEG and MJPG through the video decoder filter's engine path: the engine
// input that libjpeg's replaced entropy decoder writes, read back here and
// compared with libjpeg's own coefficients; the pictures the engine model
// reconstructs, compared with libjpeg's (djpeg's) luma and ffmpeg's chroma;
// the strips, the refusals and damaged input.
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <map>
#include <sys/wait.h>
#include <memory>

#include "common/vsample.h"
#include "filters/mediatypes.h"
#include "platform/devmgr/devmgr.h"
#include "host/host.h"
#include "platform/hw/jpeg.h"
#include "testhost.h"
#include "tests/filters/videodecoder/elementary.h"
#include "tests/filters/videodecoder/graph.h"
#include "tests/dshow/support.h"

namespace {

using namespace marvask_test;

// Natural (row-major) position of each zigzag index (T.81 Figure A.6).
int jpeg_natural_order_of(int k) {
  static const uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  return kNatural[k];
}

// ---- libjpeg as the reference decoder

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf back;
};

void jump_back(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1); }

// The quantised coefficients of each component (natural order, blocks in
// raster order over width_in_blocks x height_in_blocks) and its table.
struct Coefficients {
  int components = 0;
  int maxV = 1;
  int across[3] = {}, down[3] = {};
  std::vector<int16_t> blocks[3];
  uint16_t quant[3][64] = {};
};

bool read_coefficients(const bytes_t& file, Coefficients* out) {
  jpeg_decompress_struct c{};
  JpegError err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_back;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&c, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&c);
  out->components = c.num_components;
  out->maxV = c.max_v_samp_factor;
  for (int ci = 0; ci < c.num_components && ci < 3; ci++) {
    jpeg_component_info* comp = &c.comp_info[ci];
    out->across[ci] = static_cast<int>(comp->width_in_blocks);
    out->down[ci] = static_cast<int>(comp->height_in_blocks);
    for (int k = 0; k < 64; k++) out->quant[ci][k] = comp->quant_table->quantval[k];
    out->blocks[ci].resize(size_t(out->across[ci]) * out->down[ci] * 64);
    for (int by = 0; by < out->down[ci]; by++) {
      JBLOCKARRAY row = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[ci],
                                                     static_cast<JDIMENSION>(by), 1, FALSE);
      for (int bx = 0; bx < out->across[ci]; bx++)
        memcpy(&out->blocks[ci][(size_t(by) * out->across[ci] + bx) * 64], row[0][bx], 64 * sizeof(int16_t));
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// libjpeg's decoded planes (accurate integer transform): the luma plane as
// djpeg -grayscale writes it, and the chroma planes at their own sampling.
struct Planes {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
  uint32_t cWidth = 0, cHeight = 0;
};

bool decode_planes(const bytes_t& file, Planes* out) {
  jpeg_decompress_struct c{};
  JpegError err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_back;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&c, TRUE);
  c.raw_data_out = TRUE;
  c.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&c);
  out->width = c.output_width;
  out->height = c.output_height;
  const int maxV = c.max_v_samp_factor, rowsPerCall = maxV * DCTSIZE;
  const int n = c.num_components;
  std::vector<std::vector<uint8_t>> planes(n);
  std::vector<uint32_t> pw(n), ph(n);
  for (int ci = 0; ci < n; ci++) {
    pw[ci] = c.comp_info[ci].width_in_blocks * DCTSIZE;
    ph[ci] = (c.comp_info[ci].height_in_blocks + c.comp_info[ci].v_samp_factor) * DCTSIZE;
    planes[ci].assign(size_t(pw[ci]) * ph[ci], 0);
  }
  while (c.output_scanline < c.output_height) {
    std::vector<std::vector<JSAMPROW>> rows(n);
    JSAMPARRAY arrays[3];
    for (int ci = 0; ci < n; ci++) {
      const int compRows = c.comp_info[ci].v_samp_factor * DCTSIZE;
      const uint32_t first = c.output_scanline / maxV * c.comp_info[ci].v_samp_factor;
      rows[ci].resize(compRows);
      for (int r = 0; r < compRows; r++)
        rows[ci][r] = &planes[ci][size_t(std::min<uint32_t>(first + r, ph[ci] - 1)) * pw[ci]];
      arrays[ci] = rows[ci].data();
    }
    if (jpeg_read_raw_data(&c, arrays, static_cast<JDIMENSION>(rowsPerCall)) == 0) break;
  }
  out->y.resize(size_t(out->width) * out->height);
  for (uint32_t r = 0; r < out->height; r++)
    memcpy(&out->y[size_t(r) * out->width], &planes[0][size_t(r) * pw[0]], out->width);
  if (n == 3) {
    const int hs = c.max_h_samp_factor / c.comp_info[1].h_samp_factor, vs = maxV / c.comp_info[1].v_samp_factor;
    out->cWidth = (out->width + hs - 1) / hs;
    out->cHeight = (out->height + vs - 1) / vs;
    for (auto* p : {&out->cb, &out->cr}) p->resize(size_t(out->cWidth) * out->cHeight);
    for (uint32_t r = 0; r < out->cHeight; r++) {
      memcpy(&out->cb[size_t(r) * out->cWidth], &planes[1][size_t(r) * pw[1]], out->cWidth);
      memcpy(&out->cr[size_t(r) * out->cWidth], &planes[2][size_t(r) * pw[2]], out->cWidth);
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// PSNR of a w x h window of `got` (rows `stride` apart) against `want`.
double psnr(const uint8_t* got, uint32_t stride, const uint8_t* want, uint32_t w, uint32_t h) {
  double sum = 0;
  for (uint32_t r = 0; r < h; r++)
    for (uint32_t i = 0; i < w; i++) {
      double d = double(got[size_t(r) * stride + i]) - want[size_t(r) * w + i];
      sum += d * d;
    }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * w * h / sum);
}

// The Y plane of a binary PGM.
std::vector<uint8_t> read_pgm(const std::string& path, uint32_t* w, uint32_t* h) {
  bytes_t f = dstest::read_file(path);
  unsigned width = 0, height = 0, maxval = 0;
  int used = 0;
  std::string head(f.begin(), f.begin() + std::min<size_t>(f.size(), 64));
  if (sscanf(head.c_str(), "P5 %u %u %u%n", &width, &height, &maxval, &used) != 3) return {};
  *w = width;
  *h = height;
  return std::vector<uint8_t>(f.begin() + used + 1, f.begin() + used + 1 + size_t(width) * height);
}

// ---- The engine input read back: an independent reader of the two FIFOs

struct Block {
  int kind = 0;  // 2, 32, 64 as written (kind x 2)
  bool restart = false;
  int mask = 0;
  uint32_t mbCol = 0, mbRow = 0, blockCol = 0, blockRow = 0;
  int16_t coef[64] = {};  // quantised, zigzag order, DC predicted
  struct Symbol {
    int run, level;
    bool last, escaped;
  };
  std::vector<Symbol> symbols;
};

struct Readback {
  std::vector<Block> blocks;
  uint8_t tables[4][64] = {};
  std::string error;
};

class Bits {
 public:
  explicit Bits(const std::vector<uint32_t>& w) : m_w(w) {}
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, m_pos++) {
      if (m_pos / 32 >= m_w.size()) {
        m_over = true;
        return v;
      }
      v |= ((m_w[m_pos / 32] >> (m_pos % 32)) & 1u) << i;
    }
    return v;
  }
  bool over() const { return m_over; }

 private:
  const std::vector<uint32_t>& m_w;
  size_t m_pos = 0;
  bool m_over = false;
};

Readback read_job(const kit::hw::jpeg_job_t& job) {
  Readback out;
  Bits b0(job.ofifo0), b1(job.ofifo1);
  int pred[3] = {};
  for (size_t n = 0;; n++) {
    if (n > 0 && b1.get(1) == 1) break;  // OFIFO1's end bit
    uint32_t mark = b1.get(30);
    if (b1.over()) {
      out.error = "OFIFO1 ended early";
      break;
    }
    Block blk;
    if ((mark & 31) != 0 || ((mark >> 5) & 3) != 3 || (mark >> 27) != 0) out.error = "bad mark";
    blk.mbCol = (mark >> 7) & 0x1FF;
    blk.mbRow = (mark >> 16) & 0x1FF;
    blk.blockCol = (mark >> 25) & 1;
    blk.blockRow = (mark >> 26) & 1;
    if (n > 0 && b0.get(1) != 0) out.error = "separator";
    if (b0.get(31) != 0x80) out.error = "block start";
    uint32_t flags = b0.get(4);
    blk.restart = flags & 1;
    blk.mask = static_cast<int>(b0.get(4));
    for (int t = 0; t < 4; t++)
      if (blk.mask & (1 << t))
        for (int k = 0; k < 64; k++) out.tables[t][k] = static_cast<uint8_t>(b0.get(8));
    blk.kind = static_cast<int>(b0.get(8));
    const int c = blk.kind == 2 ? 0 : blk.kind == 32 ? 1 : 2;
    if (c > 0) b0.get(1);
    if (blk.restart) pred[0] = pred[1] = pred[2] = 0;
    int k = 0;
    for (;;) {
      uint32_t s = b0.get(15);
      Block::Symbol sym{static_cast<int>(s & 0x3F), static_cast<int8_t>((s >> 6) & 0xFF), ((s >> 14) & 1) != 0, false};
      if (((s >> 6) & 0xFF) == 0x7F) {
        sym.escaped = true;
        sym.level = static_cast<int32_t>(b0.get(13) << 19) >> 19;
      }
      blk.symbols.push_back(sym);
      if (b0.over() || k > 64) {
        out.error = "OFIFO0 ended early";
        return out;
      }
      if (k == 0) {
        pred[c] += sym.level;
        blk.coef[0] = static_cast<int16_t>(pred[c]);
        k = 1;
        continue;
      }
      if (sym.level == 0 && !sym.last) {
        k += 16;
        continue;
      }
      if (sym.level != 0) {
        k += sym.run;
        if (k < 64) blk.coef[k] = static_cast<int16_t>(sym.level);
        k++;
      }
      if (sym.last) break;
    }
    if (c == 0) b0.get(1);
    out.blocks.push_back(blk);
  }
  return out;
}

// ---- Playing through the filter

class MarvaskJpeg : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    auto& s = kit::dshow::settings();
    s = kit::dshow::settings_t{};
    s.fast = true;
    s.yuv = true;
    folder = std::make_unique<InFolder>(env.dir());
    kit::hw::jpeg_jobs_keep(true);
    kit::hw::jpeg_jobs_clear();
  }
  void TearDown() override {
    kit::hw::jpeg_jobs_keep(false);
    kit::devmgr::unload_all();
    folder.reset();
    HostTest::TearDown();
  }

  // Plays the samples as one stream of the subtype; the events seen. With
  // a sink, the pictures go there instead of the MPE1 renderer.
  std::vector<LONG> Play(const Clip& clip, IBaseFilter* sink = nullptr) {
    Graph g(clip, sink);
    EXPECT_EQ(g.decoderResult, S_OK);
    if (!g.decoder) return {};
    EXPECT_EQ(g.Connect(), S_OK);
    EXPECT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.Feed(clip), S_OK);
    auto seen = g.WaitEvents();
    g.control->Stop();
    return seen;
  }

  static Clip jpeg_clip(const std::vector<std::string>& files, const char* fourcc = "JPEG") {
    Clip c;
    uint32_t w = 0, h = 0;
    for (const auto& f : files) {
      c.samples.push_back(dstest::read_file(data(f)));
      if (!w) jpeg_size(c.samples.back(), &w, &h);
    }
    c.type = video_type(fourcc_guid(fourcc), static_cast<LONG>(w), static_cast<LONG>(h));
    return c;
  }

  std::unique_ptr<InFolder> folder;
};

// Every block's quantised coefficients, its place, the tables and the
// restart bits of the engine input equal libjpeg's coefficients.
TEST_F(MarvaskJpeg, EngineInputIsLibjpegsCoefficients) {
  const char* files[] = {"jpeg/s420_100.jpg", "jpeg/s420_97.jpg", "jpeg/s422_100.jpg", "jpeg/s444_97.jpg",
                         "jpeg/gray.jpg",     "jpeg/restart.jpg", "jpeg/rows140.jpg",  "jpeg/vga420.jpg"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    kit::hw::jpeg_jobs_clear();
    auto events = Play(jpeg_clip({f}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), EC_COMPLETE);
    Coefficients ref;
    ASSERT_TRUE(read_coefficients(dstest::read_file(data(f)), &ref));
    auto jobs = kit::hw::jpeg_jobs();
    ASSERT_FALSE(jobs.empty());
    std::map<std::tuple<int, int, int>, int> seen;  // (component, block row, block column) -> times
    const int lumaDown = ref.components == 3 ? ref.maxV : 1;
    for (size_t j = 0; j < jobs.size(); j++) {
      SCOPED_TRACE("strip " + std::to_string(j));
      EXPECT_EQ(jobs[j].result, "");
      Readback rb = read_job(jobs[j]);
      ASSERT_EQ(rb.error, "");
      ASSERT_FALSE(rb.blocks.empty());
      // The strip's first block carries every table and the restart bit.
      EXPECT_EQ(rb.blocks[0].mask, (1 << ref.components) - 1);
      EXPECT_TRUE(rb.blocks[0].restart);
      for (int ci = 0; ci < ref.components; ci++) {
        for (int k = 0; k < 64; k++) {
          ASSERT_EQ(rb.tables[ci][k], ref.quant[ci][jpeg_natural_order_of(k)]) << "table " << ci << " " << k;
        }
      }
      for (size_t n = 0; n < rb.blocks.size(); n++) {
        const Block& blk = rb.blocks[n];
        if (n > 0) {
          EXPECT_EQ(blk.mask, 0);
        }
        const int ci = blk.kind == 2 ? 0 : blk.kind == 32 ? 1 : 2;
        const int stripStart = static_cast<int>(8 * j) / (ci == 0 ? 1 : lumaDown);
        const int bx = 2 * static_cast<int>(blk.mbCol) + static_cast<int>(blk.blockCol);
        const int by = 2 * (static_cast<int>(blk.mbRow) + stripStart) + static_cast<int>(blk.blockRow);
        ASSERT_LT(ci, ref.components);
        ASSERT_LT(bx, ref.across[ci]) << n;
        ASSERT_LT(by, ref.down[ci]) << n;
        seen[{ci, by, bx}]++;
        const int16_t* want = &ref.blocks[ci][(size_t(by) * ref.across[ci] + bx) * 64];
        for (int k = 0; k < 64; k++) {
          ASSERT_EQ(blk.coef[k], want[jpeg_natural_order_of(k)])
              << "block " << n << " (" << ci << ", " << by << ", " << bx << ") coefficient " << k;
        }
        // Levels outside -127..126 and only those are escaped.
        for (const auto& s : blk.symbols) EXPECT_EQ(s.escaped, s.level < -127 || s.level > 126) << s.level;
      }
    }
    // Each block of the picture exactly once.
    for (int ci = 0; ci < ref.components; ci++) {
      for (int by = 0; by < ref.down[ci]; by++) {
        for (int bx = 0; bx < ref.across[ci]; bx++) {
          ASSERT_EQ((seen[{ci, by, bx}]), 1) << ci << " " << by << " " << bx;
        }
      }
    }
  }
}

struct PictureCase {
  const char* file;
  const char* pgm;  // djpeg -grayscale; "" to decode through libjpeg here
  const char* yuv;  // ffmpeg's planes; "" for libjpeg's
  int sampling;     // chroma: 420, 422, 444, or 0 (greyscale)
};

// The reconstructed pictures, from the MPE1 renderer's YUV dump of the
// whole picture, against libjpeg's luma (djpeg -grayscale) and ffmpeg's
// chroma (libjpeg's planes for the 640 x 480 picture, whose references are
// not committed). The engine model transforms in double precision: the
// floors are a little under what was measured.
TEST_F(MarvaskJpeg, PicturesMatchTheReferenceDecoders) {
  const PictureCase cases[] = {
      {"jpeg/s420_100.jpg", "jpeg/s420_100.pgm", "jpeg/s420_100.yuv", 420},
      {"jpeg/s420_97.jpg", "jpeg/s420_97.pgm", "jpeg/s420_97.yuv", 420},
      {"jpeg/s422_100.jpg", "jpeg/s422_100.pgm", "jpeg/s422_100.yuv", 422},
      {"jpeg/s444_100.jpg", "jpeg/s444_100.pgm", "jpeg/s444_100.yuv", 444},
      {"jpeg/rows140.jpg", "jpeg/rows140.pgm", "jpeg/rows140.yuv", 420},
      {"jpeg/gray.jpg", "jpeg/gray.pgm", "", 0},
      {"jpeg/vga420.jpg", "", "", 420},
      // ffmpeg's 4:2:2 (luma 2x2 over chroma 1x2) and 4:4:4 (1x2 throughout).
      {"realworld/ffmpeg-422.jpg", "", "", 422},
      {"realworld/ffmpeg-444.jpg", "", "", 444},
  };
  for (const auto& pc : cases) {
    SCOPED_TRACE(pc.file);
    bytes_t file = dstest::read_file(data(pc.file));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(jpeg_size(file, &w, &h));
    const uint32_t dw = (w + 15) / 16 * 16;  // the strips' visible width
    char dump[64];
    snprintf(dump, sizeof dump, "dump_%ux%u.yuv", dw, h);
    remove(dump);
    auto events = Play(jpeg_clip({pc.file}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), EC_COMPLETE);
    bytes_t got = dstest::read_file(dump);
    uint32_t cw = dw / 2, ch = (h + 1) / 2, rw = (w + 1) / 2, rh = (h + 1) / 2;
    if (pc.sampling == 422) ch = rh = h;
    if (pc.sampling == 444) cw = dw, ch = h, rw = w, rh = h;
    ASSERT_EQ(got.size(), size_t(dw) * h + 2 * size_t(cw) * ch);
    Planes lib;
    ASSERT_TRUE(decode_planes(file, &lib));
    std::vector<uint8_t> refY = lib.y;
    if (*pc.pgm) {
      uint32_t pw = 0, ph = 0;
      refY = read_pgm(data(pc.pgm), &pw, &ph);
      ASSERT_EQ(pw, w);
      ASSERT_EQ(ph, h);
    }
    double py = psnr(got.data(), dw, refY.data(), w, h);
    printf("%s: Y %.1f dB", pc.file, py);
    EXPECT_GE(py, 70.0);  // measured 72.4 to 80.2 dB
    if (pc.sampling) {
      std::vector<uint8_t> refCb = lib.cb, refCr = lib.cr;
      if (*pc.yuv) {
        bytes_t ref = dstest::read_file(data(pc.yuv));
        ASSERT_EQ(ref.size(), size_t(w) * h + 2 * size_t(rw) * rh);
        refCb.assign(ref.begin() + size_t(w) * h, ref.begin() + size_t(w) * h + size_t(rw) * rh);
        refCr.assign(ref.begin() + size_t(w) * h + size_t(rw) * rh, ref.end());
      }
      ASSERT_EQ(refCb.size(), size_t(rw) * rh);
      const uint8_t* u = got.data() + size_t(dw) * h;
      double pb = psnr(u, cw, refCb.data(), rw, rh), pr = psnr(u + size_t(cw) * ch, cw, refCr.data(), rw, rh);
      printf(", Cb %.1f dB, Cr %.1f dB", pb, pr);
      EXPECT_GE(pb, 60.0);  // measured 62.8 to 75.7 dB
      EXPECT_GE(pr, 60.0);
    }
    printf("\n");
  }
}

// The strips of a 640 x 480 picture, of a 140-row one, and greyscale's layout.
TEST_F(MarvaskJpeg, PicturesGoOutInStripsOf128Rows) {
  struct StripCase {
    const char* file;
    uint32_t colorSpace;
    std::vector<std::pair<uint32_t, uint32_t>> rows;  // visible rows of each strip
    std::vector<uint32_t> macroblocks;                // in each strip's descriptor
    uint32_t stripWidth, stripHeight;
  };
  const StripCase cases[] = {
      {"jpeg/vga420.jpg", CS_YUV420, {{0, 127}, {128, 255}, {256, 383}, {384, 479}}, {320, 320, 320, 240}, 640, 160},
      {"jpeg/rows140.jpg", CS_YUV420, {{0, 139}}, {90}, 160, 160},
      {"jpeg/gray.jpg", CS_YUV400, {{0, 74}}, {35}, 112, 112},
      {"jpeg/s444_100.jpg", CS_YUV444, {{0, 74}}, {35}, 112, 112},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.file);
    kit::hw::jpeg_jobs_clear();
    auto* sink = make_filter<dstest::CaptureSink>();
    Play(jpeg_clip({sc.file}), sink);
    std::vector<VideoSample_t> pictures;
    for (auto& r : sink->records())
      if (r.kind == dstest::Record::SAMPLE && r.data.size() >= sizeof(VideoSample_t))
        pictures.push_back(*reinterpret_cast<const VideoSample_t*>(r.data.data()));
    sink->Release();
    ASSERT_EQ(pictures.size(), sc.rows.size());
    uint32_t w = 0, h = 0;
    jpeg_size(dstest::read_file(data(sc.file)), &w, &h);
    for (size_t k = 0; k < pictures.size(); k++) {
      const VideoSample_t& p = pictures[k];
      EXPECT_EQ(p.colorSpace, sc.colorSpace);
      EXPECT_EQ(p.flags & (VS_STRIP | 0x40000u | 0x20010u), VS_STRIP | 0x40000u | 0x20010u);
      EXPECT_EQ(p.layout.cropTop, sc.rows[k].first) << k;
      EXPECT_EQ(p.layout.cropBottom, sc.rows[k].second) << k;
      EXPECT_EQ(p.height, h);
      EXPECT_EQ(p.layout.height, h);
      EXPECT_EQ(p.planes.visibleWidth, sc.stripWidth);
      EXPECT_EQ(p.planes.visibleHeight, sc.stripHeight);
    }
    auto jobs = kit::hw::jpeg_jobs();
    ASSERT_EQ(jobs.size(), sc.macroblocks.size());
    for (size_t j = 0; j < jobs.size(); j++) {
      EXPECT_EQ((jobs[j].pmm[2] & 0xFFFF) + 1, sc.macroblocks[j]) << j;
      EXPECT_EQ(jobs[j].regs[6], sc.stripWidth / 16 | std::min<uint32_t>((h + 15) / 16, 8) << 9);
      EXPECT_EQ(jobs[j].regs[9], kit::hw::MPE_JPEG_CONTEXT);
      EXPECT_EQ(jobs[j].result, "");
    }
  }
}

// A picture written here from chosen coefficients (quantiser 1): a DC
// difference of 200 and a level of 127 are escaped, -127 and 126 are not;
// a block whose coefficient 63 is set ends with it, without an EOB.
TEST_F(MarvaskJpeg, LevelsOutsideTheByteAreEscaped) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 32;  // the engine takes at least 2 x 2 macroblocks
  c.image_height = 32;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  unsigned ones[64];
  for (unsigned& q : ones) q = 1;
  jpeg_add_quant_table(&c, 0, ones, 100, TRUE);
  jvirt_barray_ptr arrays[1];
  arrays[0] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE, 4, 4, 1);
  jpeg_write_coefficients(&c, arrays);
  const int natural[] = {0, 1, 8, 16};  // zigzag 0..3
  for (JDIMENSION by = 0; by < 4; by++) {
    JBLOCKARRAY row = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[0], by, 1, TRUE);
    for (int bx = 0; bx < 4; bx++) {
      memset(row[0][bx], 0, sizeof(JBLOCK));
      if (by == 0 && bx == 0) {
        row[0][bx][natural[0]] = 200;
        row[0][bx][natural[1]] = 127;
        row[0][bx][natural[2]] = -127;
        row[0][bx][natural[3]] = 126;
        row[0][bx][63] = 5;
      }
    }
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  bytes_t file(buffer, buffer + size);
  free(buffer);

  Clip clip;
  clip.type = video_type(fourcc_guid("JPEG"), 32, 32);
  clip.samples.push_back(file);
  auto events = Play(clip);
  ASSERT_FALSE(events.empty());
  auto jobs = kit::hw::jpeg_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  Readback rb = read_job(jobs[0]);
  ASSERT_EQ(rb.error, "");
  ASSERT_EQ(rb.blocks.size(), 16u);
  const auto& s = rb.blocks[0].symbols;
  ASSERT_EQ(s.size(), 8u);  // DC, three levels, three ZRL, the last
  EXPECT_TRUE(s[0].escaped && s[0].level == 200);
  EXPECT_TRUE(s[1].escaped && s[1].level == 127);
  EXPECT_TRUE(!s[2].escaped && s[2].level == -127);
  EXPECT_TRUE(!s[3].escaped && s[3].level == 126);
  for (int i = 4; i < 7; i++) EXPECT_TRUE(s[i].run == 15 && s[i].level == 0 && !s[i].last) << i;
  EXPECT_EQ(s[7].run, 11);
  EXPECT_EQ(s[7].level, 5);
  EXPECT_TRUE(s[7].last);
  // The next block's DC difference is -200: escaped too; then its EOB.
  const auto& t = rb.blocks[1].symbols;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].escaped && t[0].level == -200);
  EXPECT_TRUE(t[1].run == 0 && t[1].level == 0 && t[1].last);
  EXPECT_EQ(rb.blocks[0].coef[63], 5);
}

// What the engine cannot take ends the picture and nothing more: the
// stream goes on to EC_COMPLETE and the next picture decodes.
TEST_F(MarvaskJpeg, RefusedAndDamagedPicturesEndAndTheNextDecodes) {
  bytes_t whole = dstest::read_file(data("jpeg/s420_100.jpg"));
  bytes_t cut(whole.begin(), whole.begin() + whole.size() / 2);
  bytes_t flipped = whole;
  for (size_t i = flipped.size() / 2; i < flipped.size() - 2; i += 97) flipped[i] ^= 0x5A;
  Clip clip = jpeg_clip({"jpeg/prog_100.jpg", "jpeg/separate_97.jpg", "jpeg/q5_100.jpg", "jpeg/wide8192.jpg",
                         "jpeg/arith.jpg", "jpeg/rgb.jpg", "jpeg/cb2x1.jpg", "jpeg/corrupt.jpg"},
                        "MJPG");
  clip.samples.push_back(cut);
  clip.samples.push_back(flipped);
  clip.samples.push_back(bytes_t{0xFF, 0xD8});
  clip.samples.push_back(whole);
  auto* sink = make_filter<dstest::CaptureSink>();
  auto events = Play(clip, sink);
  std::vector<VideoSample_t> pictures;
  for (auto& r : sink->records())
    if (r.kind == dstest::Record::SAMPLE && r.data.size() >= sizeof(VideoSample_t))
      pictures.push_back(*reinterpret_cast<const VideoSample_t*>(r.data.data()));
  sink->Release();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), EC_COMPLETE);
  // corrupt.jpg, the cut and the flipped copies and the whole picture: one
  // strip each. The progressive, several-scan, 16-bit, too wide,
  // arithmetic-coded, RGB and wrongly composed pictures and the lone SOI
  // give none.
  EXPECT_EQ(pictures.size(), 4u);
  for (const auto& job : kit::hw::jpeg_jobs()) EXPECT_EQ(job.result, "");

  // The last picture is whole and right.
  remove("dump_112x75.yuv");
  Clip last = jpeg_clip({"jpeg/prog_100.jpg", "jpeg/s420_100.jpg"}, "MJPG");
  last.samples.insert(last.samples.begin() + 1, cut);
  Play(last);
  bytes_t got = dstest::read_file("dump_112x75.yuv");
  const size_t frame = 112 * 75 + 2 * 56 * 38;
  ASSERT_EQ(got.size(), 2 * frame);
  uint32_t pw, ph;
  auto refY = read_pgm(data("jpeg/s420_100.pgm"), &pw, &ph);
  EXPECT_GE(psnr(got.data() + frame, 112, refY.data(), 100, 75), 70.0);
}

// An MJPG AVI through the stand-alone player's AVI reader, one picture per
// sample: every picture against ffmpeg's, then EC_COMPLETE.
TEST_F(MarvaskJpeg, MjpgAviShowsEveryPicture) {
  Clip clip = demux_clip(data("jpeg/mjpg.avi"));
  ASSERT_EQ(clip.samples.size(), 4u);
  remove("dump_160x120.yuv");
  auto events = Play(clip);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), EC_COMPLETE);
  bytes_t got = dstest::read_file("dump_160x120.yuv"), ref = dstest::read_file(data("jpeg/mjpg.avi.yuv"));
  const size_t frame = 160 * 120 * 3 / 2;
  ASSERT_EQ(ref.size(), 4 * frame);
  ASSERT_EQ(got.size(), 4 * frame);
  for (int k = 0; k < 4; k++) {
    const uint8_t* g = got.data() + k * frame;
    const uint8_t* r = ref.data() + k * frame;
    double py = psnr(g, 160, r, 160, 120), pb = psnr(g + 19200, 80, r + 19200, 80, 60),
           pr = psnr(g + 24000, 80, r + 24000, 80, 60);
    printf("mjpg.avi picture %d: Y %.1f dB, Cb %.1f dB, Cr %.1f dB\n", k, py, pb, pr);
    EXPECT_GE(py, 65.0) << k;  // measured 69.5 to 71.1 dB
    EXPECT_GE(pb, 65.0) << k;
    EXPECT_GE(pr, 65.0) << k;
  }
}

// A flush between pictures (a seek): the run completes it and the pictures
// after it decode; the stream still ends with EC_COMPLETE.
TEST_F(MarvaskJpeg, AFlushBetweenPicturesIsCompletedAndDecodingGoesOn) {
  Clip clip = demux_clip(data("jpeg/mjpg.avi"));
  ASSERT_EQ(clip.samples.size(), 4u);
  auto* sink = make_filter<dstest::CaptureSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int n = 0; n < 2; n++) ASSERT_EQ(g.source->Push(clip.samples[n], n * 400000, (n + 1) * 400000, n == 0), S_OK);
    IPin* in = pin_of(g.decoder, L"In");
    EXPECT_EQ(in->BeginFlush(), S_OK);
    EXPECT_EQ(in->EndFlush(), S_OK);
    in->Release();
    for (int n = 2; n < 4; n++) ASSERT_EQ(g.source->Push(clip.samples[n], n * 400000, (n + 1) * 400000, n == 2), S_OK);
    ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
    auto events = g.WaitEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), EC_COMPLETE);
    std::vector<REFERENCE_TIME> starts;
    for (auto& r : sink->records())
      if (r.kind == dstest::Record::SAMPLE && r.length > 0) starts.push_back(r.start);
    // The two pictures after the flush arrive, whatever the flush dropped before it.
    ASSERT_GE(starts.size(), 2u);
    EXPECT_LE(starts.size(), 4u);
    g.control->Stop();
  }
  sink->Release();
}

// An end of stream that passed its pin's check just as a flush began (a
// rate change on a queued demultiplexer pin): the drain and the flush both
// end, whichever reaches the codec first.
TEST_F(MarvaskJpeg, AnEndOfStreamRacingAFlushEnds) {
  Clip clip = demux_clip(data("jpeg/mjpg.avi"));
  ASSERT_EQ(clip.samples.size(), 4u);
  auto* sink = make_filter<dstest::CaptureSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    IPin* in = pin_of(g.decoder, L"In");
    for (int round = 0; round < 40; round++) {
      SCOPED_TRACE("round " + std::to_string(round));
      // The last round's end of stream may have landed after its flush: a
      // flush clears it, so the pin takes samples again.
      ASSERT_EQ(in->BeginFlush(), S_OK);
      ASSERT_EQ(in->EndFlush(), S_OK);
      for (int n = 0; n < 2; n++)
        ASSERT_EQ(g.source->Push(clip.samples[n], n * 400000, (n + 1) * 400000, n == 0), S_OK);
      HANDLE eos = CreateThread(
          nullptr, 0, [](LPVOID arg) -> DWORD { return static_cast<DWORD>(static_cast<IPin*>(arg)->EndOfStream()); },
          in, 0, nullptr);
      Sleep(static_cast<DWORD>(round % 3));
      HANDLE flush = CreateThread(
          nullptr, 0,
          [](LPVOID arg) -> DWORD {
            auto* pin = static_cast<IPin*>(arg);
            pin->BeginFlush();
            return static_cast<DWORD>(pin->EndFlush());
          },
          in, 0, nullptr);
      const DWORD eosWait = WaitForSingleObject(eos, 10000), flushWait = WaitForSingleObject(flush, 10000);
      CloseHandle(eos);
      CloseHandle(flush);
      ASSERT_EQ(eosWait, WAIT_OBJECT_0);
      ASSERT_EQ(flushWait, WAIT_OBJECT_0);
    }
    in->Release();
    g.control->Stop();
  }
  sink->Release();
}

// graphrun with the test source (a .jpg file is one sample), the filter and
// the MPE1 renderer, as a separate process: its output and exit code.
std::string graphrun(const std::string& file, int* exitCode) {
  std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" KIT_FILTER_PATH=" KIT_FILTER_DIRS
                    " " KIT_BIN "/tools/graphrun/graphrun --fast --yuv " +
                    data(file) + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char line[512];
  while (fgets(line, sizeof line, p)) out += line;
  int status = pclose(p);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST_F(MarvaskJpeg, GraphrunPlaysAJpegFileAndRefusesWhatTheEngineCannotTake) {
  int code = -1;
  std::string out = graphrun("jpeg/s420_100.jpg", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("event EC_COMPLETE"), std::string::npos) << out;
  uint32_t pw, ph;
  auto refY = read_pgm(data("jpeg/s420_100.pgm"), &pw, &ph);
  bytes_t got = dstest::read_file("dump_112x75.yuv");
  ASSERT_EQ(got.size(), size_t(112 * 75 + 2 * 56 * 38));
  EXPECT_GE(psnr(got.data(), 112, refY.data(), 100, 75), 70.0);

  // Pictures the engine cannot take end their stream cleanly, and as the
  // file's only picture is not shown, the run fails (exit 3): progressive
  // (libjpeg's scans cannot go to the engine; FileFailed), 8192 pixels wide
  // (WidthTooLarge), RGB components and an MCU whose two-block component is
  // not luma (BadColorSpace).
  const char* refused[][2] = {{"jpeg/prog_100.jpg", "image not supported"},
                              {"jpeg/prog_100.jpg", "DC progressive"},
                              {"jpeg/wide8192.jpg", "JPEG width too large: 8192, max is 8176"},
                              {"jpeg/rgb.jpg", "RGB JPEG (colour space 2, 3 components) is not decoded"},
                              {"jpeg/p12.jpg", "Unsupported JPEG data precision 12"},
                              {"jpeg/arith.jpg", "arithmetic-coded JPEG is not decoded"},
                              {"jpeg/arith.jpg", "image not supported"},
                              {"jpeg/cb2x1.jpg", "MCU of 4 blocks does not match layout 422"}};
  for (auto& r : refused) {
    out = graphrun(r[0], &code);
    EXPECT_EQ(code, 3) << out;
    EXPECT_NE(out.find(r[1]), std::string::npos) << out;
    EXPECT_NE(out.find("event EC_ERRORABORT"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Brisolt video decoder\" 1 samples -> \"MPE1 Video Renderer\" 0 samples: nothing reached"),
              std::string::npos)
        << out;
  }
}

}  // namespace
