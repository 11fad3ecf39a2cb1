// The services the BSAC element decoder reads through: the header reader over
// the frame's concatenation stream, the 4096-byte bit buffer that holds an
// element's arithmetic-coded bits, and the arithmetic decoder (14-bit
// probabilities, 30-bit register) with its segment slots.
#pragma once

#include <cstdint>

#include "bitstream.h"

namespace aac {

constexpr int SAM_BITBUF_BYTES = 4096;
constexpr int SAM_MAX_SEGMENTS = 100;

// Header reader.
void sam_bs_begin(BsStreamRecord* stream);
uint32_t sam_getbits(int n);
long sam_bs_bits_read();
void sam_bs_set_position(long bit);  // in bits from the element's start

// Bit buffer: positions count from 0; reads and writes never leave it.
void sam_bitbuf_init();
void sam_bitbuf_set_position(long bits);
long sam_bitbuf_position();
int sam_bitbuf_put(uint32_t value, int n);
uint32_t sam_bitbuf_get(int n);

// Arithmetic decoder. consumed: the renormalisation shift of this decode.
int sam_arith_decode_bit(int p0, int* consumed);
int sam_arith_decode_symbol(const uint16_t* cum, int* consumed);
void sam_arith_init_segment(int s);
void sam_arith_store_segment(int s);
void sam_arith_load_segment(int s);

}  // namespace aac
