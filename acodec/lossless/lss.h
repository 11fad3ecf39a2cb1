// LSS_: the lossless codec library behind the lossless decoder filter. It
// recognises from the first input which stream it is given (APE, native
// FLAC, Ogg FLAC; Ogg Vorbis is refused), copies each input into a ring of
// 16 slots (what does not fit waits for a free slot) and produces interleaved PCM in the format LSS_GetOutput
// announces, through the APE decoder or the FLAC front end. Each decoder has
// its own record (CodecInstance), made by LSS_DecoderInit. Every entry answers 0, E_FAIL or (produce)
// CODEC_NEED_MORE_INPUT.
#pragma once

#include "acodec/codec.h"

namespace lossless {

int LSS_DecoderInit(CodecInstance** instance, int unused);
int LSS_DecoderClose(CodecInstance** instance);
// Keeps the input pin's format block (at most 512 bytes of it).
int LSS_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received);
// 16-bit PCM with the stored block's channels and rate (8-bit for an 8-bit
// block); E_FAIL before LSS_SetInput.
int LSS_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int size);
int LSS_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* input);
int LSS_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* output);
int LSS_BeginFlush(CodecInstance* instance);
int LSS_EndFlush(CodecInstance* instance);
int LSS_EndOfStream(CodecInstance* instance);

extern const CodecEntrySet<CodecBufferDesc2> kLssEntrySet;

// The stream kinds (LosslessStreamKind); the odd ones are the FLAC kinds.
enum {
  LSS_KIND_OGG_VORBIS = 0,
  LSS_KIND_FLAC = 1,
  LSS_KIND_APE = 2,
  LSS_KIND_OGG_FLAC = 3,
  LSS_KIND_APE_FLUSHED = 4,  // detected again from the next input
};
int LSS_StreamKind(CodecInstance* instance);

}  // namespace lossless
