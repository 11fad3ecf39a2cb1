// The platform's video renderer for decoded engine pictures: the media
// subtype it takes (one VideoSample_t record per sample, FORMAT_VideoInfo)
// its settings interface IVrend, and the way a decoder asks a renderer for
// the samples it keeps.
#pragma once

#include "dshow/strmif.h"

// 'MPE1' in the FOURCC subtype scheme.
KIT_GUID(MEDIASUBTYPE_MPE1, 0x3145504d, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(IID_IVrend, 0xa08ea375, 0xc7da, 0x4ef7, 0xa5, 0xc7, 0x0a, 0x31, 0xfd, 0x92, 0x36, 0x83);
KIT_GUID(IID_IMPE1Keeper, 0x08e6dcf6, 0x7645, 0x433a, 0xa7, 0x22, 0x3b, 0x55, 0x7f, 0xf2, 0x45, 0xd2);

// Slots 3, 7, 9, 11 and 15 are the ones the kit calls; the others are this
// renderer's own.
struct IVrend : IUnknown {
  virtual HRESULT SetRotate(int rotation) = 0;       // 3: 0 to 3 quarter turns
  virtual HRESULT GetRotate(int* rotation) = 0;      // 4
  virtual HRESULT GetPictureCount(LONG* count) = 0;  // 5: pictures rendered
  virtual HRESULT GetLateCount(LONG* count) = 0;     // 6: quality messages sent
  virtual HRESULT SetDeinterlace(int mode) = 0;      // 7
  virtual HRESULT GetDeinterlace(int* mode) = 0;     // 8
  virtual HRESULT SetGamma(int gamma) = 0;           // 9: 0 to 33
  virtual HRESULT GetGamma(int* gamma) = 0;          // 10
  virtual HRESULT SetAvSyncMode(int mode) = 0;       // 11
  virtual HRESULT GetAvSyncMode(int* mode) = 0;      // 12
  virtual HRESULT GetHeldCount(LONG* count) = 0;     // 13: samples held now
  virtual HRESULT GetDeblock(int* deblock) = 0;      // 14
  virtual HRESULT SetDeblock(int deblock) = 0;       // 15
};

// Offered by the input pin of a renderer that keeps MPE1 samples after
// Receive returned (the picture on show, held ones). A sample's picture
// belongs to the decoder's small pool: the decoder asks for them back when
// it needs its pictures (a new picture size, or none free), and the
// renderer copies what it still shows and releases the samples. Called on
// a decoder thread that holds none of the renderer's locks.
struct IMPE1Keeper : IUnknown {
  virtual HRESULT GiveBack() = 0;
};
