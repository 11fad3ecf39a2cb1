// The MPEG-2 demultiplexer filter: program streams, MPEG-1 system streams
// and transport streams on the splitter skeleton. Two fixed output pins,
// "Video" and "Audio", deliver PES payloads as samples that point into the
// read-ahead cache (or a transport stream's payload cache) without copying.
#pragma once

#include <atomic>
#include <vector>

#include "filters/itrackselect.h"
#include "filters/mpeg2demux/parser.h"
#include "formats/pes.h"
#include "filters/splitterbase/splitter.h"

KIT_GUID(CLSID_Mpeg2Demux, 0x81d595c4, 0x74e4, 0x437d, 0xa6, 0xb1, 0x47, 0xd5, 0x06, 0x6d, 0x15, 0xac);

class CMpeg2DemuxFilter;

// Samples over cache memory: each keeps its 32 KB block busy until the
// downstream filter releases it.
class CCacheSampleAllocator : public CBaseAllocator {
 public:
  explicit CCacheSampleAllocator(mpeg2demux::CReadAheadCache* cache);
  ~CCacheSampleAllocator() override;
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer(IMediaSample* sample) override;
  // A sample over [data, data + length), which must begin in the cache.
  HRESULT Wrap(const uint8_t* data, LONG length, IMediaSample** sample);
  // A sample over a copy of [data, data + length), freed with it (data
  // that is no longer in the cache).
  HRESULT Copy(const uint8_t* data, LONG length, IMediaSample** sample);
  mpeg2demux::CReadAheadCache* Cache() const { return m_cache; }

 protected:
  void Free() override {}

 private:
  mpeg2demux::CReadAheadCache* m_cache;
};

class CMpeg2OutputPin : public CSplitterOutputPin, public mpeg2demux::IMpeg2StreamSink {
 public:
  CMpeg2OutputPin(CMpeg2DemuxFilter* filter, HRESULT* phr, LPCWSTR name);
  ~CMpeg2OutputPin() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMpeg2StreamSink (the pin's own SetMediaType stays beside it)
  using CBaseOutputPin::SetMediaType;
  void SetMediaType(const CMediaType* mt, int key) override;
  // A delivery refused for good (CSplitterOutputPin::RefusedForGood) ends
  // this pin's stream and goes on with the other (S_OK); one refused by a
  // flush or a stop answers E_ABORT, which ends the reading thread.
  HRESULT DeliverPes(const mpeg2demux::PesPacket& packet) override;
  bool IsActive() override;

  void EnableStream(bool on) { m_enabled = on; }
  bool Enabled() const { return m_enabled; }
  // Commits the allocator again after a seek decommitted it.
  void RecommitAllocator() {
    if (m_pAllocator) m_pAllocator->Commit();
  }
  void AbortCache(bool abort);
  // The audio packet held before the segment's start, with its time.
  HRESULT DeliverHeldAudio();
  const CMediaType& Offered() const { return m_offered; }
  CCacheSampleAllocator* CacheAllocator() const { return m_cacheAllocator; }

 private:
  void ReplaceCacheAllocator();
  // DeliverPes's work: Deliver's answer, or the failure to get a buffer.
  HRESULT DeliverPayload(const mpeg2demux::PesPacket& packet);
  void HoldAudio(const uint8_t* data, LONG length, bool timed, REFERENCE_TIME t);
  // Samples of [data, data + rest), the first stamped t when timed; copied
  // out of the cache when `copy`.
  HRESULT DeliverBytes(const uint8_t* data, LONG rest, bool timed, REFERENCE_TIME t, bool copy);

  CMpeg2DemuxFilter* m_filter;
  CMediaType m_offered;
  CMediaType m_second;  // stays empty
  bool m_discontinuity = false;
  bool m_beforeStart = false;  // audio packets before the segment's start are held
  // The last audio packet stamped before the segment's start (and the
  // unstamped ones after it): sent when the next is stamped after it.
  static constexpr size_t kHoldLimit = 1 << 20;
  std::vector<uint8_t> m_held;
  REFERENCE_TIME m_heldTime = 0;
  // The audio's stamps: one that leaps 5 s from the last is not believed
  // unless the next goes on from it.
  formats::PesLeapGuard m_audioLeaps{5 * 10000000LL};
  bool m_flushing = false;
  int m_key = 0;
  CCacheSampleAllocator* m_cacheAllocator = nullptr;
  // Off at rates other than 1 (audio) and once downstream refused the
  // stream for good: the reading thread then delivers it nothing more.
  std::atomic<bool> m_enabled{true};
};

class CMpeg2DemuxFilter : public CSplitterFilter {
 public:
  CMpeg2DemuxFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CMpeg2DemuxFilter() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  const AMOVIESETUP_FILTER* GetSetupData() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  HRESULT OpenFile(IPin* upstream) override;
  void CloseFile() override;
  void ThreadProc() override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT Restart(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT RemoveOutputPins() override;

  REFERENCE_TIME PtsToTime(uint64_t pts);
  using CSplitterFilter::Positions;
  using CSplitterFilter::StopRequested;
  // The cache allocator for a stream key; NULL when its samples cannot
  // point into a cache.
  CCacheSampleAllocator* CacheAllocatorFor(int key);
  mpeg2demux::CMpeg2StreamParser* Parser() const { return m_parser; }
  mpeg2demux::CReadAheadCache* FileCache() const { return m_cache; }
  // Blocks that delivered samples still hold, over every cache in use.
  int BusyCacheBlocks();

 private:
  // Stops every wait on cache blocks (Stop, Restart) or allows them again.
  void AbortCaches(bool abort);

  // Each call to the parser; E_NOTIMPL without one.
  struct TrackSelect : CTrackSelectForwarder<CMpeg2DemuxFilter, E_NOTIMPL, &CMpeg2DemuxFilter::Parser> {
    // The program's first time becomes the filter's.
    HRESULT SelectProgram(int index) override;
  };

  TrackSelect m_trackSelect;
  CMpeg2OutputPin* m_videoPin = nullptr;
  CMpeg2OutputPin* m_audioPin = nullptr;
  mpeg2demux::CMpeg2StreamParser* m_parser = nullptr;
  uint64_t m_firstTime = mpeg2demux::kNoTime;
  LONGLONG m_fileLength = 0;
  mpeg2demux::CReadAheadCache* m_cache = nullptr;
};
