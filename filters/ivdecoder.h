// The video decoder filter's control interface and identifiers, shared by
// the filter, the GUI player and the tests.
#pragma once

#include "dshow/strmif.h"

KIT_GUID(CLSID_VDecoderFilter, 0x692100f0, 0x01c4, 0x4af0, 0xbd, 0xc2, 0xc8, 0xba, 0x5c, 0x5d, 0xed, 0x01);
KIT_GUID(IID_IVDecoder, 0x5cb603a4, 0x6348, 0x4a87, 0xab, 0xf2, 0x62, 0xcd, 0xf3, 0x35, 0x30, 0x9d);

// The filter posts EC_VDECODER_ERROR (dshow/strmif.h) when the
// media library reports an allocation failure or an unsupported stream.

// QueryInterface hands it out with a reference, which the holder releases.
struct IVDecoder : IUnknown {
  // FALSE: nothing is decoded, one timing-only picture goes out per input
  // sample. TRUE while off: decoding resumes after a flush.
  virtual HRESULT SetVideoOutput(BOOL enable) = 0;    // 3
  virtual HRESULT GetVideoOutput(BOOL* enabled) = 0;  // 4
};
