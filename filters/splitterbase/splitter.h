// The splitter skeleton that the Matroska, MPEG-2 and AVI demultiplexers
// share: a filter with its own streaming thread that reads the source
// through IAsyncReader and delivers each frame as one sample through a
// COutputQueue on the output pin of its stream.
//
// A concrete filter supplies OpenFile (create the output pins, set the
// duration), CloseFile, ThreadProc (the read-and-deliver loop), its input
// policy (CheckInputType, InputSubtype) and GetSetupData.
#pragma once

#include <atomic>

#include <vector>

#include "dshow/streams.h"
#include "filters/demuxbase/seeking.h"

class CSplitterFilter;
class CSplitterOutputPin;

// IMediaSeeking of every output pin; only the seeking pin moves positions.
class CSplitterSeeking : public CSeekingObject {
 public:
  CSplitterSeeking(CSplitterOutputPin* pin, CSplitterFilter* filter);
};

// IAMExtendedSeeking of the filter. The module carries no type library, so
// the IDispatch members fail; its own members work.
class CSplitterExtendedSeeking : public CSeekingObject {
 public:
  explicit CSplitterExtendedSeeking(CSplitterFilter* filter, const SeekingPolicy& policy);
};

// How a filter's output pins queue and buffer their samples: one constant
// record a filter, handed to each pin.
struct SplitterQueueSettings {
  // The COutputQueue between the streaming thread and the peer (its
  // constructor's arguments).
  BOOL autoQueue;  // a thread only where the peer's Receive can block
  BOOL queued;
  LONG batchSize;
  BOOL batchExact;  // a batch waits until it is full
  LONG listSize;
  DWORD priority;
  // DecideBufferSize: buffers of a video pin and of any other.
  LONG videoBuffers, videoBufferBytes;
  LONG otherBuffers, otherBufferBytes;
  bool packed;  // alignment 1 and no prefix, whatever the peer asks
};

// The skeleton's: not automatic, queued, batches of 1, list of 10, normal
// priority; 15 video buffers of 256 KB, 20 others of 32 KB.
inline constexpr SplitterQueueSettings kSplitterQueueSettings = {
    .autoQueue = FALSE,
    .queued = TRUE,
    .batchSize = 1,
    .batchExact = FALSE,
    .listSize = 10,
    .priority = THREAD_PRIORITY_NORMAL,
    .videoBuffers = 15,
    .videoBufferBytes = 262144,
    .otherBuffers = 20,
    .otherBufferBytes = 32768,
    .packed = false,
};

class CSplitterInputPin : public CBasePin {
 public:
  CSplitterInputPin(CSplitterFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CSplitterFilter* m_splitter;
};

class CSplitterOutputPin : public CBaseOutputPin {
 public:
  CSplitterOutputPin(CSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt,
                     int trackIndex, const SplitterQueueSettings& queue);
  ~CSplitterOutputPin() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Deliver(IMediaSample* sample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  int TrackIndex() const { return m_trackIndex; }
  const CMediaType& MediaType() const { return m_mediaType; }
  // Lets a thread blocked in GetDeliveryBuffer go (Stop).
  void DecommitAllocator();
  CSplitterFilter* Splitter() const { return m_splitter; }
  // Between DeliverBeginFlush and DeliverEndFlush: a refused delivery then
  // is the flush's, not the end of the stream.
  bool Flushing() const { return m_flushing.load(); }
  // After Deliver answered other than S_OK: true when downstream wants no
  // more of this stream (S_FALSE or an error outside a flush, with no stop
  // under way, as `stopping` says); the delivering thread then ends the
  // stream with its end of stream, so the renderers still complete. A
  // refusal of a flush or a stop is not the end: a seek or the stop follows.
  bool RefusedForGood(bool stopping) const { return !stopping && !Flushing(); }

 protected:
  // Between Active and Inactive, while connected.
  COutputQueue* Queue() const { return m_queue; }

 private:
  CSplitterSeeking m_seeking;
  const SplitterQueueSettings m_settings;  // a copy: a filter may fit one pin's to its track
  CMediaType m_mediaType;
  bool m_discontinuity = false;
  CSplitterFilter* m_splitter;
  COutputQueue* m_queue = nullptr;
  std::atomic<bool> m_flushing{false};
  int m_trackIndex;
};

class CSplitterFilter : public CBaseFilter, public IDemuxSeekTarget {
 public:
  // `seeking`: how the filter's seeking objects answer (the skeleton's, or
  // a filter's own record).
  CSplitterFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr = nullptr,
                  const SeekingPolicy& seeking = kSplitterSeekingPolicy);
  ~CSplitterFilter() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  virtual const AMOVIESETUP_FILTER* GetSetupData() = 0;

  // Plug-in points.
  virtual HRESULT OpenFile(IPin* upstream) = 0;
  virtual void CloseFile() = 0;
  virtual void ThreadProc() = 0;
  virtual HRESULT CheckInputType(const CMediaType*) { return S_OK; }
  virtual const GUID* InputSubtype() { return &GUID_NULL; }

  // The seek sequence: flush, end the thread, store the positions, start
  // a new thread when paused or running.
  virtual HRESULT Restart(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  const SeekingPolicy& Seeking() const { return m_seekingPolicy; }

  // IDemuxSeekTarget: the seeking objects read and move the positions
  // below; a new current position runs Restart.
  HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override;
  BOOL IsSeekable() override { return TRUE; }
  int IsFormatSupported(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID*) override { return S_OK; }
  void ResetRate() override {}
  BOOL DurationMayChange() override { return TRUE; }
  void GetPositions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) override {
    Positions(start, stop, rate);
  }
  HRESULT SetStop(REFERENCE_TIME stop) override;
  // Makes `pin` the seeking pin if none is; whether it is now.
  bool ClaimSeeking(IPin* pin) override;
  void ReleaseSeeking(IPin* pin) override;
  virtual HRESULT RemoveOutputPins();

  size_t OutputPinCount() const { return m_outputs.size(); }
  CSplitterOutputPin* OutputPin(size_t n) const { return n < m_outputs.size() ? m_outputs[n] : nullptr; }
  CSplitterOutputPin* PinForTrack(int track) const;
  CSplitterInputPin* InputPin() { return m_input; }

  // Two locks, never nested: m_filterLock is CBaseFilter's and the pins'
  // (state, connection, thread start); m_streamingLock guards only the
  // fields below it (start, stop, rate, the pin that seeks), held for a
  // read or a write and never across a call, so the streaming thread can
  // read them while a Stop holding the filter lock waits for it.
  CCritSec m_filterLock;
  CCritSec m_streamingLock;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0x07FFFFFFFFFFFFFFLL;
  double m_rate = 1.0;
  IPin* m_seekingPin = nullptr;
  REFERENCE_TIME m_duration = 0;

 protected:
  // Adds an output pin created by OpenFile; the filter owns it.
  void AddOutputPin(CSplitterOutputPin* pin);
  // The stop event, polled by ThreadProc between frames.
  bool StopRequested() { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }
  // Reads start, stop and rate under the streaming lock.
  void Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate);
  // Signals the stop event and waits for the streaming thread (a concrete
  // filter's destructor calls it while its ThreadProc can still run).
  void EndThread();

 private:
  static DWORD ThreadStart(LPVOID self);
  void StartThread();

  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  HANDLE m_stopEvent;
  const SeekingPolicy& m_seekingPolicy;
  CSplitterExtendedSeeking m_extendedSeeking;
  CSplitterInputPin* m_input;
  std::vector<CSplitterOutputPin*> m_outputs;
};
