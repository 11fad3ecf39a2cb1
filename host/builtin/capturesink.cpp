/*
 * Turns what arrives at a filter's input pin into lines of text, so that a stream can be read or
 * compared without playing it. The pin formats samples, segments, flushes and the end of stream,
 * and the filter's Line writes them out. Pin and filter share the end-of-stream flags: EC_COMPLETE
 * goes out once per stream, from the pin when running or else from the next Run. Where both locks
 * are needed, m_receive is taken before m_lock.
 */
#include "host/builtin/capturesink.h"

#include <cstdarg>

#include "host/builtin/crc32.h"
#include "host/host.h"

namespace kit::dshow {

// Shared by all the filters; while null, lines go to stdout.
FILE* CaptureSinkFilter::s_out = nullptr;

CaptureInputPin::CaptureInputPin(CaptureSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Capture input", filter, lock, phr, L"Input"), m_sink(filter) {}

HRESULT CaptureInputPin::CheckMediaType(const CMediaType*) { return S_OK; }

// Refuses pins that offer IAsyncReader, since samples are only taken pushed through Receive. The
// query adds a reference, hence the Release before returning.
HRESULT CaptureInputPin::CheckConnect(IPin* pin) {
  IAsyncReader* reader = nullptr;
  if (pin && SUCCEEDED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)))) {
    reader->Release();
    return VFW_E_NO_TRANSPORT;
  }
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CaptureInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_sink->m_receive);
  // Goes first: it checks the streaming state and fills m_SampleProps, read below. Anything but
  // S_OK, such as S_FALSE during a flush, ends the call with no line written.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  LONG length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // Keeps the checksum inside the buffer; a null pointer passes only with length 0.
  if (length < 0 || length > sample->GetSize() || (!data && length > 0)) return E_INVALIDARG;
  char times[64] = "no time";
  // With both times valid the text is "0-400000", with only a start "0".
  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TIMEVALID) {
    if (m_SampleProps.dwSampleFlags & AM_SAMPLE_STOPVALID)
      snprintf(times, sizeof times, "%lld-%lld", static_cast<long long>(m_SampleProps.tStart),
               static_cast<long long>(m_SampleProps.tStop));
    else snprintf(times, sizeof times, "%lld", static_cast<long long>(m_SampleProps.tStart));
  }
  DWORD flags = m_SampleProps.dwSampleFlags;
  m_sink->Line("sample %ld len %ld time %s%s%s%s CRC32:%08x", static_cast<long>(m_sink->m_samples++),
               static_cast<long>(length), times, (flags & AM_SAMPLE_SPLICEPOINT) ? " sync" : "",
               (flags & AM_SAMPLE_DATADISCONTINUITY) ? " discontinuity" : "",
               (flags & AM_SAMPLE_TYPECHANGED) ? " type" : "",
               crc32_update(0xFFFFFFFFu, data, static_cast<size_t>(length)) ^ 0xFFFFFFFFu);
  return S_OK;
}

HRESULT CaptureInputPin::EndOfStream() {
  CAutoLock lock(&m_sink->m_receive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_sink->Line("end of stream");
  CAutoLock state(&m_sink->m_lock);
  // Kept so that an end of stream reached while paused is still reported by Run.
  m_sink->m_eos = true;
  if (m_sink->m_State == State_Running && !m_sink->m_completeSent) {
    m_sink->m_completeSent = true;
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return S_OK;
}

HRESULT CaptureInputPin::BeginFlush() {
  // m_receive is not taken, so a flush can begin while Receive holds it.
  m_sink->Line("begin flush");
  return CBaseInputPin::BeginFlush();
}

HRESULT CaptureInputPin::EndFlush() {
  // Waits out a Receive in progress before the flags are cleared for the next stream.
  CAutoLock lock(&m_sink->m_receive);
  m_sink->Line("end flush");
  CAutoLock state(&m_sink->m_lock);
  m_sink->m_eos = false;
  m_sink->m_completeSent = false;
  return CBaseInputPin::EndFlush();
}

HRESULT CaptureInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_sink->Line("new segment %lld-%lld rate %g", static_cast<long long>(start), static_cast<long long>(stop), rate);
  return CBaseInputPin::NewSegment(start, stop, rate);
}

CaptureSinkFilter::CaptureSinkFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(L"Capture Sink", outer, &m_lock, CLSID_CaptureSink),
      m_pin(this, &m_lock, phr),
      m_position(L"Capture seeking", GetOwner(), phr, &m_pin) {}

HRESULT CaptureSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) return m_position.NonDelegatingQueryInterface(riid, ppv);
  if (riid == IID_IRenderedEnd) return GetInterface(static_cast<IRenderedEnd*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CUnknown* CaptureSinkFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CaptureSinkFilter(outer, phr); }

HRESULT CaptureSinkFilter::Pause() {
  CAutoLock lock(&m_lock);
  // Only a start from stopped clears the flags; pausing a running graph must not cause a second
  // EC_COMPLETE.
  if (m_State == State_Stopped) {
    m_eos = false;
    m_completeSent = false;
  }
  return CBaseFilter::Pause();
}

HRESULT CaptureSinkFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Run(start);
  if (m_eos && !m_completeSent) {
    m_completeSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return hr;
}

void CaptureSinkFilter::Line(const char* format, ...) {
  // Longer text is cut to 511 characters.
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char name[MAX_FILTER_NAME * 4] = "";
  if (m_pName) kit::to_utf8(m_pName, name, sizeof name);
  FILE* out = s_out ? s_out : stdout;
  fprintf(out, "capture \"%s\": %s\n", name, text);
}

}  // namespace kit::dshow
