// graphrun's capture sink: takes any media type and the upstream
// allocator, and writes one line per sample (length, times, sync and
// discontinuity marks, CRC-32 of the data) and per stream event to a file
// (stdout by default). A renderer: EC_COMPLETE at the end of its stream.
#pragma once

#include <cstdio>
#include <string>

#include "dshow/base/filter.h"
#include "dshow/base/seeking.h"

namespace kit::dshow {

class CaptureSinkFilter;

class CaptureInputPin : public CBaseInputPin {
 public:
  CaptureInputPin(CaptureSinkFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  // Refuses an output that only serves reads (IAsyncReader): nothing would
  // ever be delivered to the sink.
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CaptureSinkFilter* m_sink;
};

class CaptureSinkFilter : public CBaseFilter, public IRenderedEnd {
 public:
  CaptureSinkFilter(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  // Seeking passes upstream through the input pin, as in a renderer.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // IRenderedEnd: what it logs is not played, so it ends nothing of a run
  // (S_FALSE).
  HRESULT GetRenderedEnd(REFERENCE_TIME* end) override {
    if (!end) return E_POINTER;
    *end = -1;
    return S_FALSE;
  }

  // Where the lines go (nullptr: stdout) and the label they start with.
  static void SetOutput(FILE* out) { s_out = out; }

 private:
  friend class CaptureInputPin;
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  CCritSec m_lock;
  CCritSec m_receive;
  CaptureInputPin m_pin;
  CPosPassThru m_position;
  LONG m_samples = 0;
  bool m_eos = false;
  bool m_completeSent = false;
  static FILE* s_out;
};

}  // namespace kit::dshow
