// The MPE's JPEG jobs (context word 56): each strip's blocks are read from
// the two output FIFOs that the codec wrote (OFIFO0: block headers with
// the quantisation tables and coefficient symbols; OFIFO1: one position
// mark per block) and reconstructed for real: DC prediction, dequantisation,
// an inverse DCT in double precision, rounding into the picture's planes.
// KIT_MPE_JPEG=off (a benchmark aid) completes the jobs without reconstructing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit::hw {

// Context word (MPE request word 9) of a JPEG job.
constexpr uint32_t MPE_JPEG_CONTEXT = 56;

// The planes a strip is reconstructed into, with their sizes in samples.
struct jpeg_planes_t {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  uint32_t yStride, cStride;
  uint32_t yWidth, yRows;  // luma plane
  uint32_t cWidth, cRows;  // each chroma plane
};

// Reconstructs one strip: its blocks, whose macroblock rows must lie below
// `mbRows` (the descriptor's count over mbAcross). Returns "" on success,
// else what was malformed (the blocks before it are written).
std::string jpeg_reconstruct(const uint32_t* ofifo0, uint32_t words0, const uint32_t* ofifo1, uint32_t words1,
                             uint32_t mbAcross, uint32_t mbRows, const jpeg_planes_t& out);

// What tests read back of each JPEG job the model ran (kept after
// jpeg_jobs_keep(true)): the request words 2..17 as the registers held them,
// the descriptor, both FIFOs' words as the descriptor gives their lengths,
// and the result ("" or why the job failed).
struct jpeg_job_t {
  uint32_t regs[20];
  uint32_t pmm[4];
  std::vector<uint32_t> ofifo0, ofifo1;
  std::string result;
};
void jpeg_jobs_keep(bool on);
std::vector<jpeg_job_t> jpeg_jobs();
void jpeg_jobs_clear();

}  // namespace kit::hw
