// One followed elementary stream: until its output pin is attached it
// collects payload and recognises the coding (the media type the pin will
// offer); once attached its PES packets go to the pin.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/mpeg2demux/cache.h"
#include "filters/mpeg2demux/pes.h"
#include "dshow/streams.h"

namespace mpeg2demux {

// Implemented by the filter's output pins; the parsers only call it.
class IMpeg2StreamSink {
 public:
  virtual void SetMediaType(const CMediaType* mt, int key) = 0;
  virtual HRESULT DeliverPes(const PesPacket& packet) = 0;
  virtual bool IsActive() = 0;

 protected:
  ~IMpeg2StreamSink() = default;
};

// The recognisers. Each builds `mt` from the first usable header in the
// data, or says how many leading bytes were searched and can be dropped.
struct Recognition {
  bool found = false;
  size_t searched = 0;
};
Recognition RecogniseMpegVideo(const uint8_t* d, size_t n, CMediaType* mt);
Recognition RecogniseMpegAudio(const uint8_t* d, size_t n, CMediaType* mt);
Recognition RecogniseAc3(const uint8_t* d, size_t n, CMediaType* mt);
Recognition RecogniseAdts(const uint8_t* d, size_t n, CMediaType* mt);
Recognition RecogniseLpcm(const uint8_t* d, size_t n, CMediaType* mt);
Recognition RecogniseMpeg4Video(const uint8_t* d, size_t n, CMediaType* mt);

// H.264 recognition runs over several packets: parameter sets met so far.
struct H264Probe {
  bool sps = false;
  bool pps = false;
  int width = 0;
  int height = 0;
};
Recognition RecogniseH264(const uint8_t* d, size_t n, H264Probe* state, CMediaType* mt);
// The (cropped) picture size of a sequence parameter set NAL unit (header
// byte first, emulation prevention still in); false when not readable.
bool ReadH264Sps(const uint8_t* nal, size_t n, int* width, int* height);

class CElementaryStream {
 public:
  CElementaryStream() = default;
  ~CElementaryStream();
  // Copies what identifies the stream; the collected payload and the
  // payload cache stay behind.
  CElementaryStream(const CElementaryStream& o);
  CElementaryStream& operator=(const CElementaryStream& o);
  // Moving (a program table growing) keeps everything.
  CElementaryStream(CElementaryStream&& o) noexcept;
  CElementaryStream& operator=(CElementaryStream&& o) noexcept;

  void Attach(IMpeg2StreamSink* sink);
  HRESULT OnPes(const PesPacket& packet);
  bool Known() const { return mediaType.IsValid(); }
  bool SinkActive() const { return sink && sink->IsActive(); }
  // The transport stream's payload cache, made on first use; NULL when no
  // memory.
  CReadAheadCache* PayloadCache();
  CReadAheadCache* PayloadCacheIfAny() const { return payloadCache; }

  IMpeg2StreamSink* sink = nullptr;
  CMediaType mediaType;
  int streamType = 0;
  int streamKey = 0;
  uint8_t firstSubStreamId = 0;
  uint64_t firstPts = ~0ull;  // of the packets that recognised the stream (none)
  // Set while a transport-stream PES packet is skipped (too large).
  bool skipping = false;
  // The PTS of the transport-stream PES packet being collected, put on the
  // joined time base when its first packet came (~0: none): the clock
  // references that follow it may belong to the next recording.
  uint64_t joinedPts = ~0ull;

 private:
  void Recognise(int streamId);

  std::vector<uint8_t> collected;  // size() is the capacity
  size_t collectedLength = 0;
  H264Probe h264;
  CReadAheadCache* payloadCache = nullptr;
};

}  // namespace mpeg2demux
