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
// unwritten and the picture is refused (qvxhal_ififo_refuse). The zero bytes of the start
// code that ends the unit are not part of it. An empty entry becomes 16
// zero bytes. Returns the bytes written.
int32_t copy_bits_to_ififo(au2bsa_t* t, bitstream_t* bs);

// The byte-by-byte feeds' steady state in one step. With 0 to 3 whole
// bytes cached and `run` (at least 4) bytes of the node next that load as
// they stand and stop no copy, writes the cached bytes and all but the last
// four of the run to dst[*n..room), leaving those four cached, as a loop
// that writes a byte once the three behind it are cached leaves them.
// Returns the bytes due, written or beyond room.
uint32_t ififo_copy_run(bitstream_t* bs, uint32_t run, uint8_t* dst, int32_t room, int32_t* n);
