/*
 * Builds the output pins from an opened AVI file and controls the threads that deliver its
 * streams. On connection the parser opens the upstream reader, and CreateOutputPins picks one
 * video and one audio stream and settles the duration. Pause from the stopped state starts a
 * thread per connected pin, and Stop ends them. A seek goes through Restart to SetPositions, which
 * flushes, ends the threads, stores the new range under the streaming lock and starts them again.
 * Track selection works by changing the stream number and media type held by the audio pin.
 */
#include "filters/avidemux/filter.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "filters/mediatypes.h"
#include "filters/splitterbase/setuppins.h"

namespace {

// kSubtypeRGB32, which the platform header does not name.
constexpr GUID kSubtypeRGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
// The setup entry below gives the number of these as nPins, so the two must change together.
const AMOVIESETUP_PIN kPins[] = {
    SplitterSetupPin(L"Input", FALSE, FALSE, kInputTypes),
    SplitterSetupPin(L"Video", TRUE, FALSE, kSplitterVideoTypes),
    SplitterSetupPin(L"Audio", TRUE, FALSE, kSplitterAudioTypes),
};
const AMOVIESETUP_FILTER kSetup = {.clsID = &CLSID_AviDemux,
                                   .strName = L"Tavrenn AVI Demultiplexor",
                                   .dwMerit = 0x00801000,
                                   .nPins = 3,
                                   .lpPin = kPins};

// The skeleton's seeking with a seek only where the file is indexed and of
// a known duration (else current position, stop and duration only), the
// AVI time-format answers, negative rates (the video's key frames played
// backwards; 0 has no meaning, the sample times divide by the rate) and
// the actual start of a seek handed back.
constexpr SeekingPolicy kAviSeekingPolicy = [] {
  SeekingPolicy p = kSplitterSeekingPolicy;
  p.caps = 0x7F;  // absolute, forwards, backwards, current, stop, duration, backwards play
  p.capsUnseekable = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  p.otherFormat = VFW_E_NO_TIME_FORMAT;
  p.convertOtherFormat = E_NOTIMPL;
  p.rateCheck = SeekingPolicy::kNonZeroRate;
  p.returnTime = SeekingPolicy::kReturnActualStart;
  return p;
}();

// In units of 100 ns: 10 s times 10,000,000.
constexpr REFERENCE_TIME kTenSeconds = 100000000;
// dwSuggestedBufferSize comes from the file: a sample buffer never grows
// beyond this (larger chunks go over several samples).
constexpr LONG kLargestBuffer = 16 << 20;

// A missing key or value, another type than REG_DWORD, or a zero all mean off. The constructor
// reads it once, so a change in the registry reaches only filters created afterwards.
bool readKeyFrameSeeking() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\DirectX\\DirectShow\\AVIDemux", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueExW(key, L"KeyFrameSeeking", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == 4 && value != 0;
}

}  // namespace

// The class factory walks this table for g_cTemplates entries, so a further entry needs that count
// raised too.
CFactoryTemplate g_Templates[] = {
    {L"Tavrenn AVI Demultiplexor", &CLSID_AviDemux, CAviDemuxFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

// ---- CAviDemuxFilter

CAviDemuxFilter::CAviDemuxFilter(LPUNKNOWN outer, HRESULT* phr)
    : CSplitterFilter(L"Tavrenn AVI Demultiplexor", outer, CLSID_AviDemux, phr, kAviSeekingPolicy) {
  // The nested ITrackSelect object reaches the parser and the audio pin only through this pointer,
  // so it is set before any caller can query for the interface.
  m_trackSelect.filter = this;
  m_keyFrameSeeking = readKeyFrameSeeking();
}

CAviDemuxFilter::~CAviDemuxFilter() {
  // The pin threads run this filter's own thread procedures, so they have to be gone before the
  // parser closes and the members are destroyed.
  StopPinThreads(false);
  CloseFile();
}

CUnknown* CAviDemuxFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CAviDemuxFilter(outer, phr);
}

const AMOVIESETUP_FILTER* CAviDemuxFilter::GetSetupData() { return &kSetup; }

HRESULT CAviDemuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_ITrackSelect) return GetInterface(static_cast<ITrackSelect*>(&m_trackSelect), ppv);
  return CSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviDemuxFilter::Stop() {
  // The threads end before the base class makes the pins inactive, so none is still delivering at
  // that point. The call below goes to CBaseFilter directly, past the skeleton's class.
  StopPinThreads(false);
  return CBaseFilter::Stop();
}

