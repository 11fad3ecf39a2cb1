// Inverse MDCT and overlap-add (in progress: refuses every block).
#include "internal.h"

namespace ivorbis {

int ivorbis_blockin(ivorbis_dsp_state*, ivorbis_block*) { return OV_EINVAL; }
int ivorbis_pcm_available(const ivorbis_dsp_state*) { return 0; }
int ivorbis_pcm_read(ivorbis_dsp_state*, int samples) { return samples ? OV_EINVAL : 0; }
int ivorbis_pcm_out(ivorbis_dsp_state*) { return 0; }

}  // namespace ivorbis
