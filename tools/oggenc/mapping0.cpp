// Mapping type 0: the set-up description. The forward step follows when
// the transforms and the psychoacoustic steps are in.
#include "tools/oggenc/mapping0.h"

#include "filters/vorbis/ivorbis_ident.h"

using ivorbis::ivorbis_ilog;

void venc_mapping0_pack(const venc_mapping0_params* info, int channels, oggpack_buffer* b) {
  if (info->submaps > 1) {
    oggpack_write(b, 1, 1);
    oggpack_write(b, info->submaps - 1, 4);
  } else {
    oggpack_write(b, 0, 1);
  }
  if (info->coupling_steps > 0) {
    oggpack_write(b, 1, 1);
    oggpack_write(b, info->coupling_steps - 1, 8);
    const int bits = ivorbis_ilog(channels - 1);
    for (int i = 0; i < info->coupling_steps; i++) {
      oggpack_write(b, info->coupling_mag[i], bits);
      oggpack_write(b, info->coupling_ang[i], bits);
    }
  } else {
    oggpack_write(b, 0, 1);
  }
  oggpack_write(b, 0, 2);
  if (info->submaps > 1)
    for (int i = 0; i < channels; i++) oggpack_write(b, info->chmuxlist[i], 4);
  for (int i = 0; i < info->submaps; i++) {
    oggpack_write(b, 0, 8);
    oggpack_write(b, info->floorsubmap[i], 8);
    oggpack_write(b, info->residuesubmap[i], 8);
  }
}
