/*
 * Reads a run's macroblock count from a halfword at an offset fixed for each image. Three of the
 * rules share a gate that lets the count through only while a second halfword is 0.
 */
#include "platform/hw/fw/vc1.h"

#include <cstring>

namespace kit::hw::fw {

namespace {

// A little-endian halfword of the data image; false when the image is too short.
bool halfword(const bsa_run_t* run, uint32_t at, uint32_t* v) {
  if (!run->data || run->dataBytes < at + 2) return false;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(run->data) + at;
  *v = (uint32_t)d[0] | (uint32_t)d[1] << 8;
  return true;
}

uint32_t counted(const bsa_run_t* run, uint32_t sliceAt, uint32_t countAt) {
  uint32_t slice, count;
  // Both halfwords must lie inside the image: the progressive rule needs 6812 bytes, and a shorter
  // image counts 0.
  if (!halfword(run, sliceAt, &slice) || !halfword(run, countAt, &count)) return 0;
  return slice == 0 ? count : 0;
}

}  // namespace

uint32_t vc1_progressive_mbs(bsa_run_t* run) { return counted(run, 6804, 6810); }
uint32_t vc1_frame_mbs(bsa_run_t* run) { return counted(run, 6840, 6846); }
uint32_t vc1_field_mbs(bsa_run_t* run) { return counted(run, 6828, 6834); }

// No slice halfword is tested here, so each run reports its count.
uint32_t vc1_skip_mbs(bsa_run_t* run) {
  uint32_t count;
  return halfword(run, 6786, &count) ? count : 0;
}

}  // namespace kit::hw::fw
