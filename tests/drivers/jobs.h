// Engine jobs built by hand for the driver tests: blocks of engine memory
// from the pool, a BSA transaction with its images, IFIFO pieces and
// buffers, an MPE job on a picture, and ITE requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fwtag.h"
#include "engine/requests.h"
#include "platform/hw/hw.h"
#include "platform/mempool/mempool.h"

namespace drvtest {

// One block of engine memory, returned to the pool at the end.
struct Block {
  explicit Block(uint32_t bytes, uint32_t kind = kit::mempool::KIND_ENGINE) {
    host = static_cast<uint8_t*>(kit::mempool::alloc(kind, bytes, &phys));
    EXPECT_NE(host, nullptr) << "pool block of " << bytes << " bytes";
    if (host) memset(host, 0, bytes);
  }
  ~Block() {
    if (host) kit::mempool::free(phys);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint32_t* words() { return reinterpret_cast<uint32_t*>(host); }
  uint8_t* host = nullptr;
  uint32_t phys = 0;
};

// The test firmware: its macroblock count is data image word 0, as a codec
// would patch it.
constexpr char kTestTag[] = "fwtest";
inline uint32_t test_mb_count(kit::hw::bsa_run_t* run) { return run->dataBytes >= 4 ? run->data[0] : 0; }

// A BSA transaction: code and data images, the IFIFO pieces with their
// descriptor list, output FIFOs, PMM and neighbour buffers, and the request.
struct BsaJob {
  Block code{256}, data{1024}, ififo{4096}, list{800}, ofifo0{1024}, ofifo1{1024}, pmm{256}, neighbour{256};
  bsaRequest_t req{};
  std::vector<uint32_t> pieces{100, 50};