HRESULT CAviDemuxFilter::Pause() {
  FILTER_STATE before;
  {
    CAutoLock lock(&m_filterLock);
    // Read before the base class changes the state: only the step from stopped to paused starts
    // threads. From running to paused they are already there and simply go on.
    before = m_State;
  }
  HRESULT hr = CBaseFilter::Pause();
  // Comes after CBaseFilter::Pause, which activates the pins and so commits their allocators; a
  // thread started earlier could be refused its first buffer.
  if (before == State_Stopped) StartPinThreads();
  return hr;
}

void CAviDemuxFilter::CloseFile() {
  m_parser.Close();
  // Not an owning pointer. With it null, the track selection methods that need an audio pin answer
  // E_INVALIDARG.
  m_audioPin = nullptr;
}

LONG CAviDemuxFilter::SuggestedBuffer(const CAviStream& stream) const {
  LONGLONG m = stream.SuggestedBufferSize();
  // The smallest of the three wins: a suggestion of 64 MB gives 10 MB in a 10 MB file and 16 MB in
  // a 100 MB one. The result can be 0, which DecideBufferSize takes as no suggestion.
  m = std::min<LONGLONG>({m, m_parser.FileLength(), kLargestBuffer});
  return static_cast<LONG>(m);
}

// Makes at most one video and one audio pin, from the first usable stream of each kind. A stream
// without a media type or with a duration of 0 is passed over. When no pin results, the parser is
// closed again and the connection fails with E_INVALIDARG.
HRESULT CAviDemuxFilter::CreateOutputPins(IPin* upstream) {
  CloseFile();
  IAsyncReader* reader = nullptr;
  if (FAILED(upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
    return E_NOINTERFACE;
  HRESULT hr = m_parser.Open(reader);
  reader->Release();
  if (FAILED(hr)) return hr;

  CAviOutputPin* videoPin = nullptr;
  for (size_t n = 0; n < m_parser.StreamCount(); n++) {
    CMediaType mt;
    auto stream = m_parser.Stream(n);
    REFERENCE_TIME duration = stream->GetDuration();
    if (AviFormatTagMap(&m_parser, n, &mt) != S_OK || duration == 0) continue;
    bool video = IsEqualGUID(mt.majortype, MEDIATYPE_Video);
    bool audio = IsEqualGUID(mt.majortype, MEDIATYPE_Audio);
    if ((video && videoPin) || (!video && m_audioPin)) continue;  // reachable through track selection
    // Bytes 32 to 35 are dwBitRate in the VIDEOINFOHEADER, hence the minimum of 36.
    if (video && mt.FormatLength() >= 36) {
      // The file's bit rate; the product in 32 bits as the format holds it.
      LONGLONG ms = duration / 10000;
      // Bytes per millisecond times 8000 gives bits per second: 30,000,000 bytes over 60,000 ms
      // are 500 per ms, so 4,000,000. A duration under 1 ms would divide by zero and gives 0
      // instead.
      uint32_t rate = ms > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(m_parser.FileLength() / ms) * 8000) : 0;
      memcpy(mt.Format() + 32, &rate, 4);
    }
    WCHAR name[32];
    // The number is the stream's place in the file, not a count per kind: a file with video first
    // and audio second gives "Video 0" and "Audio 1".
    swprintf(name, 32, L"%ls %d", video ? L"Video" : L"Audio", static_cast<int>(n));
    HRESULT pr = S_OK;
    auto* pin = new CAviOutputPin(this, &m_filterLock, &pr, name, mt, static_cast<int>(n), audio);
    AddOutputPin(pin);
    if (video) videoPin = pin;
    else m_audioPin = pin;
  }
  // The duration: the video stream's, unless it is far from the file's.
  const REFERENCE_TIME file = m_parser.GetFileDuration();
  auto near = [file](REFERENCE_TIME d) { return d > 0 && (d > file ? d - file : file - d) < kTenSeconds; };
  REFERENCE_TIME video = videoPin ? m_parser.Stream(static_cast<size_t>(videoPin->StreamIndex()))->GetDuration() : 0;
  REFERENCE_TIME audio =
      m_audioPin ? m_parser.Stream(static_cast<size_t>(m_audioPin->StreamIndex()))->GetDuration() : 0;
  // With a file duration of 100 s, a video stream of 95 s is taken. If the video has 80 s and the
  // audio 99 s, the audio's is taken. If neither is within ten seconds, the video's stands, which
  // is 0 without a video pin.
  m_duration = near(video) ? video : near(audio) ? audio : video;
  if (OutputPinCount()) return S_OK;
  CloseFile();
  return E_INVALIDARG;
}

HRESULT CAviDemuxFilter::Restart(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return SetPositions(start, stop, rate, &m_actualStart);
}

HRESULT CAviDemuxFilter::SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, double rate,
                                      REFERENCE_TIME* actualStart) {
  // Without an index there is no way to find a later position, so only a start at 0 is accepted.
  // This is checked before anything is flushed, so a refused seek leaves playback as it was.
  if (!m_parser.Indexed() && start != 0) return VFW_E_INVALID_FILE_FORMAT;
  // The flush begins while the threads still run, so that downstream lets go of a delivery in
  // progress. It ends only after they have stopped, so no sample from the old position can follow
  // it.
  for (size_t i = 0; i < OutputPinCount(); i++) OutputPin(i)->DeliverBeginFlush();
  StopPinThreads(true);
  for (size_t i = 0; i < OutputPinCount(); i++) OutputPin(i)->DeliverEndFlush();
  if (m_keyFrameSeeking && start > 0) {
    // Begins at the requested time, so the result is never later than that. For a seek to 10 s
    // with key frames at 8 s (video) and 9.9 s (audio), all streams start at 8 s, and that is what
    // actualStart reports.
    REFERENCE_TIME earliest = start;
    for (size_t i = 0; i < OutputPinCount(); i++)
      earliest = std::min(earliest, KeyFrameTimeAtOrBefore(static_cast<CAviOutputPin*>(OutputPin(i)), start));
    start = earliest;
  }
  {
    // The three values change together under the lock, before the new threads start.
    CAutoLock lock(&m_streamingLock);
    m_stop = stop;
    m_start = start;
    m_rate = rate;
  }
  if (actualStart) *actualStart = start;
  FILTER_STATE state;
  {
    CAutoLock lock(&m_filterLock);
    state = m_State;
  }
  // In the stopped state the range is only stored; the next Pause starts the threads with it.
  if (state != State_Stopped) StartPinThreads();
  return S_OK;
}

