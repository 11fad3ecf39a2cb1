// The delivery threads, one per connected output pin: each reads its own
// stream's chunks through the shared reader and hands them to the pin's
// output queue. Audio packs whole chunks into each sample; video sends one
// chunk per sample, and key frames backwards at a negative rate.
#include <algorithm>
#include <cstring>

#include "filters/avidemux/filter.h"

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr int kDeliveryPriority = 250;  // the platform's above-normal level

// (t - start) / rate as a sample time, kept within 64 bits.
REFERENCE_TIME scaled(REFERENCE_TIME t, REFERENCE_TIME start, double rate) {
  double v = (static_cast<double>(t) - static_cast<double>(start)) * (1.0 / rate);
  if (!(v > -9.2e18)) return INT64_MIN / 2;
  if (v > 9.2e18) return INT64_MAX / 2;
  return static_cast<REFERENCE_TIME>(v);
}

// The last stream time a forward chunk may start at: 1 s before the stop.
REFERENCE_TIME lastStart(REFERENCE_TIME stop) { return stop < INT64_MIN + kSecond ? INT64_MIN : stop - kSecond; }

// What each thread takes once at its start.
struct Segment {
  REFERENCE_TIME start, stop;
  double rate;
};

bool refusedForGood(CAviOutputPin* pin) { return pin->RefusedForGood(pin->StopRequested()); }

}  // namespace

// The common start of both threads: priority, positions, the new segment
// and the seek. False when the thread has nothing to do.
static bool beginDelivery(CAviDemuxFilter* f, CAviOutputPin* pin, std::shared_ptr<CAviStream>* stream, Segment* seg) {
  CeSetThreadPriority(GetCurrentThread(), kDeliveryPriority);
  *stream = f->Parser().Stream(static_cast<size_t>(pin->StreamIndex()));
  if (!*stream) return false;
  {
    CAutoLock lock(&f->m_streamingLock);
    *seg = {f->m_start, f->m_stop, f->m_rate};
  }
  if (seg->rate != 1.0) {
    if (seg->rate < 0) seg->stop = 0;
    if (IsEqualGUID(pin->AviMediaType().majortype, MEDIATYPE_Audio)) {
      pin->DeliverEndOfStream();  // audio plays only at rate 1.0
      return false;
    }
  }
  pin->DeliverNewSegment(seg->start, seg->stop, seg->rate);
  // A segment from the end on holds nothing to play.
  if (f->m_duration > 0 && seg->start >= f->m_duration && seg->rate > 0) {
    pin->DeliverEndOfStream();
    return false;
  }
  (*stream)->Seek(&f->Parser(), seg->start);
  // Audio starts a chunk before the one that holds the start: a decoder of
  // overlapped transforms (or of MP3's bit reservoir) needs it to put out
  // the holding chunk's sound whole; the renderer cuts what lies before.
  AviStreamIndex& index = (*stream)->index;
  if (seg->start > 0 && index.position > 0 && IsEqualGUID(pin->AviMediaType().majortype, MEDIATYPE_Audio))
    if (!index.Seek(&f->Parser(), index.position - 1)) (*stream)->Seek(&f->Parser(), seg->start);
  return true;
}

// Reads `size` bytes at `position` into `buffer`; what the file does not
// hold reads as zeros (no stale bytes of an earlier sample go out).
static HRESULT readChunk(CAviParser& parser, uint64_t position, uint32_t size, BYTE* buffer) {
  HRESULT hr = parser.ReadAt(position, size, buffer);
  if (hr != S_OK) memset(buffer, 0, size);
  return hr;
}

