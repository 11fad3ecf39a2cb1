// Spectral band replication and parametric stereo: the entries the AAC
// decoder calls. One SbrDecoder per SBR-carrying channel element, from its
// decoder's pool of 8 indexed by the element's position in the frame.
#pragma once

#include <cstdint>

#include "acodec/aac/bitreader.h"

namespace aac {

struct SbrDecoder;
struct SbrPool;

// The pool of one AAC decoder; nullptr when out of memory.
SbrPool* sbr_pool_create();
void sbr_pool_destroy(SbrPool* pool);

// frame_length 1024 or 960; element_id 0 SCE, 1 CPE, 3 LFE; sample_rate is
// the SBR output rate (twice the core rate).
SbrDecoder* initSbrDec(SbrPool* pool, int frame_length, int element_id, int sample_rate, int downSampledSBR,
                       int element_index);

// Reads one SBR extension payload of count bytes (the 4-bit extension type
// included; the reader stands on it). 0: usable, 1: not. The reader ends
// exactly count bytes after the extension type.
int sbr_data(SbrDecoder* sbr, int count, aac_bitreader* br);

// The frame entries: 0 done, 1 refused. The buffers hold the core output
// (frame_length samples) on entry and twice as many samples on return.
int sbr_decode_frame(SbrDecoder* sbr, int32_t* samples, int downSampledSBR);
int sbr_decode_paired_frame(SbrDecoder* sbr, int32_t* left, int32_t* right, int downSampledSBR);
int sbr_decode_frame_ps(SbrDecoder* sbr, int32_t* left, int32_t* right, int downSampledSBR, int elementIndex);

// The reset after a seek, a flush or a frame error.
void sbr_clear_state(SbrDecoder* sbr);

// The bitstream error flag of the frame, the PS flag and the highest AAC line.
void sbr_set_bitstream_error(SbrDecoder* sbr, int error);
int sbr_ps_in_use(const SbrDecoder* sbr);
void sbr_set_highest_line(SbrDecoder* sbr, int line);

}  // namespace aac
