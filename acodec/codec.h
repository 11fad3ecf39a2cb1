// The contract between an audio decoder filter and its codec library: the
// buffer descriptors handed to the library's consume and produce entries,
// their flags, the produce answer that ends an output loop, the entry set
// itself.
#pragma once

#include <cstdint>

#include "dshow/strmif.h"

// The audio decoders' preferred output: PCM that only the post-processing
// filter takes, so that graph building places it before the renderer.
KIT_GUID(MEDIASUBTYPE_DecodedPCM, 0x51412b85, 0xdc4f, 0x42fd, 0x87, 0x21, 0xf1, 0x3a, 0x35, 0x0b, 0xa8, 0x6e);

// Produce answer: deliver this buffer and wait for more input.
#define CODEC_NEED_MORE_INPUT 0x20000
// Produce answer: the library refused the stream and said why (a sentence
// noted for the person); it ends there while the file's other streams play.
#define CODEC_STREAM_REFUSED 0x40000

#define CODEC_BUF_DISCONTINUITY 0x200
#define CODEC_BUF_TIME_VALID 0x1000
#define CODEC_BUF_SYNC_POINT 0x2000
// Output: the buffer holds frames decoded from well-formed input, though the
// library's own rules (the mute after a start or a seek) may have silenced
// them. Without it, only a buffer that is not all silence counts as sound.
#define CODEC_BUF_DECODED 0x4000

// Layout 1 (first processing form); zeroed before each use.
struct CodecBufferDesc {
  BYTE* data;
  uint32_t length;  // input: bytes in the sample; output: bytes produced
  uint32_t size;    // buffer size
  uint32_t flags;   // CODEC_BUF_*
  int64_t time;     // start time in milliseconds (with CODEC_BUF_TIME_VALID)
  uint32_t reserved;
  int32_t channels;  // read by an encoding library when positive
  int32_t sampleRate;
  int32_t bytesPerSample;
};

// Layout 2 (second processing form); same meanings.
struct CodecBufferDesc2 {
  BYTE* data;
  uint32_t reserved0;
  uint32_t length;
  uint32_t size;
  uint32_t flags;
  int64_t time;
  uint32_t reserved[4];
};

// One decoder of a codec library: each library's record derives from it,
// so that two decoders of one library share nothing.
struct CodecInstance {};

// A codec library's nine entries (each 0 for success), for one descriptor
// layout. The names are those of the library's own functions, for messages.
// DecoderInit makes a new record in *instance (a record already there is
// closed first) and opens it; the record stays, even when opening failed,
// until DecoderClose frees it and clears *instance. The other entries take
// the record; a library answers as for a failed open when it is null (no
// memory for it).
template <class Desc>
struct CodecEntrySet {
  int (*DecoderInit)(CodecInstance** instance, int arg);
  int (*DecoderClose)(CodecInstance** instance);
  // The format block (WAVEFORMATEX and its extra bytes) and its length; the
  // WAVEFORMATEX as the upstream pin sent it, before any adjustment.
  int (*SetInput)(CodecInstance* instance, const BYTE* format, int length, const WAVEFORMATEX* received);
  int (*GetOutput)(CodecInstance* instance, WAVEFORMATEX* format, int size);
  int (*ConsumeInputBuffer)(CodecInstance* instance, Desc* input);
  int (*ProduceOutputBuffer)(CodecInstance* instance, Desc* output);
  int (*BeginFlush)(CodecInstance* instance);
  int (*EndFlush)(CodecInstance* instance);
  int (*EndOfStream)(CodecInstance* instance);
  LPCWSTR setInputFailed;   // "<prefix>_SetInput failed: 0x%08X"
  LPCWSTR getOutputFailed;  // "<prefix>_GetOutput FAILED (%08X)"
  LPCWSTR consumeName;      // "<prefix>_ConsumeInputBuffer"
  LPCWSTR produceName;      // "<prefix>_ProduceOutputBuffer"
  int initArgument = 0;     // what the filter hands DecoderInit
};
