// MPEG-2 tables and the m2log zone names.
#include "vcodec/logzone.h"
#include "vcodec/mpeg2/mpeg2.h"

// Holds the aspect ratios as pairs of numbers, indexed by the 4-bit aspect_ratio_information (code
// 4 gives 221:100, and {0, 0} stands for a code without a ratio), and looks up the names of the
// MPEG-2 log zones.
const uint32_t mpeg2_aspect_ratios[16][2] = {
    {0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0},  {0, 0},     {0, 0}, {0, 0}, {0, 0},
};

// The frame rates and the default intra matrix are MPEG-1's tables.

int mpeg2_log_zone(const char* name) {
  // The names follow the syntax functions, not the order of calls; the lookup gets the table
  // itself, so a new name needs no count changed in this function.
  static const char* const zones[] = {"vld",
                                      "macroblock_modes",
                                      "block",
                                      "coded_block_pattern",
                                      "motion_vector",
                                      "macroblock",
                                      "subsequent_DCT_coefficients",
                                      "next_start_code",
                                      "motion_vectors",
                                      "slice",
                                      "picture_header",
                                      "user_data",
                                      "extension_data",
                                      "group_of_pictures_header",
                                      "sequence_header",
                                      "video_sequence",
                                      "extension"};
  return vcodecLogZone(zones, name);
}
