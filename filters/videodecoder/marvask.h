// The video decoder filter: the media library's codec core inside a
// transform filter. Input samples go by reference into the core's stream
// queue; each decoded engine picture leaves as a media sample whose buffer
// is its VideoSample_t record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/ivdecoder.h"
#include "filters/mediatypes.h"
#include "dshow/mpe1.h"
#include "dshow/streams.h"
#include "vcodec/vcodec.h"

// ---- Library glue of the filter (glue.cpp)

// Sets up the node pool and registers the filter's codecs; the library then
// accepts just their types.
void vcodecRegisterCodecs(void);
class CVDecoderFilter;
// Starts the codec and watchdog threads (once per filter) and stops them.
// The codec core's and the pools' hooks get `filter` as their context.
void vcodecStartPipeline(CVDecoderFilter* filter);
void vcodecStopPipeline(void);

// ---- Output timestamps (timestamps.cpp)

// A picture's duration: its own, else from the stream's frame rate, else
// from the filter's estimate, over the playback rate. Called under
// vcTimingLock.
int64_t vcodecFrameDuration(const VideoSample_t* pic);
// The filter's frame-rate estimate from the input times (num / den per
// second) and the playback rate of the segment: set on the streaming
// thread, read on the codec thread as it stamps pictures, so both are
// written under vcTimingLock.
void vcodecSetFrameRateEstimate(uint32_t num, uint32_t den);
void vcodecSetRate(double rate);
// Gives the picture its output start and duration (100 ns units).
void vcodecTimestampPicture(VideoSample_t* pic);
// At a restart of streaming: the next picture is the first again.
void vcodecResetTimestamps(void);
// The core's output sink in the filter (context: the filter): timestamp,
// then deliver.
int vcodecFilterOutput(void* filter, VideoSample_t* pic);

// ---- Picture delivery (output.cpp)

void vdecWrapVideoSample(CVDecoderFilter* filter, VideoSample_t* pic);
void vdecUnwrapVideoSample(VideoSample_t* pic);
// Hands the picture downstream; a picture the downstream pin still holds
// after taking it is kept (vsampleKept), so a wait for pictures asks for it.
void vdecDeliverVideoSample(CVDecoderFilter* filter, VideoSample_t* pic);
// The pools' reclaim hook (context: the filter): asks the downstream pin,
// when it keeps samples (IMPE1Keeper), to give them back.
void vdecReclaimPictures(void* filter);

// The codec type of an input subtype; 0 when the filter does not take it.
int vdecCodecType(const GUID& subtype);

// The library's error sink (vcodecErrorSink, context: the filter): a failed
// allocation stops the filter, and it and the first unsupported stream of an
// input type are posted to the graph as EC_VDECODER_ERROR.
void vdecLibraryError(void* filter, errorKind kind);
// The library's refusal sink (vcodecRefusalSink): the codec thread's
// sentence said at once as the filter's EC_REFUSAL; the errors that follow
// (EC_VDECODER_ERROR, the end of a stream that decoded to nothing) are
// explained by it.
void vdecLibraryRefusal(void* filter, const wchar_t* sentence);

class CVDecoderAllocator;

// What the hooks reach of their filter's output connection, under `lock`:
// the downstream pin and the allocator. Shared with the allocator, which
// downstream may hold past the filter; each is cleared when its object goes.
struct CVDecoderOutput {
  std::mutex lock;
  IMemInputPin* downstream = nullptr;
  CVDecoderAllocator* allocator = nullptr;
};

// Holds the codec data of the input type and feeds input samples.
class CVDecoderFeeder {
 public:
  CVDecoderFeeder(const BYTE* codecData, size_t length);
  ~CVDecoderFeeder();
  CVDecoderFeeder(const CVDecoderFeeder&) = delete;
  CVDecoderFeeder& operator=(const CVDecoderFeeder&) = delete;
  HRESULT Deliver(IMediaSample* sample);
  static void ReleaseSample(void* sample);
  size_t CodecDataLength() const { return m_length; }
  const BYTE* CodecData() const { return m_data; }

