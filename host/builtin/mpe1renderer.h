// The platform's video renderer for MEDIASUBTYPE_MPE1: each sample's buffer
// is a VideoSample_t describing a decoded picture in engine memory. It
// shows nothing here; it writes the stand-alone player's CRC list
// (dump_WxH.crc) and YUV dump (dump_WxH.yuv) when asked, can hold the last
// N samples or answer every sample with a quality Late message, paces to
// the clock unless renderers run fast, and records the IVrend calls. It
// keeps the last picture, which IBasicVideo::GetCurrentImage gives as RGB,
// and counts what it drew for IQualProp.
#pragma once

#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "dshow/base/renderer.h"
#include "dshow/base/seeking.h"
#include "dshow/mpe1.h"
#include "dshow/playback.h"

struct VideoSample_t;

namespace kit::dshow {

class MPE1Renderer;

class MPE1InputPin : public CBaseRendererInputPin, public IMPE1Keeper {
 public:
  MPE1InputPin(MPE1Renderer* filter, CCritSec* lock, CCritSec* receive, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // IMPE1Keeper: the held samples go back, the picture on show is copied.
  HRESULT GiveBack() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  // Where quality messages go: the sink set on the pin, else the
  // connected pin (counted; nullptr when neither answers).
  IQualityControl* Upstream();

 protected:
  // The decoder's flush may wait for its pictures: the held ones and the
  // last one go back.
  void OnBeginFlush() override;
  // The held samples go back; the frame rate starts again.
  void OnEndFlush() override;

 private:
  MPE1Renderer* m_renderer;
};

class MPE1Renderer : public CBaseRenderer, public IVrend, public IBasicVideo, public IQualProp, public IRenderedEnd {
 public:
  MPE1Renderer(LPUNKNOWN outer, HRESULT* phr);
  ~MPE1Renderer() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // IRenderedEnd: the last picture's end.
  HRESULT GetRenderedEnd(REFERENCE_TIME* end) override;

  // IVrend
  HRESULT SetRotate(int rotation) override;
  HRESULT GetRotate(int* rotation) override;
  HRESULT GetPictureCount(LONG* count) override;
  HRESULT GetLateCount(LONG* count) override;
  HRESULT SetDeinterlace(int mode) override;
  HRESULT GetDeinterlace(int* mode) override;
  HRESULT SetGamma(int gamma) override;
  HRESULT GetGamma(int* gamma) override;
  HRESULT SetAvSyncMode(int mode) override;
  HRESULT GetAvSyncMode(int* mode) override;
  HRESULT GetHeldCount(LONG* count) override;
  HRESULT GetDeblock(int* deblock) override;
  HRESULT SetDeblock(int deblock) override;

