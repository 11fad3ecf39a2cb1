// MP3_: the codec library behind the MP3 decoder filter. It keeps one input
// sample at a time (read in place while the caller holds it), runs the
// decoder frame by frame into the output buffer, passes over runs of zero
// bytes between frames, stamps times, and puts each format of the stream in
// buffers of its own: GetOutput answers the last buffer's, which the filter
// announces with the sample's media type. Each decoder has its own record
// (CodecInstance), made by MP3_DecoderInit. Every
// entry answers 0, E_FAIL or (produce) CODEC_NEED_MORE_INPUT.
#pragma once

#include "acodec/codec.h"
#include "acodec/mp3/mp3dec.h"

namespace mp3 {

constexpr int32_t MP3_PARAM_STREAM_INFO = 0x500D;
constexpr int32_t MP3_PARAM_BITRATE = 0x500E;

int MP3_DecoderInit(CodecInstance** instance, int unused);
int MP3_DecoderClose(CodecInstance** instance);
// Keeps up to 128 bytes of the input format block.
int MP3_SetInput(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received);
// 16-bit PCM with the stored format's channels and rate.
int MP3_GetOutput(CodecInstance* instance, WAVEFORMATEX* out, int size);
// The input's bytes are read where they are until MP3_KeepRemainingInput.
int MP3_ConsumeInputBuffer(CodecInstance* instance, CodecBufferDesc* input);
// The caller lets the input go: what is not decoded yet is copied, for the
// produce calls that come later (at the end of the stream).
int MP3_KeepRemainingInput(CodecInstance* instance);
int MP3_ProduceOutputBuffer(CodecInstance* instance, CodecBufferDesc* output);
int MP3_BeginFlush(CodecInstance* instance);
int MP3_EndFlush(CodecInstance* instance);
int MP3_EndOfStream(CodecInstance* instance);
// MP3_PARAM_STREAM_INFO: the 288-byte record; MP3_PARAM_BITRATE: 4 bytes.
int MP3_GetParameter(CodecInstance* instance, int32_t code, void* out, int32_t* size);

// For IMP3DecoderInfo: a consistent copy of the stream record (mode text
// written) and the bit rate (the average once the stream counts as variable
// bit rate). E_FAIL without a record. Safe on any thread.
int MP3_GetStreamInfo(CodecInstance* instance, Mp3StreamInfo* out);
int MP3_GetBitrate(CodecInstance* instance, int32_t* bitrate);

extern const CodecEntrySet<CodecBufferDesc> kMp3EntrySet;

}  // namespace mp3