void CAviDemuxFilter::AudioThreadProc(CAviOutputPin* pin) {
  std::shared_ptr<CAviStream> stream;
  Segment seg;
  if (!beginDelivery(this, pin, &stream, &seg)) return;
  AviStreamIndex& index = stream->index;

  IMediaSample* sample = nullptr;
  BYTE* buffer = nullptr;
  LONG written = 0, space = 0;
  bool timed = false;  // the current sample carries times
  REFERENCE_TIME sampleStart = 0;
  bool ended = false;

  // Delivers the current sample; false when downstream refused it.
  auto deliver = [&] {
    sample->SetActualDataLength(written);
    HRESULT hr = pin->Deliver(sample);
    sample->Release();
    sample = nullptr;
    return hr == S_OK;
  };
  auto fresh = [&] {
    if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
      sample = nullptr;
      return false;
    }
    sample->GetPointer(&buffer);
    space = sample->GetSize();
    written = 0;
    timed = false;
    return true;
  };

  for (;;) {
    if (pin->StopRequested()) break;
    uint64_t position = 0;
    uint32_t size = 0;
    bool key = false;
    const REFERENCE_TIME s = stream->TimeAtPosition(index.position);
    REFERENCE_TIME e = s;
    if (!stream->ReadNextChunk(&Parser(), &position, &size, &key) || s > lastStart(seg.stop)) {
      ended = true;
      size = 0;
    } else {
      index.Advance(size);
      e = stream->TimeAtPosition(index.position);
    }
    if (ended || !sample || space - written < static_cast<LONG>(size)) {
      // (A stream without chunks sends one empty sample, then the end.)
      if (sample) {
        if (!deliver()) {
          ended = refusedForGood(pin);
          break;
        }
        if (ended) break;
      }
      if (!fresh()) {
        ended = false;  // no buffer (stop or flush): no end of stream
        break;
      }
      sampleStart = scaled(s, seg.start, seg.rate);
      REFERENCE_TIME t1 = scaled(e, seg.start, seg.rate);
      sample->SetTime(&sampleStart, &t1);
      timed = true;
    }
    // A chunk larger than a whole buffer goes on over the next samples.
    uint32_t left = size;
    LONG chunkStart = written;  // where the chunk begins in the current sample
    bool refused = false, failed = false;
    while (left > 0) {
      if (written == space) {
        if (!deliver() || !fresh()) {
          refused = true;
          break;
        }
        chunkStart = 0;
      }
      uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(space - written));
      if (readChunk(Parser(), position + (size - left), n, buffer + written) != S_OK) {
        failed = true;
        break;
      }
      written += static_cast<LONG>(n);
      left -= n;
    }
    if (refused) {
      ended = refusedForGood(pin);
      break;
    }
    if (failed) {
      // A chunk the file does not hold (cut or damaged) ends the stream:
      // what came before it goes out, the broken chunk does not.
      written = chunkStart;
      if (written > 0) deliver();
      ended = true;
      break;
    }
    if (size && sample) {
      if (timed) {
        REFERENCE_TIME t1 = scaled(e, seg.start, seg.rate);
        sample->SetTime(&sampleStart, &t1);
      }
      if (key) sample->SetSyncPoint(TRUE);
    }
  }
  if (ended) pin->DeliverEndOfStream();
  if (sample) sample->Release();
}

void CAviDemuxFilter::VideoThreadProc(CAviOutputPin* pin) {
  std::shared_ptr<CAviStream> stream;
  Segment seg;
  if (!beginDelivery(this, pin, &stream, &seg)) return;
  AviStreamIndex& index = stream->index;
  const bool reverse = seg.rate < 0;

  bool ended = false;
  for (;;) {
    if (pin->StopRequested()) break;
    uint64_t position = 0;
    uint32_t size = 0;
    bool key = false;
    REFERENCE_TIME s, e;
    if (!reverse) {
      s = stream->TimeAtPosition(index.position);
      if (!stream->ReadNextChunk(&Parser(), &position, &size, &key) || s > lastStart(seg.stop)) {
        ended = true;
        break;
      }
      index.Advance(size);
      e = stream->TimeAtPosition(index.position);
    } else {
      if (!index.KeyEntryAtOrBefore(&Parser(), &position, &size)) {
        ended = true;
        break;
      }
      s = stream->TimeAtPosition(index.position);
      e = s - stream->ChunkDuration(size);
      index.StepBack(&Parser());
      if (s < seg.stop) {
        ended = true;
        break;
      }
      key = true;
    }
    if (size == 0) continue;  // a dropped frame: no sample

    // One chunk per sample; one larger than the buffer goes whole over
    // several, the first carrying times and marks.
    bool first = true, stopped = false;
    for (uint32_t done = 0; done < size && !stopped;) {
      IMediaSample* sample = nullptr;
      if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
        stopped = true;
        break;
      }
      if (first) {
        REFERENCE_TIME t0 = scaled(s, seg.start, seg.rate), t1 = scaled(e, seg.start, seg.rate);
        sample->SetTime(&t0, &t1);
        if (key) sample->SetSyncPoint(TRUE);
        if (reverse) sample->SetDiscontinuity(TRUE);
      }
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      uint32_t n = std::min<uint32_t>(size - done, static_cast<uint32_t>(sample->GetSize()));
      if (readChunk(Parser(), position + done, n, buffer) != S_OK) {
        sample->Release();
        ended = true;  // a failed read ends the stream
        stopped = true;
        break;
      }
      sample->SetActualDataLength(static_cast<LONG>(n));
      HRESULT hr = pin->Deliver(sample);
      sample->Release();
      if (hr != S_OK) {
        stopped = true;
        ended = refusedForGood(pin);
      }
      done += n;
      first = false;
    }
    if (stopped) break;
  }
  if (ended) pin->DeliverEndOfStream();
}
