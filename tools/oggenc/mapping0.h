// Mapping type 0: parameters and set-up description; the forward step of a
// block is in mapping0.cpp.
#pragma once

#include <ogg/ogg.h>

struct venc_mapping0_params {
  int submaps;
  int chmuxlist[256];
  int floorsubmap[16];
  int residuesubmap[16];
  int coupling_steps;
  int coupling_mag[256];
  int coupling_ang[256];
};

void venc_mapping0_pack(const venc_mapping0_params* info, int channels, oggpack_buffer* b);

struct venc_block;
// Analyses one block and writes its audio packet into the block's packet
// buffer 7; 0 or -1 (a floor of another type).
int venc_mapping0_forward(venc_block* vb);
