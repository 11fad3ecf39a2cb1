// MPEG-1 tables, the closing step of the sequence header (geometry, limits
// of constrained streams, loaded matrices) and the m1log zone names.
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg1/mpegbits.h"
#include "vcodec/logzone.h"

const uint8_t mpeg1_default_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Picture rates by code, {numerator, denominator}; {0, 0} unknown.
const uint32_t mpeg1_picture_rates[16][2] = {
    {0, 0},  {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001},
    {60, 1}, {0, 0},        {0, 0},  {0, 0},  {0, 0},        {0, 0},  {0, 0},  {0, 0},
};

namespace mpeg1 {

void sequence_header_end(mpeg1_ctx_t* ctx) {
  ctx->mb_width = (ctx->horizontal_size + 15) / 16;
  ctx->mb_height = (ctx->vertical_size + 15) / 16;
  ctx->PicSizeInMbs = ctx->mb_width * ctx->mb_height;
  if (ctx->constrained_parameters_flag) {
    if (ctx->horizontal_size > 768)
      VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">horizontal_size %d <= 768\n", ctx->horizontal_size);
    if (ctx->vertical_size > 576)
      VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">vertical_size %d <= 576\n", ctx->vertical_size);
    if (ctx->PicSizeInMbs > 396) VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">PicSizeInMbs %d <= 396\n", ctx->PicSizeInMbs);
    // The rate limits use pictures per second; an unknown rate code has no
    // rate (and no denominator to divide by), so its limits are not tested.
    const uint32_t* rate = mpeg1_picture_rates[ctx->picture_rate & 15];
    if (rate[1] != 0) {
      int perSecond = (int)((rate[0] + rate[1] - 1) / rate[1]);
      if (ctx->PicSizeInMbs * perSecond > 9900)
        VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">PicSizeInMbs*picture_rate %d <= %d\n", ctx->PicSizeInMbs * perSecond,
                    9900);
      if (perSecond > 30) VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">picture_rate %d <= 30\n", perSecond);
    }
    if (ctx->forward_f_code > 4)
      VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">forward_f_code %d <= 4\n", ctx->forward_f_code);
    if (ctx->backward_f_code > 4)
      VCODEC_FAIL(&ctx->c, GT, OutOfBounds, ">backward_f_code %d <= 4\n", ctx->backward_f_code);
  }
  for (int k = 0; k < 64; k++) {
    if (ctx->load_intra_quantizer_matrix) ctx->intra_matrix[k] = ctx->intra_quantizer_matrix[mpeg_zigzag[k]];
    if (ctx->load_non_intra_quantizer_matrix)
      ctx->non_intra_matrix[k] = ctx->non_intra_quantizer_matrix[mpeg_zigzag[k]];
  }
}

}  // namespace mpeg1

int mpeg1_log_zone(const char* name) {
  static const char* const zones[] = {
      "vld",   "next_start_code", "subsequent_DCT_coefficients", "block",           "macroblock",
      "slice", "picture",         "group_of_pictures",           "sequence_header", "video_sequence"};
  return vcodecLogZone(zones, name);
}
