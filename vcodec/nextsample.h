// The per-sample step of the codecs' decode loops: the move to the next
// sample of the codec bitstream once the current one is used up.
#pragma once

#include "vcodec/vcodec.h"

// The sample is used up: its last node is loaded to the end and less than a
// byte is left in the cache.
static inline bool vcodecSampleUsedUp(const bitstream_t* bs) {
  return (bs->flags & BB_PACKET_LAST) && bs->position >= bs->length && bs->bitCount < 8;
}

// Moves to the next sample. A marker met on the way (vcodecNextPacket
// returns nonzero) or a discontinuity runs the codec's finish step, forced,
// and the move goes on. With skipShort, samples too short to hold a start
// code (under 4 bytes) are passed over, unless the stream ended or broke.
template <typename Ctx>
void vcodecNextSample(Ctx* c, void (*finish)(Ctx*, int), bool skipShort) {
  bitstream_t* bs = &vcodecBitstream;
  for (;;) {
    int r = vcodecNextPacket();
    if (r || bs->discontinuity) {
      finish(c, 1);
      continue;
    }
    if (skipShort && bs->packetLength < 4 && !bs->endOfStream && !bs->discontinuity) continue;
    return;
  }
}