// Moves the stream's own index position to find the answer, so it must run while the pin's thread
// is stopped, as in SetPositions. A stream that is missing or cannot seek gives back t and so does
// not pull the common start earlier.
REFERENCE_TIME CAviDemuxFilter::KeyFrameTimeAtOrBefore(CAviOutputPin* pin, REFERENCE_TIME t) {
  auto stream = m_parser.Stream(static_cast<size_t>(pin->StreamIndex()));
  if (!stream || FAILED(stream->Seek(&m_parser, t))) return t;
  return stream->TimeAtPosition(stream->index.position);
}

// Also when the main header gives no duration (damaged): the pins come from
// the streams' own headers, and each thread ends its stream by itself.
void CAviDemuxFilter::StartPinThreads() {
  for (size_t i = 0; i < OutputPinCount(); i++) {
    auto* pin = static_cast<CAviOutputPin*>(OutputPin(i));
    if (!pin->IsConnected()) continue;
    auto stream = m_parser.Stream(static_cast<size_t>(pin->StreamIndex()));
    // A stream with no index is set back to the parser's position in the movi list at each start
    // of the threads.
    if (stream && !stream->index.present) stream->moviCursor = m_parser.MoviCursor();
    pin->StartThread();
  }
}

void CAviDemuxFilter::StopPinThreads(bool recommit) {
  // A thread waiting in GetDeliveryBuffer (every buffer held downstream)
  // is let go first: the decommitted allocator refuses it.
  for (size_t i = 0; i < OutputPinCount(); i++) {
    auto* pin = static_cast<CAviOutputPin*>(OutputPin(i));
    pin->SignalStop();
    pin->DecommitAllocator();
  }
  // Waiting is a second pass so that every thread has been told to stop, and its allocator
  // decommitted, before the first wait.
  for (size_t i = 0; i < OutputPinCount(); i++) static_cast<CAviOutputPin*>(OutputPin(i))->WaitThread();
  if (!recommit) return;
  FILTER_STATE state;
  {
    CAutoLock lock(&m_filterLock);
    state = m_State;
  }
  // In the stopped state the allocators stay decommitted; activating the pins in Pause commits
  // them.
  if (state == State_Stopped) return;
  for (size_t i = 0; i < OutputPinCount(); i++) static_cast<CAviOutputPin*>(OutputPin(i))->RecommitAllocator();
}

// ---- CAviOutputPin

