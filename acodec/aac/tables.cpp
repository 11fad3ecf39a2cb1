// Sampling-frequency tables and the scale factor band layouts of the
// standard, by samplingFrequencyIndex.
#include "tables.h"

#include "formats/adts.h"
#include "internal.h"

namespace aac {

// 5 and 29 name SBR, and SBR with parametric stereo, over the core type that
// follows them in an AudioSpecificConfig.
const int8_t valid_audio_object_types[32] = {0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0};

// Highest number of bands with prediction flags, by sampling-frequency index. ics_info takes the
// smaller of this and max_sfb.
const uint8_t pred_sfb_max[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};

// Indices 0 to 11: the decoder has no band tables for 7350 Hz (index 12).
int sampling_rate_of_index(int index) { return index >= 0 && index < 12 ? formats::kAacSampleRates[index] : 0; }

// Takes the first index whose lower bound the rate reaches, so odd rates land on a nearby standard
// one: 44000 is below 46009 but above 37566 and gives index 4. Anything under 9391, zero and
// negative rates included, gives 11.
int index_of_sampling_rate(int rate) {
  static const int lower[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  for (int i = 0; i < 11; i++)
    if (rate >= lower[i]) return i;
  return 11;
}

// Each layout lists the first line of its bands and then an end offset, so band k covers entries k
// up to k + 1, and n bands take n + 1 entries. Here 42 entries make 41 bands, the last from 960 to
// 1024.
static const int16_t swb_1024_96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                      56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                      240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
static const int16_t swb_1024_64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                                      72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                                      424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
static const int16_t swb_1024_48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                      64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                      240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                      640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
static const int16_t swb_1024_24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                                      84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                                      308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
static const int16_t swb_1024_16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                      136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                      396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
static const int16_t swb_1024_8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                     172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                     448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};

// Short-window layouts cover the 128 lines of one window, not the whole frame. The 13 entries here
// make 12 bands.
static const int16_t swb_128_96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
static const int16_t swb_128_48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
static const int16_t swb_128_24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
static const int16_t swb_128_16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
static const int16_t swb_128_8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Layouts for the 512-line and 480-line frames of ER LD. They are separate tables, not shortened
// 1024-line ones: bands 15 and 16 start at 60 and 68 here but at 80 and 88 in swb_1024_48.
static const int16_t swb_512_48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,
                                     52,  56,  60,  68,  76,  84,  92,  100, 112, 124, 136, 148, 164,
                                     184, 208, 236, 268, 300, 332, 364, 396, 428, 460, 512};
static const int16_t swb_512_32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,
                                     52,  56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176,
                                     192, 212, 236, 260, 288, 320, 352, 384, 416, 448, 480, 512};
static const int16_t swb_512_24[] = {0,  4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  80,
                                     92, 104, 120, 140, 164, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512};
static const int16_t swb_480_48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                     48,  52,  56,  64,  72,  80,  88,  96,  108, 120, 132, 144,
                                     156, 172, 188, 212, 240, 272, 304, 336, 368, 400, 432, 480};
static const int16_t swb_480_32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,
                                     52,  56,  60,  64,  72,  80,  88,  96,  104, 112, 124, 136, 148,
                                     164, 180, 200, 224, 256, 288, 320, 352, 384, 416, 448, 480};
static const int16_t swb_480_24[] = {0,  4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68, 80,
                                     92, 104, 120, 140, 164, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480};

// A count need not match the full length of its table. Indices 3, 4 and 5 share swb_1024_48, but
// the first two use 49 of its bands and index 5 uses 51. For 49 bands the table's own end entry is
// 960, so take the count from here and never from the array size.
static const uint8_t num_swb_1024[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
// Frames of 960 lines use the 1024-line tables with fewer bands. At index 0, 40 bands end at entry
// 40, which is 960. At index 2, entry 45 is 944, so the table entry is not the frame's end at each
// rate.
static const uint8_t num_swb_960[12] = {40, 40, 45, 49, 49, 49, 46, 46, 42, 42, 42, 40};
static const uint8_t num_swb_128[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
// ER LD has band layouts for 48, 44.1, 32, 24 and 22.05 kHz only.
static const uint8_t num_swb_512[12] = {0, 0, 0, 36, 36, 37, 31, 31, 0, 0, 0, 0};
// A count of 0 here goes with a null pointer in swb_480, as in the 512-line tables. Change both
// together.
static const uint8_t num_swb_480[12] = {0, 0, 0, 35, 35, 37, 30, 30, 0, 0, 0, 0};

// Neighbouring rates share a layout, so an edit to one table reaches each index that points to it;
// swb_1024_16, for one, serves indices 8, 9 and 10.
static const int16_t* const swb_long[12] = {swb_1024_96, swb_1024_96, swb_1024_64, swb_1024_48,
                                            swb_1024_48, swb_1024_48, swb_1024_24, swb_1024_24,
                                            swb_1024_16, swb_1024_16, swb_1024_16, swb_1024_8};
static const int16_t* const swb_short[12] = {swb_128_96, swb_128_96, swb_128_96, swb_128_48, swb_128_48, swb_128_48,
                                             swb_128_24, swb_128_24, swb_128_16, swb_128_16, swb_128_16, swb_128_8};
// Null marks an index without an LD layout. The non-null entries must sit at the same indices as
// the non-zero counts.
static const int16_t* const swb_512[12] = {nullptr,    nullptr,    nullptr, swb_512_48, swb_512_48, swb_512_32,
                                           swb_512_24, swb_512_24, nullptr, nullptr,    nullptr,    nullptr};
static const int16_t* const swb_480[12] = {nullptr,    nullptr,    nullptr, swb_480_48, swb_480_48, swb_480_32,
                                           swb_480_24, swb_480_24, nullptr, nullptr,    nullptr,    nullptr};

// Gives the band count and offsets for a long window. A bad index, or an LD length at a rate
// without a layout, returns a count of 0 and a null pointer, so check the count before using the
// offsets. Index 4 with 960 gives 49 bands over swb_1024_48.
band_layout long_band_layout(int sf_index, int frame_length) {
  if (sf_index < 0 || sf_index > 11) return {0, nullptr};
  switch (frame_length) {
    case 512: return {num_swb_512[sf_index], swb_512[sf_index]};
    case 480: return {num_swb_480[sf_index], swb_480[sf_index]};
    case 960: return {num_swb_960[sf_index], swb_long[sf_index]};
    // Any length other than 512, 480 and 960 is treated as 1024.
    default: return {num_swb_1024[sf_index], swb_long[sf_index]};
  }
}

// The frame length plays no part here: short windows get the 128-line layout whatever it is. A bad
// index gives the same empty result as long_band_layout.
band_layout short_band_layout(int sf_index) {
  if (sf_index < 0 || sf_index > 11) return {0, nullptr};
  return {num_swb_128[sf_index], swb_short[sf_index]};
}

}  // namespace aac
