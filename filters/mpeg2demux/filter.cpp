#include "filters/mpeg2demux/filter.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "common/muldiv.h"
#include "filters/splitterbase/setuppins.h"
#include "formats/pes.h"
#include "formats/soundmark.h"

using namespace mpeg2demux;

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    SplitterSetupPin(L"Input", FALSE, FALSE, kInputTypes),
    SplitterSetupPin(L"Video Output", TRUE, FALSE, kSplitterVideoTypes),
    SplitterSetupPin(L"Audio Output", TRUE, FALSE, kSplitterAudioTypes),
};
const AMOVIESETUP_FILTER kSetup = {
    .clsID = &CLSID_Mpeg2Demux, .strName = L"Brisolt Mpeg-2 Demux", .dwMerit = 0x00200000, .nPins = 3, .lpPin = kPins};

constexpr LONGLONG kLastTimeSpan = 8388608;  // the tail scanned for the last time stamp

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Brisolt Mpeg-2 Demux", &CLSID_Mpeg2Demux, CMpeg2DemuxFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

// ---- CCacheSampleAllocator

CCacheSampleAllocator::CCacheSampleAllocator(CReadAheadCache* cache)
    : CBaseAllocator(L"Cache sample allocator", nullptr, nullptr, FALSE), m_cache(cache) {
  m_cache->AddRef();
}

CCacheSampleAllocator::~CCacheSampleAllocator() { m_cache->Release(); }

HRESULT CCacheSampleAllocator::SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES* actual) {
  if (actual) GetProperties(actual);
  return S_OK;
}

HRESULT CCacheSampleAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  *props = {.cBuffers = 100, .cbBuffer = 65536, .cbAlign = 0, .cbPrefix = 0};
  return S_OK;
}

HRESULT CCacheSampleAllocator::Wrap(const uint8_t* data, LONG length, IMediaSample** out) {
  if (!m_cache->Contains(data)) return E_INVALIDARG;
  HRESULT hr = S_OK;
  auto* sample = new (std::nothrow) CMediaSample(L"cache sample", this, &hr, const_cast<uint8_t*>(data), length);
  if (!sample) return E_OUTOFMEMORY;
  m_cache->AddBusy(data);
  AddRef();  // each sample keeps its allocator and so the cache
  sample->SetActualDataLength(length);
  sample->AddRef();
  *out = sample;
  return S_OK;
}

HRESULT CCacheSampleAllocator::Copy(const uint8_t* data, LONG length, IMediaSample** out) {
  if (length <= 0) return E_INVALIDARG;
  auto* copy = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
  if (!copy) return E_OUTOFMEMORY;
  memcpy(copy, data, static_cast<size_t>(length));
  HRESULT hr = S_OK;
  auto* sample = new (std::nothrow) CMediaSample(L"copied sample", this, &hr, copy, length);
  if (!sample) {
    delete[] copy;
    return E_OUTOFMEMORY;
  }
  AddRef();
  sample->SetActualDataLength(length);
  sample->AddRef();
  *out = sample;
  return S_OK;
}

HRESULT CCacheSampleAllocator::ReleaseBuffer(IMediaSample* sample) {
  auto* s = static_cast<CMediaSample*>(sample);
  if (m_cache->Contains(s->m_pBuffer)) m_cache->ReleaseBusy(s->m_pBuffer);
  else delete[] s->m_pBuffer;
  delete s;
  Release();
  return S_OK;
}

// ---- Seeking: the skeleton's, without a current position, the stop
// lowered to a known duration only, and a negative playback speed refused
// as not implemented.

// The skeleton's queue with exact batches and priority 3; 50 video buffers
// of 128 KB, 60 others of 32 KB (where no cache allocator serves the pin),
// packed.
constexpr SplitterQueueSettings kQueue = [] {
  SplitterQueueSettings q = kSplitterQueueSettings;
  q.batchExact = TRUE;
  q.priority = 3;
  q.videoBuffers = 50;
  q.videoBufferBytes = 131072;
  q.otherBuffers = 60;
  q.packed = true;
  return q;
}();

constexpr SeekingPolicy kMpeg2SeekingPolicy = [] {
  SeekingPolicy p = kSplitterSeekingPolicy;
  p.caps = 0x37;  // absolute, forwards, backwards, stop position, duration
  p.stopClamp = SeekingPolicy::kStopToKnownDuration;
  p.negativeSpeed = E_NOTIMPL;
  return p;
}();

// ---- CMpeg2OutputPin

