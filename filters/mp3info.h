// The MP3 decoder filter's information interface, shared by the decoder
// filter, the pass-through demultiplexer (which reads the bit rate for its
// durations) and the tests.
#pragma once

#include "dshow/strmif.h"

KIT_GUID(IID_IMP3DecoderInfo, 0xbba40ceb, 0x4d40, 0x4a88, 0xa0, 0x83, 0x7b, 0x6d, 0xc1, 0x36, 0x51, 0x4f);

enum { MP3_STREAM_INFO_SIZE = 288 };  // bytes of the record GetStreamInfo copies

// QueryInterface hands it out with a reference, which the holder releases.
struct IMP3DecoderInfo : IUnknown {
  // Copies the stream information record (MP3_STREAM_INFO_SIZE bytes) to
  // `info` and sets *size to its length.
  virtual HRESULT GetStreamInfo(void* info, int32_t* size) = 0;  // 3
  // Writes 4 bytes: the bit rate in bit/s (the average over all frames once
  // the stream counts as variable bit rate); 0 before the first frame.
  virtual HRESULT GetBitrate(void* bitrate) = 0;  // 4
};