 private:
  BYTE* m_data = nullptr;
  size_t m_length = 0;
};

// An allocator that owns no memory: the samples are the pictures' own.
class CVDecoderAllocator : public CBaseAllocator {
 public:
  CVDecoderAllocator(std::shared_ptr<CVDecoderOutput> output, IMemInputPin* downstream, HRESULT* phr);
  ~CVDecoderAllocator() override;
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 protected:
  void Free() override {}

 private:
  std::shared_ptr<CVDecoderOutput> m_output;
};

class CVDecoderInputPin : public CTransformInputPin {
 public:
  CVDecoderInputPin(CVDecoderFilter* filter, HRESULT* phr);
};

class CVDecoderOutputPin : public CTransformOutputPin {
 public:
  CVDecoderOutputPin(CVDecoderFilter* filter, HRESULT* phr);
  ~CVDecoderOutputPin() override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT BreakConnect() override;

 private:
  CVDecoderAllocator* m_ownAllocator = nullptr;
  std::shared_ptr<CVDecoderOutput> m_output;  // the filter's
};

class CVDecoderFilter : public CTransformFilter, public IVDecoder {
 public:
  CVDecoderFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CVDecoderFilter() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CTransformFilter
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_NOTIMPL; }
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StartStreaming() override;
  // An end of stream draining holds the receive lock that the stop waits
  // for: the drain is let go first.
  HRESULT Stop() override;
  HRESULT StopStreaming() override;
  HRESULT AlterQuality(Quality q) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override;
  HRESULT CompleteConnect(PIN_DIRECTION, IPin*) override { return S_OK; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IVDecoder
  HRESULT SetVideoOutput(BOOL enable) override;
  HRESULT GetVideoOutput(BOOL* enabled) override;

  // Width, height (signed, as the format has them) and AvgTimePerFrame.
  static HRESULT ReadVideoFormat(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, REFERENCE_TIME* avgTimePerFrame);
  // The refusal of a subtype no codec takes (its FOURCC named).
  static void NoteUnknownCodec(const GUID& subtype);
  void SetError() { m_errorStop = true; }
  void SetDeliveryResult(HRESULT hr) { m_deliveryResult = hr; }
  void CountDelivered() { m_delivered++; }
  void PostEvent(LONG code) { NotifyEvent(code, 0, 0); }
  CVDecoderOutputPin* OutputPin() { return static_cast<CVDecoderOutputPin*>(m_pOutput); }
  const std::shared_ptr<CVDecoderOutput>& Output() const { return m_output; }

 private:
  void DeliverTimingOnly(REFERENCE_TIME start, REFERENCE_TIME duration);
  void UpdateFrameRate(REFERENCE_TIME start);

  LONG m_width = 0;
  LONG m_height = 0;
  bool m_started = false;
  std::atomic<bool> m_errorStop{false};
  REFERENCE_TIME m_avgTimePerFrame = 0;
  CCritSec m_lock;
  CVDecoderFeeder* m_feeder = nullptr;
  HANDLE m_engineSemaphore = nullptr;
  bool m_holdsEngine = false;
  bool m_videoOff = false;
  bool m_resyncPending = false;
  // The frame-rate estimate's input times, at rate 1.
  static constexpr int kRateSamples = 10;
  int m_timedSamples = 0;
  REFERENCE_TIME m_sampleTimes[kRateSamples] = {};
  std::atomic<double> m_segmentRate{1.0};
  std::atomic<bool> m_estimateRestart{false};
  std::atomic<HRESULT> m_deliveryResult{S_OK};
  // Since streaming started: samples fed to the codec and pictures
  // delivered. Samples in and no picture out by the end of the stream is
  // an error the graph hears of (once).
  std::atomic<uint32_t> m_fed{0};
  std::atomic<uint32_t> m_delivered{0};
  bool m_nothingDecodedPosted = false;
  DWORD m_bitRate = 0;
  std::shared_ptr<CVDecoderOutput> m_output = std::make_shared<CVDecoderOutput>();
};