CAviOutputPin::CAviOutputPin(CAviDemuxFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt,
                             int streamIndex, bool audio)
    // The skeleton's queue; the buffers are sized per stream (DecideBufferSize).
    : CSplitterOutputPin(filter, lock, phr, name, mt, streamIndex, kSplitterQueueSettings),
      m_aviType(mt),
      m_avi(filter),
      m_streamIndex(streamIndex),
      m_audio(audio) {
  // Manual reset: once set, every StopRequested check sees it until StartThread resets it. An
  // auto-reset event would be used up by the first check.
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CAviOutputPin::~CAviOutputPin() {
  // The thread has to end before its stop event is closed.
  SignalStop();
  WaitThread();
  CloseHandle(m_stopEvent);
}

// Only the exact type of the current stream is accepted; S_FALSE counts as a refusal.
HRESULT CAviOutputPin::CheckMediaType(const CMediaType* mt) { return *mt == m_aviType ? S_OK : S_FALSE; }

HRESULT CAviOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *mt = m_aviType;
  return S_OK;
}

// Index and type change together, because DecideBufferSize uses both: the index for the suggested
// size, the type for the kind of buffer.
void CAviOutputPin::SetStream(int streamIndex, const CMediaType& mt) {
  m_streamIndex = streamIndex;
  m_aviType = mt;
}

HRESULT CAviOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  auto stream = m_avi->Parser().Stream(static_cast<size_t>(m_streamIndex));
  LONG m = stream ? m_avi->SuggestedBuffer(*stream) : 0;
  // Tested before the general video case, since RGB32 is video too. Uncompressed frames have one
  // fixed size, so the file's suggestion is not used.
  if (IsEqualGUID(m_aviType.subtype, kSubtypeRGB32)) {
    request->cBuffers = 1;
    request->cbBuffer = static_cast<LONG>(m_aviType.GetSampleSize());
  } else if (IsEqualGUID(m_aviType.majortype, MEDIATYPE_Video)) {
    request->cBuffers = 6;
    request->cbBuffer = m > 0 ? m : 102400;
  } else if (IsEqualGUID(m_aviType.majortype, MEDIATYPE_Audio)) {
    request->cBuffers = 6;
    // The 8192 is a floor, not just a default: several audio chunks are packed into one sample, so
    // a small suggestion is raised.
    request->cbBuffer = m > 8192 ? m : 8192;
  } else {
    request->cBuffers = 30;
    request->cbBuffer = m > 0 ? m : 32768;
  }
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

DWORD CAviOutputPin::ThreadStart(LPVOID p) {
  auto* pin = static_cast<CAviOutputPin*>(p);
  CFilterCall call(pin->m_avi);  // (what it refuses with no error after it is said as it ends)
  if (pin->m_audio) pin->m_avi->AudioThreadProc(pin);
  else pin->m_avi->VideoThreadProc(pin);
  return 0;
}

void CAviOutputPin::StartThread() {
  // The handle stays set after the thread procedure returns, until WaitThread closes it.
  if (m_thread) return;  // one that ended by itself waits for the next stop or seek
  // SignalStop leaves the event set, and a new thread would otherwise see a stop request at once.
  ResetEvent(m_stopEvent);
  m_thread = CreateThread(nullptr, 0, ThreadStart, this, 0, &m_threadId);
}

