// Output picture timestamps: every picture leaving the filter gets a start
// time and a duration. Input times come through the ring the codec core
// fills as it takes pictures; pictures without one are interpolated from
// the previous output time by the frame duration.
#include "common/muldiv.h"
#include "filters/videodecoder/marvask.h"

int64_t vcodecFrameDuration(const VideoSample_t* pic) {
  int64_t num = pic->layout.frameRateNum, den = pic->layout.frameRateDen;
  // The filter's estimate from the input times: for a stream that states no
  // rate, and over a rate the codec only inferred from its pictures' own
  // times (a container's times stand over it: DivX's packed B-frames put
  // two pictures' steps between the pictures of one sample).
  const int64_t estNum = (int32_t)vcodecConfig.word6, estDen = (int32_t)vcodecConfig.word7;
  const bool estimated = estNum > 0 && estDen > 0;
  if (num == 0 || den == 0 || (estimated && (pic->flags & VS_RATE_INFERRED))) {
    num = estNum, den = estDen;
    if (!estimated) num = 25, den = 1;
  }
  if (!vcTiming.rateLogged) {
    log_message(3, LOG_VCODEC, 1, "Video frame rate: %d/%d (%0.3f fps) (%0.2f ms)\n", (int)num, (int)den,
                (double)num / (double)den, 1000.0 * (double)den / (double)num);
    vcTiming.rateLogged = 1;
  }
  int64_t duration = den * 10000000 / num;
  if (vcodecConfig.rate != 0.0) duration = kit_scale_time(duration, 1.0 / vcodecConfig.rate);
  // A sample that says how long it lasts wins over the frame rate.
  if (pic->duration > 100000) return pic->duration;
  return duration;
}

void vcodecSetFrameRateEstimate(uint32_t num, uint32_t den) {
  std::lock_guard<std::mutex> lock(vcTimingLock);
  vcodecConfig.word6 = num;
  vcodecConfig.word7 = den;
}

void vcodecSetRate(double rate) {
  std::lock_guard<std::mutex> lock(vcTimingLock);
  vcodecConfig.rate = rate;
}

void vcodecTimestampPicture(VideoSample_t* pic) {
  if (pic->flags & VS_END_OF_STREAM) return;
  std::lock_guard<std::mutex> lock(vcTimingLock);
  vcOutputTiming_t& t = vcTiming;
  const int64_t d = vcodecFrameDuration(pic);
  pic->duration = d;
  const int64_t ts = pic->timestamp;
  const int64_t half = d / 2;
  if (t.firstPicture && ts == 0) t.lastOutputTime = 0;
  const int64_t last = t.lastOutputTime;
  if (!t.interpolating && !t.firstPicture && ts < last + half) {
    log_message(2, LOG_VCODEC, 1, "Interpolating timestamps from now on\n");
    t.interpolating = 1;
  }
  const bool interpolate = ts == 0 || (t.interpolating && !(pic->flags & VS_I_PICTURE));
  const bool ownTime = t.firstPicture || !interpolate;
  // While the recorded input times increase, the k-th picture out takes the
  // k-th time recorded: input times in decode order become start times in
  // display order. (Waiting for a non-zero previous output before using the
  // ring gave a stream starting at 0 the times 0, 2, 0, 1, 1, ... frames.)
  int64_t out;
  if (t.monotonic && t.ringReadIndex != t.ringIndex) {
    out = t.ring[t.ringReadIndex];
    t.ringReadIndex = (t.ringReadIndex + 1) % VC_TIMESTAMP_RING;
  } else if (ownTime) {
    out = ts;
    t.interpolating = 0;
  } else {
    out = last + d;
  }
  pic->timestamp = out;
  if (pic->flags & VS_REPEAT_FIRST_FIELD) pic->duration = 3 * d / 2;
  t.lastOutputTime = out + ((pic->flags & VS_REPEAT_FIRST_FIELD) ? half : 0);
  t.firstPicture = 0;
}

void vcodecResetTimestamps(void) {
  std::lock_guard<std::mutex> lock(vcTimingLock);
  vcTiming.lastOutputTime = 0;
  vcTiming.lastTimestamp = 0;
  vcTiming.firstPicture = 1;
}

int vcodecFilterOutput(void* filter, VideoSample_t* pic) {
  vcodecTimestampPicture(pic);
  vdecDeliverVideoSample(static_cast<CVDecoderFilter*>(filter), pic);
  return 0;
}
