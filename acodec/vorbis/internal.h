// What the decoder's units share: debug messages, the bit reader and the
// codebook calls.
#pragma once

#include "acodec/codec_debug.h"
#include "ivorbis.h"

namespace ivorbis {

// Widens a narrow message into one of eight static buffers of 512 wide
// characters, used in turn.
LPCWSTR ivorbis_widen_format(const char* format);

// Prints a decoder message (a narrow printf format; a %s argument must be
// wide text, as the platform's wide formats take).
#define IV_MSG(...) codec_debug_print(ivorbis_widen_format(__VA_ARGS__))
#define IV_MSGF(format, ...) codec_debug_print(ivorbis_widen_format(format), __VA_ARGS__)

// Codebooks (codebook.cpp; the static book's unpacking is in ivorbis.h).
int _book_maptype1_quant(const ivorbis_static_book* s);
int vorbis_book_init_decode(ivorbis_book_pools* pools, ivorbis_codebook* c, const ivorbis_static_book* s);
void vorbis_book_clear(ivorbis_book_pools* pools, ivorbis_codebook* c);
int ivorbis_book_decode(const ivorbis_codebook* book, oggpack_buffer* b);
int ivorbis_book_add_interleaved(const ivorbis_codebook* book, int32_t* a, oggpack_buffer* b, int n);
int ivorbis_book_add_sequential(const ivorbis_codebook* book, int32_t* a, oggpack_buffer* b, int n);
int ivorbis_book_add_channels(const ivorbis_codebook* book, int32_t** a, int offset, int ch, oggpack_buffer* b, int n);
// The packet's next bits without a call into the bit reader: at least 25
// valid bits (the first read in bit 0) while four whole bytes remain, else
// false. ivorbis_skip_fast then advances by at most 24 of them, as
// oggpack_adv would.
inline bool ivorbis_peek_fast(const oggpack_buffer* b, uint32_t* bits) {
  if (!b->ptr || b->storage - b->endbyte < 4) return false;
  const unsigned char* p = b->ptr;
  *bits = (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) >> b->endbit;
  return true;
}
inline void ivorbis_skip_fast(oggpack_buffer* b, int bits) {
  bits += b->endbit;
  b->endbyte += bits >> 3;
  b->ptr += bits >> 3;
  b->endbit = bits & 7;
}
// Packed Vorbis float to integer, fractions dropped toward minus infinity.
int32_t ivorbis_float32_to_int(uint32_t packed);

// Inverse MDCT (mdct.cpp).
void mdct_init(ivorbis_transform* lookup, int n);
void ivorbis_imdct(const ivorbis_transform* init, int32_t* in, int32_t* out);

// The decoder's loops over whole blocks (kernels.cpp): a plain form and, on
// x86 processors with SSE4.1, a vector form that gives the same words. The
// decoder takes the fastest the processor runs.
struct ivorbis_kernels {
  // The inverse MDCT (in may be out).
  void (*imdct)(const ivorbis_transform* init, int32_t* in, int32_t* out);
  // pcm[i] = pcm[i] x w[n-1-i] + next[i] x w[i], w scaled by 2^31.
  void (*overlap_add)(int32_t* pcm, const int32_t* next, const int32_t* w, int n);
  // The inverse coupling of a magnitude and an angle channel.
  void (*couple)(int32_t* magnitude, int32_t* angle, int n);
  // residue[i] x floor[i] / 2 (floor scaled by 2^28), rounded: the PCM scale.
  void (*floor_scale)(int32_t* residue, const int32_t* floor, int n);
};
extern const ivorbis_kernels ivorbis_kernels_plain;
#if defined(__x86_64__) || defined(__i386__)
bool ivorbis_sse41_usable();
extern const ivorbis_kernels ivorbis_kernels_sse41;
#endif
const ivorbis_kernels& ivorbis_kernels_best();
void ivorbis_imdct_plain(const ivorbis_transform* init, int32_t* in, int32_t* out);
void ivorbis_overlap_add_plain(int32_t* pcm, const int32_t* next, const int32_t* w, int n);
const int32_t* ivorbis_window(int index);

}  // namespace ivorbis