CMpeg2OutputPin::CMpeg2OutputPin(CMpeg2DemuxFilter* filter, HRESULT* phr, LPCWSTR name)
    : CSplitterOutputPin(filter, &filter->m_filterLock, phr, name, CMediaType(), 0, kQueue), m_filter(filter) {}

CMpeg2OutputPin::~CMpeg2OutputPin() {
  if (m_cacheAllocator) m_cacheAllocator->Release();
}

HRESULT CMpeg2OutputPin::CheckMediaType(const CMediaType* mt) {
  if (m_offered.IsValid() && *mt == m_offered) return S_OK;
  if (m_second.IsValid() && *mt == m_second) return S_OK;
  return S_FALSE;
}

HRESULT CMpeg2OutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position == 0) *mt = m_offered;
  else if (position == 1) *mt = m_second;
  else return VFW_S_NO_MORE_ITEMS;
  return S_OK;
}

void CMpeg2OutputPin::ReplaceCacheAllocator() {
  if (m_cacheAllocator) m_cacheAllocator->Release();
  m_cacheAllocator = m_filter->CacheAllocatorFor(m_key);
}

HRESULT CMpeg2OutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  ReplaceCacheAllocator();
  if (!m_cacheAllocator) return CBaseOutputPin::DecideAllocator(pin, allocator);
  HRESULT hr = pin->NotifyAllocator(m_cacheAllocator, FALSE);
  if (FAILED(hr)) {
    m_cacheAllocator->Release();
    m_cacheAllocator = nullptr;
    return hr;
  }
  *allocator = m_cacheAllocator;
  m_cacheAllocator->AddRef();
  return S_OK;
}

HRESULT CMpeg2OutputPin::Active() {
  m_discontinuity = true;
  m_held.clear();
  m_audioLeaps.Reset();
  return CSplitterOutputPin::Active();
}

HRESULT CMpeg2OutputPin::Inactive() {
  HRESULT hr = CSplitterOutputPin::Inactive();
  m_enabled = true;
  return hr;
}

HRESULT CMpeg2OutputPin::DeliverBeginFlush() {
  if (m_flushing) return S_OK;
  m_flushing = true;
  if (Queue()) Queue()->BeginFlush();
  return S_OK;
}

HRESULT CMpeg2OutputPin::DeliverEndFlush() {
  if (Queue()) Queue()->EndFlush();
  m_flushing = false;
  m_discontinuity = true;
  m_beforeStart = false;
  m_held.clear();
  m_audioLeaps.Reset();
  return S_OK;
}

HRESULT CMpeg2OutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return IsConnected() ? CBaseOutputPin::DeliverNewSegment(start, stop, rate) : S_OK;
}

void CMpeg2OutputPin::SetMediaType(const CMediaType* mt, int key) {
  m_second = CMediaType();
  m_offered = mt ? *mt : CMediaType();
  m_key = key;
  if (m_cacheAllocator) ReplaceCacheAllocator();
}

bool CMpeg2OutputPin::IsActive() { return IsConnected() && m_enabled; }

void CMpeg2OutputPin::AbortCache(bool abort) {
  if (m_cacheAllocator) m_cacheAllocator->Cache()->SetAbort(abort);
}

HRESULT CMpeg2OutputPin::DeliverPes(const PesPacket& p) {
  HRESULT hr = DeliverPayload(p);
  if (hr == S_OK) return S_OK;
  if (hr == E_ABORT || !RefusedForGood(m_filter->StopRequested())) return E_ABORT;
  DeliverEndOfStream();
  m_enabled = false;
  return S_OK;
}

HRESULT CMpeg2OutputPin::DeliverPayload(const PesPacket& p) {
  REFERENCE_TIME t = 0;
  bool timed = p.HasHeader() && p.hasPts;
  if (timed) t = m_filter->PtsToTime(p.pts);
  // Reading starts before a seek's target (a second before it by the byte
  // rate, or at the file's start): the audio packet stamped before the
  // start is held, for it holds the frames at the start when the next one
  // is stamped after it; it goes out with its time, and the decoder and the
  // renderer play from the start on. The pictures are decoded from their
  // key frame and shown from the target on by the decoder.
  if (IsEqualGUID(CurrentMediaType().majortype, MEDIATYPE_Audio)) {
    if (timed && !m_audioLeaps.Believe(t)) timed = false;  // a stamp that lies
    if (timed) m_beforeStart = t < 0;
    if (m_beforeStart) {
      HoldAudio(p.Payload(), p.PayloadLength(), timed, t);
      return S_OK;
    }
    HRESULT hr = DeliverHeldAudio();
    if (hr != S_OK) return hr;
  }
  const uint8_t* data = p.Payload();
  LONG rest = p.PayloadLength();
  if (m_discontinuity && IsEqualGUID(CurrentMediaType().subtype, MEDIASUBTYPE_MPEG2_VIDEO)) {
    // After a seek MPEG-2 video starts at a sequence header.
    bool header = false;
    for (LONG i = 0; i + 4 <= rest && !header; i++)
      header = !data[i] && !data[i + 1] && data[i + 2] == 1 && data[i + 3] == 0xB3;
    if (!header) return S_OK;
  }
  return DeliverBytes(data, rest, timed, t, false);
}