  explicit BsaJob(uint32_t macroblocks = 99, uint8_t fill = 0x5A) {
    kit::hw::register_firmware(kTestTag, test_mb_count);
    auto tagged = fw_placeholder_code<64>(kTestTag);
    memcpy(code.host, tagged.w, sizeof tagged.w);
    data.words()[0] = macroblocks;
    memset(ififo.host, fill, 4096);
    uint32_t at = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
      list.words()[2 * i] = ififo.phys + at;
      list.words()[2 * i + 1] = pieces[i] | (i + 1 == pieces.size() ? IFIFO_DESC_LAST : 0);
      for (uint32_t k = 0; k < pieces[i]; k++) ififo.host[at + k] = uint8_t(fill + i + k);
      at += pieces[i];
    }
    uint32_t* w = req.w;
    w[BSA_W_MAGIC] = BSA_REQUEST_MAGIC;
    w[BSA_W_MODE] = 0x04000000;
    w[BSA_W_3] = 0x8000;
    w[BSA_W_4] = 130;
    w[BSA_W_MAILBOX1_IN] = w[BSA_W_MAILBOX2_IN] = w[BSA_W_MAILBOX3_IN] = 0xDEADBEEF;
    w[BSA_W_LOADER] = 16;
    w[BSA_W_CODE_ADDR] = code.phys;
    w[BSA_W_CODE_LEN] = 256;
    w[BSA_W_DATA_ADDR] = data.phys;
    w[BSA_W_DATA_LEN] = 1024;
    w[BSA_W_NEIGH_ADDR] = neighbour.phys;
    w[BSA_W_NEIGH_SIZE] = 256;
    w[BSA_W_OFIFO0_START] = ofifo0.phys;
    w[BSA_W_OFIFO0_END] = ofifo0.phys + 1024;
    w[BSA_W_OFIFO0_CTRL] = 16;
    w[BSA_W_OFIFO1_START] = ofifo1.phys;
    w[BSA_W_OFIFO1_END] = ofifo1.phys + 1024;
    w[BSA_W_OFIFO1_CTRL] = 16;
    w[BSA_W_PMM_ADDR] = pmm.phys;
    w[BSA_W_DESC_ADDR] = list.phys;
    w[BSA_W_DESC_COUNT] = uint32_t(pieces.size());
    w[BSA_W_24] = 12;
  }
  uint32_t input_bits() const { return (pieces[0] + pieces[1]) * 8; }
};

// A 4:2:0 picture with interleaved chroma (Cr = Cb + 1) of mbw x mbh
// macroblocks, and the MPE request for it on a job's PMM buffer.
struct Picture {
  Picture(uint32_t mbw, uint32_t mbh) : w(mbw * 16), h(mbh * 16), luma(w * h), chroma(w * h / 2) {}
  uint32_t w, h;
  Block luma, chroma;
};

inline mpeRequest_t mpe_request(const Picture& pic, uint32_t pmm, uint32_t context, uint32_t flags = 0) {
  mpeRequest_t r{};
  r.w[MPE_W_MAGIC] = MPE_REQUEST_MAGIC;
  r.w[MPE_W_FLAGS] = flags;
  r.w[MPE_W_PMM_ADDR] = pmm;
  r.w[MPE_W_LUMA_ADDR] = pic.luma.phys;
  r.w[MPE_W_CB_ADDR] = pic.chroma.phys;
  r.w[MPE_W_STRIDES] = pic.w | (pic.w << 14);
  r.w[MPE_W_CONTEXT] = context;
  r.w[MPE_W_11] = 0x00040001;
  r.w[MPE_W_SCRATCH_ADDR] = pic.chroma.phys;
  r.w[MPE_W_MB_WIDTH2] = pic.w / 16 * 2;
  r.w[MPE_W_CR_ADDR] = pic.chroma.phys + 1;
  for (int n : {6, 7, 8, 10, 16}) r.w[n] = 0x100 * n;
  return r;
}

// Conversion set 0 of the renderer (studio-swing YUV to RGB).
constexpr uint32_t kCscSet0[12] = {1191, 0, 1634, 1191, 4497, 4928, 1191, 2065, 0, 61969, 2169, 61107};
// R = G = B = Y.
constexpr uint32_t kCscGrey[12] = {1024, 0, 0, 1024, 0, 0, 1024, 0, 0, 0, 0, 0};

// An ITE request: every filter table `taps` (four taps summing to 64), the
// conversion set, source and output as given; ratios from the sizes.
inline iteRequest_t ite_request(const uint32_t* csc, uint32_t taps, uint32_t inFormat, uint32_t w, uint32_t h,
                                uint32_t y, uint32_t yStride, uint32_t cb, uint32_t cbStride, uint32_t cr,
                                uint32_t crStride, uint32_t outFormat, uint32_t ow, uint32_t oh, uint32_t out) {
  iteRequest_t r{};
  r.magic = ITE_REQUEST_MAGIC;
  for (auto& table : r.filter)
    for (uint32_t& word : table) word = taps;
  memcpy(r.csc, csc, sizeof r.csc);
  r.inFormat = inFormat;
  r.srcSize = h << 16 | w;
  r.yAddr = y;
  r.yStride = yStride;
  r.cbAddr = cb;
  r.cbStride = cbStride;
  r.crAddr = cr;
  r.crStride = crStride;
  uint32_t bpp = outFormat == ITE_OUT_RGB888 ? 4 : 2;
  r.outFormat = outFormat;
  r.outHeight = oh;
  r.outAddr = out;
  r.outStride = ow * bpp;
  r.enable = 1;
  r.hScale = uint32_t(uint64_t(w) * 65536 / ow);
  r.vScale = uint32_t(uint64_t(h) * 65536 / oh);
  r.unity = r.hScale == ITE_SCALE_UNITY && r.vScale == ITE_SCALE_UNITY;
  return r;
}

// Writes of one block in trace order, as "offset=value" strings.
inline std::vector<std::string> write_list(kit::hw::block_t block) {
  std::vector<std::string> out;
  char s[32];
  for (const kit::hw::access_t& a : kit::hw::writes(block)) {
    snprintf(s, sizeof s, "%X=%X", a.offset, a.value);
    out.push_back(s);
  }
  return out;
}

}  // namespace drvtest
