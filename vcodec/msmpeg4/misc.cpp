// Picture geometry and slice structure from the configured size and the
// header's frame_mode.
#include "common/log.h"
#include "vcodec/msmpeg4/msmpeg4.h"

void VideoObjectPlaneHeader_start(msmpeg4_ctx_t* c) {
  // Rounds up to whole macroblocks: a height of 1080 gives 1095 / 16 = 68 rows.
  c->mbWidth = (c->width + 15) / 16;
  c->mbHeight = (c->height + 15) / 16;
  c->mbCount = c->mbWidth * c->mbHeight;
  int32_t frameMode = c->hdr.frameMode;
  if (c->version == MSMPEG4_V1) {
    int32_t height = frameMode;
    if (height == 0) {
      VCODEC_FAIL(c, EQ, OutOfBounds, ">Bad slice height %d\n", height);
      height = c->mbHeight;
    } else if (height > c->mbHeight) {
      VCODEC_FAIL(c, GT, OutOfBounds, ">Bad slice height %d\n", height);
      height = c->mbHeight;
    }
    c->sliceHeight = height;
  } else {
    // A frame_mode of 24 means 2 slices; with 15 rows, sliceHeight is 15 / 2 = 7, the remainder
    // dropped. Values below 23 count as one slice.
    int32_t slices = frameMode - 22;
    if (slices < 1) slices = 1;
    if (slices > c->mbHeight) {
      VCODEC_FAIL(c, GT, OutOfBounds, ">Bad frame_mode %d\n", frameMode);
      slices = 1;
    }
    c->sliceHeight = c->mbHeight / slices;
  }
  c->mbsPerSlice = c->mbWidth * c->sliceHeight;
}
