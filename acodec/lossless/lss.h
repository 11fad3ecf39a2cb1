// LSS_: the lossless codec library behind the lossless decoder filter. It
// recognises from the first input which stream it is given (APE, native
// FLAC, Ogg FLAC; Ogg Vorbis is refused), copies each input into a ring of
// 16 slots and produces interleaved PCM in the format LSS_GetOutput
// announces, through the APE decoder or the FLAC front end. One stream per
// process. Every entry answers 0, E_FAIL or (produce) CODEC_NEED_MORE_INPUT.
#pragma once

#include "acodec/codec.h"

namespace lossless {

int LSS_DecoderInit(int unused);
int LSS_DecoderClose();
// Keeps the input pin's format block (at most 512 bytes of it).
int LSS_SetInput(const BYTE* format, int length, const WAVEFORMATEX* received);
// 16-bit PCM with the stored block's channels and rate (8-bit for an 8-bit
// block); E_FAIL before LSS_SetInput.
int LSS_GetOutput(WAVEFORMATEX* out, int size);
int LSS_ConsumeInputBuffer(CodecBufferDesc2* input);
int LSS_ProduceOutputBuffer(CodecBufferDesc2* output);
int LSS_BeginFlush();
int LSS_EndFlush();
int LSS_EndOfStream();

extern const CodecEntrySet<CodecBufferDesc2> kLssEntrySet;

// The stream kinds (LosslessStreamKind); the odd ones are the FLAC kinds.
enum {
  LSS_KIND_OGG_VORBIS = 0,
  LSS_KIND_FLAC = 1,
  LSS_KIND_APE = 2,
  LSS_KIND_OGG_FLAC = 3,
  LSS_KIND_APE_FLUSHED = 4,  // detected again from the next input
};
int LSS_StreamKind();

}  // namespace lossless
