// The standard hook bodies of an audio decoder filter over its codec
// library's entry set, and the processing loop that moves samples through
// it: layout 1 gives the first form (Process consumes, then produces until
// the library needs more input), layout 2 the second (ProcessInput, then
// ProcessOutput). A concrete filter derives, names its input subtype and
// entry set, and overrides a hook where its own Part differs.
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

  // The second form's halves (layout 2 only).
  HRESULT ProcessInput(IMediaSample* sample);
  HRESULT ProcessOutput();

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
