// The platform's video renderer for MEDIASUBTYPE_MPE1: each sample's buffer
// is a VideoSample_t describing a decoded picture in engine memory. It
// shows nothing here; it writes the stand-alone player's CRC list
// (dump_WxH.crc) and YUV dump (dump_WxH.yuv) when asked, can hold the last
// N samples or answer every sample with a quality Late message, paces to
// the clock unless renderers run fast, and records the IVrend calls.
#pragma once

#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "platform/dshow/base/filter.h"
#include "platform/dshow/filters/gate.h"
#include "platform/dshow/mpe1.h"

struct VideoSample_t;

namespace kit::dshow {

class MPE1Renderer;

class MPE1InputPin : public CBaseInputPin {
 public:
  MPE1InputPin(MPE1Renderer* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // Where quality messages go: the sink set on the pin, else the
  // connected pin (counted; nullptr when neither answers).
  IQualityControl* Upstream();

 private:
  MPE1Renderer* m_renderer;
};

class MPE1Renderer : public CBaseFilter, public IVrend {
 public:
  MPE1Renderer(LPUNKNOWN outer, HRESULT* phr);
  ~MPE1Renderer() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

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

  // The IVrend setting calls made so far: (slot, value), in order.
  std::vector<std::pair<int, int>> VrendCalls();

 private:
  friend class MPE1InputPin;
  HRESULT Render(IMediaSample* sample);
  void Dump(const VideoSample_t* picture);
  // A strip of a taller picture goes into m_strip; the whole picture is
  // dumped with its last strip.
  void DumpStrip(const VideoSample_t* picture);
  // Luma w x h, chroma cw wide: crcRows rows in the CRC line, dumpRows in the file.
  void WriteDump(uint32_t w, uint32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t cw,
                 uint32_t crcRows, uint32_t dumpRows);
  bool WaitUntil(REFERENCE_TIME t);
  void ReleaseHeld();
  HRESULT Record(int slot, int value, bool ok);

  CCritSec m_lock;
  CCritSec m_receive;
  MPE1InputPin m_pin;
  RenderGate m_gate;
  std::deque<IMediaSample*> m_held;
  FILE* m_crc = nullptr;
  FILE* m_yuv = nullptr;
  LONG m_crcFrames = 0;
  struct {
    uint32_t w = 0, h = 0, colorSpace = 0;
    std::vector<uint8_t> y, u, v;
  } m_strip;
  LONG m_pictures = 0;
  LONG m_lates = 0;
  bool m_eos = false;
  bool m_completeSent = false;
  int m_rotate = 0, m_deinterlace = 0, m_gamma = 0, m_avSync = 0, m_deblock = 0;
  std::vector<std::pair<int, int>> m_calls;
  CCritSec m_callLock;
  bool m_fast;
};

}  // namespace kit::dshow
