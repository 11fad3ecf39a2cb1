// PCM_: the codec library behind the PCM decoder filter, a buffering layer
// over the PCM decoding library. Inputs are decoded step by step into the
// output buffers; bytes that do not make a whole step wait in front of the
// next input; the last buffer of a stream is padded with silence. Each
// decoder has its own record (CodecInstance), made by PCM_DecoderInit. Every entry answers 0, E_FAIL or (produce)
// CODEC_NEED_MORE_INPUT.
#pragma once

#include "acodec/codec.h"

namespace pcm {

int PCM_DecoderInit(CodecInstance** instance, int unused);
int PCM_DecoderClose(CodecInstance** instance);
// Keeps the format block (its first 128 bytes).
int PCM_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received);
// 16-bit PCM at the stored rate, at most two channels; E_FAIL before
// PCM_SetInput.
int PCM_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int size);
// Keeps a pointer to the sample's data until the next produce call uses it.
int PCM_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc* input);
int PCM_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc* output);
int PCM_BeginFlush(CodecInstance* instance);
int PCM_EndFlush(CodecInstance* instance);
int PCM_EndOfStream(CodecInstance* instance);
// Forgets an input that no produce call took (the sample is about to be
// released), so no later call reads it.
void PCM_DropPendingInput(CodecInstance* instance);

extern const CodecEntrySet<CodecBufferDesc> kPcmEntrySet;

// Bytes of input waiting for the next call.
uint32_t PCM_LeftoverBytes(CodecInstance* instance);

}  // namespace pcm
