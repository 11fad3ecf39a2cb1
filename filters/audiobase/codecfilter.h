// The standard hook bodies of an audio decoder filter over its codec
// library's entry set, and the first form of the processing loop (Process
// consumes, then produces until the library needs more input). The split
// form (ProcessInput, then ProcessOutput) is CSplitAudioDecoderFilter in
// split.h. A concrete filter derives, names its input subtype and entry set,
// and overrides a hook where its own processing differs.
#pragma once

#include "filters/audiobase/codec.h"
#include "filters/audiobase/filter.h"

template <class Desc>
class CCodecAudioDecoderFilter : public CBaseAudioDecoderFilter {
 public:
  // Every filter of the kit delivers without an output queue; the template
  // offers one (a queue of `outputQueueLength` samples on its own thread).
  CCodecAudioDecoderFilter(LPCWSTR name, REFCLSID clsid, HRESULT* phr, const CodecEntrySet<Desc>* codec,
                           const GUID* inputSubtype, BOOL useOutputQueue = FALSE, int outputQueueLength = 5);

  HRESULT Process(IMediaSample* sample) override;
  HRESULT OnFlushStart() override;
  HRESULT OnFlushEnd() override;
  HRESULT OnEndOfStream() override;
  HRESULT InputCheckMediaType(const CMediaType* mt) override;
  HRESULT InputSetMediaType(CMediaType* mt) override;
  HRESULT OutputCheckMediaType(const CMediaType* mt) override;
  HRESULT OutputGetMediaType(int position, CMediaType* mt) override;
  HRESULT OutputSetMediaType(const CMediaType* mt) override;
  HRESULT GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT DecideOutputBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 protected:
  // Hands the library a format block and the header as received.
  HRESULT SetInput(const BYTE* format, int length, const WAVEFORMATEX* received);
  // Fills `desc` from an input sample (times in ms, flags); the GetPointer
  // failure is returned.
  HRESULT DescribeInput(IMediaSample* sample, Desc* desc, LPCWSTR pointerFailed);
  // The output sample gets the descriptor's length, times and sync point.
  void StampOutput(IMediaSample* sample, const Desc& desc);

  const CodecEntrySet<Desc>* m_codec;
  const GUID* m_inputSubtype;
};

extern template class CCodecAudioDecoderFilter<CodecBufferDesc>;
extern template class CCodecAudioDecoderFilter<CodecBufferDesc2>;
