// The AAC_ codec library: the entry set that the AAC decoder filter drives.
// It finds how the stream is framed (ADTS, ADIF, raw access units with a
// configuration from the format block, or units the demultiplexer already
// split: format tag 0x32FF), keeps undecoded bytes between samples, decodes
// frame after frame into the output buffer, writes the in-band format
// marker, smooths the output times and mutes after a flush. One state per
// process: the filter's single-instance guard makes that safe.
#pragma once

#include "acodec/codec.h"

namespace aac {

constexpr int SIZE_AUDIO_IN_BUF = 65536;
constexpr int WAVE_FORMAT_AAC_FRAMED = 0x32FF;

int AAC_DecoderInit(int arg);
int AAC_DecoderClose();
// `received` is the WAVEFORMATEX as the demultiplexer sent it (before the
// filter's adjustments); a block over 128 bytes is refused.
int AAC_SetInput(const BYTE* format, int length, const WAVEFORMATEX* received);
int AAC_GetOutput(WAVEFORMATEX* format, int size);
int AAC_ConsumeInputBuffer(CodecBufferDesc* input);
int AAC_ProduceOutputBuffer(CodecBufferDesc* output);
int AAC_BeginFlush();
int AAC_EndFlush();
int AAC_EndOfStream();

extern const CodecEntrySet<CodecBufferDesc> kAacEntrySet;

}  // namespace aac
