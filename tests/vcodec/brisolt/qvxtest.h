// A small codec that drives the engine layer the way the real codecs do, for
// the engine tests and the benchmark. Its input is one record per sample:
//
//   'S' width:u16 height:u16 pool:u8          picture size and pool count
//   'P' type:u8 structure:u8 options:u8 bits  a frame, or one field of a picture
//   'W' milliseconds:u16                      stall without progress
//
// type: 1 I, 2 P, 3 B (MPEG display order: a B leaves at its end, an anchor
// when the next anchor ends); structure 3 frame, 1 or 2 a field (the first
// field starts the picture, the second ends it); options bit 0: the BSA run
// of this picture ends with a bad STATUS. The rest of a 'P' sample are the
// picture's slice bits, copied into the IFIFO in two pieces.
// All numbers are little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bitbuffer.h"
#include "vcodec/brisolt/firmware.h"
#include "vcodec/vcodec.h"

namespace qvxtest {

constexpr uint8_t TYPE_I = 1, TYPE_P = 2, TYPE_B = 3;
constexpr uint8_t OPT_BAD_STATUS = 1;
constexpr uint32_t BAD_STATUS = 0x201;

// The test firmware: code image tagged "fwqvxtest"; data image words patched
// per job: 0 picture number, 1 macroblocks the run decodes, 2 structure.
extern const firmware_image_t fwqvxtest;
constexpr uint32_t DATA_PICTURE = 0, DATA_MBS = 1, DATA_STRUCTURE = 2;

extern const vcodec_t codec;

// What the codec saw, for the tests; reset by reset_observations().
struct observations_t {
  int pictures = 0;                       // pictures started
  std::vector<uint32_t> flags;            // final flags of each picture, in decode order
  std::vector<int64_t> timestamps;        // their timestamps
  std::vector<int> fieldDoneAfterFirst;   // context done after the first field's job ran
  std::vector<int> fieldDoneAfterSecond;  // ... after the second
  int flushes = 0;                        // flushes carried out by the codec
  int discontinuities = 0;
};
extern observations_t obs;
void reset_observations();
// The codec holds every picture until the end of its run, so that the tests
// can see each picture's final flags (the pool must be large enough); off
// for long runs.
extern bool keepPictures;

// Registers the test firmware's macroblock rule with the engine model.
void register_model_firmware();

// Sample builders.
std::vector<uint8_t> seq(uint16_t width, uint16_t height, uint8_t pool);
std::vector<uint8_t> picture(uint8_t type, uint8_t structure, uint8_t options, size_t bits, uint8_t seed);
std::vector<uint8_t> stall(uint16_t ms);

// Queues one sample (one node, packetized) with a timestamp; the node holds
// its own copy of the bytes until the codec frees it.
void push_sample(const std::vector<uint8_t>& bytes, int64_t timestamp);

}  // namespace qvxtest
