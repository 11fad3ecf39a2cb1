// Test filter: a WAV parser. Its input pulls from an IAsyncReader; its
// output pushes PCM in 100 ms samples from a worker thread; it seeks
// (flush, new segment, discontinuity) through IMediaSeeking on the filter.
#include <algorithm>

#include "dshow/streams.h"

// {8E0F4C1A-2B6D-4E7F-9A10-3C5D7E9F1B21}
KIT_GUID(CLSID_TestWavParser, 0x8e0f4c1a, 0x2b6d, 0x4e7f, 0x9a, 0x10, 0x3c, 0x5d, 0x7e, 0x9f, 0x1b, 0x21);

namespace {

class WavParser;

// Derives from CBasePin and not CBaseInputPin because nothing is pushed into it: the worker of the
// output pin reads through the IAsyncReader found at connection.
class ParserInput : public CBasePin {
 public:
  ParserInput(WavParser* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

 private:
  WavParser* m_parser;
};

// Owns the worker thread. The thread exists from Active to Inactive, except while a seek replaces
// it, and it stays alive after the end of the stream or an error until StopWorker asks it to
// leave.
class ParserOutput : public CBaseOutputPin, public CAMThread {
 public:
  ParserOutput(WavParser* filter, CCritSec* lock, HRESULT* phr);
  // Seeking is the filter's, asked here too, as downstream pass-throughs do.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  DWORD ThreadProc() override;
  // Stops the worker (after a downstream flush released it).
  void StopWorker();
  void StartWorker();

 private:
  enum { CMD_STOP = 1 };
  WavParser* m_parser;
};

// Holds the state both pins share. While a worker exists it advances m_next and clears
// m_discontinuity; SetPositions changes the position fields only after stopping it.
class WavParser : public CBaseFilter, public IMediaSeeking {
 public:
  WavParser(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(L"Test WAV Parser", outer, &m_lock, CLSID_TestWavParser),
        m_input(this, &m_lock, phr),
        m_output(this, &m_lock, phr) {}
  ~WavParser() override {
    // The reference is taken in CompleteConnect and normally given back in BreakConnect; this
    // covers a filter destroyed while still holding it.
    if (m_reader) m_reader->Release();
  }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new WavParser(outer, phr); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&m_input) : n == 1 ? &m_output : nullptr; }

  // Reads the RIFF header: the format and the data chunk.
  HRESULT Parse(IAsyncReader* reader);

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* caps) override {
    DWORD have;
    GetCapabilities(&have);
    if (!caps) return E_POINTER;
    DWORD wanted = *caps;
    *caps &= have;
    // Unsupported bits have been masked out of the caller's value, so S_OK means that nothing was
    // removed.
    return *caps == wanted ? S_OK : S_FALSE;
  }
  HRESULT IsFormatSupported(const GUID* f) override { return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  HRESULT GetTimeFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  HRESULT SetTimeFormat(const GUID* f) override { return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  HRESULT GetDuration(LONGLONG* d) override {
    if (!d) return E_POINTER;
    *d = ToTime(m_dataSize);
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
  // Reports the next byte to be read, which runs ahead of what a renderer has played by the
  // samples still queued downstream.
  HRESULT GetCurrentPosition(LONGLONG* c) override {
    if (!c) return E_POINTER;
    *c = ToTime(m_next);
    return S_OK;
  }
  // Media time is the sole format SetTimeFormat accepts, so the value passes through and the two
  // format arguments are ignored.
  HRESULT ConvertTimeFormat(LONGLONG* t, const GUID*, LONGLONG s, const GUID*) override {
    if (!t) return E_POINTER;
    *t = s;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* current, DWORD flags, LONGLONG*, DWORD) override;
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override {
    if (c) GetCurrentPosition(c);
    if (s) GetDuration(s);
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
    if (e) *e = 0;
    if (l) GetDuration(l);
    return S_OK;
  }
  HRESULT SetRate(double r) override {
    if (r <= 0) return E_INVALIDARG;
    // Only stored here: downstream learns of it from the new segment sent when a worker next
    // starts.
    m_rate = r;
    return S_OK;
  }
  HRESULT GetRate(double* r) override {
    if (!r) return E_POINTER;
    *r = m_rate;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }

  // Bytes to 100 ns units: at 176400 bytes per second, 17640 bytes give 1000000, or 100 ms.
  // Returns 0 while no format has been parsed. Data sizes come from a 32-bit field, so the product
  // fits in 64 bits.
  REFERENCE_TIME ToTime(LONGLONG bytes) const {
    return m_format.nAvgBytesPerSec ? bytes * UNITS / m_format.nAvgBytesPerSec : 0;
  }

  CCritSec m_lock;
  ParserInput m_input;
  ParserOutput m_output;
  IAsyncReader* m_reader = nullptr;
  WAVEFORMATEX m_format{};
  LONGLONG m_dataStart = 0;
  LONGLONG m_dataSize = 0;
  LONGLONG m_next = 0;          // next byte to deliver, from the data start
  LONGLONG m_segmentStart = 0;  // byte of stream time 0
  bool m_discontinuity = true;
  double m_rate = 1.0;
};

ParserInput::ParserInput(WavParser* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"WAV parser input", filter, lock, phr, L"Input", PINDIR_INPUT), m_parser(filter) {}

HRESULT ParserInput::CheckMediaType(const CMediaType* mt) {
  return mt->majortype == MEDIATYPE_Stream && mt->subtype == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
}

HRESULT ParserInput::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)))) return VFW_E_NO_TRANSPORT;
  // This is only a probe; CompleteConnect asks again for the reference that is kept.
  reader->Release();
  return S_OK;
}

