// Streaming: input samples go by reference to the codec core, flush and end
// of stream map to its flush and drain, quality messages switch B-picture
// dropping, video off sends timing-only pictures, and do_assert turns the
// library's errors into graph events.
#include "filters/videodecoder/marvask.h"

#include <algorithm>
#include <cmath>

#include "common/muldiv.h"

namespace {

// EC_VDECODER_ERROR for an unsupported stream goes out once per process.
std::atomic<bool> vdecUnsupportedPosted{false};

constexpr REFERENCE_TIME kFarTime = REFERENCE_TIME{1} << 62;

}  // namespace

// ---- Feeder

CVDecoderFeeder::CVDecoderFeeder(const BYTE* codecData, size_t length) {
  if (length > 0 && codecData) {
    m_data = new BYTE[length];
    memcpy(m_data, codecData, length);
    m_length = length;
    vcodecConfig.codecData = m_data;
    vcodecConfig.codecDataLength = static_cast<uint32_t>(length);
  }
}

CVDecoderFeeder::~CVDecoderFeeder() {
  if (vcodecConfig.codecData == m_data) {
    vcodecConfig.codecData = nullptr;
    vcodecConfig.codecDataLength = 0;
  }
  delete[] m_data;
}

void CVDecoderFeeder::ReleaseSample(void* sample) {
  if (sample) static_cast<IMediaSample*>(sample)->Release();
}

HRESULT CVDecoderFeeder::Deliver(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG length = sample->GetActualDataLength();
  if (!data || length < 0) length = 0;
  REFERENCE_TIME start = 0, stop = 0, duration = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) duration = stop - start;
  else start = 0;
  sample->AddRef();  // held until the codec frees the node
  vcodecStreamPushBuffer(ReleaseSample, sample, data, static_cast<uint32_t>(length), start, duration);
  return S_OK;
}

// ---- Streaming calls

// The frame rate of a stream whose pictures carry none, from the first
// timed samples. Their times are divided by the segment's rate and come in
// decode order (a picture referred to forward before the B-pictures shown
// ahead of it): each is multiplied back by the rate, and the frame interval
// is the mean of the steps between neighbouring times once sorted, counting
// only steps near their median (a picture not yet come leaves a double
// step). Durations are divided by the rate once, where they are computed.
void CVDecoderFilter::UpdateFrameRate(REFERENCE_TIME start) {
  if (m_estimateRestart.exchange(false) && m_timedSamples < kRateSamples) m_timedSamples = 0;
  if (m_timedSamples >= kRateSamples) return;
  // Times beyond 2^62 are no picture's: the steps below stay in range.
  const REFERENCE_TIME time = kit_scale_time(start, std::fabs(m_segmentRate));
  if (time > kFarTime || time < -kFarTime) return;
  m_sampleTimes[m_timedSamples++] = time;
  std::vector<REFERENCE_TIME> sorted(m_sampleTimes, m_sampleTimes + m_timedSamples);
  std::sort(sorted.begin(), sorted.end());
  std::vector<REFERENCE_TIME> steps;
  for (size_t i = 1; i < sorted.size(); i++)
    if (sorted[i] > sorted[i - 1]) steps.push_back(sorted[i] - sorted[i - 1]);
  if (steps.empty()) return;
  std::vector<REFERENCE_TIME> median = steps;
  const auto middle = median.begin() + static_cast<long>((median.size() - 1) / 2);
  std::nth_element(median.begin(), middle, median.end());
  const REFERENCE_TIME typical = *middle;
  int64_t span = 0, frames = 0;
  for (REFERENCE_TIME step : steps)
    if (step >= typical - typical / 2 && step - typical <= typical / 2) {
      span += step;
      frames++;
    }
  // Steps under 100 us say nothing of a frame rate.
  if (span / 1000 == 0) return;
  vcodecSetFrameRateEstimate(static_cast<uint32_t>(frames * 10000000000LL / span), 1000);
}

HRESULT CVDecoderFilter::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_lock);
  if (m_errorStop) {
    EndOfStream();
    NotifyEvent(EC_STREAM_ERROR_STOPPED, 0, 0);
    return E_FAIL;
  }
  if (m_videoOff) {
    REFERENCE_TIME start = 0, stop = 0, duration = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) duration = stop - start;
    else start = 0;
    DeliverTimingOnly(start, duration);
    return S_OK;
  }
  if (m_resyncPending) {
    BeginFlush();
    EndFlush();
    m_resyncPending = false;
  }
  if (m_feeder) {
    REFERENCE_TIME start = 0, stop = 0;
    if (sample->GetTime(&start, &stop) == S_OK) UpdateFrameRate(start);
    m_feeder->Deliver(sample);
    m_fed++;
  }
  return m_deliveryResult;
}