  // IBasicVideo: sizes from the connection's format and the last picture;
  // the source and destination rectangles are only remembered.
  HRESULT get_AvgTimePerFrame(REFTIME* seconds) override;
  HRESULT get_BitRate(LONG* rate) override;
  HRESULT get_BitErrorRate(LONG* rate) override;
  HRESULT get_VideoWidth(LONG* width) override;
  HRESULT get_VideoHeight(LONG* height) override;
  HRESULT put_SourceLeft(LONG v) override { return PutRect(m_source, 0, v); }
  HRESULT get_SourceLeft(LONG* v) override { return GetRect(m_source, 0, v); }
  HRESULT put_SourceWidth(LONG v) override { return PutRect(m_source, 2, v); }
  HRESULT get_SourceWidth(LONG* v) override { return GetRect(m_source, 2, v); }
  HRESULT put_SourceTop(LONG v) override { return PutRect(m_source, 1, v); }
  HRESULT get_SourceTop(LONG* v) override { return GetRect(m_source, 1, v); }
  HRESULT put_SourceHeight(LONG v) override { return PutRect(m_source, 3, v); }
  HRESULT get_SourceHeight(LONG* v) override { return GetRect(m_source, 3, v); }
  HRESULT put_DestinationLeft(LONG v) override { return PutRect(m_dest, 0, v); }
  HRESULT get_DestinationLeft(LONG* v) override { return GetRect(m_dest, 0, v); }
  HRESULT put_DestinationWidth(LONG v) override { return PutRect(m_dest, 2, v); }
  HRESULT get_DestinationWidth(LONG* v) override { return GetRect(m_dest, 2, v); }
  HRESULT put_DestinationTop(LONG v) override { return PutRect(m_dest, 1, v); }
  HRESULT get_DestinationTop(LONG* v) override { return GetRect(m_dest, 1, v); }
  HRESULT put_DestinationHeight(LONG v) override { return PutRect(m_dest, 3, v); }
  HRESULT get_DestinationHeight(LONG* v) override { return GetRect(m_dest, 3, v); }
  HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultSourcePosition() override;
  HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultDestinationPosition() override;
  HRESULT GetVideoSize(LONG* width, LONG* height) override;
  HRESULT GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentImage(LONG* size, LONG* image) override;
  HRESULT IsUsingDefaultSource() override { return m_source.set ? S_FALSE : S_OK; }
  HRESULT IsUsingDefaultDestination() override { return m_dest.set ? S_FALSE : S_OK; }
  HRESULT GetTypeInfoCount(UINT* count) override { return m_dispatch.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return m_dispatch.GetTypeInfo(IID_IBasicVideo, index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return m_dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // IQualProp: nothing is ever dropped here; the frame rate is that of the
  // pictures' time stamps since the stream started.
  HRESULT get_FramesDroppedInRenderer(int* frames) override;
  HRESULT get_FramesDrawn(int* frames) override;
  HRESULT get_AvgFrameRate(int* rate) override;
  HRESULT get_Jitter(int* ms) override;
  HRESULT get_AvgSyncOffset(int* ms) override;
  HRESULT get_DevSyncOffset(int* ms) override;

  // The IVrend setting calls made so far: (slot, value), in order.
  std::vector<std::pair<int, int>> VrendCalls();
  // Pictures copied out of their samples so far (dumps, GetCurrentImage,
  // the last picture when its sample goes back).
  LONG CopiedPictures() {
    CAutoLock lock(&m_lastLock);
    return m_copies;
  }

 protected:
  void OnStreamStart() override { RestartRate(); }
  // The held samples and the last picture go back.
  void OnStopped() override;

 private:
  friend class MPE1InputPin;
  HRESULT Render(IMediaSample* sample);
  // The picture becomes the last one shown (its sample kept), no dump written.
  void Show(IMediaSample* sample, const VideoSample_t* picture);
  // A whole picture is dumped when asked, else only its sample kept.
  void Dump(IMediaSample* sample, const VideoSample_t* picture);
  // Copies a whole picture into m_last (m_lastLock held).
  void CopyLast(const VideoSample_t* picture);
  // Copies the kept sample's picture into m_last and lets the sample go.
  void ReleaseLastSample();
  // A strip of a taller picture goes into m_strip; the whole picture is
  // dumped with its last strip.
  void DumpStrip(const VideoSample_t* picture);
  // Luma w x h, chroma cw wide: crcRows rows in the CRC line, dumpRows in the file.
  void WriteDump(uint32_t w, uint32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t cw,
                 uint32_t crcRows, uint32_t dumpRows);
  // The held samples go back (m_lastLock taken).
  void ReleaseHeld();
  HRESULT Record(int slot, int value, bool ok);
  // Keeps a copy of a whole picture: luma w x h, chroma cw x ch.
  void Keep(uint32_t w, uint32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t cw, uint32_t ch);
  // The connection's VIDEOINFOHEADER, or nullptr.
  const VIDEOINFOHEADER* Format();
  struct Rect {
    LONG v[4] = {0, 0, 0, 0};  // left, top, width, height
    bool set = false;
  };
  HRESULT PutRect(Rect& r, int i, LONG value);
  HRESULT GetRect(const Rect& r, int i, LONG* value);

  MPE1InputPin m_pin;
  CPosPassThru m_seeking;            // seeking passed upstream, as the audio renderer does
  std::deque<IMediaSample*> m_held;  // m_lastLock
  FILE* m_crc = nullptr;
  FILE* m_yuv = nullptr;
  LONG m_crcFrames = 0;
  struct {
    uint32_t w = 0, h = 0, colorSpace = 0;
    std::vector<uint8_t> y, u, v;
  } m_strip;
  LONG m_pictures = 0;
  LONG m_lates = 0;
  int m_rotate = 0, m_deinterlace = 0, m_gamma = 0, m_avSync = 0, m_deblock = 0;
  std::vector<std::pair<int, int>> m_calls;
  // The held samples, the last whole picture and the stamps for the frame
  // rate; taken also on the decoder's threads (IMPE1Keeper).
  CCritSec m_lastLock;
  void RestartRate();
  // Where the last picture shown ends in stream time (-1: none known).
  REFERENCE_TIME LastPictureEnd();
  // Interleaved chroma is kept as it came, U,V pairs in u (v unused):
  // one plain copy per picture, split only when dumped or read.
  struct {
    uint32_t w = 0, h = 0, cw = 0, ch = 0;
    bool pairs = false;
    std::vector<uint8_t> y, u, v;
  } m_last;
  IMediaSample* m_lastSample = nullptr;  // the last picture, not yet copied
  LONG m_copies = 0;
  std::vector<uint8_t> m_splitU, m_splitV;  // the planar chroma of a dumped interleaved picture
  REFERENCE_TIME m_firstStamp = 0, m_lastStamp = 0;
  REFERENCE_TIME m_lastEnd = -1;  // the last picture's stop time (-1: none)
  LONG m_stamped = 0;
  // The stream position (media time) of the last picture rendered, and
  // whether a flush came since it: a restart where the picture on show
  // begins (a rate change while playing) sends that picture again, and it
  // is not rendered twice. m_receive.
  REFERENCE_TIME m_lastMediaStart = INT64_MIN;
  bool m_flushedSince = false;
  Rect m_source, m_dest;
  CBaseDispatch m_dispatch;
  CCritSec m_callLock;
};

}  // namespace kit::dshow
