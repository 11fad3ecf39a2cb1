// The Matroska demultiplexer filter: the splitter skeleton over the
// Matroska parser, reading through the source's IAsyncReader.
#pragma once

#include <functional>
#include <vector>

#include "filters/mkvdemux/matroska.h"
#include "formats/matroska.h"
#include "filters/splitterbase/splitter.h"

KIT_GUID(CLSID_MatroskaDemux, 0x9ebfdaae, 0x0963, 0x4b5a, 0x8b, 0x2e, 0xed, 0xb9, 0xb9, 0x43, 0x82, 0x0b);

namespace mkv {

// The parser's input stream over an IAsyncReader (one reference held).
struct ReaderStream {
  MatroskaInputStream io;
  IAsyncReader* reader;
  LONGLONG length;  // the file's length, -1 when unknown
};

// The media type of a track; false when the track gets no pin.
bool MatroskaCodecMap(const TrackInfo* track, CMediaType* mt);

// Content encodings (encoding.cpp). A track whose frames are encrypted, or
// compressed by other than zlib or header stripping, gets no pin: true, and
// the sentence that says why.
bool EncodingRefusal(const TrackInfo* track, WCHAR* sentence, size_t length);

}  // namespace mkv

class CMatroskaDemuxFilter : public CSplitterFilter {
 public:
  CMatroskaDemuxFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CMatroskaDemuxFilter() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  const AMOVIESETUP_FILTER* GetSetupData() override;

  HRESULT OpenFile(IPin* upstream) override;
  void CloseFile() override;
  void ThreadProc() override;

 private:
  // Each hands bytes to `pin` and answers S_OK, Deliver's refusal (see
  // CSplitterOutputPin::RefusedForGood), or E_ABORT when no buffer can be
  // had (flush or stop).
  // One frame, over several samples when it is larger than a sample buffer.
  // A track whose frames lost their first bytes to header stripping.
  static bool StrippedHeader(const mkv::TrackInfo* t);
  HRESULT DeliverFrame(CSplitterOutputPin* pin, const mkv::TrackInfo* t, uint64_t position, uint32_t size,
                       const REFERENCE_TIME* start, const REFERENCE_TIME* stop);
  // `size` bytes over as many samples as they take, `next` filling each;
  // the first sample carries the times and `prefix` before the bytes.
  HRESULT DeliverSpread(CSplitterOutputPin* pin, const void* prefix, uint32_t prefixSize, uint32_t size,
                        const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                        const std::function<void(BYTE*, uint32_t)>& next);
  // A zlib frame, read whole and inflated (m_inflated holds it), then over
  // as many samples as it takes. A frame that does not inflate is passed
  // over; one past the track's bound ends the track by name (E_FAIL).
  HRESULT DeliverInflated(CSplitterOutputPin* pin, const mkv::TrackInfo* t, uint64_t position, uint32_t size,
                          const REFERENCE_TIME* start, const REFERENCE_TIME* stop);
  // The Vorbis decoder takes its three headers only from the stream, one a
  // sample (the pin's buffers are made to hold the largest).
  HRESULT DeliverVorbisHeaders(CSplitterOutputPin* pin, const mkv::TrackInfo* track);
  // One sample whole; a larger one is refused by name (E_FAIL).
  HRESULT DeliverBytes(CSplitterOutputPin* pin, const mkv::TrackInfo* track, const uint8_t* data, uint32_t size);
  // The three header sizes of an A_VORBIS track's CodecPrivate; false for
  // another track or a damaged one.
  static bool VorbisHeaderLaces(const mkv::TrackInfo* track, formats::MatroskaBlock* laces);

  mkv::ReaderStream* m_stream = nullptr;
  mkv::MatroskaFile* m_parser = nullptr;
  std::vector<uint8_t> m_compressed, m_inflated;  // a zlib frame as read and as inflated
};
