// Fuzz target of the VC-1 header parsers: codec data through the open
// entries, the sequence and entry-point layers, user data, and every
// picture header with its bitplanes, on a context whose sequence values
// come from the input too. No engine work: the parsers alone.
//
// Input: byte 0 picks the parser, bytes 1-2 the size in macroblocks (1 to
// 128 each, so pictures above the engine's limit occur), byte 3 sequence
// flags; the rest is the bitstream.
#include <cstring>
#include <memory>

#include "vcodec/vc1/vc1.h"

// The bytes before the first slice, field or frame start code: those start
// a picture, which takes the engine's sample pools.
static size_t before_picture(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 < n; i++)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= 0x0B && p[i + 3] <= 0x0D) return i;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  auto c = std::make_unique<vc1_context_t>();
  memset(c.get(), 0, sizeof *c);
  uint8_t flags = data[3];
  c->mb_width = 1 + data[1] % 128;
  c->mb_height = 1 + data[2] % 128;
  c->width = 16 * c->mb_width;
  c->height = 16 * c->mb_height;
  c->INTERLACE = flags & 1;
  c->QUANTIZER = (flags >> 1) & 3;
  c->DQUANT = (flags >> 3) & 3;
  c->EXTENDED_MV = (flags >> 5) & 1;
  c->EXTENDED_DMV = (flags >> 6) & 1;
  c->VSTRANSFORM = c->OVERLAP = c->POSTPROCFLAG = c->FINTERPFLAG = (flags >> 7) & 1;
  c->MULTIRES = c->MAXBFRAMES = (flags >> 7) & 1;
  static void (*const kHeaders[])(vc1_context_t*) = {
      I_AND_BI_ADV_PICTURE,
      P_ADV_PICTURE,
      B_ADV_PICTURE,
      I_SIMPLE_MAIN_PICTURE,
      P_SIMPLE_MAIN_PICTURE,
      B_MAIN_PICTURE,
      I_AND_BI_INTERLACED_FIELDPIC,
      P_INTERLACED_FIELDPIC,
      B_INTERLACED_FIELDPIC,
      I_AND_BI_INTERLACED_FRAME_PICTURE,
      P_INTERLACED_FRAME_PICTURE,
      B_INTERLACED_FRAME_PICTURE,
  };
  const size_t headers = sizeof kHeaders / sizeof kHeaders[0];
  size_t pick = data[0] % (headers + 3);
  // The open entry reads codec data, which holds no picture.
  const size_t length = pick == headers ? before_picture(data + 4, size - 4) : size - 4;
  bitstreamInitBuffer(&vcodecBitstream, data + 4, (uint32_t)length);
  if (pick < headers) {
    c->FCM = pick >= 9 ? VC1_FRAME_INTERLACE : pick >= 6 ? VC1_FIELD_INTERLACE : VC1_PROGRESSIVE;
    c->PTYPE = (int)(pick % 3);
    c->wmv9_mode = pick >= 3 && pick < 6;
    kHeaders[pick](c.get());
  } else if (pick == headers) {
    vc1_open(c.get(), data + 4, (uint32_t)length, &vc1_codec);
  } else if (pick == headers + 1) {
    SEQUENCE_LAYER(c.get());
    ENTRYPOINT_LAYER(c.get());
  } else {
    User_data_parameters(c.get());
    vc1_read_REFDIST(c.get());
    vc1_read_FPTYPE(c.get());
    vc1_read_BFRACTION(c.get());
  }
  return 0;
}
