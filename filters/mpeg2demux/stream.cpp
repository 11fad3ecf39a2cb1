/*
 * Gathers the payload of one elementary stream until a header in it yields a valid media type,
 * then hands its PES packets to the output pin. OnPes is the way in: an active sink gets the
 * packet at once, otherwise the payload is appended to a buffer and Recognise tries it, dropping
 * the bytes already searched. Once the type is known, packets are ignored until the sink is
 * active. Attach gives the sink that type and frees the buffer.
 */
#include "filters/mpeg2demux/stream.h"

#include <cstring>
#include <utility>

namespace mpeg2demux {

CElementaryStream::~CElementaryStream() {
  if (payloadCache) payloadCache->Release();
}

CElementaryStream::CElementaryStream(const CElementaryStream& o) { *this = o; }

// The payload cache is reference counted and belongs to one object, so the target releases its own
// and starts without one; taking over the pointer would mix the bytes of two streams and release
// the cache twice.
CElementaryStream& CElementaryStream::operator=(const CElementaryStream& o) {
  if (this == &o) return *this;
  sink = o.sink;
  mediaType = o.mediaType;
  streamType = o.streamType;
  streamKey = o.streamKey;
  firstSubStreamId = o.firstSubStreamId;
  firstPts = o.firstPts;
  skipping = false;
  collected.clear();
  collected.shrink_to_fit();
  collectedLength = 0;
  h264 = H264Probe{};
  if (payloadCache) payloadCache->Release();
  payloadCache = nullptr;
  return *this;
}

CElementaryStream::CElementaryStream(CElementaryStream&& o) noexcept { *this = std::move(o); }

CElementaryStream& CElementaryStream::operator=(CElementaryStream&& o) noexcept {
  if (this == &o) return *this;
  sink = o.sink;
  mediaType = o.mediaType;
  streamType = o.streamType;
  streamKey = o.streamKey;
  firstSubStreamId = o.firstSubStreamId;
  firstPts = o.firstPts;
  skipping = o.skipping;
  collected = std::move(o.collected);
  collectedLength = o.collectedLength;
  o.collectedLength = 0;
  h264 = o.h264;
  if (payloadCache) payloadCache->Release();
  payloadCache = o.payloadCache;
  o.payloadCache = nullptr;
  return *this;
}

void CElementaryStream::Attach(IMpeg2StreamSink* s) {
  sink = s;
  if (sink) sink->SetMediaType(&mediaType, streamKey);
  collected.clear();
  collected.shrink_to_fit();
  collectedLength = 0;
}

CReadAheadCache* CElementaryStream::PayloadCache() {
  if (!payloadCache) {
    auto* cache = new (std::nothrow) CReadAheadCache;
    if (!cache) return nullptr;
    if (FAILED(cache->Attach(nullptr))) {
      cache->Release();
      return nullptr;
    }
    payloadCache = cache;
  }
  return payloadCache;
}

HRESULT CElementaryStream::OnPes(const PesPacket& p) {
  if (sink && sink->IsActive()) return sink->DeliverPes(p);
  if (Known()) return S_OK;
  if (firstPts == ~0ull && p.HasHeader() && p.hasPts) firstPts = p.pts;
  int id = p.StreamId();
  if (id == 0xBD && !firstSubStreamId) firstSubStreamId = p.subStreamId;
  size_t add = static_cast<size_t>(p.PayloadLength());
  // With 65536 bytes allotted, 65000 used and 2000 to add, the shortfall is 1464, so grow is 65536
  // and the size becomes 131072.
  if (collectedLength + add > collected.size()) {
    // Grows by the shortfall rounded up to 64 KB; no memory: unchanged.
    size_t grow = (collectedLength + add - collected.size() + 65535) / 65536 * 65536;
    try {
      collected.resize(collected.size() + grow);
    } catch (...) {
      return S_OK;
    }
  }
  if (add) memcpy(collected.data() + collectedLength, p.Payload(), add);
  collectedLength += add;
  Recognise(id);
  return S_OK;
}

// Types 0x0F, 0x11, 0x10 and 0x1B decide before the stream id is looked at; a stream found without
// a table keeps type 0 and goes by its id.
void CElementaryStream::Recognise(int id) {
  const uint8_t* d = collected.data();
  size_t n = collectedLength;
  CMediaType mt;
  Recognition r;
  if (streamType == 0x0F || streamType == 0x11) r = RecogniseAdts(d, n, &mt);
  else if (streamType == 0x10) r = RecogniseMpeg4Video(d, n, &mt);
  else if (streamType == 0x1B) r = RecogniseH264(d, n, &h264, &mt);
  else if (IsVideoStreamId(id)) r = RecogniseMpegVideo(d, n, &mt);
  else if (streamType == 0x81 || streamType == 0x06) r = RecogniseAc3(d, n, &mt);
  else if (id == 0xBD && firstSubStreamId >= 0x80 && firstSubStreamId <= 0x87) r = RecogniseAc3(d, n, &mt);
  else if (id == 0xBD && firstSubStreamId >= 0xA0 && firstSubStreamId <= 0xA7) r = RecogniseLpcm(d, n, &mt);
  else r = RecogniseMpegAudio(d, n, &mt);
  if (r.found && mt.IsValid()) {
    mediaType = mt;
    collected.clear();
    collected.shrink_to_fit();
    collectedLength = 0;
    return;
  }
  // The searched count is capped at n so that n - drop cannot wrap; the tail that is kept lets a
  // header split between two packets be found next time.
  size_t drop = r.searched < n ? r.searched : n;
  if (drop) {
    memmove(collected.data(), collected.data() + drop, n - drop);
    collectedLength = n - drop;
  }
}

}  // namespace mpeg2demux