void CMpeg2OutputPin::HoldAudio(const uint8_t* data, LONG length, bool timed, REFERENCE_TIME t) {
  if (length <= 0) return;
  if (timed) {
    m_held.assign(data, data + length);
    m_heldTime = t;
    return;
  }
  // The rest of a held packet (nothing before the first stamp is held); one
  // too large to hold is not sent at all.
  if (m_held.empty()) return;
  if (m_held.size() + static_cast<size_t>(length) > kHoldLimit) {
    m_held.clear();
    return;
  }
  m_held.insert(m_held.end(), data, data + length);
}

HRESULT CMpeg2OutputPin::DeliverHeldAudio() {
  if (m_held.empty()) return S_OK;
  std::vector<uint8_t> held;
  held.swap(m_held);
  return DeliverBytes(held.data(), static_cast<LONG>(held.size()), true, m_heldTime, true);
}

HRESULT CMpeg2OutputPin::DeliverBytes(const uint8_t* data, LONG rest, bool timed, REFERENCE_TIME t, bool copy) {
  COutputQueue* queue = Queue();
  if (!IsConnected() || !queue) return S_OK;  // nowhere to deliver
  bool first = true;
  while (rest > 0) {
    IMediaSample* sample = nullptr;
    LONG n = rest;
    HRESULT hr;
    if (m_cacheAllocator) {
      hr = copy ? m_cacheAllocator->Copy(data, rest, &sample) : m_cacheAllocator->Wrap(data, rest, &sample);
      if (FAILED(hr)) return hr;
    } else {
      hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) return FAILED(hr) ? hr : E_FAIL;
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      if (sample->GetSize() < n) n = sample->GetSize();
      memcpy(buffer, data, static_cast<size_t>(n));
      sample->SetActualDataLength(n);
    }
    if (m_discontinuity) {
      REFERENCE_TIME start, stop;
      double rate;
      m_filter->Positions(&start, &stop, &rate);
      queue->NewSegment(start, stop, rate);
      sample->SetDiscontinuity(TRUE);
      m_discontinuity = false;
    }
    if (first && timed) {
      REFERENCE_TIME end = t + 1;
      sample->SetTime(&t, &end);
    }
    first = false;
    hr = queue->Receive(sample);
    if (hr != S_OK) return hr;
    data += n;
    rest -= n;
  }
  return S_OK;
}

// ---- CMpeg2DemuxFilter

CMpeg2DemuxFilter::CMpeg2DemuxFilter(LPUNKNOWN outer, HRESULT* phr)
    : CSplitterFilter(L"Brisolt Mpeg-2 Demux", outer, CLSID_Mpeg2Demux, phr, kMpeg2SeekingPolicy) {
  m_trackSelect.filter = this;
  HRESULT hr = S_OK;
  m_videoPin = new CMpeg2OutputPin(this, &hr, L"Video");
  m_audioPin = new CMpeg2OutputPin(this, &hr, L"Audio");
  AddOutputPin(m_videoPin);
  AddOutputPin(m_audioPin);
  m_cache = new CReadAheadCache;
  if (FAILED(hr) && phr) *phr = hr;
}

CMpeg2DemuxFilter::~CMpeg2DemuxFilter() {
  AbortCaches(true);
  EndThread();
  CloseFile();
  m_cache->Release();
}

CUnknown* CMpeg2DemuxFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CMpeg2DemuxFilter(outer, phr);
}

const AMOVIESETUP_FILTER* CMpeg2DemuxFilter::GetSetupData() { return &kSetup; }

