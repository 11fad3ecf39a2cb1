// Residue type 2: parameters, look-up, partition classification and the
// cascaded vector quantisation, and the set-up description.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>

#include "tools/oggenc/codebook.h"

enum { VENC_RESIDUE_CLASSES = 10, VENC_RESIDUE_STAGES = 3 };

struct venc_residue_params {
  int begin;
  int end;
  int grouping;
  int partitions;  // classes
  int groupbook;
  int secondstages[64];  // stage mask per class
  int booklist[512];     // stage books in class and pass order
  int classmetric1[64];  // magnitude thresholds, whole steps
  int classmetric2[64];  // angle thresholds, whole steps
};

struct venc_residue_look {
  const venc_residue_params* info;
  int parts;
  int stages;
  const venc_codebook* phrasebook;
  const venc_codebook* partbooks[VENC_RESIDUE_CLASSES][VENC_RESIDUE_STAGES];
  int partvals;
  long postbits;
  long phrasebits;
  long classbits[VENC_RESIDUE_CLASSES][VENC_RESIDUE_STAGES];
};

void venc_residue_pack(const venc_residue_params* info, oggpack_buffer* b);
void venc_residue_look_init(venc_residue_look* look, const venc_residue_params* info, const venc_codebook* books);
// Classes of the partitions of a coupled pair (type 2 interleave) into
// `classes` (one entry per partition); false when no channel is non-zero.
// Values are Q23 units of one quantisation step, n per channel.
bool venc_residue2_class(const venc_residue_look* look, int32_t** in, const int* nonzero, int ch, int n, int* classes);
// Writes the three passes; `in` is modified (the coded part subtracted).
void venc_residue2_forward(oggpack_buffer* b, venc_residue_look* look, int32_t** in, const int* nonzero, int ch, int n,
                           const int* classes);
