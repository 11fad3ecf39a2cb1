// VRB_: the codec library behind the Vorbis decoder filter. It takes one
// Vorbis packet per input buffer, or raw Ogg pages once a buffer begins with
// "OggS", runs the headers and audio packets through the fixed-point ivorbis
// decoder, and gathers 16-bit interleaved PCM into output buffers of about
// 100 ms. Each
// decoder has its own record (CodecInstance), made by VRB_DecoderInit.
// Messages begin with "vorbisdeclib: ".
#pragma once

#include "acodec/codec.h"

namespace vorbis {

// Runs from inside VRB_ConsumeInputBuffer (and VRB_EndOfStream) whenever a
// packet yields PCM, with the context given there; it drains
// VRB_ProduceOutputBuffer. Its answer is not looked at.
using VRB_OutputCallback = HRESULT (*)(void* context);

// The format block kinds of VRB_SetInput.
enum {
  VRB_INPUT_PRIVATE = 1,  // FORMAT_VorbisPrivate: channels, rate (32-bit each), 16 unread bytes
  VRB_INPUT_WAVEFORMATEX = 2,
};

int VRB_DecoderInit(CodecInstance** instance, int unused);
int VRB_DecoderClose(CodecInstance** instance);
// Keeps at most 512 bytes of the format block; E_INVALIDARG for a block
// too short to hold its channels and rate.
int VRB_SetInput(CodecInstance* instance, int kind, const BYTE* block, int length);
// 16-bit PCM with the stored block's channels (over 8 read as 2) and rate;
// E_FAIL before VRB_SetInput.
int VRB_GetOutput(CodecInstance* instance, WAVEFORMATEX* format, int length);
// One packet, or a piece of raw Ogg pages. 0, or E_FAIL when the page
// buffers cannot be allocated.
int VRB_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* input, VRB_OutputCallback callback,
                           void* context);
// 0 with an aggregate of at least the threshold (or the last one after
// end of stream) in the buffer; CODEC_NEED_MORE_INPUT otherwise.
int VRB_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* output);
int VRB_BeginFlush(CodecInstance* instance);
int VRB_EndFlush(CodecInstance* instance);
// Decodes the pages still held back and lets the next produce calls hand
// out the aggregate below the threshold; the caller then drains.
int VRB_EndOfStream(CodecInstance* instance);

// The library's entries as the template's hooks call them. SetInput and
// ConsumeInputBuffer are not in the record: the filter calls VRB_SetInput
// with the format kind and VRB_ConsumeInputBuffer with its callback.
extern const CodecEntrySet<CodecBufferDesc2> kVrbEntrySet;

// Time conversions (milliseconds, samples at `rate`), rounded as the
// library rounds them.
int64_t ms_to_granule(int64_t rate, int64_t ms);
int64_t granule_to_ms(int64_t rate, int64_t samples);

// For tests: the aggregate threshold in bytes, and whether the input is
// read as raw Ogg pages.
uint32_t VRB_AggregateThreshold(CodecInstance* instance);
bool VRB_RawOgg(CodecInstance* instance);

}  // namespace vorbis