HRESULT CMpeg2DemuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_ITrackSelect)) return GetInterface(static_cast<ITrackSelect*>(&m_trackSelect), ppv);
  return CSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpeg2DemuxFilter::CheckInputType(const CMediaType* mt) {
  return IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

void CMpeg2DemuxFilter::AbortCaches(bool abort) {
  m_cache->SetAbort(abort);
  m_videoPin->AbortCache(abort);
  m_audioPin->AbortCache(abort);
}

int CMpeg2DemuxFilter::BusyCacheBlocks() {
  int n = m_cache->BusyBlocks();
  for (CMpeg2OutputPin* pin : {m_videoPin, m_audioPin})
    if (pin->CacheAllocator() && pin->CacheAllocator()->Cache() != m_cache)
      n += pin->CacheAllocator()->Cache()->BusyBlocks();
  return n;
}

HRESULT CMpeg2DemuxFilter::Stop() {
  // A streaming thread waiting for cache blocks held downstream is let go.
  AbortCaches(true);
  return CSplitterFilter::Stop();
}

HRESULT CMpeg2DemuxFilter::Pause() {
  {
    CAutoLock lock(&m_filterLock);
    if (m_State == State_Stopped) AbortCaches(false);  // a streaming thread starts
  }
  return CSplitterFilter::Pause();
}

HRESULT CMpeg2DemuxFilter::Restart(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The thread may wait for cache blocks or for a delivery buffer held
  // downstream: both waits are ended before the thread is waited for.
  AbortCaches(true);
  m_videoPin->DeliverBeginFlush();
  m_audioPin->DeliverBeginFlush();
  m_videoPin->DecommitAllocator();
  m_audioPin->DecommitAllocator();
  EndThread();
  AbortCaches(false);  // before the next thread starts: a Stop after it wins
  {
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped) {
      m_videoPin->RecommitAllocator();
      m_audioPin->RecommitAllocator();
    }
  }
  return CSplitterFilter::Restart(start, stop, rate);
}

HRESULT CMpeg2DemuxFilter::RemoveOutputPins() {
  // The two pins live as long as the filter: only their connections go.
  for (CMpeg2OutputPin* pin : {m_videoPin, m_audioPin}) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      pin->Disconnect();
      peer->Disconnect();
      peer->Release();
    }
    pin->SetMediaType(nullptr, 0);
  }
  {
    CAutoLock lock(&m_streamingLock);
    m_seekingPin = nullptr;
  }
  CloseFile();
  return S_OK;
}

void CMpeg2DemuxFilter::CloseFile() {
  if (m_parser) {
    m_parser->Release();
    m_parser = nullptr;
  }
}

CCacheSampleAllocator* CMpeg2DemuxFilter::CacheAllocatorFor(int key) {
  if (!m_parser) return nullptr;
  CReadAheadCache* cache = m_parser->UsesFileCache(key) ? m_cache : m_parser->GetPayloadCache(key);
  if (!cache) return nullptr;
  auto* allocator = new (std::nothrow) CCacheSampleAllocator(cache);
  if (allocator) allocator->AddRef();
  return allocator;
}

REFERENCE_TIME CMpeg2DemuxFilter::PtsToTime(uint64_t pts) {
  if (!m_parser) return 0;
  REFERENCE_TIME start;
  double rate;
  Positions(&start, nullptr, &rate);
  int64_t t = (static_cast<int64_t>(pts) - static_cast<int64_t>(m_firstTime)) * 10000 / 90;
  return kit_scale_time(t - start, 1.0 / rate);
}

