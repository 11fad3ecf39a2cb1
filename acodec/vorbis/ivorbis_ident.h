// The two routines the decoder shares with the Ogg Vorbis encoder program:
// a header check and the bit count of a value.
#pragma once

#include <cstdint>

namespace ivorbis {

struct ivorbis_packet;

// Number of significant bits: 0 for 0, 1 for 1, 2 for 2 and 3, ... 32.
int ivorbis_ilog(uint32_t value);

// 1 when `packet` is a begin-of-stream packet starting with byte 1 and
// "vorbis", else 0. Reads nothing else.
int ivorbis_synthesis_idheader(const ivorbis_packet* packet);

}  // namespace ivorbis