void CVDecoderFilter::DeliverTimingOnly(REFERENCE_TIME start, REFERENCE_TIME duration) {
  // Before the codec made its picture pool no picture can come: waiting
  // would never end, so nothing goes out until a pool exists.
  // (The count is read under the pool's lock: the codec thread fills it.)
  EnterCriticalSection(&vsPools[0].pool.lock);
  const bool noPool = vsPools[0].total == 0;
  LeaveCriticalSection(&vsPools[0].pool.lock);
  if (noPool) return;
  VideoSample_t* pic = vcodecGetTimedVideoSample(0, start, duration);
  if (!pic) return;
  vsampleMarkFlags(pic, VS_TIMING_ONLY);
  vcodecOutputPicture(pic);
  vsampleRelease(pic);
}

HRESULT CVDecoderFilter::StartStreaming() {
  vcodecAbortDrain(false);
  if (!m_started) {
    vcodecStartPipeline(this);
    m_timedSamples = 0;
    m_started = true;
    // Counted over the filter's life in the graph: a run started by a seek
    // near the end may rightly decode nothing after pictures came before.
    m_fed = 0;
    m_delivered = 0;
    m_nothingDecodedPosted = false;
  } else {
    vcodecResetTimestamps();
  }
  return S_OK;
}

HRESULT CVDecoderFilter::Stop() {
  vcodecAbortDrain(true);
  return CTransformFilter::Stop();
}

HRESULT CVDecoderFilter::StopStreaming() {
  CAutoLock lock(&m_lock);
  if (m_started) {
    vcodecAsyncFlushStart();
    vcodecAsyncFlushWait();
  }
  // Cleared only once the flush is through: the renderer stopped first, and
  // a picture the codec thread was delivering meanwhile comes back refused.
  // Kept, that answer would refuse the first sample of the next run, and the
  // upstream queue would send nothing after it.
  m_deliveryResult = S_OK;
  return S_OK;
}

HRESULT CVDecoderFilter::EndOfStream() {
  bool nothingDecoded = false;
  {
    CAutoLock lock(&m_lock);
    const bool drained = !m_started || vcodecDrainStreamWait();
    // Samples went in and not one picture came out: the stream played
    // nothing, which the application must hear of rather than a plain end
    // (unless a flush or stop cut the drain short).
    if (drained && m_fed > 0 && m_delivered == 0 && !m_nothingDecodedPosted) {
      m_nothingDecodedPosted = true;
      nothingDecoded = true;
    }
  }
  // The other streams play on; the graph ends a run in which no stream
  // played with EC_ERRORABORT.
  if (nothingDecoded)
    NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, VFW_E_UNSUPPORTED_VIDEO,
                reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CVDecoderFilter::BeginFlush() {
  // No filter lock: a Receive holding it may wait for a node that only the
  // flush frees.
  vcodecAbortDrain(true);  // an end of stream draining returns
  HRESULT hr = CTransformFilter::BeginFlush();
  if (m_started) vcodecAsyncFlushStart();
  return hr;
}

HRESULT CVDecoderFilter::EndFlush() {
  // The codec thread may deliver a picture to the flushing renderer until
  // the flush is through, and keep its S_FALSE: cleared only after, or the
  // next stream's samples would all be refused.
  if (m_started) vcodecAsyncFlushWait();
  m_deliveryResult = S_OK;
  vcodecAbortDrain(false);
  // Samples whose pictures the flush threw away say nothing of whether the
  // stream decodes.
  if (m_delivered == 0) m_fed = 0;
  return CTransformFilter::EndFlush();
}

HRESULT CVDecoderFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  vcodecSetRate(rate);
  // Times of a new segment count from its own start: an estimate still
  // being made begins again with them (at the next sample, on the thread
  // that delivers samples).
  m_segmentRate = rate;
  m_estimateRestart = true;
  return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CVDecoderFilter::AlterQuality(Quality q) {
  const REFERENCE_TIME late = q.Late, avg = m_avgTimePerFrame;
  if (vcodecConfig.dropB) {
    if (late < avg / 4) {
      osal_debug_print("drop off: late %d ms\n", static_cast<int>(late / 10000));
      vcodecConfig.dropB = 0;
    }
  } else if (late > 3 * avg) {
    osal_debug_print("drop on: late %d ms\n", static_cast<int>(late / 10000));
    vcodecConfig.dropB = 1;
  }
  return S_OK;
}

// ---- The library's error hook

// Every host defines do_assert; the filter's hands the kind to the sink that
// the filter holding the input type installed (SetMediaType).
void do_assert(errorKind kind) {
  log_message(2, LOG_VCODEC, 1, "%s(%d)\r\n", "do_assert", static_cast<int>(kind));
  if (vcodecErrorSink) vcodecErrorSink(vcodecErrorContext, kind);
}

void vdecLibraryError(void* context, errorKind kind) {
  auto* filter = static_cast<CVDecoderFilter*>(context);
  if (kind == AllocFailed) {
    filter->SetError();
    filter->PostEvent(EC_VDECODER_ERROR);
  } else if (kind == UnsupportedMedia && !vdecUnsupportedPosted.exchange(true)) {
    filter->PostEvent(EC_VDECODER_ERROR);
  }
}

void vdecLibraryRefusal(void* context, const wchar_t* sentence) {
  auto* filter = static_cast<CVDecoderFilter*>(context);
  filter->NotifyEvent(EC_REFUSAL, reinterpret_cast<LONG_PTR>(sentence),
                      reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(filter)));
}
