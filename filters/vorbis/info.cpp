// Header packets and the stream set-up (in progress: refuses every header).
#include <cstring>

#include "internal.h"

namespace ivorbis {

// Refuses without reading any of its three arguments, so the info and comment structures keep
// whatever they held.
int ivorbis_synthesis_headerin(ivorbis_info*, ivorbis_comment*, ivorbis_packet*) { return OV_EBADHEADER; }
// The state ends up all zero whatever it held before, and the result is 1 on every call.
int _vds_shared_init(ivorbis_dsp_state* v, ivorbis_info*) {
  std::memset(v, 0, sizeof *v);
  return 1;
}
void ivorbis_synthesis_restart(ivorbis_dsp_state*) {}
void ivorbis_info_clear(ivorbis_info* vi) { std::memset(vi, 0, sizeof *vi); }
void ivorbis_comment_clear(ivorbis_comment* vc) { std::memset(vc, 0, sizeof *vc); }
void ivorbis_dsp_clear(ivorbis_dsp_state* v) { std::memset(v, 0, sizeof *v); }
int ivorbis_info_blocksize(const ivorbis_info*, int) { return -1; }
int ivorbis_comment_query_count(const ivorbis_comment*, const char*) { return 0; }
// Agrees with the count of 0 above: no index has an entry.
const char* ivorbis_comment_query(const ivorbis_comment*, const char*, int) { return nullptr; }

}  // namespace ivorbis
