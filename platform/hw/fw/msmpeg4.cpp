// The engine model's firmware entries for the MS-MPEG4, WMV7 and H.263
// images. A run decodes every macroblock of the picture its data image
// describes. The placeholder firmware reports no result bytes: the v2 and v3
// images leave the "results valid" byte 4 of their data image at 0.
#include "platform/hw/fw/msmpeg4.h"

#include "platform/hw/fw/mbs.h"

namespace kit::hw::fw {

uint32_t msmpeg4v1_mbs(bsa_run_t* run) { return data_image_mbs(run, 12, 16); }
uint32_t msmpeg4v2_mbs(bsa_run_t* run) { return data_image_mbs(run, 20, 24); }
uint32_t msmpeg4v3_mbs(bsa_run_t* run) { return data_image_mbs(run, 24, 28); }
uint32_t wmv7_mbs(bsa_run_t* run) { return data_image_mbs(run, 12, 16); }
uint32_t h263_mbs(bsa_run_t* run) { return data_image_mbs(run, 8, 12); }

}  // namespace kit::hw::fw
