// OggVorbisEnc_: the encoder program's codec library. Raw 16-bit stereo
// 44.1 kHz PCM in through ConsumeInputBuffer, Ogg pages out through
// ProduceOutputBuffer, both with the short CodecBufferDesc. One encoder per
// process; the entries must not be called concurrently.
#pragma once

#include "acodec/codec.h"

// Clears the state; swap != 0 exchanges left and right.
int OggVorbisEnc_EncoderInit(int swap);
// Re-arms the set-up and the input ring; releases nothing.
int OggVorbisEnc_EncoderClose();
int OggVorbisEnc_ConsumeInputBuffer(CodecBufferDesc* in);
// S_OK with out->length bytes of Ogg pages; CODEC_NEED_MORE_INPUT when
// nothing was written; E_FAIL after a refused format, a failed set-up or
// once the stream is finished and delivered.
int OggVorbisEnc_ProduceOutputBuffer(CodecBufferDesc* out);
int OggVorbisEnc_BeginFlush();
int OggVorbisEnc_EndFlush();
int OggVorbisEnc_EndOfStream();
