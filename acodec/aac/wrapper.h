// The AAC_ codec library: the entry set that the AAC decoder filter drives.
// It finds how the stream is framed (ADTS, ADIF, raw access units with a
// configuration from the format block, or units the demultiplexer already
// split: format tag 0x32FF), keeps undecoded bytes between samples, decodes
// frame after frame into the output buffer, writes the in-band format
// marker, smooths the output times and mutes after a flush. Each decoder
// has its own record (CodecInstance), made by AAC_DecoderInit.
#pragma once

#include "acodec/codec.h"

namespace aac {

constexpr int SIZE_AUDIO_IN_BUF = 65536;
constexpr int WAVE_FORMAT_AAC_FRAMED = 0x32FF;

int AAC_DecoderInit(CodecInstance** instance, int arg);
int AAC_DecoderClose(CodecInstance** instance);
// `received` is the WAVEFORMATEX as the demultiplexer sent it (before the
// filter's adjustments); a block over 128 bytes is refused.
int AAC_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received);
int AAC_GetOutput(CodecInstance* instance, WAVEFORMATEX* format, int size);
int AAC_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc* input);
int AAC_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc* output);
int AAC_BeginFlush(CodecInstance* instance);
int AAC_EndFlush(CodecInstance* instance);
int AAC_EndOfStream(CodecInstance* instance);

extern const CodecEntrySet<CodecBufferDesc> kAacEntrySet;

}  // namespace aac
