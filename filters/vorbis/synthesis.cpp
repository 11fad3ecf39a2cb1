// Audio packets (in progress: refuses every packet).
#include <cstring>

#include "internal.h"

namespace ivorbis {

// The block stores the pointer, not a copy, so v must outlive its use. Zeroing comes first, or it
// would wipe that link.
int ivorbis_block_init(ivorbis_block* vb, ivorbis_dsp_state* v) {
  std::memset(vb, 0, sizeof *vb);
  vb->vd = v;
  return 0;
}
// This also drops the link to the decoder state.
void ivorbis_block_clear(ivorbis_block* vb) { std::memset(vb, 0, sizeof *vb); }
int ivorbis_synthesis(ivorbis_block*, ivorbis_packet*) { return OV_EBADPACKET; }
int ivorbis_synthesis_trackonly(ivorbis_block*, ivorbis_packet*) { return OV_EBADPACKET; }

}  // namespace ivorbis