HRESULT CMpeg2DemuxFilter::OpenFile(IPin* upstream) {
  IAsyncReader* reader = nullptr;
  if (FAILED(upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
    return E_NOINTERFACE;
  CBufferedReader buffered(reader);
  HRESULT hr = buffered.Advance(0);
  if (FAILED(hr)) {
    reader->Release();
    return hr;
  }
  CMpeg2StreamParser* parser = nullptr;
  // A sound file's samples may hold transport packets or start codes.
  if (formats::sound_mark(buffered.Data(), buffered.Length()) != formats::SoundMark::None) parser = nullptr;
  else if (IsTransportStream(buffered.Data(), buffered.Length())) parser = new (std::nothrow) CTransportStreamParser;
  else if (IsProgramStream(buffered.Data(), buffered.Length())) parser = new (std::nothrow) CProgramStreamParser;
  if (!parser) {
    reader->Release();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  CloseFile();
  m_parser = parser;

  bool video = false, audio = false;
  HRESULT result = S_OK;
  while (!m_parser->Probe(&video, &audio)) {
    if (result != S_OK) {
      // The end of the file: what is left is taken, then the streams
      // found so far decide.
      m_parser->EndOfData(buffered.Data(), buffered.Length());
      m_parser->Probe(&video, &audio);
      break;
    }
    size_t consumed = 0;
    m_parser->Feed(buffered.Data(), buffered.Length(), &consumed);
    result = buffered.Advance(consumed);
    if (FAILED(result)) break;
  }
  if (FAILED(result)) {
    reader->Release();
    return result;
  }
  if (!video && !audio) {
    reader->Release();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_parser->Attach(video ? m_videoPin : nullptr, audio ? m_audioPin : nullptr);
  m_firstTime = m_parser->GetFirstTime();
  LONGLONG total = 0, available = 0;
  reader->Length(&total, &available);
  m_fileLength = total;

  // The duration: from the first time stamp to where the followed streams'
  // last access units end, found in the file's last 8 MB (the data that
  // ends the file taken whole), counted on past the 33-bit wrap.
  buffered.MoveTo(m_fileLength > kLastTimeSpan ? m_fileLength - kLastTimeSpan : 0);
  bool found = false;
  uint64_t last = 0;
  for (HRESULT read = buffered.Advance(0); read == S_OK;) {
    const bool end = buffered.AtEnd();
    size_t consumed = 0;
    found = m_parser->ScanLastTime(buffered.Data(), buffered.Length(), &consumed, &last, end);
    if (end) break;
    read = buffered.Advance(consumed);
  }
  REFERENCE_TIME duration = 0;
  if (found && m_firstTime != kNoTime && last > m_firstTime)
    duration = static_cast<REFERENCE_TIME>(last - m_firstTime) * 10000 / 90;
  {
    CAutoLock lock(&m_streamingLock);
    m_duration = duration;
  }
  reader->Release();
  return result;
}

void CMpeg2DemuxFilter::ThreadProc() {
  IPin* upstream = InputPin()->GetConnected();
  IAsyncReader* reader = nullptr;
  if (!upstream || !m_parser || FAILED(upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) ||
      !reader)
    return;
  REFERENCE_TIME start, stop;
  double rate;
  Positions(&start, &stop, &rate);
  for (CMpeg2OutputPin* pin : {m_videoPin, m_audioPin})
    if (pin->IsConnected()) pin->DeliverNewSegment(start, stop, rate);
  m_parser->Discontinuity();

  bool endOfData = false;
  HRESULT hr = m_cache->Attach(reader);
  REFERENCE_TIME duration = m_duration;
  if (SUCCEEDED(hr)) {
    LONGLONG position = 0;
    // About 1 s before the wanted time, by the average byte rate.
    if (start > 20000000 && duration > 0) position = kit_muldiv(m_fileLength, start - 10000000, duration);
    if (position > m_fileLength) position = m_fileLength;
    m_cache->Seek(position);
  }
  m_videoPin->EnableStream(true);
  if (rate != 1.0) {
    m_audioPin->DeliverEndOfStream();  // audio is not played at other rates
    m_audioPin->EnableStream(false);
  } else {
    m_audioPin->EnableStream(true);
  }
  if (FAILED(hr) || start > duration) {
    endOfData = true;  // nothing to play: the graph still completes
  } else {
    hr = m_cache->Advance(0);
    for (;;) {
      if (hr == S_FALSE) {
        endOfData = true;
        break;
      }
      if (FAILED(hr)) {
        // A read failure ends the stream as the end of the file does; an
        // aborted wait (stop, seek) ends it without a word.
        endOfData = hr != E_ABORT;
        break;
      }
      if (StopRequested()) break;
      if (!m_videoPin->IsActive() && !m_audioPin->IsActive()) {
        endOfData = true;  // downstream wants no more of either stream
        break;
      }
      size_t consumed = 0;
      {
        CFilterCall round(this);  // what the parser refuses in this block is said as the block ends
        hr = m_parser->Feed(m_cache->Data(), static_cast<size_t>(m_cache->Length()), &consumed);
      }
      if (FAILED(hr)) break;
      hr = m_cache->Advance(static_cast<int>(consumed));
    }
    if (endOfData && !StopRequested() &&
        FAILED(m_parser->EndOfData(m_cache->Data(), static_cast<size_t>(m_cache->Length()))))
      endOfData = false;
  }
  // A stream that was refused, or not played at this rate, has had its end.
  // A seek into the last audio packet: the one held holds the start.
  if (endOfData && !StopRequested())
    for (CMpeg2OutputPin* pin : {m_videoPin, m_audioPin})
      if (pin->Enabled()) {
        if (pin->IsActive()) pin->DeliverHeldAudio();
        pin->DeliverEndOfStream();
      }
  reader->Release();
}

// ---- ITrackSelect

HRESULT CMpeg2DemuxFilter::TrackSelect::SelectProgram(int index) {
  CMpeg2StreamParser* parser = filter->m_parser;
  if (!parser) return E_NOTIMPL;
  HRESULT hr = parser->SelectProgram(index);
  if (SUCCEEDED(hr)) filter->m_firstTime = parser->GetFirstTime();
  return hr;
}
