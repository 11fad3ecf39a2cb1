// SPX_: the codec library behind the Speex decoder filter. It takes the
// input samples as raw bytes of an Ogg Speex stream: a ring of 16 input
// slots (what does not fit waits for a free slot), an 8192-byte staging read 200 bytes at a time into libogg, the
// Speex header, then every audio packet through libspeex's wideband
// decoder (narrowband and ultra-wideband streams come out at 16 kHz), with
// in-band stereo for two channels. Each decoder has its own record
// (CodecInstance), made by SPX_DecoderInit. Every entry
// answers 0, E_FAIL or (produce) CODEC_NEED_MORE_INPUT.
#pragma once

#include "acodec/codec.h"

namespace speex {

int SPX_DecoderInit(CodecInstance** instance, int unused);
int SPX_DecoderClose(CodecInstance** instance);
// Keeps the input pin's format block (its first 128 bytes).
int SPX_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received);
// 16-bit PCM with the stored block's channels and rate; E_FAIL before
// SPX_SetInput.
int SPX_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int size);
int SPX_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc2* input);
int SPX_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc2* output);
int SPX_BeginFlush(CodecInstance* instance);
int SPX_EndFlush(CodecInstance* instance);
int SPX_EndOfStream(CodecInstance* instance);

extern const CodecEntrySet<CodecBufferDesc2> kSpxEntrySet;

// The rate and channels of the stream being decoded (0 before its header).
int SPX_DecodedRate(CodecInstance* instance);
int SPX_DecodedChannels(CodecInstance* instance);

}  // namespace speex