HRESULT ParserInput::CompleteConnect(IPin* pin) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  // Parsing comes before m_reader is set, so a file that is turned down leaves it null and the
  // output pin offers no type.
  hr = m_parser->Parse(reader);
  if (FAILED(hr)) {
    reader->Release();
    return hr;
  }
  m_parser->m_reader = reader;
  // The output pin's type list has just gone from empty to one entry, so enumerators opened
  // earlier must be seen as out of date.
  m_parser->IncrementPinVersion();
  return S_OK;
}

HRESULT ParserInput::BreakConnect() {
  if (m_parser->m_reader) {
    m_parser->m_reader->Release();
    m_parser->m_reader = nullptr;
  }
  return S_OK;
}

// The top byte is cast before the shift because a value of 0x80 or more would not fit in a signed
// int.
uint32_t le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

HRESULT WavParser::Parse(IAsyncReader* reader) {
  LONGLONG total = 0, available = 0;
  if (FAILED(reader->Length(&total, &available))) return E_FAIL;
  BYTE riff[12];
  // A short read returns S_FALSE, which is a success code, so the test is for S_OK itself.
  if (reader->SyncRead(0, 12, riff) != S_OK || memcmp(riff, "RIFF", 4) || memcmp(riff + 8, "WAVE", 4))
    return VFW_E_INVALID_FILE_FORMAT;
  LONGLONG at = 12;
  bool haveFormat = false;
  // Chunks until "data"; every size is checked against the file.
  for (int chunks = 0; chunks < 64 && at + 8 <= total; chunks++) {
    BYTE head[8];
    if (reader->SyncRead(at, 8, head) != S_OK) break;
    LONGLONG size = le32(head + 4);
    LONGLONG body = at + 8;
    if (!memcmp(head, "fmt ", 4)) {
      if (size < 16 || size > 4096 || body + size > total) return VFW_E_INVALID_FILE_FORMAT;
      BYTE fmt[18] = {};
      // Only the 16 common bytes are read, however long the chunk is; cbSize is then set to 0 to
      // match the missing extension.
      if (reader->SyncRead(body, 16, fmt) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
      memcpy(&m_format, fmt, 16);
      m_format.cbSize = 0;
      // Both numbers are used as divisors later, the block size just below and the byte rate in
      // ToTime, so zero is refused here.
      if (m_format.wFormatTag != WAVE_FORMAT_PCM || m_format.nBlockAlign == 0 || m_format.nAvgBytesPerSec == 0)
        return VFW_E_INVALID_FILE_FORMAT;
      haveFormat = true;
    } else if (!memcmp(head, "data", 4)) {
      if (!haveFormat) return VFW_E_INVALID_FILE_FORMAT;
      m_dataStart = body;
      m_dataSize = std::min(size, total - body);  // a cut file plays what is there
      // Drops a partial last block: 1003 bytes with 4-byte blocks become 1000.
      m_dataSize -= m_dataSize % m_format.nBlockAlign;
      m_next = 0;
      return S_OK;
    }
    // Chunks are padded to an even length: a body at 20 with size 5 puts the next header at 26.
    at = body + size + (size & 1);
  }
  return VFW_E_INVALID_FILE_FORMAT;
}

// Only an absolute start position has an effect. Other positioning modes return S_OK with nothing
// changed, and the stop arguments are ignored.
HRESULT WavParser::SetPositions(LONGLONG* current, DWORD flags, LONGLONG*, DWORD) {
  if ((flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning || !current) return S_OK;
  if (*current < 0) return E_INVALIDARG;
  // At 176400 bytes per second, 0.35 s (3500000) gives byte 61740. Rounding down to a whole block
  // keeps the channels in step, and a target past the end becomes the end, where the worker sends
  // end of stream at once.
  LONGLONG byte = *current * m_format.nAvgBytesPerSec / UNITS;
  byte -= byte % std::max<WORD>(m_format.nBlockAlign, 1);
  byte = std::min(byte, m_dataSize);
  CAutoLock lock(&m_lock);
  bool streaming = m_output.ThreadExists();
  if (streaming) {
    // Downstream lets go of whatever it holds, the worker stops, and the
    // stream starts again from the new position.
    m_output.DeliverBeginFlush();
    // StopWorker waits for the worker's reply, which comes only between samples, so the flush must
    // begin first or a delivery blocked downstream would hang the seek. The flush ends after the
    // thread is gone, so no old sample can follow it.
    m_output.StopWorker();
    m_output.DeliverEndFlush();
  }
  m_next = byte;
  m_segmentStart = byte;
  m_discontinuity = true;
  // Without a running worker the new position simply waits for the next Active.
  if (streaming) m_output.StartWorker();
  return S_OK;
}

ParserOutput::ParserOutput(WavParser* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"WAV parser output", filter, lock, phr, L"Output"), m_parser(filter) {}

HRESULT ParserOutput::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(m_parser), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT ParserOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // The format is known only while the input is connected, so until then there is no type to offer
  // and CheckMediaType refuses everything.
  if (position > 0 || !m_parser->m_reader) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(m_parser->m_format.nBlockAlign);
  if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&m_parser->m_format), sizeof(WAVEFORMATEX))) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT ParserOutput::CheckMediaType(const CMediaType* mt) {
  CMediaType mine;
  if (GetMediaType(0, &mine) != S_OK) return S_FALSE;
  return *mt == mine ? S_OK : S_FALSE;
}

