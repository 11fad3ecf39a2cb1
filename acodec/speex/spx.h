// SPX_: the codec library behind the Speex decoder filter. It takes the
// input samples as raw bytes of an Ogg Speex stream: a ring of 16 input
// slots, an 8192-byte staging read 200 bytes at a time into libogg, the
// Speex header, then every audio packet through libspeex's wideband
// decoder (narrowband and ultra-wideband streams come out at 16 kHz), with
// in-band stereo for two channels. One stream per process. Every entry
// answers 0, E_FAIL or (produce) CODEC_NEED_MORE_INPUT.
#pragma once

#include "acodec/codec.h"

namespace speex {

int SPX_DecoderInit(int unused);
int SPX_DecoderClose();
// Keeps the input pin's format block (its first 128 bytes).
int SPX_SetInput(const BYTE* format, int length, const WAVEFORMATEX* received);
// 16-bit PCM with the stored block's channels and rate; E_FAIL before
// SPX_SetInput.
int SPX_GetOutput(WAVEFORMATEX* out, int size);
int SPX_ConsumeInputBuffer(CodecBufferDesc2* input);
int SPX_ProduceOutputBuffer(CodecBufferDesc2* output);
int SPX_BeginFlush();
int SPX_EndFlush();
int SPX_EndOfStream();

extern const CodecEntrySet<CodecBufferDesc2> kSpxEntrySet;

// The rate and channels of the stream being decoded (0 before its header).
int SPX_DecodedRate();
int SPX_DecodedChannels();

}  // namespace speex
