// Copying the rest of a NAL unit (or any unit the reader delimits) into the
// engine's input FIFO: the slice data of an H.264 or VC-1 BSA transaction.
#pragma once

#include "common/bitstream.h"
#include "vcodec/brisolt/qvxhal.h"

// Copies what the reader still holds of the current unit, from the next
// byte boundary's partial byte on, to the transaction's job's IFIFO write
// position and records it as one IFIFO piece of the transaction. A cached
// partial byte is written right-aligned (its read bits as zeros). Emulation
// prevention bytes are removed by the reader; the copy ends where the reader
// ends the unit (byte limit, next start code, discontinuity, end of stream).
// At most the space left in the IFIFO is written; the rest is passed over
// and reported (OutOfBounds). A transaction whose first piece is empty gets
// 16 zero bytes instead. Returns the bytes recorded.
int32_t copy_bits_to_ififo(au2bsa_t* t, bitstream_t* bs);