HRESULT ParserOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  WORD align = std::max<WORD>(m_parser->m_format.nBlockAlign, 1);
  // A tenth of a second, cut to whole blocks but never below one: 22050 bytes per second with
  // 2-byte blocks gives 2205, then 2204.
  LONG size = static_cast<LONG>(m_parser->m_format.nAvgBytesPerSec / 10);
  size = std::max<LONG>(size - size % align, align);
  props->cBuffers = std::max<LONG>(props->cBuffers, 4);
  props->cbBuffer = std::max<LONG>(props->cbBuffer, size);
  if (props->cbAlign == 0) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than was asked, so the granted size is checked.
  return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT ParserOutput::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  m_parser->m_discontinuity = true;
  // The base class has committed the allocator by now, which the worker needs for its first
  // buffer. m_next is not reset, so a restart goes on from where the last worker left off.
  StartWorker();
  return S_OK;
}

HRESULT ParserOutput::Inactive() {
  // Decommit first: a worker waiting for a buffer wakes with an error.
  HRESULT hr = CBaseOutputPin::Inactive();
  StopWorker();
  return hr;
}

void ParserOutput::StartWorker() {
  if (!ThreadExists()) {
    if (m_pAllocator) m_pAllocator->Commit();  // after a seek's flush
    Create();
  }
}

void ParserOutput::StopWorker() {
  if (!ThreadExists()) return;
  // Blocks until ThreadProc replies; Close then waits for the thread to exit, after which
  // ThreadExists is false and StartWorker can create a new one.
  CallWorker(CMD_STOP);
  Close();
}

DWORD ParserOutput::ThreadProc() {
  WavParser* p = m_parser;
  DeliverNewSegment(p->ToTime(p->m_segmentStart), p->ToTime(p->m_dataSize), p->m_rate);
  bool ended = false;
  for (;;) {
    DWORD cmd;
    // Polls without waiting, once per sample. The command value is not examined, as stopping is
    // the only request.
    if (CheckRequest(&cmd)) {
      Reply(S_OK);
      return 0;
    }
    if (ended) {
      // The thread parks here instead of returning, because CallWorker in StopWorker needs a live
      // thread to answer it.
      GetRequest();
      Reply(S_OK);
      return 0;
    }
    if (p->m_next >= p->m_dataSize) {
      DeliverEndOfStream();
      ended = true;
      continue;
    }
    IMediaSample* sample = nullptr;
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
      ended = true;  // decommitted: stopping
      continue;
    }
    // The last sample is cut to the bytes that remain.
    LONG length = static_cast<LONG>(std::min<LONGLONG>(sample->GetSize(), p->m_dataSize - p->m_next));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    HRESULT hr = p->m_reader->SyncRead(p->m_dataStart + p->m_next, length, data);
    if (hr != S_OK) {
      sample->Release();
      // A short read gives S_FALSE, so it is replaced by a real error code for the event.
      p->NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT, 0);
      ended = true;
      continue;
    }
    sample->SetActualDataLength(length);
    // Times count from the segment start, so the first sample after a seek begins at 0. Each is
    // computed from byte offsets, so rounding does not add up and one sample's stop equals the
    // next one's start.
    REFERENCE_TIME start = p->ToTime(p->m_next - p->m_segmentStart);
    REFERENCE_TIME stop = p->ToTime(p->m_next + length - p->m_segmentStart);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(p->m_discontinuity);
    p->m_discontinuity = false;
    p->m_next += length;
    hr = Deliver(sample);
    // Drops the worker's own reference whatever Deliver returned; downstream holds its own if it
    // keeps the sample.
    sample->Release();
    if (hr != S_OK) ended = true;  // flushing or refused: wait to be stopped
  }
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// The registered order matches GetPin: input first, then output, which the TRUE marks.
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestWavParser, L"Test WAV Parser", MERIT_NORMAL, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test WAV Parser", &CLSID_TestWavParser, WavParser::CreateInstance, nullptr, &kSetup},
};
// Keep equal to the number of entries in g_Templates.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
