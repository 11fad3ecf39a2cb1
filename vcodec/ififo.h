// The copy of a unit's remaining bits into a BSA transaction's input FIFO,
// shared by the codecs whose engine jobs take the rest of a NAL or data unit
// as it stands.
#pragma once

#include "common/bitstream.h"
#include "vcodec/brisolt/qvxhal.h"

// Copies the rest of the current unit from the reader, byte-aligned, to the
// picture's input-FIFO write position and records it as one entry of the
// transaction. A partial byte in the cache goes first, right-aligned (its
// read bits are 0; the job tells the engine how many to skip). The copy
// stops at the space left in the FIFO: the rest of the unit is consumed
// unwritten and the overrun raises OutOfBounds. The zero bytes of the start
// code that ends the unit are not part of it. An empty entry becomes 16
// zero bytes. Returns the bytes written.
int32_t copy_bits_to_ififo(au2bsa_t* t, bitstream_t* bs);