void CAviOutputPin::WaitThread() {
  if (!m_thread) return;
  // A delivery thread that gets here itself would wait for its own end forever, so it only gives
  // up the handle.
  if (GetCurrentThreadId() != m_threadId) WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

void CAviOutputPin::RecommitAllocator() {
  if (m_pAllocator) m_pAllocator->Commit();
}

// ---- ITrackSelect: the file is one program; its audio streams are tracks.

int CAviDemuxFilter::AudioStream(int n) {
  int seen = 0;
  for (size_t i = 0; i < m_parser.StreamCount(); i++) {
    CMediaType mt;
    if (AviFormatTagMap(&m_parser, i, &mt) != S_OK || !IsEqualGUID(mt.majortype, MEDIATYPE_Audio)) continue;
    if (seen++ == n) return static_cast<int>(i);
  }
  return -1;
}

int CAviDemuxFilter::AudioStreamsBefore(size_t before) {
  int seen = 0;
  for (size_t i = 0; i < before && i < m_parser.StreamCount(); i++) {
    CMediaType mt;
    if (AviFormatTagMap(&m_parser, i, &mt) == S_OK && IsEqualGUID(mt.majortype, MEDIATYPE_Audio)) seen++;
  }
  return seen;
}

HRESULT CAviDemuxFilter::TrackSelect::SetActiveAudioStreamInProgram(int index) {
  if (!filter->m_audioPin || index < 0) return E_INVALIDARG;
  int n = filter->AudioStream(index);
  if (n < 0) return E_INVALIDARG;
  CMediaType mt;
  AviFormatTagMap(&filter->m_parser, static_cast<size_t>(n), &mt);
  filter->m_audioPin->SetStream(n, mt);
  return S_OK;
}

HRESULT CAviDemuxFilter::TrackSelect::GetActiveAudioStreamInProgram(int* index) {
  if (!index) return E_POINTER;
  if (!filter->m_audioPin) return E_INVALIDARG;
  *index = filter->AudioStreamsBefore(static_cast<size_t>(filter->m_audioPin->StreamIndex()));
  return S_OK;
}

HRESULT CAviDemuxFilter::TrackSelect::GetAudioStreamCountInProgram(int* count) {
  if (!count) return E_POINTER;
  *count = filter->AudioStreamsBefore(filter->m_parser.StreamCount());
  return S_OK;
}

HRESULT CAviDemuxFilter::TrackSelect::GetAudioStreamDescription(int index, WCHAR* text, int size) {
  if (!text) return E_POINTER;
  // size counts bytes, the terminator included.
  size_t chars = size > 0 ? static_cast<size_t>(size) / sizeof(WCHAR) : 0;
  if (chars) {
    WCHAR line[32];
    // A size of 16 bytes holds 8 characters: "Audio t" and the terminator. A size below one
    // character writes nothing and still succeeds.
    swprintf(line, 32, L"Audio track %d", index);
    wcsncpy(text, line, chars - 1);
    text[std::min(chars - 1, wcslen(line))] = 0;
  }
  return S_OK;
}

HRESULT CAviDemuxFilter::TrackSelect::GetProgramCount(int* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT CAviDemuxFilter::TrackSelect::SelectProgram(int index) { return index == 0 ? S_OK : E_INVALIDARG; }

HRESULT CAviDemuxFilter::TrackSelect::GetCurrentProgram(int* index) {
  if (!index) return E_POINTER;
  *index = 0;
  return S_OK;
}

HRESULT CAviDemuxFilter::TrackSelect::GetProgramInfo(int index, int* number, int* pmtPid) {
  if (index != 0) return E_INVALIDARG;
  if (number) *number = 0;
  if (pmtPid) *pmtPid = 0;
  return S_OK;
}

// The stream number handed back is the place in the file, not the track number the other audio
// methods use. Each output pointer may be null.
HRESULT CAviDemuxFilter::TrackSelect::GetProgramAudioInfo(int index, int* stream, int* tag, int* rate, int* channels) {
  if (index != 0 || !filter->m_audioPin) return E_INVALIDARG;
  int n = filter->m_audioPin->StreamIndex();
  if (stream) *stream = n;
  CMediaType mt;
  HRESULT hr = AviFormatTagMap(&filter->m_parser, static_cast<size_t>(n), &mt);
  if (FAILED(hr)) return hr;
  // 18 bytes are a whole WAVEFORMATEX, which the cast below reads.
  if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || mt.FormatLength() < 18) return E_INVALIDARG;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
  if (tag) *tag = wf->wFormatTag;
  if (rate) *rate = static_cast<int>(wf->nSamplesPerSec);
  if (channels) *channels = wf->nChannels;
  return S_OK;
}

// The first stream with a video type decides; if its format block cannot be read as a
// VIDEOINFOHEADER, no later stream is tried.
HRESULT CAviDemuxFilter::TrackSelect::GetProgramVideoInfo(int index, int* stream, int* width, int* height) {
  if (index != 0) return E_INVALIDARG;
  for (size_t i = 0; i < filter->m_parser.StreamCount(); i++) {
    CMediaType mt;
    if (AviFormatTagMap(&filter->m_parser, i, &mt) != S_OK || !IsEqualGUID(mt.majortype, MEDIATYPE_Video)) continue;
    if (stream) *stream = static_cast<int>(i);
    // The extended block begins with the same VIDEOINFOHEADER.
    bool info = IsEqualGUID(mt.formattype, FORMAT_VideoInfo) || IsEqualGUID(mt.formattype, FORMAT_VideoInfoExt);
    if (!info || mt.FormatLength() < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    if (width) *width = vih->bmiHeader.biWidth;
    // A negative biHeight marks a top-down picture: -480 is reported as 480.
    if (height) *height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
    return S_OK;
  }
  return E_INVALIDARG;
}
